// The extended page over the whole stack and the simulated dongle: HMAC-SHA1
// and TDES against OpenSSL, the RSA key pairs of all three slots, the clock,
// and every refusal.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>
#include <string>
#include <vector>

#include "dongle/vorn_dongle.h"
#include "page_stack.h"
#include "pages/base64.h"
#include "pages/clock_text.h"
#include "pages/extended_page.h"
#include "pages/page_ids.h"
#include "pages/sample_wrappers.h"
#include "vorn_settings.h"

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;
using BoxList = std::vector<std::pair<std::string, MessageKind>>;
constexpr MessageKind kWarning = MessageKind::kWarning;
constexpr MessageKind kInformation = MessageKind::kInformation;

// Exactly the 25 bytes the page demands for this key; one more or less is refused before the
// dongle is asked.
constexpr char kHmacKey[] = "abcdefghijklmnopqrstuvwxy"; // 25 characters
// 16 bytes make the two DES keys of two-key triple DES, which is why the reference below uses the
// EDE cipher and not the three-key one.
constexpr char kTdesKey[] = "0123456789abcdef";
constexpr std::uint8_t kCmdHmacSha1 = 16;
// Command numbers for picking requests out of the record, mostly to show that exactly one was sent
// or none at all.
constexpr std::uint8_t kCmdWriteHmacKey = 17;
constexpr std::uint8_t kCmdWriteTdesKey = 5;
constexpr std::uint8_t kCmdTdesDecrypt = 7;
constexpr std::uint8_t kCmdGetRsaPublicKey = 30;
constexpr std::uint8_t kCmdRsaDecrypt = 31;

// Brings reference bytes into the form the page displays, line breaks included. The first call
// without a buffer asks for the length, the second fills the text, and the final resize follows
// the length that call reports.
std::string Base64Lines(const Bytes& bytes) {
    std::size_t length = 0;
    Base64_Encode(bytes.data(), bytes.size(), nullptr, &length);
    std::string text(length, '\0');
    Base64_Encode(bytes.data(), bytes.size(), text.data(), &length);
    text.resize(length);
    return text;
}

// The digest has 20 bytes, which Base64 turns into 28 characters.
Bytes ReferenceHmacSha1(const std::string& key, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), digest, &length);
    return Bytes(digest, digest + length);
}

Bytes ReferenceTdesEncrypt(const std::string& key, const std::string& text) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_des_ede_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(kTdesIv));
    // The default padding adds 1 to 8 bytes: 11 bytes of text become 16, and 200 become 208. The
    // 16 spare bytes cover that.
    Bytes out(text.size() + 16);
    int n = 0, tail = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
    // The last padded block goes directly behind the n bytes already written, and the two counts
    // together give the final size.
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

// Measures lines without their CR LF, so "abcd\r\nef\r\n" gives 4 and 2. A text whose last line is
// not ended gives an empty list, which makes the comparison fail instead of hiding the missing
// break.
std::vector<std::size_t> LineLengths(const std::string& text) {
    std::vector<std::size_t> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) return {};
        lines.push_back(end - start);
        start = end + 2;
    }
    return lines;
}

// Joins the extended page's state to the shared simulator and view, with the page's own dispatcher
// behind Press.
class ExtendedPageStack : public testing::PageStack {
protected:
    bool Press(int id) { return ExtendedPage_OnCommand(page, view, id); }
    void SelectKeyPair(int n) {
        // The view does not treat the three boxes as a group, so the others are cleared by hand.
        // The ids follow one another, so n from 1 to 3 can be used as an offset.
        for (int id : {kIdKeyPair1, kIdKeyPair2, kIdKeyPair3}) view.checks[id] = false;
        view.checks[kIdKeyPair1 + n - 1] = true;
    }
    ExtendedPage page;
};

