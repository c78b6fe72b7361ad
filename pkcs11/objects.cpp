// Object handles, loading an object, and attribute values.
#include "objects.h"

#include <algorithm>
#include <cstring>

namespace vorn::p11 {
namespace {

// Maps PKCS#11 object handles to objects of the token and answers attribute queries about them. A
// handle is turned into an ObjectRef by arithmetic alone; LoadObject then decides whether the
// object is present and visible, and fills an ObjectView with the key or certificate data that
// ReadAttribute draws on. IDs and labels come from a record store kept per token serial, cached in
// the TokenView and dropped from that cache by UpdateRecords. Data area contents take their own
// path to the device, and write results are remembered as lock state, which later shows in the
// attributes.
constexpr CK_ULONG kObjectsPerSlot = 256;
// These are zero-based positions inside one slot's block of handles. The gaps fix the capacity:
// three public keys at 0 to 2, three private keys at 3 to 5, data areas from 8 and certificates
// from 16. Moving one changes the handle values and has to keep the ranges tested in RefOfHandle
// apart.
constexpr int kPublicIndex = 0;
constexpr int kPrivateIndex = 3;
constexpr int kHmacIndex = 6;
constexpr int kTdesIndex = 7;
constexpr int kAreaIndex = 8;
constexpr int kCertIndex = 16;
// The last certificate must stay at position 255 or below, or its handle would fall into the next
// slot's block.
static_assert(kCertIndex + kMaxCertificates <= static_cast<int>(kObjectsPerSlot), "certificate handles fit");

// Returns CKR_OK in each case so that attribute switches can store and return in one expression. A
// length of zero leaves an attribute that exists but is empty, which a caller can tell from
// CKR_ATTRIBUTE_TYPE_INVALID.
CK_RV PutBytes(Bytes* value, const void* bytes, std::size_t length) {
    const auto* begin = static_cast<const uint8_t*>(bytes);
    value->assign(begin, begin + length);
    return CKR_OK;
}

CK_RV PutBool(Bytes* value, bool flag) {
    const CK_BBOOL b = flag ? CK_TRUE : CK_FALSE;
    return PutBytes(value, &b, sizeof b);
}

// Copies the number in the host's own size and byte order, as PKCS#11 expects for CK_ULONG
// attributes.
CK_RV PutUlong(Bytes* value, CK_ULONG number) { return PutBytes(value, &number, sizeof number); }
CK_RV PutText(Bytes* value, const std::string& text) { return PutBytes(value, text.data(), text.size()); }

bool IsPair(ObjectKind kind) { return kind == ObjectKind::kPublicKey || kind == ObjectKind::kPrivateKey; }

// Reports what earlier writes revealed, without asking the device. Both halves of a key pair share
// one entry, and the one-based index is shifted to the zero-based array. Secret keys and
// certificates have no entry and stay kUnknown.
LockKnown KnownLock(const Token& token, const ObjectRef& ref) {
    if (IsPair(ref.kind)) return token.pairLock[ref.index - 1];
    if (ref.kind == ObjectKind::kData) return token.areaLock[ref.index - 1];
    return LockKnown::kUnknown;
}

// The public and private halves get the same text, so pair 2 reads "key pair 2" for both.
// Certificates carry a label in their record, so they have no default here.
std::string DefaultLabel(const ObjectRef& ref) {
    switch (ref.kind) {
    case ObjectKind::kPublicKey:
    case ObjectKind::kPrivateKey: return "key pair " + std::to_string(ref.index);
    case ObjectKind::kHmacKey: return "HMAC key";
    case ObjectKind::kTdesKey: return "TDES key";
    case ObjectKind::kData: return "data area " + std::to_string(ref.index);
    case ObjectKind::kCertificate: break;
    }
    return "";
}

// Attributes every object of the token has.
bool CommonAttribute(ObjectView& view, CK_ATTRIBUTE_TYPE type, Bytes* value, CK_RV* rv) {
    // The return value says whether the type was handled here, while the result code travels
    // through rv. When it is false, rv and value are untouched and the caller goes on to the next
    // group of attributes.
    const ObjectKind kind = view.ref.kind;
    switch (type) {
    case CKA_TOKEN: *rv = PutBool(value, true); return true;
    // Without a required login nothing is hidden, so even a private key then reports CKA_PRIVATE
    // as false.
    case CKA_PRIVATE: *rv = PutBool(value, IsPrivateKind(kind) && view.tv->loginRequired); return true;
    case CKA_COPYABLE: *rv = PutBool(value, false); return true;
    case CKA_MODIFIABLE:
    case CKA_DESTROYABLE: {
        // An unknown lock counts as allowed: a key pair reports true until a write has been
        // refused as prohibited, and false after that.
        bool allowed = KnownLock(view.tv->token, view.ref) != LockKnown::kLocked;
        // Secret keys are written only as a whole (C_CreateObject); the data
        // areas are part of the dongle.
        if (kind == ObjectKind::kHmacKey || kind == ObjectKind::kTdesKey) allowed = false;
        // An unlocked data area is therefore modifiable but not destroyable.
        if (type == CKA_DESTROYABLE && kind == ObjectKind::kData) allowed = false;
        *rv = PutBool(value, allowed);
        return true;
    }
    case CKA_LABEL:
        if (IsPair(kind)) {
            *rv = PutText(value, PairLabel(view));
        } else if (kind == ObjectKind::kCertificate) {
            *rv = PutText(value, view.cert->label);
        } else {
            *rv = PutText(value, DefaultLabel(view.ref));
        }
        return true;
    default: return false;
    }
}

// Attributes of every key object (public, private, secret).
bool KeyAttribute(ObjectView& view, CK_ATTRIBUTE_TYPE type, Bytes* value, CK_RV* rv) {
    // This runs after the data and certificate kinds have been sent elsewhere, so a kind that is
    // not a pair is one of the two secret keys. The key type below treats whatever is not HMAC as
    // CKK_DES2; a further secret key kind would need its own branch.
    const bool pair = IsPair(view.ref.kind);
    switch (type) {
    case CKA_KEY_TYPE:
        *rv = PutUlong(value, pair ? CKK_RSA : view.ref.kind == ObjectKind::kHmacKey ? CKK_GENERIC_SECRET : CKK_DES2);
        return true;
    // Pairs show their recorded or default ID; secret keys have the attribute, but with zero
    // length.
    case CKA_ID:
        if (pair) {
            const Bytes id = PairId(view);
            *rv = PutBytes(value, id.data(), id.size());
        } else {
            *rv = PutBytes(value, "", 0);
        }
        return true;
    case CKA_START_DATE:
    case CKA_END_DATE: *rv = PutBytes(value, "", 0); return true;
    case CKA_DERIVE:
    case CKA_LOCAL: *rv = PutBool(value, false); return true;  // keys are made on the host, not the dongle
    // Goes with CKA_LOCAL being false: PKCS#11 uses this value for a key that was not generated on
    // the token.
    case CKA_KEY_GEN_MECHANISM: *rv = PutUlong(value, CK_UNAVAILABLE_INFORMATION); return true;
    default: return false;
    }
}

// Shared by both halves of a pair, so a private key object also shows its modulus and public
// exponent. The key must have been read by LoadObject first. The bit count is the constant
// kRsaBits, not a measurement of the modulus.
bool RsaPublicParts(ObjectView& view, CK_ATTRIBUTE_TYPE type, Bytes* value, CK_RV* rv) {
    switch (type) {
    case CKA_MODULUS: *rv = PutBytes(value, view.key.n.data(), view.key.n.size()); return true;
    case CKA_PUBLIC_EXPONENT: *rv = PutBytes(value, view.key.e.data(), view.key.e.size()); return true;
    case CKA_MODULUS_BITS: *rv = PutUlong(value, kRsaBits); return true;
    case CKA_SUBJECT: *rv = PutBytes(value, "", 0); return true;
    default: return false;
    }
}

CK_RV PublicKeyAttribute(ObjectView& view, CK_ATTRIBUTE_TYPE type, Bytes* value) {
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

CK_RV PrivateKeyAttribute(ObjectView& view, CK_ATTRIBUTE_TYPE type, Bytes* value) {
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
    // The private parts exist but are withheld, so the answer is CKR_ATTRIBUTE_SENSITIVE and not
    // the code for an attribute the object lacks.
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT: return CKR_ATTRIBUTE_SENSITIVE;
    default: return CKR_ATTRIBUTE_TYPE_INVALID;
    }
}

CK_RV SecretKeyAttribute(ObjectView& view, CK_ATTRIBUTE_TYPE type, Bytes* value) {
    // One flag splits the two secret keys: the HMAC key signs and verifies, the TDES key encrypts
    // and decrypts, and neither does the other's work.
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
    case CKA_VALUE_LEN: return PutUlong(value, hmac ? kHmacKeyBytes : kTdesKeyBytes);
    case CKA_VALUE: return CKR_ATTRIBUTE_SENSITIVE;
    default: return CKR_ATTRIBUTE_TYPE_INVALID;
    }
}

// Needs no view because the answers are the same for both areas. CKA_VALUE is absent here and
// would come back as CKR_ATTRIBUTE_TYPE_INVALID, so callers have to test IsAreaValue first and use
// ReadAreaValue.
CK_RV DataAttribute(CK_ATTRIBUTE_TYPE type, Bytes* value) {
    switch (type) {
    case CKA_CLASS: return PutUlong(value, CKO_DATA);
    case CKA_APPLICATION: return PutText(value, "Vorn dongle");
    case CKA_OBJECT_ID: return PutBytes(value, "", 0);
    default: return CKR_ATTRIBUTE_TYPE_INVALID;
    }
}

CK_RV CertificateAttribute(ObjectView& view, CK_ATTRIBUTE_TYPE type, Bytes* value) {
    // Requires a view that LoadObject has filled successfully, since cert is dereferenced
    // unchecked and the subject, issuer and serial number come from the parsed parts.
    const CertRecord& cert = *view.cert;
    switch (type) {
    case CKA_CLASS: return PutUlong(value, CKO_CERTIFICATE);
    case CKA_CERTIFICATE_TYPE: return PutUlong(value, CKC_X_509);
    case CKA_TRUSTED: return PutBool(value, false);
    case CKA_CERTIFICATE_CATEGORY: return PutUlong(value, 0);  // unspecified
    case CKA_ID: return PutBytes(value, cert.id.data(), cert.id.size());
    case CKA_VALUE: return PutBytes(value, cert.value.data(), cert.value.size());
    case CKA_SUBJECT: return PutBytes(value, view.certParts.subject.data(), view.certParts.subject.size());
    case CKA_ISSUER: return PutBytes(value, view.certParts.issuer.data(), view.certParts.issuer.size());
    case CKA_SERIAL_NUMBER: return PutBytes(value, view.certParts.serial.data(), view.certParts.serial.size());
    case CKA_START_DATE:
    case CKA_END_DATE:
    case CKA_URL:
    case CKA_HASH_OF_SUBJECT_PUBLIC_KEY:
    case CKA_HASH_OF_ISSUER_PUBLIC_KEY: return PutBytes(value, "", 0);
    case CKA_JAVA_MIDP_SECURITY_DOMAIN: return PutUlong(value, 0);
    default: return CKR_ATTRIBUTE_TYPE_INVALID;
    }
}

// Lengths are compared first, so memcmp stays within both buffers. Two empty values match without
// touching pValue, which may be null at length zero.
bool SameBytes(const Bytes& bytes, const CK_ATTRIBUTE& attr) {
    return bytes.size() == attr.ulValueLen &&
           (bytes.empty() || std::memcmp(bytes.data(), attr.pValue, bytes.size()) == 0);
}

// Whether a present key pair other than `except` shows this ID.
CK_RV IdTaken(TokenView& tv, const CK_ATTRIBUTE& id, int except, bool* taken) {
    *taken = false;
    for (int pair = 1; pair <= kKeyPairs; ++pair) {
        // Pairs are numbered from 1, so passing 0 as the exception leaves none out.
        if (pair == except) continue;
        ObjectView other;
        const CK_RV rv = LoadObject(tv, {ObjectKind::kPublicKey, pair}, &other);
        // An empty pair shows no ID and cannot clash. Other errors end the search, because an
        // unread pair might hold the ID.
        if (rv == CKR_OBJECT_HANDLE_INVALID) continue;
        if (rv != CKR_OK) return rv;
        // The loop goes on after a match, so a device error on a later pair is still reported.
        if (SameBytes(PairId(other), id)) *taken = true;
    }
    return CKR_OK;
}

} // namespace

