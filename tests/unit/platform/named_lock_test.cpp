// Per-device locks: what a device path locks, the refusals that keep a lock
// from being redirected, and the bounded wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/named_lock.h"
#include "support/temp_dir.h"

namespace vorn::linux_platform {
namespace {

using vorn::testing::TempDir;

// True when another open of path cannot take the lock: the lock is that inode.
bool HeldThrough(const std::string& path) {
    // An flock lock belongs to the open file description, so this separate open conflicts with a
    // lock held by the same process. O_NONBLOCK keeps the open from hanging if the path is a FIFO.
    const int probe = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    // A path that cannot be opened counts as not held.
    if (probe < 0) return false;
    const bool held = flock(probe, LOCK_EX | LOCK_NB) != 0;
    // The probe must give back a lock it managed to take, so that asking leaves the state as it
    // was.
    if (!held) flock(probe, LOCK_UN);
    close(probe);
    return held;
}

// Lock files for simulated dongles are accepted only in a directory closed to others, so the
// fixture sets mode 0700 explicitly instead of relying on the umask or on how the directory was
// made.
class PrivateDir : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    }
    std::string SimPath(const std::string& socket) const { return "sim:" + (dir / socket); }
    TempDir dir;
};

TEST_F(PrivateDir, ThePathChoosesWhatIsLocked) {
    struct Case {
        std::string path;     // device path
        std::string lockedAt; // the inode the lock must be
    };
    const Case cases[] = {
        {SimPath("a.hid"), dir / "a.hid.lock"},
        {SimPath("b.drv"), dir / "b.drv.lock"},
        {"/dev/null", "/dev/null"}, // a device node: the node itself
    };
    for (const Case& c : cases) {
        // All cases pass the same name, so only the device path can account for the different
        // inodes that end up locked.
        const LockHandle lock = NamedLock_Create(c.path.c_str(), "Global\\same-name-for-all");
        ASSERT_NE(lock, kNoLock) << c.path;
        ASSERT_EQ(NamedLock_WaitFor(lock, 0), LockWaitResult::kAcquired) << c.path;
        EXPECT_TRUE(HeldThrough(c.lockedAt)) << c.path;
        NamedLock_Release(lock);
        EXPECT_FALSE(HeldThrough(c.lockedAt)) << c.path;
        NamedLock_Close(lock);
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link at the lock name would fail the regular-file
    // check.
    ASSERT_EQ(lstat((dir / "a.hid.lock").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // %5C is the escaped backslash of the name; a file here would mean that the name had been used
    // to create a shared object.
    EXPECT_EQ(access("/dev/shm/Global%5Csame-name-for-all", F_OK), -1) << "nothing in /dev/shm";
}

TEST_F(PrivateDir, TwoOpensOfOneSimulatedDongleExcludeEachOther) {
    // Under this umask a file requested with 0600 is created as 0400, without write permission for
    // its owner.
    const mode_t previous = umask(0277); // a narrow umask must not make the next open refuse the file
    const LockHandle first = NamedLock_Create(SimPath("d.hid").c_str(), "x");
    // The umask belongs to the whole process, so it is restored before the second open and before
    // anything else creates files.
    umask(previous);
    // Two handles in one process stand in for two programs: each has its own open of the lock
    // file, so they compete as separate processes would.
    const LockHandle second = NamedLock_Create(SimPath("d.hid").c_str(), "x");
    ASSERT_NE(first, kNoLock);
    ASSERT_NE(second, kNoLock);
    ASSERT_EQ(NamedLock_WaitFor(first, 0), LockWaitResult::kAcquired);
    EXPECT_EQ(NamedLock_WaitFor(second, 20), LockWaitResult::kBusy);
    NamedLock_Release(first);
    EXPECT_EQ(NamedLock_WaitFor(second, 0), LockWaitResult::kAcquired);
    NamedLock_Release(second);
    NamedLock_Close(first);
    // The second handle stays usable after the first one is closed, and a released lock can be
    // taken again through the same handle.
    EXPECT_EQ(NamedLock_WaitFor(second, 0), LockWaitResult::kAcquired);
    NamedLock_Close(second);
}

TEST_F(PrivateDir, RefusesWhatCouldRedirectOrHideTheLock) {
    const std::string shared = dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    const std::string plain = dir / "plain";
    // The target of the planted links, and also the regular file that is offered as a device node
    // further down. The descriptor is closed at once because only the file is needed.
    close(open(plain.c_str(), O_CREAT | O_WRONLY, 0600));
    struct Case {
        const char* what;
        // Runs just before the create call of its own case. Each planted object has its own name,
        // so one case cannot cause the refusal of another.
        std::function<void()> plant; // puts something under the name first
        std::string path;
    };
    const Case cases[] = {
        {"a directory others can read", [] {}, "sim:" + shared + "/a.hid"},
        {"a relative socket path", [] {}, "sim:a.hid"},
        {"a socket name that is no file name", [] {}, "sim:" + dir.path() + "/"},
        {"a symlink at the lock name",
         [&] { ASSERT_EQ(symlink(plain.c_str(), (dir / "s.hid.lock").c_str()), 0); }, SimPath("s.hid")},
        {"a FIFO at the lock name", [&] { ASSERT_EQ(mkfifo((dir / "f.hid.lock").c_str(), 0600), 0); },
         SimPath("f.hid")},
        {"a directory at the lock name", [&] { ASSERT_EQ(mkdir((dir / "d.hid.lock").c_str(), 0700), 0); },
         SimPath("d.hid")},
        {"a hard link at the lock name",
         [&] { ASSERT_EQ(link(plain.c_str(), (dir / "h.hid.lock").c_str()), 0); }, SimPath("h.hid")},
        {"a regular file as device node", [] {}, plain},
        {"a symlink to a device node",
         [&] { ASSERT_EQ(symlink("/dev/null", (dir / "node-link").c_str()), 0); }, dir / "node-link"},
        {"a node that does not exist", [] {}, dir / "missing"},
    };
    for (const Case& c : cases) {
        c.plant();
        // Every refusal looks the same to the caller, so the case text is what tells a failed
        // expectation apart.
        EXPECT_EQ(NamedLock_Create(c.path.c_str(), "Global\\x"), kNoLock) << c.what;
    }
    EXPECT_EQ(NamedLock_Create(nullptr, "Global\\x"), kNoLock);
}

// Another tool of the same user (flock(1)) made the lock file with a wider
// mode: it is the user's own single file, so it is tightened and used, and
// the dongle keeps working.
TEST_F(PrivateDir, TightensAndUsesTheUsersOwnLockFileOfAWiderMode) {
    const std::string lockFile = dir / "w.hid.lock";
    const int fd = open(lockFile.c_str(), O_CREAT | O_WRONLY, 0600);
    // fchmod sets exactly 0644, whereas the mode given to open would first be reduced by the
    // umask.
    ASSERT_EQ(fchmod(fd, 0644), 0);
    close(fd);
    const LockHandle lock = NamedLock_Create(SimPath("w.hid").c_str(), "Global\\x");
    ASSERT_NE(lock, kNoLock);
    EXPECT_EQ(NamedLock_WaitFor(lock, 0), LockWaitResult::kAcquired);
    struct stat info {};
    ASSERT_EQ(stat(lockFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    NamedLock_Close(lock);

    std::string reason;
    // The second name raises the link count of the lock file to 2. The same file was accepted
    // above with one link, so the count alone turns it into a refusal.
    ASSERT_EQ(link(lockFile.c_str(), (dir / "second-name").c_str()), 0);
    // The file opener is called directly because it reports a reason, which NamedLock_Create does
    // not hand back.
    EXPECT_EQ(linux_platform::PrivateLockFile_Open(dir.path().c_str(), "w.hid.lock", &reason), -1);
    EXPECT_EQ(reason, "has 2 links (a hard link to another file)");
}

TEST(NamedLockWait, IsBoundedAndAHandleThatIsNoLockFails) {
    // A missing lock must be told apart from a busy one: waiting longer could help with kBusy but
    // never with kFailed.
    EXPECT_EQ(NamedLock_WaitFor(kNoLock, 0), LockWaitResult::kFailed);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    const std::string path = "sim:" + (dir / "b.hid");
    const LockHandle holder = NamedLock_Create(path.c_str(), "x");
    const LockHandle waiter = NamedLock_Create(path.c_str(), "x");
    ASSERT_EQ(NamedLock_WaitFor(holder, 0), LockWaitResult::kAcquired);
    EXPECT_EQ(NamedLock_WaitFor(waiter, 30), LockWaitResult::kBusy);
    EXPECT_TRUE(HeldThrough(dir / "b.hid.lock")) << "a wait that gave up leaves the holder's lock alone";
    NamedLock_Close(holder); // the holder ends without releasing: the lock is free
    // The waiter that gave up earlier uses the same handle again; a timeout does not spoil it.
    EXPECT_EQ(NamedLock_WaitFor(waiter, 30), LockWaitResult::kAcquired);
    NamedLock_Close(waiter);
}

} // namespace
} // namespace vorn::linux_platform
