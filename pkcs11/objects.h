// The objects of a token: what the dongle holds, seen as PKCS #11 objects.
// Handles are fixed per slot and object: slot * 16 + index + 1, where the
// index is 0-2 the public keys of key pairs 1-3, 3-5 their private keys,
// 6 the HMAC key, 7 the TDES key, 8 and 9 data areas 1 and 2. Key-pair
// objects exist only while the key pair's slot holds a public key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module.h"

namespace vorn::p11 {

enum class ObjectKind { kPublicKey, kPrivateKey, kHmacKey, kTdesKey, kData };

struct ObjectRef {
    ObjectKind kind = ObjectKind::kData;
    int16_t index = 0;  // the key pair (API slot 0..2) or the data area (0, 1)
};

inline constexpr int kHmacIndex = 6;
inline constexpr int kTdesIndex = 7;
inline constexpr int kAreaIndex = 8;

CK_OBJECT_HANDLE HandleOf(CK_SLOT_ID slot, int objectIndex);
CK_OBJECT_HANDLE HandleOf(CK_SLOT_ID slot, const ObjectRef& ref);
// The object a handle names on this slot; false for a handle of another slot
// or none at all.
bool RefOfHandle(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle, ObjectRef* ref);
ObjectRef RefOfIndex(int objectIndex);

// An object with what its attributes need from the dongle, read on demand.
struct ObjectView {
    Token* token = nullptr;
    ObjectRef ref;
    uint8_t blob[VORN_PUBLIC_BLOB_CAPACITY] = {};  // key pairs: the public blob
    std::size_t blobLength = 0;
    vorn_rsa_public_key key{};
    int lockState = -1;  // -1 not probed yet, 0 unlocked, 1 locked
};

// Loads an object: CKR_OBJECT_HANDLE_INVALID for a key pair whose slot holds
// no key; device failures as their CKR_* codes.
CK_RV LoadObject(Token& token, const ObjectRef& ref, ObjectView* view);

// One attribute value, at most a modulus long. Data-area values are read
// separately (ReadAreaValue) because an area may be large.
struct AttrValue {
    uint8_t bytes[VORN_RSA_BYTES] = {};
    std::size_t length = 0;
};

// CKR_OK with the value; CKR_ATTRIBUTE_TYPE_INVALID when the object has no
// such attribute; CKR_ATTRIBUTE_SENSITIVE for secret parts; device failures.
CK_RV ReadAttribute(ObjectView& view, CK_ATTRIBUTE_TYPE type, AttrValue* value);
bool IsAreaValue(const ObjectView& view, CK_ATTRIBUTE_TYPE type);
CK_RV AreaSize(ObjectView& view, std::size_t* size);
CK_RV ReadAreaValue(ObjectView& view, uint8_t* output, std::size_t length);
CK_RV WriteAreaValue(ObjectView& view, const uint8_t* bytes, std::size_t length);

// Does the dongle refuse writes to this key pair or data area?
CK_RV ProbeLocked(ObjectView& view, bool* locked);

// Erases a key pair: both blobs are overwritten with zero bytes, which leaves
// nothing of the old key on the dongle and no public key to list.
CK_RV EraseKeyPair(Token& token, int16_t pair);

// Does a key-pair slot hold a key? (The public blob decodes.)
CK_RV KeyPairPresent(Token& token, int16_t pair, bool* present);

// The key pair a new key goes into: the one CKA_ID names (one byte, 1 to 3)
// or else the first that holds no key. A key pair that holds a key is never
// overwritten (destroy its objects first): CKR_ATTRIBUTE_VALUE_INVALID for
// such an ID or any other; CKR_DEVICE_MEMORY when every key pair holds one.
CK_RV ChooseKeyPair(Token& token, const CK_ATTRIBUTE* id, int16_t* pair);

} // namespace vorn::p11