CK_RV UpdateRecords(TokenView& tv, const std::function<CK_RV(TokenRecords&)>& change) {
    // Cleared before the serial check, so even a refused update makes the next Records() call read
    // the store again.
    tv.recordsRead = false;
    if (!tv.token.serialKnown) return CKR_USER_NOT_LOGGED_IN;  // the store is the serial number's
    return Store_Update(tv.token.serial, change);
}

// Visibility is worked out once, here. A login or logout after construction does not change an
// existing TokenView.
TokenView::TokenView(Token& t) : token(t) {
    loginRequired = !Device_ProfileHasAccessCode();
    privateVisible = !loginRequired || token.loggedIn;
}

const TokenRecords& TokenView::Records() {
    if (!recordsRead) {
        // Set before the read is tried, so a failing store is asked once and the defaults are then
        // kept until the flag is cleared.
        recordsRead = true;
        // A refused store shows the defaults; the refusal was said.
        if (!token.serialKnown || Store_Read(token.serial, &records) != CKR_OK) records = TokenRecords{};
    }
    return records;
}

bool IsPrivateKind(ObjectKind kind) {
    return kind == ObjectKind::kPrivateKey || kind == ObjectKind::kHmacKey || kind == ObjectKind::kTdesKey ||
           kind == ObjectKind::kData;
}

