// HMAC-SHA1, TDES and RSA through the module, checked against OpenSSL; the
// two-call length protocol of results; every length limit of the dongle.
#include <cstring>

#include "module_fixture.h"
#include "oracle.h"

namespace vorn::testing {
namespace {

// Each test drives the module through its PKCS#11 function table on the fixture's session and
// compares the results with values computed by OpenSSL or with an expected return code. Key
// handles come from WriteSecret, from a lookup by label, or from a key pair on the dongle. Work
// follows the order of the standard: an Init call binds mechanism and key to the session, then a
// one-shot call or a run of parts produces the result. A length query or a too small buffer leaves
// the operation open, while a result or a refused length closes it, so the order of calls within a
// test matters.
class ModuleOperations : public ModuleTest {
protected:
    // CK_ATTRIBUTE holds pointers, so the class, type and value must stay alive until
    // C_CreateObject returns. A failure is recorded with EXPECT because an ASSERT cannot be used
    // in a function that returns a value; the caller then goes on with whatever the handle holds,
    // which starts as CK_INVALID_HANDLE.
    CK_OBJECT_HANDLE WriteSecret(CK_KEY_TYPE type, const Bytes& value) {
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        std::vector<CK_ATTRIBUTE> attrs = {Attr(CKA_CLASS, secret), Attr(CKA_KEY_TYPE, type),
                                           AttrBytes(CKA_VALUE, value.data(), value.size())};
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        EXPECT_EQ(f()->C_CreateObject(session_, attrs.data(), attrs.size(), &handle), CKR_OK);
        return handle;
    }
};

TEST_F(ModuleOperations, HmacSignaturesMatchOpenSslWithTheLengthProtocol) {
    Bytes key(25);
    // The 25 bytes run from 0xA0 to 0xB8 and all differ, so a key that was cut or reordered on its
    // way to the dongle would give another HMAC.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
    const CK_OBJECT_HANDLE hmac = WriteSecret(CKK_GENERIC_SECRET, key);
    // The handle from creation must equal the one found by label: the new secret is the object
    // that a search shows.
    EXPECT_EQ(hmac, Labelled(CKO_SECRET_KEY, "HMAC key"));
    Bytes data = {'a', 'b', 'c'};
    const Bytes expected = HmacSha1(key, data);

    CK_MECHANISM mechanism{CKM_SHA_1_HMAC, nullptr, 0};
    ASSERT_EQ(f()->C_SignInit(session_, &mechanism, hmac), CKR_OK);
    // The refused second Init must not disturb the first operation, since the C_Sign calls below
    // still rely on it.
    EXPECT_EQ(f()->C_SignInit(session_, &mechanism, hmac), CKR_OPERATION_ACTIVE);
    CK_ULONG length = 0;
    // A null buffer asks for the length alone and keeps the operation open.
    ASSERT_EQ(f()->C_Sign(session_, data.data(), data.size(), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 20u);
    Bytes signature(20);
    // Ten bytes cannot hold the 20-byte result. The call must write 20 into length and stay open,
    // because the next call passes that same length as its buffer size.
    length = 10;
    EXPECT_EQ(f()->C_Sign(session_, data.data(), data.size(), signature.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 20u);
    ASSERT_EQ(f()->C_Sign(session_, data.data(), data.size(), signature.data(), &length), CKR_OK);
    EXPECT_EQ(signature, expected);
    // The successful C_Sign above ended the operation, so a further call without Init is refused.
    EXPECT_EQ(f()->C_Sign(session_, data.data(), data.size(), signature.data(), &length),
              CKR_OPERATION_NOT_INITIALIZED);

    // In parts, the same as the whole.
    ASSERT_EQ(f()->C_SignInit(session_, &mechanism, hmac), CKR_OK);
    ASSERT_EQ(f()->C_SignUpdate(session_, data.data(), 1), CKR_OK);
    ASSERT_EQ(f()->C_SignUpdate(session_, data.data() + 1, 2), CKR_OK);
    // On input length is the room in the buffer, so it is set again after the refused call above.
    length = signature.size();
    ASSERT_EQ(f()->C_SignFinal(session_, signature.data(), &length), CKR_OK);
    EXPECT_EQ(signature, expected);

    // The wrong signatures fail in two ways: flipping the lowest bit of byte 19 keeps the length
    // at 20 and fails the comparison, while 19 bytes fail on length.
    struct Case {
        const char* what;
        Bytes signature;
        CK_RV expected;
    } cases[] = {
        {"right", expected, CKR_OK},
        {"one bit off", [&] { Bytes b = expected; b[19] ^= 1; return b; }(), CKR_SIGNATURE_INVALID},
        {"too short", Bytes(expected.begin(), expected.begin() + 19), CKR_SIGNATURE_LEN_RANGE},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // C_Verify ends the operation whatever its verdict, so each case starts a new one.
        ASSERT_EQ(f()->C_VerifyInit(session_, &mechanism, hmac), CKR_OK);
        EXPECT_EQ(f()->C_Verify(session_, data.data(), data.size(), c.signature.data(), c.signature.size()),
                  c.expected);
    }
}

TEST_F(ModuleOperations, TdesMatchesOpenSslAndDecryptsBack) {
    const Bytes key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const CK_OBJECT_HANDLE tdes = WriteSecret(CKK_DES2, key);
    Bytes iv = {'i', 'v', '-', 'b', 'y', 't', 'e', 's'};
    // 21 bytes are not a multiple of the 8-byte block, so padding adds 3 and the ciphertext is 24
    // bytes long.
    const Bytes plain(21, 'x');
    // The mechanism points into iv and serves both directions, so iv must outlive the decryption
    // too.
    CK_MECHANISM mechanism{CKM_DES3_CBC_PAD, iv.data(), iv.size()};

    ASSERT_EQ(f()->C_EncryptInit(session_, &mechanism, tdes), CKR_OK);
    Bytes cipher(64);
    CK_ULONG length = cipher.size();
    ASSERT_EQ(f()->C_Encrypt(session_, const_cast<uint8_t*>(plain.data()), plain.size(), cipher.data(), &length),
              CKR_OK);
    // Without the cut to the reported length, the unused zero bytes of the 64-byte buffer would
    // fail the comparison.
    cipher.resize(length);
    EXPECT_EQ(cipher, TdesCbcEncrypt(key, iv, plain));

    ASSERT_EQ(f()->C_DecryptInit(session_, &mechanism, tdes), CKR_OK);
    // The standard lets a length query answer with an upper bound, which could be the 24 bytes of
    // ciphertext. This test demands 21, the length once the padding is removed.
    length = 0;
    ASSERT_EQ(f()->C_Decrypt(session_, cipher.data(), cipher.size(), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, plain.size());  // exact: the dongle has already answered
    Bytes back(length);
    ASSERT_EQ(f()->C_Decrypt(session_, cipher.data(), cipher.size(), back.data(), &length), CKR_OK);
    EXPECT_EQ(back, plain);

    // CBC needs an IV, and its absence is reported by Init rather than by the later C_Encrypt.
    CK_MECHANISM noIv{CKM_DES3_CBC_PAD, nullptr, 0};
    EXPECT_EQ(f()->C_EncryptInit(session_, &noIv, tdes), CKR_MECHANISM_PARAM_INVALID);
}

TEST_F(ModuleOperations, RsaEncryptsOnTheHostAndDecryptsOnTheDongle) {
    EnsureKeyPair1();
    const CK_OBJECT_HANDLE pub = KeyPairObject(CKO_PUBLIC_KEY, 1);
    const CK_OBJECT_HANDLE priv = KeyPairObject(CKO_PRIVATE_KEY, 1);
    ASSERT_NE(pub, CK_INVALID_HANDLE);
    ASSERT_NE(priv, CK_INVALID_HANDLE);
    EXPECT_EQ(client_->Attribute(session_, pub, CKA_PUBLIC_EXPONENT), (Bytes{1, 0, 1}));
    // OpenSSL gets its key from the attributes the module shows, so a wrong modulus or exponent
    // would make the decryption below fail.
    const auto openssl = RsaPublicKey(client_->Attribute(session_, pub, CKA_MODULUS),
                                      client_->Attribute(session_, pub, CKA_PUBLIC_EXPONENT));
    const Bytes message = {'p', 'k', 'c', 's', '1', '1'};
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};

    // Runs one whole decryption with the private key. The ciphertext is taken by value because
    // C_Decrypt wants a pointer to non-const data, and a failed call yields empty bytes with the
    // code in rv.
    const auto decrypt = [&](Bytes ciphertext, CK_RV* rv) {
        Bytes plain(128);
        CK_ULONG length = plain.size();
        EXPECT_EQ(f()->C_DecryptInit(session_, &mechanism, priv), CKR_OK);
        *rv = f()->C_Decrypt(session_, ciphertext.data(), ciphertext.size(), plain.data(), &length);
        plain.resize(*rv == CKR_OK ? length : 0);
        return plain;
    };
    CK_RV rv = CKR_OK;
    EXPECT_EQ(decrypt(RsaEncrypt(openssl.get(), message), &rv), message);
    EXPECT_EQ(rv, CKR_OK);

    ASSERT_EQ(f()->C_EncryptInit(session_, &mechanism, pub), CKR_OK);
    CK_ULONG length = 0;
    ASSERT_EQ(f()->C_Encrypt(session_, const_cast<uint8_t*>(message.data()), message.size(), nullptr, &length),
              CKR_OK);
    // PKCS #1 v1.5 encryption padding is random, so this ciphertext cannot be compared with one
    // from OpenSSL; decrypting it is the check.
    Bytes cipher(length);
    ASSERT_EQ(f()->C_Encrypt(session_, const_cast<uint8_t*>(message.data()), message.size(), cipher.data(), &length),
              CKR_OK);
    EXPECT_EQ(length, 128u);
    EXPECT_EQ(decrypt(cipher, &rv), message);

    // Above the modulus: the dongle refuses it as a ciphertext.
    decrypt(Bytes(128, 0xFF), &rv);
    EXPECT_EQ(rv, CKR_ENCRYPTED_DATA_INVALID);

    // The Init calls run in order while the array is built. Each is expected to fail, so none
    // leaves an operation open that would turn the next answer into CKR_OPERATION_ACTIVE.
    struct KeyCase {
        const char* what;
        CK_RV rv;
        CK_RV expected;
    } keys[] = {
        {"sign with the private key", f()->C_SignInit(session_, &mechanism, priv), CKR_MECHANISM_INVALID},
        {"encrypt with the private key", f()->C_EncryptInit(session_, &mechanism, priv),
         CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"decrypt with the public key", f()->C_DecryptInit(session_, &mechanism, pub),
         CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"an HMAC key for RSA", f()->C_DecryptInit(session_, &mechanism, Labelled(CKO_SECRET_KEY, "HMAC key")),
         CKR_KEY_TYPE_INCONSISTENT},
        {"no key", f()->C_DecryptInit(session_, &mechanism, 0), CKR_KEY_HANDLE_INVALID},
    };
    for (const KeyCase& c : keys) EXPECT_EQ(c.rv, c.expected) << c.what;
}

// Every limit is refused before the dongle is asked, and the refusal ends
// the operation.
TEST_F(ModuleOperations, LengthLimitsOfTheDongle) {
    EnsureKeyPair1();
    const CK_OBJECT_HANDLE hmac = Labelled(CKO_SECRET_KEY, "HMAC key");
    const CK_OBJECT_HANDLE tdes = Labelled(CKO_SECRET_KEY, "TDES key");
    const CK_OBJECT_HANDLE pub = KeyPairObject(CKO_PUBLIC_KEY, 1);
    const CK_OBJECT_HANDLE priv = KeyPairObject(CKO_PRIVATE_KEY, 1);
    uint8_t iv[8] = {};
    enum Kind { kSign, kEncrypt, kDecrypt };
    // Most limits are tried from both sides: 235 bytes pass and 236 do not, and an RSA message may
    // have 117 bytes, the 128 of the modulus less 11 of padding. A TDES ciphertext of 12 bytes is
    // not whole blocks; one of 240 bytes is, and is still refused for its length.
    struct Case {
        const char* what;
        Kind kind;
        CK_MECHANISM mechanism;
        CK_OBJECT_HANDLE key;
        std::size_t length;
        CK_RV expected;
    } cases[] = {
        {"HMAC of 235 bytes", kSign, {CKM_SHA_1_HMAC, nullptr, 0}, hmac, 235, CKR_OK},
        {"HMAC of 236 bytes", kSign, {CKM_SHA_1_HMAC, nullptr, 0}, hmac, 236, CKR_DATA_LEN_RANGE},
        {"TDES of 235 bytes", kEncrypt, {CKM_DES3_CBC_PAD, iv, 8}, tdes, 235, CKR_OK},
        {"TDES of 236 bytes", kEncrypt, {CKM_DES3_CBC_PAD, iv, 8}, tdes, 236, CKR_DATA_LEN_RANGE},
        {"TDES ciphertext of 12 bytes", kDecrypt, {CKM_DES3_CBC_PAD, iv, 8}, tdes, 12, CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"TDES ciphertext of 240 bytes", kDecrypt, {CKM_DES3_CBC_PAD, iv, 8}, tdes, 240,
         CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"RSA message of 117 bytes", kEncrypt, {CKM_RSA_PKCS, nullptr, 0}, pub, 117, CKR_OK},
        {"RSA message of 118 bytes", kEncrypt, {CKM_RSA_PKCS, nullptr, 0}, pub, 118, CKR_DATA_LEN_RANGE},
        {"RSA ciphertext of 127 bytes", kDecrypt, {CKM_RSA_PKCS, nullptr, 0}, priv, 127,
         CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"RSA ciphertext of 129 bytes", kDecrypt, {CKM_RSA_PKCS, nullptr, 0}, priv, 129,
         CKR_ENCRYPTED_DATA_LEN_RANGE},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes input(c.length, 0x42);
        // 512 bytes are more than any case returns, so a small buffer cannot hide the length
        // error.
        Bytes output(512);
        CK_ULONG length = output.size();
        CK_RV rv = CKR_OK;
        // Holds the answer of a Final call made straight after the one-shot call, a probe for
        // whether the operation is still open.
        CK_RV after = CKR_OK;
        switch (c.kind) {
        case kSign:
            ASSERT_EQ(f()->C_SignInit(session_, &c.mechanism, c.key), CKR_OK);
            rv = f()->C_Sign(session_, input.data(), input.size(), output.data(), &length);
            after = f()->C_SignFinal(session_, output.data(), &length);
            break;
        case kEncrypt:
            ASSERT_EQ(f()->C_EncryptInit(session_, &c.mechanism, c.key), CKR_OK);
            rv = f()->C_Encrypt(session_, input.data(), input.size(), output.data(), &length);
            after = f()->C_EncryptFinal(session_, output.data(), &length);
            break;
        case kDecrypt:
            ASSERT_EQ(f()->C_DecryptInit(session_, &c.mechanism, c.key), CKR_OK);
            rv = f()->C_Decrypt(session_, input.data(), input.size(), output.data(), &length);
            after = f()->C_DecryptFinal(session_, output.data(), &length);
            break;
        }
        EXPECT_EQ(rv, c.expected);
        // This holds for accepted and refused lengths alike: both close the operation.
        EXPECT_EQ(after, CKR_OPERATION_NOT_INITIALIZED);
    }

    // Parts count together: 200 + 36 bytes are over the limit as well.
    CK_MECHANISM mechanism{CKM_SHA_1_HMAC, nullptr, 0};
    Bytes part(200, 1);
    ASSERT_EQ(f()->C_SignInit(session_, &mechanism, hmac), CKR_OK);
    // 200 bytes alone are within 235, so the refusal must come with the second part, at a total of
    // 236.
    ASSERT_EQ(f()->C_SignUpdate(session_, part.data(), 200), CKR_OK);
    EXPECT_EQ(f()->C_SignUpdate(session_, part.data(), 36), CKR_DATA_LEN_RANGE);
}

} // namespace
} // namespace vorn::testing
