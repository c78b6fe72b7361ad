// C_GetAttributeValue, C_SetAttributeValue, C_FindObjects*, C_CreateObject,
// C_DestroyObject and the object functions the token does not offer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "objects.h"
#include "wipe.h"
#include "templates.h"

using namespace vorn::p11;

namespace {

// The session, its token and the object behind a handle.
CK_RV OpenObject(TokenCall& call, TokenView& tv, CK_OBJECT_HANDLE hObject, ObjectView* view) {
    ObjectRef ref;
    if (!RefOfHandle(call.token->slot, hObject, &ref)) return CKR_OBJECT_HANDLE_INVALID;
    return LoadObject(tv, ref, view);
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
        SecureWipe(bytes.data(), bytes.size());
        return CKR_OK;
    }
    Bytes value;
    const CK_RV rv = ReadAttribute(view, wanted.type, &value);
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE) return CKR_OK;
    if (rv != CKR_OK) return rv;
    *match = value.size() == wanted.ulValueLen &&
             (value.empty() || std::memcmp(value.data(), wanted.pValue, value.size()) == 0);
    return CKR_OK;
}

Bytes Take(const CK_ATTRIBUTE& attr) {
    const auto* bytes = static_cast<const uint8_t*>(attr.pValue);
    return Bytes(bytes, bytes + attr.ulValueLen);
}

// A number of an RSA key from the template, leading zeros dropped.
CK_RV TakeNumber(const CK_ATTRIBUTE* attrs, CK_ULONG count, CK_ATTRIBUTE_TYPE type, Bytes* number) {
    const CK_ATTRIBUTE* attr = FindAttribute(attrs, count, type);
    if (attr == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    if (attr->ulValueLen > kRsaBytes + 1) return CKR_ATTRIBUTE_VALUE_INVALID;
    *number = Take(*attr);
    return CKR_OK;
}

CK_RV CreateRsaPrivateKey(TokenView& tv, const CK_ATTRIBUTE* attrs, CK_ULONG count, int* pair) {
    // The CRT values are taken and not read: the library computes them from
    // the primes itself.
    CK_RV rv = CheckAttributeTypes(attrs, count,
                                   {CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_ID, CKA_LABEL, CKA_MODULUS,
                                    CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
                                    CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT});
    if (rv != CKR_OK) return rv;
    RsaNumbers key;
    rv = TakeNumber(attrs, count, CKA_MODULUS, &key.n);
    if (rv == CKR_OK) rv = TakeNumber(attrs, count, CKA_PUBLIC_EXPONENT, &key.e);
    if (rv == CKR_OK) rv = TakeNumber(attrs, count, CKA_PRIVATE_EXPONENT, &key.d);
    if (rv == CKR_OK) rv = TakeNumber(attrs, count, CKA_PRIME_1, &key.p);
    if (rv == CKR_OK) rv = TakeNumber(attrs, count, CKA_PRIME_2, &key.q);
    const CK_ATTRIBUTE* id = FindAttribute(attrs, count, CKA_ID);
    if (rv == CKR_OK) rv = Device_CheckRsaKey(key);
    if (rv == CKR_OK) rv = ChooseKeyPair(tv, id, pair);
    if (rv == CKR_OK) {
        rv = Device_RsaWriteKey(*tv.token.device, *pair, key);
        NoteWrite(tv.token, {ObjectKind::kPrivateKey, *pair}, rv);
    }
    for (Bytes* secret : {&key.d, &key.p, &key.q}) SecureWipe(secret->data(), secret->size());
    if (rv != CKR_OK) return rv;
    return RecordKeyPair(tv, *pair, id, FindAttribute(attrs, count, CKA_LABEL));
}

CK_RV CreateSecretKey(Token& token, const CK_ATTRIBUTE* attrs, CK_ULONG count, ObjectRef* ref) {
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
        wanted = kHmacKeyBytes;
    } else if (keyType == CKK_DES2) {
        wanted = kTdesKeyBytes;
    } else {
        return CKR_ATTRIBUTE_VALUE_INVALID;  // the dongle keeps an HMAC and a two-key TDES key
    }
    CK_ULONG valueLen = 0;
    rv = TemplateUlong(attrs, count, CKA_VALUE_LEN, &valueLen, &present);
    if (rv != CKR_OK) return rv;
    if ((present && valueLen != wanted) || value->ulValueLen != wanted) return CKR_ATTRIBUTE_VALUE_INVALID;
    const auto* bytes = static_cast<const uint8_t*>(value->pValue);
    const bool hmac = keyType == CKK_GENERIC_SECRET;
    rv = hmac ? Device_WriteHmacKey(*token.device, bytes) : Device_WriteTdesKey(*token.device, bytes);
    if (rv != CKR_OK) return rv;
    *ref = {hmac ? ObjectKind::kHmacKey : ObjectKind::kTdesKey, 1};
    return CKR_OK;
}

