// Settings profiles: the build's default, fields set from their text forms,
// and profile files (api/profile_file.cpp reads them).
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "api/objects.h"
#include "api/profile_text.h"
#include "platform/secure_wipe.h"

static_assert(VORN_TDES_IV_BYTES == vorn::kSettingsTdesIvBytes);

namespace vorn::api {

namespace {

std::string Hex32(std::uint32_t value) {
    // Ten characters and the NUL fit: 255 becomes "0x000000FF", a form ProfileText_Number reads
    // back.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
    return text;
}

} // namespace

// Text fields are checked, stored and finished in the first switch; the four numeric ones leave it
// to share one parse and are told apart in the second. A new numeric field needs a case in both.
// why must not be null, since the checks write through it, and a refused text leaves settings as
// they were.
int Profile_SetField(DongleSettings& settings, int field, const char* text, std::string* why) {
    // Null becomes an empty text, which the eight-character and number checks refuse; the access
    // code alone gives null a meaning, so its case looks at text again.
    const std::string value = text != nullptr ? text : "";
    std::uint32_t number = 0;
    switch (field) {
    case VORN_PROFILE_PRODUCT_CODE:
        if (!ProfileText_EightCharacters(value, why)) return VORN_ERR_PROFILE;
        std::memcpy(settings.productCode, value.data(), kSettingsProductCodeBytes);
        return VORN_OK;
    case VORN_PROFILE_TDES_IV:
        if (!ProfileText_EightCharacters(value, why)) return VORN_ERR_PROFILE;
        std::memcpy(settings.tdesIv, value.data(), kSettingsTdesIvBytes);
        return VORN_OK;
    case VORN_PROFILE_ACCESS_CODE:
        if (text == nullptr || value == kProfileNoAccessCode) {
            DongleSettings_Wipe(settings);
            return VORN_OK;
        }
        if (!ProfileText_AccessCode(value, why)) return VORN_ERR_PROFILE;
        std::memcpy(settings.accessCode, value.data(), kSettingsAccessCodeBytes);
        settings.hasAccessCode = true;
        return VORN_OK;
    case VORN_PROFILE_REQUEST_ACCESS_VALUE:
    case VORN_PROFILE_AREA1_LOCK_CODE:
    case VORN_PROFILE_AREA2_LOCK_CODE:
    case VORN_PROFILE_RSA_LOCK_CODE: break;
    default: *why = "no such field"; return VORN_ERR_ARGUMENT;
    }
    if (!ProfileText_Number(value, &number, why)) return VORN_ERR_PROFILE;
    switch (field) {
    case VORN_PROFILE_REQUEST_ACCESS_VALUE: settings.requestAccessValue = number; break;
    case VORN_PROFILE_AREA1_LOCK_CODE: settings.area1LockCode = number; break;
    case VORN_PROFILE_AREA2_LOCK_CODE: settings.area2LockCode = number; break;
    // Only the RSA lock code can arrive here, as the first switch returned for every other field.
    default: settings.rsaLockCode = number; break;
    }
    return VORN_OK;
}

} // namespace vorn::api

extern "C" {

vorn_profile* vorn_profile_new(void) {
    // The nothrow form reports exhausted memory as a null pointer instead of throwing through the
    // C interface.
    auto* profile = new (std::nothrow) vorn_profile;
    if (profile != nullptr) profile->settings = vorn::DongleSettings_Default();
    return profile;
}

void vorn_profile_free(vorn_profile** profile) {
    // Accepts a null argument and a handle already freed: the caller's pointer is set to null at
    // the end, so a second call stops here.
    if (profile == nullptr || *profile == nullptr) return;
    vorn::SecureWipe(&(*profile)->settings, sizeof(*profile)->settings);
    delete *profile;
    *profile = nullptr;
}

int vorn_profile_set(vorn_profile* profile, int field, const char* text) {
    if (profile == nullptr) return VORN_ERR_ARGUMENT;
    profile->error.clear();
    std::string why;
    // The field is set on a copy that replaces the settings only on success. The copy may hold the
    // access code, so it is wiped on both outcomes.
    vorn::DongleSettings changed = profile->settings;
    const int result = vorn::api::Profile_SetField(changed, field, text, &why);
    if (result == VORN_OK) profile->settings = changed;
    // The field's name leads the message; a number outside the table, say 99, gives "field 99: no
    // such field".
    if (result != VORN_OK) profile->error = vorn::api::ProfileText_FieldName(field) + ": " + why;
    vorn::SecureWipe(&changed, sizeof changed);
    return result;
}

int vorn_profile_get(const vorn_profile* profile, int field, char* text, size_t* len) {
    if (profile == nullptr || len == nullptr) return VORN_ERR_ARGUMENT;
    const vorn::DongleSettings& s = profile->settings;
    std::string value;
    switch (field) {
    // The stored field has no NUL of its own, so its length is passed explicitly; PutText then
    // counts the NUL that the caller's buffer must also hold.
    case VORN_PROFILE_PRODUCT_CODE: value.assign(s.productCode, vorn::kSettingsProductCodeBytes); break;
    case VORN_PROFILE_TDES_IV: value.assign(reinterpret_cast<const char*>(s.tdesIv), vorn::kSettingsTdesIvBytes); break;
    case VORN_PROFILE_REQUEST_ACCESS_VALUE: value = vorn::api::Hex32(s.requestAccessValue); break;
    case VORN_PROFILE_AREA1_LOCK_CODE: value = vorn::api::Hex32(s.area1LockCode); break;
    case VORN_PROFILE_AREA2_LOCK_CODE: value = vorn::api::Hex32(s.area2LockCode); break;
    case VORN_PROFILE_RSA_LOCK_CODE: value = vorn::api::Hex32(s.rsaLockCode); break;
    default: return VORN_ERR_ARGUMENT; // the access code is never disclosed
    }
    return vorn::api::PutText(value, text, len);
}

int vorn_profile_has_access_code(const vorn_profile* profile) {
    return profile != nullptr && profile->settings.hasAccessCode ? 1 : 0;
}

const char* vorn_profile_error(const vorn_profile* profile) {
    // The pointer leads into the profile's own string: it holds until the next set or load on this
    // profile, or until the profile is freed.
    return profile != nullptr ? profile->error.c_str() : "";
}

} // extern "C"
