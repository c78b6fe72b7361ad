// The runtime directory holds the simulator sockets: it must be the user's own
// and closed to everybody else.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/runtime_dir.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using vorn::testing::TempDir;

// Puts the variable back when the scope ends, also when a failed ASSERT leaves the test early, so
// later tests in the process see the original environment.
class EnvironmentVariable {
public:
    explicit EnvironmentVariable(const char* name) : name_(name) {
        const char* value = std::getenv(name);
        // The value is copied because a later setenv may invalidate the pointer that getenv
        // returned.
        if (value != nullptr) saved_ = value;
        had_ = value != nullptr;
    }
    ~EnvironmentVariable() {
        // An unset variable and an empty one are different states, so had_ decides between
        // restoring a value and removing the variable.
        if (had_) setenv(name_, saved_.c_str(), 1);
        else unsetenv(name_);
    }
    void Set(const std::string& value) { setenv(name_, value.c_str(), 1); }

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

TEST(RuntimeDir, PrivateDirectoryRule) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    EXPECT_TRUE(RuntimeDir_IsPrivate(dir.path()));

    ASSERT_EQ(mkdir((dir / "open").c_str(), 0700), 0);
    // chmod sets the mode exactly, while a mode given to mkdir would pass through the umask and
    // could lose the group bits this case depends on.
    ASSERT_EQ(chmod((dir / "open").c_str(), 0750), 0);
    EXPECT_FALSE(RuntimeDir_IsPrivate(dir / "open")) << "group may read";
    ASSERT_EQ(symlink(dir.path().c_str(), (dir / "link").c_str()), 0);
    EXPECT_FALSE(RuntimeDir_IsPrivate(dir / "link")) << "a symlink, even to a private directory";
    EXPECT_FALSE(RuntimeDir_IsPrivate(dir / "missing"));
    EXPECT_EQ(RuntimeDir_Refusal(dir / "open"), "mode 0750 gives group or others access");
    EXPECT_EQ(RuntimeDir_Refusal(dir / "link"), "a symbolic link, not a directory");

    // Giving a directory to another user takes root, so this part is skipped in an ordinary run.
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(mkdir((dir / "theirs").c_str(), 0700), 0);
        ASSERT_EQ(chown((dir / "theirs").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        EXPECT_FALSE(RuntimeDir_IsPrivate(dir / "theirs")) << "another user's directory";
        EXPECT_EQ(RuntimeDir_Refusal(dir / "theirs"), "owned by uid " + std::to_string(nobody->pw_uid) + ", not by this user");
    }
}

TEST(RuntimeDir, UsesXdgOnlyWhenItIsPrivateAndAbsolute) {
    EnvironmentVariable xdg("XDG_RUNTIME_DIR");
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    // Without a usable XDG_RUNTIME_DIR: /run/user/<uid> when the machine
    // made it private for this user, else the /tmp fallback.
    const std::string perUser = "/run/user/" + std::to_string(geteuid());
    // The expected result depends on the machine, so it is worked out with the same privacy rule
    // that the function has to follow.
    const std::string fallback =
        RuntimeDir_IsPrivate(perUser) ? perUser : "/tmp/vorn-" + std::to_string(geteuid());

    std::string resolved;
    xdg.Set(dir.path());
    ASSERT_TRUE(RuntimeDir_Resolve(&resolved));
    EXPECT_EQ(resolved, dir.path());

    for (const std::string& bad : {std::string("relative/dir"), dir / "missing"}) {
        xdg.Set(bad);
        // An unusable value is no error: the call still succeeds and moves on to the fallback.
        ASSERT_TRUE(RuntimeDir_Resolve(&resolved));
        EXPECT_EQ(resolved, fallback);
    }
    // The directory that was accepted with 0700 is now refused with 0755, so the mode has to be
    // checked on each call and not remembered.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    xdg.Set(dir.path());
    ASSERT_TRUE(RuntimeDir_Resolve(&resolved));
    EXPECT_EQ(resolved, fallback);
    // A missing directory does not count as private, so this also requires that the fallback
    // exists once the call has returned it.
    EXPECT_TRUE(RuntimeDir_IsPrivate(fallback));
}

} // namespace
} // namespace vorn
