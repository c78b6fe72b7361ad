// The device list over simulated dongles: which cards become devices, in
// which order, what a device knows after creation, and that sessions are
// closed when the list is cleared or the process exits.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "recording_platform.h"

namespace vorn {
namespace {

using testing::FirstDongle;
using testing::RecordingSim;

// The product defaults to kProductCode, so a test passes a second argument when it wants a card
// the list must leave out.
sim::SimConfig Named(const std::string& name, const std::string& product = kProductCode) {
    sim::SimConfig config;
    config.name = name;
    config.productCode = product;
    return config;
}

TEST(DongleList, NoDongleGivesAnEmptyList) {
    RecordingSim r;
    // A refresh that finds nothing still succeeds with 1, so callers have to look at count or at
    // FirstDevice() to learn that no dongle is there.
    EXPECT_EQ(Dongle_RefreshList(), 1);
    EXPECT_EQ(TheDongleList().count, 0);
    EXPECT_TRUE(TheDongleList().devices.empty());
    EXPECT_EQ(FirstDevice(), nullptr);
}

TEST(DongleList, KeepsTheProductsDongleInEnumerationOrder) {
    RecordingSim r;
    r.sim.AddDongle(Named("a"));
    // The foreign card takes simulator index 1 but gets no list entry. From here on the two
    // numberings differ: list.devices[1] is r.sim.Dongle(2).
    r.sim.AddDongle(Named("other", "OTHERPRD"));
    sim::SimConfig driver = Named("c");
    driver.kind = sim::DongleKind::kDriver;
    r.sim.AddDongle(driver);

    ASSERT_EQ(Dongle_RefreshList(), 1);
    DongleList& list = TheDongleList();
    ASSERT_EQ(list.count, 2);
    std::int32_t first = 0;
    std::int32_t second = 0;
    ASSERT_EQ(Dongle_GetSerialNo(*list.devices[0], &first), 1);
    ASSERT_EQ(Dongle_GetSerialNo(*list.devices[1], &second), 1);
    // The API hands the serial out as a signed number. The cast keeps the bits, so a serial with
    // its top bit set still compares equal.
    EXPECT_EQ(static_cast<std::uint32_t>(first), r.sim.Dongle(0).State().serial);
    EXPECT_EQ(static_cast<std::uint32_t>(second), r.sim.Dongle(2).State().serial) << "the driver-kind dongle";

    // A created device has its session open, the code verified and area 1's size.
    const DongleDevice& device = *list.devices[0];
    EXPECT_EQ(device.isOpen, 1);
    EXPECT_EQ(device.areaSize, 256);
    // The device keeps the code as decimal text, the same form std::to_string gives. Comparing
    // exactly 8 bytes does not depend on a terminator in the field.
    EXPECT_EQ(std::memcmp(device.accessCode, std::to_string(kAccessCodeNumber).c_str(), 8), 0);
    EXPECT_TRUE(r.sim.Dongle(0).Session().accessVerified);

    // list refers to the one shared list and therefore shows the cleared state below, while device
    // refers to an entry that has just been removed and is not to be used after this call.
    Dongle_ClearList();
    EXPECT_EQ(list.count, 0);
    EXPECT_TRUE(list.devices.empty());
    EXPECT_EQ(r.sim.OpenHandleCount(), 0) << "clearing closes every session";
    EXPECT_EQ(r.sim.HeldLockCount(), 0);
}

TEST(DongleList, RefreshReplacesTheDevicesAndSeesAnUnpluggedDongleGo) {
    RecordingSim r;
    r.sim.AddDongle(Named("a"));
    r.sim.AddDongle(Named("b"));
    ASSERT_EQ(Dongle_RefreshList(), 1);
    ASSERT_EQ(TheDongleList().count, 2);
    r.sim.Unplug(0);
    std::int32_t serial = 0;
    // The list is a snapshot: the unplugged dongle keeps its entry, and requests on it fail with
    // 0, until the next refresh drops it.
    EXPECT_EQ(Dongle_GetSerialNo(*TheDongleList().devices[0], &serial), 0) << "unplugged during a session";
    ASSERT_EQ(Dongle_RefreshList(), 1);
    ASSERT_EQ(TheDongleList().count, 1);
    ASSERT_EQ(Dongle_GetSerialNo(FirstDongle(), &serial), 1);
    EXPECT_EQ(static_cast<std::uint32_t>(serial), r.sim.Dongle(1).State().serial);
    r.sim.Plug(0);
    ASSERT_EQ(Dongle_RefreshList(), 1);
    EXPECT_EQ(TheDongleList().count, 2) << "found again after plugging in";
}

TEST(DongleList, RefusedAccessCodeStopsEveryProgramRequest) {
    RecordingSim r;
    r.sim.AddDongle();
    ASSERT_EQ(Dongle_RefreshList(), 1);
    DongleDevice& device = FirstDongle();
    ASSERT_EQ(Dongle_Close(device), 1);
    r.sim.Unplug(0); // forget the verification
    r.sim.Plug(0);
    std::memcpy(device.accessCode, "00000000", 8);
    r.Clear();

    const std::int16_t code = Dongle_Login(device, device.accessCode);
    EXPECT_LT(code, 0);
    EXPECT_EQ(device.lastError, code);
    // Clearing here makes the final count meaningful: the one VERIFY belongs to the serial call,
    // which tries the code again, is refused and stops before its own request.
    r.Clear();
    std::int32_t serial = 0;
    EXPECT_EQ(Dongle_GetSerialNo(device, &serial), 0);
    EXPECT_EQ(device.lastError, code);
    EXPECT_TRUE(r.requests.empty()) << "no program request without a verified code";
    EXPECT_EQ(r.verifies, 1);
}

// The child reports, as they happen, the device requests it sends and the
// handles it closes; the exit-time clearing runs after every other handler.
int reportFd = -1;
// Kept at namespace scope because Platform_Install gets its address and the calls of interest
// arrive while the process is exiting.
PlatformOps reportingOps;

// Writes two bytes per device request, 'R' and the request number, straight to the pipe so that no
// buffer has to be flushed during exit. A failed write ends the child with status 4, which the
// parent's status check catches. Other reports are forwarded without a record.
bool ReportingSend(DeviceHandle handle, const std::uint8_t* report, std::size_t size) {
    if (size >= 3 && report[0] == 0x80) {
        const char line[2] = {'R', static_cast<char>(report[2])};
        if (write(reportFd, line, 2) != 2) _exit(4);
    }
    return testing::SimPlatform::kOps.sendFeature(handle, report, size);
}

void ReportingClose(DeviceHandle handle) {
    // The zero is filler that keeps every event two bytes long.
    const char line[2] = {'C', 0};
    if (write(reportFd, line, 2) != 2) _exit(4);
    testing::SimPlatform::kOps.closeHandle(handle);
}

TEST(DongleList, ProcessExitClosesAnOpenSession) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // Clearing at exit can be observed just from outside the exiting process, so a child runs it
    // and the parent reads the events from a pipe.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        auto* sim = new testing::SimPlatform; // outlives the exit handlers
        sim->AddDongle();
        if (Dongle_RefreshList() != 1 || TheDongleList().count != 1) _exit(2);
        reportFd = pipeFds[1];
        reportingOps = testing::SimPlatform::kOps;
        reportingOps.sendFeature = ReportingSend;
        reportingOps.closeHandle = ReportingClose;
        // Installed after the refresh, so the requests that opened the session are not reported
        // and the pipe carries the closing steps alone.
        Platform_Install(&reportingOps);
        std::exit(0); // normal exit with the session open
    }
    // The parent must give up its own write end, or the read loop would never see end of file
    // after the child has gone.
    close(pipeFds[1]);
    std::string reported;
    char buffer[64];
    ssize_t got = 0;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) reported.append(buffer, static_cast<std::size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The braces build the string from single characters, so the zero bytes count; a string
    // literal would be cut at the first one.
    EXPECT_EQ(reported, (std::string{'R', 2, 'C', 0}))
        << "the end-of-session request (device request 2), then the handle closed; got "
        << ::testing::PrintToString(std::vector<int>(reported.begin(), reported.end()));
}

} // namespace
} // namespace vorn
