// The device door over libvorn 1: one process-wide list, so every call
// holds one lock and a handle is looked up by serial after each rescan.
#include "device.h"

#include <cstring>
#include <mutex>
#include <new>

#include <vorn/vorn1.h>

#include "crypto/secure_wipe.h"

namespace vorn::p11 {

struct Device {
    uint32_t serial = 0;
    bool gone = false;
    vorn_dongle* dongle = nullptr;
    uint64_t listGeneration = 0;
    std::string path;
};

namespace {

std::mutex* g_library = new std::mutex;  // replaced, not unlocked, in a forked child
uint64_t g_listGeneration = 0;

constexpr int16_t kNotVerified = -222;  // the card program wants the access code first
constexpr int16_t kPinWrong = -63;
constexpr int16_t kPinBlocked = -68;

bool IsAppletRefusal(int16_t apiCode) {
    if (apiCode == VORN_ERR_APPLET_DEFAULT) return true;
    vorn_internal_code codes[4];
    const std::size_t count = vorn_error_internal_codes(apiCode, codes, 4);
    for (std::size_t i = 0; i < count && i < 4; ++i) {
        if (codes[i].kind == VORN_ERROR_KIND_APPLET) return true;
    }
    return false;
}

// The dongle of a device in the current list; nullptr once it is not there.
vorn_dongle* Bind(Device& device) {
    if (device.gone) return nullptr;
    if (device.dongle != nullptr && device.listGeneration == g_listGeneration) return device.dongle;
    for (int i = 0; i < vorn_list_count(); ++i) {
        vorn_dongle* dongle = vorn_list_dongle(i);
        int32_t serial = 0;
        if (vorn_get_serial_no(dongle, &serial) == 1 && static_cast<uint32_t>(serial) == device.serial) {
            device.dongle = dongle;
            device.listGeneration = g_listGeneration;
            return dongle;
        }
    }
    device.gone = true;
    return nullptr;
}

CK_RV Failure(Device& device, CK_RV refusal) {
    const int16_t code = device.dongle != nullptr ? vorn_dongle_last_error(device.dongle) : VORN_ERR_NO_DONGLE;
    const int link = vorn_last_link_reason();
    if (link == VORN_LINK_GONE || code == VORN_ERR_NO_DONGLE) {
        device.gone = true;
        return CKR_DEVICE_REMOVED;
    }
    if (link != VORN_LINK_OK) return CKR_DEVICE_ERROR;
    if (code == VORN_ERR_LOCKED) return CKR_ACTION_PROHIBITED;
    if (code == kNotVerified) return CKR_USER_NOT_LOGGED_IN;
    if (IsAppletRefusal(code)) return refusal;
    return CKR_DEVICE_ERROR;
}

// Runs one library call on the device under the library's lock.
template <typename Call>
CK_RV Run(Device& device, CK_RV refusal, Call call) {
    std::lock_guard<std::mutex> guard(*g_library);
    vorn_dongle* dongle = Bind(device);
    if (dongle == nullptr) return CKR_DEVICE_REMOVED;
    return call(dongle) == 1 ? CKR_OK : Failure(device, refusal);
}

void ToNumber(const uint8_t* bytes, std::size_t length, std::vector<uint8_t>* out) {
    std::size_t skip = 0;
    while (skip + 1 < length && bytes[skip] == 0) ++skip;
    out->assign(bytes + skip, bytes + length);
}

bool FromNumber(const std::vector<uint8_t>& number, uint8_t* field, std::size_t size) {
    std::size_t skip = 0;
    while (skip < number.size() && number[skip] == 0) ++skip;
    const std::size_t length = number.size() - skip;
    if (length == 0 || length > size) return false;
    std::memset(field, 0, size);
    std::memcpy(field + size - length, number.data() + skip, length);
    return true;
}

} // namespace

void DeviceDeleter::operator()(Device* device) const { delete device; }

CK_RV Device_Start() { return CKR_OK; }

void Device_Stop() {
    std::lock_guard<std::mutex> guard(*g_library);
    vorn_clear_list();
    ++g_listGeneration;
}

void Device_RestartInChild() {
    g_library = new (std::nothrow) std::mutex;  // the parent's may be held by a thread that is not here
    ++g_listGeneration;
}

bool Device_ProfileHasAccessCode() { return true; }

CK_RV Device_Scan(std::vector<DeviceFacts>* found) {
    found->clear();
    std::lock_guard<std::mutex> guard(*g_library);
    ++g_listGeneration;
    if (vorn_refresh_list() != 1) return CKR_DEVICE_ERROR;
    for (int i = 0; i < vorn_list_count(); ++i) {
        vorn_dongle* dongle = vorn_list_dongle(i);
        vorn_dongle_facts facts{};
        if (dongle == nullptr || vorn_dongle_describe(dongle, &facts) != 1) continue;
        DeviceFacts entry;
        entry.path = facts.path;
        entry.hid = facts.kind != VORN_KIND_DRIVER;
        entry.cardVersion = facts.card_version;
        int32_t serial = 0;
        entry.usable = vorn_get_serial_no(dongle, &serial) == 1;
        entry.serial = static_cast<uint32_t>(serial);
        found->push_back(entry);
    }
    for (int i = 0; i < vorn_list_unusable_count(); ++i) {
        vorn_unusable_device device{};
        if (vorn_list_unusable(i, &device) != 1) continue;
        DeviceFacts entry;
        entry.path = device.path;
        entry.hid = device.kind != VORN_KIND_DRIVER;
        found->push_back(entry);
    }
    return CKR_OK;
}

CK_RV Device_Open(const DeviceFacts& facts, DevicePtr* device) {
    DevicePtr opened(new (std::nothrow) Device);
    if (!opened) return CKR_HOST_MEMORY;
    opened->serial = facts.serial;
    opened->path = facts.path;
    std::lock_guard<std::mutex> guard(*g_library);
    if (Bind(*opened) == nullptr) return CKR_DEVICE_REMOVED;
    *device = std::move(opened);
    return CKR_OK;
}

bool Device_Gone(const Device& device) { return device.gone; }

CK_RV Device_Login(Device& device, const uint8_t code[kAccessCodeBytes]) {
    std::lock_guard<std::mutex> guard(*g_library);
    vorn_dongle* dongle = Bind(device);
    if (dongle == nullptr) return CKR_DEVICE_REMOVED;
    const int16_t result = vorn_dongle_login(dongle, code);
    if (result == 0) return CKR_OK;
    if (result == kPinWrong) return CKR_PIN_INCORRECT;
    if (result == kPinBlocked) return CKR_PIN_LOCKED;
    return Failure(device, CKR_PIN_INCORRECT);
}

CK_RV Device_Clock(Device& device, uint32_t* seconds) {
    uint8_t answer[VORN_RTC_CAPACITY];
    std::size_t length = sizeof answer;
    const CK_RV rv = Run(device, CKR_DEVICE_ERROR, [&](vorn_dongle* d) { return vorn_get_rtc_time(d, answer, &length); });
    if (rv != CKR_OK) return rv;
    if (length < 4 || length > sizeof answer) return CKR_DEVICE_ERROR;
    *seconds = static_cast<uint32_t>(answer[0]) | (static_cast<uint32_t>(answer[1]) << 8) |
               (static_cast<uint32_t>(answer[2]) << 16) | (static_cast<uint32_t>(answer[3]) << 24);
    return CKR_OK;
}

CK_RV Device_PublicKey(Device& device, int pair, RsaNumbers* key) {
    uint8_t blob[VORN_PUBLIC_BLOB_CAPACITY];
    std::size_t length = 0;
    const CK_RV rv = Run(device, CKR_OBJECT_HANDLE_INVALID, [&](vorn_dongle* d) {
        return vorn_get_rsa_public_key(d, static_cast<int16_t>(pair - 1), blob, &length);
    });
    if (rv != CKR_OK) return rv;
    if (length > sizeof blob) return CKR_DEVICE_ERROR;
    vorn_rsa_public_key decoded{};
    // A blob that does not decode (an erased slot reads as zero bytes) is no key.
    if (vorn_decode_public_blob(blob, length, &decoded) != 0 || decoded.bits != kRsaBits) {
        return CKR_OBJECT_HANDLE_INVALID;
    }
    ToNumber(decoded.modulus, sizeof decoded.modulus, &key->n);
    ToNumber(decoded.exponent, sizeof decoded.exponent, &key->e);
    return CKR_OK;
}

CK_RV Device_AreaSize(Device& device, int area, std::size_t* size) {
    int16_t areaSize = 0;
    const CK_RV rv = Run(device, CKR_DEVICE_ERROR, [&](vorn_dongle* d) {
        return vorn_get_mem_size(d, static_cast<uint16_t>(area - 1), &areaSize);
    });
    if (rv != CKR_OK) return rv;
    if (areaSize < 0) return CKR_DEVICE_ERROR;
    *size = static_cast<std::size_t>(areaSize);
    return CKR_OK;
}

CK_RV Device_AreaRead(Device& device, int area, uint8_t* out, std::size_t length) {
    for (std::size_t offset = 0; offset < length; offset += VORN_MAX_READ_PER_REQUEST) {
        const std::size_t piece = length - offset < VORN_MAX_READ_PER_REQUEST ? length - offset : VORN_MAX_READ_PER_REQUEST;
        const CK_RV rv = Run(device, CKR_DEVICE_ERROR, [&](vorn_dongle* d) {
            return vorn_read_memory(d, static_cast<uint16_t>(area - 1), static_cast<int16_t>(offset),
                                    static_cast<int16_t>(piece), out + offset);
        });
        if (rv != CKR_OK) return rv;
    }
    return CKR_OK;
}

CK_RV Device_AreaWrite(Device& device, int area, const uint8_t* bytes, std::size_t length) {
    for (std::size_t offset = 0; offset < length; offset += VORN_MAX_REQUEST_DATA) {
        const std::size_t piece = length - offset < VORN_MAX_REQUEST_DATA ? length - offset : VORN_MAX_REQUEST_DATA;
        const CK_RV rv = Run(device, CKR_DEVICE_ERROR, [&](vorn_dongle* d) {
            return vorn_write_memory(d, static_cast<uint16_t>(area - 1), static_cast<int16_t>(offset),
                                     static_cast<int16_t>(piece), bytes + offset);
        });
        if (rv != CKR_OK) return rv;
    }
    return CKR_OK;
}

CK_RV Device_WriteHmacKey(Device& device, const uint8_t key[kHmacKeyBytes]) {
    return Run(device, CKR_DEVICE_ERROR, [&](vorn_dongle* d) { return vorn_write_hmac_key(d, key); });
}

CK_RV Device_WriteTdesKey(Device& device, const uint8_t key[kTdesKeyBytes]) {
    return Run(device, CKR_DEVICE_ERROR, [&](vorn_dongle* d) { return vorn_write_tdes_key(d, key); });
}

CK_RV Device_Hmac(Device& device, const uint8_t* text, std::size_t length, uint8_t digest[kHmacDigestBytes]) {
    uint8_t output[kHmacDigestBytes + 1];  // the library stores a zero byte after the digest
    int16_t outLength = kHmacDigestBytes;
    const CK_RV rv = Run(device, CKR_DEVICE_ERROR, [&](vorn_dongle* d) {
        return vorn_hmac_sha1(d, text, static_cast<int16_t>(length), output, &outLength);
    });
    if (rv != CKR_OK) return rv;
    if (outLength != static_cast<int16_t>(kHmacDigestBytes)) return CKR_DEVICE_ERROR;
    std::memcpy(digest, output, kHmacDigestBytes);
    return CKR_OK;
}

CK_RV Device_Tdes(Device& device, bool encrypt, const uint8_t iv[kTdesIvBytes], const uint8_t* in, std::size_t length,
                  uint8_t* out, std::size_t* outLength, CK_RV refusal) {
    uint8_t buffer[VORN_MAX_RESPONSE_DATA + 1];
    int16_t produced = 0;
    const CK_RV rv = Run(device, refusal, [&](vorn_dongle* d) {
        return vorn_tdes(d, encrypt ? VORN_TDES_ENCRYPT : VORN_TDES_DECRYPT, iv, in, static_cast<int16_t>(length),
                         buffer, &produced);
    });
    if (rv != CKR_OK) return rv;
    if (produced < 0 || static_cast<std::size_t>(produced) > kMaxRequestData + 8) return CKR_DEVICE_ERROR;
    std::memcpy(out, buffer, static_cast<std::size_t>(produced));
    SecureWipe(buffer, sizeof buffer);
    *outLength = static_cast<std::size_t>(produced);
    return CKR_OK;
}

CK_RV Device_RsaGenerate(Device& device, int pair) {
    return Run(device, CKR_DEVICE_ERROR,
               [&](vorn_dongle* d) { return vorn_generate_rsa_key_pair(d, static_cast<int16_t>(pair - 1)); });
}

namespace {

// The dongle's blobs of an outside key; CKR_ATTRIBUTE_VALUE_INVALID when the
// numbers do not form a 1024-bit key pair.
CK_RV EncodeKey(const RsaNumbers& key, uint8_t* privateBlob, std::size_t* privateLength, uint8_t* publicBlob,
                std::size_t* publicLength) {
    vorn_rsa_private_key numbers{};
    numbers.bits = kRsaBits;
    CK_RV rv = CKR_OK;
    if (!FromNumber(key.n, numbers.modulus, sizeof numbers.modulus) || (numbers.modulus[0] & 0x80) == 0 ||
        !FromNumber(key.e, numbers.public_exponent, sizeof numbers.public_exponent) ||
        !FromNumber(key.d, numbers.private_exponent, sizeof numbers.private_exponent) ||
        !FromNumber(key.p, numbers.prime1, sizeof numbers.prime1) ||
        !FromNumber(key.q, numbers.prime2, sizeof numbers.prime2)) {
        rv = CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (rv == CKR_OK && vorn_encode_key_blobs(&numbers, privateBlob, privateLength, publicBlob, publicLength) != 0) {
        rv = CKR_ATTRIBUTE_VALUE_INVALID;
    }
    SecureWipe(&numbers, sizeof numbers);
    return rv;
}

} // namespace

CK_RV Device_CheckRsaKey(const RsaNumbers& key) {
    uint8_t privateBlob[VORN_PRIVATE_BLOB_BYTES];
    uint8_t publicBlob[VORN_PUBLIC_BLOB_CAPACITY];
    std::size_t privateLength = sizeof privateBlob;
    std::size_t publicLength = sizeof publicBlob;
    const CK_RV rv = EncodeKey(key, privateBlob, &privateLength, publicBlob, &publicLength);
    SecureWipe(privateBlob, sizeof privateBlob);
    return rv;
}

CK_RV Device_RsaWriteKey(Device& device, int pair, const RsaNumbers& key) {
    uint8_t privateBlob[VORN_PRIVATE_BLOB_BYTES];
    uint8_t publicBlob[VORN_PUBLIC_BLOB_CAPACITY];
    std::size_t privateLength = sizeof privateBlob;
    std::size_t publicLength = sizeof publicBlob;
    CK_RV rv = EncodeKey(key, privateBlob, &privateLength, publicBlob, &publicLength);
    if (rv == CKR_OK) {
        rv = Run(device, CKR_DEVICE_ERROR, [&](vorn_dongle* d) {
            return vorn_write_rsa_key_blobs(d, static_cast<int16_t>(pair - 1), privateBlob, privateLength, publicBlob,
                                            publicLength);
        });
    }
    SecureWipe(privateBlob, sizeof privateBlob);
    return rv;
}

CK_RV Device_RsaErase(Device& device, int pair) {
    static const uint8_t zeros[VORN_PRIVATE_BLOB_BYTES] = {};
    return Run(device, CKR_DEVICE_ERROR, [&](vorn_dongle* d) {
        return vorn_write_rsa_key_blobs(d, static_cast<int16_t>(pair - 1), zeros, VORN_PRIVATE_BLOB_BYTES, zeros,
                                        VORN_PUBLIC_BLOB_BYTES);
    });
}

CK_RV Device_RsaEncrypt(Device& device, int pair, const uint8_t* message, std::size_t length, uint8_t* out) {
    int32_t produced = 0;
    const CK_RV rv = Run(device, CKR_DEVICE_ERROR, [&](vorn_dongle* d) {
        return vorn_rsa_encrypt(d, static_cast<int16_t>(pair - 1), message, static_cast<int16_t>(length), out,
                                &produced);
    });
    if (rv != CKR_OK) return rv;
    return produced == static_cast<int32_t>(kRsaBytes) ? CKR_OK : CKR_DEVICE_ERROR;
}

CK_RV Device_RsaDecrypt(Device& device, int pair, const uint8_t ciphertext[kRsaBytes], uint8_t* out,
                        std::size_t* outLength) {
    uint8_t buffer[kRsaBytes + 1];
    int16_t produced = static_cast<int16_t>(sizeof buffer);
    const CK_RV rv = Run(device, CKR_ENCRYPTED_DATA_INVALID, [&](vorn_dongle* d) {
        return vorn_rsa_decrypt(d, static_cast<int16_t>(pair - 1), ciphertext, kRsaBytes, buffer, &produced);
    });
    if (rv == CKR_OK && (produced < 0 || static_cast<std::size_t>(produced) > kRsaBytes - 11)) {
        SecureWipe(buffer, sizeof buffer);
        return CKR_DEVICE_ERROR;
    }
    if (rv == CKR_OK) {
        std::memcpy(out, buffer, static_cast<std::size_t>(produced));
        *outLength = static_cast<std::size_t>(produced);
    }
    SecureWipe(buffer, sizeof buffer);
    return rv;
}

} // namespace vorn::p11
