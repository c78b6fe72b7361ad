// The dialog templates of the main dialog and its two pages as data: one row
// per control with its ID, kind, text, rectangle in dialog units and style.
// A window toolkit builds its widgets from these tables with absolute
// geometry; rows are in tab order. One dialog unit is a quarter of the dialog
// font's average character width horizontally and an eighth of its line
// height vertically.
#pragma once

#include <cstdint>
#include <span>

#include "pages/page_ids.h"

namespace vorn {

enum class ControlKind {
    kPushButton,
    kEdit,        // single-line with a border and horizontal auto-scroll unless kMultiLine
    kStatic,      // a text label
    kGroupBox,
    kRadioButton, // automatic; all radio buttons of one page form one exclusive group
    kCheckBox,    // automatic: a click toggles it before the command arrives
    kTabControl,
};

// Style flags of a control row.
inline constexpr std::uint32_t kStyleNone = 0;
inline constexpr std::uint32_t kStyleReadOnly = 1u << 0;     // edit: the user cannot change it
inline constexpr std::uint32_t kStyleDigitsOnly = 1u << 1;   // edit: only digits can be typed
inline constexpr std::uint32_t kStyleMultiLine = 1u << 2;    // edit: several lines
inline constexpr std::uint32_t kStyleNoTabStop = 1u << 3;    // left out of the tab order
inline constexpr std::uint32_t kStyleGroupStart = 1u << 4;   // starts a control group
inline constexpr std::uint32_t kStyleRightAligned = 1u << 5; // static: text aligned right

struct DialogRect {
    int x;
    int y;
    int width;
    int height;
};

struct ControlTemplate {
    int id;             // kNoControlId for labels and unnamed group boxes
    ControlKind kind;
    const char* text;   // UTF-8; the initial text
    DialogRect rect;    // dialog units, relative to the dialog or page
    std::uint32_t style;
    int maxLength;      // edit: most characters accepted, 0 for no limit
    bool checked;       // check box, radio button: initial state
};

struct DialogTemplate {
    int templateId;
    const char* title;     // UTF-8; empty for the pages
    const char* fontName;  // the dialog font of the templates
    int fontPointSize;
    int width;             // dialog units
    int height;
    std::span<const ControlTemplate> controls;
};

// Length limits of the edit fields. The pages' initialisation sets the same
// limits through PageView::LimitText, so a window may apply either.
inline constexpr int kBasicFieldMaxLength = 10; // value, TEA key and TEA block fields
inline constexpr int kHmacKeyMaxLength = 25;
inline constexpr int kTdesKeyMaxLength = 16;
inline constexpr int kRsaPlainMaxLength = 128;

// Tab texts of the main dialog's tab control, by tab index.
inline constexpr const char* kTabTexts[] = {"基本", "拡張"};

const DialogTemplate& MainDialogTemplate();
const DialogTemplate& BasicPageTemplate();
const DialogTemplate& ExtendedPageTemplate();

// The row of a control ID in a template; nullptr when it has none.
const ControlTemplate* FindControl(const DialogTemplate& dialog, int id);

} // namespace vorn
