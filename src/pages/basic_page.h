// The basic page: LED stopwatch, device information, the two data areas with
// their lock boxes, and TEA. The window calls BasicPage_Init once when the
// page is created and BasicPage_OnCommand for every button press and
// check-box or radio-button click, with the control's ID.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pages/page_view.h"

namespace vorn {

struct BasicPage {
    std::int32_t ledBlinking = 0;      // 1 from a successful blink start until the LED button again
    std::int32_t stopwatchRunning = 0; // 1 while the timer the LED button started runs
};

// Limits the input fields and sets the lock boxes of areas found locked.
void BasicPage_Init(BasicPage& page, PageView& view);
// Runs the command; true when it was handled (OK and cancel hide the page),
// false to let the toolkit's default processing continue.
bool BasicPage_OnCommand(BasicPage& page, PageView& view, int command);

// LED stopwatch.
void BasicPage_ToggleLed(BasicPage& page, PageView& view);
void BasicPage_StartStopwatch(BasicPage& page, PageView& view);
void BasicPage_ShowElapsed(BasicPage& page, PageView& view);
void BasicPage_StopStopwatch(BasicPage& page, PageView& view);

// Serial number, GUSN and the sizes of both data areas.
void BasicPage_ShowDeviceInfo(BasicPage& page, PageView& view);

// The fifteen value fields against data area 1 or 2.
void BasicPage_ReadOrWrite(BasicPage& page, PageView& view);
void BasicPage_WriteFields(BasicPage& page, PageView& view, int area);
void BasicPage_ReadFields(BasicPage& page, PageView& view, int area);
void BasicPage_LockArea(BasicPage& page, PageView& view, int area);

// TEA with the key stored in the dongle.
void BasicPage_WriteTeaKey(BasicPage& page, PageView& view);
void BasicPage_TeaEncrypt(BasicPage& page, PageView& view);
void BasicPage_TeaDecrypt(BasicPage& page, PageView& view);

// The text of the elapsed-time field for a timer count: count * 2.7 / 1000
// with six decimals.
void FormatElapsedText(std::uint32_t count, char16_t* text, std::size_t capacity);

} // namespace vorn
