// Object handles, loading an object from the dongle, and attribute values.
#include "objects.h"

#include <cstdio>
#include <cstring>

namespace vorn::p11 {
namespace {

constexpr int kObjectsPerSlot = 16;

CK_RV PutBytes(AttrValue* value, const void* bytes, std::size_t length) {
    if (length > sizeof value->bytes) return CKR_GENERAL_ERROR;
    std::memcpy(value->bytes, bytes, length);
    value->length = length;
    return CKR_OK;
}

CK_RV PutBool(AttrValue* value, bool flag) {
    const CK_BBOOL b = flag ? CK_TRUE : CK_FALSE;
    return PutBytes(value, &b, sizeof b);
}

CK_RV PutUlong(AttrValue* value, CK_ULONG number) { return PutBytes(value, &number, sizeof number); }

CK_RV PutText(AttrValue* value, const char* text) { return PutBytes(value, text, std::strlen(text)); }

// A number without its leading zero bytes.
CK_RV PutNumber(AttrValue* value, const uint8_t* bytes, std::size_t length) {
    std::size_t skip = 0;
    while (skip + 1 < length && bytes[skip] == 0) ++skip;
    return PutBytes(value, bytes + skip, length - skip);
}

// Attributes every object of the token has.
bool CommonAttribute(ObjectView& view, CK_ATTRIBUTE_TYPE type, AttrValue* value, CK_RV* rv) {
    switch (type) {
    case CKA_TOKEN: *rv = PutBool(value, true); return true;
    case CKA_PRIVATE: *rv = PutBool(value, false); return true;  // no login exists to protect them
    case CKA_COPYABLE: *rv = PutBool(value, false); return true;
    case CKA_MODIFIABLE:
    case CKA_DESTROYABLE: {
        if (view.ref.kind == ObjectKind::kHmacKey || view.ref.kind == ObjectKind::kTdesKey) {
            *rv = PutBool(value, false);  // written only as a whole, through C_CreateObject
            return true;
        }
        if (type == CKA_DESTROYABLE && view.ref.kind == ObjectKind::kData) {
            *rv = PutBool(value, false);  // the areas are part of the dongle
            return true;
        }
        bool locked = false;
        *rv = ProbeLocked(view, &locked);
        if (*rv == CKR_OK) *rv = PutBool(value, !locked);
        return true;
    }
    case CKA_LABEL: {
        char label[32];
        switch (view.ref.kind) {
        case ObjectKind::kPublicKey:
        case ObjectKind::kPrivateKey: std::snprintf(label, sizeof label, "key pair %d", view.ref.index + 1); break;
        case ObjectKind::kHmacKey: std::snprintf(label, sizeof label, "HMAC key"); break;
        case ObjectKind::kTdesKey: std::snprintf(label, sizeof label, "TDES key"); break;
        case ObjectKind::kData: std::snprintf(label, sizeof label, "data area %d", view.ref.index + 1); break;
        }
        *rv = PutText(value, label);
        return true;
    }
    default: return false;
    }
}

// Attributes of every key object (public, private, secret).
bool KeyAttribute(ObjectView& view, CK_ATTRIBUTE_TYPE type, AttrValue* value, CK_RV* rv) {
    const bool pair = view.ref.kind == ObjectKind::kPublicKey || view.ref.kind == ObjectKind::kPrivateKey;
    switch (type) {
    case CKA_KEY_TYPE:
        *rv = PutUlong(value, pair ? CKK_RSA : view.ref.kind == ObjectKind::kHmacKey ? CKK_GENERIC_SECRET : CKK_DES2);
        return true;
    case CKA_ID: {
        if (!pair) {
            *rv = PutBytes(value, "", 0);
        } else {
            const uint8_t id = static_cast<uint8_t>(view.ref.index + 1);
            *rv = PutBytes(value, &id, 1);
        }
        return true;
    }
    case CKA_START_DATE:
    case CKA_END_DATE: *rv = PutBytes(value, "", 0); return true;
    case CKA_DERIVE:
    case CKA_LOCAL: *rv = PutBool(value, false); return true;  // keys are made on the host, not the dongle
    case CKA_KEY_GEN_MECHANISM: *rv = PutUlong(value, CK_UNAVAILABLE_INFORMATION); return true;
    default: return false;
    }
}

bool RsaPublicParts(ObjectView& view, CK_ATTRIBUTE_TYPE type, AttrValue* value, CK_RV* rv) {
    switch (type) {
    case CKA_MODULUS: *rv = PutNumber(value, view.key.modulus, sizeof view.key.modulus); return true;
    case CKA_PUBLIC_EXPONENT: *rv = PutNumber(value, view.key.exponent, sizeof view.key.exponent); return true;
    case CKA_MODULUS_BITS: *rv = PutUlong(value, view.key.bits); return true;
    case CKA_SUBJECT: *rv = PutBytes(value, "", 0); return true;
    default: return false;
    }
}

CK_RV PublicKeyAttribute(ObjectView& view, CK_ATTRIBUTE_TYPE type, AttrValue* value) {
    CK_RV rv = CKR_OK;
    if (RsaPublicParts(view, type, value, &rv)) return rv;
    switch (type) {
    case CKA_CLASS: return PutUlong(value, CKO_PUBLIC_KEY);
    case CKA_ENCRYPT: return PutBool(value, true);  // on the host, with this key
    case CKA_VERIFY:
    case CKA_VERIFY_RECOVER:
    case CKA_WRAP:
    case CKA_TRUSTED: return PutBool(value, false);
    default: return CKR_ATTRIBUTE_TYPE_INVALID;
    }
}

CK_RV PrivateKeyAttribute(ObjectView& view, CK_ATTRIBUTE_TYPE type, AttrValue* value) {
    CK_RV rv = CKR_OK;
    if (RsaPublicParts(view, type, value, &rv)) return rv;
    switch (type) {
    case CKA_CLASS: return PutUlong(value, CKO_PRIVATE_KEY);
    case CKA_DECRYPT:
    case CKA_SENSITIVE: return PutBool(value, true);
    // The dongle only decrypts (its program checks the encryption padding),
    // so the key cannot sign.
    case CKA_SIGN:
    case CKA_SIGN_RECOVER:
    case CKA_UNWRAP:
    case CKA_EXTRACTABLE:
    case CKA_ALWAYS_SENSITIVE:  // made on the host, then written in
    case CKA_NEVER_EXTRACTABLE:
    case CKA_ALWAYS_AUTHENTICATE:
    case CKA_WRAP_WITH_TRUSTED: return PutBool(value, false);
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT: return CKR_ATTRIBUTE_SENSITIVE;
    default: return CKR_ATTRIBUTE_TYPE_INVALID;
    }
}

CK_RV SecretKeyAttribute(ObjectView& view, CK_ATTRIBUTE_TYPE type, AttrValue* value) {
    const bool hmac = view.ref.kind == ObjectKind::kHmacKey;
    switch (type) {
    case CKA_CLASS: return PutUlong(value, CKO_SECRET_KEY);
    case CKA_SENSITIVE: return PutBool(value, true);
    case CKA_SIGN:
    case CKA_VERIFY: return PutBool(value, hmac);
    case CKA_ENCRYPT:
    case CKA_DECRYPT: return PutBool(value, !hmac);
    case CKA_WRAP:
    case CKA_UNWRAP:
    case CKA_EXTRACTABLE:
    case CKA_ALWAYS_SENSITIVE:
    case CKA_NEVER_EXTRACTABLE:
    case CKA_TRUSTED:
    case CKA_WRAP_WITH_TRUSTED: return PutBool(value, false);
    case CKA_VALUE_LEN: return PutUlong(value, hmac ? VORN_HMAC_KEY_BYTES : VORN_TDES_KEY_BYTES);
    case CKA_VALUE: return CKR_ATTRIBUTE_SENSITIVE;
    default: return CKR_ATTRIBUTE_TYPE_INVALID;
    }
}

CK_RV DataAttribute(ObjectView&, CK_ATTRIBUTE_TYPE type, AttrValue* value) {
    switch (type) {
    case CKA_CLASS: return PutUlong(value, CKO_DATA);
    case CKA_APPLICATION: return PutText(value, "Vorn dongle");
    case CKA_OBJECT_ID: return PutBytes(value, "", 0);
    default: return CKR_ATTRIBUTE_TYPE_INVALID;
    }
}

CK_RV AreaFailure(ObjectView& view) { return DongleFailure(*view.token); }

} // namespace

CK_OBJECT_HANDLE HandleOf(CK_SLOT_ID slot, int objectIndex) {
    return slot * kObjectsPerSlot + static_cast<CK_ULONG>(objectIndex) + 1;
}

CK_OBJECT_HANDLE HandleOf(CK_SLOT_ID slot, const ObjectRef& ref) {
    switch (ref.kind) {
    case ObjectKind::kPublicKey: return HandleOf(slot, ref.index);
    case ObjectKind::kPrivateKey: return HandleOf(slot, kUserKeyPairs + ref.index);
    case ObjectKind::kHmacKey: return HandleOf(slot, kHmacIndex);
    case ObjectKind::kTdesKey: return HandleOf(slot, kTdesIndex);
    case ObjectKind::kData: return HandleOf(slot, kAreaIndex + ref.index);
    }
    return CK_INVALID_HANDLE;
}

ObjectRef RefOfIndex(int objectIndex) {
    if (objectIndex < kUserKeyPairs) return {ObjectKind::kPublicKey, static_cast<int16_t>(objectIndex)};
    if (objectIndex < 2 * kUserKeyPairs) {
        return {ObjectKind::kPrivateKey, static_cast<int16_t>(objectIndex - kUserKeyPairs)};
    }
    if (objectIndex == kHmacIndex) return {ObjectKind::kHmacKey, 0};
    if (objectIndex == kTdesIndex) return {ObjectKind::kTdesKey, 0};
    return {ObjectKind::kData, static_cast<int16_t>(objectIndex - kAreaIndex)};
}

bool RefOfHandle(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle, ObjectRef* ref) {
    if (handle == CK_INVALID_HANDLE) return false;
    const CK_ULONG value = handle - 1;
    if (value / kObjectsPerSlot != slot) return false;
    const int index = static_cast<int>(value % kObjectsPerSlot);
    if (index >= static_cast<int>(kMaxObjectsPerToken)) return false;
    *ref = RefOfIndex(index);
    return true;
}

CK_RV KeyPairPresent(Token& token, int16_t pair, bool* present) {
    ObjectView view;
    const CK_RV rv = LoadObject(token, {ObjectKind::kPublicKey, pair}, &view);
    *present = rv == CKR_OK;
    return rv == CKR_OBJECT_HANDLE_INVALID ? CKR_OK : rv;
}

CK_RV LoadObject(Token& token, const ObjectRef& ref, ObjectView* view) {
    view->token = &token;
    view->ref = ref;
    if (ref.kind != ObjectKind::kPublicKey && ref.kind != ObjectKind::kPrivateKey) return CKR_OK;
    std::size_t length = 0;
    if (vorn_get_rsa_public_key(token.dongle, ref.index, view->blob, &length) != 1) {
        // A card program's refusal here means the slot holds no complete key.
        return DongleFailure(token, CKR_OBJECT_HANDLE_INVALID);
    }
    if (length > sizeof view->blob) return CKR_DEVICE_ERROR;
    view->blobLength = length;
    // A blob that does not decode (an erased slot reads as zero bytes) is no key.
    if (vorn_decode_public_blob(view->blob, length, &view->key) != 0) return CKR_OBJECT_HANDLE_INVALID;
    if (view->key.bits != VORN_RSA_BITS) return CKR_OBJECT_HANDLE_INVALID;
    return CKR_OK;
}

CK_RV ReadAttribute(ObjectView& view, CK_ATTRIBUTE_TYPE type, AttrValue* value) {
    value->length = 0;
    CK_RV rv = CKR_OK;
    if (CommonAttribute(view, type, value, &rv)) return rv;
    if (view.ref.kind != ObjectKind::kData && KeyAttribute(view, type, value, &rv)) return rv;
    switch (view.ref.kind) {
    case ObjectKind::kPublicKey: return PublicKeyAttribute(view, type, value);
    case ObjectKind::kPrivateKey: return PrivateKeyAttribute(view, type, value);
    case ObjectKind::kHmacKey:
    case ObjectKind::kTdesKey: return SecretKeyAttribute(view, type, value);
    case ObjectKind::kData: return DataAttribute(view, type, value);
    }
    return CKR_ATTRIBUTE_TYPE_INVALID;
}

bool IsAreaValue(const ObjectView& view, CK_ATTRIBUTE_TYPE type) {
    return view.ref.kind == ObjectKind::kData && type == CKA_VALUE;
}

CK_RV AreaSize(ObjectView& view, std::size_t* size) {
    int16_t areaSize = 0;
    if (vorn_get_mem_size(view.token->dongle, static_cast<uint16_t>(view.ref.index), &areaSize) != 1) {
        return AreaFailure(view);
    }
    if (areaSize < 0) return CKR_DEVICE_ERROR;
    *size = static_cast<std::size_t>(areaSize);
    return CKR_OK;
}

CK_RV ReadAreaValue(ObjectView& view, uint8_t* output, std::size_t length) {
    const auto area = static_cast<uint16_t>(view.ref.index);
    for (std::size_t offset = 0; offset < length; offset += VORN_MAX_READ_PER_REQUEST) {
        std::size_t piece = length - offset;
        if (piece > VORN_MAX_READ_PER_REQUEST) piece = VORN_MAX_READ_PER_REQUEST;
        if (vorn_read_memory(view.token->dongle, area, static_cast<int16_t>(offset), static_cast<int16_t>(piece),
                             output + offset) != 1) {
            return AreaFailure(view);
        }
    }
    return CKR_OK;
}

CK_RV WriteAreaValue(ObjectView& view, const uint8_t* bytes, std::size_t length) {
    const auto area = static_cast<uint16_t>(view.ref.index);
    for (std::size_t offset = 0; offset < length; offset += VORN_MAX_REQUEST_DATA) {
        std::size_t piece = length - offset;
        if (piece > VORN_MAX_REQUEST_DATA) piece = VORN_MAX_REQUEST_DATA;
        if (vorn_write_memory(view.token->dongle, area, static_cast<int16_t>(offset), static_cast<int16_t>(piece),
                              bytes + offset) != 1) {
            return AreaFailure(view);
        }
    }
    return CKR_OK;
}

// The dongle has no query for a lock: a write of what is already there
// changes nothing and is refused with the lock code while locked.
CK_RV ProbeLocked(ObjectView& view, bool* locked) {
    if (view.lockState >= 0) {
        *locked = view.lockState == 1;
        return CKR_OK;
    }
    vorn_dongle* dongle = view.token->dongle;
    int written = 0;
    if (view.ref.kind == ObjectKind::kData) {
        std::size_t size = 0;
        const CK_RV rv = AreaSize(view, &size);
        if (rv != CKR_OK) return rv;
        if (size == 0) {
            *locked = false;  // nothing to write, so nothing to refuse
            view.lockState = 0;
            return CKR_OK;
        }
        uint8_t first = 0;
        const auto area = static_cast<uint16_t>(view.ref.index);
        if (vorn_read_memory(dongle, area, 0, 1, &first) != 1) return AreaFailure(view);
        written = vorn_write_memory(dongle, area, 0, 1, &first);
    } else {
        written = vorn_write_rsa_key_pair(dongle, 0, view.ref.index, static_cast<uint16_t>(view.blobLength), 0,
                                          static_cast<uint16_t>(view.blobLength), view.blob);
    }
    if (written != 1) {
        if (vorn_last_link_reason() == VORN_LINK_OK && vorn_dongle_last_error(dongle) == VORN_ERR_LOCKED) {
            view.lockState = 1;
            *locked = true;
            return CKR_OK;
        }
        return DongleFailure(*view.token);
    }
    view.lockState = 0;
    *locked = false;
    return CKR_OK;
}

CK_RV ChooseKeyPair(Token& token, const CK_ATTRIBUTE* id, int16_t* pair) {
    if (id != nullptr) {
        if (id->ulValueLen != 1) return CKR_ATTRIBUTE_VALUE_INVALID;
        const int number = *static_cast<const uint8_t*>(id->pValue);
        if (number < 1 || number > kUserKeyPairs) return CKR_ATTRIBUTE_VALUE_INVALID;
        bool present = false;
        const CK_RV rv = KeyPairPresent(token, static_cast<int16_t>(number - 1), &present);
        if (rv != CKR_OK) return rv;
        if (present) return CKR_ATTRIBUTE_VALUE_INVALID;
        *pair = static_cast<int16_t>(number - 1);
        return CKR_OK;
    }
    for (int16_t candidate = 0; candidate < kUserKeyPairs; ++candidate) {
        bool present = false;
        const CK_RV rv = KeyPairPresent(token, candidate, &present);
        if (rv != CKR_OK) return rv;
        if (!present) {
            *pair = candidate;
            return CKR_OK;
        }
    }
    return CKR_DEVICE_MEMORY;
}

CK_RV EraseKeyPair(Token& token, int16_t pair) {
    static const uint8_t zeros[VORN_PRIVATE_BLOB_BYTES] = {};
    if (vorn_write_rsa_key_blobs(token.dongle, pair, zeros, VORN_PRIVATE_BLOB_BYTES, zeros, VORN_PUBLIC_BLOB_BYTES) !=
        1) {
        return DongleFailure(token);
    }
    return CKR_OK;
}

} // namespace vorn::p11
