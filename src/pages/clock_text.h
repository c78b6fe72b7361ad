// The text the extended page shows for a reading of the dongle's clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

inline constexpr std::size_t kClockTextCapacity = 64;
inline constexpr std::size_t kClockTextLength = 29;

// Seconds since 1970-01-01 00:00:00 UTC as "Www Mmm dd hh:mm:ss yyyy", a line
// feed and " UTC" (29 characters), into a buffer of kClockTextCapacity.
void FormatClockText(std::uint32_t seconds, char text[kClockTextCapacity]);

} // namespace vorn
