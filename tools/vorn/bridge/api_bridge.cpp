// The part of include/vorn/vorn.h that vorn uses, over the stack's internal
// API, until libvorn exports the header itself. Removed when it does.
#include <vorn/vorn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/key_blob.h"
#include "device/device_table.h"
#include "device/link_reason.h"
#include "dongle/vorn_dongle.h"
#include "pem.h"
#include "dongle/rsa_ops.h"
#include "vorn_settings.h"

// Serves purely as an opaque pointer type. What such a pointer really addresses is a
// vorn::DongleDevice, so sizeof, a copy or a new of this struct says nothing about a device.
struct vorn_dongle {}; // the tool only passes the pointers on

namespace {

using vorn::DongleDevice;

// Undoes the cast made in Handle, so the pointer has to come from there. It is dereferenced at
// once and must not be null; Call makes that test for the wrappers that go through it.
DongleDevice& D(vorn_dongle* dongle) { return *reinterpret_cast<DongleDevice*>(dongle); }
const DongleDevice& D(const vorn_dongle* dongle) { return *reinterpret_cast<const DongleDevice*>(dongle); }
// Null stays null through the cast, so a missing device reaches the caller as a null handle.
vorn_dongle* Handle(DongleDevice* device) { return reinterpret_cast<vorn_dongle*>(device); }

// A code has a meaning only together with its kind. The text is static, so a pointer to it can be
// handed out without a lifetime to manage.
struct Meaning {
    std::int32_t kind;
    std::int32_t code;
    const char* text;
};

// A named array and not a literal repeated in the rows, because vorn_error_text recognises
// reserved rows by this address. A row with the same words in a literal of its own would slip past
// that test.
constexpr char kReserved[] = "reserved; no operation of this client produces it";
// Unlike kReserved this text is shown to the user. If several of its rows fall on one API code,
// vorn_error_text still prints it once.
constexpr char kCardOwn[] = "a status word of the card's own";

// Searched from the top for an exact kind and code. Each pair occurs once, so the order of the
// rows is free, but a second row for the same pair would never be reached. The status bytes of
// card programs stand shifted left by 16 bits: 0x04 is listed as 0x40000.
constexpr Meaning kMeanings[] = {
    {vorn::kErrorKindCard, 0x1, kReserved},
    {vorn::kErrorKindCard, 0x2, "a bad argument, no open session, or an operation the card's state or version "
                                "does not offer"},
    {vorn::kErrorKindCard, 0x3, "the link to the device failed"},
    {vorn::kErrorKindCard, 0x4, kReserved},
    {vorn::kErrorKindCard, 0x5, "the device is held by a session that does not share it, or cannot be opened"},
    {vorn::kErrorKindCard, 0x6, kReserved},
    {vorn::kErrorKindCard, 0x11, "an output buffer is too small for the answer"},
    {vorn::kErrorKindCard, 0x12, kReserved},
    {vorn::kErrorKindCard, 0x13, "the security settings of the device lock could not be prepared"},
    {vorn::kErrorKindCard, 0x14, "the card record lacks the protocol the session needs"},
    {vorn::kErrorKindCard, 0x20, "the card's state does not allow the operation"},
    {vorn::kErrorKindCard, 0x21, "a new file fails the card's placement rule"},
    {vorn::kErrorKindCard, 0x201, kReserved},
    {vorn::kErrorKindCard, 0x202, "the card's position check failed"},
    {vorn::kErrorKindCard, 0x203, "a file size, or an offset plus a length, above 0x7FFF"},
    {vorn::kErrorKindCard, 0x204, kReserved},
    {vorn::kErrorKindCard, 0x6A81, "function not supported (also the card layer's answer when the card's version "
                                   "lacks a control operation)"},
    {vorn::kErrorKindCard, 0x6A82, "file or application not found"},
    {vorn::kErrorKindCard, 0x6982, "security status not satisfied"},
    {vorn::kErrorKindCard, 0x6901, kCardOwn},
    {vorn::kErrorKindCard, 0x6A80, "incorrect parameters in the data field"},
    {vorn::kErrorKindCard, 0x6A84, "not enough memory space in the file"},
    {vorn::kErrorKindCard, 0x6B00, "wrong parameters P1-P2"},
    {vorn::kErrorKindCard, 0x6983, "authentication method blocked"},
    {vorn::kErrorKindCard, 0x6981, "command incompatible with the file structure"},
    {vorn::kErrorKindCard, 0x9403, kCardOwn},
    {vorn::kErrorKindCard, 0x6985, "conditions of use not satisfied"},
    {vorn::kErrorKindCard, 0x9303, kCardOwn},
    {vorn::kErrorKindCard, 0x6700, "wrong length"},
    {vorn::kErrorKindCard, 0x10000, "a program on the card ended with status byte 0x01"},
    {vorn::kErrorKindCard, 0x20000, "a program on the card ended with status byte 0x02"},
    {vorn::kErrorKindCard, 0x40000, "a program on the card ended with status byte 0x04"},
    {vorn::kErrorKindCard, 0x80000, "a program on the card ended with status byte 0x08"},
    {vorn::kErrorKindCard, 0x100000, "a program on the card ended with status byte 0x10"},
    {vorn::kErrorKindCard, 0x200000, "a program on the card ended with status byte 0x20"},
    {vorn::kErrorKindCard, -1, "the device information read back, or a record written, has the wrong length"},
    {vorn::kErrorKindApplet, 0x84, "the data area or key-pair slot is locked"},
    {vorn::kErrorKindCrypto, 0x401, "the data do not suit the key (a block not below the modulus), or no prime "
                                    "was found"},
    {vorn::kErrorKindCrypto, 0x406, "the message is too long for the key"},
    {vorn::kErrorKindCrypto, 0x407, "the key size is outside 508 to 1024 bits"},
    {vorn::kErrorKindCrypto, 0x408, "the random pool is not seeded"},
    {vorn::kErrorKindCrypto, 0x40A, "a key record or key blob of unacceptable size or layout"},
    {vorn::kErrorKindCrypto, 0x40E, "a required argument is missing"},
};

// A null handle gives 0 without running f, and no lastError is recorded because there is no device
// to hold it. f has finished by the time Call returns, which is why the wrappers may capture their
// parameters by reference.
template <typename F>
int Call(vorn_dongle* dongle, F f) {
    return dongle == nullptr ? 0 : f(D(dongle));
}

} // namespace

