// What every API code means and the internal codes behind it: the error map
// read backwards, with the text of each of its rows.
#include <vorn/vorn1.h>

#include <initializer_list>

#include "dongle/error_map.h"

// Kinds are copied from the map into public records, and taken from callers for lookups, without
// translation, so both sets of numbers must agree.
static_assert(VORN_ERROR_KIND_APPLET == vorn::kErrorKindApplet && VORN_ERROR_KIND_CARD == vorn::kErrorKindCard &&
              VORN_ERROR_KIND_CRYPTO == vorn::kErrorKindCrypto);
static_assert(VORN_ERR_REFUSED_ARGUMENT == vorn::kApiErrRefusedArgument && VORN_ERR_LOCKED == vorn::kApiErrLocked);
static_assert(VORN_ERR_CARD_DEFAULT == vorn::kApiErrCardDefault &&
              VORN_ERR_APPLET_DEFAULT == vorn::kApiErrAppletDefault &&
              VORN_ERR_CRYPTO_DEFAULT == vorn::kApiErrCryptoDefault);

namespace {

using namespace vorn;

// Returned in place of a null pointer, so vorn_error_text always gives printable text.
constexpr char kUnknownCode[] = "not an API code of this client";

// The text of an internal code of the error map.
const char* MeaningOf(std::int32_t kind, std::int32_t code) {
    for (const ErrorMapEntry& entry : ErrorMap) {
        // An internal code is matched together with its kind, because the number alone need not be
        // unique across kinds. The first matching row wins.
        if (entry.kind == kind && entry.internalCode == code) return entry.text;
    }
    return nullptr;
}

} // namespace

extern "C" {

const char* vorn_error_text(int16_t api_code) {
    const char* text = ErrorMap_ApiText(api_code);
    return text != nullptr ? text : kUnknownCode;
}

// Counts every matching row but stores only the first capacity of them. With three matches and
// room for two, two are written and 3 is returned; null codes just asks for the count.
size_t vorn_error_internal_codes(int16_t api_code, vorn_internal_code* codes, size_t capacity) {
    std::size_t count = 0;
    for (const ErrorMapEntry& entry : ErrorMap) {
        if (entry.apiCode != api_code) continue;
        if (codes != nullptr && count < capacity) {
            codes[count] = {entry.kind, entry.internalCode, entry.text};
        }
        ++count;
    }
    return count;
}

const char* vorn_internal_code_text(int32_t kind, int32_t code) {
    return MeaningOf(kind, code);
}

size_t vorn_error_codes(int16_t* codes, size_t capacity) {
    std::size_t count = 0;
    auto add = [&](std::int16_t code) {
        // Storing stops at capacity while counting goes on, so the return value is the size needed
        // for the full list.
        if (codes != nullptr && count < capacity) codes[count] = code;
        ++count;
    };
    for (std::size_t i = 0; i < kErrorMapSize; ++i) {
        bool seen = false;
        // A code is added only at its first row, found by looking back over the earlier ones: rows
        // with 5, 7, 5 add 5 and 7. This needs no extra memory.
        for (std::size_t j = 0; j < i; ++j) seen = seen || ErrorMap[j].apiCode == ErrorMap[i].apiCode;
        if (!seen) add(ErrorMap[i].apiCode);
    }
    // These codes skip the duplicate check above, so the list stays free of repeats only while no
    // map row uses one of them.
    for (std::int16_t code : {kApiErrCardDefault, kApiErrAppletDefault, kApiErrCryptoDefault, kApiErrRefusedArgument}) {
        add(code);
    }
    return count;
}

} // extern "C"
