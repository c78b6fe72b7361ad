// C_GenerateKeyPair: a 1024-bit RSA key pair (e = 65537) into a key-pair slot
// of the dongle, made by the library's own generation, with the label and ID
// of the templates kept in the store. The symmetric keys are written, never
// generated (C_GenerateKey is not offered).
#include <cstring>

#include "objects.h"
#include "templates.h"

using namespace vorn::p11;

namespace {

// Checks one of the two templates: only the attributes a key pair of this
// dongle can take, class and key type as the template's role says.
CK_RV CheckPairTemplate(const CK_ATTRIBUTE* attrs, CK_ULONG count, CK_OBJECT_CLASS role) {
    CK_RV rv = CKR_OK;
    if (role == CKO_PUBLIC_KEY) {
        rv = CheckAttributeTypes(attrs, count,
                                 {CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_ID, CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT});
    } else {
        rv = CheckAttributeTypes(attrs, count, {CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_ID});
    }
    if (rv != CKR_OK) return rv;
    CK_ULONG number = 0;
    bool present = false;
    rv = TemplateUlong(attrs, count, CKA_CLASS, &number, &present);
    if (rv != CKR_OK) return rv;
    if (present && number != role) return CKR_TEMPLATE_INCONSISTENT;
    rv = TemplateUlong(attrs, count, CKA_KEY_TYPE, &number, &present);
    if (rv != CKR_OK) return rv;
    if (present && number != CKK_RSA) return CKR_TEMPLATE_INCONSISTENT;
    bool onToken = true;
    rv = TemplateBool(attrs, count, CKA_TOKEN, &onToken, &present);
    if (rv != CKR_OK) return rv;
    return present && !onToken ? CKR_ATTRIBUTE_VALUE_INVALID : CKR_OK;  // every object lives on the dongle
}

CK_RV CheckPublicParameters(const CK_ATTRIBUTE* attrs, CK_ULONG count) {
    CK_ULONG bits = 0;
    bool present = false;
    const CK_RV rv = TemplateUlong(attrs, count, CKA_MODULUS_BITS, &bits, &present);
    if (rv != CKR_OK) return rv;
    if (!present) return CKR_TEMPLATE_INCOMPLETE;
    if (bits != kRsaBits) return CKR_KEY_SIZE_RANGE;
    const CK_ATTRIBUTE* exponent = FindAttribute(attrs, count, CKA_PUBLIC_EXPONENT);
    if (exponent != nullptr) {
        uint8_t value[4];
        if (TemplateNumber(attrs, count, CKA_PUBLIC_EXPONENT, value, sizeof value) != CKR_OK) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        static const uint8_t k65537[4] = {0x00, 0x01, 0x00, 0x01};
        if (std::memcmp(value, k65537, sizeof value) != 0) return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return CKR_OK;
}

// One attribute of the key pair that either template may carry (alike when
// both do). The key pair has one label and one ID for both of its objects.
CK_RV PairAttribute(const CK_ATTRIBUTE* pub, CK_ULONG pubCount, const CK_ATTRIBUTE* priv, CK_ULONG privCount,
                    CK_ATTRIBUTE_TYPE type, const CK_ATTRIBUTE** found) {
    const CK_ATTRIBUTE* a = FindAttribute(pub, pubCount, type);
    const CK_ATTRIBUTE* b = FindAttribute(priv, privCount, type);
    if (a != nullptr && b != nullptr &&
        (a->ulValueLen != b->ulValueLen || (a->ulValueLen != 0 && std::memcmp(a->pValue, b->pValue, a->ulValueLen) != 0))) {
        return CKR_TEMPLATE_INCONSISTENT;
    }
    *found = b != nullptr ? b : a;
    return CKR_OK;
}

} // namespace

extern "C" CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                   CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                   CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                   CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    if (pMechanism == nullptr || phPublicKey == nullptr || phPrivateKey == nullptr) return CKR_ARGUMENTS_BAD;
    CK_RV rv = CheckTemplate(pPublicKeyTemplate, ulPublicKeyAttributeCount);
    if (rv == CKR_OK) rv = CheckTemplate(pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
    if (rv != CKR_OK) return rv;
    TokenCall call;
    rv = EnterSession(hSession, &call);
    if (rv != CKR_OK) return rv;
    if ((call.session->flags & CKF_RW_SESSION) == 0) return CKR_SESSION_READ_ONLY;
    TokenView tv(*call.token);
    if (!tv.privateVisible) return CKR_USER_NOT_LOGGED_IN;
    if (pMechanism->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN) return CKR_MECHANISM_INVALID;
    if (pMechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    rv = CheckPairTemplate(pPublicKeyTemplate, ulPublicKeyAttributeCount, CKO_PUBLIC_KEY);
    if (rv == CKR_OK) rv = CheckPairTemplate(pPrivateKeyTemplate, ulPrivateKeyAttributeCount, CKO_PRIVATE_KEY);
    if (rv == CKR_OK) rv = CheckPublicParameters(pPublicKeyTemplate, ulPublicKeyAttributeCount);
    const CK_ATTRIBUTE* id = nullptr;
    const CK_ATTRIBUTE* label = nullptr;
    if (rv == CKR_OK) {
        rv = PairAttribute(pPublicKeyTemplate, ulPublicKeyAttributeCount, pPrivateKeyTemplate,
                           ulPrivateKeyAttributeCount, CKA_ID, &id);
    }
    if (rv == CKR_OK) {
        rv = PairAttribute(pPublicKeyTemplate, ulPublicKeyAttributeCount, pPrivateKeyTemplate,
                           ulPrivateKeyAttributeCount, CKA_LABEL, &label);
    }
    int pair = 0;
    if (rv == CKR_OK) rv = ChooseKeyPair(tv, id, &pair);
    if (rv != CKR_OK) return rv;
    rv = Device_RsaGenerate(*call.token->device, pair);
    NoteWrite(*call.token, {ObjectKind::kPrivateKey, pair}, rv);
    if (rv != CKR_OK) return rv;
    rv = RecordKeyPair(tv, pair, id, label);
    if (rv != CKR_OK) return rv;
    *phPublicKey = HandleOf(call.token->slot, {ObjectKind::kPublicKey, pair});
    *phPrivateKey = HandleOf(call.token->slot, {ObjectKind::kPrivateKey, pair});
    return CKR_OK;
}