extern "C" {

const char* vorn_version(void) { return VORN_VERSION_STRING; }
uint32_t vorn_version_number(void) { return VORN_VERSION_NUMBER; }

// Null means that the table has no such pair. The callers treat that differently:
// vorn_error_internal_codes puts kReserved in its place, vorn_error_text leaves the entry out.
const char* vorn_internal_code_text(int32_t kind, int32_t code) {
    for (const Meaning& m : kMeanings) {
        if (m.kind == kind && m.code == code) return m.text;
    }
    return nullptr;
}

// Several internal codes can share one API code, so the whole map is walked. The result counts
// every match, including those that did not fit: with three matches and a capacity of 2, two
// entries are filled and 3 is returned. A capacity of 0 only counts and leaves codes untouched.
size_t vorn_error_internal_codes(int16_t api_code, vorn_internal_code* codes, size_t capacity) {
    size_t count = 0;
    for (const vorn::ErrorMapEntry& entry : vorn::ErrorMap) {
        if (entry.apiCode != api_code) continue;
        if (count < capacity) {
            const char* text = vorn_internal_code_text(entry.kind, entry.internalCode);
            // The fallback keeps the text field from being null, so a reader of the entries needs
            // no test of its own.
            codes[count] = {entry.kind, entry.internalCode, text != nullptr ? text : kReserved};
        }
        ++count;
    }
    return count;
}

// Joins the meanings of the internal codes behind an API code with "; or ". The result may point
// into a string kept per thread, which the next call on the same thread overwrites, so copy it
// before asking for another code.
const char* vorn_error_text(int16_t api_code) {
    static thread_local std::string text;
    text.clear();
    for (const vorn::ErrorMapEntry& entry : vorn::ErrorMap) {
        if (entry.apiCode != api_code) continue;
        const char* meaning = vorn_internal_code_text(entry.kind, entry.internalCode);
        // Leaves out entries without a text, reserved ones and repeats. The search is for a
        // substring, so a text contained in an earlier, longer one is dropped too: "wrong length"
        // adds nothing after "a record written, has the wrong length".
        if (meaning == nullptr || meaning == kReserved || text.find(meaning) != std::string::npos) continue;
        if (!text.empty()) text += "; or ";
        text += meaning;
    }
    // Texts from the map take precedence; the fixed answers below are reached only when no entry
    // gave a usable one.
    if (!text.empty()) return text.c_str();
    switch (api_code) {
    case 0: return "the API refused an argument before it addressed the dongle";
    case -99: return "a card-layer result without a code of its own (for example a malformed answer of the device)";
    case -299: return "an applet status byte without a code of its own";
    case -399: return "a host-cryptography result without a code of its own";
    default: break;
    }
    // Separates the two remaining cases: a code that is in the map but has only reserved or
    // undescribed entries, and a code the map does not know.
    for (const vorn::ErrorMapEntry& entry : vorn::ErrorMap) {
        if (entry.apiCode == api_code) return kReserved;
    }
    return "not an API code of this client";
}

// Gives the codes of the map in map order, followed by the fixed ones that vorn_error_text answers
// by itself.
size_t vorn_error_codes(int16_t* codes, size_t capacity) {
    size_t count = 0;
    auto add = [&](int16_t code) {
        // Only stored codes can be compared, so the search stops at capacity. With a short buffer
        // a repeated code may be counted again, which makes the result an upper bound on the
        // distinct codes and still enough to size a second call.
        for (size_t i = 0; i < count && i < capacity; ++i) {
            if (codes[i] == code) return;
        }
        if (count < capacity) codes[count] = code;
        ++count;
    };
    for (const vorn::ErrorMapEntry& entry : vorn::ErrorMap) add(entry.apiCode);
    // These go through the same filter, so one that the map already holds is not listed twice.
    for (int16_t code : {int16_t{-99}, int16_t{-299}, int16_t{-399}, int16_t{0}}) add(code);
    return count;
}

// The reason crosses the C interface as a plain int. vorn_link_reason_text casts it straight back
// to the enum, so hand it on unchanged.
int vorn_last_link_reason(void) { return static_cast<int>(vorn::LinkReason_Last()); }
const char* vorn_link_reason_text(int reason) { return vorn::LinkReason_Text(static_cast<vorn::LinkReason>(reason)); }

void vorn_set_trace(vorn_trace_callback, void*) {}

// The structure is zeroed first, so a field not set below reads as zero. The copy lengths come
// from the public header, and the arrays in vorn_settings.h must hold at least that many bytes.
void vorn_get_settings(vorn_settings* settings) {
    std::memset(settings, 0, sizeof *settings);
    std::memcpy(settings->product_code, vorn::kProductCode, VORN_PRODUCT_CODE_BYTES);
    settings->area1_lock_code = vorn::kArea1LockCode;
    settings->area2_lock_code = vorn::kArea2LockCode;
    settings->rsa_lock_code = vorn::kRsaLockCode;
    std::memcpy(settings->tdes_iv, vorn::kTdesIv, VORN_TDES_IV_BYTES);
}

int vorn_refresh_list(void) { return vorn::Dongle_RefreshList(); }
void vorn_clear_list(void) { vorn::Dongle_ClearList(); }
// This is the error of the list as a whole; each device keeps its own, read with
// vorn_dongle_last_error.
int16_t vorn_list_last_error(void) { return vorn::TheDongleList().lastError; }
int vorn_list_count(void) { return static_cast<int>(vorn::TheDongleList().devices.size()); }
// Valid indexes run from 0 to vorn_list_count() - 1, and others give null. The handle is borrowed:
// the list's smart pointer goes on owning the device, so the caller must not free it or use it
// after the list has let it go.
vorn_dongle* vorn_list_dongle(int index) {
    auto& devices = vorn::TheDongleList().devices;
    if (index < 0 || static_cast<size_t>(index) >= devices.size()) return nullptr;
    return Handle(devices[static_cast<size_t>(index)].get());
}
vorn_dongle* vorn_first_dongle(void) { return Handle(vorn::FirstDevice()); }

// Returns 1 when facts was filled and 0 when either pointer is null. The values are taken from the
// device record and its slot in the device table.
int vorn_dongle_describe(const vorn_dongle* dongle, vorn_dongle_facts* facts) {
    if (dongle == nullptr || facts == nullptr) return 0;
    const DongleDevice& device = D(dongle);
    std::memset(facts, 0, sizeof *facts);
    const vorn::DeviceSlot* slot = vorn::DeviceTable_Slot(device.card.slotIndex);
    // The slot can be missing. Kind is then 0 and path stays the empty string left by the memset,
    // while the other facts are still filled in.
    facts->kind = slot != nullptr ? slot->kind : 0;
    facts->slot = device.card.slotIndex;
    const std::uint32_t v = device.card.version;
    // Packs the low four bits of each version byte into one 16-bit number, highest byte first:
    // 0x01020304 becomes 0x1234. The upper half of each byte is dropped.
    facts->card_version = static_cast<uint16_t>((v >> 24 & 0xF) << 12 | (v >> 16 & 0xF) << 8 | (v >> 8 & 0xF) << 4 | (v & 0xF));
    facts->area1_size = device.areaSize;
    // A path longer than the field is cut, and the result is terminated in either case.
    if (slot != nullptr) std::snprintf(facts->path, sizeof facts->path, "%s", slot->path);
    return 1;
}

int vorn_list_unusable_count(void) { return 0; }
int vorn_list_unusable(int, vorn_unusable_device*) { return 0; }

int vorn_dongle_open(vorn_dongle* d) { return Call(d, [](DongleDevice& x) { return vorn::Dongle_Open(x); }); }
int vorn_dongle_close(vorn_dongle* d) { return Call(d, [](DongleDevice& x) { return vorn::Dongle_Close(x); }); }
int16_t vorn_dongle_login(vorn_dongle* d, const uint8_t code[VORN_ACCESS_CODE_BYTES]) {
    return vorn::Dongle_Login(D(d), code);
}
int16_t vorn_dongle_last_error(const vorn_dongle* d) { return D(d).lastError; }

int vorn_get_serial_no(vorn_dongle* d, int32_t* serial) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_GetSerialNo(x, serial); });
}
int vorn_get_gusn(vorn_dongle* d, uint8_t gusn[VORN_GUSN_BYTES]) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_GetGUSN(x, gusn); });
}
int vorn_led_off(vorn_dongle* d) { return Call(d, [](DongleDevice& x) { return vorn::Dongle_LedOff(x); }); }
int vorn_led_blink(vorn_dongle* d, int32_t p) { return Call(d, [&](DongleDevice& x) { return vorn::Dongle_LedBlink(x, p); }); }
int vorn_get_rtc_time(vorn_dongle* d, uint8_t* buffer, size_t* length) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_GetRtcTime(x, buffer, length); });
}
int vorn_set_timer(vorn_dongle* d) { return Call(d, [](DongleDevice& x) { return vorn::Dongle_SetTimer(x); }); }
int vorn_start_timer(vorn_dongle* d, int32_t f) { return Call(d, [&](DongleDevice& x) { return vorn::Dongle_StartTimer(x, f); }); }
int vorn_stop_timer(vorn_dongle* d, int32_t f) { return Call(d, [&](DongleDevice& x) { return vorn::Dongle_StopTimer(x, f); }); }
int vorn_get_timer(vorn_dongle* d, uint32_t* c) { return Call(d, [&](DongleDevice& x) { return vorn::Dongle_GetTimer(x, c); }); }

