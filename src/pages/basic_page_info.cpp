/*
 * Reads the serial number, the GUSN and both area sizes, then shows them. Each reader fetches the
 * first device itself and returns either its value or a failure code, -1 when there is no device,
 * so one failed reading does not stop the others. Serial and size codes land in their fields as
 * numbers, while a GUSN failure gets a message.
 */
#include "dongle/vorn_dongle.h"
#include "pages/basic_page.h"
#include "pages/page_ids.h"
#include "pages/shell_text.h"

namespace vorn {
namespace {

constexpr std::size_t kNumberTextCapacity = 32;
constexpr std::size_t kGusnTextCapacity = 2 * kGusnLength + 1;

std::int32_t ReadSerial() {
    DongleDevice* device = FirstDevice();
    if (device == nullptr) return -1;
    std::int32_t serial = 0;
    return Dongle_GetSerialNo(*device, &serial) == 1 ? serial : device->lastError;
}

// 1 with the GUSN as text, otherwise the code of the failure.
std::int16_t ReadGusn(char text[kGusnTextCapacity]) {
    DongleDevice* device = FirstDevice();
    if (device == nullptr) return -1;
    if (Dongle_Open(*device) == 0) return device->lastError;
    std::uint8_t gusn[kGusnLength];
    if (Dongle_GetGUSN(*device, gusn) != 1) return device->lastError;
    // Each call writes two digits and a terminator, and the next call overwrites that terminator:
    // 0x0A, 0xFF become "0aff". The last one ends the text, hence the extra character in
    // kGusnTextCapacity.
    for (std::size_t i = 0; i < kGusnLength; ++i) FormatTextA(text + 2 * i, 3, "%02x", gusn[i]);
    return 1;
}

std::int16_t ReadArea1Size() {
    DongleDevice* device = FirstDevice();
    if (device == nullptr) return -1;
    // The device entry caches the size, with -1 for not yet known, so the dongle is asked only
    // once per entry after a success.
    if (device->areaSize == -1 && Dongle_GetMemSize(*device, kAreaOne, &device->areaSize) == 0) {
        // Puts the marker back after a failure, whatever the call left there, so the error code is
        // returned below and a later call asks again.
        device->areaSize = -1;
    }
    return device->areaSize == -1 ? device->lastError : device->areaSize;
}

std::int16_t ReadArea2Size() {
    DongleDevice* device = FirstDevice();
    if (device == nullptr) return -1;
    std::int16_t size = 0;
    return Dongle_GetMemSize(*device, kAreaTwo, &size) > 0 ? size : device->lastError;
}

void SetSerial(PageView& view, std::int32_t serial) {
    char text[kNumberTextCapacity];
    // The cast makes the argument match %ld, as a 32-bit integer need not be a long.
    FormatTextA(text, kNumberTextCapacity, "%ld", static_cast<long>(serial));
    view.SetText(kIdSerialNo, text);
}

void SetSize(PageView& view, int id, std::int16_t size) {
    char text[kNumberTextCapacity];
    FormatTextA(text, kNumberTextCapacity, "%d", static_cast<int>(size));
    view.SetText(id, text);
}

} // namespace

void BasicPage_ShowDeviceInfo(BasicPage&, PageView& view) {
    // Every reading yields a value, the code of its failure included; all
    // device calls come before the first field is written.
    const std::int32_t serial = ReadSerial();
    char gusnText[kGusnTextCapacity] = {};
    const std::int16_t gusnCode = ReadGusn(gusnText);
    const std::int16_t size1 = ReadArea1Size();
    const std::int16_t size2 = ReadArea2Size();

    SetSerial(view, serial);
    SetSize(view, kIdMemSize1, size1);
    SetSize(view, kIdMemSize2, size2);
    if (gusnCode == 1) {
        view.SetText(kIdGusn, gusnText);
    } else {
        // Comes last, so the other fields are already filled when the message appears; the GUSN
        // field keeps its old text.
        ShowErrorMessage(view, u"GUSN取得エラー", gusnCode);
    }
}

} // namespace vorn