TEST_F(ExtendedPageStack, InitLimitsTheKeyAndPlaintextFields) {
    ExtendedPage_Init(page, view);
    // Comparing the whole map also catches a limit on a field that should have none. The limits
    // count characters, so a text within them can still be too many bytes for a key.
    EXPECT_EQ(view.limits, (std::map<int, int>{{kIdHmacKey, 25}, {kIdTdesKey, 16}, {kIdRsaPlain, 128}}));
    // This page's start does not talk to the dongle, unlike the basic page's, which probes the
    // locks.
    EXPECT_TRUE(requests.empty());
}

TEST_F(ExtendedPageStack, HmacSha1OfTheDongleMatchesOpenSsl) {
    AddDongle();
    view.texts[kIdHmacKey] = kHmacKey;
    Press(kIdHmacWriteKey);
    EXPECT_EQ(Boxes(), (BoxList{{"HMACSHA1鍵の書込み成功", kInformation}}));
    ASSERT_EQ(RequestsOf(kCmdWriteHmacKey).size(), 1u);

    // The empty text and 235 bytes are the two ends of what fits into one request; one byte more
    // is refused. The Japanese text shows that the hash runs over its bytes, not its characters.
    for (const std::string& text : {std::string(), std::string("The quick brown fox"), std::string(235, 'a'),
                                   std::string("ハッシュ値")}) {
        SCOPED_TRACE(text.size());
        view.texts[kIdHmacText] = text;
        Press(kIdHmacGetHash);
        EXPECT_EQ(Messages(), Strings{});
        const std::string shown = view.GetText(kIdHmacHash);
        EXPECT_EQ(shown, Base64Lines(ReferenceHmacSha1(kHmacKey, text)));
        EXPECT_EQ(shown.size(), 30u); // 28 characters and CR LF
    }
}

TEST_F(ExtendedPageStack, AnHmacTextTooLongForOneRequestIsTheDongleApisRefusal) {
    AddDongle();
    // A failed command must leave the previous result in place, and this text would show any
    // change.
    view.texts[kIdHmacHash] = "kept";
    view.texts[kIdHmacText] = std::string(236, 'a');
    Press(kIdHmacGetHash);
    EXPECT_EQ(Messages(), Strings{"HMACSHA1値取得エラー : -51"});
    EXPECT_EQ(view.GetText(kIdHmacHash), "kept");
}

