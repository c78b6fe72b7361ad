// RSA key pairs over the simulator: the three writes of a generation, host
// encryption with a slot's public key and decryption by the dongle, locks,
// the key files, and the refusals that send nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "recording_platform.h"

namespace vorn {
namespace {

using testing::FirstDongle;
using testing::RecordingSim;
using Bytes = std::vector<std::uint8_t>;

// Plugs in one dongle for each test. device points into the shared list, which the destructor of r
// clears, so it is valid just as long as r.
class Rsa : public ::testing::Test {
protected:
    void SetUp() override {
        r.sim.AddDongle();
        // No refresh comes before this, so the lookup itself has to find the new dongle and open
        // its session. The Clear() below drops whatever that sent, and the tests count from zero.
        device = &FirstDongle();
        r.Clear();
    }
    RecordingSim r;
    DongleDevice* device = nullptr;
};

TEST_F(Rsa, GenerateEncryptDecryptInEverySlot) {
    for (std::int16_t slot = 0; slot <= 2; ++slot) {
        SCOPED_TRACE(slot);
        r.Clear();
        ASSERT_EQ(Dongle_GenerateRsaKeyPair(*device, slot), 1);
        ASSERT_EQ(r.requests.size(), 3u);
        struct Write {
            int command, slot, offset, whole, length;
        };
        // The 330-byte private blob is too long for one request and goes out as 200 bytes at
        // offset 0 and 130 at offset 200. The 136-byte public blob fits into a single request, so
        // its length equals its whole size.
        const Write expected[] = {{74, slot, 0, 330, 200}, {74, slot, 200, 330, 130}, {75, slot, 0, 136, 136}};
        for (int i = 0; i < 3; ++i) {
            const auto& q = r.requests[static_cast<std::size_t>(i)];
            EXPECT_EQ(q.command(), expected[i].command);
            EXPECT_EQ(q.param(0), expected[i].slot);
            // Offset and whole size are sent low byte first. For 330 the two bytes are 0x4A and
            // 0x01, and 74 + 256 = 330. The shift binds tighter than the |, so no parentheses are
            // needed.
            EXPECT_EQ(q.param(1) | q.param(2) << 8, expected[i].offset);
            EXPECT_EQ(q.param(3) | q.param(4) << 8, expected[i].whole);
            EXPECT_EQ(q.dataLength(), expected[i].length);
        }

        // 117 bytes is the longest message the 128-byte block takes; EncryptionRefusals shows 118
        // being refused.
        Bytes message(117);
        for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i + slot);
        std::uint8_t cipher[128];
        std::int32_t cipherLength = 0;
        ASSERT_EQ(Dongle_RsaEncrypt(*device, slot, message.data(), 117, cipher, &cipherLength), 1);
        EXPECT_EQ(cipherLength, 128);

        r.Clear();
        std::uint8_t plain[246];
        // Goes in as the capacity of plain and comes back as the message length. A terminating
        // zero follows the message, at plain[117] here, so the buffer needs room for one byte more
        // than the text.
        std::int16_t plainLength = sizeof plain;
        ASSERT_EQ(Dongle_RsaDecrypt(*device, slot, cipher, 128, plain, &plainLength), 1);
        EXPECT_EQ(Bytes(plain, plain + plainLength), message);
        EXPECT_EQ(plain[plainLength], 0);
        ASSERT_EQ(r.requests.size(), 1u);
        // 15 header bytes, 1 slot byte and 128 cipher bytes make 144; the slot leads the data
        // instead of travelling as a parameter.
        EXPECT_EQ(r.requests[0].bytes.size(), 144u);
        EXPECT_EQ(r.requests[0].data().at(0), slot);
    }
}

TEST_F(Rsa, EncryptionRefusals) {
    ASSERT_EQ(Dongle_GenerateRsaKeyPair(*device, 0), 1);
    const Bytes message(118, 0x55);
    std::uint8_t cipher[128];
    std::int32_t cipherLength = 0;
    EXPECT_EQ(Dongle_RsaEncrypt(*device, 0, message.data(), 118, cipher, &cipherLength), 0);
    EXPECT_EQ(device->lastError, -306);
    // An empty message is encrypted like any other and is not an error.
    EXPECT_EQ(Dongle_RsaEncrypt(*device, 0, message.data(), 0, cipher, &cipherLength), 1);

    for (const std::int16_t slot : {std::int16_t{-1}, std::int16_t{3}}) {
        r.Clear();
        // Preset to a value the call must overwrite, so the 0 checked below is known to come from
        // this refusal.
        device->lastError = -1;
        EXPECT_EQ(Dongle_RsaEncrypt(*device, slot, message.data(), 10, cipher, &cipherLength), 0);
        EXPECT_EQ(device->lastError, 0);
        EXPECT_TRUE(r.requests.empty());
    }
    // An empty slot's public key does not decode: the decoder's code is reported.
    r.Clear();
    // The loop above left 0 here, so a negative value afterwards must have been set by this call.
    // Slot 2 is empty because the test generated a pair in slot 0 alone.
    const std::int16_t before = device->lastError;
    EXPECT_EQ(Dongle_RsaEncrypt(*device, 2, message.data(), 10, cipher, &cipherLength), 0);
    EXPECT_NE(device->lastError, before);
    EXPECT_LT(device->lastError, 0);
}

TEST_F(Rsa, LockedSlotRefusesANewKeyPairWithMinus9) {
    ASSERT_EQ(Dongle_GenerateRsaKeyPair(*device, 1), 1);
    r.Clear();
    // Any nonzero argument locks: 5 and 1 both send command 76, while 0 sends the unlocking
    // command 77. The calls run lock, unlock, lock, which leaves the slot locked for the refusal
    // below.
    ASSERT_EQ(Dongle_LockRsaKeyPair(*device, 1, 5), 1);
    ASSERT_EQ(Dongle_LockRsaKeyPair(*device, 1, 0), 1);
    ASSERT_EQ(Dongle_LockRsaKeyPair(*device, 1, 1), 1);
    EXPECT_EQ(r.Commands(), (Bytes{76, 77, 76}));
    // Lock and unlock carry identical data although the caller passes none; the command number
    // tells them apart.
    EXPECT_EQ(r.requests[0].data(), r.requests[1].data());
    EXPECT_EQ(r.requests[0].param(0), 1);
    EXPECT_TRUE(r.sim.Dongle(0).State().rsa[1].lock.locked);

    EXPECT_EQ(Dongle_GenerateRsaKeyPair(*device, 1), 0);
    EXPECT_EQ(device->lastError, kApiErrLocked);
    ASSERT_EQ(Dongle_LockRsaKeyPair(*device, 1, 0), 1);
    EXPECT_EQ(Dongle_GenerateRsaKeyPair(*device, 1), 1);
}

TEST_F(Rsa, SlotOutOfRangeFailsWithZeroAfterGenerating) {
    device->lastError = -1;
    EXPECT_EQ(Dongle_GenerateRsaKeyPair(*device, 3), 0);
    EXPECT_EQ(device->lastError, 0);
    EXPECT_TRUE(r.requests.empty());
    std::uint8_t blob[244];
    EXPECT_EQ(Dongle_GetRsaPublicKey(*device, 3, blob), 0);
    EXPECT_EQ(Dongle_LockRsaKeyPair(*device, -2, 1), 0);
    std::int16_t length = 10;
    EXPECT_EQ(Dongle_RsaDecrypt(*device, 3, blob, 1, blob, &length), 0);
    EXPECT_TRUE(r.requests.empty());
}

// The key files are written under relative names, so each test runs inside a fresh temporary
// directory. The current directory belongs to the whole process, which is why TearDown restores it
// before deleting the temporary one.
class KeyFiles : public Rsa {
protected:
    void SetUp() override {
        Rsa::SetUp();
        char pattern[] = "/tmp/vorn-keyfiles-XXXXXX";
        // mkdtemp fills in the X characters of the local array and returns a pointer to it; the
        // string member keeps a copy that outlives SetUp.
        directory = mkdtemp(pattern);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(directory);
    }
    void TearDown() override {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(directory);
    }
    // A missing file reads as empty, so the size checks in the tests also prove that the file
    // exists.
    static Bytes Read(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    std::string directory;
    std::filesystem::path previous;
};

TEST_F(KeyFiles, MinusOneWritesBothBlobsPrivatelyAndSendsNothing) {
    ASSERT_EQ(Dongle_GenerateRsaKeyPair(*device, kKeyPairFiles), 1);
    EXPECT_TRUE(r.requests.empty());
    const Bytes privateKey = Read(kPrivateKeyFileName);
    const Bytes publicKey = Read(kPublicKeyFileName);
    ASSERT_EQ(privateKey.size(), 330u);
    ASSERT_EQ(publicKey.size(), 136u);
    EXPECT_EQ(publicKey[0], 0x6E);
    EXPECT_EQ(publicKey[1], 0x80);
    // The fixed bytes at both ends are compared. The 128 bytes between them (136 - 2 - 6) differ
    // from one key pair to the next.
    EXPECT_EQ(Bytes(publicKey.end() - 6, publicKey.end()), (Bytes{0x65, 0x04, 0x00, 0x01, 0x00, 0x01}));
    for (const char* name : {kPrivateKeyFileName, kPublicKeyFileName}) {
        struct stat info {};
        ASSERT_EQ(stat(name, &info), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for anyone else.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
}

TEST_F(KeyFiles, PlantedSymlinkIsReplacedNotFollowed) {
    const std::string target = directory + "/elsewhere";
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(symlink(target.c_str(), kPrivateKeyFileName), 0);
    ASSERT_EQ(Dongle_GenerateRsaKeyPair(*device, kKeyPairFiles), 1);
    EXPECT_EQ(Dongle_LastKeyFileError(), 0);
    std::ifstream in(target);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
    struct stat info {};
    // lstat looks at the name itself. stat would follow a surviving link and report the regular
    // file behind it, and the check would pass wrongly.
    ASSERT_EQ(lstat(kPrivateKeyFileName, &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link itself was replaced by the new file";
    EXPECT_EQ(Read(kPrivateKeyFileName).size(), 330u);
}

TEST_F(KeyFiles, AFileThatCannotBeWrittenGivesItsErrnoAndLeavesNothing) {
    ASSERT_EQ(mkdir(kPrivateKeyFileName, 0700), 0); // a directory cannot be renamed over
    // Out-of-range slots reset lastError to 0, but a file failure leaves it alone and reports
    // through Dongle_LastKeyFileError, so the preset value has to survive.
    device->lastError = -5;
    EXPECT_EQ(Dongle_GenerateRsaKeyPair(*device, kKeyPairFiles), 0);
    EXPECT_EQ(device->lastError, -5) << "a file that cannot be written leaves lastError";
    EXPECT_EQ(Dongle_LastKeyFileError(), EISDIR);
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        EXPECT_EQ(entry.path().filename(), kPrivateKeyFileName) << "no temporary file stays";
        ++entries;
    }
    // The one entry is the directory made above, which also shows that no public key file is left
    // behind when the private one fails.
    EXPECT_EQ(entries, 1u);
}

} // namespace
} // namespace vorn
