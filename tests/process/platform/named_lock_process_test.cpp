// Per-device locks across processes: mutual exclusion between forked
// contenders, a holder killed with SIGKILL gives the lock up, and a forked
// child that closes the lock it inherited leaves its parent holding it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include "platform/named_lock.h"
#include "support/temp_dir.h"

namespace vorn::linux_platform {
namespace {

using vorn::testing::TempDir;

struct Shared {
    std::atomic<int> inside;
    std::atomic<int> maxInside;
    std::atomic<int> entries;
};

TEST(NamedLockProcesses, ContendersAreMutuallyExcluded) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    const std::string path = "sim:" + (dir / "contended.hid");
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* shared = new (memory) Shared{};
    constexpr int kProcesses = 4;
    constexpr int kRounds = 200;

    pid_t children[kProcesses];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each process opens the lock by name for itself, as separate programs do.
            const LockHandle lock = NamedLock_Create(path.c_str(), "Global\\contended");
            if (lock == kNoLock) _exit(2);
            for (int i = 0; i < kRounds; ++i) {
                if (NamedLock_Wait(lock) != LockWaitResult::kAcquired) _exit(3);
                const int now = ++shared->inside;
                int seen = shared->maxInside.load();
                while (now > seen && !shared->maxInside.compare_exchange_weak(seen, now)) {
                }
                ++shared->entries;
                usleep(50);
                --shared->inside;
                NamedLock_Release(lock);
            }
            NamedLock_Close(lock);
            _exit(0);
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    EXPECT_EQ(shared->maxInside.load(), 1) << "two processes held the lock at once";
    EXPECT_EQ(shared->entries.load(), kProcesses * kRounds);
    munmap(memory, sizeof(Shared));
}

TEST(NamedLockProcesses, HolderKilledWithSigkillReleasesTheLock) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    const std::string path = "sim:" + (dir / "killed.hid");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const LockHandle lock = NamedLock_Create(path.c_str(), "Global\\killed");
        if (lock == kNoLock || NamedLock_Wait(lock) != LockWaitResult::kAcquired) _exit(2);
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(3);
        for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);

    const LockHandle lock = NamedLock_Create(path.c_str(), "Global\\killed");
    ASSERT_NE(lock, kNoLock);
    const int probe = open((dir / "killed.hid.lock").c_str(), O_RDONLY);
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), -1) << "the holder has it";

    ASSERT_EQ(kill(holder, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0) << "a dead holder's lock is free";
    flock(probe, LOCK_UN);
    close(probe);
    EXPECT_EQ(NamedLock_Wait(lock), LockWaitResult::kAcquired);
    NamedLock_Release(lock);
    NamedLock_Close(lock);
}

// A child after fork() closes the lock descriptors it inherited (its parent's
// sessions), never unlocking them: the parent, which keeps its own
// descriptor, still holds the lock after the child's exit. Both kinds in use:
// the simulator's lock file and the lock on the device node itself.
TEST(NamedLockProcesses, AChildClosingItsInheritedLockLeavesTheParentHoldingIt) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    // A character device stands in for the hidraw node (the lock is on its inode).
    const std::string node = "/dev/null";
    const std::string simPath = "sim:" + (dir / "forked.hid");
    struct Kind {
        const char* what;
        std::function<LockHandle()> open;
    } kinds[] = {
        {"lock file", [&] { return NamedLock_Create(simPath.c_str(), "Global\\forked"); }},
        {"device node", [&] { return NamedLock_OpenNode(node.c_str()); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const LockHandle held = kind.open();
        ASSERT_NE(held, kNoLock);
        ASSERT_EQ(NamedLock_Wait(held), LockWaitResult::kAcquired);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            NamedLock_Close(held);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const LockHandle other = kind.open();  // another user's view: a description of its own
        ASSERT_NE(other, kNoLock);
        EXPECT_EQ(NamedLock_WaitFor(other, 50), LockWaitResult::kBusy) << "the parent still holds it";
        NamedLock_Release(held);
        EXPECT_EQ(NamedLock_WaitFor(other, 1000), LockWaitResult::kAcquired);
        NamedLock_Release(other);
        NamedLock_Close(other);
        NamedLock_Close(held);
    }
}

} // namespace
} // namespace vorn::linux_platform
