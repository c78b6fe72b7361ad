// The card: state queries, verification and its lifetime, selection and
// program visibility, GET DATA, the file commands, and the status words of
// wrong and short APDUs.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace vorn::sim::test {
namespace {

const Bytes kVerifiedQuery = {0x80, 0xCA, 0x00, 0x00, 0x01};
const Bytes kSelectMf = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
const Bytes kSelectWorkDf = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x01};

Bytes SelectEf(std::uint16_t id) {
    return {0x00, 0xA4, 0x02, 0x00, 0x02, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
}

TEST(SimCard, StateQueryFollowsTheCardGeneration) {
    struct Case {
        std::uint16_t version;
        std::uint8_t state;
        std::uint8_t item;
        Bytes response;
    } cases[] = {
        {0x0230, 0x00, 0x07, {0x00, 0x90, 0x00}}, {0x0230, 0x81, 0x07, {0x81, 0x90, 0x00}},
        {0x0230, 0x00, 0x06, {0x6A, 0x86}},       {0x0200, 0x81, 0x06, {0x81, 0x90, 0x00}},
        {0x0200, 0x00, 0x07, {0x6A, 0x86}},
    };
    for (const Case& c : cases) {
        SimConfig config;
        config.cardVersion = c.version;
        config.cardState = c.state;
        auto sim = MakeSim(config);
        EXPECT_EQ(SendApdu(*sim, {0x80, 0xCA, c.item, 0x00, 0x01, 0x00}), c.response)
            << std::hex << c.version << " item " << int(c.item);
    }
}

TEST(SimCard, VerifiedStateLastsUntilAPowerCycle) {
    auto sim = MakeSim({});
    EXPECT_EQ(SendApdu(*sim, kVerifiedQuery), (Bytes{0x00, 0x90, 0x00}));
    Bytes wrong = AccessCodeBytes();
    wrong[7] ^= 1;
    EXPECT_EQ(SendApdu(*sim, VerifyApdu(wrong)), (Bytes{0x69, 0x82}));
    EXPECT_EQ(SendApdu(*sim, kVerifiedQuery), (Bytes{0x00, 0x90, 0x00}));
    EXPECT_EQ(SendApdu(*sim, VerifyApdu(AccessCodeBytes())), (Bytes{0x90, 0x00}));
    EXPECT_EQ(SendApdu(*sim, kVerifiedQuery), (Bytes{0x06, 0x90, 0x00}));

    // Reading the answer to reset (discovery, control code 2) does not reset the card.
    const Bytes atrRequest = RequestReport(2, {});
    ASSERT_TRUE(sim->SetFeature(atrRequest.data(), atrRequest.size()));
    ReadResponse(*sim);
    EXPECT_EQ(SendApdu(*sim, kVerifiedQuery), (Bytes{0x06, 0x90, 0x00}));

    sim->PowerCycle();
    EXPECT_EQ(SendApdu(*sim, kVerifiedQuery), (Bytes{0x00, 0x90, 0x00}));
    EXPECT_EQ(Call(*sim, kAb03, 71).status, 0x83) << "programs need the code again";

    // A wrong code after a right one takes the verification away.
    SendApdu(*sim, VerifyApdu(AccessCodeBytes()));
    SendApdu(*sim, VerifyApdu(wrong));
    EXPECT_EQ(SendApdu(*sim, kVerifiedQuery), (Bytes{0x00, 0x90, 0x00}));
}

TEST(SimCard, TripleKeyIsVerifiedInThreePartsInOrder) {
    auto sim = MakeSim({});
    const Bytes key(kTripleKey, kTripleKey + 24);
    auto part = [&](int i) { return Bytes(key.begin() + 8 * i, key.begin() + 8 * i + 8); };
    EXPECT_EQ(Sw(SendApdu(*sim, VerifyApdu(part(1), 0xCC))), 0x6985) << "CC before BB";
    EXPECT_EQ(Sw(SendApdu(*sim, VerifyApdu(part(0), 0xBB))), 0x9000);
    EXPECT_EQ(Sw(SendApdu(*sim, VerifyApdu(part(0), 0xCC))), 0x6982) << "wrong second part";
    EXPECT_EQ(Sw(SendApdu(*sim, VerifyApdu(part(2), 0xDD))), 0x6985) << "the sequence starts again";
    EXPECT_EQ(Sw(SendApdu(*sim, VerifyApdu(part(0), 0xBB))), 0x9000);
    EXPECT_EQ(Sw(SendApdu(*sim, VerifyApdu(part(1), 0xCC))), 0x9000);
    EXPECT_EQ(Sw(SendApdu(*sim, VerifyApdu(part(2), 0xDD))), 0x9000);
    EXPECT_EQ(sim->Session().tripleKeyParts, 3);
}

TEST(SimCard, ProgramsAreFoundFromTheMasterFileOnlyInStateZero) {
    struct Case {
        std::uint8_t state;
        bool fromMasterFile;
    } cases[] = {{0x00, true}, {0x05, true}, {0x81, false}, {0xC3, false}};
    for (const Case& c : cases) {
        SimConfig config;
        config.cardState = c.state;
        auto sim = MakeVerifiedSim(config);
        ASSERT_EQ(Sw(SendApdu(*sim, kSelectMf)), 0x9000);
        EXPECT_EQ(Sw(SendApdu(*sim, SelectEf(0xAB03))), c.fromMasterFile ? 0x9000 : 0x6A82) << int(c.state);
        EXPECT_EQ(Call(*sim, kAb03, 71).sw, c.fromMasterFile ? 0x9000 : 0x6A82) << int(c.state);
        ASSERT_EQ(Sw(SendApdu(*sim, kSelectWorkDf)), 0x9000);
        const Bytes info = SendApdu(*sim, SelectEf(0xAB03));
        ASSERT_EQ(Sw(info), 0x9000);
        EXPECT_GE(info.size(), 12u + 2) << "file information of at least 12 bytes";
        const Reply serial = Call(*sim, kAb03, 71);
        EXPECT_EQ(serial.sw, 0x9000);
        EXPECT_EQ(serial.status, 0);
        EXPECT_EQ(serial.data, Le32Bytes(sim->State().serial));
    }
}

TEST(SimCard, WrongAndShortApdusGetTheirStatusWords) {
    auto sim = MakeVerifiedSim();
    struct Case {
        const char* what;
        Bytes apdu;
        std::uint16_t sw;
    } cases[] = {
        {"four bytes", {0x80, 0xCA, 0x07, 0x00}, 0x6700},
        {"unknown class", {0x90, 0xCA, 0x07, 0x00, 0x01}, 0x6E00},
        {"unknown instruction", {0x80, 0x44, 0x00, 0x00, 0x00}, 0x6D00},
        {"ISO instruction under class 80", {0x80, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, 0x6D00},
        {"GET DATA wrong Le", {0x80, 0xCA, 0x02, 0x00, 0x04, 0x00}, 0x6700},
        {"GET DATA unknown item", {0x80, 0xCA, 0x55, 0x00, 0x01, 0x00}, 0x6A86},
        {"GET DATA P2", {0x80, 0xCA, 0x02, 0x01, 0x08, 0x00}, 0x6A86},
        {"VERIFY short", {0x00, 0x20, 0x00, 0xAA, 0x08, 1, 2, 3}, 0x6700},
        {"VERIFY unknown reference", {0x00, 0x20, 0x00, 0xAB, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}, 0x6A86},
        {"SELECT Lc 3", {0x00, 0xA4, 0x00, 0x00, 0x03, 0x3F, 0x00, 0x00}, 0x6700},
        {"SELECT P1 04", {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00}, 0x6A86},
        {"SELECT missing file", SelectEf(0x1234), 0x6A82},
        {"EXECUTE missing program", {0x80, 0x32, 0xAB, 0x02, 0x00}, 0x6A82},
        {"EXECUTE Lc beyond the data", {0x80, 0x32, 0xAB, 0x03, 0x0F, 0x47}, 0x6700},
        {"UPDATE BINARY without a file", {0x00, 0xD6, 0x00, 0x00, 0x01, 0xAA}, 0x6986},
        {"CREATE FILE type 05", {0x80, 0xE0, 0x02, 0x05, 0x08, 0x12, 0x34, 0, 0, 0, 0, 0x00, 0x10}, 0x6A86},
        {"CREATE FILE size 0", {0x80, 0xE0, 0x02, 0x09, 0x08, 0x12, 0x34, 0, 0, 0, 0, 0x00, 0x00}, 0x6A80},
        {"CREATE FILE over the card's space", {0x80, 0xE0, 0x02, 0x09, 0x08, 0x12, 0x34, 0, 0, 0, 0, 0x7F, 0xFF}, 0x6A84},
        {"admin 3A P1 3 count 0", {0x80, 0x3A, 0x03, 0x00, 0x01, 0x00}, 0x6A80},
        {"admin 3A P1 7", {0x80, 0x3A, 0x07, 0x00, 0x01, 0x00}, 0x6A86},
        {"link of missing files", {0x80, 0xCE, 0x00, 0x01, 0x04, 0x11, 0x11, 0x22, 0x22}, 0x6A82},
    };
    for (const Case& c : cases) EXPECT_EQ(Sw(SendApdu(*sim, c.apdu)), c.sw) << c.what;
    EXPECT_TRUE(sim->State().files.empty()) << "nothing was created";
}

TEST(SimCard, GetDataItems) {
    ManualClock clock;
    auto sim = MakeSim({}, &clock);
    const auto item = [&](std::uint8_t i, std::uint8_t le) {
        return SendApdu(*sim, {0x80, 0xCA, i, 0x00, le, 0x00});
    };
    Bytes gusn(sim->State().gusn.begin(), sim->State().gusn.end());
    EXPECT_EQ(DataOf(item(0x02, 8)), gusn);
    EXPECT_EQ(item(0x04, 6), (Bytes{0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x00}));
    EXPECT_EQ(item(0x08, 2), (Bytes{0x12, 0x34, 0x90, 0x00}));
    EXPECT_EQ(item(0x09, 2), (Bytes{0x00, 0x00, 0x90, 0x00})) << "no card files yet";
    EXPECT_EQ(DataOf(item(0x0A, 8)), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    clock.seconds = 0x5A000001;
    EXPECT_EQ(item(0x0B, 4), (Bytes{0x5A, 0x00, 0x00, 0x01, 0x90, 0x00}));
    EXPECT_EQ(Sw(item(0x03, 2)), 0x9000);
}

TEST(SimCard, FilesAreCreatedWrittenAndBoundedInTheCurrentDirectory) {
    auto sim = MakeVerifiedSim();
    const Bytes create = {0x80, 0xE0, 0x02, 0x09, 0x08, 0x12, 0x34, 0x00, 0xDF, 0x00, 0x68, 0x00, 0x10};
    ASSERT_EQ(Sw(SendApdu(*sim, create)), 0x9000);
    EXPECT_EQ(Sw(SendApdu(*sim, create)), 0x6A89) << "exists already";
    EXPECT_EQ(SendApdu(*sim, {0x80, 0xCA, 0x09, 0x00, 0x02, 0x00}), (Bytes{0x00, 0x1E, 0x90, 0x00}))
        << "16 bytes and 14 of overhead";
    const Bytes info = SendApdu(*sim, SelectEf(0x1234));
    ASSERT_EQ(Sw(info), 0x9000);
    EXPECT_EQ(info[9], 0x09);
    EXPECT_EQ(info[10] << 8 | info[11], 16);
    struct Write {
        std::uint8_t offset;
        Bytes data;
        std::uint16_t sw;
    } writes[] = {{0, {1, 2, 3}, 0x9000}, {14, {9, 9}, 0x9000}, {15, {7, 7}, 0x6A84}, {17, {1}, 0x6B00}};
    for (const Write& w : writes) {
        Bytes apdu = {0x00, 0xD6, 0x00, w.offset, static_cast<std::uint8_t>(w.data.size())};
        apdu.insert(apdu.end(), w.data.begin(), w.data.end());
        EXPECT_EQ(Sw(SendApdu(*sim, apdu)), w.sw) << int(w.offset);
    }
    ASSERT_EQ(sim->State().files.size(), 1u);
    const Bytes expected = {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9};
    EXPECT_EQ(sim->State().files[0].content, expected);
    EXPECT_EQ(sim->State().files[0].directory, kMasterFileId);

    // The same ID in the work directory is another file; the program IDs are taken.
    SendApdu(*sim, kSelectWorkDf);
    EXPECT_EQ(Sw(SendApdu(*sim, SelectEf(0x1234))), 0x6A82);
    EXPECT_EQ(Sw(SendApdu(*sim, create)), 0x9000);
    Bytes program = create;
    program[5] = 0xAB;
    program[6] = 0x01;
    EXPECT_EQ(Sw(SendApdu(*sim, program)), 0x6A89);
    EXPECT_EQ(Sw(SendApdu(*sim, {0x80, 0x32, 0x12, 0x34, 0x00})), 0x6981) << "a data file is no program";
}

TEST(SimCard, Type11RecordsAndKeyFilePairs) {
    auto sim = MakeVerifiedSim();
    ASSERT_EQ(Sw(SendApdu(*sim, {0x80, 0xE0, 0x02, 0x0A, 0x08, 0x40, 0x01, 0x00, 0xDF, 0x68, 0x68, 0x00, 0x08})), 0x9000);
    EXPECT_EQ(Sw(SendApdu(*sim, {0x80, 0x34, 0x00, 0x00, 0x07, 0x40, 0x01, 0x00, 0x02, 0x02, 0xAA, 0xBB})), 0x9000);
    EXPECT_EQ(Sw(SendApdu(*sim, {0x80, 0x34, 0x00, 0x00, 0x07, 0x40, 0x01, 0x00, 0x02, 0x03, 0xAA, 0xBB})), 0x6700)
        << "count and Lc disagree";
    EXPECT_EQ(sim->State().files[0].content, (Bytes{0, 0, 0xAA, 0xBB, 0, 0, 0, 0}));

    // The key-file pair as the card layer creates it: types 6 and 7, then 80 CE.
    ASSERT_EQ(Sw(SendApdu(*sim, {0x80, 0xE0, 0x02, 0x06, 0x08, 0x50, 0x01, 0x68, 0xDF, 0x68, 0x68, 0x00, 0x88})), 0x9000);
    ASSERT_EQ(Sw(SendApdu(*sim, {0x80, 0xE0, 0x02, 0x07, 0x08, 0x50, 0x02, 0xF0, 0xDF, 0x68, 0x68, 0x01, 0x4A})), 0x9000);
    EXPECT_EQ(Sw(SendApdu(*sim, {0x80, 0xCE, 0x00, 0x01, 0x04, 0x50, 0x02, 0x50, 0x01})), 0x6981) << "swapped";
    EXPECT_EQ(Sw(SendApdu(*sim, {0x80, 0x34, 0x00, 0x00, 0x06, 0x50, 0x01, 0x00, 0x00, 0x01, 0xAA})), 0x6981)
        << "80 34 writes type 11 files only";
    ASSERT_EQ(Sw(SendApdu(*sim, {0x80, 0xCE, 0x00, 0x01, 0x04, 0x50, 0x01, 0x50, 0x02})), 0x9000);
    ASSERT_EQ(sim->State().links.size(), 1u);
    EXPECT_EQ(sim->State().links[0].privateId, 0x5002);
}

TEST(SimCard, ProductFileRenamesTheAnswerToReset) {
    auto sim = MakeVerifiedSim();
    SendApdu(*sim, kSelectMf);
    ASSERT_EQ(Sw(SendApdu(*sim, SelectEf(0x3F04))), 0x6A82);
    ASSERT_EQ(Sw(SendApdu(*sim, {0x80, 0xE0, 0x02, 0x04, 0x08, 0x3F, 0x04, 0x68, 0xDF, 0x00, 0x00, 0x00, 0x08})), 0x9000);
    ASSERT_EQ(Sw(SendApdu(*sim, SelectEf(0x3F04))), 0x9000);
    ASSERT_EQ(Sw(SendApdu(*sim, {0x00, 0xD6, 0x00, 0x00, 0x08, 'N', 'E', 'W', 'N', 'A', 'M', 'E', '1'})), 0x9000);
    const Bytes atr = sim->Atr();
    EXPECT_EQ(std::string(atr.end() - 9, atr.end() - 1), "NEWNAME1") << "historical bytes 7 to 14, then TCK";
}

TEST(SimCard, AdministrativeCommandsAnswerAsTheCardLayerExpects) {
    SimConfig config;
    config.cardState = 0x81;
    auto sim = MakeVerifiedSim(config);
    const Bytes answer = SendApdu(*sim, {0x80, 0x3A, 0x00, 0x01, 0x04, 1, 2, 3, 4});
    ASSERT_EQ(Sw(answer), 0x9000);
    EXPECT_EQ(DataOf(answer).size(), 9u);
    Bytes thirteen = {0x80, 0x3A, 0x01, 0x01, 0x0D};
    thirteen.resize(18, 0x11);
    EXPECT_EQ(Sw(SendApdu(*sim, thirteen)), 0x9000);
    EXPECT_EQ(Sw(SendApdu(*sim, {0x80, 0x3A, 0x02, 0x00, 0x01, 0x00})), 0x9000);
    EXPECT_EQ(Sw(SendApdu(*sim, {0x80, 0x3A, 0x03, 0x00, 0x01, 0xFF})), 0x9000);
}

} // namespace
} // namespace vorn::sim::test
