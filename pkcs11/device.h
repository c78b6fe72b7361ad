// The module's one door to the library: a scan of the attached dongles, an
// open dongle per token, and each service the token offers, with the
// library's results already turned into CKR_* codes. Nothing else in the
// module calls the library, so its rules (one thread per handle, a fresh
// start after fork) are kept in this file.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorn::p11 {

inline constexpr int kKeyPairs = 3;  // key-pair slots 1..3
inline constexpr std::size_t kRsaBytes = 128;
inline constexpr std::size_t kRsaBits = 1024;
inline constexpr std::size_t kHmacKeyBytes = 25;
inline constexpr std::size_t kHmacDigestBytes = 20;
inline constexpr std::size_t kTdesKeyBytes = 16;
inline constexpr std::size_t kTdesIvBytes = 8;
inline constexpr std::size_t kMaxRequestData = 235;  // HMAC text, TDES input
inline constexpr std::size_t kAccessCodeBytes = 8;

// What one scan found of a device.
struct DeviceFacts {
    std::string path;
    bool hid = true;
    bool usable = false;       // the card answered
    bool serialKnown = false;  // a card that wants the access code first shows none
    uint16_t cardVersion = 0;
    uint32_t serial = 0;
};

// An RSA key as big-endian numbers without leading zeros.
struct RsaNumbers {
    std::vector<uint8_t> n, e, d, p, q;
};

struct Device;  // an open dongle; owned through DevicePtr
struct DeviceDeleter {
    void operator()(Device* device) const;
};
using DevicePtr = std::unique_ptr<Device, DeviceDeleter>;

// Sets up the library for this process (a new context). Cheap: it addresses
// no device. CKR_OK, or CKR_GENERAL_ERROR with a line on standard error when
// the settings profile is refused.
CK_RV Device_Start();
// Frees what Device_Start made (every DevicePtr must be gone).
void Device_Stop();
// After fork, in the child: forgets what the parent's library state held
// without freeing or addressing any of it, then starts afresh.
void Device_RestartInChild();
// Whether the settings profile carries the access code (then the card
// session is verified when a dongle is opened and no login is needed).
bool Device_ProfileHasAccessCode();

// One scan of the attached devices. Addresses every attached dongle.
CK_RV Device_Scan(std::vector<DeviceFacts>* found);
// Opens the dongle at path; CKR_DEVICE_REMOVED when it is no longer there
// or another dongle answers there (when its serial number is known).
CK_RV Device_Open(const DeviceFacts& facts, DevicePtr* device);
// True once a call found the dongle unplugged; the handle stays dead.
bool Device_Gone(const Device& device);

// The services. Each addresses the dongle; one thread at a time per device.
// A card program's own refusal becomes `refusal`; a locked slot or area
// CKR_ACTION_PROHIBITED; a card that wants the access code first
// CKR_USER_NOT_LOGGED_IN; an unplugged dongle CKR_DEVICE_REMOVED.
CK_RV Device_Login(Device& device, const uint8_t code[kAccessCodeBytes]);
CK_RV Device_Clock(Device& device, uint32_t* seconds);
CK_RV Device_Serial(Device& device, uint32_t* serial);
// CKR_OBJECT_HANDLE_INVALID when the key-pair slot holds no key.
CK_RV Device_PublicKey(Device& device, int pair, RsaNumbers* key);
CK_RV Device_AreaSize(Device& device, int area, std::size_t* size);
CK_RV Device_AreaRead(Device& device, int area, uint8_t* out, std::size_t length);
CK_RV Device_AreaWrite(Device& device, int area, const uint8_t* bytes, std::size_t length);
CK_RV Device_WriteHmacKey(Device& device, const uint8_t key[kHmacKeyBytes]);
CK_RV Device_WriteTdesKey(Device& device, const uint8_t key[kTdesKeyBytes]);
CK_RV Device_Hmac(Device& device, const uint8_t* text, std::size_t length, uint8_t digest[kHmacDigestBytes]);
// out needs kMaxRequestData + 8 bytes.
CK_RV Device_Tdes(Device& device, bool encrypt, const uint8_t iv[kTdesIvBytes], const uint8_t* in, std::size_t length,
                  uint8_t* out, std::size_t* outLength, CK_RV refusal);
CK_RV Device_RsaGenerate(Device& device, int pair);
// CKR_ATTRIBUTE_VALUE_INVALID when the numbers do not form a 1024-bit pair.
CK_RV Device_RsaWriteKey(Device& device, int pair, const RsaNumbers& key);
// The same check on the host alone, before a key-pair slot is chosen.
CK_RV Device_CheckRsaKey(const RsaNumbers& key);
CK_RV Device_RsaErase(Device& device, int pair);
// out needs kRsaBytes.
CK_RV Device_RsaEncrypt(Device& device, int pair, const uint8_t* message, std::size_t length, uint8_t* out);
// out needs kRsaBytes; CKR_ENCRYPTED_DATA_INVALID when the dongle refuses it.
CK_RV Device_RsaDecrypt(Device& device, int pair, const uint8_t ciphertext[kRsaBytes], uint8_t* out,
                        std::size_t* outLength);

} // namespace vorn::p11