// A value of the template that must equal what the certificate itself says.
CK_RV CheckCertificatePart(const CK_ATTRIBUTE* attrs, CK_ULONG count, CK_ATTRIBUTE_TYPE type, const Bytes& actual) {
    const CK_ATTRIBUTE* attr = FindAttribute(attrs, count, type);
    if (attr == nullptr) return CKR_OK;
    const bool same = attr->ulValueLen == actual.size() &&
                      (actual.empty() || std::memcmp(attr->pValue, actual.data(), actual.size()) == 0);
    return same ? CKR_OK : CKR_TEMPLATE_INCONSISTENT;
}

// An X.509 certificate into the store; public, so no login is needed.
CK_RV CreateCertificate(TokenView& tv, const CK_ATTRIBUTE* attrs, CK_ULONG count, ObjectRef* ref) {
    CK_RV rv = CheckAttributeTypes(attrs, count,
                                   {CKA_CLASS, CKA_TOKEN, CKA_CERTIFICATE_TYPE, CKA_ID, CKA_VALUE, CKA_ISSUER,
                                    CKA_SERIAL_NUMBER, CKA_CERTIFICATE_CATEGORY, CKA_URL, CKA_CHECK_VALUE,
                                    CKA_HASH_OF_SUBJECT_PUBLIC_KEY, CKA_HASH_OF_ISSUER_PUBLIC_KEY,
                                    CKA_JAVA_MIDP_SECURITY_DOMAIN, CKA_NAME_HASH_ALGORITHM});
    if (rv != CKR_OK) return rv;
    CK_ULONG type = 0;
    bool present = false;
    rv = TemplateUlong(attrs, count, CKA_CERTIFICATE_TYPE, &type, &present);
    if (rv != CKR_OK) return rv;
    if (!present) return CKR_TEMPLATE_INCOMPLETE;
    if (type != CKC_X_509) return CKR_ATTRIBUTE_VALUE_INVALID;
    bool trusted = false;
    rv = TemplateBool(attrs, count, CKA_TRUSTED, &trusted, &present);
    if (rv != CKR_OK) return rv;
    if (trusted) return CKR_ATTRIBUTE_READ_ONLY;  // trust is the security officer's, and there is none
    const CK_ATTRIBUTE* value = FindAttribute(attrs, count, CKA_VALUE);
    if (value == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    if (value->ulValueLen == 0 || value->ulValueLen > kMaxRecordValue) return CKR_ATTRIBUTE_VALUE_INVALID;
    CertificateParts parts;
    if (!ParseCertificate(static_cast<const uint8_t*>(value->pValue), value->ulValueLen, &parts)) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    rv = CheckCertificatePart(attrs, count, CKA_SUBJECT, parts.subject);
    if (rv == CKR_OK) rv = CheckCertificatePart(attrs, count, CKA_ISSUER, parts.issuer);
    if (rv == CKR_OK) rv = CheckCertificatePart(attrs, count, CKA_SERIAL_NUMBER, parts.serial);
    if (rv != CKR_OK) return rv;
    const CK_ATTRIBUTE* id = FindAttribute(attrs, count, CKA_ID);
    const CK_ATTRIBUTE* label = FindAttribute(attrs, count, CKA_LABEL);
    if ((id != nullptr && id->ulValueLen > kMaxRecordValue) || (label != nullptr && label->ulValueLen > kMaxRecordValue)) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    CertRecord record;
    if (id != nullptr) record.id = Take(*id);
    if (label != nullptr) record.label.assign(static_cast<const char*>(label->pValue), label->ulValueLen);
    record.value = Take(*value);
    rv = UpdateRecords(tv, [&](TokenRecords& records) {
        std::vector<bool> used(kMaxCertificates + 1, false);
        for (const CertRecord& cert : records.certs) used[static_cast<std::size_t>(cert.number)] = true;
        for (int number = 1; number <= kMaxCertificates; ++number) {
            if (used[static_cast<std::size_t>(number)]) continue;
            record.number = number;
            records.certs.push_back(record);
            return CKR_OK;
        }
        return CKR_DEVICE_MEMORY;
    });
    tv.recordsRead = false;
    if (rv == CKR_OK) *ref = {ObjectKind::kCertificate, record.number};
    return rv;
}

CK_RV DestroyCertificate(TokenView& tv, int number) {
    const CK_RV rv = UpdateRecords(tv, [&](TokenRecords& records) {
        auto& certs = records.certs;
        const auto before = certs.size();
        certs.erase(std::remove_if(certs.begin(), certs.end(), [&](const CertRecord& c) { return c.number == number; }),
                    certs.end());
        return certs.size() == before ? CKR_OBJECT_HANDLE_INVALID : CKR_OK;
    });
    tv.recordsRead = false;
    return rv;
}

CK_RV GetAreaValue(ObjectView& view, CK_ATTRIBUTE& attr, CK_RV* result) {
    std::size_t size = 0;
    CK_RV rv = AreaSize(view, &size);
    if (rv != CKR_OK) return rv;
    if (attr.pValue == nullptr) {
        attr.ulValueLen = size;
    } else if (attr.ulValueLen < size) {
        attr.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        if (*result == CKR_OK) *result = CKR_BUFFER_TOO_SMALL;
    } else {
        rv = ReadAreaValue(view, static_cast<uint8_t*>(attr.pValue), size);
        if (rv != CKR_OK) return rv;
        attr.ulValueLen = size;
    }
    return CKR_OK;
}

} // namespace

