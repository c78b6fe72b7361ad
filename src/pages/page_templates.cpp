/*
 * Describes the main dialog and its two pages as constant tables, and finds a control's entry by
 * its ID. Each table row gives an ID, a kind, a caption, a position and size, style flags, a text
 * limit and a final flag. The dialog templates at the end tie a table to a template ID, a font and
 * an overall size. Everything is built at compile time and lives as long as the program, so the
 * references and pointers handed out stay valid.
 */
#include "pages/page_templates.h"

namespace vorn {
namespace {

// A logical font name that Windows maps to an installed face; all three templates use it at the
// same size.
constexpr const char* kFontName = "MS Shell Dlg";
constexpr int kFontPointSize = 8;

using K = ControlKind;
// Short names keep each control on one row of the tables below.
constexpr int kNone = kNoControlId;
constexpr std::uint32_t kDigits = kStyleDigitsOnly;
// For results that the page only displays. Leaving them out of the tab order takes the keyboard
// straight to fields and buttons that accept input.
constexpr std::uint32_t kReadOnlyField = kStyleReadOnly | kStyleNoTabStop;
constexpr std::uint32_t kLabel = kStyleRightAligned;
// The same limit serves the fifteen value fields and the TEA words, all of which hold numbers.
constexpr int kField = kBasicFieldMaxLength;

// Rectangles are left, top, width and height. The tab control spans 7 to 267 from top to bottom,
// so the button at 273 sits below it and ends at 292, within the dialog's height of 297. The
// cancel command has no row because no control here sends it.
constexpr ControlTemplate kMainControls[] = {
    {kIdClose, K::kPushButton, "閉じる", {143, 273, 68, 19}, kStyleNone, 0, false},
    {kIdTab, K::kTabControl, "", {7, 7, 345, 260}, kStyleNone, 0, false},
};

// Some IDs are reached by arithmetic: the TEA code adds 0 to 3 to kIdTeaKey1 and 0 or 1 to the
// first plain or cipher field, so those IDs must stay consecutive. The value fields are written as
// the numbers 151 to 165 and must match kIdFirstValue to kIdLastValue; they stand in three rows of
// five. Only they are limited to digits. The TEA fields are not, since their parser also accepts a
// sign.
constexpr ControlTemplate kBasicControls[] = {
    // LED stopwatch.
    {kIdLedButton, K::kPushButton, "LED点滅", {19, 7, 64, 18}, kStyleNone, 0, false},
    {kIdElapsed, K::kEdit, "", {92, 9, 50, 12}, kStyleNone, 0, false},
    {kNone, K::kStatic, "ms", {144, 10, 24, 8}, kStyleNone, 0, false},
    // Device information.
    {kIdSerialButton, K::kPushButton, "シリアルNo.", {19, 41, 64, 17}, kStyleNone, 0, false},
    {kNone, K::kStatic, "SerNo", {95, 36, 24, 8}, kStyleNone, 0, false},
    {kIdSerialNo, K::kEdit, "", {93, 47, 41, 12}, kStyleNone, 0, false},
    {kNone, K::kStatic, "GUSN", {145, 36, 24, 8}, kStyleNone, 0, false},
    {kIdGusn, K::kEdit, "", {145, 47, 74, 12}, kStyleNone, 0, false},
    {kNone, K::kStatic, "MemSize", {227, 36, 34, 8}, kStyleNone, 0, false},
    {kIdMemSize1, K::kEdit, "", {227, 47, 41, 12}, kStyleNone, 0, false},
    {kNone, K::kStatic, "MemSize2", {277, 36, 39, 8}, kStyleNone, 0, false},
    {kIdMemSize2, K::kEdit, "", {277, 47, 41, 12}, kStyleNone, 0, false},
    // Area selection and lock boxes.
    {kIdAreaGroup, K::kGroupBox, "領域選択", {17, 76, 83, 41}, kStyleGroupStart, 0, false},
    {kIdArea1, K::kRadioButton, "領域1", {23, 87, 36, 10}, kStyleNone, 0, false},
    {kIdArea1Lock, K::kCheckBox, "ロック", {62, 87, 32, 10}, kStyleNone, 0, false},
    {kIdArea2, K::kRadioButton, "領域2", {23, 103, 36, 10}, kStyleNone, 0, false},
    {kIdArea2Lock, K::kCheckBox, "ロック", {62, 103, 32, 10}, kStyleNone, 0, false},
    // Values 1 to 15.
    {151, K::kEdit, "", {104, 79, 43, 13}, kDigits, kField, false},
    {152, K::kEdit, "", {150, 79, 43, 13}, kDigits, kField, false},
    {153, K::kEdit, "", {196, 79, 43, 13}, kDigits, kField, false},
    {154, K::kEdit, "", {242, 79, 43, 13}, kDigits, kField, false},
    {155, K::kEdit, "", {288, 79, 43, 13}, kDigits, kField, false},
    {156, K::kEdit, "", {105, 100, 43, 13}, kDigits, kField, false},
    {157, K::kEdit, "", {151, 100, 43, 13}, kDigits, kField, false},
    {158, K::kEdit, "", {197, 100, 43, 13}, kDigits, kField, false},
    {159, K::kEdit, "", {243, 100, 43, 13}, kDigits, kField, false},
    {160, K::kEdit, "", {289, 100, 43, 13}, kDigits, kField, false},
    {161, K::kEdit, "", {105, 121, 43, 13}, kDigits, kField, false},
    {162, K::kEdit, "", {151, 121, 43, 13}, kDigits, kField, false},
    {163, K::kEdit, "", {197, 121, 43, 13}, kDigits, kField, false},
    {164, K::kEdit, "", {243, 121, 43, 13}, kDigits, kField, false},
    {165, K::kEdit, "", {289, 121, 43, 13}, kDigits, kField, false},
    {kIdReadWrite, K::kPushButton, "読込/書込", {25, 121, 64, 17}, kStyleNone, 0, false},
    // TEA.
    {kNone, K::kGroupBox, "TEA", {22, 145, 311, 78}, kStyleNone, 0, false},
    {kNone, K::kStatic, "Key1", {53, 156, 26, 8}, kStyleNone, 0, false},
    {kNone, K::kStatic, "Key2", {107, 156, 26, 8}, kStyleNone, 0, false},
    {kNone, K::kStatic, "Key3", {163, 156, 26, 8}, kStyleNone, 0, false},
    {kNone, K::kStatic, "Key4", {216, 156, 26, 8}, kStyleNone, 0, false},
    {kIdTeaKey1, K::kEdit, "", {55, 166, 48, 12}, kStyleNone, kField, false},
    {kIdTeaKey2, K::kEdit, "", {107, 167, 48, 12}, kStyleNone, kField, false},
    {kIdTeaKey3, K::kEdit, "", {163, 166, 48, 12}, kStyleNone, kField, false},
    {kIdTeaKey4, K::kEdit, "", {217, 166, 48, 12}, kStyleNone, kField, false},
    {kIdTeaWriteKey, K::kPushButton, "暗号鍵書込", {275, 164, 48, 14}, kStyleNone, 0, false},
    {kIdTeaPlain1, K::kEdit, "", {54, 193, 45, 12}, kStyleNone, kField, false},
    {kIdTeaPlain2, K::kEdit, "", {104, 193, 45, 12}, kStyleNone, kField, false},
    {kIdTeaEncrypt, K::kPushButton, "暗号化->", {158, 185, 42, 11}, kStyleNone, 0, false},
    {kIdTeaCipher1, K::kEdit, "", {208, 193, 45, 12}, kStyleNone, kField, false},
    {kIdTeaCipher2, K::kEdit, "", {260, 193, 45, 12}, kStyleNone, kField, false},
    {kIdTeaDecrypt, K::kPushButton, "<-復号化", {158, 201, 42, 11}, kStyleNone, 0, false},
};

// The hash and the time are read-only because no command reads them back. The TDES and RSA
// ciphertext fields stay editable: encryption fills them, but decryption takes its input from
// them, so text can also be pasted in. The three length limits are the constants that
// ExtendedPage_Init applies again to the same fields, so a change to a constant reaches both
// places. Key pair buttons 1091 to 1093 and lock boxes 1095 to 1097 follow the pair numbers, which
// the RSA code relies on.
constexpr ControlTemplate kExtendedControls[] = {
    // HMAC-SHA1.
    {kNone, K::kGroupBox, "HMAC-SHA1", {23, 7, 308, 60}, kStyleNone, 0, false},
    {kNone, K::kStatic, "パスワード", {33, 20, 32, 11}, kLabel, 0, false},
    {kIdHmacKey, K::kEdit, "", {73, 18, 149, 12}, kStyleNone, kHmacKeyMaxLength, false},
    {kIdHmacWriteKey, K::kPushButton, "パスワード書込", {231, 17, 57, 12}, kStyleNone, 0, false},
    {kNone, K::kStatic, "テキスト", {33, 35, 32, 11}, kLabel, 0, false},
    {kIdHmacText, K::kEdit, "", {73, 33, 223, 12}, kStyleNone, 0, false},
    {kNone, K::kStatic, "ハッシュ", {33, 49, 32, 11}, kLabel, 0, false},
    {kIdHmacHash, K::kEdit, "", {74, 49, 145, 12}, kReadOnlyField, 0, false},
    {kIdHmacGetHash, K::kPushButton, "ハッシュ値取得", {231, 49, 57, 12}, kStyleNone, 0, false},
    // TDES.
    {kIdTdesGroup, K::kGroupBox, "TDES", {23, 71, 307, 59}, kStyleNone, 0, false},
    {kNone, K::kStatic, "パスワード", {34, 82, 32, 11}, kLabel, 0, false},
    {kIdTdesKey, K::kEdit, "", {74, 80, 145, 12}, kStyleNone, kTdesKeyMaxLength, false},
    {kIdTdesWriteKey, K::kPushButton, "パスワード書込", {232, 79, 57, 12}, kStyleNone, 0, false},
    {kNone, K::kStatic, "平文", {34, 97, 32, 11}, kLabel, 0, false},
    {kIdTdesPlain, K::kEdit, "", {74, 95, 196, 12}, kStyleNone, 0, false},
    {kIdTdesEncrypt, K::kPushButton, "暗号化", {278, 95, 34, 12}, kStyleNone, 0, false},
    {kNone, K::kStatic, "暗号文", {34, 111, 32, 11}, kLabel, 0, false},
    {kIdTdesCipher, K::kEdit, "", {75, 111, 194, 12}, kStyleNone, 0, false},
    {kIdTdesDecrypt, K::kPushButton, "復号化", {278, 111, 34, 12}, kStyleNone, 0, false},
    // RSA key pairs.
    {kNone, K::kGroupBox, "RSA", {23, 134, 305, 83}, kStyleNone, 0, false},
    {kIdKeyPair1, K::kRadioButton, "キーペア1", {41, 147, 46, 10}, kStyleNone, 0, false},
    {kIdKeyPair2, K::kRadioButton, "キーペア2", {41, 160, 46, 10}, kStyleNone, 0, false},
    {kIdKeyPair3, K::kRadioButton, "キーペア3", {41, 174, 46, 10}, kStyleNone, 0, false},
    {kIdKeyPairLock1, K::kCheckBox, "ロック", {90, 147, 46, 10}, kStyleNone, 0, false},
    {kIdKeyPairLock2, K::kCheckBox, "ロック", {90, 161, 46, 10}, kStyleNone, 0, false},
    {kIdKeyPairLock3, K::kCheckBox, "ロック", {90, 175, 46, 10}, kStyleNone, 0, false},
    {kIdCreateKeyPair, K::kPushButton, "キーペア作成", {39, 190, 74, 13}, kStyleNone, 0, false},
    {kNone, K::kStatic, "平文", {140, 143, 39, 8}, kStyleNone, 0, false},
    {kIdRsaPlain, K::kEdit, "", {139, 151, 177, 12}, kStyleNone, kRsaPlainMaxLength, false},
    {kIdRsaEncrypt, K::kPushButton, "暗号化", {187, 170, 34, 12}, kStyleNone, 0, false},
    {kIdRsaDecrypt, K::kPushButton, "復号化", {252, 170, 34, 12}, kStyleNone, 0, false},
    {kNone, K::kStatic, "暗号文", {139, 178, 39, 8}, kStyleNone, 0, false},
    {kIdRsaCipher, K::kEdit, "", {139, 187, 178, 25}, kStyleMultiLine, 0, false},
    // Real-time clock.
    {kIdGetTime, K::kPushButton, "時間取得", {41, 222, 74, 13}, kStyleNone, 0, false},
    {kIdTime, K::kEdit, "", {140, 222, 120, 12}, kReadOnlyField, 0, false},
};

// The two numbers before the table are the dialog's width and height, in the same units as the
// control rectangles.
constexpr DialogTemplate kMainDialog{
    kMainDialogTemplate, "VornドングルAPIデモ", kFontName, kFontPointSize, 357, 297, kMainControls};
constexpr DialogTemplate kBasicPage{
    kBasicPageTemplate, "", kFontName, kFontPointSize, 353, 234, kBasicControls};
// Taller than the basic page, 245 against 234: its last row, the clock, starts at 222 and ends at
// 235.
constexpr DialogTemplate kExtendedPage{
    kExtendedPageTemplate, "", kFontName, kFontPointSize, 352, 245, kExtendedControls};

} // namespace

// Returns a reference to the one constant object, so callers share it and nothing is copied.
const DialogTemplate& MainDialogTemplate() { return kMainDialog; }
const DialogTemplate& BasicPageTemplate() { return kBasicPage; }
const DialogTemplate& ExtendedPageTemplate() { return kExtendedPage; }

// Searches the rows in order and returns the first match, or null when the dialog has no such
// control, so callers must check the result. The pointer leads into the constant table and must
// not be freed.
const ControlTemplate* FindControl(const DialogTemplate& dialog, int id) {
    // Captions and unnamed group boxes all share this ID, so a search for it would return
    // whichever came first, such as the "ms" label on the basic page.
    if (id == kNoControlId) {
        return nullptr;
    }
    for (const ControlTemplate& control : dialog.controls) {
        if (control.id == id) {
            return &control;
        }
    }
    return nullptr;
}

} // namespace vorn