// Adding 1 keeps slot 0's first object away from CK_INVALID_HANDLE, which is 0. For private key 2
// in slot 1 the index is 3 + 2 - 1 = 4 and the handle 1 * 256 + 4 + 1 = 261. The formula must stay
// the inverse of RefOfHandle.
CK_OBJECT_HANDLE HandleOf(CK_SLOT_ID slot, const ObjectRef& ref) {
    int index = 0;
    switch (ref.kind) {
    case ObjectKind::kPublicKey: index = kPublicIndex + ref.index - 1; break;
    case ObjectKind::kPrivateKey: index = kPrivateIndex + ref.index - 1; break;
    case ObjectKind::kHmacKey: index = kHmacIndex; break;
    case ObjectKind::kTdesKey: index = kTdesIndex; break;
    case ObjectKind::kData: index = kAreaIndex + ref.index - 1; break;
    case ObjectKind::kCertificate: index = kCertIndex + ref.index - 1; break;
    }
    return slot * kObjectsPerSlot + static_cast<CK_ULONG>(index) + 1;
}

// Undoes HandleOf: 261 becomes 260, which gives slot 260 / 256 = 1 and index 260 % 256 = 4, hence
// private key 4 - 3 + 1 = 2. Success means just that the number is well formed; whether the object
// is there is for LoadObject to say. Handles of another slot and unused positions such as 10 to 15
// are refused, with ref left as it was.
bool RefOfHandle(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle, ObjectRef* ref) {
    if (handle == CK_INVALID_HANDLE) return false;
    const CK_ULONG value = handle - 1;
    if (value / kObjectsPerSlot != slot) return false;
    const int index = static_cast<int>(value % kObjectsPerSlot);
    if (index < kPrivateIndex) {
        *ref = {ObjectKind::kPublicKey, index - kPublicIndex + 1};
    } else if (index < kHmacIndex) {
        *ref = {ObjectKind::kPrivateKey, index - kPrivateIndex + 1};
    } else if (index == kHmacIndex) {
        *ref = {ObjectKind::kHmacKey, 1};
    } else if (index == kTdesIndex) {
        *ref = {ObjectKind::kTdesKey, 1};
    } else if (index < kAreaIndex + 2) {
        *ref = {ObjectKind::kData, index - kAreaIndex + 1};
    } else if (index >= kCertIndex && index < kCertIndex + kMaxCertificates) {
        *ref = {ObjectKind::kCertificate, index - kCertIndex + 1};
    } else {
        return false;
    }
    return true;
}

