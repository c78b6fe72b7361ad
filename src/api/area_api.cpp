// The two data areas, data area 1 as 32-bit fields, and TEA.
#include "api/api_dongle.h"
#include "dongle/area_ops.h"
#include "dongle/device_ops.h"

// Passes each call of the C interface straight to the dongle layer, on the device record behind
// the opaque handle. A null dongle gives 0 and records no cause, as there is no record to hold
// one. Area numbers and TEA modes go through untranslated, so the assertions stop the build if the
// public and inner constants drift apart.
static_assert(VORN_AREA_ONE == vorn::kAreaOne && VORN_AREA_TWO == vorn::kAreaTwo);
static_assert(VORN_MAX_READ_PER_REQUEST == vorn::kMaxReadPerRequest);
static_assert(VORN_TEA_ENCRYPT == vorn::kTeaEncrypt && VORN_TEA_DECRYPT == vorn::kTeaDecrypt &&
              VORN_TEA_WRITE_KEY == vorn::kTeaWriteKey);

using vorn::api::Device;
using vorn::api::Refuse;

extern "C" {

int vorn_get_mem_size(vorn_dongle* dongle, uint16_t area, int16_t* size) {
    if (dongle == nullptr) return 0;
    // A null size is refused here, and the reason is kept on the record as its last error.
    if (size == nullptr) return Refuse(*Device(dongle));
    return vorn::Dongle_GetMemSize(*Device(dongle), area, size);
}

int vorn_write_memory(vorn_dongle* dongle, uint16_t area, int16_t offset, int16_t length, const uint8_t* bytes) {
    if (dongle == nullptr) return 0;
    return vorn::Dongle_WriteMemory(*Device(dongle), area, offset, length, bytes);
}

// The length is passed on as given; unlike vorn_dev_area_read, nothing here splits a long read
// into requests.
int vorn_read_memory(vorn_dongle* dongle, uint16_t area, int16_t offset, int16_t length, uint8_t* output) {
    if (dongle == nullptr) return 0;
    return vorn::Dongle_ReadMemory(*Device(dongle), area, offset, length, output);
}

int vorn_lock_memory(vorn_dongle* dongle, uint16_t area, int32_t mode, uint32_t lock_code) {
    if (dongle == nullptr) return 0;
    return vorn::Dongle_LockMemory(*Device(dongle), area, mode, lock_code);
}

int vorn_write_fields(vorn_dongle* dongle, int16_t count, const uint32_t* values) {
    if (dongle == nullptr) return 0;
    return vorn::Dongle_WriteFields(*Device(dongle), count, values);
}

int vorn_read_fields(vorn_dongle* dongle, int16_t count, uint32_t* values) {
    if (dongle == nullptr) return 0;
    return vorn::Dongle_ReadFields(*Device(dongle), count, values);
}

// Works in place: after an encryption or decryption the result has replaced the input in bytes.
int vorn_tea(vorn_dongle* dongle, uint8_t mode, uint8_t* bytes) {
    if (dongle == nullptr) return 0;
    return vorn::Dongle_Tea(*Device(dongle), mode, bytes);
}

} // extern "C"
