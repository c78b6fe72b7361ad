/*
 * Turns failures of the dongle layer into the API's codes and records on a handle whether its
 * dongle is gone and what caused the last failure. FailureOf gets the code from CodeOfFailure,
 * stores the cause and, for VORN_ERR_GONE, sets the flag that CheckGone reports to later calls.
 * The handle helpers take no lock, so their caller must hold dev.mutex, as OnHandle does; TraceOf
 * locks for itself.
 */
#include "api/objects.h"

#include "card/card_session.h"
#include "device/card_result.h"
#include "device/link_reason.h"
#include "dongle/applet.h"
#include "dongle/error_map.h"
#include "platform/secure_wipe.h"

vorn_rsa_key::~vorn_rsa_key() {
    // The bytes are overwritten here because the vectors free their memory as soon as this body
    // ends.
    for (std::vector<std::uint8_t>& part : parts) {
        if (!part.empty()) vorn::SecureWipe(part.data(), part.size());
    }
}

namespace vorn::api {

namespace {

// A link failure in the API's codes, by the reason the link kept.
int LinkFailure(LinkReason reason) {
    switch (reason) {
    case LinkReason::kBusy: return VORN_ERR_BUSY;
    case LinkReason::kNotAnswering: return VORN_ERR_NOT_ANSWERING;
    case LinkReason::kGone: return VORN_ERR_GONE;
    case LinkReason::kPermission: return VORN_ERR_PERMISSION;
    case LinkReason::kMalformed: return VORN_ERR_MALFORMED;
    case LinkReason::kIo:
    case LinkReason::kOk: break;
    }
    return VORN_ERR_IO;
}

void MarkGone(vorn_dev& dev) {
    if (dev.gone) return;
    dev.gone = true;
    // Whatever is plugged in at the path next is a new device to the table.
    Card_Retire(dev.device->card);
}

} // namespace

std::uint16_t VersionWord(std::uint32_t spread) {
    return static_cast<std::uint16_t>(((spread >> 12) & 0xF000) | ((spread >> 8) & 0x0F00) |
                                      ((spread >> 4) & 0x00F0) | (spread & 0x000F));
}

int PutBytes(const void* bytes, std::size_t needed, void* out, std::size_t* len) {
    if (len == nullptr) return VORN_ERR_ARGUMENT;
    // Tested before out, so a null out with *len 0 asks for the size: with needed 9, *len becomes
    // 9 and nothing is copied.
    if (*len < needed) {
        *len = needed;
        return VORN_ERR_BUFFER_TOO_SMALL;
    }
    if (out == nullptr && needed != 0) return VORN_ERR_ARGUMENT;
    if (needed != 0) std::memcpy(out, bytes, needed);
    *len = needed;
    return VORN_OK;
}

int PutText(const std::string& text, char* out, std::size_t* len) {
    return PutBytes(text.c_str(), text.size() + 1, out, len);
}

TraceTarget TraceOf(vorn_ctx& ctx) {
    std::lock_guard guard(ctx.traceMutex);
    return ctx.trace;
}

void ClearCause(vorn_dev& dev) {
    dev.causeKind = -1;
    dev.causeCode = 0;
}

bool CheckGone(vorn_dev& dev) {
    if (!dev.gone && Card_IsGone(dev.device->card)) dev.gone = true;
    return dev.gone;
}

int CodeOfFailure(const DongleDevice& device) {
    if (device.lastErrorKind < 0) return VORN_ERR_ARGUMENT; // refused before anything was sent
    if (device.lastErrorKind == kErrorKindCard) {
        // The link's own reason decides before Card_IsGone is asked, so a busy link is reported as
        // VORN_ERR_BUSY.
        if (device.lastErrorCode == kCardErrLink) return LinkFailure(LinkReason_Last());
        if (Card_IsGone(device.card)) return VORN_ERR_GONE;
        if (device.lastErrorCode == kCardErrMalformedResponse) return VORN_ERR_MALFORMED;
    }
    return device.lastError;
}

int FailureOf(vorn_dev& dev) {
    const DongleDevice& device = *dev.device;
    const int code = CodeOfFailure(device);
    dev.causeKind = device.lastErrorKind;
    // A negative kind means no internal code applies, so 0 replaces whatever lastErrorCode still
    // holds.
    dev.causeCode = device.lastErrorKind >= 0 ? device.lastErrorCode : 0;
    if (code == VORN_ERR_GONE) MarkGone(dev);
    return code;
}

} // namespace vorn::api
