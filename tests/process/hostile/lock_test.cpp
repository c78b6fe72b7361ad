// Per-device locks against a second local user: a user who may not open the
// device can neither split nor hold its lock; a user who may open it can hold
// it, and then the bound ends the other's wait with "busy"; two users share
// one lock whatever fs.protected_regular says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "device/device_table.h"
#include "device/link.h"
#include "device/link_reason.h"
#include "device/platform.h"
#include "platform/named_lock.h"
#include "support/child_process.h"
#include "support/second_user.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using linux_platform::NamedLock_Close;
using linux_platform::NamedLock_Create;
using linux_platform::NamedLock_Release;
using linux_platform::NamedLock_Wait;
using linux_platform::NamedLock_WaitFor;
using testing::Child_StartAs;
using testing::Child_Wait;
using testing::kSecondUser;
using testing::kThirdUser;
using testing::TempDir;

constexpr char kName[] = "Global\\/hidraw7"; // what Lock_MakeName gives; the path decides

// A child reports one byte through a pipe; the parent waits for it.
struct Pipe {
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (fds[0] >= 0) close(fds[0]);
        fds[0] = -1;
    }
    void CloseWrite() {
        if (fds[1] >= 0) close(fds[1]);
        fds[1] = -1;
    }
    bool Say() const { return write(fds[1], "x", 1) == 1; }
    bool Hear() const {
        char byte = 0;
        return read(fds[0], &byte, 1) == 1;
    }
    int fds[2] = {-1, -1};
};

// A directory others may enter holding a character device node of our own,
// as /dev holds a hidraw node: root's, not replaceable by anybody else.
class SecondUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to become other users and to make device nodes";
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        node = dir / "hidraw7";
    }
    void MakeNode(mode_t mode) {
        ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << "a node like /dev/null";
        ASSERT_EQ(chmod(node.c_str(), mode), 0);
    }
    TempDir dir;
    std::string node;
};

TEST_F(SecondUser, WhoMayNotOpenTheNodeCanNeitherSplitNorHoldItsLock) {
    MakeNode(0600);
    const LockHandle mine = NamedLock_Create(node.c_str(), kName);
    ASSERT_NE(mine, kNoLock);
    ASSERT_EQ(NamedLock_WaitFor(mine, 0), LockWaitResult::kAcquired);
    const std::string node_ = node;
    const std::string dir_ = dir.path();
    const pid_t other = Child_StartAs(kSecondUser, [&] {
        if (NamedLock_Create(node_.c_str(), kName) != kNoLock) return 2; // holding it needs an open
        if (unlink(node_.c_str()) == 0 || rename("/dev/null", node_.c_str()) == 0) return 3;
        const int planted = open((dir_ + "/hidraw7.new").c_str(), O_CREAT | O_WRONLY | O_EXCL, 0666);
        if (planted >= 0) return 4; // nothing can be put beside it to swap in
        return 0;
    });
    EXPECT_EQ(Child_Wait(other, 10), 0);

    // The lock is still the node's: another open of it waits for us.
    const LockHandle again = NamedLock_Create(node.c_str(), kName);
    ASSERT_NE(again, kNoLock);
    EXPECT_EQ(NamedLock_WaitFor(again, 20), LockWaitResult::kBusy);
    NamedLock_Release(mine);
    EXPECT_EQ(NamedLock_WaitFor(again, 0), LockWaitResult::kAcquired);
    NamedLock_Close(again);
    NamedLock_Close(mine);
}

TEST_F(SecondUser, CannotReachTheLockOfASimulatedDongle) {
    TempDir simDir; // 0700, ours: the simulator's socket directory
    const std::string path = "sim:" + (simDir / "d.hid");
    const LockHandle mine = NamedLock_Create(path.c_str(), kName);
    ASSERT_NE(mine, kNoLock);
    ASSERT_EQ(NamedLock_WaitFor(mine, 0), LockWaitResult::kAcquired);
    const std::string lockFile = simDir / "d.hid.lock";
    const std::string simPath = simDir.path();
    const pid_t other = Child_StartAs(kSecondUser, [&] {
        if (NamedLock_Create(path.c_str(), kName) != kNoLock) return 2;
        if (open(lockFile.c_str(), O_RDONLY | O_NONBLOCK) >= 0) return 3;
        if (unlink(lockFile.c_str()) == 0 || symlink("/dev/null", (simPath + "/x").c_str()) == 0) return 4;
        return 0;
    });
    EXPECT_EQ(Child_Wait(other, 10), 0);
    NamedLock_Close(mine);
}

