// What the page logic needs of a window toolkit. The Qt window adapts real
// widgets to it; tests drive the pages through a fake.
#pragma once

#include <string>

namespace vorn {

enum class MessageKind {
    kWarning,      // warning icon, OK: failures, refused input, "select or connect" requests
    kInformation,  // information icon, OK: success reports
    kWarningYesNo, // warning icon, Yes and No: the write confirmation
};

// Values as the platform's message boxes return them.
enum class MessageButton { kOk = 1, kYes = 6, kNo = 7 };

class PageView {
public:
    virtual ~PageView() = default;

    // Field and button texts, UTF-8.
    virtual std::string GetText(int id) const = 0;
    virtual void SetText(int id, const std::string& text) = 0;

    // Check boxes and radio buttons. Setting a state sends no command.
    virtual bool IsChecked(int id) const = 0;
    virtual void SetChecked(int id, bool checked) = 0;

    // The most characters a field accepts.
    virtual void LimitText(int id, int maxCharacters) = 0;

    // A modal message box with the program's caption; returns the button pressed.
    virtual MessageButton ShowMessage(const std::string& text, MessageKind kind) = 0;

    virtual bool IsShiftHeld() const = 0;

    virtual void SetVisible(bool visible) = 0;

    // Long work on the window thread (key generation) shows a wait cursor.
    virtual void SetBusy(bool busy) = 0;
};

} // namespace vorn
