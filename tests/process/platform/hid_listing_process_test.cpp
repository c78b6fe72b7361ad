// The hidraw listing tries each node as hidapi would open it, so that a node
// this user may not open (no udev rule) is reported with its reason instead
// of vanishing. Real nodes cannot exist here: the probe runs on plain files
// and on /dev/null, as another user where the test runs as root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/hid_backend.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using linux_platform::HidBackend_ProbeOpen;

constexpr uid_t kNobody = 65534;

PlatformDeviceEntry Probe(const std::string& path) {
    PlatformDeviceEntry entry{};
    entry.openError = -1;
    std::snprintf(entry.openErrorText, sizeof entry.openErrorText, "stale");
    HidBackend_ProbeOpen(path.c_str(), &entry);
    return entry;
}

TEST(HidListingProbe, OpenableMissingAndForbiddenNodes) {
    const PlatformDeviceEntry openable = Probe("/dev/null");
    EXPECT_EQ(openable.openError, 0);
    EXPECT_STREQ(openable.openErrorText, "");

    testing::TempDir dir;
    const PlatformDeviceEntry missing = Probe(dir / "hidraw9");
    EXPECT_EQ(missing.openError, ENOENT);
    EXPECT_STREQ(missing.openErrorText, std::strerror(ENOENT));

    // A node of another user, mode 0600, as hidraw nodes are without the rule.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string node = dir / "hidraw7";
    const int fd = open(node.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    const auto forbidden = [node] {
        const PlatformDeviceEntry entry = Probe(node);
        return entry.openError == EACCES && std::strcmp(entry.openErrorText, std::strerror(EACCES)) == 0 ? 0 : 1;
    };
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(node.c_str(), 0), 0); // not even its owner may open it
        EXPECT_EQ(forbidden(), 0);
        return;
    }
    const pid_t child = testing::Child_Start([&] {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 2;
        return forbidden();
    });
    EXPECT_EQ(testing::Child_Wait(child, 10), 0) << "the node is reported as not openable, with its reason";
}

} // namespace
} // namespace vorn
