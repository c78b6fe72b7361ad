// C_Login has the card check the PIN as the dongle's access code.
#include <cstdio>

#include "module_fixture.h"
#include "vorn_settings.h"

namespace vorn::testing {
namespace {

std::string AccessCode() {
    char text[16];
    std::snprintf(text, sizeof text, "%08ld", static_cast<long>(kAccessCodeNumber));
    return text;
}

std::string WrongCode() {
    std::string code = AccessCode();
    code[7] = code[7] == '0' ? '1' : '0';
    return code;
}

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
    EXPECT_EQ(Login(f(), session_, AccessCode()), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(f()->C_Logout(session_), CKR_OK);
}

} // namespace
} // namespace vorn::testing
