// C_GetAttributeValue, C_SetAttributeValue, C_FindObjects*, C_CreateObject,
// C_DestroyObject and the object functions the token does not offer.
#include <cstring>
#include <vector>

#include "crypto/secure_wipe.h"
#include "objects.h"
#include "templates.h"

using namespace vorn::p11;

namespace {

// The session, its token and the object behind a handle.
CK_RV OpenObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, Session** session, ObjectView* view) {
    Token* token = nullptr;
    CK_RV rv = SessionOf(hSession, session, &token);
    if (rv != CKR_OK) return rv;
    ObjectRef ref;
    if (!RefOfHandle((*session)->slot, hObject, &ref)) return CKR_OBJECT_HANDLE_INVALID;
    return LoadObject(*token, ref, view);
}

CK_RV RequireReadWrite(const Session& session) {
    return (session.flags & CKF_RW_SESSION) != 0 ? CKR_OK : CKR_SESSION_READ_ONLY;
}

// Whether an object has the value the template attribute asks for.
CK_RV Matches(ObjectView& view, const CK_ATTRIBUTE& wanted, bool* match) {
    *match = false;
    if (IsAreaValue(view, wanted.type)) {
        std::size_t size = 0;
        CK_RV rv = AreaSize(view, &size);
        if (rv != CKR_OK || size != wanted.ulValueLen) return rv;
        std::vector<uint8_t> bytes(size);
        rv = ReadAreaValue(view, bytes.data(), size);
        if (rv != CKR_OK) return rv;
        *match = size == 0 || std::memcmp(bytes.data(), wanted.pValue, size) == 0;
        return CKR_OK;
    }
    AttrValue value;
    const CK_RV rv = ReadAttribute(view, wanted.type, &value);
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE) return CKR_OK;
    if (rv != CKR_OK) return rv;
    *match = value.length == wanted.ulValueLen &&
             (value.length == 0 || std::memcmp(value.bytes, wanted.pValue, value.length) == 0);
    return CKR_OK;
}

CK_RV CreateRsaPrivateKey(Token& token, const CK_ATTRIBUTE* attrs, CK_ULONG count, int16_t* pair) {
    // The CRT values are taken and not read: the library computes them from
    // the primes itself.
    CK_RV rv = CheckAttributeTypes(attrs, count,
                                   {CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_ID, CKA_MODULUS, CKA_PUBLIC_EXPONENT,
                                    CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2,
                                    CKA_COEFFICIENT});
    if (rv != CKR_OK) return rv;
    vorn_rsa_private_key key{};
    key.bits = VORN_RSA_BITS;
    rv = TemplateNumber(attrs, count, CKA_MODULUS, key.modulus, sizeof key.modulus);
    if (rv == CKR_OK && (key.modulus[0] & 0x80) == 0) rv = CKR_ATTRIBUTE_VALUE_INVALID;  // 1024 bits only
    if (rv == CKR_OK) rv = TemplateNumber(attrs, count, CKA_PUBLIC_EXPONENT, key.public_exponent, VORN_RSA_BYTES);
    if (rv == CKR_OK) rv = TemplateNumber(attrs, count, CKA_PRIVATE_EXPONENT, key.private_exponent, VORN_RSA_BYTES);
    if (rv == CKR_OK) rv = TemplateNumber(attrs, count, CKA_PRIME_1, key.prime1, VORN_RSA_PRIME_BYTES);
    if (rv == CKR_OK) rv = TemplateNumber(attrs, count, CKA_PRIME_2, key.prime2, VORN_RSA_PRIME_BYTES);
    uint8_t privateBlob[VORN_PRIVATE_BLOB_BYTES];
    uint8_t publicBlob[VORN_PUBLIC_BLOB_CAPACITY];
    std::size_t privateLength = sizeof privateBlob;
    std::size_t publicLength = sizeof publicBlob;
    if (rv == CKR_OK &&
        vorn_encode_key_blobs(&key, privateBlob, &privateLength, publicBlob, &publicLength) != 0) {
        rv = CKR_ATTRIBUTE_VALUE_INVALID;  // the numbers do not form a 1024-bit key pair
    }
    vorn::SecureWipe(&key, sizeof key);
    if (rv == CKR_OK) rv = ChooseKeyPair(token, FindAttribute(attrs, count, CKA_ID), pair);
    if (rv == CKR_OK &&
        vorn_write_rsa_key_blobs(token.dongle, *pair, privateBlob, privateLength, publicBlob, publicLength) != 1) {
        rv = DongleFailure(token);
    }
    vorn::SecureWipe(privateBlob, sizeof privateBlob);
    return rv;
}

