// What every API code means and the internal codes behind it: the error map
// read backwards, with a text for each internal code.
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

struct Meaning {
    std::int32_t kind;
    std::int32_t code;
    const char* text;
};

constexpr char kReserved[] = "reserved; no operation of this client produces it";
constexpr char kCardOwn[] = "a status word of the card's own";
constexpr char kAppletRefused[] = "the card program refused the request with this status";
constexpr char kUnknownCode[] = "not an API code of this client";

// The meaning of the internal codes of the error map. Status words carry
// their ISO 7816-4 names; applet status bytes without a row here are
// refusals the card program does not explain, host-cryptography codes
// without one are reserved.
constexpr Meaning kMeanings[] = {
    {kErrorKindCard, 0x1, kReserved},
    {kErrorKindCard, 0x2, "a bad argument, no open session, or an operation the card's state or version "
                          "does not offer"},
    {kErrorKindCard, 0x3, "the link to the device failed"},
    {kErrorKindCard, 0x4, kReserved},
    {kErrorKindCard, 0x5, "the device is held by a session that does not share it, or cannot be opened"},
    {kErrorKindCard, 0x6, kReserved},
    {kErrorKindCard, 0x11, "an output buffer is too small for the answer"},
    {kErrorKindCard, 0x12, kReserved},
    {kErrorKindCard, 0x13, "the security settings of the device lock could not be prepared"},
    {kErrorKindCard, 0x14, "the card record lacks the protocol the session needs"},
    {kErrorKindCard, 0x20, "the card's state does not allow the operation"},
    {kErrorKindCard, 0x21, "a new file fails the card's placement rule"},
    {kErrorKindCard, 0x201, kReserved},
    {kErrorKindCard, 0x202, "the card's position check failed"},
    {kErrorKindCard, 0x203, "a file size, or an offset plus a length, above 0x7FFF"},
    {kErrorKindCard, 0x204, kReserved},
    {kErrorKindCard, 0x6A81, "function not supported (also the card layer's answer when the card's version "
                             "lacks a control operation)"},
    {kErrorKindCard, 0x6A82, "file or application not found"},
    {kErrorKindCard, 0x6982, "security status not satisfied"},
    {kErrorKindCard, 0x6901, kCardOwn},
    {kErrorKindCard, 0x6A80, "incorrect parameters in the data field"},
    {kErrorKindCard, 0x6A84, "not enough memory space in the file"},
    {kErrorKindCard, 0x6B00, "wrong parameters P1-P2"},
    {kErrorKindCard, 0x6983, "authentication method blocked"},
    {kErrorKindCard, 0x6981, "command incompatible with the file structure"},
    {kErrorKindCard, 0x9403, kCardOwn},
    {kErrorKindCard, 0x6985, "conditions of use not satisfied"},
    {kErrorKindCard, 0x9303, kCardOwn},
    {kErrorKindCard, 0x6700, "wrong length"},
    {kErrorKindCard, 0x10000, "a program on the card ended with status byte 0x01"},
    {kErrorKindCard, 0x20000, "a program on the card ended with status byte 0x02"},
    {kErrorKindCard, 0x40000, "a program on the card ended with status byte 0x04"},
    {kErrorKindCard, 0x80000, "a program on the card ended with status byte 0x08"},
    {kErrorKindCard, 0x100000, "a program on the card ended with status byte 0x10"},
    {kErrorKindCard, 0x200000, "a program on the card ended with status byte 0x20"},
    {kErrorKindCard, -1, "the device information read back, or a record written, has the wrong length"},
    // The refusals of the dongle's card program, as it answers them.
    {kErrorKindApplet, 0x02, "the request was malformed: its record lengths disagree"},
    {kErrorKindApplet, 0x03, "an offset, count or value outside its range (a data-area range past the area's "
                             "end, a read of more than 244 bytes)"},
    {kErrorKindApplet, 0x04, "the data have the wrong length for the request (a key, block, lock code or "
                             "slot number of the wrong size)"},
    {kErrorKindApplet, 0x05, "there is no such key-pair slot"},
    {kErrorKindApplet, 0x11, "a key-blob piece outside its whole length, or a whole length the slot cannot hold"},
    {kErrorKindApplet, 0x12, "the key-pair slot holds no complete key pair (none was written into it, or it "
                             "is unusable)"},
    {kErrorKindApplet, 0x13, "the ciphertext does not decrypt with the key pair (not below the modulus, or "
                             "not PKCS #1 v1.5 padded)"},
    {kErrorKindApplet, 0x14, "the ciphertext is not as long as the key pair's modulus"},
    {kErrorKindApplet, 0x15, "the TDES input is empty, not whole 8-byte blocks, or its padding is wrong"},
    {kErrorKindApplet, 0x81, "the card program does not know the request"},
    {kErrorKindApplet, 0x82, "the request carries the wrong access value"},
    {kErrorKindApplet, 0x83, "the access code has not been verified"},
    {kErrorKindApplet, 0x84, "the data area or key-pair slot is locked"},
    {kErrorKindApplet, 0x85, "the lock code differs from the one that locked the data area or key-pair slot"},
    {kErrorKindCrypto, 0x401, "the data do not suit the key (a block not below the modulus), or no prime "
                              "was found"},
    {kErrorKindCrypto, 0x406, "the message is too long for the key, or a result does not fit the buffer given"},
    {kErrorKindCrypto, 0x407, "the key size is outside 508 to 1024 bits"},
    {kErrorKindCrypto, 0x408, "the random pool is not seeded"},
    {kErrorKindCrypto, 0x40A, "a key record or key blob of unacceptable size or layout, or numbers that do "
                              "not form a key pair"},
    {kErrorKindCrypto, 0x40E, "a required argument is missing"},
};

bool InErrorMap(std::int32_t kind, std::int32_t code) {
    for (const ErrorMapEntry& entry : ErrorMap) {
        if (entry.kind == kind && entry.internalCode == code) return true;
    }
    return false;
}

// The text of an internal code of the error map.
const char* MeaningOf(std::int32_t kind, std::int32_t code) {
    for (const Meaning& m : kMeanings) {
        if (m.kind == kind && m.code == code) return m.text;
    }
    if (kind == kErrorKindApplet) return kAppletRefused;
    if (kind == kErrorKindCrypto) return kReserved;
    return "an unnamed card-layer result";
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
        if (meaning == kReserved) continue;
        if (!text.empty()) text += "; or ";
        text += meaning;
    }
    if (any && text.empty()) text = kReserved;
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
            codes[count] = {entry.kind, entry.internalCode, MeaningOf(entry.kind, entry.internalCode)};
        }
        ++count;
    }
    return count;
}

const char* vorn_internal_code_text(int32_t kind, int32_t code) {
    return InErrorMap(kind, code) ? MeaningOf(kind, code) : nullptr;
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
