/*
 * Builds the main dialog and its two child pages from the templates and routes their messages to
 * the page logic. Win32_CreateMainDialog fixes the horizontal scale first; MainProc then fills the
 * tab control, creates both pages and places them while the main dialog is still being
 * initialised. Each dialog keeps a pointer to the one shared Win32Window in DWLP_USER, through
 * which the procedures find handles, page state and views. That structure must therefore outlive
 * the windows.
 */
#include "app/win32_main_dialog.h"

#include <commctrl.h>

#include <string>

#include "app/win32_dialog_template.h"
#include "app/win32_field_fit.h"
#include "pages/page_ids.h"
#include "pages/page_templates.h"
#include "pages/shell_text.h"

namespace vorn::app {

namespace {

enum class PageKind { kBasic, kExtended };

// Handed to PageProc through WM_INITDIALOG. It lives on the stack of MainProc, which is enough
// because that message is handled before the creating call returns; PageProc keeps only the window
// pointer.
struct PageCreation {
    Win32Window* window;
    PageKind kind;
};

// Applies the check marks and text limits of the table by message, once the controls exist. A
// maxLength of 0 leaves the control's default limit.
void SetInitialStates(HWND dialog, const DialogTemplate& tmpl) {
    for (const ControlTemplate& control : tmpl.controls) {
        if (control.checked) CheckDlgButton(dialog, control.id, BST_CHECKED);
        if (control.kind == ControlKind::kEdit && control.maxLength > 0) {
            SendDlgItemMessageW(dialog, control.id, EM_LIMITTEXT, static_cast<WPARAM>(control.maxLength), 0);
        }
    }
}

// Serves both pages. Initialisation runs in a fixed order: the handle is stored, the controls get
// their initial states, the view is made, and only then does the page logic start, since it works
// through that view.
INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* creation = reinterpret_cast<PageCreation*>(lParam);
        Win32Window& window = *creation->window;
        SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<LONG_PTR>(creation->window));
        if (creation->kind == PageKind::kBasic) {
            window.basicPage = page;
            SetInitialStates(page, BasicPageTemplate());
            window.basicView = std::make_unique<Win32PageView>(page);
            BasicPage_Init(window.basic, *window.basicView);
        } else {
            window.extendedPage = page;
            SetInitialStates(page, ExtendedPageTemplate());
            window.extendedView = std::make_unique<Win32PageView>(page);
            ExtendedPage_Init(window.extended, *window.extendedView);
        }
        return TRUE;
    }
    auto* window = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(page, DWLP_USER));
    // Messages that arrive before WM_INITDIALOG find no pointer yet and are left to the system.
    if (window == nullptr || message != WM_COMMAND) return FALSE;
    // Button presses and check-box or radio-button clicks; edit fields'
    // notifications are no commands.
    const int id = LOWORD(wParam);
    // BN_CLICKED is 0, the same high word that a menu command carries, so a control handle in
    // lParam is required as well. Win32_Click passes one for this reason.
    if (HIWORD(wParam) != BN_CLICKED || lParam == 0) return FALSE;
    if (page == window->basicPage) return BasicPage_OnCommand(window->basic, *window->basicView, id) ? TRUE : FALSE;
    return ExtendedPage_OnCommand(window->extended, *window->extendedView, id) ? TRUE : FALSE;
}

