/*
 * Writes HMAC-SHA1 and TDES keys to the dongle and runs both algorithms on text from the page's
 * fields. Each operation fetches its input with a size limit, calls the first device and shows
 * either the result or an error code. Both key writes share one routine that checks the length and
 * wipes the key. Digests and ciphertext are shown as Base64, so TDES decryption decodes its field
 * first, while decrypted bytes are shown as text.
 */
#include <algorithm>

#include "dongle/vorn_dongle.h"
#include "pages/base64_field.h"
#include "pages/extended_page.h"
#include "pages/page_fields.h"
#include "pages/page_ids.h"
#include "pages/shell_text.h"
#include "vorn_settings.h"

namespace vorn {
namespace {

// Fetching keeps up to 35 bytes, more than the 25 and 16 that the messages name, so an overlong
// key still fails the length check instead of being cut to a valid one.
constexpr std::size_t kKeyBufferBytes = 36;
// At most 2047 bytes are fetched, so the text's size, and the smaller size of decoded Base64, fit
// the int16_t lengths the dongle calls take.
constexpr std::size_t kTextBufferBytes = 2048;
constexpr std::int16_t kHmacCapacity = 128;
constexpr std::int16_t kTdesCapacity = 2048;

constexpr char kHmacKeyLengthText[] = "HMACSHA1の鍵長は25バイト固定です";
constexpr char kHmacKeyWrittenText[] = "HMACSHA1鍵の書込み成功";
constexpr char kTdesKeyLengthText[] = "TDESの鍵長は16バイト固定です";
constexpr char kTdesKeyWrittenText[] = "TDES鍵の書込み成功";
constexpr char16_t kTdesErrorLabel[] = u"TDES暗号化エラー";

// The pointer is good only while the string lives and is not changed.
const std::uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// A length a dongle operation reported, as a count of the bytes its output
// buffer really holds.
std::size_t Delivered(long reported, std::size_t capacity) {
    // A report of -1 gives 0 and one of 200 with a capacity of 128 gives 128. Without the lower
    // bound a negative length would turn into a huge size_t.
    return static_cast<std::size_t>(std::clamp<long>(reported, 0, static_cast<long>(capacity)));
}

// Writes a key of exactly length bytes through write; refuses other lengths.
template <typename Write>
void WriteKey(PageView& view, int field, std::size_t length, const char* lengthText, const char* doneText,
              const char16_t* errorLabel, Write write) {
    std::string key = FetchFieldBytes(view, field, kKeyBufferBytes);
    // The length is counted in UTF-8 bytes, not characters, so one kana uses three of them.
    if (key.size() != length) {
        WipeString(key);
        view.ShowMessage(lengthText, MessageKind::kWarning);
        return;
    }
    DongleDevice* device = FirstDevice();
    std::int16_t code = -1;
    // write is called only with a device present, and reports success as 1. The key must stay
    // intact until it returns, so the wipe follows the call.
    if (device != nullptr) code = write(*device, Bytes(key)) == 1 ? 1 : device->lastError;
    WipeString(key);
    if (code == 1) {
        view.ShowMessage(doneText, MessageKind::kInformation);
    } else {
        ShowErrorMessage(view, errorLabel, code);
    }
}

} // namespace

void ExtendedPage_WriteHmacKey(ExtendedPage&, PageView& view) {
    WriteKey(view, kIdHmacKey, kHmacKeyLength, kHmacKeyLengthText, kHmacKeyWrittenText, u"HMACSHA1鍵の書込みエラー",
             [](DongleDevice& device, const std::uint8_t* key) { return Dongle_WriteHmacKey(device, key); });
}

void ExtendedPage_WriteTdesKey(ExtendedPage&, PageView& view) {
    WriteKey(view, kIdTdesKey, kTdesKeyLength, kTdesKeyLengthText, kTdesKeyWrittenText, u"TDES鍵の書込みエラー",
             [](DongleDevice& device, const std::uint8_t* key) { return Dongle_WriteTdesKey(device, key); });
}

void ExtendedPage_HmacSha1(ExtendedPage&, PageView& view) {
    const std::string text = FetchFieldBytes(view, kIdHmacText, kTextBufferBytes);
    // The operation stores a zero byte after the digest: one byte beyond the capacity.
    std::uint8_t digest[kHmacCapacity + 1];
    // Goes in as the buffer's capacity and comes back as the digest's length, which is why it is
    // set before the call.
    std::int16_t length = kHmacCapacity;
    DongleDevice* device = FirstDevice();
    // Stays -1 when there is no device; a failed operation replaces it with the device's
    // lastError.
    std::int16_t code = -1;
    if (device != nullptr) {
        const int result = Dongle_HmacSha1(*device, Bytes(text), static_cast<std::int16_t>(text.size()), digest,
                                           &length);
        code = result == 1 ? 1 : device->lastError;
    }
    if (code != 1) {
        ShowErrorMessage(view, u"HMACSHA1値取得エラー", code);
        return;
    }
    // A digest longer than the capacity was cut to it by the operation.
    ShowBase64(view, kIdHmacHash, digest, Delivered(length, kHmacCapacity));
}

void ExtendedPage_TdesEncrypt(ExtendedPage&, PageView& view) {
    const std::string text = FetchFieldBytes(view, kIdTdesPlain, kTextBufferBytes);
    std::uint8_t output[kTdesCapacity];
    // Holds the capacity before the call and the ciphertext's byte count after it.
    std::int16_t length = kTdesCapacity;
    DongleDevice* device = FirstDevice();
    std::int16_t code = -1;
    if (device != nullptr) {
        // Encryption and decryption pass the same kTdesIv; text encrypted here can be decrypted by
        // this page only while both use the same one.
        const int result = Dongle_Tdes(*device, kTdesEncrypt, reinterpret_cast<const std::uint8_t*>(kTdesIv),
                                       Bytes(text), static_cast<std::int16_t>(text.size()), output, &length);
        code = result == 1 ? 1 : device->lastError;
    }
    if (code != 1) {
        ShowErrorMessage(view, kTdesErrorLabel, code);
        return;
    }
    ShowBase64(view, kIdTdesCipher, output, Delivered(length, kTdesCapacity));
}

void ExtendedPage_TdesDecrypt(ExtendedPage&, PageView& view) {
    const std::string text = FetchFieldBytes(view, kIdTdesCipher, kTextBufferBytes);
    std::vector<std::uint8_t> cipher;
    // Text that is not Base64 is no ciphertext: nothing happens.
    if (!DecodeBase64Text(text, &cipher)) return;
    std::uint8_t output[kTdesCapacity];
    std::int16_t length = kTdesCapacity;
    DongleDevice* device = FirstDevice();
    // Checked after decoding, so text that is not Base64 ends the command silently even with no
    // dongle connected.
    if (device == nullptr) {
        ShowErrorMessage(view, kTdesErrorLabel, -1);
        return;
    }
    if (Dongle_Tdes(*device, kTdesDecrypt, reinterpret_cast<const std::uint8_t*>(kTdesIv), cipher.data(),
                    static_cast<std::int16_t>(cipher.size()), output, &length) != 1) {
        ShowErrorMessage(view, kTdesErrorLabel, device->lastError);
        return;
    }
    // Replaces the plaintext field, the same one encryption reads from.
    view.SetText(kIdTdesPlain, TextUpToZero(output, Delivered(length, kTdesCapacity)));
}

} // namespace vorn