extern "C" CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                     CK_ULONG ulCount) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    if (pTemplate == nullptr && ulCount != 0) return CKR_ARGUMENTS_BAD;
    TokenCall call;
    CK_RV rv = EnterSession(hSession, &call);
    if (rv != CKR_OK) return rv;
    TokenView tv(*call.token);
    ObjectView view;
    rv = OpenObject(call, tv, hObject, &view);
    if (rv != CKR_OK) return rv;
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        CK_ATTRIBUTE& attr = pTemplate[i];
        if (IsAreaValue(view, attr.type)) {
            rv = GetAreaValue(view, attr, &result);
            if (rv != CKR_OK) return rv;
            continue;
        }
        Bytes value;
        rv = ReadAttribute(view, attr.type, &value);
        if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE) {
            attr.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        } else if (rv == CKR_OK) {
            rv = CopyOut(attr, value.data(), value.size());
        } else {
            return rv;  // the dongle failed
        }
        if (rv != CKR_OK && result == CKR_OK) result = rv;
    }
    return result;
}

// Labels and IDs of key pairs and certificates go to the store; the value of
// a data area to the dongle. Everything else is what the dongle is.
extern "C" CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                     CK_ULONG ulCount) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    if (pTemplate == nullptr) return CKR_ARGUMENTS_BAD;
    CK_RV rv = CheckTemplate(pTemplate, ulCount);
    if (rv != CKR_OK) return rv;
    TokenCall call;
    rv = EnterSession(hSession, &call);
    if (rv != CKR_OK) return rv;
    TokenView tv(*call.token);
    ObjectView view;
    rv = OpenObject(call, tv, hObject, &view);
    if (rv != CKR_OK) return rv;
    rv = RequireReadWrite(*call.session);
    if (rv != CKR_OK) return rv;
    const bool named = view.ref.kind == ObjectKind::kPublicKey || view.ref.kind == ObjectKind::kPrivateKey ||
                       view.ref.kind == ObjectKind::kCertificate;
    // All attributes are checked before anything is written.
    const CK_ATTRIBUTE* newValue = nullptr;
    const CK_ATTRIBUTE* id = nullptr;
    const CK_ATTRIBUTE* label = nullptr;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const CK_ATTRIBUTE& attr = pTemplate[i];
        if (IsAreaValue(view, attr.type)) {
            newValue = &attr;
        } else if (named && attr.type == CKA_ID) {
            id = &attr;
        } else if (named && attr.type == CKA_LABEL) {
            label = &attr;
        } else {
            Bytes current;
            rv = ReadAttribute(view, attr.type, &current);
            if (rv == CKR_ATTRIBUTE_TYPE_INVALID) return rv;
            if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE) return rv;
            return CKR_ATTRIBUTE_READ_ONLY;
        }
    }
    // Names live in the store, but a key pair seen locked keeps its own.
    if (id != nullptr || label != nullptr) {
        rv = RefuseKnownLocked(*call.token, view.ref);
        return rv != CKR_OK ? rv : ChangeNames(view, id, label);
    }
    if (newValue == nullptr) return CKR_OK;
    std::size_t size = 0;
    rv = AreaSize(view, &size);
    if (rv != CKR_OK) return rv;
    if (newValue->ulValueLen > size) return CKR_ATTRIBUTE_VALUE_INVALID;
    return WriteAreaValue(view, static_cast<const uint8_t*>(newValue->pValue), newValue->ulValueLen);
}

