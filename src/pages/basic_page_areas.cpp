/*
 * Moves the page's value fields to and from the dongle's data areas and switches the area locks.
 * Area 1 takes the values as an array through the device API, area 2 takes them as a byte buffer
 * through the sample wrappers. WriteValues and ReadValues hide that difference and reduce each
 * outcome to 1 or a code, which the page functions turn into a message or field texts.
 */
#include <cstring>

#include "dongle/vorn_dongle.h"
#include "pages/basic_page.h"
#include "pages/page_fields.h"
#include "pages/page_ids.h"
#include "pages/sample_wrappers.h"
#include "pages/shell_text.h"

namespace vorn {
namespace {

constexpr std::size_t kValueCount = kValueFieldCount;
constexpr std::uint16_t kValueBytes = 4 * kValueCount;
constexpr std::size_t kValueTextCapacity = 16;

constexpr char kSelectAreaText[] = "対象領域を選択してください";
constexpr char kConfirmWriteText[] = "フィールドデータを書込みますか？";
constexpr char kWriteDoneText[] = "フィールド書込み成功!";
constexpr char kLockDoneText[] = "ロック成功!";

using Values = std::uint32_t[kValueCount];

// Stores each value low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
// BytesToValues must stay its exact inverse, or area 2 would read back different numbers.
void ValuesToBytes(const Values values, std::uint8_t bytes[kValueBytes]) {
    for (std::size_t i = 0; i < kValueCount; ++i) {
        for (std::size_t k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<std::uint8_t>(values[i] >> (8 * k));
    }
}

void BytesToValues(const std::uint8_t bytes[kValueBytes], Values values) {
    for (std::size_t i = 0; i < kValueCount; ++i) {
        values[i] = 0;
        // The cast comes before the shift so that a top byte of 0x80 or more is not shifted into
        // the sign bit of an int.
        for (std::size_t k = 0; k < 4; ++k) values[i] |= static_cast<std::uint32_t>(bytes[4 * i + k]) << (8 * k);
    }
}

// 1 when all fifteen values were written, otherwise the code to show.
std::int16_t WriteValues(int area, const Values values) {
    if (area == 1) {
        DongleDevice* device = FirstDevice();
        if (device == nullptr) return -1;
        return Dongle_WriteFields(*device, kValueCount, values) == 1 ? 1 : device->lastError;
    }
    std::uint8_t bytes[kValueBytes];
    ValuesToBytes(values, bytes);
    const std::int16_t written = Sample_WriteArea2(bytes, kValueBytes);
    // The wrapper reports a byte count, so a full count is turned into the 1 that area 1 gives for
    // success.
    return written == kValueBytes ? 1 : written;
}

// 1 when the values were read, otherwise the code to show. An area too
// small for all fifteen leaves the rest of the array zero.
std::int16_t ReadValues(int area, Values values) {
    if (area == 1) {
        DongleDevice* device = FirstDevice();
        if (device == nullptr) return -1;
        return Dongle_ReadFields(*device, kValueCount, values) == 1 ? 1 : device->lastError;
    }
    std::uint8_t bytes[kValueBytes] = {};
    const std::int16_t read = Sample_ReadArea2(bytes, kValueBytes);
    if (read != kValueBytes) return read;
    BytesToValues(bytes, values);
    return 1;
}

} // namespace

// Picks the area from the radio buttons, then the direction from the Shift key. With neither area
// chosen it warns and leaves the dongle alone.
void BasicPage_ReadOrWrite(BasicPage& page, PageView& view) {
    int area = 0;
    if (view.IsChecked(kIdArea1)) {
        area = 1;
    } else if (view.IsChecked(kIdArea2)) {
        area = 2;
    } else {
        view.ShowMessage(kSelectAreaText, MessageKind::kWarning);
        return;
    }
    // Reading is the button's plain action; writing needs Shift and a Yes.
    if (view.IsShiftHeld()) {
        if (view.ShowMessage(kConfirmWriteText, MessageKind::kWarningYesNo) == MessageButton::kYes) {
            BasicPage_WriteFields(page, view, area);
        }
        // Returns after a refusal too, so that answering No does not turn into a read that
        // replaces the typed values.
        return;
    }
    BasicPage_ReadFields(page, view, area);
}

void BasicPage_WriteFields(BasicPage&, PageView& view, int area) {
    Values values;
    for (std::size_t i = 0; i < kValueCount; ++i) {
        // A negative entry is kept as its 32-bit pattern: -1 is stored as 4294967295, and since
        // reading formats with %u, it comes back to the field as 4294967295.
        values[i] = static_cast<std::uint32_t>(ReadSignedField(view, kIdFirstValue + static_cast<int>(i)));
    }
    const std::int16_t code = WriteValues(area, values);
    if (code == 1) {
        view.ShowMessage(kWriteDoneText, MessageKind::kInformation);
    } else {
        ShowErrorMessage(view, u"フィールド書込エラー", code);
    }
}

// Replaces the field texts only after the whole read has succeeded; on an error the fields keep
// what they showed.
void BasicPage_ReadFields(BasicPage&, PageView& view, int area) {
    Values values = {};
    const std::int16_t code = ReadValues(area, values);
    if (code != 1) {
        ShowErrorMessage(view, u"フィールド読込エラー", code);
        return;
    }
    for (std::size_t i = 0; i < kValueCount; ++i) {
        // The largest value has ten digits, so 16 characters leave room for the terminator.
        char16_t text[kValueTextCapacity];
        FormatTextW(text, kValueTextCapacity, u"%u", values[i]);
        view.SetText(kIdFirstValue + static_cast<int>(i), Utf16ToUtf8(text));
    }
}

void BasicPage_LockArea(BasicPage&, PageView& view, int area) {
    // The click has toggled the box already: its state is what is wanted.
    const int box = area == 1 ? kIdArea1Lock : kIdArea2Lock;
    // One handler serves both directions: a box now checked asks for the lock with 1, a box now
    // cleared passes 0.
    const std::int32_t flag = view.IsChecked(box) ? 1 : 0;
    const std::int16_t result = area == 1 ? Sample_LockArea1(flag) : Sample_LockArea2(flag);
    if (result == 1) {
        view.ShowMessage(kLockDoneText, MessageKind::kInformation);
    } else {
        ShowErrorMessage(view, u"ロックエラー", result);
    }
}

} // namespace vorn
