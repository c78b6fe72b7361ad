/*
 * Stores a four-word TEA key in the dongle and passes two-word blocks through it in either
 * direction. Field text is parsed to 32-bit words, packed into bytes and handed to Dongle_Tea, and
 * a block's result is unpacked again and shown as decimal. The key goes over in its own call, so
 * encrypting and decrypting send only the block.
 */
#include <string.h>

#include "dongle/vorn_dongle.h"
#include "pages/basic_page.h"
#include "pages/page_fields.h"
#include "pages/page_ids.h"
#include "pages/shell_text.h"

namespace vorn {
namespace {

constexpr char kKeyWrittenText[] = "TEA暗号鍵書込み成功";
constexpr std::size_t kWordTextCapacity = 32;

// Stores the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void PutWord(std::uint8_t* bytes, std::uint32_t word) {
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<std::uint8_t>(word >> (8 * k));
}

std::uint32_t GetWord(const std::uint8_t* bytes) {
    std::uint32_t word = 0;
    // The cast precedes the shift because a byte of 0x80 or more, promoted to int and shifted by
    // 24, would not fit a signed int.
    for (int k = 0; k < 4; ++k) word |= static_cast<std::uint32_t>(bytes[k]) << (8 * k);
    return word;
}

// Runs one block through the dongle's TEA: the two input fields, parsed as
// unsigned numbers, to the two output fields.
void TeaBlock(PageView& view, std::uint8_t mode, int firstInput, int firstOutput, const char16_t* errorLabel) {
    std::uint8_t block[8];
    PutWord(block, ReadUnsignedField(view, firstInput));
    PutWord(block + 4, ReadUnsignedField(view, firstInput + 1));
    DongleDevice* device = FirstDevice();
    std::int16_t code = -1;
    if (device != nullptr) code = Dongle_Tea(*device, mode, block) == 1 ? 1 : device->lastError;
    if (code != 1) {
        ShowErrorMessage(view, errorLabel, code);
        return;
    }
    for (int i = 0; i < 2; ++i) {
        char16_t text[kWordTextCapacity];
        // Dongle_Tea works in place, so the result is read from the bytes that held the input.
        FormatTextW(text, kWordTextCapacity, u"%u", GetWord(block + 4 * i));
        view.SetText(firstOutput + i, Utf16ToUtf8(text));
    }
}

} // namespace

void BasicPage_WriteTeaKey(BasicPage&, PageView& view) {
    std::uint8_t key[16];
    // A word entered as -1 is packed as FF FF FF FF; positive entries saturate at 2147483647.
    for (int i = 0; i < 4; ++i) PutWord(key + 4 * i, static_cast<std::uint32_t>(ReadSignedField(view, kIdTeaKey1 + i)));
    DongleDevice* device = FirstDevice();
    std::int16_t code = -1;
    if (device != nullptr) code = Dongle_Tea(*device, kTeaWriteKey, key) == 1 ? 1 : device->lastError;
    // Cleared on success and failure alike, before a message is shown; unlike memset,
    // explicit_bzero is not optimized away.
    explicit_bzero(key, sizeof key);
    if (code == 1) {
        view.ShowMessage(kKeyWrittenText, MessageKind::kInformation);
    } else {
        ShowErrorMessage(view, u"TEA暗号鍵書込エラー", code);
    }
}

void BasicPage_TeaEncrypt(BasicPage&, PageView& view) {
    TeaBlock(view, kTeaEncrypt, kIdTeaPlain1, kIdTeaCipher1, u"TEA暗号込エラー");
}

void BasicPage_TeaDecrypt(BasicPage&, PageView& view) {
    TeaBlock(view, kTeaDecrypt, kIdTeaCipher1, kIdTeaPlain1, u"TEA復号エラー");
}

} // namespace vorn
