#include "platform/win_hid_device.h"

#include <mutex>

#include "platform/win_setupapi_list.h"

namespace vorn::windows_platform {

namespace {

template <typename F>
void Look(HMODULE module, const char* name, F* out) {
    *out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

const HidFunctions* Hid_Functions() {
    static HidFunctions functions;
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        // From the system directory only: never a hid.dll planted beside us.
        HMODULE hid = LoadLibraryExW(L"hid.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (hid == nullptr) return;
        Look(hid, "HidD_GetHidGuid", &functions.getHidGuid);
        Look(hid, "HidD_GetFeature", &functions.getFeature);
        Look(hid, "HidD_SetFeature", &functions.setFeature);
        loaded = functions.getHidGuid != nullptr && functions.getFeature != nullptr &&
                 functions.setFeature != nullptr;
    });
    return loaded ? &functions : nullptr;
}

bool Hid_List(PlatformDeviceEntry* entries, std::size_t capacity, std::size_t* count) {
    const HidFunctions* hid = Hid_Functions();
    if (hid == nullptr) return false;
    GUID hidClass{};
    hid->getHidGuid(&hidClass);
    return SetupApi_List(hidClass, kHidHardwareIdPrefix, kDeviceHid, entries, capacity, count);
}

} // namespace vorn::windows_platform
