#include "platform/win_setupapi_list.h"

#include <setupapi.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win_text.h"

namespace vorn::windows_platform {

namespace {

// The first string of the hardware-ID list; the buffer grows as the call
// asks (ERROR_INSUFFICIENT_BUFFER) and any other failure gives nothing.
bool FirstHardwareId(HDEVINFO set, SP_DEVINFO_DATA* device, std::wstring* id) {
    std::vector<BYTE> buffer(1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD needed = 0;
        if (SetupDiGetDeviceRegistryPropertyW(set, device, SPDRP_HARDWAREID, nullptr, buffer.data(),
                                              static_cast<DWORD>(buffer.size() - sizeof(wchar_t)), &needed)) {
            // REG_MULTI_SZ: the first string ends at the first zero; the
            // zeroed tail of the buffer ends a value stored without one.
            *id = reinterpret_cast<const wchar_t*>(buffer.data());
            return true;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0 || needed > 64 * 1024) return false;
        buffer.assign(needed + sizeof(wchar_t), 0);
    }
    return false;
}

bool DevicePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interface, std::wstring* path) {
    DWORD needed = 0;
    SetupDiGetDeviceInterfaceDetailW(set, interface, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || needed > 64 * 1024) return false;
    std::vector<BYTE> buffer(needed + sizeof(wchar_t), 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W); // the record's own size, not the buffer's
    if (!SetupDiGetDeviceInterfaceDetailW(set, interface, detail, needed, nullptr, nullptr)) return false;
    *path = detail->DevicePath;
    return true;
}

void CopyText(char* out, std::size_t capacity, const std::string& text) {
    const std::size_t n = text.size() < capacity ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace

bool SetupApi_List(const GUID& interfaceClass, const wchar_t* hardwareIdPrefix, std::int32_t kind,
                   PlatformDeviceEntry* entries, std::size_t capacity, std::size_t* count) {
    HDEVINFO set = SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return false;
    for (DWORD index = 0; index < kMaxInterfaces && *count < capacity; ++index) {
        SP_DEVICE_INTERFACE_DATA interface{};
        interface.cbSize = sizeof interface;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, index, &interface)) break;
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        std::wstring path;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interface, nullptr, 0, nullptr, &device) &&
            GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            continue;
        }
        std::wstring hardwareId;
        if (hardwareIdPrefix != nullptr) {
            if (!FirstHardwareId(set, &device, &hardwareId)) continue;
            const std::size_t n = std::wcslen(hardwareIdPrefix);
            if (hardwareId.size() < n || _wcsnicmp(hardwareId.c_str(), hardwareIdPrefix, n) != 0) continue;
        }
        std::string pathText, idText;
        if (!DevicePath(set, &interface, &path) || !WideToUtf8(path, &pathText) ||
            !WideToUtf8(hardwareId, &idText) || pathText.size() >= kPlatformPathCapacity) {
            continue;
        }
        PlatformDeviceEntry& entry = entries[(*count)++];
        entry.kind = kind;
        CopyText(entry.path, sizeof entry.path, pathText);
        CopyText(entry.hardwareId, sizeof entry.hardwareId, idText);
        entry.openError = 0;
        entry.openErrorText[0] = '\0';
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
}

bool Driver_List(PlatformDeviceEntry* entries, std::size_t capacity, std::size_t* count) {
    return SetupApi_List(kDriverInterfaceClass, nullptr, kDeviceDriver, entries, capacity, count);
}

} // namespace vorn::windows_platform
