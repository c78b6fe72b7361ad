#include "pages/basic_page.h"

#include "dongle/vorn_dongle.h"
#include "pages/page_dispatch.h"
#include "pages/page_ids.h"
#include "pages/page_templates.h"
#include "pages/sample_wrappers.h"

namespace vorn {
namespace {

constexpr int kLimitedFields[] = {kIdTeaKey1,   kIdTeaKey2,   kIdTeaKey3,    kIdTeaKey4,
                                  kIdTeaPlain1, kIdTeaPlain2, kIdTeaCipher1, kIdTeaCipher2};

// Reads one value of data area 1 and writes it back: a write refused with
// the lock code shows the area locked. Nothing is written back unless it was
// read first, so stored data are never overwritten.
void ProbeArea1(PageView& view) {
    DongleDevice* device = FirstDevice();
    if (device == nullptr) return;
    std::uint32_t value = 0;
    if (Dongle_ReadFields(*device, 1, &value) != 1) return;
    device = FirstDevice();
    if (device == nullptr) return;
    if (Dongle_WriteFields(*device, 1, &value) != 1 && device->lastError == kApiErrLocked) {
        view.SetChecked(kIdArea1Lock, true);
    }
}

// The same for the first four bytes of data area 2 (fewer when it is smaller).
void ProbeArea2(PageView& view) {
    std::uint8_t bytes[4] = {};
    const std::int16_t read = Sample_ReadArea2(bytes, sizeof bytes);
    if (read <= 0) return;
    if (Sample_WriteArea2(bytes, static_cast<std::uint16_t>(read)) == kApiErrLocked) {
        view.SetChecked(kIdArea2Lock, true);
    }
}

} // namespace

void BasicPage_Init(BasicPage&, PageView& view) {
    for (int id = kIdFirstValue; id <= kIdLastValue; ++id) view.LimitText(id, kBasicFieldMaxLength);
    for (int id : kLimitedFields) view.LimitText(id, kBasicFieldMaxLength);

    Dongle_RefreshList();
    DongleList& list = TheDongleList();
    int found = list.count;
    if (found == 0) found = Dongle_RefreshList() == 1 ? list.count : list.lastError;
    if (found > 0) {
        ProbeArea1(view);
        ProbeArea2(view);
    }
    Dongle_ClearList();
}

bool BasicPage_OnCommand(BasicPage& page, PageView& view, int command) {
    const int id = CommandId(command);
    // While the LED blinks the page keeps its session; only the LED button acts.
    if (page.ledBlinking == 1 && id != kIdLedButton) return false;
    const bool refreshed = NeedsFreshList(id);
    if (refreshed && !RefreshOrAskForDongle(view)) return false;

    switch (id) {
    case kIdClose:
    case kIdCancel:
        view.SetVisible(false);
        return true;
    case kIdLedButton:
        BasicPage_ToggleLed(page, view);
        break;
    case kIdSerialButton:
        BasicPage_ShowDeviceInfo(page, view);
        break;
    case kIdReadWrite:
        BasicPage_ReadOrWrite(page, view);
        break;
    case kIdArea1Lock:
        BasicPage_LockArea(page, view, 1);
        break;
    case kIdArea2Lock:
        BasicPage_LockArea(page, view, 2);
        break;
    case kIdTeaEncrypt:
        BasicPage_TeaEncrypt(page, view);
        break;
    case kIdTeaDecrypt:
        BasicPage_TeaDecrypt(page, view);
        break;
    case kIdTeaWriteKey:
        BasicPage_WriteTeaKey(page, view);
        break;
    default:
        break;
    }
    if (refreshed) Dongle_ClearList();
    return false;
}

} // namespace vorn