TEST_F(ExtendedPageStack, KeysOfTheWrongLengthAreRefusedBeforeTheDongle) {
    AddDongle();
    struct Case {
        int field;
        int button;
        std::string key;
        const char* refusal;
    };
    // The check counts bytes and accepts one length per key, so the cases sit one below and one
    // above it. The Japanese key has 13 characters, which the field's limit of 25 lets through,
    // but 39 bytes.
    const Case cases[] = {
        {kIdHmacKey, kIdHmacWriteKey, std::string(24, 'k'), "HMACSHA1の鍵長は25バイト固定です"},
        {kIdHmacKey, kIdHmacWriteKey, std::string(26, 'k'), "HMACSHA1の鍵長は25バイト固定です"},
        {kIdHmacKey, kIdHmacWriteKey, "", "HMACSHA1の鍵長は25バイト固定です"},
        // Fewer than 25 characters, but more than 25 bytes.
        {kIdHmacKey, kIdHmacWriteKey, "あいうえおかきくけこさしす", "HMACSHA1の鍵長は25バイト固定です"},
        {kIdTdesKey, kIdTdesWriteKey, std::string(15, 'k'), "TDESの鍵長は16バイト固定です"},
        {kIdTdesKey, kIdTdesWriteKey, std::string(17, 'k'), "TDESの鍵長は16バイト固定です"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ClearRecord();
        view.texts[c.field] = c.key;
        Press(c.button);
        EXPECT_EQ(Boxes(), (BoxList{{c.refusal, kWarning}}));
        // A refused key causes no write at all, so the key already in the dongle stays valid.
        EXPECT_TRUE(RequestsOf(kCmdWriteHmacKey).empty());
        EXPECT_TRUE(RequestsOf(kCmdWriteTdesKey).empty());
    }
}

TEST_F(ExtendedPageStack, TdesEncryptsLikeOpenSslAndDecryptsItsOwnField) {
    AddDongle();
    view.texts[kIdTdesKey] = kTdesKey;
    Press(kIdTdesWriteKey);
    EXPECT_EQ(Boxes(), (BoxList{{"TDES鍵の書込み成功", kInformation}}));

    // The lengths are 11, 21 and 200 bytes, none of them a multiple of the 8-byte block except the
    // last, which still gets a full block of padding. Its 208 bytes make 280 Base64 characters on
    // several lines, so decrypting must accept the line breaks.
    for (const std::string& text : {std::string("hello world"), std::string("暗号化のテスト"), std::string(200, 'z')}) {
        SCOPED_TRACE(text);
        view.texts[kIdTdesPlain] = text;
        Press(kIdTdesEncrypt);
        EXPECT_EQ(Messages(), Strings{});
        EXPECT_EQ(view.GetText(kIdTdesCipher), Base64Lines(ReferenceTdesEncrypt(kTdesKey, text)));

        // Emptied so that the text found afterwards can only come from decrypting.
        view.texts[kIdTdesPlain] = "";
        Press(kIdTdesDecrypt); // the ciphertext field as the encoder wrote it
        EXPECT_EQ(Messages(), Strings{});
        EXPECT_EQ(view.GetText(kIdTdesPlain), text);
    }
}

TEST_F(ExtendedPageStack, ACiphertextThatIsNotBase64DecryptsToNothing) {
    AddDongle();
    // Covers a foreign character, an empty field, a tab between two valid groups and a last group
    // that lacks its padding. CR LF is accepted by the decoder, but a tab is not.
    for (const char* cipher : {"not base64!", "", "QUJD\tREVG", "QUJ"}) {
        SCOPED_TRACE(cipher);
        ClearRecord();
        view.texts[kIdTdesPlain] = "kept";
        view.texts[kIdTdesCipher] = cipher;
        Press(kIdTdesDecrypt);
        SelectKeyPair(1);
        view.texts[kIdRsaPlain] = "kept";
        view.texts[kIdRsaCipher] = cipher;
        Press(kIdRsaDecrypt);
        // No box appears for either button: unreadable ciphertext ends the command quietly, before
        // any decrypt request and with the plaintext field untouched.
        EXPECT_EQ(Messages(), Strings{});
        EXPECT_EQ(view.GetText(kIdTdesPlain), "kept");
        EXPECT_EQ(view.GetText(kIdRsaPlain), "kept");
        EXPECT_TRUE(RequestsOf(kCmdTdesDecrypt).empty());
        EXPECT_TRUE(RequestsOf(kCmdRsaDecrypt).empty());
    }
}

TEST_F(ExtendedPageStack, WithoutADongleButtonsAskForOne) {
    // Selecting a key pair and ticking a lock box are commands too, so they pass the same dongle
    // check as the buttons.
    for (int id : {kIdTdesEncrypt, kIdHmacWriteKey, kIdGetTime, kIdCreateKeyPair, kIdKeyPair1, kIdKeyPairLock1}) {
        SCOPED_TRACE(id);
        Press(id);
        EXPECT_EQ(Boxes(), (BoxList{{"Vornを接続してください", kWarning}}));
        EXPECT_EQ(view.textWrites, 0);
    }
    // Closing needs no dongle; it hides the page and returns true.
    EXPECT_TRUE(Press(kIdClose));
    EXPECT_EQ(view.visibility, std::vector<bool>{false});
}

TEST_F(ExtendedPageStack, HandlersWithoutADeviceReportMinusOne) {
    view.texts[kIdHmacKey] = kHmacKey;
    view.texts[kIdTdesKey] = kTdesKey;
    // Valid Base64 for the eight bytes "ABCDEFGH". Together with keys of the right length and a
    // selected key pair it gets every handler past its input checks, so that the missing device is
    // the first thing to fail.
    view.texts[kIdTdesCipher] = "QUJDREVGR0g=";
    view.texts[kIdRsaCipher] = "QUJDREVGR0g=";
    SelectKeyPair(2);
    const std::pair<void (*)(ExtendedPage&, PageView&), const char*> cases[] = {
        {ExtendedPage_WriteHmacKey, "HMACSHA1鍵の書込みエラー : -1"},
        {ExtendedPage_HmacSha1, "HMACSHA1値取得エラー : -1"},
        {ExtendedPage_WriteTdesKey, "TDES鍵の書込みエラー : -1"},
        {ExtendedPage_TdesEncrypt, "TDES暗号化エラー : -1"},
        {ExtendedPage_TdesDecrypt, "TDES暗号化エラー : -1"},
        {ExtendedPage_GenerateKeyPair, "RSAキーペア生成エラー : -1"},
        {ExtendedPage_RsaEncrypt, "RSA暗号化エラー : -1"},
        {ExtendedPage_RsaDecrypt, "RSA復号化エラー : -1"},
        {ExtendedPage_ShowClock, "リアルタイムクロック時間取得エラー : -1"},
    };
    for (const auto& [handler, expected] : cases) {
        handler(page, view);
        EXPECT_EQ(Messages(), Strings{expected});
    }
    // Called on its own because it takes the key pair number as a third argument and does not fit
    // the table's function type.
    ExtendedPage_LockKeyPair(page, view, 3);
    EXPECT_EQ(Messages(), Strings{"RSAキーペアのロックエラー : -1"});
}

TEST_F(ExtendedPageStack, RsaKeyPairsOfAllThreeSlotsEncryptAndDecrypt) {
    AddDongle();
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        SelectKeyPair(n);
        ClearRecord();
        // The busy changes are emptied separately so that the check below sees this round's alone.
        view.busyChanges.clear();
        Press(kIdCreateKeyPair);
        EXPECT_EQ(Boxes(), (BoxList{{"RSAキーペアを生成して書き込みました", kInformation}}));
        // Busy goes on before the slow key generation and off again afterwards, once each.
        EXPECT_EQ(view.busyChanges, (std::vector<bool>{true, false}));
        const auto pieces = RequestsOf(testing::kCmdWriteRsaPrivate);
        // The private key is too long for one request and is sent in two pieces.
        ASSERT_EQ(pieces.size(), 2u);
        EXPECT_EQ(pieces[0].param(0), n - 1); // key pair n is slot n - 1

        const std::string text = "secret " + std::to_string(n) + " 秘密";
        view.texts[kIdRsaPlain] = text;
        Press(kIdRsaEncrypt);
        EXPECT_EQ(Messages(), Strings{});
        // The ciphertext is 128 bytes, the size of a 1024-bit key. That makes 172 Base64
        // characters, broken into lines of 64, 64 and 44.
        EXPECT_EQ(LineLengths(view.GetText(kIdRsaCipher)), (std::vector<std::size_t>{64, 64, 44}));
        // Encrypting fetches the public key from the dongle, with the slot number as the request's
        // single data byte.
        ASSERT_EQ(RequestsOf(kCmdGetRsaPublicKey).size(), 1u);
        EXPECT_EQ(RequestsOf(kCmdGetRsaPublicKey)[0].data(), Bytes{static_cast<std::uint8_t>(n - 1)});

        view.texts[kIdRsaPlain] = "";
        Press(kIdRsaDecrypt);
        EXPECT_EQ(Messages(), Strings{});
        EXPECT_EQ(view.GetText(kIdRsaPlain), text);
        ASSERT_EQ(RequestsOf(kCmdRsaDecrypt).size(), 1u);
        // Here the slot travels as the first data byte ahead of the ciphertext, whereas writing a
        // key pair passes it as a parameter.
        EXPECT_EQ(RequestsOf(kCmdRsaDecrypt)[0].data().at(0), n - 1);
    }
    // A ciphertext of key pair 3 does not decrypt with key pair 1.
    SelectKeyPair(1);
    view.texts[kIdRsaPlain] = "kept";
    Press(kIdRsaDecrypt);
    const Strings shown = Messages();
    ASSERT_EQ(shown.size(), 1u);
    // rfind with position 0 can match at the start alone, so this checks the beginning of the
    // message and leaves the code's digits open.
    EXPECT_EQ(shown[0].rfind("RSA復号化エラー : -", 0), 0u) << shown[0];
    EXPECT_EQ(view.GetText(kIdRsaPlain), "kept");
}

