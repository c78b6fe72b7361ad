// Lock files: the name encoding, and the refusals that keep another user from
// splitting or redirecting a lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/named_lock.h"
#include "support/temp_dir.h"

namespace vorn::linux_platform {
namespace {

using vorn::testing::TempDir;

TEST(NamedLockFileName, PercentEncodesEverythingOutsideTheSafeSet) {
    EXPECT_EQ(NamedLock_FileName("Global\\/dev/hidraw0"), "Global%5C%2Fdev%2Fhidraw0");
    EXPECT_EQ(NamedLock_FileName("a-b_c.D9"), "a-b_c.D9");
    EXPECT_EQ(NamedLock_FileName("x y%"), "x%20y%25");
    EXPECT_EQ(NamedLock_FileName("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(NamedLock_FileName("../../etc/passwd"), "..%2F..%2Fetc%2Fpasswd");
}

TEST(NamedLock, CreatesA0644FileAndLocksIt) {
    TempDir dir;
    const mode_t previous = umask(077);
    const LockHandle lock = NamedLock_CreateIn(dir.path(), "Global\\x");
    umask(previous);
    ASSERT_NE(lock, kNoLock);
    struct stat info {};
    ASSERT_EQ(stat((dir / "Global%5Cx").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u) << "every user must be able to open the lock";

    EXPECT_EQ(NamedLock_Wait(lock), LockWaitResult::kAcquired);
    const int other = open((dir / "Global%5Cx").c_str(), O_RDONLY);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1) << "held by the first open";
    NamedLock_Release(lock);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    NamedLock_Close(lock);
}

TEST(NamedLock, RefusesFilesThatAreNotPlainAndPrivate) {
    TempDir dir;
    ASSERT_EQ(symlink("/etc/hostname", (dir / "link").c_str()), 0);
    EXPECT_EQ(NamedLock_CreateIn(dir.path(), "link"), kNoLock) << "symlinks are not followed";
    ASSERT_EQ(mkdir((dir / "dir").c_str(), 0755), 0);
    EXPECT_EQ(NamedLock_CreateIn(dir.path(), "dir"), kNoLock);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(NamedLock_CreateIn(dir.path(), "fifo"), kNoLock);
    const int made = open((dir / "plain").c_str(), O_CREAT | O_WRONLY, 0644);
    close(made);
    ASSERT_EQ(link((dir / "plain").c_str(), (dir / "hardlink").c_str()), 0);
    EXPECT_EQ(NamedLock_CreateIn(dir.path(), "hardlink"), kNoLock) << "a second name for another file";
    EXPECT_EQ(NamedLock_CreateIn(dir.path(), ""), kNoLock);
}

TEST(NamedLock, AnotherUsersFileIsUsedOnlyWhenOthersCannotWriteIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TempDir dir;
    for (const mode_t mode : {mode_t{0644}, mode_t{0666}}) {
        const std::string name = "owned" + std::to_string(mode);
        const int fd = open((dir / name).c_str(), O_CREAT | O_WRONLY, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fchown(fd, nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(fchmod(fd, mode), 0);
        close(fd);
        const LockHandle lock = NamedLock_CreateIn(dir.path(), name.c_str());
        if (mode == 0644) {
            EXPECT_NE(lock, kNoLock);
            NamedLock_Close(lock);
        } else {
            EXPECT_EQ(lock, kNoLock) << "writable by others";
        }
    }
}

} // namespace
} // namespace vorn::linux_platform
