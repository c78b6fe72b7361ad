// HMAC-SHA1 and TDES computed by the dongle.
#include "api/api_dongle.h"
#include "dongle/hmac_tdes_ops.h"

// An array bound in a parameter is not enforced, as the parameter is really a pointer. These
// checks are what tie the sizes promised to callers to those of the dongle layer.
static_assert(VORN_HMAC_KEY_BYTES == vorn::kHmacKeyLength && VORN_TDES_KEY_BYTES == vorn::kTdesKeyLength);
static_assert(VORN_TDES_IV_BYTES == vorn::kTdesIvLength);
// vorn_tdes hands its mode on untranslated, so the values must match.
static_assert(VORN_TDES_ENCRYPT == vorn::kTdesEncrypt && VORN_TDES_DECRYPT == vorn::kTdesDecrypt);

using vorn::api::Device;

extern "C" {

int vorn_write_hmac_key(vorn_dongle* dongle, const uint8_t key[VORN_HMAC_KEY_BYTES]) {
    // A null handle gives 0 before it is dereferenced; the other arguments go to the dongle layer
    // as they came.
    if (dongle == nullptr) return 0;
    return vorn::Dongle_WriteHmacKey(*Device(dongle), key);
}

int vorn_hmac_sha1(vorn_dongle* dongle, const uint8_t* text, int16_t text_length, uint8_t* output, int16_t* length) {
    if (dongle == nullptr) return 0;
    return vorn::Dongle_HmacSha1(*Device(dongle), text, text_length, output, length);
}

int vorn_write_tdes_key(vorn_dongle* dongle, const uint8_t key[VORN_TDES_KEY_BYTES]) {
    if (dongle == nullptr) return 0;
    return vorn::Dongle_WriteTdesKey(*Device(dongle), key);
}

int vorn_tdes(vorn_dongle* dongle, uint8_t mode, const uint8_t iv[VORN_TDES_IV_BYTES], const uint8_t* input,
              int16_t input_length, uint8_t* output, int16_t* output_length) {
    if (dongle == nullptr) return 0;
    // The result of the dongle layer is returned unchanged.
    return vorn::Dongle_Tdes(*Device(dongle), mode, iv, input, input_length, output, output_length);
}

} // extern "C"