TEST_F(ExtendedPageStack, ALockedSlotRefusesANewKeyPairAndShowsLocked) {
    AddDongle();
    SelectKeyPair(3);
    view.checks[kIdKeyPairLock3] = true; // the click toggled the box
    Press(kIdKeyPairLock3);
    EXPECT_EQ(Messages(), Strings{}); // locking succeeds silently
    ASSERT_EQ(RequestsOf(testing::kCmdLockRsa).size(), 1u);
    // Key pair 3 is slot 2: the page counts from 1 and the dongle from 0.
    EXPECT_EQ(RequestsOf(testing::kCmdLockRsa)[0].param(0), 2);
    EXPECT_EQ(RequestsOf(testing::kCmdLockRsa)[0].data(), testing::LeBytes({kRsaLockCode}));
    EXPECT_TRUE(Dongle().State().rsa[2].lock.locked);

    view.checks[kIdKeyPairLock3] = false; // as if the box had been cleared without a command
    Press(kIdCreateKeyPair);
    // -9 is also what a locked data area answers to a write.
    EXPECT_EQ(Boxes(), (BoxList{{"RSAキーペア生成エラー : -9", kWarning}}));
    // The page learns of the lock from the refusal and corrects the box of the selected pair. The
    // box of pair 1 stays off, so the correction hits the right slot.
    EXPECT_TRUE(view.IsChecked(kIdKeyPairLock3));
    EXPECT_FALSE(view.IsChecked(kIdKeyPairLock1));

    // The handler takes the direction from the box, so it has to be off before the press for an
    // unlock to be sent.
    view.checks[kIdKeyPairLock3] = false;
    Press(kIdKeyPairLock3);
    EXPECT_EQ(Messages(), Strings{});
    ASSERT_EQ(RequestsOf(testing::kCmdUnlockRsa).size(), 1u);
    EXPECT_EQ(RequestsOf(testing::kCmdUnlockRsa)[0].param(0), 2);
    EXPECT_FALSE(Dongle().State().rsa[2].lock.locked);
}

