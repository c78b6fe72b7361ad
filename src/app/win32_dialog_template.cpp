/*
 * Turns the portable dialog description into the in-memory extended dialog template that Win32
 * reads: a header with the font, then one record per control, each on a DWORD boundary. The format
 * is purely positional, so the order and width of the writes are the format itself. TemplateWriter
 * gathers 16-bit words and hands them over as DWORDs, which gives the buffer the alignment Windows
 * requires.
 */
#include "app/win32_dialog_template.h"

#include <commctrl.h>

#include <cmath>
#include <cstring>
#include <string>

#include "pages/shell_text.h"

namespace vorn::app {

namespace {

// Ordinals of the predefined window classes in a dialog template.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;

class TemplateWriter {
public:
    void Word(WORD value) { bytes_.push_back(value); }
    // Low word first, as in little-endian memory: 0x00010002 becomes 0x0002, 0x0001.
    void Dword(DWORD value) {
        Word(LOWORD(value));
        Word(HIWORD(value));
    }
    // UTF-16 with a closing zero; an empty text is therefore a single zero word.
    void Text(const std::u16string& text) {
        for (char16_t c : text) Word(static_cast<WORD>(c));
        Word(0);
    }
    // The word 0xFFFF tells the reader that a predefined class number follows instead of a name.
    void Ordinal(WORD ordinal) {
        Word(0xFFFF);
        Word(ordinal);
    }
    // Every item starts on a DWORD boundary.
    void AlignDword() {
        // Counts in words, so an odd count means half a DWORD is open: 5 words become 6.
        if (bytes_.size() % 2 != 0) Word(0);
    }
    void PatchWord(std::size_t index, WORD value) { bytes_[index] = value; }
    std::size_t Size() const { return bytes_.size(); }

    std::vector<DWORD> Take() {
        // Rounds up to an even word count first; otherwise the halved size would be too small for
        // the copy.
        AlignDword();
        std::vector<DWORD> out(bytes_.size() / 2);
        std::memcpy(out.data(), bytes_.data(), bytes_.size() * sizeof(WORD));
        return out;
    }

private:
    // Holds 16-bit words despite its name, so sizes and indexes count words.
    std::vector<WORD> bytes_;
};

} // namespace

// Controls take part in Tab order unless they are static texts or group boxes, or carry
// kStyleNoTabStop; that flag is applied after the switch so that it overrides the kind's default.
DWORD Win32_ControlStyle(const ControlTemplate& control) {
    DWORD style = WS_CHILD | WS_VISIBLE;
    bool tabStop = true;
    switch (control.kind) {
    case ControlKind::kPushButton: style |= BS_PUSHBUTTON; break;
    case ControlKind::kEdit:
        style |= WS_BORDER | ES_AUTOHSCROLL;
        if (control.style & kStyleMultiLine) style |= ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL;
        if (control.style & kStyleReadOnly) style |= ES_READONLY;
        if (control.style & kStyleDigitsOnly) style |= ES_NUMBER;
        break;
    case ControlKind::kStatic:
        style |= (control.style & kStyleRightAligned) ? SS_RIGHT : SS_LEFT;
        tabStop = false;
        break;
    case ControlKind::kGroupBox:
        style |= BS_GROUPBOX;
        tabStop = false;
        break;
    case ControlKind::kRadioButton: style |= BS_AUTORADIOBUTTON; break;
    case ControlKind::kCheckBox: style |= BS_AUTOCHECKBOX; break;
    case ControlKind::kTabControl: style |= WS_CLIPSIBLINGS; break;
    }
    if (control.style & kStyleNoTabStop) tabStop = false;
    if (tabStop) style |= WS_TABSTOP;
    if (control.style & kStyleGroupStart) style |= WS_GROUP;
    return style;
}

std::vector<DWORD> Win32_BuildDialogTemplate(const DialogTemplate& dialog, Win32DialogRole role,
                                             double horizontalScale) {
    // Both edges scale, so neighbours that met still meet.
    const auto scaled = [horizontalScale](int x) { return static_cast<WORD>(std::lround(x * horizontalScale)); };
    // The main dialog is a captioned popup; a page is a child whose controls join the parent's Tab
    // order through DS_CONTROL and WS_EX_CONTROLPARENT. Neither has WS_VISIBLE, so a window made
    // by CreateDialog and its kin stays hidden until shown.
    const DWORD style = role == Win32DialogRole::kMain
                            ? DS_SHELLFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU
                            : DS_SHELLFONT | DS_CONTROL | WS_CHILD;
    const DWORD exStyle = role == Win32DialogRole::kMain ? WS_EX_APPWINDOW : WS_EX_CONTROLPARENT;
    TemplateWriter w;
    w.Word(1);      // dlgVer
    w.Word(0xFFFF); // signature: the extended template
    w.Dword(0);     // helpID
    w.Dword(exStyle);
    w.Dword(style);
    // Must equal the number of records written below, since the reader relies on it to find the
    // end.
    w.Word(static_cast<WORD>(dialog.controls.size()));
    w.Word(0);
    w.Word(0);
    w.Word(scaled(dialog.width));
    w.Word(static_cast<WORD>(dialog.height));
    w.Word(0); // no menu
    w.Word(0); // the standard dialog class
    w.Text(Utf8ToUtf16(dialog.title));
    // The font fields are present only because DS_SHELLFONT includes DS_SETFONT; without that bit
    // they would be read as control data.
    w.Word(static_cast<WORD>(dialog.fontPointSize));
    w.Word(FW_NORMAL);
    w.Word(MAKEWORD(FALSE, DEFAULT_CHARSET)); // italic, charset
    w.Text(Utf8ToUtf16(dialog.fontName));

    for (const ControlTemplate& control : dialog.controls) {
        w.AlignDword();
        w.Dword(0); // helpID
        w.Dword(0); // exStyle
        w.Dword(Win32_ControlStyle(control));
        const WORD left = scaled(control.rect.x);
        w.Word(left);
        w.Word(static_cast<WORD>(control.rect.y));
        // The width is the difference of the rounded edges. At scale 1.25, x 7 and width 50 give
        // edges 9 and 71, so width 62; scaling the width alone would give 63 and overlap a
        // neighbour starting at 57.
        w.Word(static_cast<WORD>(scaled(control.rect.x + control.rect.width) - left));
        w.Word(static_cast<WORD>(control.rect.height));
        w.Dword(control.id == kNoControlId ? static_cast<DWORD>(-1) : static_cast<DWORD>(control.id));
        switch (control.kind) {
        case ControlKind::kPushButton:
        case ControlKind::kGroupBox:
        case ControlKind::kRadioButton:
        case ControlKind::kCheckBox: w.Ordinal(kButtonClass); break;
        case ControlKind::kEdit: w.Ordinal(kEditClass); break;
        case ControlKind::kStatic: w.Ordinal(kStaticClass); break;
        // The tab control has no predefined number, so it goes by class name; the common controls
        // library must have registered that class before the dialog is created.
        case ControlKind::kTabControl: w.Text(u"SysTabControl32"); break;
        }
        w.Text(Utf8ToUtf16(control.text));
        w.Word(0); // no creation data
    }
    return w.Take();
}

} // namespace vorn::app