// Lists candidates, not present objects: empty key pairs and kinds hidden before login are
// included, and LoadObject turns those away with CKR_OBJECT_HANDLE_INVALID.
std::vector<ObjectRef> AllObjects(TokenView& tv) {
    std::vector<ObjectRef> refs;
    for (int pair = 1; pair <= kKeyPairs; ++pair) refs.push_back({ObjectKind::kPublicKey, pair});
    for (int pair = 1; pair <= kKeyPairs; ++pair) refs.push_back({ObjectKind::kPrivateKey, pair});
    refs.push_back({ObjectKind::kHmacKey, 1});
    refs.push_back({ObjectKind::kTdesKey, 1});
    refs.push_back({ObjectKind::kData, 1});
    refs.push_back({ObjectKind::kData, 2});
    // Certificates are named by their record number, not their place in the list, so removing one
    // leaves the handles of the others unchanged. Sorting a copy of the numbers yields ascending
    // handles without touching the cached records.
    std::vector<int> numbers;
    for (const CertRecord& cert : tv.Records().certs) numbers.push_back(cert.number);
    std::sort(numbers.begin(), numbers.end());
    for (int number : numbers) refs.push_back({ObjectKind::kCertificate, number});
    return refs;
}

// Expects a fresh view, since pairRecord is set on a match but not reset otherwise. The cert and
// pairRecord pointers lead into the records cached in tv, so a view must be loaded again once
// those have been re-read.
CK_RV LoadObject(TokenView& tv, const ObjectRef& ref, ObjectView* view) {
    view->tv = &tv;
    view->ref = ref;
    // A hidden object gets the same answer as a missing one, before the device or the store is
    // consulted.
    if (IsPrivateKind(ref.kind) && !tv.privateVisible) return CKR_OBJECT_HANDLE_INVALID;
    if (ref.kind == ObjectKind::kCertificate) {
        for (const CertRecord& cert : tv.Records().certs) {
            if (cert.number != ref.index) continue;
            view->cert = &cert;
            // A stored certificate that cannot be parsed is treated as not there, because its
            // subject, issuer and serial number could not be answered.
            return ParseCertificate(cert.value.data(), cert.value.size(), &view->certParts) ? CKR_OK
                                                                                             : CKR_OBJECT_HANDLE_INVALID;
        }
        return CKR_OBJECT_HANDLE_INVALID;
    }
    // Secret keys and data areas count as present without asking the device, so success here does
    // not show that a secret has been written.
    if (!IsPair(ref.kind)) return CKR_OK;
    CK_RV rv = Device_PublicKey(*tv.token.device, ref.index, &view->key);
    // Before a login the card shows no key at all.
    if (rv == CKR_USER_NOT_LOGGED_IN && !tv.token.loggedIn) rv = CKR_OBJECT_HANDLE_INVALID;
    if (rv != CKR_OK) return rv;
    for (const PairRecord& record : tv.Records().pairs) {
        // The modulus must match as well as the number. If the pair has been given a different key
        // since, the old record is ignored and the default ID and label apply.
        if (record.pair == ref.index && record.modulus == view->key.n) view->pairRecord = &record;
    }
    return CKR_OK;
}

