/*
 * Reaches real dongles through hidapi: one path lists the matching HID interfaces, the other opens
 * a listed one as an OpenDevice. Both first go through a single shared initialisation of hidapi.
 * Listing copies each distinct path into the caller's array and tries a plain open on it, so the
 * entry already says whether this process may use it. An opened device owns its hidapi handle
 * until it is destroyed.
 */
#include "platform/hid_backend.h"

#include <fcntl.h>
#include <hidapi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vorn::linux_platform {

namespace {

// A concurrent first caller waits in call_once until hid_init is done. A failed hid_init is not
// tried again, so every later call returns false too.
bool EnsureInitialised() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = hid_init() == 0; });
    return ready;
}

class HidDevice final : public OpenDevice {
public:
    explicit HidDevice(hid_device* device) : device_(device) {}
    ~HidDevice() override { hid_close(device_); }

    bool SendFeature(const std::uint8_t* report, std::size_t size) override {
        return hid_send_feature_report(device_, report, size) >= 0;
    }

    FeatureReadResult GetFeature(std::uint8_t* buffer, std::size_t size, std::size_t* received) override {
        // hidapi returns just -1 on failure, so errno has to tell a time-out from a real error.
        // Without the reset, an ETIMEDOUT left by an earlier call could turn a failure into
        // kNotReady.
        errno = 0;
        const int read = hid_get_feature_report(device_, buffer, size);
        if (read >= 1) {
            // The device may deliver fewer bytes than the report holds; the link checks.
            *received = static_cast<std::size_t>(read);
            return FeatureReadResult::kDone;
        }
        // The device has not finished the command: the kernel times the request out.
        if (errno == ETIMEDOUT || errno == EAGAIN) return FeatureReadResult::kNotReady;
        return FeatureReadResult::kFailed;
    }

    bool IoControl(std::uint32_t, const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                   std::size_t*) override {
        return false; // the driver kind's I/O controls do not exist for a HID interface
    }

private:
    hid_device* device_;
};

} // namespace

void HidBackend_ProbeOpen(const char* path, PlatformDeviceEntry* entry) {
    entry->openError = 0;
    entry->openErrorText[0] = '\0';
    // The same access hidapi asks for; nothing is sent to the device.
    const int fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        close(fd);
        return;
    }
    entry->openError = errno;
    char text[kPlatformErrorTextCapacity];
    // This strerror_r returns the text, which need not be in the local buffer, so the returned
    // pointer is what gets copied.
    std::snprintf(entry->openErrorText, sizeof entry->openErrorText, "%s",
                  strerror_r(entry->openError, text, sizeof text));
}

void HidBackend_HardwareId(unsigned short vendor, unsigned short product, unsigned short release,
                           char* out, std::size_t capacity) {
    // Ids 0x0471, 0x485e and 0x0100 give HID\VID_0471&PID_485E&REV_0100; a text longer than
    // capacity allows is cut.
    std::snprintf(out, capacity, "HID\\VID_%04X&PID_%04X&REV_%04X", vendor, product, release);
}

void HidBackend_List(PlatformDeviceEntry* entries, std::size_t capacity, std::size_t* count) {
    if (!EnsureInitialised()) return;
    hid_device_info* all = hid_enumerate(kDongleVendorId, kDongleProductId);
    for (const hid_device_info* info = all; info != nullptr && *count < capacity; info = info->next) {
        // A path that does not fit is skipped, since a cut one would name a different node.
        if (info->path == nullptr || std::strlen(info->path) >= kPlatformPathCapacity) continue;
        bool seen = false;
        for (std::size_t i = 0; i < *count && !seen; ++i) {
            // hidapi may return several records for one node, one per usage, hence the search
            // through the entries so far.
            seen = entries[i].kind == kDeviceHid && std::strcmp(entries[i].path, info->path) == 0;
        }
        if (seen) continue;
        PlatformDeviceEntry& entry = entries[(*count)++];
        entry.kind = kDeviceHid;
        std::snprintf(entry.path, sizeof entry.path, "%s", info->path);
        HidBackend_HardwareId(info->vendor_id, info->product_id, info->release_number,
                              entry.hardwareId, sizeof entry.hardwareId);
        // Without the udev rule the node exists but this user may not open it.
        HidBackend_ProbeOpen(entry.path, &entry);
    }
    hid_free_enumeration(all);
}

std::unique_ptr<OpenDevice> HidBackend_Open(const char* path) {
    if (!EnsureInitialised()) return nullptr;
    hid_device* device = hid_open_path(path);
    if (device == nullptr) return nullptr;
    return std::make_unique<HidDevice>(device);
}

} // namespace vorn::linux_platform
