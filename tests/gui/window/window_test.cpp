// The whole window over the in-process simulator: every button of both pages
// clicked with the mouse, with the field texts and message boxes it must give.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QDateTime>
#include <QDir>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabBar>
#include <QTimeZone>
#include <cstdint>
#include <cstring>

#include "pages/page_ids.h"
#include "vorn_settings.h"
#include "window_fixture.h"

namespace vorn::testing {
namespace {

// The tests here drive the main window with mouse clicks and key presses and compare what its
// fields and message boxes show with the simulated dongle's state or with values worked out
// independently here, through OpenSSL and a local TEA. WindowTest plugs in one simulated dongle
// before the window opens; NoDongleWindowTest opens it with none. Message boxes pile up in the
// scripted presenter until TakeMessages drains them, so a test has to take them before the next
// step whose messages it checks. Fields are often emptied or preset before a click, so that an old
// value can't pass for a new result.
constexpr char kConnect[] = "Vornを接続してください";

// Assembles a little-endian value: the bytes E8 03 00 00 give 1000. The casts come before the
// shifts because a promoted byte of 128 or more, shifted by 24, would not fit a signed int. The
// caller must make sure that offset + 3 lies inside the buffer.
std::uint32_t Le32(const sim::Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Standard TEA, 32 cycles.
void TeaEncrypt(std::uint32_t block[2], const std::uint32_t key[4]) {
    // The arithmetic is unsigned on purpose: the sums and shifts must wrap modulo 2^32.
    std::uint32_t v0 = block[0], v1 = block[1], sum = 0;
    for (int i = 0; i < 32; ++i) {
        sum += 0x9E3779B9u;
        v0 += ((v1 << 4) + key[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key[1]);
        // This half uses the v0 just updated above, so the two statements can't be swapped or
        // computed from the old pair.
        v1 += ((v0 << 4) + key[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key[3]);
    }
    block[0] = v0;
    block[1] = v1;
}

std::string HmacSha1Base64(const std::string& key, const std::string& text) {
    // The buffer fits the largest digest OpenSSL knows; SHA-1 fills 20 bytes of it, and length
    // limits the Base64 to those.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toBase64().toStdString();
}

// Two-key triple DES in CBC mode with the program's IV and PKCS#7 padding.
std::string TdesBase64(const std::string& key, const std::string& text) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // Padding adds 1 to 8 bytes, so 16 spare bytes are enough: "hello" grows from 5 to 8 bytes, a
    // 106-byte text to 112.
    std::string out(text.size() + 16, '\0');
    int length = 0;
    int tail = 0;
    // No key length is passed: the cipher reads 16 bytes from the key pointer, so the caller must
    // supply at least that many.
    EVP_EncryptInit_ex(context, EVP_des_ede_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(kTdesIv));
    EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &length,
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // The padded last block goes directly behind what the update wrote. For "hello" the update
    // yields 0 bytes and this call 8, so the ciphertext size is the sum of both counts.
    EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + length, &tail);
    EVP_CIPHER_CTX_free(context);
    return QByteArray(out.data(), length + tail).toBase64().toStdString();
}

class WindowTest : public WindowFixture {
protected:
    // The dongle has to be there before Open, because the window probes for it while starting.
    void SetUp() override {
        platform_.AddDongle();
        Open();
    }
    // Asks the simulator again at each call, so that a check after a click sees the state as it is
    // then.
    const sim::DongleState& Dongle() { return platform_.Dongle().State(); }
};

TEST_F(WindowTest, OpensWithBothTabsTheBasicPageInFrontAndNoMessage) {
    EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("VornドングルAPIデモ"));
    ASSERT_EQ(dialog_->Tabs()->count(), 2);
    EXPECT_EQ(dialog_->Tabs()->tabText(0), QStringLiteral("基本"));
    EXPECT_EQ(dialog_->Tabs()->tabText(1), QStringLiteral("拡張"));
    EXPECT_EQ(dialog_->Tabs()->currentIndex(), 0);
    EXPECT_TRUE(Basic().Page()->isVisible());
    EXPECT_FALSE(Extended().Page()->isVisible());
    EXPECT_EQ(dialog_->CloseButton()->text(), QStringLiteral("閉じる"));
    // The expected size is converted with the dialog's own units rather than written in pixels, so
    // it follows whatever those units are on the machine running the test.
    EXPECT_EQ(dialog_->size(), DialogUnits_ToPixels(dialog_->Units(), 357, 297));
    EXPECT_TRUE(TakeMessages().empty());
    // The start probe found both areas unlocked and left them as they were.
    EXPECT_FALSE(Basic().IsChecked(kIdArea1Lock));
    EXPECT_FALSE(Basic().IsChecked(kIdArea2Lock));
    EXPECT_FALSE(Dongle().area1.lock.locked || Dongle().area2.lock.locked);
}

TEST_F(WindowTest, SerialNumberButtonShowsTheDonglesIdentityAndSizes) {
    Click(Basic(), kIdSerialButton);
    EXPECT_TRUE(TakeMessages().empty());
    // The field shows the serial as a signed number, hence the cast: 0xFFFFFFFF would read -1.
    EXPECT_EQ(Basic().GetText(kIdSerialNo), std::to_string(static_cast<std::int32_t>(Dongle().serial)));
    // Eight bytes make 16 hex digits, plus the terminator.
    char gusn[17] = {};
    for (int i = 0; i < 8; ++i) {
        // Writes two digits and a terminator, which the next pass overwrites; the last one lands
        // at index 16.
        std::snprintf(gusn + 2 * i, 3, "%02x", Dongle().gusn[i]);
    }
    EXPECT_EQ(Basic().GetText(kIdGusn), gusn);
    EXPECT_EQ(Basic().GetText(kIdMemSize1), std::to_string(Dongle().area1.bytes.size()));
    EXPECT_EQ(Basic().GetText(kIdMemSize2), std::to_string(Dongle().area2.bytes.size()));
}

TEST_F(WindowTest, LedButtonBlinksTimesAndGatesThePageUntilPressedAgain) {
    // A leftover text makes visible that the first press clears the elapsed field.
    Basic().SetText(kIdElapsed, "old");
    Click(Basic(), kIdLedButton);
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(Basic().GetText(kIdLedButton), "LED消灯");
    EXPECT_EQ(Basic().GetText(kIdElapsed), "");
    EXPECT_TRUE(platform_.Dongle().Led().blinking);

    // While it blinks the page's other buttons do nothing.
    Click(Basic(), kIdSerialButton);
    Click(Basic(), kIdReadWrite);
    EXPECT_EQ(Basic().GetText(kIdSerialNo), "");
    // No area is selected, so a read/write click that got through would have brought up the box
    // asking for one; an empty list shows it was held back.
    EXPECT_TRUE(TakeMessages().empty());

    Click(Basic(), kIdLedButton);
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(Basic().GetText(kIdLedButton), "LED点滅");
    // The duration depends on the run, so the check covers its form alone: digits, a point and six
    // decimals.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9]{6}$"))
                    .match(QString::fromStdString(Basic().GetText(kIdElapsed)))
                    .hasMatch())
        << Basic().GetText(kIdElapsed);
    EXPECT_FALSE(platform_.Dongle().Led().blinking);
    // The same click that was ignored during the blinking must work again now.
    Click(Basic(), kIdSerialButton);
    EXPECT_NE(Basic().GetText(kIdSerialNo), "");
}

TEST_F(WindowTest, ReadWriteAsksForAnAreaThenReadsOrWithShiftAndYesWrites) {
    // A freshly opened window has no area selected.
    Click(Basic(), kIdReadWrite);
    EXPECT_EQ(TakeMessages(), Texts{"対象領域を選択してください"});

    for (int area : {1, 2}) {
        SCOPED_TRACE(area);
        Click(Basic(), area == 1 ? kIdArea1 : kIdArea2);
        EXPECT_TRUE(TakeMessages().empty());
        // The values differ by area and by field, such as 2003 for field 3 of area 2, so data that
        // lands in the wrong area or position is noticed. The value fields need consecutive ids.
        for (int i = 0; i < kValueFieldCount; ++i) {
            Type(Basic(), kIdFirstValue + i, QString::number(area * 1000 + i));
        }
        Type(Basic(), kIdLastValue, QStringLiteral("4294967295")); // saturates as a signed value

        // Shift and No: nothing is written.
        const sim::Bytes before = area == 1 ? Dongle().area1.bytes : Dongle().area2.bytes;
        presenter_.answers = {MessageButton::kNo};
        Click(Basic(), kIdReadWrite, Qt::ShiftModifier);
        EXPECT_EQ(TakeMessages(), Texts{"フィールドデータを書込みますか？"});
        // Compares with the copy taken before the click, since the refusal must leave the area's
        // bytes alone.
        EXPECT_EQ(area == 1 ? Dongle().area1.bytes : Dongle().area2.bytes, before);

        presenter_.answers = {MessageButton::kYes};
        Click(Basic(), kIdReadWrite, Qt::ShiftModifier);
        // The extra parentheses are needed: the macro would otherwise split its arguments at the
        // comma inside the braces.
        EXPECT_EQ(TakeMessages(), (Texts{"フィールドデータを書込みますか？", "フィールド書込み成功!"}));
        // The scripted Yes has been used up, so it can't answer a later question by accident.
        EXPECT_EQ(presenter_.answers.size(), 0u);
        const sim::Bytes& stored = area == 1 ? Dongle().area1.bytes : Dongle().area2.bytes;
        for (int i = 0; i < kValueFieldCount - 1; ++i) {
            EXPECT_EQ(Le32(stored, 4 * i), static_cast<std::uint32_t>(area * 1000 + i));
        }
        // Offset 56 is the fifteenth four-byte value, 14 * 4. The typed 4294967295 exceeds the
        // signed maximum and is stored as 2147483647.
        EXPECT_EQ(Le32(stored, 56), 2147483647u);

        // Emptied so that the values checked below must come from the dongle and not from the
        // earlier typing.
        for (int i = 0; i < kValueFieldCount; ++i) {
            Basic().SetText(kIdFirstValue + i, "");
        }
        Click(Basic(), kIdReadWrite); // without Shift: read
        EXPECT_TRUE(TakeMessages().empty());
        EXPECT_EQ(Basic().GetText(kIdFirstValue + 3), std::to_string(area * 1000 + 3));
        EXPECT_EQ(Basic().GetText(kIdLastValue), "2147483647");
    }
}

TEST_F(WindowTest, LockBoxesLockAndUnlockTheirAreaAndTheStartProbeSeesTheLock) {
    Click(Basic(), kIdArea1Lock);
    EXPECT_EQ(TakeMessages(), Texts{"ロック成功!"});
    EXPECT_TRUE(Basic().IsChecked(kIdArea1Lock));
    EXPECT_TRUE(Dongle().area1.lock.locked);
    EXPECT_FALSE(Dongle().area2.lock.locked);

    // A new window finds area 1 locked at its start, without a message.
    dialog_.reset();
    // The old window is destroyed first because Open builds the new one before replacing the
    // pointer, and two windows would otherwise exist at once. The simulator lives on in the
    // fixture, so the lock carries over.
    Open();
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_TRUE(Basic().IsChecked(kIdArea1Lock));
    EXPECT_FALSE(Basic().IsChecked(kIdArea2Lock));

    Click(Basic(), kIdArea1Lock); // unsetting it unlocks
    // Unlocking reports the same text as locking, so the dongle's state has to be checked to tell
    // them apart.
    EXPECT_EQ(TakeMessages(), Texts{"ロック成功!"});
    EXPECT_FALSE(Dongle().area1.lock.locked);

    // The first click locks and the second unlocks; both messages collect and are taken together.
    Click(Basic(), kIdArea2Lock);
    Click(Basic(), kIdArea2Lock);
    EXPECT_EQ(TakeMessages(), (Texts{"ロック成功!", "ロック成功!"}));
    EXPECT_FALSE(Dongle().area2.lock.locked);
}

TEST_F(WindowTest, TeaWritesTheKeyEncryptsAndDecryptsTheBlock) {
    const std::uint32_t key[4] = {11, 2222, 333333, 44444444};
    // Relies on the four key fields having consecutive ids.
    for (int i = 0; i < 4; ++i) {
        Type(Basic(), kIdTeaKey1 + i, QString::number(key[i]));
    }
    Click(Basic(), kIdTeaWriteKey);
    EXPECT_EQ(TakeMessages(), Texts{"TEA暗号鍵書込み成功"});

    Type(Basic(), kIdTeaPlain1, QStringLiteral("123456"));
    Type(Basic(), kIdTeaPlain2, QStringLiteral("-1")); // taken as 4294967295
    Click(Basic(), kIdTeaEncrypt);
    EXPECT_TRUE(TakeMessages().empty());
    std::uint32_t block[2] = {123456, 4294967295u};
    // The expected ciphertext comes from the local cipher with the same four key words that were
    // typed in.
    TeaEncrypt(block, key);
    EXPECT_EQ(Basic().GetText(kIdTeaCipher1), std::to_string(block[0]));
    EXPECT_EQ(Basic().GetText(kIdTeaCipher2), std::to_string(block[1]));

    Basic().SetText(kIdTeaPlain1, "");
    Basic().SetText(kIdTeaPlain2, "");
    Click(Basic(), kIdTeaDecrypt);
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(Basic().GetText(kIdTeaPlain1), "123456");
    // The -1 typed above comes back in unsigned form, since the block holds just the 32 bits.
    EXPECT_EQ(Basic().GetText(kIdTeaPlain2), "4294967295");
}

TEST_F(WindowTest, HmacKeyMustBeTwentyFiveBytesAndTheHashIsTheDonglesValue) {
    // The length counts UTF-8 bytes, not characters: eight Japanese characters of 3 bytes and one
    // "x" make 25 and are accepted, while ten such characters make 30 and are refused.
    struct Case {
        QString key;
        const char* message;
    } const cases[] = {
        {QStringLiteral("abcdefghijklmnopqrstuvwx"), "HMACSHA1の鍵長は25バイト固定です"},  // 24
        {QStringLiteral("日本語の鍵です。九字"), "HMACSHA1の鍵長は25バイト固定です"},      // 10 characters, 30 bytes
        {QStringLiteral("日本語の鍵です。x"), "HMACSHA1鍵の書込み成功"},                 // 9 characters, 25 bytes
        {QStringLiteral("abcdefghijklmnopqrstuvwxy"), "HMACSHA1鍵の書込み成功"},           // 25
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        Extended().SetText(kIdHmacKey, c.key.toStdString()); // pasted: not all of it is typeable
        Click(Extended(), kIdHmacWriteKey);
        EXPECT_EQ(TakeMessages(), Texts{c.message});
    }
    // Must equal the key of the last case above, as that is the one left in the dongle when the
    // hashes are computed.
    const std::string key = "abcdefghijklmnopqrstuvwxy";
    // The empty text is a valid input too and has a hash of its own.
    for (const std::string text : {"", "The quick brown fox", "テキスト"}) {
        SCOPED_TRACE(text);
        Extended().SetText(kIdHmacText, text);
        Click(Extended(), kIdHmacGetHash);
        EXPECT_TRUE(TakeMessages().empty());
        EXPECT_EQ(Extended().GetText(kIdHmacHash), HmacSha1Base64(key, text));
    }
}

TEST_F(WindowTest, TdesEncryptsAndTheCiphertextAsShownDecryptsAgain) {
    // This key is 15 bytes long, one short of the required length.
    Type(Extended(), kIdTdesKey, QStringLiteral("fifteen-chars.."));
    Click(Extended(), kIdTdesWriteKey);
    EXPECT_EQ(TakeMessages(), Texts{"TDESの鍵長は16バイト固定です"});
    const std::string key = "sixteen-chars..!";
    Type(Extended(), kIdTdesKey, QString::fromStdString(key));
    Click(Extended(), kIdTdesWriteKey);
    EXPECT_EQ(TakeMessages(), Texts{"TDES鍵の書込み成功"});

    // The longer text gives Base64 of several lines, joined in the field.
    const std::string texts[] = {"hello", std::string(100, 'z') + "平文"};
    for (const std::string& text : texts) {
        Extended().SetText(kIdTdesPlain, text);
        Click(Extended(), kIdTdesEncrypt);
        EXPECT_TRUE(TakeMessages().empty());
        // The expected Base64 has no line breaks. The longer text has 100 + 6 = 106 bytes, is
        // padded to 112 and gives 152 characters.
        EXPECT_EQ(Extended().GetText(kIdTdesCipher), TdesBase64(key, text));
        Extended().SetText(kIdTdesPlain, "");
        Click(Extended(), kIdTdesDecrypt);
        EXPECT_TRUE(TakeMessages().empty());
        EXPECT_EQ(Extended().GetText(kIdTdesPlain), text);
    }

    // A ciphertext that is not Base64 is ignored without a word.
    Extended().SetText(kIdTdesCipher, "not*base64");
    Click(Extended(), kIdTdesDecrypt);
    EXPECT_TRUE(TakeMessages().empty());
    // The field still holds the result of the loop's last decryption.
    EXPECT_EQ(Extended().GetText(kIdTdesPlain), texts[1]);
}

TEST_F(WindowTest, RsaButtonsNeedAKeyPairSelection) {
    // No key pair has been selected in the new window, so all three commands must stop at the same
    // question.
    for (int id : {kIdCreateKeyPair, kIdRsaEncrypt, kIdRsaDecrypt}) {
        SCOPED_TRACE(id);
        Click(Extended(), id);
        EXPECT_EQ(TakeMessages(), Texts{"対象キーペアを選択してください"});
    }
}

TEST_F(WindowTest, RsaKeyPairsAreCreatedUsedAndRefusedWhenLocked) {
    const std::string plain = "RSAで暗号化する平文";
    for (int pair = 1; pair <= 3; ++pair) {
        SCOPED_TRACE(pair);
        // Key pairs count from 1 in the window while the dongle's slots count from 0, so pair 3 is
        // rsa[2].
        Click(Extended(), kIdKeyPair1 + pair - 1);
        Click(Extended(), kIdCreateKeyPair);
        // Asserted first because the next line indexes the list, and read before TakeMessages
        // empties it.
        ASSERT_EQ(presenter_.shown.size(), 1u);
        EXPECT_FALSE(presenter_.shown[0].waitCursor); // the wait ended with the generation
        ASSERT_EQ(TakeMessages(), Texts{"RSAキーペアを生成して書き込みました"});
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(Dongle().rsa[pair - 1].privateBlob.Complete());

        Extended().SetText(kIdRsaPlain, plain);
        Click(Extended(), kIdRsaEncrypt);
        EXPECT_TRUE(TakeMessages().empty());
        // 128 bytes of ciphertext: lines of 64, 64 and 44 characters.
        const QStringList lines =
            qobject_cast<QPlainTextEdit*>(Extended().Control(kIdRsaCipher))->toPlainText().split(QLatin1Char('\n'));
        // 128 bytes encode to 172 characters, 64 + 64 + 44. The text ends with a line break, so
        // splitting gives a fourth, empty part.
        ASSERT_EQ(lines.size(), 4);
        EXPECT_EQ(lines[0].size(), 64);
        EXPECT_EQ(lines[1].size(), 64);
        EXPECT_EQ(lines[2].size(), 44);
        EXPECT_EQ(lines[3], QString());

        Extended().SetText(kIdRsaPlain, "");
        Click(Extended(), kIdRsaDecrypt);
        EXPECT_TRUE(TakeMessages().empty());
        EXPECT_EQ(Extended().GetText(kIdRsaPlain), plain);
    }

    // The lock box of key pair 3 locks slot 3 silently; creating into it then fails with -9.
    Click(Extended(), kIdKeyPairLock3);
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_TRUE(Dongle().rsa[2].lock.locked);
    // Clears the box on screen without a click; the dongle's slot stays locked, as the refused
    // generation below shows.
    Extended().SetChecked(kIdKeyPairLock3, false);
    Click(Extended(), kIdKeyPair3);
    Click(Extended(), kIdCreateKeyPair);
    EXPECT_EQ(TakeMessages(), Texts{"RSAキーペア生成エラー : -9"});
    // The box was unset by hand above, so a set box means that the window has been brought back in
    // line with the dongle's lock.
    EXPECT_TRUE(Extended().IsChecked(kIdKeyPairLock3));
    Click(Extended(), kIdKeyPairLock3); // unset: unlocks
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_FALSE(Dongle().rsa[2].lock.locked);
}

TEST_F(WindowTest, ClockButtonShowsTheDongleTimeAsUtcTextOnOneLine) {
    // Host times taken before and after the click bracket the dongle's time, which has to follow
    // the host clock for this to hold.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    Click(Extended(), kIdGetTime);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    EXPECT_TRUE(TakeMessages().empty());
    const QString shown = QString::fromStdString(Extended().GetText(kIdTime));
    ASSERT_TRUE(shown.endsWith(QStringLiteral(" UTC"))) << shown.toStdString();
    // Drops the four characters of " UTC" before parsing. The C locale keeps the day and month
    // names English whatever the machine's language.
    const QDateTime time = QLocale::c().toDateTime(shown.chopped(4), QStringLiteral("ddd MMM dd HH:mm:ss yyyy"));
    ASSERT_TRUE(time.isValid()) << shown.toStdString();
    QDateTime utc = time;
    // Parsing yields local time. Setting the zone keeps the clock reading and reinterprets it as
    // UTC; without it the comparison would be off by the machine's UTC offset.
    utc.setTimeZone(QTimeZone::utc());
    EXPECT_GE(utc.toSecsSinceEpoch(), before);
    EXPECT_LE(utc.toSecsSinceEpoch(), after);
}

TEST_F(WindowTest, TextsAndChecksSurviveATabSwitch) {
    Type(Basic(), kIdTeaKey2, QStringLiteral("4711"));
    Click(Basic(), kIdArea2);
    Type(Extended(), kIdHmacText, QStringLiteral("kept text"));
    Click(Extended(), kIdKeyPair2);
    // Discards whatever the setup clicks produced, so that the check after the switches covers the
    // switches alone.
    TakeMessages();

    QTabBar* bar = dialog_->Tabs()->tabBar();
    // The setup left the extended page in front, so even the first click, on tab 0, is a real
    // switch.
    for (int tab : {0, 1, 0}) {
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(tab).center());
        EXPECT_EQ(dialog_->Tabs()->currentIndex(), tab);
        EXPECT_EQ(Basic().Page()->isVisible(), tab == 0);
        EXPECT_EQ(Extended().Page()->isVisible(), tab == 1);
    }
    EXPECT_TRUE(TakeMessages().empty()); // a switch addresses no dongle
    EXPECT_EQ(Basic().GetText(kIdTeaKey2), "4711");
    EXPECT_TRUE(Basic().IsChecked(kIdArea2));
    EXPECT_EQ(Extended().GetText(kIdHmacText), "kept text");
    EXPECT_TRUE(Extended().IsChecked(kIdKeyPair2));
}

