// The error map: shared API codes, the defaults of each kind, and that the
// same number means different things in different kinds.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "dongle/error_map.h"

namespace vorn {
namespace {

TEST(ErrorMap, LooksUpEachKindWithItsDefault) {
    struct Case {
        std::int32_t kind;
        std::int32_t code;
        std::int16_t api;
    };
    // Code 2 appears under all three kinds and gives -51, -200 and -399, so a lookup by code alone
    // would be wrong. The crypto rows also test the end of a run: 0x40F still gives -315, while
    // 0x410 falls to the default -399.
    const Case cases[] = {
        {kErrorKindCard, 3, -1},        {kErrorKindCard, 4, -1},
        {kErrorKindCard, 0x14, -7},     {kErrorKindCard, 0x6A81, -7},
        {kErrorKindCard, -1, -80},      {kErrorKindCard, 0x7FFF, -99},
        {kErrorKindCard, 2, -51},       {kErrorKindCard, 0x6A82, -62},
        {kErrorKindCard, 0x200000, -79}, {kErrorKindCard, 0x6F00, -99},
        {kErrorKindApplet, 0x84, -9},   {kErrorKindApplet, 0x02, -200},
        {kErrorKindApplet, 0x83, -222}, {kErrorKindApplet, 0x80, -299},
        {kErrorKindApplet, 0x7F, -299}, {kErrorKindCrypto, 0x406, -306},
        {kErrorKindCrypto, 0x40F, -315}, {kErrorKindCrypto, 0x410, -399},
        {kErrorKindCrypto, 2, -399},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorMap_Lookup(c.kind, c.code), c.api) << "kind " << c.kind << " code " << c.code;
    }
}

TEST(ErrorMap, EveryPairOccursOnceAndNoCodeIsMinus219) {
    std::set<std::pair<std::int32_t, std::int32_t>> pairs;
    for (const ErrorMapEntry& entry : ErrorMap) {
        // insert reports false in second when the pair is already there. The kind is part of the
        // key, so one code may stand under several kinds but not twice under the same one.
        EXPECT_TRUE(pairs.insert({entry.kind, entry.internalCode}).second)
            << "kind " << entry.kind << " code " << entry.internalCode;
        EXPECT_NE(entry.apiCode, -219);
        // Zero or a positive number in the table would fail here.
        EXPECT_LT(entry.apiCode, 0);
    }
}

} // namespace
} // namespace vorn
