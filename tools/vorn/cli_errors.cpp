#include "cli_errors.h"

#include <vorn/vorn1.h>

#include <cstdio>

namespace vorn::cli {

namespace {

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

bool IsStatusWord(std::int32_t code) { return code >= 0x6000 && code <= 0x9FFF; }
bool IsProgramStatus(std::int32_t code) { return code >= 0x10000 && code % 0x10000 == 0; }

std::string NameOf(std::int32_t kind, std::int32_t code) {
    if (kind == VORN_ERROR_KIND_APPLET) return "applet status byte " + Hex(static_cast<std::uint32_t>(code), 2);
    if (kind == VORN_ERROR_KIND_CRYPTO) return "host-cryptography result " + Hex(static_cast<std::uint32_t>(code), 3);
    if (IsStatusWord(code)) return "status word " + Hex(static_cast<std::uint32_t>(code), 4);
    if (IsProgramStatus(code)) return "card-layer result " + Hex(static_cast<std::uint32_t>(code), 1);
    if (code < 0) return "card-layer result " + std::to_string(code) + " (" + Hex(static_cast<std::uint32_t>(code), 8) + ")";
    return "card-layer result " + std::to_string(code) + " (" + Hex(static_cast<std::uint32_t>(code), 1) + ")";
}

// The dongle answered and said no (applet status, status word, program
// status, host-cryptography refusal); otherwise the device or link failed.
bool IsRefusal(const InternalCode& internal) {
    if (internal.kind != VORN_ERROR_KIND_CARD) return true;
    return IsStatusWord(internal.code) || IsProgramStatus(internal.code);
}

// API codes that no internal code stands behind, by their class.
int DefaultExit(std::int16_t apiCode) {
    if (apiCode == VORN_ERR_REFUSED_ARGUMENT || apiCode == VORN_ERR_APPLET_DEFAULT || apiCode == VORN_ERR_CRYPTO_DEFAULT) {
        return kExitRefused;
    }
    return kExitDevice;
}

} // namespace

ApiCodeInfo ApiCode_Describe(std::int16_t apiCode) {
    ApiCodeInfo info{apiCode, vorn_error_text(apiCode), {}, DefaultExit(apiCode)};
    vorn_internal_code codes[64];
    const std::size_t count = vorn_error_internal_codes(apiCode, codes, sizeof codes / sizeof codes[0]);
    if (count == 0) return info;
    bool refused = false;
    for (std::size_t i = 0; i < count && i < sizeof codes / sizeof codes[0]; ++i) {
        InternalCode code{codes[i].kind, codes[i].code, NameOf(codes[i].kind, codes[i].code),
                          codes[i].text != nullptr ? codes[i].text : "an unnamed internal code"};
        refused = refused || IsRefusal(code);
        info.internal.push_back(std::move(code));
    }
    info.exitCode = refused ? kExitRefused : kExitDevice;
    return info;
}

std::vector<std::int16_t> ApiCode_All() {
    std::vector<std::int16_t> codes(vorn_error_codes(nullptr, 0));
    codes.resize(vorn_error_codes(codes.data(), codes.size()));
    return codes;
}

Status Status_Ok() { return {}; }
Status Status_Usage(std::string message) { return {kExitUsage, std::move(message), false, 0, {}}; }
Status Status_NoDongle(std::string message) { return {kExitNoDongle, std::move(message), false, 0, {}}; }
Status Status_Io(std::string message) { return {kExitIo, std::move(message), false, 0, {}}; }
Status Status_Declined(std::string message) { return {kExitDeclined, std::move(message), false, 0, {}}; }
Status Status_Device(std::string message) { return {kExitDevice, std::move(message), false, 0, {}}; }
Status Status_Api(std::string message, std::int16_t apiCode) {
    return {ApiCode_Describe(apiCode).exitCode, std::move(message), true, apiCode, {}};
}

} // namespace vorn::cli