// The default is a single byte holding the pair number, so pair 2 shows the byte 2. RecordKeyPair
// relies on this form when it decides that an ID need not be stored. A recorded ID of zero length
// still counts as recorded, which is why hasId is tested and not the length.
Bytes PairId(const ObjectView& view) {
    if (view.pairRecord != nullptr && view.pairRecord->hasId) return view.pairRecord->id;
    return Bytes{static_cast<uint8_t>(view.ref.index)};
}

std::string PairLabel(const ObjectView& view) {
    if (view.pairRecord != nullptr && view.pairRecord->hasLabel) return view.pairRecord->label;
    return DefaultLabel(view.ref);
}

CK_RV ReadAttribute(ObjectView& view, CK_ATTRIBUTE_TYPE type, Bytes* value) {
    // Types that are refused leave the value empty, not holding the bytes of a previous query.
    value->clear();
    CK_RV rv = CKR_OK;
    if (CommonAttribute(view, type, value, &rv)) return rv;
    // Certificates and data areas must branch off before KeyAttribute, which would otherwise
    // answer CKA_ID or the dates for them as if they were secret keys.
    switch (view.ref.kind) {
    case ObjectKind::kCertificate: return CertificateAttribute(view, type, value);
    case ObjectKind::kData: return DataAttribute(type, value);
    default: break;
    }
    if (KeyAttribute(view, type, value, &rv)) return rv;
    switch (view.ref.kind) {
    case ObjectKind::kPublicKey: return PublicKeyAttribute(view, type, value);
    case ObjectKind::kPrivateKey: return PrivateKeyAttribute(view, type, value);
    default: return SecretKeyAttribute(view, type, value);
    }
}