// The window with both pages filled in, as PNG files in the build directory.
TEST_F(WindowTest, ScreenshotsOfBothPages) {
    Click(Basic(), kIdSerialButton);
    // A fixed text stands in for a real blink, whose duration would change the picture from run to
    // run.
    Basic().SetText(kIdElapsed, "2.700000");
    Click(Extended(), kIdGetTime);
    Extended().SetText(kIdHmacText, "HMACのテキスト");
    ASSERT_TRUE(TakeMessages().empty());

    // Also succeeds when the directory already exists.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(VORN_GUI_ARTIFACT_DIR)));
    const struct {
        int tab;
        const char* name;
    } shots[] = {{kBasicTabIndex, "window-basic.png"}, {kExtendedTabIndex, "window-extended.png"}};
    for (const auto& shot : shots) {
        // The page must be in front before the grab, which pictures the window with its current
        // tab.
        dialog_->Tabs()->setCurrentIndex(shot.tab);
        const QPixmap picture = dialog_->grab();
        // A pixmap's size counts device pixels, so this equality needs a device pixel ratio of 1.
        EXPECT_EQ(picture.size(), dialog_->size());
        const QString path = QDir(QStringLiteral(VORN_GUI_ARTIFACT_DIR)).filePath(QString::fromLatin1(shot.name));
        ASSERT_TRUE(picture.save(path, "PNG")) << path.toStdString();
        std::printf("screenshot: %s\n", path.toUtf8().constData());
    }
}

