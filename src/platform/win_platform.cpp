// The Windows platform table: dongles of the HID class and of the legacy
// driver found through SetupAPI, simulated dongles over TCP, a named mutex
// per device, the system clocks and the system random generator.
#include <windows.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <string>
#include <thread>

#include <sys/random.h>

#include "platform/platform_ops.h"
#include "platform/handles.h"
#include "platform/win_device.h"
#include "platform/win_setupapi_list.h"
#include "platform/win_hid_device.h"
#include "platform/win_named_mutex.h"
#include "platform/win_sim_client.h"
#include "platform/win_text.h"

namespace vorn {

namespace {

using namespace windows_platform;
using linux_platform::Handles_Add;
using linux_platform::Handles_Find;
using linux_platform::Handles_Remove;
using linux_platform::OpenDevice;

bool ListDevices(std::int32_t kind, PlatformDeviceEntry* entries, std::size_t capacity, std::size_t* count) {
    *count = 0;
    if (kind == kDeviceHid) {
        Hid_List(entries, capacity, count);
    } else if (kind == kDeviceDriver) {
        Driver_List(entries, capacity, count);
    }
    SimTcp_List(kind, entries, capacity, count);
    return true;
}

bool OpenPath(const char* path, std::int32_t shareFlags, DeviceHandle* handle) {
    std::unique_ptr<OpenDevice> device;
    if (SimTcp_IsSimPath(path)) {
        device = SimTcp_Open(path);
    } else {
        std::wstring wide;
        if (!Utf8ToWide(path, &wide)) return false;
        device = WinDevice_Open(wide.c_str(), shareFlags);
    }
    if (!device) return false;
    *handle = Handles_Add(std::move(device));
    return true;
}

void CloseDevice(DeviceHandle handle) { Handles_Remove(handle); }

bool SendFeature(DeviceHandle handle, const std::uint8_t* report, std::size_t size) {
    OpenDevice* device = Handles_Find(handle);
    return device != nullptr && device->SendFeature(report, size);
}

FeatureReadResult GetFeature(DeviceHandle handle, std::uint8_t* buffer, std::size_t size, std::size_t* received) {
    *received = 0;
    OpenDevice* device = Handles_Find(handle);
    return device != nullptr ? device->GetFeature(buffer, size, received) : FeatureReadResult::kFailed;
}

bool IoControl(DeviceHandle handle, std::uint32_t code, const std::uint8_t* input, std::size_t inputSize,
               std::uint8_t* output, std::size_t outputCapacity, std::size_t* returned) {
    OpenDevice* device = Handles_Find(handle);
    return device != nullptr && device->IoControl(code, input, inputSize, output, outputCapacity, returned);
}

std::int64_t SecondsSinceEpoch() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The calendar is computed here rather than by the C library, whose
// gmtime refuses times before 1970 on Windows (a card clock may read -1).
constexpr std::int64_t kSecondsPerDay = 86400;

bool IsLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DayOfYear(std::int64_t year, int month, int day) {
    static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    return kBefore[month - 1] + day - 1 + (month > 2 && IsLeap(year) ? 1 : 0);
}

// Days since 1970-01-01 to year, month, day (proleptic Gregorian).
void CivilFromDays(std::int64_t days, std::int64_t* year, int* month, int* day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

bool UtcCalendar(std::int64_t seconds, PlatformCalendar* out) {
    // Years that fit an int, with room.
    if (seconds < -67767976233316800LL || seconds > 67767976233316800LL) return false;
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t rest = seconds % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    std::int64_t year = 0;
    int month = 0, day = 0;
    CivilFromDays(days, &year, &month, &day);
    const std::int64_t weekday = ((days % 7) + 7 + 4) % 7; // 1970-01-01 was a Thursday
    *out = PlatformCalendar{static_cast<int>(year), month, day, static_cast<int>(rest / 3600),
                            static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60),
                            static_cast<int>(weekday), DayOfYear(year, month, day)};
    out->daylightSaving = 0;
    return true;
}

// The user's time zone through the system (any time from 1601 on).
bool LocalCalendar(std::int64_t seconds, PlatformCalendar* out) {
    constexpr std::int64_t kEpochFrom1601 = 11644473600LL;
    if (seconds < -kEpochFrom1601 || seconds > 910692730085LL) return false; // FILETIME's range
    const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + kEpochFrom1601) * 10000000ULL;
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utcTime{}, localTime{};
    if (!FileTimeToSystemTime(&utc, &utcTime) || !SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &localTime)) {
        return false;
    }
    *out = PlatformCalendar{localTime.wYear,   localTime.wMonth,  localTime.wDay,       localTime.wHour,
                            localTime.wMinute, localTime.wSecond, localTime.wDayOfWeek,
                            DayOfYear(localTime.wYear, localTime.wMonth, localTime.wDay)};
    // Daylight-saving time: the offset of this moment is the daylight one.
    FILETIME localFile{};
    TIME_ZONE_INFORMATION zone{};
    const DWORD zoneKind = GetTimeZoneInformation(&zone);
    if (SystemTimeToFileTime(&localTime, &localFile) && zoneKind != TIME_ZONE_ID_INVALID && zone.DaylightBias != 0) {
        const std::int64_t localTicks =
            static_cast<std::int64_t>(static_cast<std::uint64_t>(localFile.dwHighDateTime) << 32 | localFile.dwLowDateTime);
        const std::int64_t offsetMinutes = (localTicks - static_cast<std::int64_t>(ticks)) / 600000000LL;
        out->daylightSaving = -offsetMinutes == zone.Bias + zone.DaylightBias ? 1 : 0;
    }
    return true;
}

const std::chrono::steady_clock::time_point processStart = std::chrono::steady_clock::now();

std::uint64_t MillisecondsSinceStart() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - processStart)
            .count());
}

void SleepMilliseconds(std::uint32_t ms) { Sleep(ms); }

bool RandomBytes(std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(buffer + done, size - done, 0);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

const PlatformOps windowsOps = {
    ListDevices,       OpenPath,          CloseDevice,        SendFeature,      GetFeature,
    IoControl,         NamedMutex_Prepare, NamedMutex_Create, NamedMutex_Wait,  NamedMutex_Release,
    NamedMutex_Close,  SecondsSinceEpoch, UtcCalendar,        LocalCalendar,    MillisecondsSinceStart,
    SleepMilliseconds, RandomBytes,
};

} // namespace

const PlatformOps& WindowsPlatform() { return windowsOps; }

} // namespace vorn
