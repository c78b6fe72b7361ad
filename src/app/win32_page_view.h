// The page view over a Win32 page window: controls addressed by ID, texts as
// UTF-16, message boxes with MessageBoxW and the program's caption.
#pragma once

#include <windows.h>

#include <functional>

#include "pages/page_view.h"

namespace vorn::app {

class Win32PageView final : public PageView {
public:
    explicit Win32PageView(HWND page) : page_(page) {}

    std::string GetText(int id) const override;
    void SetText(int id, const std::string& text) override;
    bool IsChecked(int id) const override;
    void SetChecked(int id, bool checked) override;
    void LimitText(int id, int maxCharacters) override;
    MessageButton ShowMessage(const std::string& text, MessageKind kind) override;
    bool IsShiftHeld() const override;
    void SetVisible(bool visible) override;
    void SetBusy(bool busy) override;

    HWND Window() const { return page_; }

private:
    HWND page_;
    HCURSOR previousCursor_ = nullptr;
};

// The caption of every message box, UTF-16: the program's string 103 once
// set, the shell's appCaption before (or when the string is missing).
const wchar_t* Win32_Caption();
void Win32_SetCaption(const wchar_t* caption);

// A message box with the program's caption; owner may be null.
MessageButton Win32_ShowMessage(HWND owner, const std::wstring& text, MessageKind kind);

// Called with every message box just before it shows (the screenshot run
// photographs and answers them); empty for the interactive program.
void Win32_SetMessageBoxWatcher(std::function<void(HWND box)> watcher);
// The text of the message box being shown.
const std::wstring& Win32_MessageText();

} // namespace vorn::app
