// Handles: opening a dongle (by path, first usable, or serial number),
// closing it, what it was opened on, the cause of its last failure and login.
#include <new>

#include "api/dev_scan.h"
#include "api/objects.h"
#include "dongle/device_ops.h"
#include "platform/secure_wipe.h"

namespace vorn::api {

namespace {

// The handle of an opened card: its session is open and, with an access
// code in the profile, verified and area 1's size known. The card's refusal
// of the access code is the open's failure.
int OpenCard(vorn_ctx& ctx, const CardInfo& card, std::unique_ptr<DongleDevice> device, vorn_dev** dev) {
    if (device == nullptr) device = DongleDevice_Prepare(card, &ctx.profile.settings);
    // The card keeps a code verified for whoever connects after: the
    // profile's own code is put to it, so a wrong one is refused here. Area
    // 1's size is read right after, in the state that verification read.
    std::uint8_t state = 0;
    if (device->verifyAccessCode != 0 && Dongle_LoginFresh(*device, device->accessCode, &state) != 0) {
        const int code = CodeOfFailure(*device);
        Dongle_Close(*device);
        return code;
    }
    if (device->verifyAccessCode == 0) {
        // Without an access code the session opens unverified, for a login
        // to follow; area 1's size needs the verified state and is asked for
        // when first used.
        if (Dongle_Open(*device) == 0) return CodeOfFailure(*device);
    } else if (device->areaSize < 0 && Dongle_GetMemSize(*device, 0, &device->areaSize, &state) == 0) {
        device->areaSize = -1;
        const int code = CodeOfFailure(*device);
        Dongle_Close(*device);
        return code;
    }
    auto* made = new (std::nothrow) vorn_dev;
    if (made == nullptr) {
        Dongle_Close(*device);
        return VORN_ERR_NO_MEMORY;
    }
    made->ctx = &ctx;
    Card_DevicePath(card, &made->path, &made->kind);
    made->cardVersion = VersionWord(card.version);
    made->device = std::move(device);
    *dev = made;
    return VORN_OK;
}

// The card at path, or the first of the product without one.
int FindCard(vorn_ctx& ctx, const Scan& scan, const char* path, const CardInfo** found) {
    for (const CardInfo& card : scan.cards) {
        std::string cardPath;
        std::int32_t kind = 0;
        if (!Card_DevicePath(card, &cardPath, &kind)) continue;
        if (path != nullptr && cardPath != path) continue;
        if (!Dongle_IsProduct(card, ctx.profile.settings)) {
            if (path != nullptr) return VORN_ERR_UNUSABLE;
            continue;
        }
        *found = &card;
        return VORN_OK;
    }
    if (path != nullptr) {
        for (const UnusableDevice& device : scan.unusable) {
            if (std::string(device.path) == path) {
                return device.reason == LinkReason::kPermission ? VORN_ERR_PERMISSION
                       : device.reason == LinkReason::kBusy     ? VORN_ERR_BUSY
                                                                : VORN_ERR_UNUSABLE;
            }
        }
    }
    return VORN_ERR_NO_DONGLE;
}

} // namespace

} // namespace vorn::api

extern "C" {

int vorn_dev_open(vorn_ctx* ctx, const char* path, vorn_dev** dev) {
    using namespace vorn;
    if (dev == nullptr) return VORN_ERR_ARGUMENT;
    return api::OnScan(ctx, [&](const api::Scan& scan) {
        const CardInfo* card = nullptr;
        if (const int result = api::FindCard(*ctx, scan, path, &card); result != VORN_OK) return result;
        return api::OpenCard(*ctx, *card, nullptr, dev);
    });
}

int vorn_dev_open_serial(vorn_ctx* ctx, uint32_t serial, vorn_dev** dev) {
    using namespace vorn;
    if (dev == nullptr) return VORN_ERR_ARGUMENT;
    return api::OnScan(ctx, [&](const api::Scan& scan) {
        for (const CardInfo& card : scan.cards) {
            if (!Dongle_IsProduct(card, ctx->profile.settings)) continue;
            std::unique_ptr<DongleDevice> device = DongleDevice_Prepare(card, &ctx->profile.settings);
            std::int32_t read = 0;
            if (Dongle_GetSerialNo(*device, &read) == 1 && static_cast<std::uint32_t>(read) == serial) {
                return api::OpenCard(*ctx, card, std::move(device), dev);
            }
            Dongle_Close(*device);
        }
        return VORN_ERR_NO_DONGLE;
    });
}

int vorn_dev_close(vorn_dev** dev) {
    using namespace vorn;
    if (dev == nullptr || *dev == nullptr) return VORN_ERR_ARGUMENT;
    vorn_dev* handle = *dev;
    int result = VORN_OK;
    if (handle->owner != getpid()) {
        // The table of this child names none of the parent's sessions: the
        // close reaches no dongle and only closes the inherited descriptors.
        if (handle->device != nullptr) {
            Dongle_Close(*handle->device);
            SecureWipe(handle->device->accessCode, sizeof handle->device->accessCode);
        }
    } else {
        std::lock_guard serial(handle->mutex);
        const TraceTarget target = api::TraceOf(*handle->ctx);
        const TraceScope scope(target);
        if (handle->device != nullptr && Dongle_Close(*handle->device) == 0 && !handle->gone) {
            result = api::CodeOfFailure(*handle->device);
        }
        if (handle->device != nullptr) SecureWipe(handle->device->accessCode, sizeof handle->device->accessCode);
    }
    delete handle;
    *dev = nullptr;
    return result;
}

const char* vorn_dev_path(const vorn_dev* dev) { return dev != nullptr ? dev->path.c_str() : ""; }

int vorn_dev_kind(const vorn_dev* dev) { return dev != nullptr ? dev->kind : 0; }

uint16_t vorn_dev_card_version(const vorn_dev* dev) { return dev != nullptr ? dev->cardVersion : 0; }

int vorn_dev_last_cause(const vorn_dev* dev, int* kind, int32_t* internal_code) {
    if (dev == nullptr) return VORN_ERR_ARGUMENT;
    std::lock_guard serial(const_cast<vorn_dev*>(dev)->mutex);
    if (dev->causeKind < 0) return VORN_ERR_ARGUMENT;
    if (kind != nullptr) *kind = dev->causeKind;
    if (internal_code != nullptr) *internal_code = dev->causeCode;
    return VORN_OK;
}

int vorn_dev_login(vorn_dev* dev, const char* access_code) {
    std::uint8_t code[vorn::kAccessCodeBytes];
    bool digits = access_code != nullptr;
    for (std::size_t i = 0; digits && i < sizeof code; ++i) {
        digits = access_code[i] >= '0' && access_code[i] <= '9';
        code[i] = digits ? static_cast<std::uint8_t>(access_code[i]) : 0;
    }
    if (!digits || access_code[sizeof code] != '\0') {
        vorn::SecureWipe(code, sizeof code);
        return VORN_ERR_ARGUMENT;
    }
    const int result = vorn::api::OnHandle(dev, [&](vorn::DongleDevice& d) {
        return vorn::Dongle_LoginFresh(d, code) == 0 ? 1 : 0;
    });
    vorn::SecureWipe(code, sizeof code);
    return result;
}

} // extern "C"