int vorn_get_mem_size(vorn_dongle* d, uint16_t area, int16_t* size) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_GetMemSize(x, area, size); });
}
// offset and length are signed 16-bit values, passed on as they come. A caller with wider numbers
// has to check them against 0x7FFF first, since 0x8000 would arrive as -32768.
int vorn_write_memory(vorn_dongle* d, uint16_t area, int16_t offset, int16_t length, const uint8_t* bytes) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_WriteMemory(x, area, offset, length, bytes); });
}
int vorn_read_memory(vorn_dongle* d, uint16_t area, int16_t offset, int16_t length, uint8_t* output) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_ReadMemory(x, area, offset, length, output); });
}
int vorn_lock_memory(vorn_dongle* d, uint16_t area, int32_t mode, uint32_t code) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_LockMemory(x, area, mode, code); });
}
int vorn_tea(vorn_dongle* d, uint8_t mode, uint8_t* bytes) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_Tea(x, mode, bytes); });
}
int vorn_write_hmac_key(vorn_dongle* d, const uint8_t key[VORN_HMAC_KEY_BYTES]) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_WriteHmacKey(x, key); });
}
int vorn_hmac_sha1(vorn_dongle* d, const uint8_t* text, int16_t textLength, uint8_t* output, int16_t* length) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_HmacSha1(x, text, textLength, output, length); });
}
int vorn_write_tdes_key(vorn_dongle* d, const uint8_t key[VORN_TDES_KEY_BYTES]) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_WriteTdesKey(x, key); });
}
int vorn_tdes(vorn_dongle* d, uint8_t mode, const uint8_t iv[VORN_TDES_IV_BYTES], const uint8_t* input,
              int16_t inputLength, uint8_t* output, int16_t* outputLength) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_Tdes(x, mode, iv, input, inputLength, output, outputLength); });
}

