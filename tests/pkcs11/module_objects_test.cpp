// Slot and token facts, objects and their attributes, find templates,
// C_CreateObject, C_DestroyObject, key-pair generation and data areas.
#include <cstring>
#include <ctime>

#include "library_access.h"
#include "module_fixture.h"
#include "oracle.h"

namespace vorn::testing {
namespace {

// Token text fields are padded with blanks and have no terminator, so the size is passed along and
// the padding cut off. For a field of blanks alone, find_last_not_of returns npos, npos + 1 wraps
// to 0 and the result is empty.
std::string Field(const CK_UTF8CHAR* text, std::size_t size) {
    std::string s(reinterpret_cast<const char*>(text), size);
    return s.erase(s.find_last_not_of(' ') + 1);
}

class ModuleObjects : public ModuleTest {};

TEST_F(ModuleObjects, SlotAndTokenShowTheDongle) {
    CK_TOKEN_INFO token;
    ASSERT_EQ(f()->C_GetTokenInfo(slot_, &token), CKR_OK);
    EXPECT_EQ(Field(token.label, sizeof token.label), "Vorn " + std::to_string(serial_));
    EXPECT_EQ(Field(token.serialNumber, sizeof token.serialNumber), std::to_string(serial_));
    EXPECT_EQ(Field(token.manufacturerID, sizeof token.manufacturerID), "Vorn");
    EXPECT_EQ(token.flags & CKF_LOGIN_REQUIRED, 0u);  // the access code is the library's setting
    EXPECT_NE(token.flags & CKF_TOKEN_INITIALIZED, 0u);
    // The high byte of the version word is the major number and the low byte the minor one.
    EXPECT_EQ(token.firmwareVersion.major, 0x02);  // the simulator's card version word 0x0230
    EXPECT_EQ(token.firmwareVersion.minor, 0x30);
    // The one read-write session is the fixture's session_.
    EXPECT_EQ(token.ulRwSessionCount, 1u);
    // The dongle's clock, as the library reads it.
    ASSERT_NE(token.flags & CKF_CLOCK_ON_TOKEN, 0u);
    uint32_t dongleSeconds = 0;
    // Reads the clock through the library, past the module, to have an independent value. It runs
    // after C_GetTokenInfo, so the two readings differ by the time in between, which the tolerance
    // of 5 seconds below allows for.
    ASSERT_TRUE(WithDongle(serial_, [&](vorn_dev* d) { return vorn_dev_rtc_seconds(d, &dongleSeconds) == VORN_OK; }));
    std::tm utc{};
    // utcTime has 16 characters and no terminator: 14 digits from year to second, then two
    // reserved zeros. The digits are parsed apart from those zeros, which are checked on their
    // own.
    const std::string shown(reinterpret_cast<const char*>(token.utcTime), sizeof token.utcTime);
    ASSERT_NE(strptime(shown.substr(0, 14).c_str(), "%Y%m%d%H%M%S", &utc), nullptr) << shown;
    EXPECT_EQ(shown.substr(14), "00");
    // timegm takes the fields as UTC. mktime would apply the local time zone and make the result
    // depend on the machine.
    EXPECT_NEAR(static_cast<double>(timegm(&utc)), static_cast<double>(dongleSeconds), 5.0) << shown;

    CK_SLOT_INFO slot;
    ASSERT_EQ(f()->C_GetSlotInfo(slot_, &slot), CKR_OK);
    EXPECT_EQ(slot.flags, static_cast<CK_FLAGS>(CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT));
    EXPECT_EQ(f()->C_GetSlotInfo(99, &slot), CKR_SLOT_ID_INVALID);

    CK_ULONG count = 0;
    ASSERT_EQ(f()->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    CK_SLOT_ID none[1];
    // A count of 0 says the array has no room, so the call must fail and replace the count with
    // the 1 it needs.
    CK_ULONG small = 0;
    EXPECT_EQ(f()->C_GetSlotList(CK_TRUE, none, &small), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, 1u);
}

TEST_F(ModuleObjects, MechanismsAreWhatTheDongleHas) {
    CK_ULONG count = 0;
    ASSERT_EQ(f()->C_GetMechanismList(slot_, nullptr, &count), CKR_OK);
    std::vector<CK_MECHANISM_TYPE> list(count);
    // The list has room for all entries, but the call is told of one. It has to go by the count it
    // is given and write the required number back.
    CK_ULONG small = 1;
    EXPECT_EQ(f()->C_GetMechanismList(slot_, list.data(), &small), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, count);
    ASSERT_EQ(f()->C_GetMechanismList(slot_, list.data(), &count), CKR_OK);
    // Comparing whole vectors fixes the order of the mechanisms as well as the set.
    EXPECT_EQ(list, (std::vector<CK_MECHANISM_TYPE>{CKM_RSA_PKCS, CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_SHA_1_HMAC,
                                                     CKM_DES3_CBC_PAD}));
    // The unit of the sizes depends on the mechanism: 1024 is in bits for RSA, while 25 and 16 are
    // bytes for the HMAC and TDES keys.
    struct Case {
        CK_MECHANISM_TYPE type;
        CK_ULONG minKey, maxKey;
        CK_FLAGS flags;
    } cases[] = {
        {CKM_RSA_PKCS, 1024, 1024, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT},
        {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 1024, CKF_GENERATE_KEY_PAIR},
        {CKM_SHA_1_HMAC, 25, 25, CKF_HW | CKF_SIGN | CKF_VERIFY},
        {CKM_DES3_CBC_PAD, 16, 16, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT},
    };
    for (const Case& c : cases) {
        CK_MECHANISM_INFO info;
        ASSERT_EQ(f()->C_GetMechanismInfo(slot_, c.type, &info), CKR_OK);
        EXPECT_EQ(info.ulMinKeySize, c.minKey);
        EXPECT_EQ(info.ulMaxKeySize, c.maxKey);
        EXPECT_EQ(info.flags, c.flags);
    }
    CK_MECHANISM_INFO info;
    EXPECT_EQ(f()->C_GetMechanismInfo(slot_, CKM_SHA256_RSA_PKCS, &info), CKR_MECHANISM_INVALID);
}

// Length only, too small, sensitive, unknown and fitting attributes in one
// template: each gets its own answer and the call the worst code.
TEST_F(ModuleObjects, AttributeValuesFollowTheTwoCallRule) {
    const CK_OBJECT_HANDLE hmac = Labelled(CKO_SECRET_KEY, "HMAC key");
    ASSERT_NE(hmac, CK_INVALID_HANDLE);
    // Starts as CK_FALSE so that the CK_TRUE expected below must have been written by the call.
    CK_BBOOL sign = CK_FALSE;
    uint8_t small[2];
    // CKA_CLASS is a CK_ULONG and does not fit the two bytes of small. The three entries that
    // share this buffer are all expected to fail, so none of them should fill it.
    CK_ATTRIBUTE attrs[] = {
        {CKA_LABEL, nullptr, 0}, {CKA_VALUE, small, sizeof small}, {CKA_CLASS, small, sizeof small},
        {0x7FFF0000UL, small, sizeof small}, Attr(CKA_SIGN, sign),
    };
    const CK_RV rv = f()->C_GetAttributeValue(session_, hmac, attrs, 5);
    // Three different errors apply at once and PKCS #11 does not say which one the call returns,
    // so each of them is accepted.
    EXPECT_TRUE(rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_BUFFER_TOO_SMALL)
        << rv;
    // A null value pointer asks for the length alone, and it must be answered although other
    // entries of the template fail.
    EXPECT_EQ(attrs[0].ulValueLen, 8u);  // "HMAC key"
    EXPECT_EQ(attrs[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(attrs[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(attrs[3].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(attrs[4].ulValueLen, sizeof sign);
    EXPECT_EQ(sign, CK_TRUE);
    EXPECT_EQ(f()->C_GetAttributeValue(session_, 0x7777, attrs, 1), CKR_OBJECT_HANDLE_INVALID);

    CK_RV valueRv = CKR_OK;
    client_->Attribute(session_, Labelled(CKO_SECRET_KEY, "TDES key"), CKA_VALUE, &valueRv);
    // The TDES key is refused as well, so hiding the value is not peculiar to the HMAC key.
    EXPECT_EQ(valueRv, CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(client_->Bool(session_, hmac, CKA_EXTRACTABLE), CK_FALSE);
}

TEST_F(ModuleObjects, FindTemplatesSelectObjects) {
    // Several rows below count the objects of key pair 1. They would find nothing if no earlier
    // test had made the pair.
    EnsureKeyPair1();
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY, data = CKO_DATA, priv = CKO_PRIVATE_KEY;
    CK_KEY_TYPE des2 = CKK_DES2;
    uint8_t id1 = 1;
    const char area2[] = "data area 2";
    CK_BBOOL decrypt = CK_TRUE;
    uint8_t guess[25] = {};
    // The attributes of a template must all match: ID 1 alone finds the public and the private
    // key, and adding the private class leaves one. The last row's class alone would match 2
    // objects, so its 0 comes from the value. If a hidden value could match, a search would
    // confirm a guess that C_GetAttributeValue refuses to answer.
    struct Case {
        const char* what;
        std::vector<CK_ATTRIBUTE> attrs;
        std::size_t count;
    } cases[] = {
        {"secret keys", {Attr(CKA_CLASS, secret)}, 2},
        {"data objects", {Attr(CKA_CLASS, data)}, 2},
        {"the TDES key", {Attr(CKA_KEY_TYPE, des2)}, 1},
        {"key pair 1", {AttrBytes(CKA_ID, &id1, 1)}, 2},
        {"its private key", {AttrBytes(CKA_ID, &id1, 1), Attr(CKA_CLASS, priv)}, 1},
        {"decrypting private key 1", {AttrBytes(CKA_ID, &id1, 1), Attr(CKA_DECRYPT, decrypt)}, 1},
        {"by label", {AttrBytes(CKA_LABEL, area2, std::strlen(area2))}, 1},
        {"a sensitive value never matches", {Attr(CKA_CLASS, secret), AttrBytes(CKA_VALUE, guess, 25)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(client_->Find(session_, c.attrs).size(), c.count);
    }
    // An empty template starts a search for all objects. A session holds one search at a time, so
    // the second C_FindObjectsInit is refused, and the first must remain for C_FindObjectsFinal to
    // end.
    ASSERT_EQ(f()->C_FindObjectsInit(session_, nullptr, 0), CKR_OK);
    EXPECT_EQ(f()->C_FindObjectsInit(session_, nullptr, 0), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(f()->C_FindObjectsFinal(session_), CKR_OK);
    CK_OBJECT_HANDLE h;
    CK_ULONG n = 0;
    EXPECT_EQ(f()->C_FindObjects(session_, &h, 1, &n), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(ModuleObjects, GenerationTakesOnly1024BitKeysIntoFreeKeyPairs) {
    // Fills pair 1, which the "occupied key pair" row relies on.
    EnsureKeyPair1();
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits1024 = 1024, bits2048 = 2048;
    uint8_t e3[] = {3}, id1 = 1, id2 = 2;
    // The rows also pin the order of checks. The last one names the occupied pair 1 and puts a
    // size into the private template, and it must report the attribute type and not the occupied
    // pair. "two IDs" asks for pair 2 in one template and pair 1 in the other, which must be
    // reported as a contradiction although pair 1 is occupied.
    struct Case {
        const char* what;
        std::vector<CK_ATTRIBUTE> pub, priv;
        CK_RV expected;
    } cases[] = {
        {"2048 bits", {Attr(CKA_MODULUS_BITS, bits2048)}, {}, CKR_KEY_SIZE_RANGE},
        {"no size", {}, {}, CKR_TEMPLATE_INCOMPLETE},
        {"e = 3", {Attr(CKA_MODULUS_BITS, bits1024), AttrBytes(CKA_PUBLIC_EXPONENT, e3, 1)}, {},
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"occupied key pair", {Attr(CKA_MODULUS_BITS, bits1024), AttrBytes(CKA_ID, &id1, 1)}, {},
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"two IDs", {Attr(CKA_MODULUS_BITS, bits1024), AttrBytes(CKA_ID, &id2, 1)}, {AttrBytes(CKA_ID, &id1, 1)},
         CKR_TEMPLATE_INCONSISTENT},
        {"size in the private template",
         {Attr(CKA_MODULUS_BITS, bits1024), AttrBytes(CKA_ID, &id1, 1)}, {Attr(CKA_MODULUS_BITS, bits1024)},
         CKR_ATTRIBUTE_TYPE_INVALID},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        CK_OBJECT_HANDLE a = 0, b = 0;
        EXPECT_EQ(f()->C_GenerateKeyPair(session_, &mechanism, c.pub.data(), c.pub.size(), c.priv.data(),
                                         c.priv.size(), &a, &b),
                  c.expected);
    }
    const CK_SESSION_HANDLE readOnly = client_->Open(slot_, false);
    std::vector<CK_ATTRIBUTE> pub = {Attr(CKA_MODULUS_BITS, bits1024)};
    CK_OBJECT_HANDLE a = 0, b = 0;
    // The template has a valid size and names no pair, so nothing the rows above refuse applies
    // and the read-only session is left as the cause. A generated pair is stored on the token,
    // which takes a read-write session.
    EXPECT_EQ(f()->C_GenerateKeyPair(readOnly, &mechanism, pub.data(), 1, nullptr, 0, &a, &b), CKR_SESSION_READ_ONLY);
}

// An OpenSSL key written with C_CreateObject decrypts on the dongle; locked,
// it cannot be destroyed; unlocked, destroying erases it.
TEST_F(ModuleObjects, ImportedKeyDecryptsAndLockedKeyPairsStay) {
    const RsaKey key = MakeRsaKey();
    CK_OBJECT_CLASS priv = CKO_PRIVATE_KEY;
    CK_KEY_TYPE rsa = CKK_RSA;
    CK_BBOOL yes = CK_TRUE;
    // Pair 3 keeps clear of pair 1, which EnsureKeyPair1 fills for other tests. This test frees it
    // again at the end, because the simulator is shared by the suite.
    uint8_t id = 3;
    std::vector<CK_ATTRIBUTE> attrs = {
        Attr(CKA_CLASS, priv), Attr(CKA_KEY_TYPE, rsa), Attr(CKA_TOKEN, yes), AttrBytes(CKA_ID, &id, 1),
        AttrBytes(CKA_MODULUS, key.n.data(), key.n.size()),
        AttrBytes(CKA_PUBLIC_EXPONENT, key.e.data(), key.e.size()),
        AttrBytes(CKA_PRIVATE_EXPONENT, key.d.data(), key.d.size()),
        AttrBytes(CKA_PRIME_1, key.p.data(), key.p.size()), AttrBytes(CKA_PRIME_2, key.q.data(), key.q.size()),
    };
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    ASSERT_EQ(f()->C_CreateObject(session_, attrs.data(), attrs.size(), &handle), CKR_OK);
    // The template describes a private key, but the import fills the whole pair: the public object
    // with ID 3 is found further down without having been created separately.
    EXPECT_EQ(handle, KeyPairObject(CKO_PRIVATE_KEY, 3));
    CK_OBJECT_HANDLE again = CK_INVALID_HANDLE;
    // Pair 3 is now occupied, so the same template must be refused and not overwrite the key.
    EXPECT_EQ(f()->C_CreateObject(session_, attrs.data(), attrs.size(), &again), CKR_ATTRIBUTE_VALUE_INVALID);

    EXPECT_EQ(client_->Attribute(session_, handle, CKA_MODULUS), key.n);
    EXPECT_EQ(client_->Attribute(session_, KeyPairObject(CKO_PUBLIC_KEY, 3), CKA_PUBLIC_EXPONENT), key.e);
    EXPECT_EQ(client_->Bool(session_, handle, CKA_SENSITIVE), CK_TRUE);
    EXPECT_EQ(client_->Bool(session_, handle, CKA_EXTRACTABLE), CK_FALSE);
    EXPECT_EQ(client_->Bool(session_, handle, CKA_DECRYPT), CK_TRUE);
    EXPECT_EQ(client_->Bool(session_, handle, CKA_SIGN), CK_FALSE);
    CK_RV rv = CKR_OK;
    // The primes were handed in by this very caller, yet once stored they cannot be read back.
    client_->Attribute(session_, handle, CKA_PRIME_1, &rv);
    EXPECT_EQ(rv, CKR_ATTRIBUTE_SENSITIVE);

    const Bytes message = {'s', 'e', 'c', 'r', 'e', 't'};
    // Encrypts outside the module and decrypts on the dongle. A failed call gives an empty result,
    // which cannot equal the six-byte message, so one comparison covers errors and wrong output
    // alike.
    const auto decrypt = [&](CK_OBJECT_HANDLE object) {
        Bytes ciphertext = RsaEncrypt(key.pkey.get(), message);
        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
        Bytes plain(128);
        CK_ULONG length = plain.size();
        if (f()->C_DecryptInit(session_, &mechanism, object) != CKR_OK ||
            f()->C_Decrypt(session_, ciphertext.data(), ciphertext.size(), plain.data(), &length) != CKR_OK) {
            return Bytes{};
        }
        plain.resize(length);
        return plain;
    };
    EXPECT_EQ(decrypt(handle), message);

    // Locked by another program: the module learns it from the refusal of a
    // write it was asked for, never by writing on its own.
    ASSERT_TRUE(WithDongle(serial_, [](vorn_dev* d) { return vorn_dev_rsa_lock(d, 3, 1) == VORN_OK; }));
    // The module still shows the state from before the lock, as nothing has been written through
    // it since.
    EXPECT_EQ(client_->Bool(session_, handle, CKA_MODIFIABLE), CK_TRUE);
    // The refusal does two things: it keeps the key, and it tells the module about the lock. From
    // here on both objects of the pair show as locked, since the lock applies to the pair.
    EXPECT_EQ(f()->C_DestroyObject(session_, handle), CKR_ACTION_PROHIBITED);
    EXPECT_EQ(client_->Bool(session_, handle, CKA_MODIFIABLE), CK_FALSE);
    EXPECT_EQ(client_->Bool(session_, KeyPairObject(CKO_PUBLIC_KEY, 3), CKA_DESTROYABLE), CK_FALSE);
    const char label[] = "renamed";
    CK_ATTRIBUTE rename = AttrBytes(CKA_LABEL, label, sizeof label - 1);
    // The label is refused too, so a locked pair cannot be renamed either.
    EXPECT_EQ(f()->C_SetAttributeValue(session_, handle, &rename, 1), CKR_ACTION_PROHIBITED);
    EXPECT_EQ(decrypt(handle), message);  // the refused erase changed nothing

    // Unlocked elsewhere: still shown locked until a write goes through.
    ASSERT_TRUE(WithDongle(serial_, [](vorn_dev* d) { return vorn_dev_rsa_lock(d, 3, 0) == VORN_OK; }));
    EXPECT_EQ(client_->Bool(session_, handle, CKA_MODIFIABLE), CK_FALSE);
    const CK_SESSION_HANDLE readOnly = client_->Open(slot_, false);
    // The session type is checked as well as the lock: a read-only session gets its own error
    // while the module still shows the pair as locked.
    EXPECT_EQ(f()->C_DestroyObject(readOnly, handle), CKR_SESSION_READ_ONLY);
    // Destroying the public object erases the whole pair, so the private object must vanish with
    // it. The call has to reach the dongle although the module still shows the pair as locked, or
    // an unlock made elsewhere would never be noticed.
    EXPECT_EQ(f()->C_DestroyObject(session_, KeyPairObject(CKO_PUBLIC_KEY, 3)), CKR_OK);
    EXPECT_EQ(KeyPairObject(CKO_PRIVATE_KEY, 3), CK_INVALID_HANDLE);
    EXPECT_EQ(KeyPairObject(CKO_PUBLIC_KEY, 3), CK_INVALID_HANDLE);
    // The handle from the import must now be unknown, even though the pair was destroyed through
    // its other object.
    EXPECT_EQ(f()->C_DestroyObject(session_, handle), CKR_OBJECT_HANDLE_INVALID);
    // The secret key stays: this works on key pairs, and even a read-write session may not destroy
    // the HMAC key.
    EXPECT_EQ(f()->C_DestroyObject(session_, Labelled(CKO_SECRET_KEY, "HMAC key")), CKR_ACTION_PROHIBITED);
}

TEST_F(ModuleObjects, CreateRefusesWhatTheDongleCannotHold) {
    const RsaKey key = MakeRsaKey();
    CK_OBJECT_CLASS priv = CKO_PRIVATE_KEY, secret = CKO_SECRET_KEY, pub = CKO_PUBLIC_KEY;
    CK_KEY_TYPE rsa = CKK_RSA, generic = CKK_GENERIC_SECRET, aes = CKK_AES;
    CK_BBOOL no = CK_FALSE;
    // Rows take 16 or all 24 of these bytes. The HMAC key has to be 25 bytes long, so the 24-byte
    // row misses by a single byte.
    const Bytes key24(24, 1);
    // Each row breaks one rule and expects the code for it: incomplete when something is missing,
    // value invalid when the dongle cannot hold what is described, type invalid when an attribute
    // does not belong to the class. The row with the wrong primes passes p twice. All parts are
    // then present and have plausible sizes, so it takes arithmetic to notice that p times p is
    // not the modulus.
    struct Case {
        const char* what;
        std::vector<CK_ATTRIBUTE> attrs;
        CK_RV expected;
    } cases[] = {
        {"no class", {Attr(CKA_KEY_TYPE, rsa)}, CKR_TEMPLATE_INCOMPLETE},
        {"session object", {Attr(CKA_CLASS, secret), Attr(CKA_TOKEN, no)}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"public key", {Attr(CKA_CLASS, pub), Attr(CKA_KEY_TYPE, rsa)}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"AES key", {Attr(CKA_CLASS, secret), Attr(CKA_KEY_TYPE, aes), AttrBytes(CKA_VALUE, key24.data(), 16)},
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"24-byte HMAC key",
         {Attr(CKA_CLASS, secret), Attr(CKA_KEY_TYPE, generic), AttrBytes(CKA_VALUE, key24.data(), 24)},
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"RSA key without primes",
         {Attr(CKA_CLASS, priv), Attr(CKA_KEY_TYPE, rsa), AttrBytes(CKA_MODULUS, key.n.data(), key.n.size()),
          AttrBytes(CKA_PUBLIC_EXPONENT, key.e.data(), key.e.size()),
          AttrBytes(CKA_PRIVATE_EXPONENT, key.d.data(), key.d.size())},
         CKR_TEMPLATE_INCOMPLETE},
        {"RSA key whose primes are not the modulus's",
         {Attr(CKA_CLASS, priv), Attr(CKA_KEY_TYPE, rsa), AttrBytes(CKA_MODULUS, key.n.data(), key.n.size()),
          AttrBytes(CKA_PUBLIC_EXPONENT, key.e.data(), key.e.size()),
          AttrBytes(CKA_PRIVATE_EXPONENT, key.d.data(), key.d.size()),
          AttrBytes(CKA_PRIME_1, key.p.data(), key.p.size()), AttrBytes(CKA_PRIME_2, key.p.data(), key.p.size())},
         CKR_ATTRIBUTE_VALUE_INVALID},
        // Checked before anything else: without the check both would stop at
        // the missing values instead.
        {"RSA key with a secret value",
         {Attr(CKA_CLASS, priv), Attr(CKA_KEY_TYPE, rsa), AttrBytes(CKA_VALUE, key24.data(), 16)},
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"secret key with a modulus",
         {Attr(CKA_CLASS, secret), Attr(CKA_KEY_TYPE, generic), AttrBytes(CKA_MODULUS, key.n.data(), key.n.size())},
         CKR_ATTRIBUTE_TYPE_INVALID},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        EXPECT_EQ(f()->C_CreateObject(session_, c.attrs.data(), c.attrs.size(), &handle), c.expected);
    }
}

TEST_F(ModuleObjects, DataAreasAreReadableAndWritableWhileUnlocked) {
    const CK_OBJECT_HANDLE area = Labelled(CKO_DATA, "data area 2");
    ASSERT_NE(area, CK_INVALID_HANDLE);
    // Kept to work out the expected content after the partial write, as earlier tests may have
    // left data in the area.
    const Bytes before = client_->Attribute(session_, area, CKA_VALUE);
    ASSERT_EQ(before.size(), 1024u);  // the simulator's default size of data area 2

    Bytes written(300);
    // Multiples of 7 modulo 256, so byte 37 is 259 - 256 = 3. The pattern repeats only after 256
    // bytes, so shifted or shortened data would show.
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(i * 7);
    CK_ATTRIBUTE value = AttrBytes(CKA_VALUE, written.data(), written.size());
    const CK_SESSION_HANDLE readOnly = client_->Open(slot_, false);
    // Tried before the real write with the same value, so the session type alone makes the
    // difference.
    EXPECT_EQ(f()->C_SetAttributeValue(readOnly, area, &value, 1), CKR_SESSION_READ_ONLY);
    ASSERT_EQ(f()->C_SetAttributeValue(session_, area, &value, 1), CKR_OK);
    // A shorter value replaces the start of the area and leaves the rest: bytes 0 to 299 are new,
    // and the remaining 724 of 1024 keep their old content.
    Bytes expected = before;
    std::copy(written.begin(), written.end(), expected.begin());
    EXPECT_EQ(client_->Attribute(session_, area, CKA_VALUE), expected);

    // One byte more than the area holds. It must be refused, not cut to fit.
    Bytes tooLong(1025, 0);
    CK_ATTRIBUTE longValue = AttrBytes(CKA_VALUE, tooLong.data(), tooLong.size());
    EXPECT_EQ(f()->C_SetAttributeValue(session_, area, &longValue, 1), CKR_ATTRIBUTE_VALUE_INVALID);
    const char label[] = "mine";
    CK_ATTRIBUTE newLabel = AttrBytes(CKA_LABEL, label, 4);
    // The value of a data area can be changed, but its label is fixed. Labelled also depends on
    // that to find the area.
    EXPECT_EQ(f()->C_SetAttributeValue(session_, area, &newLabel, 1), CKR_ATTRIBUTE_READ_ONLY);

    ASSERT_TRUE(WithDongle(serial_, [](vorn_dev* d) { return vorn_dev_area_lock(d, VORN_AREA_2, 1) == VORN_OK; }));
    EXPECT_EQ(client_->Bool(session_, area, CKA_MODIFIABLE), CK_TRUE);  // not known yet, and not probed
    Bytes other(10, 0xEE);
    CK_ATTRIBUTE otherValue = AttrBytes(CKA_VALUE, other.data(), other.size());
    // This refused write is how the module learns of the lock, so CKA_MODIFIABLE changes after it
    // and not before.
    EXPECT_EQ(f()->C_SetAttributeValue(session_, area, &otherValue, 1), CKR_ACTION_PROHIBITED);
    EXPECT_EQ(client_->Bool(session_, area, CKA_MODIFIABLE), CK_FALSE);
    // A locked area can still be read, and the unchanged content shows that none of the ten 0xEE
    // bytes got through.
    EXPECT_EQ(client_->Attribute(session_, area, CKA_VALUE), expected);
    // Unlocking also matters to later tests, which share this simulator and would otherwise find
    // the area locked.
    ASSERT_TRUE(WithDongle(serial_, [](vorn_dev* d) { return vorn_dev_area_lock(d, VORN_AREA_2, 0) == VORN_OK; }));
    // The module has to attempt the write although it still shows the area as locked. The success
    // is what turns CKA_MODIFIABLE back to CK_TRUE.
    ASSERT_EQ(f()->C_SetAttributeValue(session_, area, &value, 1), CKR_OK);
    EXPECT_EQ(client_->Bool(session_, area, CKA_MODIFIABLE), CK_TRUE);
}

} // namespace
} // namespace vorn::testing