TEST_F(ExtendedPageStack, RsaButtonsNeedAKeyPair) {
    AddDongle();
    // Both texts are filled in so that the missing selection is the one thing left to refuse.
    view.texts[kIdRsaPlain] = "text";
    view.texts[kIdRsaCipher] = "QUJDREVGR0g=";
    for (int id : {kIdCreateKeyPair, kIdRsaEncrypt, kIdRsaDecrypt}) {
        SCOPED_TRACE(id);
        ClearRecord();
        Press(id);
        EXPECT_EQ(Boxes(), (BoxList{{"対象キーペアを選択してください", kWarning}}));
        // Only the dispatcher's refresh spoke to the dongle (the area-size query of a new device).
        EXPECT_EQ(Commands(), std::vector<std::uint8_t>{70});
        // The selection is checked before the page turns busy, so a refusal has no busy state to
        // undo.
        EXPECT_TRUE(view.busyChanges.empty());
    }
}

TEST_F(ExtendedPageStack, APlaintextLongerThanTheKeyAllowsIsRefused) {
    AddDongle();
    SelectKeyPair(1);
    Press(kIdCreateKeyPair);
    ASSERT_EQ(Messages(), Strings{"RSAキーペアを生成して書き込みました"});
    view.texts[kIdRsaCipher] = "kept";
    // PKCS #1 v1.5 padding takes at least 11 of the 128 bytes, which leaves 117 for the text. The
    // field's limit of 128 characters lets longer texts in, so the refusal has to come from the
    // encryption.
    view.texts[kIdRsaPlain] = std::string(117, 'p');
    Press(kIdRsaEncrypt);
    EXPECT_EQ(Messages(), Strings{});
    view.texts[kIdRsaPlain] = std::string(118, 'p');
    // Taken after the successful encryption, so the check below shows that the refusal keeps that
    // result.
    const std::string before = view.GetText(kIdRsaCipher);
    Press(kIdRsaEncrypt);
    EXPECT_EQ(Messages(), Strings{"RSA暗号化エラー : -306"});
    EXPECT_EQ(view.GetText(kIdRsaCipher), before);
}

