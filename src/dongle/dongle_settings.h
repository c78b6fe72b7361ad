// The settings that tie the dongle layer to one vendor's dongles: the product
// code its cards carry, the access code the sessions verify, the request
// access value every program request carries, the three lock codes and the
// TDES initial value. The build settings are only the default; a library
// context brings its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

inline constexpr std::size_t kSettingsProductCodeBytes = 8;
inline constexpr std::size_t kSettingsAccessCodeBytes = 8;
inline constexpr std::size_t kSettingsTdesIvBytes = 8;

struct DongleSettings {
    char productCode[kSettingsProductCodeBytes];        // historical bytes 7..14, no terminating zero
    std::uint8_t accessCode[kSettingsAccessCodeBytes];  // 8 ASCII digits, no terminating zero
    bool hasAccessCode;                                 // false: sessions verify nothing
    std::uint32_t requestAccessValue;
    std::uint32_t area1LockCode;
    std::uint32_t area2LockCode;
    std::uint32_t rsaLockCode;
    std::uint8_t tdesIv[kSettingsTdesIvBytes];
};

// The build settings (cmake/VornSettings.cmake). Static.
const DongleSettings& DongleSettings_Default();

// Wipes the access code with a wipe the compiler keeps.
void DongleSettings_Wipe(DongleSettings& settings);

} // namespace vorn
