// The device list: the attached dongles of the product with open sessions,
// what the library knows of each, and the devices a refresh could not use.
#include <cstring>

#include "api/api_dongle.h"
#include "api/exchange_trace.h"
#include "device/device_table.h"
#include "dongle/device_list.h"

namespace {

using namespace vorn;

// The version word 0xABCD back from its spread form 0x0A0B0C0D.
std::uint16_t VersionWord(std::uint32_t spread) {
    return static_cast<std::uint16_t>(((spread >> 12) & 0xF000) | ((spread >> 8) & 0x0F00) |
                                      ((spread >> 4) & 0x00F0) | (spread & 0x000F));
}

// A NUL-terminated copy, cut to the field when longer.
template <std::size_t N>
void CopyText(char (&out)[N], const char* text) {
    std::memset(out, 0, N);
    if (text == nullptr) return;
    std::memcpy(out, text, strnlen(text, N - 1));
}

} // namespace

static_assert(VORN_KIND_HID == kDeviceHid && VORN_KIND_DRIVER == kDeviceDriver);
static_assert(VORN_PATH_CAPACITY >= kMaxPathLength + 1);

extern "C" {

int vorn_refresh_list(void) {
    Trace_Connect(); // VORN_DEBUG=1 traces from a program's first refresh on
    return Dongle_RefreshList();
}

void vorn_clear_list(void) { Dongle_ClearList(); }

int16_t vorn_list_last_error(void) { return TheDongleList().lastError; }

int vorn_list_count(void) { return TheDongleList().count; }

vorn_dongle* vorn_list_dongle(int index) {
    DongleList& list = TheDongleList();
    if (index < 0 || index >= list.count || static_cast<std::size_t>(index) >= list.devices.size()) return nullptr;
    return api::Handle(list.devices[static_cast<std::size_t>(index)].get());
}

vorn_dongle* vorn_first_dongle(void) {
    Trace_Connect();
    return api::Handle(FirstDevice());
}

int vorn_dongle_describe(const vorn_dongle* dongle, vorn_dongle_facts* facts) {
    if (dongle == nullptr || facts == nullptr) return 0;
    const DongleDevice& device = *api::Device(dongle);
    std::memset(facts, 0, sizeof *facts);
    facts->slot = device.card.slotIndex;
    facts->card_version = VersionWord(device.card.version);
    facts->area1_size = device.areaSize;
    const DeviceSlot* slot = DeviceTable_Slot(device.card.slotIndex);
    if (slot != nullptr && slot->kind != kSlotFree) {
        facts->kind = slot->kind;
        CopyText(facts->path, slot->path);
    }
    return 1;
}

int vorn_list_unusable_count(void) { return DongleList_UnusableCount(); }

int vorn_list_unusable(int index, vorn_unusable_device* device) {
    const UnusableDevice* found = DongleList_Unusable(index);
    if (device == nullptr || found == nullptr) return 0;
    std::memset(device, 0, sizeof *device);
    device->kind = found->kind;
    device->reason = static_cast<int>(found->reason);
    device->os_error = found->osError;
    CopyText(device->path, found->path);
    CopyText(device->text, found->text);
    return 1;
}

} // extern "C"