// No dongle: every command that needs one asks for it, once, and changes nothing.
class NoDongleWindowTest : public WindowFixture {
protected:
    // Opens the window without adding a dongle first.
    void SetUp() override { Open(); }
};

TEST_F(NoDongleWindowTest, CommandsAskForTheDongleAndLeaveTheFields) {
    EXPECT_TRUE(TakeMessages().empty()); // the start probe is silent
    // Preset so that a failing command that cleared or overwrote the field would be caught.
    Basic().SetText(kIdSerialNo, "keep");
    Extended().SetText(kIdTdesPlain, "plain");
    const struct {
        bool basic;
        int id;
    } commands[] = {
        {true, kIdSerialButton}, {true, kIdLedButton}, {true, kIdArea1}, {true, kIdTeaEncrypt},
        {false, kIdTdesEncrypt}, {false, kIdGetTime}, {false, kIdKeyPair1},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.id);
        Click(command.basic ? Basic() : Extended(), command.id);
        // Comparing the whole list also catches a second box from the same command.
        EXPECT_EQ(TakeMessages(), Texts{kConnect});
    }
    EXPECT_EQ(Basic().GetText(kIdSerialNo), "keep");
    // The failed LED command must not flip the button's label, which would claim that a blink is
    // running.
    EXPECT_EQ(Basic().GetText(kIdLedButton), "LED点滅");
    EXPECT_EQ(Extended().GetText(kIdTdesCipher), "");
    EXPECT_EQ(Extended().GetText(kIdTime), "");
}

} // namespace
} // namespace vorn::testing
