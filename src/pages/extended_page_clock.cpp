#include "dongle/vorn_dongle.h"
#include "pages/clock_text.h"
#include "pages/extended_page.h"
#include "pages/page_ids.h"
#include "pages/shell_text.h"

namespace vorn {
namespace {

constexpr std::size_t kClockBufferBytes = 8;
constexpr std::size_t kClockValueBytes = 4;

// 1 with the clock's seconds, otherwise the code to show.
std::int16_t ReadClock(std::uint32_t* seconds) {
    DongleDevice* device = FirstDevice();
    if (device == nullptr) return -1;
    std::uint8_t buffer[kClockBufferBytes] = {};
    std::size_t length = sizeof buffer;
    if (Dongle_GetRtcTime(*device, buffer, &length) != 1) return device->lastError;
    // An answer too short to hold the clock gives no time to show.
    if (length < kClockValueBytes) return ErrorMap_Lookup(kErrorKindCard, kCardErrMalformedResponse);
    *seconds = static_cast<std::uint32_t>(buffer[0]) | static_cast<std::uint32_t>(buffer[1]) << 8 |
               static_cast<std::uint32_t>(buffer[2]) << 16 | static_cast<std::uint32_t>(buffer[3]) << 24;
    return 1;
}

} // namespace

void ExtendedPage_ShowClock(ExtendedPage&, PageView& view) {
    std::uint32_t seconds = 0;
    const std::int16_t code = ReadClock(&seconds);
    if (code != 1) {
        ShowErrorMessage(view, u"リアルタイムクロック時間取得エラー", code);
        return;
    }
    char text[kClockTextCapacity];
    FormatClockText(seconds, text);
    view.SetText(kIdTime, text);
}

} // namespace vorn