TEST_F(ExtendedPageStack, ClockShowsTheDonglesTimeAsUtcText) {
    AddDongle();
    const std::time_t before = std::time(nullptr);
    Press(kIdGetTime);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(Messages(), Strings{});
    const std::string shown = view.GetText(kIdTime);
    bool matched = false;
    // The dongle's time is read at some moment between the two host readings. Trying every second
    // in that span, widened by one at both ends, allows for a tick on either clock.
    for (std::time_t t = before - 1; t <= after + 1 && !matched; ++t) {
        char text[kClockTextCapacity];
        FormatClockText(static_cast<std::uint32_t>(t), text);
        matched = shown == text;
    }
    EXPECT_TRUE(matched) << shown;
    // 24 characters of date and time, then a line break, a space and "UTC", which add five.
    EXPECT_EQ(shown.size(), 29u);
    EXPECT_EQ(shown.substr(24), "\n UTC");
}

TEST(KeyPairWrappers, RefuseNumbersOutsideOneToThreeAndNoDevice) {
    {
        // The inner block ends this simulator before the next one is set up. Even the numbers 0
        // and 4 give -1 here, so the missing device is noticed before the number is checked.
        testing::SimPlatform sim; // no dongle attached
        for (std::uint16_t n : {0, 1, 3, 4}) {
            EXPECT_EQ(Sample_LockRsaKeyPair(n, 1), -1) << n;
            EXPECT_EQ(Sample_GenerateRsaKeyPair(n), -1) << n;
        }
        // The dongle list is global and outlives the simulator, so it is emptied while the
        // platform it was built on still exists.
        Dongle_ClearList();
    }
    testing::SimPlatform sim;
    sim.AddDongle();
    // The slot is n - 1, so 4 would lie behind the third slot and 0 before the first. With a
    // device present, both give -3, as does the largest 16-bit number.
    for (std::uint16_t n : {0, 4, 0xFFFF}) {
        EXPECT_EQ(Sample_LockRsaKeyPair(n, 1), -3) << n;
        EXPECT_EQ(Sample_GenerateRsaKeyPair(n), -3) << n;
        std::int32_t length = 2048;
        std::uint8_t out[2048];
        EXPECT_EQ(Sample_RsaEncrypt(n, out, 1, out, &length), -3) << n;
        std::int16_t plainLength = 128;
        EXPECT_EQ(Sample_RsaDecrypt(n, out, 128, out, &plainLength), -3) << n;
    }
    // The second argument chooses the direction, 1 to lock and 0 to unlock. The valid number 2
    // reaches slot 1, which shows that the refusals above came from the number and not from the
    // device.
    EXPECT_EQ(Sample_LockRsaKeyPair(2, 1), 1);
    EXPECT_TRUE(sim.Dongle().State().rsa[1].lock.locked);
    EXPECT_EQ(Sample_LockRsaKeyPair(2, 0), 1);
    Dongle_ClearList();
}

} // namespace
} // namespace vorn
