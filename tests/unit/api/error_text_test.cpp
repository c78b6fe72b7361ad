// Error texts of the public API: every row of the error table has a text,
// every code the library returns has its own, unknown codes get the generic one.
#include <vorn/vorn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// One row as vorn_error_entry hands it out. Kind and internal code together identify a row, while
// several rows may share one api code.
struct Row {
    int kind;
    std::int32_t internal;
    int api;
    const char* text;
};

std::vector<Row> Rows() {
    std::vector<Row> rows;
    // The loop has no count to go by: it asks for index after index until one is refused, so the
    // number of rows equals the first refused index.
    for (std::size_t i = 0;; ++i) {
        Row row{};
        if (vorn_error_entry(i, &row.kind, &row.internal, &row.api, &row.text) != VORN_OK) break;
        rows.push_back(row);
    }
    return rows;
}

// The generic text, fetched once before the tests run through a code that has no text of its own;
// the other tests compare against it.
const std::string kUnknown = vorn_strerror(-32000);

TEST(ApiErrorText, EveryRowHasATextAndEachPairOccursOnce) {
    const std::vector<Row> rows = Rows();
    // A fixed count, so that a row added to or dropped from the table has to be acknowledged here.
    ASSERT_EQ(rows.size(), 78u);
    std::set<std::pair<int, std::int32_t>> seen;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.internal);
        // insert reports false in second when the pair is already in the set.
        EXPECT_TRUE(seen.insert({row.kind, row.internal}).second) << "listed twice";
        ASSERT_NE(row.text, nullptr);
        EXPECT_GT(std::strlen(row.text), 10u);
        EXPECT_TRUE(row.kind == VORN_KIND_APPLET || row.kind == VORN_KIND_CARD || row.kind == VORN_KIND_CRYPTO);
        // With the next check this keeps public codes between -399 and -1, clear of VORN_OK and of
        // the -400 that is expected to be unknown below.
        EXPECT_LT(row.api, 0);
        EXPECT_GT(row.api, -400);
        EXPECT_NE(vorn_strerror(row.api), kUnknown);
    }
    // Any output pointer may be NULL; past the end is refused.
    EXPECT_EQ(vorn_error_entry(0, nullptr, nullptr, nullptr, nullptr), VORN_OK);
    EXPECT_EQ(vorn_error_entry(rows.size(), nullptr, nullptr, nullptr, nullptr), VORN_ERR_ARGUMENT);
}

struct KnownCode {
    int code;
    const char* textPart;                             // part of vorn_strerror
    std::vector<std::pair<int, std::int32_t>> rows;   // kind, internal code, in table order
};

TEST(ApiErrorText, KnownCodesNameTheirCauses) {
    // Two rows can lead to one code: -7 stands for 0x14 and 0x6A81, and its text part runs across
    // the "; or " between the two causes, so their order is checked too. The three default codes
    // have an empty list because no row may carry them.
    const KnownCode table[] = {
        {VORN_ERR_NO_DONGLE, "link to the device failed", {{VORN_KIND_CARD, 0x3}, {VORN_KIND_CARD, 0x4}}},
        {-7, "the session needs; or function not supported", {{VORN_KIND_CARD, 0x14}, {VORN_KIND_CARD, 0x6A81}}},
        {VORN_ERR_LOCKED, "locked", {{VORN_KIND_APPLET, 0x84}}},
        {-62, "file or application not found", {{VORN_KIND_CARD, 0x6A82}}},
        {-80, "wrong length", {{VORN_KIND_CARD, -1}}},
        {-200, "record lengths disagree", {{VORN_KIND_APPLET, 0x02}}},
        {-4, "lock code differs", {{VORN_KIND_APPLET, 0x85}}},
        {-205, "holds no complete key pair", {{VORN_KIND_APPLET, 0x12}}},
        {-210, "card program refused", {{VORN_KIND_APPLET, 0x17}}},
        {-300, "reserved", {{VORN_KIND_CRYPTO, 0x400}}},
        {-310, "do not form a key pair", {{VORN_KIND_CRYPTO, 0x40A}}},
        {VORN_ERR_CARD_DEFAULT, "malformed answer", {}},
        {VORN_ERR_APPLET_DEFAULT, "applet status byte without a code", {}},
        {VORN_ERR_CRYPTO_DEFAULT, "host-cryptography result without a code", {}},
    };
    const std::vector<Row> rows = Rows();
    for (const KnownCode& known : table) {
        SCOPED_TRACE(known.code);
        EXPECT_NE(std::string(vorn_strerror(known.code)).find(known.textPart), std::string::npos)
            << vorn_strerror(known.code);
        // Collects the rows behind the code in table order; comparing whole vectors catches a
        // missing row, an extra one and a changed order.
        std::vector<std::pair<int, std::int32_t>> behind;
        for (const Row& row : rows) {
            if (row.api == known.code) behind.emplace_back(row.kind, row.internal);
        }
        EXPECT_EQ(behind, known.rows);
    }
    // A reserved internal code does not dilute the text of a code that has a real cause.
    EXPECT_EQ(std::string(vorn_strerror(VORN_ERR_NO_DONGLE)).find("reserved"), std::string::npos);
}

TEST(ApiErrorText, TheLibrarysOwnCodesHaveTextsOfTheirOwn) {
    std::set<std::string> texts;
    // Relies on the codes from VORN_ERR_FILE up to VORN_ERR_ARGUMENT being consecutive. The set
    // must end with 13 texts, so a code added inside the range also changes the number below.
    for (int code = VORN_ERR_FILE; code <= VORN_ERR_ARGUMENT; ++code) {
        SCOPED_TRACE(code);
        const std::string text = vorn_strerror(code);
        EXPECT_NE(text, kUnknown);
        EXPECT_TRUE(texts.insert(text).second) << "shared text";
    }
    EXPECT_EQ(texts.size(), 13u);
    EXPECT_STREQ(vorn_strerror(VORN_OK), "success");
}

TEST(ApiErrorText, UnknownCodesGetTheGenericText) {
    // Takes in a gap right beside a used code (-3 next to -4), values beyond the table's range and
    // positive numbers.
    for (int code : {-3, -219, -400, -999, -1013, 1, 32767}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(vorn_strerror(code), kUnknown);
    }
}

// The macros are fixed when the test is compiled, the functions answer from the library it runs
// with; a mismatch means header and library do not belong together.
TEST(ApiVersion, RunTimeVersionIsTheHeadersVersion) {
    EXPECT_STREQ(vorn_version(), VORN_VERSION_STRING);
    EXPECT_EQ(vorn_version_number(), static_cast<std::uint32_t>(VORN_VERSION_NUMBER));
    const std::string text = std::to_string(VORN_VERSION_MAJOR) + "." + std::to_string(VORN_VERSION_MINOR) + "." +
                             std::to_string(VORN_VERSION_PATCH);
    EXPECT_EQ(text, vorn_version());
}

} // namespace