int vorn_generate_rsa_key_pair(vorn_dongle* d, int16_t keyPair) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_GenerateRsaKeyPair(x, keyPair); });
}
// Runs the key generation without a dongle: a local, otherwise empty device stands in for one, and
// kKeyPairFiles takes the place of a key-pair number.
int vorn_generate_rsa_key_files(int16_t* api_error, int* os_error) {
    DongleDevice detached{};
    detached.card.handle = -1;
    // 1 marks that nothing has been recorded yet. If it is still there afterwards, api_error
    // becomes 0; otherwise api_error gets the code that replaced it.
    detached.lastError = 1;
    // Library calls do not reset errno on success, so an old value could pass for the cause of
    // this failure. It is handed out only if the generation failed and lastError still holds the
    // mark; in the other cases os_error is 0.
    errno = 0;
    const int done = vorn::Dongle_GenerateRsaKeyPair(detached, vorn::kKeyPairFiles);
    *api_error = detached.lastError == 1 ? 0 : detached.lastError;
    *os_error = done == 1 || detached.lastError != 1 ? 0 : errno;
    return done;
}
// whole is the size of the complete blob and stays the same for each piece, while offset and
// length describe the piece at hand. vorn_write_rsa_key_blobs shows the sequence.
int vorn_write_rsa_key_pair(vorn_dongle* d, uint8_t part, int16_t keyPair, uint16_t whole, uint16_t offset,
                            uint16_t length, const uint8_t* piece) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_WriteRsaKeyPair(x, part, keyPair, whole, offset, length, piece); });
}
// Writes the complete private blob, then the public one, and returns 1 only if all pieces were
// accepted. The sizes are passed on in 16 bits, so neither blob may exceed 65535 bytes.
int vorn_write_rsa_key_blobs(vorn_dongle* d, int16_t keyPair, const uint8_t* privateBlob, size_t privateLength,
                             const uint8_t* publicBlob, size_t publicLength) {
    return Call(d, [&](DongleDevice& x) {
        // Pieces as the key generation writes them.
        constexpr size_t kPiece = 200;
        for (int part = 0; part < 2; ++part) {
            const uint8_t* blob = part == 0 ? privateBlob : publicBlob;
            const size_t length = part == 0 ? privateLength : publicLength;
            const uint8_t keyPart = part == 0 ? vorn::kKeyPartPrivate : vorn::kKeyPartPublic;
            // For a blob of 508 bytes the offsets are 0, 200 and 400, with pieces of 200, 200 and
            // 108 bytes. An empty blob writes nothing and does not count as a failure.
            for (size_t offset = 0; offset < length; offset += kPiece) {
                const size_t n = length - offset < kPiece ? length - offset : kPiece;
                if (vorn::Dongle_WriteRsaKeyPair(x, keyPart, keyPair, static_cast<uint16_t>(length),
                                                 static_cast<uint16_t>(offset), static_cast<uint16_t>(n),
                                                 blob + offset) != 1) {
                    // Stops at the first refused piece. Nothing is undone here, so pieces sent
                    // earlier, perhaps the whole private part, have already been written.
                    return 0;
                }
            }
        }
        return 1;
    });
}
int vorn_lock_rsa_key_pair(vorn_dongle* d, int16_t keyPair, int32_t flag) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_LockRsaKeyPair(x, keyPair, flag); });
}
int vorn_get_rsa_public_key(vorn_dongle* d, int16_t keyPair, uint8_t* output, size_t* length) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_GetRsaPublicKey(x, keyPair, output, length); });
}
// outputLength is 32 bits wide here but 16 bits in vorn_rsa_decrypt, so one variable cannot serve
// both calls.
int vorn_rsa_encrypt(vorn_dongle* d, int16_t keyPair, const uint8_t* message, int16_t messageLength, uint8_t* output,
                     int32_t* outputLength) {
    return Call(d, [&](DongleDevice& x) { return vorn::Dongle_RsaEncrypt(x, keyPair, message, messageLength, output, outputLength); });
}
int vorn_rsa_decrypt(vorn_dongle* d, int16_t keyPair, const uint8_t* ciphertext, int16_t ciphertextLength,
                     uint8_t* output, int16_t* outputLength) {
    return Call(d, [&](DongleDevice& x) {
        return vorn::Dongle_RsaDecrypt(x, keyPair, ciphertext, ciphertextLength, output, outputLength);
    });
}

