// What every API code means and the internal codes behind it: the error map
// read backwards, with the text of each of its rows.
#include <vorn/vorn.h>

#include <string>
#include <vector>

#include "dongle/error_map.h"

static_assert(VORN_ERROR_KIND_APPLET == vorn::kErrorKindApplet && VORN_ERROR_KIND_CARD == vorn::kErrorKindCard &&
              VORN_ERROR_KIND_CRYPTO == vorn::kErrorKindCrypto);
static_assert(VORN_ERR_REFUSED_ARGUMENT == vorn::kApiErrRefusedArgument && VORN_ERR_LOCKED == vorn::kApiErrLocked);
static_assert(VORN_ERR_CARD_DEFAULT == vorn::kApiErrCardDefault &&
              VORN_ERR_APPLET_DEFAULT == vorn::kApiErrAppletDefault &&
              VORN_ERR_CRYPTO_DEFAULT == vorn::kApiErrCryptoDefault);

namespace {

using namespace vorn;

constexpr char kUnknownCode[] = "not an API code of this client";

// The text of an internal code of the error map.
const char* MeaningOf(std::int32_t kind, std::int32_t code) {
    for (const ErrorMapEntry& entry : ErrorMap) {
        if (entry.kind == kind && entry.internalCode == code) return entry.text;
    }
    return nullptr;
}

const char* DefaultText(std::int16_t apiCode) {
    switch (apiCode) {
    case kApiErrRefusedArgument: return "the API refused an argument before it addressed the dongle";
    case kApiErrCardDefault:
        return "a card-layer result without a code of its own (for example a malformed answer of the device)";
    case kApiErrAppletDefault: return "an applet status byte without a code of its own";
    case kApiErrCryptoDefault: return "a host-cryptography result without a code of its own";
    default: return nullptr;
    }
}

// The meaning of the internal codes behind an API code that occur, joined
// with "; or "; the reserved text only when all of them are reserved.
std::string JoinedMeaning(std::int16_t apiCode) {
    std::string text;
    bool any = false;
    for (const ErrorMapEntry& entry : ErrorMap) {
        if (entry.apiCode != apiCode) continue;
        any = true;
        const char* meaning = MeaningOf(entry.kind, entry.internalCode);
        if (meaning == kErrorTextReserved) continue;
        if (!text.empty()) text += "; or ";
        text += meaning;
    }
    if (any && text.empty()) text = kErrorTextReserved;
    return text;
}

struct ApiText {
    std::int16_t code;
    std::string text;
};

// Built once: the texts live as long as the process, as the API promises.
const std::vector<ApiText>& ApiTexts() {
    static const std::vector<ApiText> texts = [] {
        std::vector<ApiText> all;
        for (const ErrorMapEntry& entry : ErrorMap) {
            bool seen = false;
            for (const ApiText& t : all) seen = seen || t.code == entry.apiCode;
            if (!seen) all.push_back({entry.apiCode, JoinedMeaning(entry.apiCode)});
        }
        return all;
    }();
    return texts;
}

} // namespace

extern "C" {

const char* vorn_error_text(int16_t api_code) {
    for (const ApiText& t : ApiTexts()) {
        if (t.code == api_code) return t.text.c_str();
    }
    const char* text = DefaultText(api_code);
    return text != nullptr ? text : kUnknownCode;
}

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
        if (codes != nullptr && count < capacity) codes[count] = code;
        ++count;
    };
    for (const ApiText& t : ApiTexts()) add(t.code);
    for (std::int16_t code : {kApiErrCardDefault, kApiErrAppletDefault, kApiErrCryptoDefault, kApiErrRefusedArgument}) {
        add(code);
    }
    return count;
}

} // extern "C"