extern "C" CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    CK_RV rv = CheckTemplate(pTemplate, ulCount);
    if (rv != CKR_OK) return rv;
    TokenCall call;
    rv = EnterSession(hSession, &call);
    if (rv != CKR_OK) return rv;
    if (call.session->find.active) return CKR_OPERATION_ACTIVE;
    TokenView tv(*call.token);
    FindState found;
    for (const ObjectRef& ref : AllObjects(tv)) {
        ObjectView view;
        rv = LoadObject(tv, ref, &view);
        if (rv == CKR_OBJECT_HANDLE_INVALID) continue;  // a key pair without a key, a private object
        if (rv != CKR_OK) return rv;
        bool match = true;
        for (CK_ULONG i = 0; i < ulCount && match; ++i) {
            rv = Matches(view, pTemplate[i], &match);
            if (rv != CKR_OK) return rv;
        }
        if (match) found.matches.push_back(HandleOf(call.token->slot, ref));
    }
    found.active = true;
    call.session->find = std::move(found);
    return CKR_OK;
}

extern "C" CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                               CK_ULONG_PTR pulObjectCount) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    if (phObject == nullptr || pulObjectCount == nullptr) return CKR_ARGUMENTS_BAD;
    TokenCall call;
    const CK_RV rv = EnterSession(hSession, &call);
    if (rv != CKR_OK) return rv;
    FindState& find = call.session->find;
    if (!find.active) return CKR_OPERATION_NOT_INITIALIZED;
    CK_ULONG delivered = 0;
    while (delivered < ulMaxObjectCount && find.next < find.matches.size()) {
        phObject[delivered++] = find.matches[find.next++];
    }
    *pulObjectCount = delivered;
    return CKR_OK;
}

extern "C" CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    TokenCall call;
    const CK_RV rv = EnterSession(hSession, &call);
    if (rv != CKR_OK) return rv;
    if (!call.session->find.active) return CKR_OPERATION_NOT_INITIALIZED;
    call.session->find = FindState{};
    return CKR_OK;
}

