// A PageView for tests: fields, boxes and limits in maps, every message box
// recorded, and the buttons that Yes/No boxes answer queued in advance.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "pages/page_view.h"

namespace vorn::testing {

struct ShownMessage {
    std::string text;
    MessageKind kind;
    int textWritesBefore; // field writes made before the box came up
};

class FakePageView : public PageView {
public:
    std::string GetText(int id) const override {
        const auto it = texts.find(id);
        return it == texts.end() ? std::string() : it->second;
    }
    void SetText(int id, const std::string& text) override {
        texts[id] = text;
        ++textWrites;
    }
    bool IsChecked(int id) const override {
        const auto it = checks.find(id);
        return it != checks.end() && it->second;
    }
    void SetChecked(int id, bool checked) override { checks[id] = checked; }
    void LimitText(int id, int maxCharacters) override { limits[id] = maxCharacters; }
    MessageButton ShowMessage(const std::string& text, MessageKind kind) override {
        messages.push_back({text, kind, textWrites});
        if (kind != MessageKind::kWarningYesNo) return MessageButton::kOk;
        if (answers.empty()) return MessageButton::kNo;
        const MessageButton answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool IsShiftHeld() const override { return shiftHeld; }
    void SetVisible(bool shown) override { visibility.push_back(shown); }
    void SetBusy(bool busy) override { busyChanges.push_back(busy); }

    // The texts of the messages shown since the last call.
    std::vector<std::string> TakeMessages() {
        std::vector<std::string> out;
        for (const ShownMessage& m : messages) out.push_back(m.text);
        messages.clear();
        return out;
    }

    std::map<int, std::string> texts;
    std::map<int, bool> checks;
    std::map<int, int> limits;
    std::vector<ShownMessage> messages;
    std::deque<MessageButton> answers;
    std::vector<bool> visibility;
    std::vector<bool> busyChanges;
    bool shiftHeld = false;
    int textWrites = 0;
};

} // namespace vorn::testing