// Marks the one attribute that ReadAttribute does not serve; its size and content come from
// AreaSize and ReadAreaValue, straight from the device.
bool IsAreaValue(const ObjectView& view, CK_ATTRIBUTE_TYPE type) {
    return view.ref.kind == ObjectKind::kData && type == CKA_VALUE;
}

CK_RV AreaSize(ObjectView& view, std::size_t* size) {
    return Device_AreaSize(*view.tv->token.device, view.ref.index, size);
}

CK_RV ReadAreaValue(ObjectView& view, uint8_t* output, std::size_t length) {
    return Device_AreaRead(*view.tv->token.device, view.ref.index, output, length);
}

CK_RV WriteAreaValue(ObjectView& view, const uint8_t* bytes, std::size_t length) {
    // Asked to write, the module tries: the dongle says whether it is locked.
    const CK_RV rv = Device_AreaWrite(*view.tv->token.device, view.ref.index, bytes, length);
    // Records the outcome on failure too, since a prohibited write is how a locked area becomes
    // known.
    NoteWrite(view.tv->token, view.ref, rv);
    return rv;
}

// Two results change the state: success proves the object unlocked, and CKR_ACTION_PROHIBITED
// proves it locked. Other errors say nothing about the lock, so the earlier knowledge stays.
// Secret keys and certificates are ignored.
void NoteWrite(Token& token, const ObjectRef& ref, CK_RV rv) {
    LockKnown* known = nullptr;
    if (IsPair(ref.kind)) known = &token.pairLock[ref.index - 1];
    if (ref.kind == ObjectKind::kData) known = &token.areaLock[ref.index - 1];
    if (known == nullptr) return;
    if (rv == CKR_OK) *known = LockKnown::kUnlocked;
    if (rv == CKR_ACTION_PROHIBITED) *known = LockKnown::kLocked;
}

