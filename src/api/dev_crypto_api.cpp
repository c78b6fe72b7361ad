// HMAC-SHA1 and TDES computed by the dongle of a handle.
#include "api/objects.h"
#include "dongle/applet.h"
#include "dongle/hmac_tdes_ops.h"
#include "platform/secure_wipe.h"

// Has the dongle compute HMAC-SHA1 and TDES and stores the keys for both. Lengths are checked
// before the handle is used, and results land in a local Answer before they are copied to the
// caller. Keys and initial vectors reach the dongle layer as bare pointers without a length, so
// the assertions hold the public sizes equal to the inner ones.
static_assert(VORN_HMAC_KEY_BYTES == vorn::kHmacKeyLength && VORN_TDES_KEY_BYTES == vorn::kTdesKeyLength &&
              VORN_TDES_IV_BYTES == vorn::kTdesIvLength && VORN_MAX_REQUEST_DATA == vorn::kMaxRequestData);

namespace {

using vorn::DongleDevice;
using vorn::api::OnHandle;

// The answer of the dongle, wiped when it goes (it may be a plaintext).
struct Answer {
    // Has room for a whole response, whatever length the caller's buffer has.
    std::uint8_t bytes[vorn::kResponseCapacity];
    ~Answer() { vorn::SecureWipe(bytes, sizeof bytes); }
};

int Tdes(vorn_dev* dev, std::uint8_t mode, const uint8_t* iv, const uint8_t* in, size_t in_len, uint8_t* out,
         size_t* out_len) {
    // The upper bound also protects the later cast of in_len to 16 bits.
    if (out_len == nullptr || (in == nullptr && in_len != 0) || in_len > VORN_MAX_REQUEST_DATA) {
        return VORN_ERR_ARGUMENT;
    }
    // Ciphertext comes in whole blocks only; plaintext may have any length, as it is padded.
    if (mode == vorn::kTdesDecrypt && in_len % VORN_TDES_BLOCK_BYTES != 0) return VORN_ERR_ARGUMENT;
    if (mode == vorn::kTdesEncrypt) {
        // The padded ciphertext's size is known before anything is sent.
        const std::size_t needed = (in_len / VORN_TDES_BLOCK_BYTES + 1) * VORN_TDES_BLOCK_BYTES;
        if (*out_len < needed) {
            *out_len = needed;
            return VORN_ERR_BUFFER_TOO_SMALL;
        }
    }
    return OnHandle(dev, [&](DongleDevice& d) {
        // A null iv selects the one in the device's settings.
        const std::uint8_t* initial = iv != nullptr ? iv : vorn::Dongle_Settings(d).tdesIv;
        Answer answer;
        std::int16_t n = 0;
        if (vorn::Dongle_Tdes(d, mode, initial, in, static_cast<std::int16_t>(in_len), answer.bytes, &n) == 0) {
            return 0;
        }
        // The length of a decrypted text is known only from the answer, so for decryption the fit
        // of the output buffer is first checked here, after the dongle has done its work.
        const int put = vorn::api::PutBytes(answer.bytes, static_cast<std::size_t>(n), out, out_len);
        return put == VORN_OK ? 1 : put;
    });
}

} // namespace

extern "C" {

int vorn_dev_hmac_write_key(vorn_dev* dev, const uint8_t* key, size_t key_len) {
    // The length stops here and is not passed on, so it has to match exactly.
    if (key == nullptr || key_len != VORN_HMAC_KEY_BYTES) return VORN_ERR_ARGUMENT;
    return OnHandle(dev, [&](DongleDevice& d) { return vorn::Dongle_WriteHmacKey(d, key); });
}

int vorn_dev_hmac_sha1(vorn_dev* dev, const uint8_t* text, size_t text_len, uint8_t* digest, size_t* digest_len) {
    if (digest_len == nullptr || (text == nullptr && text_len != 0) || text_len > VORN_MAX_REQUEST_DATA) {
        return VORN_ERR_ARGUMENT;
    }
    // Checked before the digest pointer, so a caller can learn the size with a null digest and a
    // length of 0, without using the dongle.
    if (*digest_len < VORN_HMAC_DIGEST_BYTES) {
        *digest_len = VORN_HMAC_DIGEST_BYTES;
        return VORN_ERR_BUFFER_TOO_SMALL;
    }
    if (digest == nullptr) return VORN_ERR_ARGUMENT;
    return OnHandle(dev, [&](DongleDevice& d) {
        Answer answer;
        std::int16_t n = static_cast<std::int16_t>(sizeof answer.bytes - 1); // the dongle layer adds a zero byte
        if (vorn::Dongle_HmacSha1(d, text, static_cast<std::int16_t>(text_len), answer.bytes, &n) == 0) return 0;
        // An answer of another length is no SHA-1 digest and is not handed out, even though the
        // request itself succeeded.
        if (n != VORN_HMAC_DIGEST_BYTES) return VORN_ERR_MALFORMED;
        const int put = vorn::api::PutBytes(answer.bytes, VORN_HMAC_DIGEST_BYTES, digest, digest_len);
        return put == VORN_OK ? 1 : put;
    });
}

int vorn_dev_tdes_write_key(vorn_dev* dev, const uint8_t key[VORN_TDES_KEY_BYTES]) {
    if (key == nullptr) return VORN_ERR_ARGUMENT;
    return OnHandle(dev, [&](DongleDevice& d) { return vorn::Dongle_WriteTdesKey(d, key); });
}

int vorn_dev_tdes_encrypt(vorn_dev* dev, const uint8_t* iv, const uint8_t* in, size_t in_len, uint8_t* out,
                          size_t* out_len) {
    return Tdes(dev, vorn::kTdesEncrypt, iv, in, in_len, out, out_len);
}

int vorn_dev_tdes_decrypt(vorn_dev* dev, const uint8_t* iv, const uint8_t* in, size_t in_len, uint8_t* out,
                          size_t* out_len) {
    return Tdes(dev, vorn::kTdesDecrypt, iv, in, in_len, out, out_len);
}

} // extern "C"
