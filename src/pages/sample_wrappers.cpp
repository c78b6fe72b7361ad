/*
 * Gives the pages signed 16-bit results for work on the first device in the list. The write and
 * read wrappers of data area 2 share one chunking routine and differ only in the dongle call they
 * hand it. The key-pair wrappers first turn their number into a device and a zero-based slot, or
 * into a refusal code that they return without calling the dongle. Nothing is kept here between
 * calls: each wrapper looks the device up again, and a failed dongle call is reported through that
 * device's lastError.
 */
#include "pages/sample_wrappers.h"

#include "dongle/vorn_dongle.h"
#include "vorn_settings.h"

namespace vorn {
namespace {

// The device comes by reference so that lastError is read in the body, after the dongle call in
// the second argument has run. Passing the error value itself could pick up the code from before
// that call.
std::int16_t Outcome(const DongleDevice& device, int result) { return result == 1 ? 1 : device.lastError; }

// Moves the first length bytes of data area 2 in chunks through transfer
// (Dongle_WriteMemory or Dongle_ReadMemory) and returns the count moved.
template <typename Bytes, typename Transfer>
std::int16_t MoveArea2(Bytes* bytes, std::uint16_t length, Transfer transfer) {
    DongleDevice* device = FirstDevice();
    if (device == nullptr) return kSampleNoDevice;
    std::int16_t size = 0;
    if (Dongle_GetMemSize(*device, kAreaTwo, &size) != 1) return device->lastError;
    // The size comes from the device: a negative one means an area with no room.
    const int room = size > 0 ? size : 0;
    // With length 500 and a device size of 450, total is 450 and the loop moves 200, 200 and 50
    // bytes. A total of 0 skips the loop and returns 0. As room comes from a signed 16-bit size,
    // total stays within 32767 and the casts below lose nothing.
    const int total = length > room ? room : length;
    for (int offset = 0; offset < total; offset += kArea2ChunkBytes) {
        const int chunk = total - offset < kArea2ChunkBytes ? total - offset : kArea2ChunkBytes;
        // A failure ends the transfer at once. Chunks moved before it stay moved, and the caller
        // gets the error code, not the partial count.
        if (transfer(*device, static_cast<std::int16_t>(offset), static_cast<std::int16_t>(chunk), bytes + offset) ==
            0) {
            return device->lastError;
        }
    }
    return static_cast<std::int16_t>(total);
}

// The device for a key-pair wrapper and the slot of the number; nullptr with
// *refusal set when there is no device or no such key pair.
DongleDevice* KeyPairDevice(std::uint16_t keyPair, std::int16_t* slot, std::int16_t* refusal) {
    DongleDevice* device = FirstDevice();
    if (device == nullptr) {
        *refusal = kSampleNoDevice;
        return nullptr;
    }
    // Number 0 becomes 65535 after the cast, so this one comparison refuses it together with
    // numbers that are too high.
    if (static_cast<std::uint16_t>(keyPair - 1) > kMaxKeyPair) {
        *refusal = kSampleBadKeyPair;
        return nullptr;
    }
    *slot = static_cast<std::int16_t>(keyPair - 1);
    return device;
}

std::int16_t LockArea(std::uint16_t area, std::int32_t flag, std::uint32_t lockCode) {
    DongleDevice* device = FirstDevice();
    if (device == nullptr) return kSampleNoDevice;
    return Outcome(*device, Dongle_LockMemory(*device, area, flag, lockCode));
}

} // namespace

std::int16_t Sample_WriteArea2(const std::uint8_t* bytes, std::uint16_t length) {
    // Bytes is deduced as const here and as non-const in the read wrapper, so one routine serves
    // both directions without a cast.
    return MoveArea2(bytes, length, [](DongleDevice& device, std::int16_t offset, std::int16_t count,
                                       const std::uint8_t* chunk) {
        return Dongle_WriteMemory(device, kAreaTwo, offset, count, chunk);
    });
}

std::int16_t Sample_ReadArea2(std::uint8_t* buffer, std::uint16_t length) {
    return MoveArea2(buffer, length, [](DongleDevice& device, std::int16_t offset, std::int16_t count,
                                        std::uint8_t* chunk) {
        return Dongle_ReadMemory(device, kAreaTwo, offset, count, chunk);
    });
}

std::int16_t Sample_LockArea1(std::int32_t flag) { return LockArea(kAreaOne, flag, kArea1LockCode); }

std::int16_t Sample_LockArea2(std::int32_t flag) { return LockArea(kAreaTwo, flag, kArea2LockCode); }

std::int16_t Sample_GenerateRsaKeyPair(std::uint16_t keyPair) {
    std::int16_t slot = 0;
    std::int16_t refusal = 0;
    // slot is set only when a device is returned, so the null check must come before its use. Key
    // pair 3 gives slot 2.
    DongleDevice* device = KeyPairDevice(keyPair, &slot, &refusal);
    if (device == nullptr) return refusal;
    return Outcome(*device, Dongle_GenerateRsaKeyPair(*device, slot));
}

std::int16_t Sample_LockRsaKeyPair(std::uint16_t keyPair, std::int32_t flag) {
    std::int16_t slot = 0;
    std::int16_t refusal = 0;
    DongleDevice* device = KeyPairDevice(keyPair, &slot, &refusal);
    if (device == nullptr) return refusal;
    return Outcome(*device, Dongle_LockRsaKeyPair(*device, slot, flag));
}

std::int16_t Sample_RsaEncrypt(std::uint16_t keyPair, const std::uint8_t* input, std::int16_t count,
                               std::uint8_t* output, std::int32_t* outputLength) {
    std::int16_t slot = 0;
    std::int16_t refusal = 0;
    DongleDevice* device = KeyPairDevice(keyPair, &slot, &refusal);
    if (device == nullptr) return refusal;
    return Outcome(*device, Dongle_RsaEncrypt(*device, slot, input, count, output, outputLength));
}

std::int16_t Sample_RsaDecrypt(std::uint16_t keyPair, const std::uint8_t* input, std::int16_t count,
                               std::uint8_t* output, std::int16_t* outputLength) {
    std::int16_t slot = 0;
    std::int16_t refusal = 0;
    DongleDevice* device = KeyPairDevice(keyPair, &slot, &refusal);
    if (device == nullptr) return refusal;
    return Outcome(*device, Dongle_RsaDecrypt(*device, slot, input, count, output, outputLength));
}

} // namespace vorn
