/*
 * Turns the build's constants into a DongleSettings object, made at the first request and shared
 * from then on, and erases access codes.
 */
#include "dongle/dongle_settings.h"

#include <cstdio>
#include <cstring>

#include "platform/secure_wipe.h"
#include "vorn_settings.h"

namespace vorn {

namespace {

DongleSettings BuildDefault() {
    DongleSettings settings{};
    std::memcpy(settings.productCode, kProductCode, kSettingsProductCodeBytes);
    char text[24];
    // Padding to eight digits keeps leading zeros: 1234 becomes 00001234. The copy takes those
    // eight and leaves the terminating zero.
    std::snprintf(text, sizeof text, "%08ld", kAccessCodeNumber);
    std::memcpy(settings.accessCode, text, kSettingsAccessCodeBytes);
    SecureWipe(text, sizeof text);
    settings.hasAccessCode = true;
    settings.requestAccessValue = kRequestAccessValue;
    settings.area1LockCode = kArea1LockCode;
    settings.area2LockCode = kArea2LockCode;
    settings.rsaLockCode = kRsaLockCode;
    std::memcpy(settings.tdesIv, kTdesIv, kSettingsTdesIvBytes);
    return settings;
}

} // namespace

const DongleSettings& DongleSettings_Default() {
    static const DongleSettings settings = BuildDefault();
    return settings;
}

void DongleSettings_Wipe(DongleSettings& settings) {
    SecureWipe(settings.accessCode, sizeof settings.accessCode);
    // Without this the zeroed bytes would still count as an access code.
    settings.hasAccessCode = false;
}

} // namespace vorn
