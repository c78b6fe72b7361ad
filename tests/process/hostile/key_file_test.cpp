// Key files against a second local user who plants a file or a link under a
// key file's name in a directory everybody may write to: the key never goes
// into the planted file or through the link, and the planter reads no key.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dongle/dongle_device.h"
#include "dongle/rsa_ops.h"
#include "support/child_process.h"
#include "support/second_user.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::Child_StartAs;
using testing::Child_Wait;
using testing::kSecondUser;
using testing::kThirdUser;
using testing::TempDir;

int GenerateKeyFiles() {
    DongleDevice detached{};
    detached.card.handle = -1;
    return Dongle_GenerateRsaKeyPair(detached, kKeyPairFiles);
}

std::vector<std::string> Names(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A sticky directory everybody may write to, as /tmp is.
class PlantedKeyFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to become other users";
        ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
    }
    // The second user plants a world-writable file under name.
    void PlantFile(const char* name) {
        const std::string path = shared / name;
        const pid_t planter = Child_StartAs(kSecondUser, [&] {
            const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
            return fd >= 0 && fchmod(fd, 0666) == 0 ? 0 : 2;
        });
        ASSERT_EQ(Child_Wait(planter, 10), 0);
    }
    TempDir shared;
};

TEST_F(PlantedKeyFile, AnotherUsersFileStopsAWriterWhoMayNotReplaceIt) {
    PlantFile(kPrivateKeyFileName);
    const std::string directory = shared.path();
    const pid_t writer = Child_StartAs(kThirdUser, [&] {
        if (chdir(directory.c_str()) != 0) return 2;
        if (GenerateKeyFiles() != 0) return 3;
        return Dongle_LastKeyFileError() == EPERM ? 0 : 4; // the sticky bit refuses the rename
    });
    EXPECT_EQ(Child_Wait(writer, 30), 0);
    EXPECT_EQ(Content(shared / kPrivateKeyFileName), "") << "the key went into the planted file";
    EXPECT_EQ(Names(shared.path()), std::vector<std::string>{kPrivateKeyFileName})
        << "no temporary file and no public key file stays";
}

TEST_F(PlantedKeyFile, APlantedFileOrLinkIsReplacedAndItsOwnerReadsNoKey) {
    // A root-only file the link points at.
    TempDir rootOnly;
    const std::string target = rootOnly / "secret";
    { std::ofstream(target) << "root's own"; }
    const std::string linkPath = shared / kPublicKeyFileName;
    const pid_t linker = Child_StartAs(kSecondUser, [&] { return symlink(target.c_str(), linkPath.c_str()) == 0 ? 0 : 2; });
    ASSERT_EQ(Child_Wait(linker, 10), 0);

    // The planter keeps its file open, to read whatever is written into it.
    const std::string planted = shared / kPrivateKeyFileName;
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t planter = Child_StartAs(kSecondUser, [&] {
        close(ready[0]);
        close(go[1]);
        const int fd = open(planted.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
        if (fd < 0 || write(ready[1], "r", 1) != 1) return 2;
        char byte = 0;
        if (read(go[0], &byte, 1) != 1) return 3;
        char key[512];
        return pread(fd, key, sizeof key, 0) == 0 ? 0 : 4; // it got no key
    });
    close(ready[1]);
    close(go[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(shared.path());
    const int generated = GenerateKeyFiles(); // as root, who may replace others' files
    std::filesystem::current_path(previous);
    EXPECT_EQ(generated, 1);
    EXPECT_EQ(write(go[1], "g", 1), 1);
    EXPECT_EQ(Child_Wait(planter, 10), 0) << "the planter read the key through its descriptor";
    close(ready[0]);
    close(go[1]);

    EXPECT_EQ(Content(target), "root's own") << "written through the link";
    for (const auto& [name, size] : {std::pair{kPrivateKeyFileName, 330}, std::pair{kPublicKeyFileName, 136}}) {
        struct stat info {};
        ASSERT_EQ(lstat((shared / name).c_str(), &info), 0) << name;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
        EXPECT_EQ(info.st_uid, 0u) << name;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
        EXPECT_EQ(info.st_size, size) << name;
    }
    EXPECT_EQ(Names(shared.path()), (std::vector<std::string>{kPrivateKeyFileName, kPublicKeyFileName}));
}

} // namespace
} // namespace vorn