// An unknown lock passes, so the first write still reaches the dongle; refusal starts once
// NoteWrite has seen a prohibited one.
CK_RV RefuseKnownLocked(const Token& token, const ObjectRef& ref) {
    return KnownLock(token, ref) == LockKnown::kLocked ? CKR_ACTION_PROHIBITED : CKR_OK;
}

// A one-byte ID within the pair numbers asks for that very pair: the byte 2 gives pair 2 if it is
// empty and CKR_ATTRIBUTE_VALUE_INVALID if it is in use. Another ID, or none, gets the first empty
// pair. The output is set on success alone.
CK_RV ChooseKeyPair(TokenView& tv, const CK_ATTRIBUTE* id, int* pair) {
    // Turns "not there" into an answer and leaves real failures as errors. Before a login
    // LoadObject gives the same code for a pair the card will not show, so the result means empty
    // only with a login in place.
    auto empty = [&](int candidate, bool* isEmpty) {
        ObjectView view;
        const CK_RV rv = LoadObject(tv, {ObjectKind::kPublicKey, candidate}, &view);
        *isEmpty = rv == CKR_OBJECT_HANDLE_INVALID;
        return rv == CKR_OBJECT_HANDLE_INVALID ? CKR_OK : rv;
    };
    if (id != nullptr && id->ulValueLen == 1) {
        const int number = *static_cast<const uint8_t*>(id->pValue);
        if (number >= 1 && number <= kKeyPairs) {
            bool isEmpty = false;
            const CK_RV rv = empty(number, &isEmpty);
            if (rv != CKR_OK) return rv;
            if (!isEmpty) return CKR_ATTRIBUTE_VALUE_INVALID;
            *pair = number;
            return CKR_OK;
        }
    }
    if (id != nullptr) {
        if (id->ulValueLen > kMaxRecordValue) return CKR_ATTRIBUTE_VALUE_INVALID;
        bool taken = false;
        // No pair is exempt here, as the new key has no place yet.
        const CK_RV rv = IdTaken(tv, *id, 0, &taken);
        if (rv != CKR_OK) return rv;
        if (taken) return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    for (int candidate = 1; candidate <= kKeyPairs; ++candidate) {
        bool isEmpty = false;
        const CK_RV rv = empty(candidate, &isEmpty);
        if (rv != CKR_OK) return rv;
        if (isEmpty) {
            *pair = candidate;
            return CKR_OK;
        }
    }
    // Each pair was checked and found occupied.
    return CKR_DEVICE_MEMORY;
}

// Must run after the key has been written, because it reads the public key back to tie the record
// to its modulus. Null for id or label means that none was given and the default applies.
CK_RV RecordKeyPair(TokenView& tv, int pair, const CK_ATTRIBUTE* id, const CK_ATTRIBUTE* label) {
    ObjectView view;
    CK_RV rv = LoadObject(tv, {ObjectKind::kPublicKey, pair}, &view);
    if (rv != CKR_OK) return rv;
    // An ID equal to the default is not stored: for pair 2, the single byte 2 counts the same as
    // no ID.
    const bool defaultId = id == nullptr || (id->ulValueLen == 1 && *static_cast<const uint8_t*>(id->pValue) == pair);
    PairRecord record;
    record.pair = pair;
    record.modulus = view.key.n;
    if (!defaultId) {
        record.hasId = true;
        record.id.assign(static_cast<const uint8_t*>(id->pValue), static_cast<const uint8_t*>(id->pValue) + id->ulValueLen);
    }
    if (label != nullptr) {
        record.hasLabel = true;
        record.label.assign(static_cast<const char*>(label->pValue), label->ulValueLen);
    }
    const bool keep = record.hasId || record.hasLabel;
    // With nothing to keep, an older record for this pair must still go; if the same key were
    // written again, its modulus would match and the old names would return.
    if (!keep) {
        bool recorded = false;
        for (const PairRecord& old : tv.Records().pairs) recorded = recorded || old.pair == pair;
        if (!recorded) return CKR_OK;  // the defaults need no file
    }
    rv = UpdateRecords(tv, [&](TokenRecords& records) {
        auto& pairs = records.pairs;
        // Removal goes by pair number whatever the modulus, so a stale record of an earlier key is
        // replaced and not joined by a second one.
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [&](const PairRecord& r) { return r.pair == pair; }),
                    pairs.end());
        if (keep) pairs.push_back(record);
        return CKR_OK;
    });
    tv.recordsRead = false;
    return rv;
}

