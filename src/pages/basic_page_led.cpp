/*
 * Runs the LED button as a two-state switch: the first press starts the blinking and a timer in
 * the dongle, the second stops both and shows the elapsed time. The device list must survive
 * between the presses because it holds the session, so it is refreshed only on the way in and
 * cleared on the way out. The two flags in BasicPage record what the second press has to undo.
 */
#include "dongle/vorn_dongle.h"
#include "pages/basic_page.h"
#include "pages/page_dispatch.h"
#include "pages/page_ids.h"
#include "pages/shell_text.h"

namespace vorn {
namespace {

constexpr char kLedBlinkText[] = "LED点滅";
constexpr char kLedOffText[] = "LED消灯";
constexpr std::int32_t kBlinkParameter = kLedBlinkDefault;
constexpr std::size_t kElapsedTextCapacity = 32;

} // namespace

// A count of 100000 gives "270.000000". The largest 32-bit count gives 15 characters, well within
// the caller's 32.
void FormatElapsedText(std::uint32_t count, char16_t* text, std::size_t capacity) {
    const double milliseconds = static_cast<double>(count) * 2.7 / 1000.0;
    FormatTextW(text, capacity, u"%f", milliseconds);
}

void BasicPage_ToggleLed(BasicPage& page, PageView& view) {
    if (page.ledBlinking == 0) {
        if (!RefreshOrAskForDongle(view)) return;
        DongleDevice* device = FirstDevice();
        if (device == nullptr) {
            ShowErrorMessage(view, u"LED点滅エラー", -1);
            return;
        }
        if (Dongle_LedBlink(*device, kBlinkParameter) != 1) {
            ShowErrorMessage(view, u"LED点滅エラー", device->lastError);
            return;
        }
        // The list, and with it the session that blinks, stays until the button again.
        view.SetText(kIdLedButton, kLedOffText);
        // Set before the stopwatch starts, since the LED blinks even if the timer fails. In that
        // case stopwatchRunning stays 0 and the next press only switches the LED off.
        page.ledBlinking = 1;
        BasicPage_StartStopwatch(page, view);
        return;
    }

    // No refresh here: the device must be the one whose session is blinking.
    DongleDevice* device = FirstDevice();
    if (device == nullptr) {
        ShowErrorMessage(view, u"LED消灯エラー", -1);
    } else if (Dongle_LedOff(*device) == 1) {
        page.ledBlinking = 0;
    } else {
        ShowErrorMessage(view, u"LED消灯エラー", device->lastError);
    }
    if (page.stopwatchRunning == 1) {
        // The count is read before the timer is stopped, and a failed reading still goes on to the
        // stop.
        BasicPage_ShowElapsed(page, view);
        BasicPage_StopStopwatch(page, view);
    }
    // Must follow the LED and timer calls, which all need the device in the list.
    Dongle_ClearList();
    // Back to idle whatever switching off gave.
    view.SetText(kIdLedButton, kLedBlinkText);
    // Needed when stopping the timer failed, as BasicPage_StopStopwatch clears the flag only on
    // success.
    page.stopwatchRunning = 0;
    page.ledBlinking = 0;
}

// Sets the timer, then starts it, and gives up at the first failure with a message naming the
// step. The old elapsed text is erased and the flag set only once both steps have worked.
void BasicPage_StartStopwatch(BasicPage& page, PageView& view) {
    DongleDevice* device = FirstDevice();
    if (device == nullptr) {
        ShowErrorMessage(view, u"Dongle_SetTimerエラー", -1);
        return;
    }
    if (Dongle_SetTimer(*device) != 1) {
        ShowErrorMessage(view, u"Dongle_SetTimerエラー", device->lastError);
        return;
    }
    device = FirstDevice();
    if (device == nullptr) {
        ShowErrorMessage(view, u"Dongle_StartTimerエラー", -1);
        return;
    }
    if (Dongle_StartTimer(*device, 1) != 1) {
        ShowErrorMessage(view, u"Dongle_StartTimerエラー", device->lastError);
        return;
    }
    view.SetText(kIdElapsed, "");
    page.stopwatchRunning = 1;
}

// On failure the field stays as it is, blank since the stopwatch started.
void BasicPage_ShowElapsed(BasicPage&, PageView& view) {
    DongleDevice* device = FirstDevice();
    if (device == nullptr) {
        ShowErrorMessage(view, u"Dongle_GetTimerエラー", -1);
        return;
    }
    std::uint32_t count = 0;
    if (Dongle_GetTimer(*device, &count) != 1) {
        ShowErrorMessage(view, u"Dongle_GetTimerエラー", device->lastError);
        return;
    }
    char16_t text[kElapsedTextCapacity];
    FormatElapsedText(count, text, kElapsedTextCapacity);
    view.SetText(kIdElapsed, Utf16ToUtf8(text));
}

void BasicPage_StopStopwatch(BasicPage& page, PageView& view) {
    DongleDevice* device = FirstDevice();
    if (device == nullptr) {
        ShowErrorMessage(view, u"Dongle_StopTimerエラー", -1);
        return;
    }
    if (Dongle_StopTimer(*device, 0) == 1) {
        page.stopwatchRunning = 0;
    } else {
        ShowErrorMessage(view, u"Dongle_StopTimerエラー", device->lastError);
    }
}

} // namespace vorn