CK_RV CreateSecretKey(Token& token, const CK_ATTRIBUTE* attrs, CK_ULONG count, int* objectIndex) {
    CK_RV rv = CheckAttributeTypes(attrs, count, {CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_ID, CKA_VALUE, CKA_VALUE_LEN});
    if (rv != CKR_OK) return rv;
    CK_ULONG keyType = 0;
    bool present = false;
    rv = TemplateUlong(attrs, count, CKA_KEY_TYPE, &keyType, &present);
    if (rv != CKR_OK) return rv;
    if (!present) return CKR_TEMPLATE_INCOMPLETE;
    const CK_ATTRIBUTE* value = FindAttribute(attrs, count, CKA_VALUE);
    if (value == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    std::size_t wanted = 0;
    if (keyType == CKK_GENERIC_SECRET) {
        wanted = VORN_HMAC_KEY_BYTES;
    } else if (keyType == CKK_DES2) {
        wanted = VORN_TDES_KEY_BYTES;
    } else {
        return CKR_ATTRIBUTE_VALUE_INVALID;  // the dongle keeps an HMAC and a two-key TDES key
    }
    CK_ULONG valueLen = 0;
    rv = TemplateUlong(attrs, count, CKA_VALUE_LEN, &valueLen, &present);
    if (rv != CKR_OK) return rv;
    if ((present && valueLen != wanted) || value->ulValueLen != wanted) return CKR_ATTRIBUTE_VALUE_INVALID;
    const auto* bytes = static_cast<const uint8_t*>(value->pValue);
    const int written = keyType == CKK_GENERIC_SECRET ? vorn_write_hmac_key(token.dongle, bytes)
                                                      : vorn_write_tdes_key(token.dongle, bytes);
    if (written != 1) return DongleFailure(token);
    *objectIndex = keyType == CKK_GENERIC_SECRET ? kHmacIndex : kTdesIndex;
    return CKR_OK;
}

} // namespace

extern "C" CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                     CK_ULONG ulCount) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    if (pTemplate == nullptr && ulCount != 0) return CKR_ARGUMENTS_BAD;
    Session* session = nullptr;
    ObjectView view;
    CK_RV rv = OpenObject(hSession, hObject, &session, &view);
    if (rv != CKR_OK) return rv;
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        CK_ATTRIBUTE& attr = pTemplate[i];
        if (IsAreaValue(view, attr.type)) {
            std::size_t size = 0;
            rv = AreaSize(view, &size);
            if (rv != CKR_OK) return rv;
            if (attr.pValue == nullptr) {
                attr.ulValueLen = size;
            } else if (attr.ulValueLen < size) {
                attr.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                if (result == CKR_OK) result = CKR_BUFFER_TOO_SMALL;
            } else {
                rv = ReadAreaValue(view, static_cast<uint8_t*>(attr.pValue), size);
                if (rv != CKR_OK) return rv;
                attr.ulValueLen = size;
            }
            continue;
        }
        AttrValue value;
        rv = ReadAttribute(view, attr.type, &value);
        if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE) {
            attr.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        } else if (rv == CKR_OK) {
            rv = CopyOut(attr, value.bytes, value.length);
        } else {
            return rv;  // the dongle failed
        }
        if (rv != CKR_OK && result == CKR_OK) result = rv;
    }
    return result;
}

extern "C" CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                     CK_ULONG ulCount) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    if (pTemplate == nullptr) return CKR_ARGUMENTS_BAD;
    CK_RV rv = CheckTemplate(pTemplate, ulCount);
    if (rv != CKR_OK) return rv;
    Session* session = nullptr;
    ObjectView view;
    rv = OpenObject(hSession, hObject, &session, &view);
    if (rv != CKR_OK) return rv;
    rv = RequireReadWrite(*session);
    if (rv != CKR_OK) return rv;
    // Only the value of a data area can change; everything else is what the
    // dongle is. All attributes are checked before anything is written.
    const CK_ATTRIBUTE* newValue = nullptr;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        if (!IsAreaValue(view, pTemplate[i].type)) {
            AttrValue current;
            rv = ReadAttribute(view, pTemplate[i].type, &current);
            if (rv == CKR_ATTRIBUTE_TYPE_INVALID) return rv;
            if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE) return rv;
            return CKR_ATTRIBUTE_READ_ONLY;
        }
        newValue = &pTemplate[i];
    }
    if (newValue == nullptr) return CKR_OK;
    std::size_t size = 0;
    rv = AreaSize(view, &size);
    if (rv != CKR_OK) return rv;
    if (newValue->ulValueLen > size) return CKR_ATTRIBUTE_VALUE_INVALID;
    return WriteAreaValue(view, static_cast<const uint8_t*>(newValue->pValue), newValue->ulValueLen);
}

extern "C" CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    CK_RV rv = CheckTemplate(pTemplate, ulCount);
    if (rv != CKR_OK) return rv;
    Session* session = nullptr;
    Token* token = nullptr;
    rv = SessionOf(hSession, &session, &token);
    if (rv != CKR_OK) return rv;
    if (session->find.active) return CKR_OPERATION_ACTIVE;
    FindState found;
    for (int index = 0; index < static_cast<int>(kMaxObjectsPerToken); ++index) {
        ObjectView view;
        rv = LoadObject(*token, RefOfIndex(index), &view);
        if (rv == CKR_OBJECT_HANDLE_INVALID) continue;  // a key pair without a key
        if (rv != CKR_OK) return rv;
        bool match = true;
        for (CK_ULONG i = 0; i < ulCount && match; ++i) {
            rv = Matches(view, pTemplate[i], &match);
            if (rv != CKR_OK) return rv;
        }
        if (match) found.matches[found.count++] = HandleOf(session->slot, index);
    }
    found.active = true;
    session->find = found;
    return CKR_OK;
}

