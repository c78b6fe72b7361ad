// The device door over libvorn 2: the module's own context, a handle per
// token that the token's lock keeps to one thread, and the library's codes
// turned into CKR_* codes.
#include "device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <mutex>
#include <shared_mutex>

#include <vorn/vorn.h>

#include "wipe.h"
#include "profile_place.h"

namespace vorn::p11 {

// Carries every device service from the module to libvorn and brings the outcome back as a CKR_*
// code. Device_Start builds the shared context from the settings profile, Device_Scan lists what
// is attached, and Device_Open turns one scanned entry into a Device that the services then use.
// Nearly all service results pass through Check, which hands failures to Failure; once that sets
// `gone`, Check answers CKR_DEVICE_REMOVED for this handle from then on. The context is guarded by
// g_ctxLock, whereas an open Device has no lock here and relies on its caller to keep it to one
// thread.
struct Device {
    vorn_dev* dev = nullptr;
    bool gone = false;
};

namespace {

// Null until Device_Start succeeds; Device_Scan and Device_Open answer CKR_GENERAL_ERROR when they
// find it null.
vorn_ctx* g_ctx = nullptr;
bool g_hasAccessCode = true;
// Scans and opens use the context while C_Finalize may free it from another
// thread (a C_WaitForSlotEvent scanning as the module finalizes): they hold
// it shared, Start and Stop exclusively. A scan ends within the link's bound.
std::shared_mutex g_ctxLock;

constexpr int kNotVerified = -222;  // a card program wants the access code first
constexpr int kPinWrong = -63;      // the card refused the access code
constexpr int kPinBlocked = -68;    // the card blocked the access code
// 235 + 8 = 243 bytes, the room a caller of Device_Tdes must provide and the capacity told to the
// library.
constexpr std::size_t kTdesOutput = kMaxRequestData + 8;


// Asks the handle for the cause of its last failure, so it has to run before another library call
// on that handle. If the cause cannot be read the answer is false, and Failure falls back to
// CKR_DEVICE_ERROR.
bool IsAppletRefusal(const Device& device) {
    int kind = 0;
    int32_t cause = 0;
    return vorn_dev_last_cause(device.dev, &kind, &cause) == VORN_OK && kind == VORN_KIND_APPLET;
}

// Maps a code other than VORN_OK. `refusal` is the caller's meaning for a card program saying no:
// the same refusal is a missing key in Device_PublicKey and bad ciphertext in Device_RsaDecrypt.
CK_RV Failure(Device& device, int code, CK_RV refusal) {
    switch (code) {
    case VORN_ERR_GONE:
    case VORN_ERR_NO_DONGLE: device.gone = true; return CKR_DEVICE_REMOVED;
    case VORN_ERR_LOCKED: return CKR_ACTION_PROHIBITED;
    case kNotVerified: return CKR_USER_NOT_LOGGED_IN;
    case VORN_ERR_EMPTY: return refusal;
    case VORN_ERR_NO_MEMORY: return CKR_HOST_MEMORY;
    case VORN_ERR_BUSY:
    case VORN_ERR_NOT_ANSWERING:
    case VORN_ERR_MALFORMED:
    case VORN_ERR_IO: return CKR_DEVICE_ERROR;
    default: break;
    }
    // Codes the switch did not name: those at or below VORN_ERR_ARGUMENT are not the dongle's
    // answer, so the cause is not asked for.
    if (code <= VORN_ERR_ARGUMENT) return CKR_GENERAL_ERROR;
    return IsAppletRefusal(device) ? refusal : CKR_DEVICE_ERROR;
}

// The library call has already run when this is entered, since its code is an argument. On a
// handle marked gone that code is ignored, even if it is VORN_OK.
CK_RV Check(Device& device, int code, CK_RV refusal = CKR_DEVICE_ERROR) {
    if (device.gone) return CKR_DEVICE_REMOVED;
    return code == VORN_OK ? CKR_OK : Failure(device, code, refusal);
}

// One number of a key, big-endian without leading zeros.
CK_RV GetNumber(const vorn_rsa_key* key, int part, std::vector<uint8_t>* out) {
    // One byte more than the modulus, 129 in all, then cut to the length the library reports: an
    // exponent of 65537 ends as the three bytes 01 00 01.
    out->assign(kRsaBytes + 1, 0);
    std::size_t length = out->size();
    // The length check keeps the resize below from growing the vector with zeros that the library
    // never wrote.
    if (vorn_rsa_key_get(key, part, out->data(), &length) != VORN_OK || length > out->size()) {
        return CKR_DEVICE_ERROR;
    }
    out->resize(length);
    return CKR_OK;
}

// Frees the library key on every return path. The allocation can fail, so users test `key` for
// null first. Pass the holder by pointer, as ToKey does: a copy would free the same key twice.
struct KeyHolder {
    vorn_rsa_key* key = vorn_rsa_key_new();
    ~KeyHolder() { vorn_rsa_key_free(&key); }
};

// A library key from the numbers of a template.
CK_RV ToKey(const RsaNumbers& numbers, KeyHolder* holder) {
    if (holder->key == nullptr) return CKR_HOST_MEMORY;
    const struct {
        int part;
        const std::vector<uint8_t>* bytes;
    } parts[] = {{VORN_RSA_N, &numbers.n}, {VORN_RSA_E, &numbers.e}, {VORN_RSA_D, &numbers.d},
                 {VORN_RSA_P, &numbers.p}, {VORN_RSA_Q, &numbers.q}};
    for (const auto& part : parts) {
        // All five numbers are required: a template with n, e and d but no primes is refused here.
        if (part.bytes->empty()) return CKR_ATTRIBUTE_VALUE_INVALID;
        if (vorn_rsa_key_set(holder->key, part.part, part.bytes->data(), part.bytes->size()) != VORN_OK) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
    }
    // Asked after all numbers are set; a 2048-bit key, for instance, is refused because only 1024
    // bits fit the slots.
    return vorn_rsa_key_bits(holder->key) == kRsaBits ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
}

} // namespace

// Runs whenever a DevicePtr lets go, including the early returns of Device_Open.
void DeviceDeleter::operator()(Device* device) const {
    if (device == nullptr) return;
    vorn_dev_close(&device->dev);  // does not address a dongle that is gone
    delete device;
}

CK_RV Device_Start() {
    vorn_profile* profile = vorn_profile_new();
    if (profile == nullptr) return CKR_HOST_MEMORY;
    const std::string file = ProfilePlace_File();
    // An empty path means no profile file, and the new profile is used as it was made.
    if (!file.empty() && vorn_profile_load(profile, file.c_str()) != VORN_OK) {
        // Refused, not replaced by the default: the user meant this one.
        std::fprintf(stderr, "libvorn-pkcs11: the settings profile is refused: %s\n", vorn_profile_error(profile));
        // Freed only after the message is printed, because the error text is read from the
        // profile.
        vorn_profile_free(&profile);
        return CKR_GENERAL_ERROR;
    }
    g_hasAccessCode = vorn_profile_has_access_code(profile) == 1;
    // Taken only to set the context, so reading the profile file does not hold up scans.
    std::unique_lock lock(g_ctxLock);
    g_ctx = vorn_ctx_new(profile);
    vorn_profile_free(&profile);
    return g_ctx != nullptr ? CKR_OK : CKR_HOST_MEMORY;
}

// Waits for a running scan or open to finish. The services on an open Device do not take this
// lock, so it cannot protect them.
void Device_Stop() {
    std::unique_lock lock(g_ctxLock);
    vorn_ctx_free(&g_ctx);
}

void Device_RestartInChild() {
    // The child's one thread: the lock may have been copied held by another
    // thread of the parent, so it is made anew.
    new (&g_ctxLock) std::shared_mutex;
    // If Device_Start then fails, the null stays, and scans and opens in the child report
    // CKR_GENERAL_ERROR.
    g_ctx = nullptr;  // the parent's: left alone, its handles too
    Device_Start();
}

bool Device_ProfileHasAccessCode() { return g_hasAccessCode; }

CK_RV Device_Scan(std::vector<DeviceFacts>* found) {
    // Cleared first, so a failed scan leaves an empty list rather than the previous one.
    found->clear();
    std::shared_lock lock(g_ctxLock);
    if (g_ctx == nullptr) return CKR_GENERAL_ERROR;
    vorn_dev_list* list = nullptr;
    const int code = vorn_dev_list_new(g_ctx, &list);
    if (code == VORN_ERR_NO_MEMORY) return CKR_HOST_MEMORY;
    if (code != VORN_OK) return CKR_DEVICE_ERROR;
    for (std::size_t i = 0; i < vorn_dev_list_count(list); ++i) {
        const vorn_dev_info* info = vorn_dev_list_get(list, i);
        DeviceFacts facts;
        facts.path = vorn_dev_info_path(info);
        facts.hid = vorn_dev_info_kind(info) != VORN_DEV_DRIVER;
        facts.cardVersion = vorn_dev_info_card_version(info);
        uint32_t serial = 0;
        // A card that wants the access code before it answers is there all
        // the same: it is a token that needs a login.
        const int status = vorn_dev_info_status(info);
        facts.usable = status == VORN_OK || status == kNotVerified;
        // Without a known serial number, `serial` stays 0 and means nothing; Device_Open skips its
        // comparison then.
        facts.serialKnown = facts.usable && vorn_dev_info_serial(info, &serial) == VORN_OK;
        facts.serial = serial;
        found->push_back(facts);
    }
    // The facts hold their own copies of the paths, so the list can go.
    vorn_dev_list_free(&list);
    return CKR_OK;
}

CK_RV Device_Open(const DeviceFacts& facts, DevicePtr* device) {
    std::shared_lock lock(g_ctxLock);
    if (g_ctx == nullptr) return CKR_GENERAL_ERROR;
    // Owned from the start, so each failed step below closes and deletes it; `*device` is replaced
    // only on success.
    DevicePtr opened(new (std::nothrow) Device);
    if (!opened) return CKR_HOST_MEMORY;
    const int code = vorn_dev_open(g_ctx, facts.path.c_str(), &opened->dev);
    if (code == VORN_ERR_NO_DONGLE || code == VORN_ERR_GONE) return CKR_DEVICE_REMOVED;
    if (code == VORN_ERR_NO_MEMORY) return CKR_HOST_MEMORY;
    if (code != VORN_OK) return CKR_DEVICE_ERROR;
    // The place may hold another dongle by now.
    uint32_t serial = 0;
    const CK_RV rv = Check(*opened, vorn_dev_serial(opened->dev, &serial));

    // A card that wants the access code still opens, since Device_Login needs an open handle. Its
    // serial number stays unread and so uncompared.
    if (rv != CKR_OK && rv != CKR_USER_NOT_LOGGED_IN) return rv;
    // If the scan saw serial 1001 and 1002 answers now, the scanned token counts as removed.
    if (rv == CKR_OK && facts.serialKnown && serial != facts.serial) return CKR_DEVICE_REMOVED;
    *device = std::move(opened);
    return CKR_OK;
}

bool Device_Gone(const Device& device) { return device.gone; }

CK_RV Device_Login(Device& device, const uint8_t code[kAccessCodeBytes]) {
    // The code arrives as eight bytes without a terminator and the library takes a C string, hence
    // the ninth byte. The copy is wiped before the result is examined, so no return path leaves it
    // on the stack.
    char text[kAccessCodeBytes + 1];
    std::memcpy(text, code, kAccessCodeBytes);
    text[kAccessCodeBytes] = '\0';
    const int result = vorn_dev_login(device.dev, text);
    SecureWipe(text, sizeof text);
    // Singled out before Check, which has no case for either, so that a blocked code is told apart
    // from a wrong one.
    if (result == kPinWrong) return CKR_PIN_INCORRECT;
    if (result == kPinBlocked) return CKR_PIN_LOCKED;
    return Check(device, result, CKR_PIN_INCORRECT);
}

CK_RV Device_Clock(Device& device, uint32_t* seconds) {
    return Check(device, vorn_dev_rtc_seconds(device.dev, seconds));
}

CK_RV Device_Serial(Device& device, uint32_t* serial) { return Check(device, vorn_dev_serial(device.dev, serial)); }

// Fills n and e only; the other numbers of `key` are left as they were.
CK_RV Device_PublicKey(Device& device, int pair, RsaNumbers* key) {
    KeyHolder holder;
    if (holder.key == nullptr) return CKR_HOST_MEMORY;
    // An empty slot, or one the card program refuses to read, holds no key.
    CK_RV rv = Check(device, vorn_dev_rsa_public_key(device.dev, pair, holder.key), CKR_OBJECT_HANDLE_INVALID);
    if (rv != CKR_OK) return rv;
    // A key of another size is treated like an empty slot.
    if (vorn_rsa_key_bits(holder.key) != kRsaBits) return CKR_OBJECT_HANDLE_INVALID;
    rv = GetNumber(holder.key, VORN_RSA_N, &key->n);
    if (rv == CKR_OK) rv = GetNumber(holder.key, VORN_RSA_E, &key->e);
    return rv;
}

CK_RV Device_AreaSize(Device& device, int area, std::size_t* size) {
    return Check(device, vorn_dev_area_size(device.dev, area, size));
}

CK_RV Device_AreaRead(Device& device, int area, uint8_t* out, std::size_t length) {
    // Nothing to read, so the dongle is not addressed and success says nothing about its presence.
    if (length == 0) return CKR_OK;
    std::size_t got = length;
    const CK_RV rv = Check(device, vorn_dev_area_read(device.dev, area, 0, out, &got));
    if (rv != CKR_OK) return rv;
    return got == length ? CKR_OK : CKR_DEVICE_ERROR;  // the area shrank under us
}

// Writes from offset 0 and leaves bytes past `length` alone as far as this call asks.
CK_RV Device_AreaWrite(Device& device, int area, const uint8_t* bytes, std::size_t length) {
    if (length == 0) return CKR_OK;
    return Check(device, vorn_dev_area_write(device.dev, area, 0, bytes, length));
}

CK_RV Device_WriteHmacKey(Device& device, const uint8_t key[kHmacKeyBytes]) {
    return Check(device, vorn_dev_hmac_write_key(device.dev, key, kHmacKeyBytes));
}

CK_RV Device_WriteTdesKey(Device& device, const uint8_t key[kTdesKeyBytes]) {
    return Check(device, vorn_dev_tdes_write_key(device.dev, key));
}

CK_RV Device_Hmac(Device& device, const uint8_t* text, std::size_t length, uint8_t digest[kHmacDigestBytes]) {
    std::size_t digestLength = kHmacDigestBytes;
    const CK_RV rv = Check(device, vorn_dev_hmac_sha1(device.dev, text, length, digest, &digestLength));
    if (rv != CKR_OK) return rv;
    // The capacity went in and the written length came out; anything but 20 bytes is not a whole
    // digest.
    return digestLength == kHmacDigestBytes ? CKR_OK : CKR_DEVICE_ERROR;
}

// The caller chooses `refusal`, so it can give a failed encryption and a failed decryption
// different codes. `outLength` is set on success only.
CK_RV Device_Tdes(Device& device, bool encrypt, const uint8_t iv[kTdesIvBytes], const uint8_t* in, std::size_t length,
                  uint8_t* out, std::size_t* outLength, CK_RV refusal) {
    std::size_t produced = kTdesOutput;
    const int code = encrypt ? vorn_dev_tdes_encrypt(device.dev, iv, in, length, out, &produced)
                             : vorn_dev_tdes_decrypt(device.dev, iv, in, length, out, &produced);
    const CK_RV rv = Check(device, code, refusal);
    if (rv != CKR_OK) return rv;
    if (produced > kTdesOutput) return CKR_DEVICE_ERROR;
    *outLength = produced;
    return CKR_OK;
}

CK_RV Device_RsaGenerate(Device& device, int pair) { return Check(device, vorn_dev_rsa_generate(device.dev, pair)); }

// Converts the numbers to the library's blob form just to learn whether that works; both blobs are
// then dropped.
CK_RV Device_CheckRsaKey(const RsaNumbers& key) {
    KeyHolder holder;
    CK_RV rv = ToKey(key, &holder);
    if (rv != CKR_OK) return rv;
    uint8_t privateBlob[VORN_PRIVATE_BLOB_BYTES];
    uint8_t publicBlob[VORN_PUBLIC_BLOB_BYTES + 16];
    std::size_t privateLength = sizeof privateBlob;
    std::size_t publicLength = sizeof publicBlob;
    if (vorn_rsa_key_to_blobs(holder.key, privateBlob, &privateLength, publicBlob, &publicLength) != VORN_OK) {
        rv = CKR_ATTRIBUTE_VALUE_INVALID;  // the numbers do not form a key pair
    }
    // Wiped on failure too, as a conversion that stopped halfway may have written private parts.
    SecureWipe(privateBlob, sizeof privateBlob);
    return rv;
}

CK_RV Device_RsaWriteKey(Device& device, int pair, const RsaNumbers& key) {
    KeyHolder holder;
    const CK_RV rv = ToKey(key, &holder);
    if (rv != CKR_OK) return rv;
    const int code = vorn_dev_rsa_write_key(device.dev, pair, holder.key);
    // The hundred codes from VORN_ERR_CRYPTO_DEFAULT up to 99 above it are blamed on the key's
    // numbers, before Check could map them to a device fault.
    if (code <= VORN_ERR_CRYPTO_DEFAULT + 99 && code >= VORN_ERR_CRYPTO_DEFAULT) return CKR_ATTRIBUTE_VALUE_INVALID;
    return Check(device, code);
}

CK_RV Device_RsaErase(Device& device, int pair) { return Check(device, vorn_dev_rsa_erase(device.dev, pair)); }

CK_RV Device_RsaEncrypt(Device& device, int pair, const uint8_t* message, std::size_t length, uint8_t* out) {
    std::size_t produced = kRsaBytes;
    const CK_RV rv = Check(device, vorn_dev_rsa_encrypt(device.dev, pair, message, length, out, &produced));
    if (rv != CKR_OK) return rv;
    return produced == kRsaBytes ? CKR_OK : CKR_DEVICE_ERROR;
}

CK_RV Device_RsaDecrypt(Device& device, int pair, const uint8_t ciphertext[kRsaBytes], uint8_t* out,
                        std::size_t* outLength) {
    std::size_t produced = kRsaBytes;
    const CK_RV rv =
        Check(device, vorn_dev_rsa_decrypt(device.dev, pair, ciphertext, kRsaBytes, out, &produced),
              CKR_ENCRYPTED_DATA_INVALID);
    if (rv != CKR_OK) return rv;
    // At most 128 - 11 = 117 bytes are accepted. A longer result is wiped over the whole buffer,
    // and `outLength` stays untouched.
    if (produced > kRsaBytes - 11) {
        SecureWipe(out, kRsaBytes);
        return CKR_DEVICE_ERROR;
    }
    *outLength = produced;
    return CKR_OK;
}

} // namespace vorn::p11
