// The state file: what it keeps, how it refuses damaged content, and that a
// change the file cannot take is undone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/state_file.h"
#include "sim_test_util.h"
#include "support/temp_dir.h"

namespace vorn::sim::test {
namespace {

using vorn::testing::TempDir;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

DongleState RichState() {
    DongleState state;
    EXPECT_TRUE(DongleState_New(8, 0, &state));
    state.area1.bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    state.area1.lock = {true, 0xDEADBEEF};
    state.teaKey[3] = 0x33;
    state.hmacKey[24] = 0x24;
    state.rsa[1].privateBlob.bytes = {0x70, 0x01, 0x05};
    state.rsa[1].privateBlob.received = {true, false, true};
    state.rsa[2].lock = {true, 7};
    state.files.push_back(CardFile{kWorkDirectoryId, 0x1234, kFileData, {0, 0xDF, 0, 0x68}, {9, 8}});
    state.files.push_back(CardFile{kMasterFileId, 0x5001, kFilePublicKey, {0xF0, 0xDF, 0xF0, 0x68}, Bytes(136)});
    state.files.push_back(CardFile{kMasterFileId, 0x5002, kFilePrivateKey, {0xF0, 0xDF, 0xF0, 0x68}, Bytes(330)});
    state.links.push_back(KeyFileLink{kMasterFileId, 0x5001, 0x5002});
    return state;
}

TEST(SimStateFile, SerializedStateParsesBackToTheSame) {
    const DongleState state = RichState();
    DongleState parsed;
    std::string error;
    ASSERT_TRUE(StateFile_Parse(StateFile_Serialize(state), &parsed, &error)) << error;
    EXPECT_EQ(parsed, state);
}

TEST(SimStateFile, DamagedContentIsRefusedWithAReason) {
    const std::string good = StateFile_Serialize(RichState());
    const auto replace = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"cut before end", good.substr(0, good.size() - 4)},
        {"cut mid-line", good.substr(0, good.size() / 2)},
        {"other header", replace("state 1", "state 2")},
        {"text after end", good + "serial 1\n"},
        {"twice", replace("gusn ", "serial 5\ngusn ")},
        {"unknown key", replace("gusn ", "colour blue\ngusn ")},
        {"odd hex", replace("area1 0102", "area1 010")},
        {"short key", replace("tea-key 000000", "tea-key 0000")},
        {"slot 3", replace("rsa 2 lock", "rsa 3 lock")},
        {"mask of another length", replace(" 101\n", " 10\n")}, // the mask ends its line
        {"serial too large", replace("serial ", "serial 99999999999")},
        {"missing key line", replace("hmac-key ", "x-hmac-key ")},
    };
    for (const Case& c : cases) {
        DongleState parsed;
        std::string error;
        EXPECT_FALSE(StateFile_Parse(c.text, &parsed, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// What the card would refuse to create is refused in a file too, with the
// line and the reason: the line is put just before "end".
TEST(SimStateFile, FilesAndLinksTheCardWouldNotMakeAreRefusedNamingTheLine) {
    const std::string good = StateFile_Serialize(RichState());
    const std::size_t endLine = static_cast<std::size_t>(std::count(good.begin(), good.end(), '\n'));
    struct Case {
        const char* line;
        const char* reason;
    } cases[] = {
        {"file 3f00 3f00 09 00df0068 00", "file 3F00 in 3F00: the card makes no file of this ID"},
        {"file 3f00 0001 09 00df0068 00", "file 0001 in 3F00: the card makes no file of this ID"},
        {"file 0001 ffff 09 00df0068 00", "file FFFF in 0001: the card makes no file of this ID"},
        {"file 0001 ab03 09 00df0068 00", "file AB03 in 0001: the card makes no file of this ID"},
        {"file 3f00 2222 0b 00df0068 00", "file 2222 in 3F00: the card makes no file of type 0B"},
        {"file 3f00 2222 05 00df0068 00", "file 2222 in 3F00: the card makes no file of type 05"},
        {"file 2000 2222 09 00df0068 00", "file 2222 in 2000: files live in the master file 3F00 or the work"},
        {"link 3f00 7777 5002", "link 7777 5002 in 3F00: there is no file 7777 in 3F00"},
        {"link 0001 5001 5002", "link 5001 5002 in 0001: there is no file 5001 in 0001"},
        {"link 3f00 5002 5001", "link 5002 5001 in 3F00: links a public key file (type 06) to a private"},
        {"link 0001 1234 1234", "link 1234 1234 in 0001: links a public key file"},
        {"link 3f00 5001 5002", "link 5001 5002 in 3F00: public key file 5001 is linked twice"},
    };
    for (const Case& c : cases) {
        std::string text = good;
        text.insert(text.size() - 4, std::string(c.line) + "\n");
        DongleState parsed;
        std::string error;
        EXPECT_FALSE(StateFile_Parse(text, &parsed, &error)) << c.line;
        EXPECT_EQ(error.rfind("line " + std::to_string(endLine) + ": " + c.reason, 0), 0u) << c.line << ": " << error;
    }
    // A link may come before the files it names: every file is read first.
    std::string linkFirst = good;
    const std::size_t link = linkFirst.find("link ");
    const std::string linkLine = linkFirst.substr(link, linkFirst.find('\n', link) + 1 - link);
    linkFirst.erase(link, linkLine.size());
    linkFirst.insert(linkFirst.find("file "), linkLine);
    DongleState expected;
    DongleState parsed;
    std::string error;
    ASSERT_TRUE(StateFile_Parse(good, &expected, &error)) << error;
    EXPECT_TRUE(StateFile_Parse(linkFirst, &parsed, &error)) << error;
    EXPECT_EQ(parsed, expected);
}

TEST(SimStateFile, StateSurvivesARestartInAPrivateFile) {
    TempDir dir;
    SimConfig config;
    config.stateFile = dir / "one.state";
    DongleState before;
    {
        auto sim = MakeVerifiedSim(config);
        ASSERT_EQ(Call(*sim, kAb03, 50, {4, 0}, {0xAB, 0xCD}).status, 0);
        ASSERT_EQ(Call(*sim, kAb03, 78, {}, Le32Bytes(kArea1LockCode)).status, 0);
        before = sim->State();
    }
    struct stat info {};
    ASSERT_EQ(stat(config.stateFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto sim = MakeSim(config);
    EXPECT_EQ(sim->State(), before);
    EXPECT_FALSE(sim->Session().accessVerified) << "a restart is a power cycle";
}

TEST(SimStateFile, ACorruptFileStopsTheSimulatorAndIsKept) {
    TempDir dir;
    SimConfig config;
    config.stateFile = dir / "bad.state";
    const std::string corrupt = "vorn-dongle-sim state 1\nserial 12\ngusn 00\n";
    WriteFile(config.stateFile, corrupt);
    std::string error;
    EXPECT_EQ(Simulator::Create(config, &error), nullptr);
    EXPECT_NE(error.find(config.stateFile), std::string::npos) << error;
    EXPECT_EQ(ReadFile(config.stateFile), corrupt);
}

TEST(SimStateFile, AreaSizesMayGrowButNeverCutStoredData) {
    TempDir dir;
    SimConfig config;
    config.stateFile = dir / "sizes.state";
    config.area1Size = 16;
    { MakeSim(config); }
    config.area1SizeGiven = true;
    config.area1Size = 8;
    std::string error;
    EXPECT_EQ(Simulator::Create(config, &error), nullptr);
    EXPECT_NE(error.find("--area1-size"), std::string::npos) << error;
    config.area1Size = 32;
    auto grown = MakeSim(config);
    EXPECT_EQ(grown->State().area1.bytes.size(), 32u);
    grown.reset();
    config.area1SizeGiven = false;
    config.area1Size = 4;
    EXPECT_EQ(MakeSim(config)->State().area1.bytes.size(), 32u) << "without the option the file's size holds";
}

TEST(SimStateFile, OneSimulatorPerStateFile) {
    TempDir dir;
    SimConfig config;
    config.stateFile = dir / "shared.state";
    auto first = MakeSim(config);
    std::string error;
    EXPECT_EQ(Simulator::Create(config, &error), nullptr);
    EXPECT_NE(error.find("another simulator"), std::string::npos) << error;
}

// The lock beside the state file is created new or used only as this user's
// own single-linked file: a link planted at its name is neither followed nor
// shared, and its target stays as it was.
TEST(SimStateFile, SomethingPlantedAtTheLockNameIsRefused) {
    struct Case {
        const char* what;
        void (*plant)(const std::string& lockPath, const std::string& target);
    };
    const Case cases[] = {
        {"a symlink", [](const std::string& l, const std::string& t) { ASSERT_EQ(symlink(t.c_str(), l.c_str()), 0); }},
        {"a hard link", [](const std::string& l, const std::string& t) { ASSERT_EQ(link(t.c_str(), l.c_str()), 0); }},
        {"a FIFO", [](const std::string& l, const std::string&) { ASSERT_EQ(mkfifo(l.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string target = dir / "target";
        WriteFile(target, "kept");
        SimConfig config;
        config.stateFile = dir / "d.state";
        c.plant(config.stateFile + ".lock", target);
        std::string error;
        EXPECT_EQ(Simulator::Create(config, &error), nullptr);
        EXPECT_NE(error.find(".lock"), std::string::npos) << error;
        EXPECT_EQ(ReadFile(target), "kept");
    }
    TempDir dir;
    SimConfig config;
    config.stateFile = dir / "d.state";
    { auto first = MakeSim(config); }
    struct stat info {};
    ASSERT_EQ(stat((config.stateFile + ".lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    auto again = MakeSim(config); // its own lock file, left by the first, is used again
}

TEST(SimStateFile, AChangeTheFileCannotTakeIsUndone) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "gone").c_str(), 0700), 0);
    SimConfig config;
    config.stateFile = dir / "gone/x.state";
    auto sim = MakeVerifiedSim(config);
    std::filesystem::remove_all(dir / "gone");
    const Reply reply = Call(*sim, kAb03, 50, {0, 0}, {0x77});
    EXPECT_EQ(reply.status, 0x30);
    EXPECT_EQ(sim->State().area1.bytes[0], 0) << "the write was undone";
    const Bytes create = {0x80, 0xE0, 0x02, 0x09, 0x08, 0x12, 0x34, 0x00, 0xDF, 0x00, 0x68, 0x00, 0x10};
    EXPECT_EQ(Sw(SendApdu(*sim, create)), 0x6581);
    EXPECT_TRUE(sim->State().files.empty());
    EXPECT_EQ(Call(*sim, kAb03, 51, {0, 0, 1}).data, (Bytes{0})) << "reads go on";
}

// Every command that changes the card, once the state file cannot take it:
// the answer says so and the state is exactly as before.
TEST(SimStateFile, EveryKindOfChangeIsUndoneWhenTheFileCannotTakeIt) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "gone").c_str(), 0700), 0);
    SimConfig config;
    config.stateFile = dir / "gone/x.state";
    auto sim = MakeVerifiedSim(config);
    for (const Bytes& create : {Bytes{0x80, 0xE0, 0x02, 0x09, 0x08, 0x12, 0x34, 0, 0, 0, 0, 0x00, 0x10},
                                Bytes{0x80, 0xE0, 0x02, 0x0A, 0x08, 0x22, 0x22, 0, 0, 0, 0, 0x00, 0x10},
                                Bytes{0x80, 0xE0, 0x02, 0x06, 0x08, 0x33, 0x33, 0, 0, 0, 0, 0x00, 0x10},
                                Bytes{0x80, 0xE0, 0x02, 0x07, 0x08, 0x44, 0x44, 0, 0, 0, 0, 0x00, 0x10}}) {
        ASSERT_EQ(Sw(SendApdu(*sim, create)), 0x9000);
    }
    ASSERT_EQ(Sw(SendApdu(*sim, {0x00, 0xA4, 0x02, 0x00, 0x02, 0x12, 0x34})), 0x9000);
    ASSERT_EQ(Sw(SendApdu(*sim, {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x01})), 0x9000); // programs live here
    const DongleState kept = sim->State();
    std::filesystem::remove_all(dir / "gone");

    const Bytes code = {1, 2, 3, 4};
    const Bytes program = {0x00, 0x30, 0, 0, 0, 0, 0, 0x90, 0x00}; // program status, storage failure record
    const Bytes card = {0x65, 0x81};
    struct Case {
        const char* what;
        Bytes apdu;
        Bytes answer;
    } cases[] = {
        {"TEA key", ExecuteApdu(kAb03, Record(3, kRequestAccessValue, {}, Bytes(16, 7))), program},
        {"TDES key", ExecuteApdu(kAb03, Record(5, kRequestAccessValue, {}, Bytes(16, 7))), program},
        {"HMAC key", ExecuteApdu(kAb01, Record(17, kRequestAccessValue, {}, Bytes(25, 7))), program},
        {"area 1 write", ExecuteApdu(kAb03, Record(50, kRequestAccessValue, {0, 0}, {9})), program},
        {"area 2 write", ExecuteApdu(kAb03, Record(52, kRequestAccessValue, {0, 0}, {9})), program},
        {"area 1 lock", ExecuteApdu(kAb03, Record(78, kRequestAccessValue, {}, code)), program},
        {"area 2 lock", ExecuteApdu(kAb03, Record(55, kRequestAccessValue, {}, code)), program},
        {"private blob piece", ExecuteApdu(kAb03, Record(74, kRequestAccessValue, {0, 0, 0, 8, 0}, code)), program},
        {"public blob piece", ExecuteApdu(kAb03, Record(75, kRequestAccessValue, {1, 0, 0, 8, 0}, code)), program},
        {"slot lock", ExecuteApdu(kAb03, Record(76, kRequestAccessValue, {2}, code)), program},
        {"file creation", {0x80, 0xE0, 0x02, 0x09, 0x08, 0x55, 0x55, 0, 0, 0, 0, 0x00, 0x10}, card},
        {"80 34 write", {0x80, 0x34, 0x00, 0x00, 0x07, 0x22, 0x22, 0x00, 0x01, 0x02, 0xAA, 0xBB}, card},
        {"key file link", {0x80, 0xCE, 0x00, 0x01, 0x04, 0x33, 0x33, 0x44, 0x44}, card},
    };
    for (const Case& c : cases) {
        const bool inMaster = c.apdu[1] != 0x32;
        if (inMaster) {
            ASSERT_EQ(Sw(SendApdu(*sim, {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00})), 0x9000);
        }
        EXPECT_EQ(SendApdu(*sim, c.apdu), c.answer) << c.what;
        EXPECT_TRUE(sim->State() == kept) << c.what << " was kept";
        if (inMaster) {
            ASSERT_EQ(Sw(SendApdu(*sim, {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x01})), 0x9000);
        }
    }
    // UPDATE BINARY into the file selected in the master file.
    ASSERT_EQ(Sw(SendApdu(*sim, {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00})), 0x9000);
    ASSERT_EQ(Sw(SendApdu(*sim, {0x00, 0xA4, 0x02, 0x00, 0x02, 0x12, 0x34})), 0x9000);
    EXPECT_EQ(SendApdu(*sim, {0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB}), card);
    EXPECT_TRUE(sim->State() == kept) << "UPDATE BINARY was kept";
}

TEST(SimStateFile, LeftoverTemporaryFilesAreRemovedAtStart) {
    TempDir dir;
    SimConfig config;
    config.stateFile = dir / "left.state";
    WriteFile(dir / ".left.state.tmp-abc123", "half");
    WriteFile(dir / "other.txt", "kept");
    auto sim = MakeSim(config);
    EXPECT_FALSE(std::filesystem::exists(dir / ".left.state.tmp-abc123"));
    EXPECT_TRUE(std::filesystem::exists(dir / "other.txt"));
}

} // namespace
} // namespace vorn::sim::test
