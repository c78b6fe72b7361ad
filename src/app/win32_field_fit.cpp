/*
 * Works out how much wider than the system's own layout the templates must be for the longest
 * texts to fit. Win32_LongestValues lists candidate texts by control ID, and Win32_HorizontalScale
 * measures them in the dialog font and compares them with the field widths of the page templates.
 * This happens before a dialog exists, so the font is created here and a temporary edit control
 * supplies the frame and margins. The largest ratio of needed to available pixels becomes one
 * common factor.
 */
#include "app/win32_field_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "pages/page_ids.h"
#include "pages/page_templates.h"
#include "pages/shell_text.h"

namespace vorn::app {

namespace {

// Gives one text per character of the alphabet, each made of that character alone. The widest
// character depends on the font, so the caller measures them all; a mixed value of the same length
// is no wider than the widest of these.
std::vector<std::wstring> Repeated(const std::wstring& alphabet, std::size_t length, const std::wstring& tail = L"") {
    std::vector<std::wstring> texts;
    for (wchar_t c : alphabet) texts.push_back(std::wstring(length, c) + tail);
    return texts;
}

// "Wed Sep 28 00:00:00 2106 UTC" for every weekday and month.
std::vector<std::wstring> ClockTexts() {
    static const wchar_t* const kDays[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    static const wchar_t* const kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                             L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    std::vector<std::wstring> texts;
    for (const wchar_t* day : kDays) {
        // Only the names vary, which gives 7 x 12 = 84 candidates. They need not be real calendar
        // dates, since only their width counts.
        for (const wchar_t* month : kMonths) texts.push_back(std::wstring(day) + L" " + month + L" 28 00:00:00 2106 UTC");
    }
    return texts;
}

// The template's font at the screen's resolution.
HFONT DialogFont(HDC dc) {
    const DialogTemplate& main = MainDialogTemplate();
    const std::u16string face = Utf8ToUtf16(main.fontName);
    // DS_SHELLFONT: "MS Shell Dlg" stands for "MS Shell Dlg 2".
    std::wstring name(face.begin(), face.end());
    if (name == L"MS Shell Dlg") name += L" 2";
    // The negative height asks for the character height without internal leading, which is what a
    // point size means: 9 points at 96 dpi give -12. The caller owns the font and has to delete
    // it.
    return CreateFontW(-MulDiv(main.fontPointSize, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE,
                       FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, name.c_str());
}

// Pixels of a single-line field that are not text: frame and margins, and
// one for the caret.
int EditChrome(HFONT font) {
    const int width = 200;
    // The window is never shown; it exists only to be asked for its text rectangle with this font.
    HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_POPUP | ES_AUTOHSCROLL, 0, 0, width, 24, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    // A plausible number of pixels, so that the measurement can go on without the probe window.
    if (edit == nullptr) return 8;
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    RECT text{};
    SendMessageW(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&text));
    DestroyWindow(edit);
    // With a text rectangle from 6 to 194 this is 200 - 188 + 1 = 13.
    return width - (text.right - text.left) + 1;
}

} // namespace

std::vector<Win32LongestValue> Win32_LongestValues() {
    const std::wstring hex = L"0123456789abcdef";
    const std::wstring base64 = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::wstring printable;
    for (wchar_t c = 0x20; c < 0x7F; ++c) printable.push_back(c);
    wchar_t elapsed[64];
    // The largest 32-bit count gives 4294967295 * 2.7 / 1000 = 11596411.6965, printed by %f with
    // six decimals as "11596411.696500".
    swprintf(elapsed, 64, L"%f", std::numeric_limits<std::uint32_t>::max() * 2.7 / 1000.0);
    // For signed numbers the minimum is the longest form, because the sign adds a character:
    // -32768 against 32767.
    std::vector<Win32LongestValue> values = {
        {kIdElapsed, {elapsed}},
        {kIdSerialNo, {std::to_wstring(std::numeric_limits<std::int32_t>::min())}},
        {kIdGusn, Repeated(hex, 16)},
        {kIdMemSize1, {std::to_wstring(std::numeric_limits<std::int16_t>::min())}},
        {kIdMemSize2, {std::to_wstring(std::numeric_limits<std::int16_t>::min())}},
        {kIdHmacHash, Repeated(base64, 27, L"=")}, // 20 bytes of HMAC-SHA1 in Base64
        {kIdHmacKey, Repeated(printable, kHmacKeyMaxLength)},
        {kIdTdesKey, Repeated(printable, kTdesKeyMaxLength)},
        {kIdTime, ClockTexts()},
    };
    for (int id = kIdFirstValue; id <= kIdLastValue; ++id) {
        values.push_back({id, {std::to_wstring(std::numeric_limits<std::uint32_t>::max())}});
    }
    // A 32-bit word typed into a ten-character field: all digits, or a sign and nine.
    for (int id : {kIdTeaKey1, kIdTeaKey2, kIdTeaKey3, kIdTeaKey4, kIdTeaPlain1, kIdTeaPlain2, kIdTeaCipher1,
                   kIdTeaCipher2}) {
        values.push_back({id, {std::to_wstring(std::numeric_limits<std::uint32_t>::max()), L"-999999999"}});
    }
    return values;
}

double Win32_HorizontalScale() {
    HDC dc = GetDC(nullptr);
    HFONT font = DialogFont(dc);
    const HGDIOBJ previous = SelectObject(dc, font);
    // The system's horizontal base unit: the average width of the 52 letters.
    SIZE letters{};
    GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
    // Integer arithmetic rounds the average as the system does. For 52 letters of 312 pixels: 312
    // / 26 = 12, (12 + 1) / 2 = 6, and a quarter of that is 1.5 pixels per unit.
    const double pixelsPerUnit = ((letters.cx / 26 + 1) / 2) / 4.0;
    const int chrome = EditChrome(font);
    // Starting at 1 means the templates are only ever widened.
    double scale = 1.0;
    for (const Win32LongestValue& value : Win32_LongestValues()) {
        const ControlTemplate* row = FindControl(BasicPageTemplate(), value.id);
        if (row == nullptr) row = FindControl(ExtendedPageTemplate(), value.id);
        if (row == nullptr || row->rect.width <= 0 || pixelsPerUnit <= 0) continue;
        for (const std::wstring& text : value.texts) {
            SIZE size{};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
            // One field can decide the factor for all: a text of 70 pixels with 13 of chrome in a
            // field of 40 units at 1.5 pixels needs 83 / 60, about 1.38.
            scale = std::max(scale, (size.cx + chrome) / (row->rect.width * pixelsPerUnit));
        }
    }
    // The font must be out of the device context before it can be deleted.
    SelectObject(dc, previous);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    // In steps of 1/64, a little room for rounding of the placement.
    return std::ceil(scale * 64.0 + (scale > 1.0 ? 1.0 : 0.0)) / 64.0;
}

} // namespace vorn::app
