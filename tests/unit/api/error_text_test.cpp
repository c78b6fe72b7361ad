// Error texts of the public API: every code the library reports has a text
// and its internal codes, unknown codes get the generic answers.
#include <vorn/vorn1.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::int16_t> AllCodes() {
    const std::size_t count = vorn_error_codes(nullptr, 0);
    std::vector<std::int16_t> codes(count);
    EXPECT_EQ(vorn_error_codes(codes.data(), codes.size()), count);
    return codes;
}

std::vector<vorn_internal_code> InternalCodes(std::int16_t apiCode) {
    std::vector<vorn_internal_code> codes(vorn_error_internal_codes(apiCode, nullptr, 0));
    vorn_error_internal_codes(apiCode, codes.data(), codes.size());
    return codes;
}

const std::string kUnknown = vorn_error_text(-32000);

TEST(ApiErrorText, EveryReportedCodeHasItsOwnTextAndInternalCodesWithTexts) {
    const std::vector<std::int16_t> codes = AllCodes();
    ASSERT_FALSE(codes.empty());
    std::set<std::int16_t> seen;
    for (std::int16_t code : codes) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(seen.insert(code).second) << "listed twice";
        const char* text = vorn_error_text(code);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::strlen(text), 10u);
        EXPECT_NE(text, kUnknown);
        for (const vorn_internal_code& internal : InternalCodes(code)) {
            ASSERT_NE(internal.text, nullptr);
            EXPECT_STREQ(vorn_internal_code_text(internal.kind, internal.code), internal.text);
        }
    }
    // The defaults and 0 close the list, in this order.
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(std::vector<std::int16_t>(codes.end() - 4, codes.end()),
              (std::vector<std::int16_t>{VORN_ERR_CARD_DEFAULT, VORN_ERR_APPLET_DEFAULT, VORN_ERR_CRYPTO_DEFAULT,
                                         VORN_ERR_REFUSED_ARGUMENT}));
}

struct KnownCode {
    std::int16_t apiCode;
    const char* textPart;                        // part of vorn_error_text
    std::vector<std::pair<int, int>> internal;   // kind, code, in table order
};

TEST(ApiErrorText, KnownCodesNameTheirCauses) {
    const KnownCode table[] = {
        {VORN_ERR_NO_DONGLE, "link to the device failed", {{VORN_ERROR_KIND_CARD, 0x3}, {VORN_ERROR_KIND_CARD, 0x4}}},
        {-7, "the session needs; or function not supported",
         {{VORN_ERROR_KIND_CARD, 0x14}, {VORN_ERROR_KIND_CARD, 0x6A81}}},
        {VORN_ERR_LOCKED, "locked", {{VORN_ERROR_KIND_APPLET, 0x84}}},
        {-62, "file or application not found", {{VORN_ERROR_KIND_CARD, 0x6A82}}},
        {-80, "wrong length", {{VORN_ERROR_KIND_CARD, -1}}},
        {-200, "record lengths disagree", {{VORN_ERROR_KIND_APPLET, 0x02}}},
        {-4, "lock code differs", {{VORN_ERROR_KIND_APPLET, 0x85}}},
        {-205, "holds no complete key pair", {{VORN_ERROR_KIND_APPLET, 0x12}}},
        {-210, "card program refused", {{VORN_ERROR_KIND_APPLET, 0x17}}},
        {-300, "reserved", {{VORN_ERROR_KIND_CRYPTO, 0x400}}},
        {-310, "do not form a key pair", {{VORN_ERROR_KIND_CRYPTO, 0x40A}}},
        {VORN_ERR_CARD_DEFAULT, "malformed answer", {}},
        {VORN_ERR_APPLET_DEFAULT, "applet status byte without a code", {}},
        {VORN_ERR_CRYPTO_DEFAULT, "host-cryptography result without a code", {}},
        {VORN_ERR_REFUSED_ARGUMENT, "before it addressed the dongle", {}},
    };
    for (const KnownCode& row : table) {
        SCOPED_TRACE(row.apiCode);
        EXPECT_NE(std::string(vorn_error_text(row.apiCode)).find(row.textPart), std::string::npos)
            << vorn_error_text(row.apiCode);
        std::vector<std::pair<int, int>> internal;
        for (const vorn_internal_code& c : InternalCodes(row.apiCode)) internal.emplace_back(c.kind, c.code);
        EXPECT_EQ(internal, row.internal);
    }
    // A reserved internal code does not dilute the text of a code that has a real cause.
    EXPECT_EQ(std::string(vorn_error_text(VORN_ERR_NO_DONGLE)).find("reserved"), std::string::npos);
}

TEST(ApiErrorText, UnknownCodesGetGenericAnswers) {
    for (std::int16_t code : {std::int16_t{-3}, std::int16_t{-219}, std::int16_t{-400}, std::int16_t{1},
                              std::int16_t{32767}}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(vorn_error_text(code), kUnknown);
        EXPECT_EQ(vorn_error_internal_codes(code, nullptr, 0), 0u);
    }
    EXPECT_NE(kUnknown.find("not an API code"), std::string::npos);
    EXPECT_EQ(vorn_internal_code_text(VORN_ERROR_KIND_CARD, 0x1234), nullptr);
    EXPECT_EQ(vorn_internal_code_text(VORN_ERROR_KIND_APPLET, 0x99), nullptr);
    EXPECT_EQ(vorn_internal_code_text(7, 0x84), nullptr);
}

TEST(ApiErrorText, CapacityLimitsTheCopyButNotTheCount) {
    const std::vector<std::int16_t> all = AllCodes();
    std::int16_t two[3] = {111, 111, 111};
    EXPECT_EQ(vorn_error_codes(two, 2), all.size());
    EXPECT_EQ(two[0], all[0]);
    EXPECT_EQ(two[1], all[1]);
    EXPECT_EQ(two[2], 111);

    vorn_internal_code one[2] = {{9, 9, nullptr}, {9, 9, nullptr}};
    EXPECT_EQ(vorn_error_internal_codes(-7, one, 1), 2u);
    EXPECT_EQ(one[0].code, 0x14);
    EXPECT_EQ(one[1].kind, 9);
}

TEST(ApiVersion, RunTimeVersionIsTheHeadersVersion) {
    EXPECT_STREQ(vorn_version(), VORN_VERSION_STRING);
    EXPECT_EQ(vorn_version_number(), static_cast<std::uint32_t>(VORN_VERSION_NUMBER));
    const std::string text = std::to_string(VORN_VERSION_MAJOR) + "." + std::to_string(VORN_VERSION_MINOR) + "." +
                             std::to_string(VORN_VERSION_PATCH);
    EXPECT_EQ(text, vorn_version());
}

TEST(ApiLinkReason, EveryReasonHasAText) {
    std::set<std::string> texts;
    for (int reason = VORN_LINK_OK; reason <= VORN_LINK_IO; ++reason) texts.insert(vorn_link_reason_text(reason));
    EXPECT_EQ(texts.size(), 7u);
    EXPECT_STREQ(vorn_link_reason_text(99), vorn_link_reason_text(-1));
    EXPECT_EQ(texts.count(vorn_link_reason_text(99)), 0u);
}

} // namespace
