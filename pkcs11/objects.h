// The objects of a token: what the dongle holds, and the certificates of the
// store, seen as PKCS #11 objects. Handles are fixed per slot and object:
// slot * 256 + index + 1, where the index is 0-2 the public keys of key
// pairs 1-3, 3-5 their private keys, 6 the HMAC key, 7 the TDES key, 8 and 9
// data areas 1 and 2, and 16 + n - 1 certificate n of the store. Key-pair
// objects exist only while the key pair's slot holds a key.
//
// Nothing here writes to the dongle to learn something: whether a key pair
// or data area is locked is what the module saw the dongle do with a write
// it was asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "certificate.h"
#include "module.h"
#include "store.h"

namespace vorn::p11 {

enum class ObjectKind { kPublicKey, kPrivateKey, kHmacKey, kTdesKey, kData, kCertificate };

struct ObjectRef {
    ObjectKind kind = ObjectKind::kData;
    int index = 1;  // the key pair (1..3), the data area (1, 2) or the certificate's number
};

CK_OBJECT_HANDLE HandleOf(CK_SLOT_ID slot, const ObjectRef& ref);
// The object a handle names on this slot; false for a handle of another slot
// or none at all.
bool RefOfHandle(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle, ObjectRef* ref);

// Private objects (private and secret keys, data areas) need a login when
// the token requires one.
bool IsPrivateKind(ObjectKind kind);

// What one call sees of a token: its login state and the store's records,
// read at most once per call.
struct TokenView {
    explicit TokenView(Token& token);
    Token& token;
    bool loginRequired = false;
    bool privateVisible = true;
    bool recordsRead = false;
    TokenRecords records;
    const TokenRecords& Records();
};

// An object with what its attributes need.
struct ObjectView {
    TokenView* tv = nullptr;
    ObjectRef ref;
    RsaNumbers key;                       // key pairs: the public key
    const PairRecord* pairRecord = nullptr;  // its label and ID, when they are for this key
    const CertRecord* cert = nullptr;
    CertificateParts certParts;
};

// Store_Update for the token's serial number (CKR_USER_NOT_LOGGED_IN while
// the card has not shown it); the view reads the records again afterwards.
CK_RV UpdateRecords(TokenView& tv, const std::function<CK_RV(TokenRecords&)>& change);

// Every object the token may have, in handle order (key pairs that turn out
// empty are skipped by LoadObject).
std::vector<ObjectRef> AllObjects(TokenView& tv);

// Loads an object: CKR_OBJECT_HANDLE_INVALID for a key pair whose slot holds
// no key, a certificate no longer stored, or a private object before login.
CK_RV LoadObject(TokenView& tv, const ObjectRef& ref, ObjectView* view);

// CKR_OK with the value; CKR_ATTRIBUTE_TYPE_INVALID when the object has no
// such attribute; CKR_ATTRIBUTE_SENSITIVE for secret parts; device failures.
CK_RV ReadAttribute(ObjectView& view, CK_ATTRIBUTE_TYPE type, Bytes* value);
bool IsAreaValue(const ObjectView& view, CK_ATTRIBUTE_TYPE type);
CK_RV AreaSize(ObjectView& view, std::size_t* size);
CK_RV ReadAreaValue(ObjectView& view, uint8_t* output, std::size_t length);
CK_RV WriteAreaValue(ObjectView& view, const uint8_t* bytes, std::size_t length);

// A key pair's ID and label: the stored ones while they belong to the key
// the slot holds, else the defaults (the slot number as one byte, "key pair N").
Bytes PairId(const ObjectView& view);
std::string PairLabel(const ObjectView& view);

// Remembers what a write to a key pair or data area showed of its lock.
void NoteWrite(Token& token, const ObjectRef& ref, CK_RV rv);
// CKR_ACTION_PROHIBITED when a write to it was refused as locked before.
CK_RV RefuseKnownLocked(const Token& token, const ObjectRef& ref);

// The key pair a new key goes into: a one-byte CKA_ID 1 to 3 names the slot,
// any other ID (or none) takes the first slot that holds no key. A key pair
// that holds a key is never overwritten (destroy its objects first), and an
// ID another key pair shows is refused: CKR_ATTRIBUTE_VALUE_INVALID;
// CKR_DEVICE_MEMORY when every key pair holds one.
CK_RV ChooseKeyPair(TokenView& tv, const CK_ATTRIBUTE* id, int* pair);

// Records the label and ID a new key pair was given (none: the defaults).
CK_RV RecordKeyPair(TokenView& tv, int pair, const CK_ATTRIBUTE* id, const CK_ATTRIBUTE* label);
// Forgets the label and ID of an erased key pair.
CK_RV RecordKeyPairErased(TokenView& tv, int pair);
// Changes the label and/or ID of a key pair or certificate in the store.
CK_RV ChangeNames(ObjectView& view, const CK_ATTRIBUTE* id, const CK_ATTRIBUTE* label);

} // namespace vorn::p11
