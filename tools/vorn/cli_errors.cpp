#include "cli_errors.h"

#include <cstdio>

#include "dongle/error_map.h"

namespace vorn::cli {

namespace {

struct Meaning {
    std::int32_t kind;
    std::int32_t code;
    const char* text;
};

constexpr char kReserved[] = "reserved; no operation of this client produces it";
constexpr char kCardOwn[] = "a status word of the card's own";

// The meaning of every internal code of the error map. Status words carry
// their ISO 7816-4 names.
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
    {kErrorKindApplet, 0x84, "the data area or key-pair slot is locked"},
    {kErrorKindCrypto, 0x401, "the data do not suit the key (a block not below the modulus), or no prime "
                              "was found"},
    {kErrorKindCrypto, 0x406, "the message is too long for the key"},
    {kErrorKindCrypto, 0x407, "the key size is outside 508 to 1024 bits"},
    {kErrorKindCrypto, 0x408, "the random pool is not seeded"},
    {kErrorKindCrypto, 0x40A, "a key record or key blob of unacceptable size or layout"},
    {kErrorKindCrypto, 0x40E, "a required argument is missing"},
};

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

bool IsStatusWord(std::int32_t code) { return code >= 0x6000 && code <= 0x9FFF; }
bool IsProgramStatus(std::int32_t code) { return code >= 0x10000 && code % 0x10000 == 0; }

std::string NameOf(std::int32_t kind, std::int32_t code) {
    if (kind == kErrorKindApplet) return "applet status byte " + Hex(static_cast<std::uint32_t>(code), 2);
    if (kind == kErrorKindCrypto) return "host-cryptography result " + Hex(static_cast<std::uint32_t>(code), 3);
    if (IsStatusWord(code)) return "status word " + Hex(static_cast<std::uint32_t>(code), 4);
    if (IsProgramStatus(code)) return "card-layer result " + Hex(static_cast<std::uint32_t>(code), 1);
    if (code < 0) return "card-layer result " + std::to_string(code) + " (" + Hex(static_cast<std::uint32_t>(code), 8) + ")";
    return "card-layer result " + std::to_string(code) + " (" + Hex(static_cast<std::uint32_t>(code), 1) + ")";
}

std::string MeaningOf(std::int32_t kind, std::int32_t code) {
    for (const Meaning& m : kMeanings) {
        if (m.kind == kind && m.code == code) return m.text;
    }
    if (kind == kErrorKindApplet) return "the card program refused the request with this status";
    if (kind == kErrorKindCrypto) return kReserved;
    return "an unnamed card-layer result";
}

// The dongle answered and said no (applet status, status word, program
// status, host-cryptography refusal); otherwise the device or link failed.
bool IsRefusal(const InternalCode& internal) {
    if (internal.kind != kErrorKindCard) return true;
    return IsStatusWord(internal.code) || IsProgramStatus(internal.code);
}

} // namespace

ApiCodeInfo ApiCode_Describe(std::int16_t apiCode) {
    ApiCodeInfo info{apiCode, {}, {}, kExitRefused};
    for (const ErrorMapEntry& entry : ErrorMap) {
        if (entry.apiCode != apiCode) continue;
        info.internal.push_back(
            {entry.kind, entry.internalCode, NameOf(entry.kind, entry.internalCode), MeaningOf(entry.kind, entry.internalCode)});
    }
    if (!info.internal.empty()) {
        // The meaning of the codes that occur; a reserved row only when all are reserved.
        bool refused = false;
        for (const InternalCode& internal : info.internal) {
            if (internal.meaning == kReserved) continue;
            if (!info.meaning.empty()) info.meaning += "; or ";
            info.meaning += internal.meaning;
            refused = refused || IsRefusal(internal);
        }
        if (info.meaning.empty()) {
            info.meaning = kReserved;
            for (const InternalCode& internal : info.internal) refused = refused || IsRefusal(internal);
        }
        info.exitCode = refused ? kExitRefused : kExitDevice;
        return info;
    }
    switch (apiCode) {
    case kApiErrRefusedArgument:
        info.meaning = "the API refused an argument before it addressed the dongle";
        break;
    case kApiErrCardDefault:
        info.meaning = "a card-layer result without a code of its own (for example a malformed answer of the "
                       "device)";
        info.exitCode = kExitDevice;
        break;
    case kApiErrAppletDefault:
        info.meaning = "an applet status byte without a code of its own";
        break;
    case kApiErrCryptoDefault:
        info.meaning = "a host-cryptography result without a code of its own";
        break;
    default:
        info.meaning = "not an API code of this client";
        info.exitCode = kExitDevice;
        break;
    }
    return info;
}

std::vector<std::int16_t> ApiCode_All() {
    std::vector<std::int16_t> codes;
    for (const ErrorMapEntry& entry : ErrorMap) {
        bool seen = false;
        for (std::int16_t code : codes) seen = seen || code == entry.apiCode;
        if (!seen) codes.push_back(entry.apiCode);
    }
    for (std::int16_t code : {kApiErrCardDefault, kApiErrAppletDefault, kApiErrCryptoDefault, kApiErrRefusedArgument}) {
        codes.push_back(code);
    }
    return codes;
}

Status Status_Ok() { return {}; }
Status Status_Usage(std::string message) { return {kExitUsage, std::move(message), false, 0}; }
Status Status_NoDongle(std::string message) { return {kExitNoDongle, std::move(message), false, 0}; }
Status Status_Io(std::string message) { return {kExitIo, std::move(message), false, 0}; }
Status Status_Device(std::string message) { return {kExitDevice, std::move(message), false, 0}; }
Status Status_Api(std::string message, std::int16_t apiCode) {
    return {ApiCode_Describe(apiCode).exitCode, std::move(message), true, apiCode};
}

} // namespace vorn::cli
