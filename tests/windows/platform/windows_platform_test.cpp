// The Windows platform layer's own logic: the calendar (which the C library
// of Windows cannot give before 1970), lock names, the announce file of the
// simulator's TCP listener, and the runtime directory's access check.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <filesystem>

#include "device/platform.h"
#include "platform/runtime_dir.h"
#include "platform/sim_tcp_protocol.h"
#include "platform/win_named_mutex.h"
#include "platform/win_security.h"
#include "windows_test_support.h"

namespace vorn {
namespace {

using windows_test::PrivateLocalAppData;

// Weekdays count from Sunday as 0 and yearDay from 0, while month and day count from 1: second 0
// is a Thursday, so weekday 4 and yearDay 0, and 29 February 2000 has yearDay 31 + 28 = 59.
TEST(WindowsCalendar, UtcBreakdownAcrossTheRange) {
    struct Case {
        std::int64_t seconds;
        PlatformCalendar expected;
    };
    // {year, month, day, hour, minute, second, weekday, yearDay}
    const Case cases[] = {
        {0, {1970, 1, 1, 0, 0, 0, 4, 0}},
        {-1, {1969, 12, 31, 23, 59, 59, 3, 364}},
        {951782400, {2000, 2, 29, 0, 0, 0, 2, 59}},       // a leap day of a year divisible by 400
        {4107542399, {2100, 2, 28, 23, 59, 59, 0, 58}},   // 2100 has no leap day
        {4294967295, {2106, 2, 7, 6, 28, 15, 0, 37}},     // the card clock's last second
        {-2208988800, {1900, 1, 1, 0, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        PlatformCalendar out{};
        ASSERT_TRUE(Platform().utcCalendar(c.seconds, &out)) << c.seconds;
        const PlatformCalendar& e = c.expected;
        // The table has no column for daylight saving: UTC has none, so out.daylightSaving is held
        // to a literal 0.
        EXPECT_EQ(std::make_tuple(out.year, out.month, out.day, out.hour, out.minute, out.second, out.weekday,
                                  out.yearDay, out.daylightSaving),
                  std::make_tuple(e.year, e.month, e.day, e.hour, e.minute, e.second, e.weekday, e.yearDay, 0))
            << c.seconds;
    }
}

TEST(WindowsCalendar, LocalTimeIsTheSystemsConversion) {
    // The system converts; the breakdown must agree with it field by field.
    const std::int64_t seconds = 1766000000;
    PlatformCalendar out{};
    ASSERT_TRUE(Platform().localCalendar(seconds, &out));
    // A FILETIME counts steps of 100 nanoseconds from 1601, which lies 11644473600 seconds before
    // 1970. Here 1766000000 + 11644473600 = 13410473600 seconds, times 10000000 steps each, needs
    // 64 bits; the next line splits it into its low and high halves.
    const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME u{}, l{};
    ASSERT_TRUE(FileTimeToSystemTime(&utc, &u));
    // A null zone means the one the system is set to, so the test holds in whatever time zone the
    // machine runs.
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &u, &l));
    EXPECT_EQ(std::make_tuple(out.year, out.month, out.day, out.hour, out.minute, out.second, out.weekday),
              std::make_tuple(int{l.wYear}, int{l.wMonth}, int{l.wDay}, int{l.wHour}, int{l.wMinute}, int{l.wSecond},
                              int{l.wDayOfWeek}));
    // -11644473601 + 11644473600 is -1, one second before the first moment a FILETIME counts from.
    // The call must return false rather than let the negative number wrap into a huge tick count.
    EXPECT_FALSE(Platform().localCalendar(-11644473601LL, &out)) << "before 1601 the system has no calendar";
}

TEST(WindowsLockNames, DevicePathsKeepTheirNameAndSimulatorPathsStayLocal) {
    using windows_platform::NamedMutex_ObjectName;
    // A device's lock is the device layer's name, machine-wide.
    EXPECT_EQ(NamedMutex_ObjectName("\\\\?\\hid#vid_0471&pid_485e#7&1a2b&0&0000#{4d1e55b2}",
                                    "Global\\hid#vid_0471&pid_485e#7&1a2b&0&0000#{4d1e55b2}"),
              L"Global\\hid#vid_0471&pid_485e#7&1a2b&0&0000#{4d1e55b2}");
    // A backslash after the namespace would name an object directory.
    EXPECT_EQ(NamedMutex_ObjectName("\\\\.\\KESTRA9\\0", "Global\\KESTRA9\\0"), L"Global\\KESTRA9/0");
    // A simulated dongle is this user's: the session namespace, the whole path.
    EXPECT_EQ(NamedMutex_ObjectName("sim:C:\\Users\\a\\AppData\\Local\\Vorn\\vorn-sim\\d.hid.tcp", "Global\\C:\\Users"),
              L"Local\\VornSim!sim:C:/Users/a/AppData/Local/Vorn/vorn-sim/d.hid.tcp");
    // The path alone has 7 + 300 = 307 characters, above the MAX_PATH of 260 that bounds a mutex
    // name. The empty string stands for the refusal; cut names could make two different paths
    // share one lock.
    EXPECT_EQ(NamedMutex_ObjectName(("sim:C:\\" + std::string(300, 'x')).c_str(), "Global\\x"), L"")
        << "a name longer than the system takes is refused, not cut";
    // A device path takes its object name from the second argument, unlike a simulator path, which
    // is built from the first. With null there is nothing to use, and the result is empty.
    EXPECT_EQ(NamedMutex_ObjectName("\\\\?\\hid#1", nullptr), L"");
}

// Windows ties a mutex to the thread that took it, so real threads are needed: one that ends
// owning the lock, then this one as the next owner, then one that must time out.
TEST(WindowsLocks, TheNamedMutexIsRecursiveOnlyWithinItsThreadAndAbandonedCountsAsAcquired) {
    ASSERT_TRUE(Platform().lockPrepare());
    const LockHandle lock = Platform().lockCreate("\\\\?\\hid#vorn-unit-test", "Global\\hid#vorn-unit-test");
    ASSERT_NE(lock, kNoLock);
    // Another thread holds it and ends without releasing: abandoned.
    HANDLE holder = CreateThread(
        nullptr, 0,
        [](void* l) -> DWORD {
            // The exit code carries the result back, 0 when the lock was taken. The lambda reads
            // the lock through a pointer, which stays valid because the test waits for the thread
            // to end.
            return windows_platform::NamedMutex_WaitFor(*static_cast<LockHandle*>(l), 1000) ==
                           LockWaitResult::kAcquired
                       ? 0
                       : 1;
        },
        const_cast<LockHandle*>(&lock), 0, nullptr);
    ASSERT_NE(holder, nullptr);
    // The thread must be gone before the next wait; while it lived, the lock would be held, not
    // abandoned.
    WaitForSingleObject(holder, INFINITE);
    DWORD code = 1;
    GetExitCodeThread(holder, &code);
    CloseHandle(holder);
    ASSERT_EQ(code, 0u);
    // Abandoned still means that this thread now owns the mutex. The busy result below depends on
    // that, and so does the one release at the end, which has to come from this thread.
    EXPECT_EQ(Platform().lockWait(lock), LockWaitResult::kAbandoned);
    // Held here: a second thread waits out its bound and is told "busy".
    HANDLE waiter = CreateThread(
        nullptr, 0,
        [](void* l) -> DWORD {
            return static_cast<DWORD>(windows_platform::NamedMutex_WaitFor(*static_cast<LockHandle*>(l), 200));
        },
        const_cast<LockHandle*>(&lock), 0, nullptr);
    WaitForSingleObject(waiter, INFINITE);
    GetExitCodeThread(waiter, &code);
    CloseHandle(waiter);
    EXPECT_EQ(code, static_cast<DWORD>(LockWaitResult::kBusy));
    Platform().lockRelease(lock);
    Platform().lockClose(lock);
}

TEST(SimTcpAnnounce, FormatParsesBackAndAnythingElseIsRefused) {
    sim_tcp::Announce a;
    a.port = 50123;
    for (std::size_t i = 0; i < sim_tcp::kTokenBytes; ++i) {
        // No index has the same byte in both tokens: i * 7 = 255 - i would need 8 * i = 255, an
        // even number equal to an odd one. A parser that swapped the tokens would therefore be
        // noticed.
        a.clientToken[i] = static_cast<std::uint8_t>(i * 7);
        a.serverToken[i] = static_cast<std::uint8_t>(255 - i);
    }
    const std::string text = sim_tcp::Announce_Format(a);
    sim_tcp::Announce b;
    ASSERT_TRUE(sim_tcp::Announce_Parse(text, &b));
    EXPECT_EQ(b.port, 50123);
    EXPECT_TRUE(sim_tcp::Token_Equal(a.clientToken, b.clientToken));
    EXPECT_TRUE(sim_tcp::Token_Equal(a.serverToken, b.serverToken));
    EXPECT_FALSE(sim_tcp::Token_Equal(a.clientToken, a.serverToken));

    const std::string hex64(64, 'a');
    // From the row with port 0 on, each text breaks one rule: a port outside 1 to 65535, a leading
    // zero, 63 digits instead of 64, capital hex digits, and the token lines in the wrong order.
    const std::string bad[] = {
        "",
        text.substr(0, text.size() - 1),                                       // no final line end
        text + "x\n",                                                           // something after
        "vorn-sim-tcp 2\nport 1\nclient " + hex64 + "\nserver " + hex64 + "\n", // another version
        "vorn-sim-tcp 1\nport 0\nclient " + hex64 + "\nserver " + hex64 + "\n",
        "vorn-sim-tcp 1\nport 65536\nclient " + hex64 + "\nserver " + hex64 + "\n",
        "vorn-sim-tcp 1\nport 080\nclient " + hex64 + "\nserver " + hex64 + "\n",
        "vorn-sim-tcp 1\nport 80\nclient " + hex64.substr(1) + "\nserver " + hex64 + "\n",
        "vorn-sim-tcp 1\nport 80\nclient " + std::string(64, 'A') + "\nserver " + hex64 + "\n",
        "vorn-sim-tcp 1\nport 80\nserver " + hex64 + "\nclient " + hex64 + "\n",
    };
    for (const std::string& t : bad) EXPECT_FALSE(sim_tcp::Announce_Parse(t, &b)) << t;
}

TEST(WindowsRuntimeDir, IsMadePrivateUnderLocalAppDataAndAnOpenDirectoryIsRefused) {
    PrivateLocalAppData appData;
    std::string directory, error;
    ASSERT_TRUE(RuntimeDir_Resolve(&directory, &error)) << error;
    EXPECT_EQ(directory, windows_test::Narrow(appData.path() + L"\\Vorn"));
    EXPECT_TRUE(RuntimeDir_IsPrivate(directory));

    // A directory everybody may write to is not trusted.
    const std::wstring open = appData.path() + L"\\open";
    // The string describes a protected list (P), which takes nothing from the parent directory,
    // with one entry that allows (A) full file access (FA) to everyone (WD) and is inherited by
    // files and directories inside (OICI).
    PSECURITY_DESCRIPTOR everybody = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                                      &everybody, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, everybody, FALSE};
    ASSERT_TRUE(CreateDirectoryW(open.c_str(), &attributes));
    LocalFree(everybody);
    EXPECT_FALSE(RuntimeDir_IsPrivate(windows_test::Narrow(open)));
    // Nor is a plain file, or nothing at all.
    const std::wstring file = appData.path() + L"\\file";
    // Closing the handle at once leaves an empty file, which is enough for a path that exists but
    // is no directory.
    CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    EXPECT_FALSE(RuntimeDir_IsPrivate(windows_test::Narrow(file)));
    EXPECT_FALSE(RuntimeDir_IsPrivate(windows_test::Narrow(appData.path() + L"\\missing")));
}

TEST(WindowsDiscovery, ListingWithoutDonglesGivesNothingAndNoFailure) {
    PrivateLocalAppData appData;
    PlatformDeviceEntry entries[8];
    for (std::int32_t kind : {kDeviceHid, kDeviceDriver}) {
        // Starting at 99 shows that listDevices writes the count itself, even when it finds
        // nothing.
        std::size_t count = 99;
        EXPECT_TRUE(Platform().listDevices(kind, entries, 8, &count));
        EXPECT_EQ(count, 0u);
    }
    DeviceHandle handle = kInvalidHandle;
    EXPECT_FALSE(Platform().openPath("\\\\?\\hid#no-such-device", 1, &handle));
    EXPECT_FALSE(Platform().openPath("sim:C:\\elsewhere\\d.hid.tcp", 1, &handle)) << "only the private directory";
}

} // namespace
} // namespace vorn
