// C_Login has the card check the PIN as the dongle's access code.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "module_fixture.h"
#include "oracle.h"
#include "vorn_settings.h"

namespace vorn::testing {
namespace {

// Pads with leading zeros to the eight digits the token reports as its PIN length: a number of
// 1234 would give "00001234".
std::string AccessCode() {
    char text[16];
    std::snprintf(text, sizeof text, "%08ld", static_cast<long>(kAccessCodeNumber));
    return text;
}

// Changes just the last digit, so length and format stay valid and the refusal must come from
// comparing the code. A final 0 becomes 1, and another digit becomes 0.
std::string WrongCode() {
    std::string code = AccessCode();
    code[7] = code[7] == '0' ? '1' : '0';
    return code;
}

// The PIN travels as pointer and length, so no terminator is needed. The cast is there because
// C_Login takes a non-const pointer.
CK_RV Login(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, const std::string& pin) {
    return f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())), pin.size());
}

class ModuleLogin : public ModuleTest {};

TEST_F(ModuleLogin, TheCardChecksThePin) {
    CK_TOKEN_INFO token;
    ASSERT_EQ(f()->C_GetTokenInfo(slot_, &token), CKR_OK);
    EXPECT_NE(token.flags & CKF_USER_PIN_INITIALIZED, 0u);
    EXPECT_EQ(token.flags & CKF_LOGIN_REQUIRED, 0u);  // the built-in profile carries the code
    EXPECT_EQ(token.ulMinPinLen, 8u);
    EXPECT_EQ(token.ulMaxPinLen, 8u);

    struct Case {
        const char* what;
        std::string pin;
        CK_RV expected;
    } refused[] = {
        {"another access code", WrongCode(), CKR_PIN_INCORRECT},
        {"too short", AccessCode().substr(0, 7), CKR_PIN_LEN_RANGE},
        {"not digits", "abcdefgh", CKR_PIN_INCORRECT},
    };
    // The refusals share one session. Checking the state after each shows that none of them logs
    // the user in, and the correct PIN below must still work after them.
    for (Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Login(f(), session_, c.pin), c.expected);
        CK_SESSION_INFO info;
        ASSERT_EQ(f()->C_GetSessionInfo(session_, &info), CKR_OK);
        EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
        // A refused code leaves the token working as before.
        EXPECT_EQ(f()->C_GetTokenInfo(slot_, &token), CKR_OK);
        EXPECT_FALSE(client_->Find(session_, {}).empty());
    }
    ASSERT_EQ(Login(f(), session_, AccessCode()), CKR_OK);
    CK_SESSION_INFO info;
    ASSERT_EQ(f()->C_GetSessionInfo(session_, &info), CKR_OK);
    EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
    // With a login in place even the right PIN is refused, so a caller has to log out before it
    // can have a PIN checked again.
    EXPECT_EQ(Login(f(), session_, AccessCode()), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(f()->C_Logout(session_), CKR_OK);
}

// A profile without the access code ($VORN_PROFILE) makes a token that needs
// a login: the card session is open but not verified, so the private key
// works only after C_Login with the right PIN; a wrong PIN is the card's
// refusal.
TEST(ModuleLoginRequired, AProfileWithoutTheAccessCode) {
    // ModuleTest initialises the module before the test body runs. This test needs VORN_PROFILE
    // set before that, so it starts its own simulator and does without the fixture.
    SimProcesses sims;
    sims.Start("login-required");
    TempDir dir;
    const std::string profile = dir / "profile";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before chmod and the module touch it.
    std::ofstream(profile) << "access-code = none\n";
    ASSERT_EQ(chmod(profile.c_str(), 0600), 0);
    setenv("VORN_PROFILE", profile.c_str(), 1);
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    // Unsets the variables on each way out, including a failed ASSERT, which returns early. Being
    // declared after dir and before client, it runs once the client is gone and before the
    // directory is deleted.
    struct Restore {
        ~Restore() {
            unsetenv("VORN_PROFILE");
            unsetenv("XDG_DATA_HOME");
        }
    } restore;

    ModuleClient client;
    CK_FUNCTION_LIST* f = client.f();
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    // There is room for four slots although one is expected, so an extra slot would show up in
    // count and not as a buffer error.
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    CK_TOKEN_INFO token;
    ASSERT_EQ(f->C_GetTokenInfo(slots[0], &token), CKR_OK);
    EXPECT_NE(token.flags & CKF_LOGIN_REQUIRED, 0u);
    const CK_SESSION_HANDLE session = client.Open(slots[0], true);

    EXPECT_EQ(Login(f, session, WrongCode()), CKR_PIN_INCORRECT);
    CK_SESSION_INFO info;
    ASSERT_EQ(f->C_GetSessionInfo(session, &info), CKR_OK);
    EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
    ASSERT_EQ(Login(f, session, AccessCode()), CKR_OK);

    CK_ULONG bits = 1024;
    std::vector<CK_ATTRIBUTE> pubTemplate = {Attr(CKA_MODULUS_BITS, bits)};
    CK_MECHANISM generate{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(f->C_GenerateKeyPair(session, &generate, pubTemplate.data(), 1, nullptr, 0, &pub, &priv), CKR_OK);
    // The message is encrypted outside the module with the public values read from the token, so
    // getting it back proves that the private key on the card belongs to them.
    const auto openssl = RsaPublicKey(client.Attribute(session, pub, CKA_MODULUS),
                                      client.Attribute(session, pub, CKA_PUBLIC_EXPONENT));
    const Bytes message = {'l', 'o', 'g', 'i', 'n'};
    Bytes cipher = RsaEncrypt(openssl.get(), message);
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f->C_DecryptInit(session, &mechanism, priv), CKR_OK);
    // 128 bytes hold a full 1024-bit block. After the padding is removed, length comes back as 5,
    // the size of the message, and trims the buffer.
    Bytes plain(128);
    CK_ULONG length = plain.size();
    ASSERT_EQ(f->C_Decrypt(session, cipher.data(), cipher.size(), plain.data(), &length), CKR_OK);
    plain.resize(length);
    EXPECT_EQ(plain, message);

    // The card is asked again: a wrong PIN after a right one is refused too.
    EXPECT_EQ(f->C_Logout(session), CKR_OK);
    EXPECT_EQ(Login(f, session, WrongCode()), CKR_PIN_INCORRECT);
    EXPECT_EQ(f->C_CloseSession(session), CKR_OK);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
}

} // namespace
} // namespace vorn::testing