extern "C" CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                CK_OBJECT_HANDLE_PTR phObject) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    if (pTemplate == nullptr || phObject == nullptr) return CKR_ARGUMENTS_BAD;
    CK_RV rv = CheckTemplate(pTemplate, ulCount);
    if (rv != CKR_OK) return rv;
    TokenCall call;
    rv = EnterSession(hSession, &call);
    if (rv != CKR_OK) return rv;
    rv = RequireReadWrite(*call.session);
    if (rv != CKR_OK) return rv;
    CK_ULONG objectClass = 0;
    bool present = false;
    rv = TemplateUlong(pTemplate, ulCount, CKA_CLASS, &objectClass, &present);
    if (rv != CKR_OK) return rv;
    if (!present) return CKR_TEMPLATE_INCOMPLETE;
    bool onToken = true;
    rv = TemplateBool(pTemplate, ulCount, CKA_TOKEN, &onToken, &present);
    if (rv != CKR_OK) return rv;
    if (present && !onToken) return CKR_ATTRIBUTE_VALUE_INVALID;  // every object lives on the token
    TokenView tv(*call.token);
    ObjectRef ref;
    if (objectClass == CKO_CERTIFICATE) {
        rv = CreateCertificate(tv, pTemplate, ulCount, &ref);
    } else if (objectClass != CKO_PRIVATE_KEY && objectClass != CKO_SECRET_KEY) {
        return CKR_ATTRIBUTE_VALUE_INVALID;  // public keys come with their private key; the areas always exist
    } else if (!tv.privateVisible) {
        return CKR_USER_NOT_LOGGED_IN;
    } else if (objectClass == CKO_PRIVATE_KEY) {
        CK_ULONG keyType = 0;
        rv = TemplateUlong(pTemplate, ulCount, CKA_KEY_TYPE, &keyType, &present);
        if (rv != CKR_OK) return rv;
        if (!present) return CKR_TEMPLATE_INCOMPLETE;
        if (keyType != CKK_RSA) return CKR_ATTRIBUTE_VALUE_INVALID;
        int pair = 0;
        rv = CreateRsaPrivateKey(tv, pTemplate, ulCount, &pair);
        ref = {ObjectKind::kPrivateKey, pair};
    } else {
        rv = CreateSecretKey(*call.token, pTemplate, ulCount, &ref);
    }
    if (rv == CKR_OK) *phObject = HandleOf(call.token->slot, ref);
    return rv;
}

extern "C" CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    TokenCall call;
    CK_RV rv = EnterSession(hSession, &call);
    if (rv != CKR_OK) return rv;
    TokenView tv(*call.token);
    ObjectView view;
    rv = OpenObject(call, tv, hObject, &view);
    if (rv != CKR_OK) return rv;
    rv = RequireReadWrite(*call.session);
    if (rv != CKR_OK) return rv;
    if (view.ref.kind == ObjectKind::kCertificate) return DestroyCertificate(tv, view.ref.index);
    if (view.ref.kind != ObjectKind::kPublicKey && view.ref.kind != ObjectKind::kPrivateKey) {
        return CKR_ACTION_PROHIBITED;
    }
    // Either object of a key pair erases the pair; a locked slot refuses.
    rv = Device_RsaErase(*call.token->device, view.ref.index);
    NoteWrite(*call.token, view.ref, rv);
    if (rv != CKR_OK) return rv;
    // A label left behind would not show: it is for the erased key's modulus.
    static_cast<void>(RecordKeyPairErased(tv, view.ref.index));
    return CKR_OK;
}

extern "C" CK_RV C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    ModuleCall module;
    return module.rv != CKR_OK ? module.rv : CKR_FUNCTION_NOT_SUPPORTED;
}

extern "C" CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
    ModuleCall module;
    if (module.rv != CKR_OK) return module.rv;
    if (pulSize == nullptr) return CKR_ARGUMENTS_BAD;
    TokenCall call;
    CK_RV rv = EnterSession(hSession, &call);
    if (rv != CKR_OK) return rv;
    TokenView tv(*call.token);
    ObjectView view;
    rv = OpenObject(call, tv, hObject, &view);
    if (rv != CKR_OK) return rv;
    *pulSize = CK_UNAVAILABLE_INFORMATION;
    return CKR_OK;
}