// Decodes into a local record first, so key is left untouched when the blob is refused. The result
// is then the crypto layer's own code, and 0 on success.
int32_t vorn_decode_public_blob(const uint8_t* blob, size_t length, vorn_rsa_public_key* key) {
    vorn::RsaPublicKey internal{};
    const vorn::CryptResult result = vorn::KeyBlob_DecodePublic(&internal, blob, static_cast<std::uint32_t>(length));
    if (result != vorn::kCryptOk) return static_cast<int32_t>(result);
    key->bits = internal.bits;
    // The size is taken from the public struct here and from the internal one in
    // vorn_public_key_pem. Both copies stay within bounds only while the two structs give these
    // fields equal sizes.
    std::memcpy(key->modulus, internal.modulus, sizeof key->modulus);
    std::memcpy(key->exponent, internal.exponent, sizeof key->exponent);
    return 0;
}

int32_t vorn_encode_key_blobs(const vorn_rsa_private_key*, uint8_t*, size_t*, uint8_t*, size_t*) {
    return 0x40E; // not offered before the library exports it
}

// On entry *length is the capacity of pem. On success it becomes the text length without the
// terminating zero.
int vorn_public_key_pem(const vorn_rsa_public_key* key, char* pem, size_t* length) {
    vorn::RsaPublicKey internal{};
    internal.bits = key->bits;
    std::memcpy(internal.modulus, key->modulus, sizeof internal.modulus);
    std::memcpy(internal.exponent, key->exponent, sizeof internal.exponent);
    const std::string text = vorn::cli::Pem_PublicKey(internal);
    // The terminating zero needs room as well: a text of 271 characters takes a buffer of 272. If
    // it does not fit, *length receives that size and pem is not touched, so a first call with
    // *length 0 asks for the size.
    if (text.size() + 1 > *length) {
        *length = text.size() + 1;
        return 0;
    }
    std::memcpy(pem, text.c_str(), text.size() + 1);
    *length = text.size();
    return 1;
}

} // extern "C"