extern "C" CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                               CK_ULONG_PTR pulObjectCount) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    if (phObject == nullptr || pulObjectCount == nullptr) return CKR_ARGUMENTS_BAD;
    Session* session = nullptr;
    const CK_RV rv = SessionOf(hSession, &session, nullptr);
    if (rv != CKR_OK) return rv;
    FindState& find = session->find;
    if (!find.active) return CKR_OPERATION_NOT_INITIALIZED;
    CK_ULONG delivered = 0;
    while (delivered < ulMaxObjectCount && find.next < find.count) phObject[delivered++] = find.matches[find.next++];
    *pulObjectCount = delivered;
    return CKR_OK;
}

extern "C" CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    Session* session = nullptr;
    const CK_RV rv = SessionOf(hSession, &session, nullptr);
    if (rv != CKR_OK) return rv;
    if (!session->find.active) return CKR_OPERATION_NOT_INITIALIZED;
    session->find = FindState{};
    return CKR_OK;
}

extern "C" CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                CK_OBJECT_HANDLE_PTR phObject) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    if (pTemplate == nullptr || phObject == nullptr) return CKR_ARGUMENTS_BAD;
    CK_RV rv = CheckTemplate(pTemplate, ulCount);
    if (rv != CKR_OK) return rv;
    Session* session = nullptr;
    Token* token = nullptr;
    rv = SessionOf(hSession, &session, &token);
    if (rv != CKR_OK) return rv;
    rv = RequireReadWrite(*session);
    if (rv != CKR_OK) return rv;
    CK_ULONG objectClass = 0;
    bool present = false;
    rv = TemplateUlong(pTemplate, ulCount, CKA_CLASS, &objectClass, &present);
    if (rv != CKR_OK) return rv;
    if (!present) return CKR_TEMPLATE_INCOMPLETE;
    bool onToken = true;
    rv = TemplateBool(pTemplate, ulCount, CKA_TOKEN, &onToken, &present);
    if (rv != CKR_OK) return rv;
    if (present && !onToken) return CKR_ATTRIBUTE_VALUE_INVALID;  // every object lives on the dongle
    if (objectClass == CKO_PRIVATE_KEY) {
        CK_ULONG keyType = 0;
        rv = TemplateUlong(pTemplate, ulCount, CKA_KEY_TYPE, &keyType, &present);
        if (rv != CKR_OK) return rv;
        if (!present) return CKR_TEMPLATE_INCOMPLETE;
        if (keyType != CKK_RSA) return CKR_ATTRIBUTE_VALUE_INVALID;
        int16_t pair = 0;
        rv = CreateRsaPrivateKey(*token, pTemplate, ulCount, &pair);
        if (rv == CKR_OK) *phObject = HandleOf(session->slot, {ObjectKind::kPrivateKey, pair});
        return rv;
    }
    if (objectClass == CKO_SECRET_KEY) {
        int objectIndex = 0;
        rv = CreateSecretKey(*token, pTemplate, ulCount, &objectIndex);
        if (rv == CKR_OK) *phObject = HandleOf(session->slot, objectIndex);
        return rv;
    }
    // Public keys come with their private key; the data areas always exist.
    return CKR_ATTRIBUTE_VALUE_INVALID;
}

extern "C" CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    Session* session = nullptr;
    ObjectView view;
    CK_RV rv = OpenObject(hSession, hObject, &session, &view);
    if (rv != CKR_OK) return rv;
    rv = RequireReadWrite(*session);
    if (rv != CKR_OK) return rv;
    if (view.ref.kind != ObjectKind::kPublicKey && view.ref.kind != ObjectKind::kPrivateKey) {
        return CKR_ACTION_PROHIBITED;
    }
    // Either object of a key pair erases the pair; a locked slot refuses.
    return EraseKeyPair(*view.token, view.ref.index);
}

extern "C" CK_RV C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    ModuleCall call;
    return call.rv != CKR_OK ? call.rv : CKR_FUNCTION_NOT_SUPPORTED;
}

extern "C" CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
    ModuleCall call;
    if (call.rv != CKR_OK) return call.rv;
    if (pulSize == nullptr) return CKR_ARGUMENTS_BAD;
    Session* session = nullptr;
    ObjectView view;
    const CK_RV rv = OpenObject(hSession, hObject, &session, &view);
    if (rv != CKR_OK) return rv;
    *pulSize = CK_UNAVAILABLE_INFORMATION;
    return CKR_OK;
}
