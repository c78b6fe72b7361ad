/*
 * Generates, locks and uses the RSA key pairs in the dongle's three slots. Generating, encrypting
 * and decrypting act on the pair chosen by radio button and stop when none is chosen, while
 * locking takes its pair from the caller. The Sample_ functions do the device work and return 1 or
 * a code to show. Ciphertext travels through its field as Base64, so the output of encryption can
 * be fed straight to decryption.
 */
#include <algorithm>

#include "pages/base64_field.h"
#include "pages/extended_page.h"
#include "pages/page_fields.h"
#include "pages/page_ids.h"
#include "pages/sample_wrappers.h"
#include "pages/shell_text.h"
#include "dongle/error_map.h"

namespace vorn {
namespace {

// Leaves room for 127 bytes of UTF-8 text; a longer entry is cut at a character boundary.
constexpr std::size_t kPlainBufferBytes = 128;
constexpr std::size_t kCipherTextBufferBytes = 2048;
// The two capacities differ in type because each initializes a length variable passed by pointer:
// std::int32_t for encryption, std::int16_t for decryption.
constexpr std::int32_t kCipherCapacity = 2048;
constexpr std::int16_t kPlainCapacity = 128;

constexpr char kSelectKeyPairText[] = "対象キーペアを選択してください";
constexpr char kKeyPairWrittenText[] = "RSAキーペアを生成して書き込みました";

// Position i belongs to key pair i + 1.
constexpr int kKeyPairRadios[] = {kIdKeyPair1, kIdKeyPair2, kIdKeyPair3};

// Pair 2 gives 1095 + 2 - 1 = 1096. A pair of 0 would give 1094, the button that creates key
// pairs, so callers must rule it out first.
int LockBoxOf(int keyPair) { return kIdKeyPairLock1 + keyPair - 1; }

std::size_t Delivered(long reported, std::size_t capacity) {
    // Bounds the count before it is used as a size: a negative report becomes 0, and one above the
    // capacity becomes the capacity.
    return static_cast<std::size_t>(std::clamp<long>(reported, 0, static_cast<long>(capacity)));
}

} // namespace

int ExtendedPage_SelectedKeyPair(ExtendedPage&, PageView& view) {
    for (int i = 0; i < 3; ++i) {
        if (view.IsChecked(kKeyPairRadios[i])) return i + 1;
    }
    // The message is shown here, so callers just return when they get 0.
    view.ShowMessage(kSelectKeyPairText, MessageKind::kWarning);
    return 0;
}

void ExtendedPage_GenerateKeyPair(ExtendedPage& page, PageView& view) {
    const int keyPair = ExtendedPage_SelectedKeyPair(page, view);
    if (keyPair == 0) return;
    // Key generation runs on the window thread for a noticeable time.
    view.SetBusy(true);
    const std::int16_t result = Sample_GenerateRsaKeyPair(static_cast<std::uint16_t>(keyPair));
    // Reset before either outcome's message, so the page is not left busy while one is shown.
    view.SetBusy(false);
    if (result == 1) {
        view.ShowMessage(kKeyPairWrittenText, MessageKind::kInformation);
        return;
    }
    // The dongle refuses to overwrite a locked slot: show it locked.
    if (result == kApiErrLocked) view.SetChecked(LockBoxOf(keyPair), true);
    ShowErrorMessage(view, u"RSAキーペア生成エラー", result);
}

void ExtendedPage_LockKeyPair(ExtendedPage&, PageView& view, int keyPair) {
    // The click has toggled the box already: its state is what is wanted.
    const std::int32_t flag = view.IsChecked(LockBoxOf(keyPair)) ? 1 : 0;
    // A flag of 1 asks for the lock and 0 for its release.
    const std::int16_t result = Sample_LockRsaKeyPair(static_cast<std::uint16_t>(keyPair), flag);
    if (result != 1) ShowErrorMessage(view, u"RSAキーペアのロックエラー", result);
}

void ExtendedPage_RsaEncrypt(ExtendedPage& page, PageView& view) {
    const int keyPair = ExtendedPage_SelectedKeyPair(page, view);
    if (keyPair == 0) return;
    const std::string text = FetchFieldBytes(view, kIdRsaPlain, kPlainBufferBytes);
    std::uint8_t output[kCipherCapacity];
    // In-out: the capacity before the call, the ciphertext's length after it.
    std::int32_t length = kCipherCapacity;
    const std::int16_t result =
        Sample_RsaEncrypt(static_cast<std::uint16_t>(keyPair), reinterpret_cast<const std::uint8_t*>(text.data()),
                          static_cast<std::int16_t>(text.size()), output, &length);
    if (result != 1) {
        ShowErrorMessage(view, u"RSA暗号化エラー", result);
        return;
    }
    ShowBase64(view, kIdRsaCipher, output, Delivered(length, kCipherCapacity));
}

void ExtendedPage_RsaDecrypt(ExtendedPage& page, PageView& view) {
    const int keyPair = ExtendedPage_SelectedKeyPair(page, view);
    if (keyPair == 0) return;
    const std::string text = FetchFieldBytes(view, kIdRsaCipher, kCipherTextBufferBytes);
    std::vector<std::uint8_t> cipher;
    // Text that is not Base64 is no ciphertext: nothing happens.
    if (!DecodeBase64Text(text, &cipher)) return;
    std::uint8_t output[kPlainCapacity];
    // The buffer's capacity goes in through the length variable.
    std::int16_t length = kPlainCapacity;
    const std::int16_t result = Sample_RsaDecrypt(static_cast<std::uint16_t>(keyPair), cipher.data(),
                                                  static_cast<std::int16_t>(cipher.size()), output, &length);
    if (result != 1) {
        ShowErrorMessage(view, u"RSA復号化エラー", result);
        return;
    }
    view.SetText(kIdRsaPlain, TextUpToZero(output, Delivered(length, kPlainCapacity)));
}

} // namespace vorn
