// Fuzz target: the parsers the pages run on field text: numbers, 8-bit text
// cut to a buffer, Base64 fields, and the UTF-8 conversions beneath them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pages/base64_field.h"
#include "pages/page_fields.h"
#include "pages/shell_text.h"

namespace {

// A view with one field, holding the input as its text.
class OneFieldView final : public vorn::PageView {
public:
    explicit OneFieldView(std::string text) : text_(std::move(text)) {}
    std::string GetText(int) const override { return text_; }
    void SetText(int, const std::string& text) override { text_ = text; }
    bool IsChecked(int) const override { return false; }
    void SetChecked(int, bool) override {}
    void LimitText(int, int) override {}
    vorn::MessageButton ShowMessage(const std::string&, vorn::MessageKind) override {
        return vorn::MessageButton::kOk;
    }
    bool IsShiftHeld() const override { return false; }
    void SetVisible(bool) override {}
    void SetBusy(bool) override {}

private:
    std::string text_;
};

std::u16string Ascii16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t capacity = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    OneFieldView view(text);

    vorn::ReadSignedField(view, 1);
    vorn::ReadUnsignedField(view, 1);
    const std::u16string wide = vorn::Utf8ToUtf16(text);
    vorn::Utf16ToUtf8(wide);

    // The cut text is a prefix that fits the buffer with its terminator.
    const std::string fetched = vorn::FetchFieldBytes(view, 1, capacity);
    if (fetched.size() + 1 > (capacity == 0 ? 1 : capacity) || text.compare(0, fetched.size(), fetched) != 0) {
        std::abort();
    }

    std::vector<std::uint8_t> bytes;
    vorn::DecodeBase64Text(text, &bytes);

    // The decimal text of any number parses back to it.
    if (size >= 5) {
        std::int32_t number = 0;
        std::memcpy(&number, data + 1, sizeof number);
        if (vorn::ParseSignedField(Ascii16(std::to_string(number))) != number) std::abort();
        const auto unsignedNumber = static_cast<std::uint32_t>(number);
        if (vorn::ParseUnsignedField(Ascii16(" +" + std::to_string(unsignedNumber))) != unsignedNumber) {
            std::abort();
        }
    }
    return 0;
}
