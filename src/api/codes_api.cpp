// The texts of every code the API returns, and the rows of the error table.
#include <vorn/vorn.h>

#include "dongle/error_map.h"

// Turns return codes into texts and lets a caller walk the error table row by row. A code is
// looked up among the library's own texts first and in the dongle layer's table second, so the
// library's wording wins if both know it. Kinds and codes leave the table unconverted, which is
// why the assertions hold the public constants equal to the inner ones.
static_assert(VORN_KIND_APPLET == vorn::kErrorKindApplet && VORN_KIND_CARD == vorn::kErrorKindCard &&
              VORN_KIND_CRYPTO == vorn::kErrorKindCrypto);
static_assert(VORN_ERR_LOCKED == vorn::kApiErrLocked && VORN_ERR_CARD_DEFAULT == vorn::kApiErrCardDefault &&
              VORN_ERR_APPLET_DEFAULT == vorn::kApiErrAppletDefault &&
              VORN_ERR_CRYPTO_DEFAULT == vorn::kApiErrCryptoDefault);

namespace {

const char* LibraryText(int code) {
    switch (code) {
    case VORN_OK: return "success";
    case VORN_ERR_ARGUMENT: return "an argument was refused before anything was sent to the dongle";
    case VORN_ERR_BUFFER_TOO_SMALL: return "the output buffer is too small; the length now holds the size needed";
    case VORN_ERR_GONE: return "the dongle was unplugged; its handle can no longer be used";
    case VORN_ERR_BUSY: return "dongle busy: another process kept it locked past the wait bound";
    case VORN_ERR_PERMISSION: return "permission denied";
    case VORN_ERR_NOT_ANSWERING: return "the dongle did not answer in time";
    case VORN_ERR_MALFORMED: return "the dongle's answer was cut short or not framed as it must be";
    case VORN_ERR_IO: return "input/output failure of the operating system";
    case VORN_ERR_NO_MEMORY: return "out of memory";
    case VORN_ERR_UNUSABLE: return "the device exists but cannot be used";
    case VORN_ERR_PROFILE: return "a profile file or value was refused";
    case VORN_ERR_EMPTY: return "the key-pair slot holds no key";
    case VORN_ERR_FILE: return "a file could not be created or read";
    // Null is no failure here: it tells vorn_strerror to go on to the error table.
    default: return nullptr;
    }
}

} // namespace

extern "C" {

const char* vorn_strerror(int code) {
    if (const char* text = LibraryText(code); text != nullptr) return text;
    // The range is checked before the cast to 16 bits, which would otherwise fold a foreign code
    // onto a known one: -65537 would become -1.
    if (code < 0 && code > -1000) {
        if (const char* text = vorn::ErrorMap_ApiText(static_cast<std::int16_t>(code)); text != nullptr) {
            return text;
        }
    }
    return "not a code of this library";
}

int vorn_error_entry(size_t index, int* kind, int32_t* internal_code, int* api_code, const char** text) {
    // A caller can walk the table from index 0 until this answer marks its end.
    if (index >= static_cast<std::size_t>(vorn::kErrorMapSize)) return VORN_ERR_ARGUMENT;
    const vorn::ErrorMapEntry& entry = vorn::ErrorMap[index];
    // Each output is optional; a null pointer skips that column.
    if (kind != nullptr) *kind = entry.kind;
    if (internal_code != nullptr) *internal_code = entry.internalCode;
    if (api_code != nullptr) *api_code = entry.apiCode;
    if (text != nullptr) *text = entry.text;
    return VORN_OK;
}

} // extern "C"