// Fits both pages into the display area of the tab control. It needs the tabs inserted and both
// page handles stored, so it comes last in the set-up.
void PlacePages(Win32Window& window) {
    RECT area;
    GetClientRect(window.tab, &area);
    SendMessageW(window.tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    // The pages are children of the main dialog, not of the tab control, so the rectangle is
    // converted to the dialog's coordinates; its two corners count as 2 points.
    MapWindowPoints(window.tab, window.main, reinterpret_cast<POINT*>(&area), 2);
    for (HWND page : {window.basicPage, window.extendedPage}) {
        MoveWindow(page, area.left, area.top, area.right - area.left, area.bottom - area.top, FALSE);
    }
    // The pages come after the tab control in the dialog's order, so that
    // focus moves from the tabs into the page shown.
    SetWindowPos(window.basicPage, window.tab, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetWindowPos(window.extendedPage, window.basicPage, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// The template memory may go when this returns, as the system needs it only during the creating
// call.
HWND CreatePage(HINSTANCE instance, HWND parent, const DialogTemplate& tmpl, PageCreation* creation) {
    const std::vector<DWORD> bytes =
        Win32_BuildDialogTemplate(tmpl, Win32DialogRole::kPage, creation->window->horizontalScale);
    return CreateDialogIndirectParamW(instance, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), parent, PageProc,
                                      reinterpret_cast<LPARAM>(creation));
}

INT_PTR CALLBACK MainProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* window = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        window = reinterpret_cast<Win32Window*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        window->main = dialog;
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES};
        InitCommonControlsEx(&controls);
        window->tab = GetDlgItem(dialog, kIdTab);
        for (int index = 0; index < 2; ++index) {
            std::u16string text = Utf8ToUtf16(kTabTexts[index]);
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            // The structure takes a non-const pointer, hence the local string; the tab control
            // makes its own copy of the text.
            item.pszText = reinterpret_cast<wchar_t*>(text.data());
            SendMessageW(window->tab, TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
        }
        const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
        PageCreation basic{window, PageKind::kBasic};
        PageCreation extended{window, PageKind::kExtended};
        // The returned handles are not needed here, because PageProc has stored them in the window
        // structure by the time each call returns.
        CreatePage(instance, dialog, BasicPageTemplate(), &basic);
        CreatePage(instance, dialog, ExtendedPageTemplate(), &extended);
        PlacePages(*window);
        Win32_SelectTab(*window, kBasicTabIndex);
        return TRUE;
    }
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        // Sent after the selection has changed, so the current index is already the new one.
        if (window != nullptr && header->idFrom == static_cast<UINT_PTR>(kIdTab) && header->code == TCN_SELCHANGE) {
            const int index = static_cast<int>(SendMessageW(window->tab, TCM_GETCURSEL, 0, 0));
            ShowWindow(window->basicPage, index == kBasicTabIndex ? SW_SHOW : SW_HIDE);
            ShowWindow(window->extendedPage, index == kExtendedTabIndex ? SW_SHOW : SW_HIDE);
        }
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == kIdClose || id == kIdCancel) {
            // A modeless dialog is ended with DestroyWindow, not EndDialog, and the message loop
            // needs its own signal to stop.
            DestroyWindow(dialog);
            PostQuitMessage(0);
        }
        return TRUE;
    }
    default:
        // The number is known only at run time, so it cannot be a case label. While it is 0, no
        // message matches.
        if (window != nullptr && window->startMessage != 0 && message == window->startMessage && window->onStart) {
            window->onStart(*window);
            return TRUE;
        }
        return FALSE;
    }
}

} // namespace

bool Win32_CreateMainDialog(HINSTANCE instance, Win32Window* window) {
    // Must be set before the dialog is created: the pages are built inside that call and read the
    // same scale.
    window->horizontalScale = Win32_HorizontalScale();
    const std::vector<DWORD> bytes =
        Win32_BuildDialogTemplate(MainDialogTemplate(), Win32DialogRole::kMain, window->horizontalScale);
    const HWND dialog = CreateDialogIndirectParamW(instance, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
                                                   MainProc, reinterpret_cast<LPARAM>(window));
    if (dialog == nullptr) return false;
    ShowWindow(dialog, SW_SHOW);
    UpdateWindow(dialog);
    return true;
}

void Win32_SelectTab(Win32Window& window, int index) {
    // TCM_SETCURSEL sends no TCN_SELCHANGE, so the pages have to be switched here as well.
    SendMessageW(window.tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    ShowWindow(window.basicPage, index == kBasicTabIndex ? SW_SHOW : SW_HIDE);
    ShowWindow(window.extendedPage, index == kExtendedTabIndex ? SW_SHOW : SW_HIDE);
}

void Win32_Click(HWND page, int id) {
    // Sent, not posted: the page has handled the click, including any message box it opened, when
    // this returns.
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}

} // namespace vorn::app
