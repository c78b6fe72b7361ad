/*
 * Checks which session records CardInfo_Check accepts and how CardInfo_SpreadVersion widens a
 * 16-bit version word. The refusal cases start from one accepted record and spoil a single field,
 * so a failure points straight at the rule for that field. A null record must be refused as well,
 * not dereferenced.
 */
#include <gtest/gtest.h>

#include "device/card_info.h"

namespace vorn {
namespace {

CardInfo ValidRecord() {
    CardInfo r{};
    r.slotIndex = 0;
    r.version = kCardVersion2000;
    r.handle = 0x40;
    r.atrLength = 17;
    return r;
}

TEST(CardInfoCheck, RefusesEveryRecordThatCannotNameASession) {
    struct Case {
        const char* name;
        void (*spoil)(CardInfo&);
        bool accepted;
    };
    const Case cases[] = {
        {"valid", [](CardInfo&) {}, true},
        {"last slot", [](CardInfo& r) { r.slotIndex = 126; }, true},
        {"slot 127", [](CardInfo& r) { r.slotIndex = 127; }, false},
        {"version 0x0001FFFF", [](CardInfo& r) { r.version = 0x0001FFFF; }, false},
        {"atrLength 0", [](CardInfo& r) { r.atrLength = 0; }, false},
        {"handle -1", [](CardInfo& r) { r.handle = -1; }, false},
        {"handle 0", [](CardInfo& r) { r.handle = 0; }, false},
    };
    for (const Case& c : cases) {
        CardInfo r = ValidRecord();
        c.spoil(r);
        EXPECT_EQ(CardInfo_Check(&r), c.accepted) << c.name;
    }
    EXPECT_FALSE(CardInfo_Check(nullptr));
}

TEST(CardInfoSpreadVersion, PutsEachNibbleIntoItsOwnByte) {
    // A nibble lands in the low half of its own byte, in the same order: 0x0230 has nibbles 0, 2,
    // 3, 0 and becomes 0x00020300.
    const std::pair<std::uint16_t, std::uint32_t> cases[] = {
        {0x0200, 0x00020000}, {0x0205, 0x00020005}, {0x0230, 0x00020300}, {0x1234, 0x01020304}, {0xFFFF, 0x0F0F0F0F}};
    for (const auto& [word, version] : cases) {
        EXPECT_EQ(CardInfo_SpreadVersion(word), version) << std::hex << word;
    }
}

} // namespace
} // namespace vorn