// The one test that waits out the platform's whole bound, through the link.
TEST_F(SecondUser, WhoMayOpenTheNodeHoldsItUntilTheBoundEndsTheWaitAsBusy) {
    MakeNode(0666); // the udev rule admits this user
    Pipe held;
    Pipe done;
    const std::string node_ = node;
    const pid_t holder = Child_StartAs(kSecondUser, [&] {
        held.CloseRead();
        done.CloseWrite();
        const LockHandle lock = NamedLock_Create(node_.c_str(), kName);
        if (lock == kNoLock || NamedLock_WaitFor(lock, 0) != LockWaitResult::kAcquired) return 2;
        if (!held.Say()) return 3;
        done.Hear(); // until the parent closes its end
        return 0;
    });
    held.CloseWrite();
    done.CloseRead();
    ASSERT_TRUE(held.Hear());

    DeviceSlot slot{};
    slot.kind = kDeviceHid;
    slot.handle = 0x7777; // never reached: the exchange stops at the lock
    std::snprintf(slot.path, sizeof slot.path, "%s", node.c_str());
    slot.lock = LinuxPlatform().lockCreate(slot.path, kName);
    ASSERT_NE(slot.lock, kNoLock);
    LinkReason_Clear();
    const std::uint8_t apdu[] = {0x80, 0xCA, 0x07, 0x00, 0x01};
    std::uint8_t response[256];
    std::size_t length = 255;
    EXPECT_EQ(Link_Apdu(slot, apdu, sizeof apdu, response, &length), -1);
    EXPECT_EQ(LinkReason_Last(), LinkReason::kBusy);

    done.CloseWrite();
    EXPECT_EQ(Child_Wait(holder, 10), 0);
    EXPECT_EQ(NamedLock_WaitFor(slot.lock, 0), LockWaitResult::kAcquired) << "the holder's end freed it";
    LinuxPlatform().lockRelease(slot.lock);
    LinuxPlatform().lockClose(slot.lock);
    LinkReason_Clear();
}

// fs.protected_regular set for the test, the old value put back afterwards.
class ProtectedRegular {
public:
    static constexpr char kPath[] = "/proc/sys/fs/protected_regular";
    explicit ProtectedRegular(const std::string& value) {
        std::ifstream in(kPath);
        ok_ = static_cast<bool>(in >> previous_) && Write(value);
    }
    ~ProtectedRegular() {
        if (ok_) Write(previous_);
    }
    bool ok() const { return ok_; }

private:
    static bool Write(const std::string& value) {
        std::ofstream out(kPath);
        out << value << '\n';
        out.close();
        return !out.fail();
    }
    std::string previous_;
    bool ok_ = false;
};

TEST_F(SecondUser, TwoOtherUsersShareOneLockUnderProtectedRegular) {
    const ProtectedRegular setting("1");
    if (!setting.ok()) GTEST_SKIP() << "fs.protected_regular cannot be set here";
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0); // sticky and world-writable, as /dev/shm is
    MakeNode(0666);

    Pipe held;
    Pipe release;
    Pipe busy;
    const std::string node_ = node;
    const pid_t first = Child_StartAs(kSecondUser, [&] {
        release.CloseWrite();
        const LockHandle lock = NamedLock_Create(node_.c_str(), kName);
        if (lock == kNoLock || NamedLock_WaitFor(lock, 0) != LockWaitResult::kAcquired) return 2;
        if (!held.Say()) return 3;
        release.Hear();
        return 0; // ends holding it
    });
    ASSERT_TRUE(held.Hear());
    const pid_t second = Child_StartAs(kThirdUser, [&] {
        release.CloseWrite(); // only the parent may end the first user's hold
        const LockHandle lock = NamedLock_Create(node_.c_str(), kName);
        if (lock == kNoLock) return 2; // the other user's lock must be reachable
        if (NamedLock_WaitFor(lock, 20) != LockWaitResult::kBusy) return 3; // and the same lock
        if (!busy.Say()) return 4;
        return NamedLock_Wait(lock) == LockWaitResult::kAcquired ? 0 : 5;
    });
    ASSERT_TRUE(busy.Hear()) << "status " << Child_Wait(second, 1);
    release.CloseWrite();
    EXPECT_EQ(Child_Wait(first, 10), 0);
    EXPECT_EQ(Child_Wait(second, 10), 0);
}

} // namespace
} // namespace vorn
