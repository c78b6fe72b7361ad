/*
 * Carries out the page logic's requests on real controls and shows the program's message boxes.
 * Texts are converted between the pages' UTF-8 and the system's UTF-16 on the way. The pages'
 * boxes and the program's own go through Win32_ShowMessage, which uses the shared caption and,
 * while a watcher is set, installs a hook that hands the box to it. The box state is kept in plain
 * globals, so boxes are meant to be shown one at a time from one thread.
 */
#include "app/win32_page_view.h"

#include <string>

#include "pages/shell_text.h"

namespace vorn::app {

namespace {

std::wstring Wide(const std::string& utf8) {
    const std::u16string text = Utf8ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

// A static inside a function is constructed at first use, so it is ready whatever the order of
// initialisation.
std::function<void(HWND)>& Watcher() {
    static std::function<void(HWND)> watcher;
    return watcher;
}

// State of the box being shown, set by Win32_ShowMessage. The hook procedure gets no context of
// its own and has to find the owner here.
HHOOK boxHook = nullptr;
HWND boxOwner = nullptr;
std::wstring boxText;

// A message box is a dialog of the class "#32770" created on our thread
// while MessageBoxW runs; it is shown to the watcher once it is active.
LRESULT CALLBACK OnBoxEvent(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && Watcher()) {
        const HWND window = reinterpret_cast<HWND>(wParam);
        wchar_t className[16] = {};
        GetClassNameW(window, className, 16);
        // Only the box itself; its owner is activated again as it closes.
        if (std::wstring(className) == L"#32770" && window != boxOwner && window != GetAncestor(boxOwner, GA_ROOT)) {
            Watcher()(window);
        }
    }
    return CallNextHookEx(boxHook, code, wParam, lParam);
}

} // namespace

std::wstring& Caption() {
    static std::wstring caption(appCaption, appCaption + std::char_traits<char16_t>::length(appCaption));
    return caption;
}

// The pointer holds only until the next Win32_SetCaption.
const wchar_t* Win32_Caption() { return Caption().c_str(); }

void Win32_SetCaption(const wchar_t* caption) {
    // A null or empty caption leaves the present one in place.
    if (caption != nullptr && caption[0] != L'\0') Caption() = caption;
}

void Win32_SetMessageBoxWatcher(std::function<void(HWND)> watcher) { Watcher() = std::move(watcher); }

MessageButton Win32_ShowMessage(HWND owner, const std::wstring& text, MessageKind kind) {
    UINT flags = MB_ICONWARNING | MB_OK;
    if (kind == MessageKind::kInformation) flags = MB_ICONINFORMATION | MB_OK;
    if (kind == MessageKind::kWarningYesNo) flags = MB_ICONWARNING | MB_YESNO;
    boxOwner = owner;
    boxText = text;
    // The hook covers this thread only and just for the time of the box; without a watcher none is
    // installed.
    if (Watcher()) boxHook = SetWindowsHookExW(WH_CBT, OnBoxEvent, nullptr, GetCurrentThreadId());
    const int pressed = MessageBoxW(owner, text.c_str(), Win32_Caption(), flags);
    if (boxHook != nullptr) {
        UnhookWindowsHookEx(boxHook);
        boxHook = nullptr;
    }
    if (pressed == IDYES) return MessageButton::kYes;
    if (pressed == IDNO) return MessageButton::kNo;
    return MessageButton::kOk;
}

const std::wstring& Win32_MessageText() { return boxText; }

std::string Win32PageView::GetText(int id) const {
    const HWND control = GetDlgItem(page_, id);
    const int length = GetWindowTextLengthW(control);
    // One more unit than the reported length, for the terminating null that GetWindowTextW writes.
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int got = GetWindowTextW(control, reinterpret_cast<wchar_t*>(text.data()), length + 1);
    // The reported length may be larger than the text, so the count really copied decides. An
    // empty field gives an empty string.
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    std::string utf8 = Utf16ToUtf8(text);
    SecureZeroMemory(text.data(), text.size() * sizeof(char16_t)); // fields hold keys
    return utf8;
}

void Win32PageView::SetText(int id, const std::string& text) { SetDlgItemTextW(page_, id, Wide(text).c_str()); }

bool Win32PageView::IsChecked(int id) const { return IsDlgButtonChecked(page_, id) == BST_CHECKED; }

// BM_SETCHECK sends no BN_CLICKED: no command reaches the page.
void Win32PageView::SetChecked(int id, bool checked) {
    CheckDlgButton(page_, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void Win32PageView::LimitText(int id, int maxCharacters) {
    // Limits what the user can type; text already there or set by the program is not cut.
    SendDlgItemMessageW(page_, id, EM_LIMITTEXT, static_cast<WPARAM>(maxCharacters), 0);
}

MessageButton Win32PageView::ShowMessage(const std::string& text, MessageKind kind) {
    return Win32_ShowMessage(page_, Wide(text), kind);
}

// The high bit means the key is down, as of the message being handled rather than this very
// moment.
bool Win32PageView::IsShiftHeld() const { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }

void Win32PageView::SetVisible(bool visible) { ShowWindow(page_, visible ? SW_SHOW : SW_HIDE); }

// Calls come in pairs: a second busy call in a row would store the wait cursor as the one to
// restore.
void Win32PageView::SetBusy(bool busy) {
    if (busy) {
        previousCursor_ = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    } else {
        SetCursor(previousCursor_ != nullptr ? previousCursor_ : LoadCursorW(nullptr, IDC_ARROW));
        previousCursor_ = nullptr;
    }
}

} // namespace vorn::app