// Drops the names along with the key, so that writing the same key again does not bring them back.
// Having no record for the pair is not an error.
CK_RV RecordKeyPairErased(TokenView& tv, int pair) {
    const CK_RV rv = UpdateRecords(tv, [&](TokenRecords& records) {
        auto& pairs = records.pairs;
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [&](const PairRecord& r) { return r.pair == pair; }),
                    pairs.end());
        return CKR_OK;
    });
    tv.recordsRead = false;
    return rv;
}

// A null id or label leaves that name as it is, while one of zero length stores an empty name. The
// view must come from a successful LoadObject.
CK_RV ChangeNames(ObjectView& view, const CK_ATTRIBUTE* id, const CK_ATTRIBUTE* label) {
    if ((id != nullptr && id->ulValueLen > kMaxRecordValue) || (label != nullptr && label->ulValueLen > kMaxRecordValue)) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    TokenView& tv = *view.tv;
    CK_RV rv = CKR_OK;
    if (view.ref.kind == ObjectKind::kCertificate) {
        const int number = view.ref.index;
        // The certificate is looked up again by number in the records handed to the callback;
        // view.cert points into the cached copy, and changing that would not reach the store.
        rv = UpdateRecords(tv, [&](TokenRecords& records) {
            for (CertRecord& cert : records.certs) {
                if (cert.number != number) continue;
                if (id != nullptr) cert.id.assign(static_cast<const uint8_t*>(id->pValue),
                                                  static_cast<const uint8_t*>(id->pValue) + id->ulValueLen);
                if (label != nullptr) cert.label.assign(static_cast<const char*>(label->pValue), label->ulValueLen);
                return CKR_OK;
            }
            return CKR_OBJECT_HANDLE_INVALID;  // removed by another process meanwhile
        });
        tv.recordsRead = false;
        return rv;
    }
    if (id != nullptr) {
        bool taken = false;
        // The pair's own number is exempt, so setting the ID it already shows is accepted.
        rv = IdTaken(tv, *id, view.ref.index, &taken);
        if (rv != CKR_OK) return rv;
        if (taken) return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    PairRecord record;
    record.pair = view.ref.index;
    record.modulus = view.key.n;
    // Starting from the existing record keeps the name that is not being changed: setting just a
    // label leaves a stored ID in place. The copy is taken before the update because pairRecord
    // points into the cached records.
    if (view.pairRecord != nullptr) record = *view.pairRecord;
    if (id != nullptr) {
        record.hasId = true;
        record.id.assign(static_cast<const uint8_t*>(id->pValue), static_cast<const uint8_t*>(id->pValue) + id->ulValueLen);
    }
    if (label != nullptr) {
        record.hasLabel = true;
        record.label.assign(static_cast<const char*>(label->pValue), label->ulValueLen);
    }
    rv = UpdateRecords(tv, [&](TokenRecords& records) {
        auto& pairs = records.pairs;
        // The old entry is removed before the merged one is added, which leaves a single record
        // for the pair.
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                                   [&](const PairRecord& r) { return r.pair == record.pair; }),
                    pairs.end());
        pairs.push_back(record);
        return CKR_OK;
    });
    tv.recordsRead = false;
    return rv;
}

} // namespace vorn::p11
