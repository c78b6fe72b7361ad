// The objects behind the opaque types of <vorn/vorn.h> and the helpers every
// file of the public API shares: the length rule, the call scope of a handle
// and the translation of the dongle layer's failures into the API's codes.
#pragma once

#include <vorn/vorn.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include <unistd.h>
#include <string>
#include <vector>

#include "api/exchange_trace.h"
#include "dongle/dongle_device.h"
#include "dongle/dongle_settings.h"

struct vorn_profile {
    vorn::DongleSettings settings{};
    std::string error; // why the last load or set failed; "" when it did not
};

struct vorn_ctx {
    vorn_profile profile; // the context's own copy; read-only once made
    std::mutex traceMutex;
    vorn::TraceTarget trace; // guarded by traceMutex
};

struct vorn_dev_info {
    std::string path;
    int kind = 0;
    int status = VORN_OK;
    std::string reason;
    std::uint16_t cardVersion = 0;
    bool hasSerial = false;
    std::uint32_t serial = 0;
};

struct vorn_dev_list {
    std::vector<vorn_dev_info> entries;
    std::vector<std::string> notes;
};

struct vorn_dev {
    vorn_ctx* ctx = nullptr;
    // The process that opened the handle: in a child after fork() it may only
    // be freed, without its mutex (another thread of the parent may have
    // held it at the fork) and without addressing the dongle.
    pid_t owner = getpid();
    // Serialises the calls on the handle: a second thread waits for the first.
    std::mutex mutex;
    std::unique_ptr<vorn::DongleDevice> device;
    std::string path;
    int kind = 0;
    std::uint16_t cardVersion = 0;
    bool gone = false; // the dongle was unplugged: every call fails
    // The internal code behind the last failure; kind -1 when it had none.
    std::int32_t causeKind = -1;
    std::int32_t causeCode = 0;
};

struct vorn_rsa_key {
    // Big-endian, without leading zero bytes; empty when not set.
    std::vector<std::uint8_t> parts[5];
    ~vorn_rsa_key();
};

namespace vorn::api {

// The version word 0xABCD back from its spread form 0x0A0B0C0D.
std::uint16_t VersionWord(std::uint32_t spread);

// The length rule for an output of `needed` bytes into out[0..*len): copies
// and sets *len when it fits, else VORN_ERR_BUFFER_TOO_SMALL with *len the
// size needed and nothing written.
int PutBytes(const void* bytes, std::size_t needed, void* out, std::size_t* len);
// The same for a text, NUL included in *len.
int PutText(const std::string& text, char* out, std::size_t* len);

// The trace target of a context as it is now.
TraceTarget TraceOf(vorn_ctx& ctx);

// Runs one operation of the dongle layer on a handle: serialised with the
// other calls on it, traced to its context, refused with VORN_ERR_GONE once
// its dongle is gone. The operation returns 1 or 0 as the dongle layer does
// (0 with the device's lastError), or a negative API code of its own; the
// result is VORN_OK or the API's code for the failure.
template <typename Operation>
int OnHandle(vorn_dev* dev, Operation operation);

// What the failure of a dongle-layer operation (0 with lastError) is in the
// API's codes.
int CodeOfFailure(const DongleDevice& device);
// The same for a handle's device; records its cause and marks the handle
// gone when it is.
int FailureOf(vorn_dev& dev);
// True (and the handle marked) when its dongle is gone.
bool CheckGone(vorn_dev& dev);
// Forgets the cause of an earlier failure (a failure without one).
void ClearCause(vorn_dev& dev);

template <typename Operation>
int OnHandle(vorn_dev* dev, Operation operation) {
    if (dev == nullptr || dev->device == nullptr) return VORN_ERR_ARGUMENT;
    std::lock_guard serial(dev->mutex);
    const TraceTarget target = TraceOf(*dev->ctx);
    const TraceScope scope(target);
    if (CheckGone(*dev)) {
        ClearCause(*dev);
        return VORN_ERR_GONE;
    }
    const int result = operation(*dev->device);
    if (result == 1) return VORN_OK;
    if (result < 0) {
        ClearCause(*dev);
        return result;
    }
    return FailureOf(*dev);
}

} // namespace vorn::api
