// The data areas of a handle (any length, split into requests) and TEA.
#include <algorithm>
#include <vector>

#include "api/objects.h"
#include "dongle/applet.h"
#include "dongle/area_ops.h"
#include "dongle/device_ops.h"
#include "platform/secure_wipe.h"

// Reads, writes and locks the data areas of a handle and runs TEA on single blocks. Arguments that
// need no dongle are checked first; the rest runs inside OnHandle, where the lambdas answer 1 for
// success, 0 for a failure of the dongle layer, or a library code. Reads and writes first ask the
// dongle for the area's size, check the range against it and then go out in pieces.
static_assert(VORN_TEA_KEY_BYTES == 16 && VORN_TEA_BLOCK_BYTES == 8);

namespace {

using vorn::DongleDevice;
using vorn::api::OnHandle;

bool AreaKnown(int area) { return area == VORN_AREA_1 || area == VORN_AREA_2; }

// Anything but area 1 maps to area 2, so callers must have passed AreaKnown first.
std::uint16_t InnerArea(int area) { return area == VORN_AREA_1 ? vorn::kAreaOne : vorn::kAreaTwo; }

// The area's size from the dongle (area 1's is also kept for the dongle layer).
int AreaSize(DongleDevice& d, int area, std::size_t* size) {
    std::int16_t value = 0;
    if (vorn::Dongle_GetMemSize(d, InnerArea(area), &value) == 0) return 0;
    // As a size_t a negative size would turn into a huge one and let every offset through the
    // callers' range checks.
    if (value < 0) return VORN_ERR_MALFORMED;
    if (area == VORN_AREA_1) d.areaSize = value;
    *size = static_cast<std::size_t>(value);
    return 1;
}

// Wiped when it goes: area contents are the user's secrets.
struct WipedBytes {
    std::vector<std::uint8_t> bytes;
    explicit WipedBytes(std::size_t n) : bytes(n) {}
    // As a destructor this also covers the early return when a later piece of a read fails.
    ~WipedBytes() { vorn::SecureWipe(bytes.data(), bytes.size()); }
};

// The dongle layer works in place, so the input is copied to a local block and the caller's stays
// unchanged. The length must not exceed VORN_TEA_KEY_BYTES, the size of that block.
int Tea(vorn_dev* dev, std::uint8_t mode, const std::uint8_t* in, std::size_t length, std::uint8_t* out) {
    if (in == nullptr || (mode != vorn::kTeaWriteKey && out == nullptr)) return VORN_ERR_ARGUMENT;
    return OnHandle(dev, [&](DongleDevice& d) {
        std::uint8_t block[VORN_TEA_KEY_BYTES];
        std::memcpy(block, in, length);
        const int ok = vorn::Dongle_Tea(d, mode, block);
        // The output is touched only on success; writing a key has no output and passes null.
        if (ok == 1 && out != nullptr) std::memcpy(out, block, length);
        vorn::SecureWipe(block, sizeof block);
        return ok;
    });
}

} // namespace

extern "C" {

int vorn_dev_area_size(vorn_dev* dev, int area, size_t* size) {
    if (!AreaKnown(area) || size == nullptr) return VORN_ERR_ARGUMENT;
    return OnHandle(dev, [&](DongleDevice& d) { return AreaSize(d, area, size); });
}

int vorn_dev_area_read(vorn_dev* dev, int area, size_t offset, uint8_t* out, size_t* len) {
    if (!AreaKnown(area) || len == nullptr || (out == nullptr && *len != 0)) return VORN_ERR_ARGUMENT;
    return OnHandle(dev, [&](DongleDevice& d) {
        std::size_t size = 0;
        if (const int known = AreaSize(d, area, &size); known != 1) return known;
        // With offset below size, the subtraction that follows cannot wrap. Reading at the very
        // end is refused, while a write of no bytes there is accepted.
        if (offset >= size) return VORN_ERR_ARGUMENT;
        // A read past the end is shortened, not refused: with a size of 1000, an offset of 900 and
        // 300 bytes asked for, n is 100.
        const std::size_t n = std::min(*len, size - offset);
        WipedBytes read(n);
        for (std::size_t done = 0; done < n;) {
            const std::size_t piece = std::min(n - done, vorn::kMaxReadPerRequest);
            // The casts lose nothing, since offset + done stays below a size that came from a
            // 16-bit signed value.
            if (vorn::Dongle_ReadMemory(d, InnerArea(area), static_cast<std::int16_t>(offset + done),
                                        static_cast<std::int16_t>(piece), read.bytes.data() + done) == 0) {
                return 0;
            }
            done += piece;
        }
        // The caller's buffer and length change only after every piece has arrived. The test keeps
        // a null out, allowed for a zero length, away from memcpy.
        if (n != 0) std::memcpy(out, read.bytes.data(), n);
        *len = n;
        return 1;
    });
}

int vorn_dev_area_write(vorn_dev* dev, int area, size_t offset, const uint8_t* data, size_t len) {
    if (!AreaKnown(area) || (data == nullptr && len != 0)) return VORN_ERR_ARGUMENT;
    return OnHandle(dev, [&](DongleDevice& d) {
        std::size_t size = 0;
        if (const int known = AreaSize(d, area, &size); known != 1) return known;
        // Compared by subtraction because offset + len could wrap for a huge len. Unlike a read, a
        // write that does not fit is refused whole.
        if (offset > size || len > size - offset) return VORN_ERR_ARGUMENT;
        for (std::size_t done = 0; done < len;) {
            const std::size_t piece = std::min(len - done, vorn::kMaxRequestData);
            if (vorn::Dongle_WriteMemory(d, InnerArea(area), static_cast<std::int16_t>(offset + done),
                                         static_cast<std::int16_t>(piece), data + done) == 0) {
                // Pieces sent before the failure are not taken back, so the area may hold part of
                // the new data.
                return 0;
            }
            done += piece;
        }
        return 1;
    });
}

int vorn_dev_area_lock(vorn_dev* dev, int area, int lock) {
    if (!AreaKnown(area) || (lock != 0 && lock != 1)) return VORN_ERR_ARGUMENT;
    return OnHandle(dev, [&](DongleDevice& d) {
        const vorn::DongleSettings& settings = vorn::Dongle_Settings(d);
        // The lock code comes from the settings of the device, not from the caller, and differs by
        // area.
        const std::uint32_t code = area == VORN_AREA_1 ? settings.area1LockCode : settings.area2LockCode;
        return vorn::Dongle_LockMemory(d, InnerArea(area), lock == 1 ? 1 : 0, code);
    });
}

int vorn_dev_tea_write_key(vorn_dev* dev, const uint8_t key[VORN_TEA_KEY_BYTES]) {
    return Tea(dev, vorn::kTeaWriteKey, key, VORN_TEA_KEY_BYTES, nullptr);
}

int vorn_dev_tea_encrypt(vorn_dev* dev, const uint8_t in[VORN_TEA_BLOCK_BYTES], uint8_t out[VORN_TEA_BLOCK_BYTES]) {
    return Tea(dev, vorn::kTeaEncrypt, in, VORN_TEA_BLOCK_BYTES, out);
}

int vorn_dev_tea_decrypt(vorn_dev* dev, const uint8_t in[VORN_TEA_BLOCK_BYTES], uint8_t out[VORN_TEA_BLOCK_BYTES]) {
    return Tea(dev, vorn::kTeaDecrypt, in, VORN_TEA_BLOCK_BYTES, out);
}

} // extern "C"
