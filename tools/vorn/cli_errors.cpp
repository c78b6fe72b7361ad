/*
 * Turns result codes into names, meanings and exit statuses, and builds the Status records that
 * commands return. A code is described by walking the library's error table by index through
 * vorn_error_entry; nothing is cached, so each call reads the table afresh. An internal code's
 * exit status depends on whether it is a refusal or a device failure. For an API code the rows
 * behind it decide, while ClassExit covers codes without rows and "no dongle". Status_ApiCause
 * starts from Status_Api and then lets the actual cause decide.
 */
#include "cli_errors.h"

#include <vorn/vorn.h>

#include <algorithm>
#include <cstdio>

namespace vorn::cli {

namespace {

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    // digits is a minimum width: 0x84 with 4 gives "0x0084", and larger values are not cut. The
    // longest result, "0x" and eight digits, fits the buffer.
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

bool IsStatusWord(std::int32_t code) { return code >= 0x6000 && code <= 0x9FFF; }
// The low 16 bits must be zero: 0x20000 qualifies, 0x20001 does not.
bool IsProgramStatus(std::int32_t code) { return code >= 0x10000 && code % 0x10000 == 0; }

std::string NameOf(int kind, std::int32_t code) {
    if (kind == VORN_KIND_APPLET) return "applet status byte " + Hex(static_cast<std::uint32_t>(code), 2);
    if (kind == VORN_KIND_CRYPTO) return "host-cryptography result " + Hex(static_cast<std::uint32_t>(code), 3);
    if (IsStatusWord(code)) return "status word " + Hex(static_cast<std::uint32_t>(code), 4);
    if (IsProgramStatus(code)) return "card-layer result " + Hex(static_cast<std::uint32_t>(code), 1);
    // A negative code is also shown in two's complement: -2 becomes "-2 (0xFFFFFFFE)".
    if (code < 0) return "card-layer result " + std::to_string(code) + " (" + Hex(static_cast<std::uint32_t>(code), 8) + ")";
    return "card-layer result " + std::to_string(code) + " (" + Hex(static_cast<std::uint32_t>(code), 1) + ")";
}

// The dongle answered and said no (applet status, status word, program
// status, host-cryptography refusal); otherwise the device or link failed.
bool IsRefusal(const InternalCode& internal) {
    if (internal.kind != VORN_KIND_CARD) return true;
    return IsStatusWord(internal.code) || IsProgramStatus(internal.code);
}

// The exit status of a code no internal code stands behind.
int ClassExit(int code) {
    switch (code) {
    case VORN_ERR_NO_DONGLE: return kExitNoDongle;
    case VORN_ERR_ARGUMENT: return kExitUsage;
    case VORN_ERR_PROFILE: return kExitUsage;
    case VORN_ERR_FILE: return kExitIo;
    case VORN_ERR_EMPTY:
    case VORN_ERR_LOCKED:
    case VORN_ERR_APPLET_DEFAULT:
    case VORN_ERR_CRYPTO_DEFAULT: return kExitRefused;
    default: return kExitDevice;
    }
}

constexpr int kLibraryCodes[] = {
    VORN_ERR_ARGUMENT, VORN_ERR_BUFFER_TOO_SMALL, VORN_ERR_GONE,   VORN_ERR_BUSY,    VORN_ERR_PERMISSION,
    VORN_ERR_NOT_ANSWERING, VORN_ERR_MALFORMED,   VORN_ERR_IO,     VORN_ERR_NO_MEMORY, VORN_ERR_UNUSABLE,
    VORN_ERR_PROFILE, VORN_ERR_EMPTY,             VORN_ERR_FILE,
};

} // namespace

InternalCode Internal_Describe(int kind, std::int32_t code) {
    InternalCode internal{kind, code, NameOf(kind, code), "an internal code without a name"};
    for (std::size_t index = 0;; ++index) {
        int rowKind = 0;
        std::int32_t rowCode = 0;
        const char* text = nullptr;
        // A nonzero result marks the end of the table and is what stops the loop.
        if (vorn_error_entry(index, &rowKind, &rowCode, nullptr, &text) != 0) break;
        // A matching row without text is passed over, so the placeholder meaning set above stays
        // unless a later row has one.
        if (rowKind == kind && rowCode == code && text != nullptr) {
            internal.meaning = text;
            break;
        }
    }
    return internal;
}

int Internal_ExitCode(const InternalCode& internal) { return IsRefusal(internal) ? kExitRefused : kExitDevice; }

ApiCodeInfo ApiCode_Describe(int apiCode) {
    ApiCodeInfo info{apiCode, vorn_strerror(apiCode), {}, ClassExit(apiCode)};
    bool refused = false;
    for (std::size_t index = 0;; ++index) {
        int kind = 0;
        std::int32_t code = 0;
        int rowApiCode = 0;
        const char* text = nullptr;
        if (vorn_error_entry(index, &kind, &code, &rowApiCode, &text) != 0) break;
        if (rowApiCode != apiCode) continue;
        InternalCode internal{kind, code, NameOf(kind, code), text != nullptr ? text : "an internal code without a name"};
        // One refusal among the rows is enough to class the whole API code as refused, even when
        // other rows are device failures.
        refused = refused || IsRefusal(internal);
        info.internal.push_back(std::move(internal));
    }
    // "No dongle" is its own class, whatever rows the table keeps for it.
    if (!info.internal.empty() && apiCode != VORN_ERR_NO_DONGLE) info.exitCode = refused ? kExitRefused : kExitDevice;
    return info;
}

std::vector<int> ApiCode_All() {
    std::vector<int> codes;
    for (std::size_t index = 0;; ++index) {
        int apiCode = 0;
        if (vorn_error_entry(index, nullptr, nullptr, &apiCode, nullptr) != 0) break;
        if (std::find(codes.begin(), codes.end(), apiCode) == codes.end()) codes.push_back(apiCode);
    }
    // The default codes may have no row of their own in the table, so they are added here, but
    // only when absent.
    for (int fallback : {VORN_ERR_CARD_DEFAULT, VORN_ERR_APPLET_DEFAULT, VORN_ERR_CRYPTO_DEFAULT}) {
        if (std::find(codes.begin(), codes.end(), fallback) == codes.end()) codes.push_back(fallback);
    }
    // Sorted before the library's own codes are appended, so those keep the order of
    // kLibraryCodes. The order is descending: -1 comes before -9.
    std::sort(codes.begin(), codes.end(), [](int a, int b) { return a > b; });
    codes.insert(codes.end(), std::begin(kLibraryCodes), std::end(kLibraryCodes));
    return codes;
}

Status Status_Ok() { return {}; }

namespace {
Status Plain(int exitCode, std::string message) {
    Status status;
    status.exitCode = exitCode;
    status.message = std::move(message);
    return status;
}
} // namespace

Status Status_Usage(std::string message) { return Plain(kExitUsage, std::move(message)); }
Status Status_NoDongle(std::string message) { return Plain(kExitNoDongle, std::move(message)); }
Status Status_Io(std::string message) { return Plain(kExitIo, std::move(message)); }
Status Status_Declined(std::string message) { return Plain(kExitDeclined, std::move(message)); }
Status Status_Device(std::string message) { return Plain(kExitDevice, std::move(message)); }

Status Status_Api(std::string message, int apiCode) {
    Status status = Plain(ApiCode_Describe(apiCode).exitCode, std::move(message));
    status.hasApiCode = true;
    status.apiCode = apiCode;
    return status;
}

Status Status_ApiCause(std::string message, int apiCode, int kind, std::int32_t code) {
    Status status = Status_Api(std::move(message), apiCode);
    status.hasCause = true;
    status.cause = Internal_Describe(kind, code);
    // Replaces the exit status that Status_Api took from the whole API code. Where its rows mix
    // refusals and device failures that status is "refused", but this one cause may be a device
    // failure.
    status.exitCode = Internal_ExitCode(status.cause);
    return status;
}

} // namespace vorn::cli
