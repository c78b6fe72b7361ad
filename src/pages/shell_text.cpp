/*
 * Formats text into fixed buffers and converts between UTF-16 and UTF-8 for the message boxes.
 * Both public formatters open their argument list and pass it to one template, which copies plain
 * characters and parses each directive in turn. Numbers are rendered by snprintf from the
 * directive's own text, while strings and characters are padded here because snprintf has no
 * conversion for char16_t strings. All output goes through a bounded writer that remembers whether
 * something was cut, and that decides the result code. The error box builds its text with the
 * UTF-16 formatter and converts it just before showing it.
 */
#include "pages/shell_text.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace vorn {

// A const object at namespace scope has internal linkage by default; the extern declaration in the
// header is what makes this one visible to other source files.
const char16_t appCaption[kAppCaptionCapacity] = u"VornDongleSample";

std::string AppCaptionUtf8() { return Utf16ToUtf8(appCaption); }

namespace {

// Stores characters while they fit with a terminator; notes what was cut.
template <typename CharT>
class BoundedText {
public:
    // capacity must be at least 1, because Terminate writes a zero even when no character was
    // stored. FormatInto turns 0 away before it builds one.
    BoundedText(CharT* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    void Put(CharT c) {
        // One place stays reserved for the terminator: with capacity 4, three characters are
        // stored and the fourth sets cut_. After the first refusal length_ no longer changes, so
        // later characters are refused too and the buffer holds an unbroken prefix.
        if (length_ + 1 < capacity_) {
            buffer_[length_++] = c;
        } else {
            cut_ = true;
        }
    }
    void PutNarrow(const char* text, std::size_t count) {
        // The step through unsigned char keeps a byte above 0x7F from being sign-extended when it
        // is widened to char16_t.
        for (std::size_t i = 0; i < count; ++i) Put(static_cast<CharT>(static_cast<unsigned char>(text[i])));
    }
    void Terminate() { buffer_[length_] = 0; }
    void Empty() {
        length_ = 0;
        Terminate();
    }
    bool Cut() const { return cut_; }

private:
    CharT* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    bool cut_ = false;
};

// One conversion directive, "%" up to and including its conversion character.
struct Conversion {
    std::string spec;        // the whole directive, for snprintf
    std::string length;      // length modifier
    bool leftAlign = false;
    int width = 0;
    // -1 means that no precision was given, which differs from an explicit 0: "%.0s" prints
    // nothing.
    int precision = -1;
    char kind = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Parses the directive after a '%'. False for one this formatter does not take.
template <typename CharT>
bool ParseConversion(const CharT*& p, Conversion* out) {
    Conversion c;
    c.spec = "%";
    // Copying and advancing in one step keeps spec an exact narrow copy of the directive consumed
    // so far.
    auto take = [&](char ch) {
        c.spec += ch;
        ++p;
    };
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') {
        if (*p == '-') c.leftAlign = true;
        take(static_cast<char>(*p));
    }
    while (IsDigit(static_cast<char>(*p))) {
        c.width = c.width * 10 + (static_cast<char>(*p) - '0');
        // Testing after each digit stops the number long before it could overflow an int, and also
        // bounds the padding one directive can ask for.
        if (c.width > 4096) return false;
        take(static_cast<char>(*p));
    }
    if (*p == '.') {
        take('.');
        c.precision = 0;
        while (IsDigit(static_cast<char>(*p))) {
            c.precision = c.precision * 10 + (static_cast<char>(*p) - '0');
            if (c.precision > 4096) return false;
            take(static_cast<char>(*p));
        }
    }
    while (*p == 'h' || *p == 'l' || *p == 'z') {
        c.length += static_cast<char>(*p);
        take(static_cast<char>(*p));
    }
    const CharT kind = *p;
    // The format ended inside a directive, as with a lone '%' at its end. Stopping here keeps p
    // from moving past the terminator.
    if (kind == 0) return false;
    const std::string_view kinds = "diuxXofeEgGcs%";
    // The range test comes before the cast: U+0164 would otherwise narrow to 0x64 and pass as 'd'.
    if (kind > 0x7F || kinds.find(static_cast<char>(kind)) == std::string_view::npos) return false;
    // Of the two-letter modifiers only "ll" and "hh" pass; mixtures such as "hl" are refused.
    if (c.length.size() > 2 || (c.length.size() == 2 && c.length != "ll" && c.length != "hh")) return false;
    c.kind = static_cast<char>(kind);
    take(c.kind);
    *out = c;
    return true;
}

template <typename... Args>
std::string Narrow(const std::string& spec, Args... args) {
    // The first call only measures, the second writes into a buffer with room for the terminator.
    // An error or an empty result gives an empty string.
    const int needed = std::snprintf(nullptr, 0, spec.c_str(), args...);
    if (needed <= 0) return {};
    std::vector<char> text(static_cast<std::size_t>(needed) + 1);
    std::snprintf(text.data(), text.size(), spec.c_str(), args...);
    return std::string(text.data(), static_cast<std::size_t>(needed));
}

// The list is passed by pointer so that the caller's next va_arg continues after the argument
// taken here. Each path must read the type that the length modifier promises, and the conditional
// operator evaluates just one of its two reads.
std::string FormatInteger(const Conversion& c, va_list* args) {
    const bool isSigned = c.kind == 'd' || c.kind == 'i';
    if (c.length == "ll") {
        return isSigned ? Narrow(c.spec, va_arg(*args, long long)) : Narrow(c.spec, va_arg(*args, unsigned long long));
    }
    if (c.length == "l") {
        return isSigned ? Narrow(c.spec, va_arg(*args, long)) : Narrow(c.spec, va_arg(*args, unsigned long));
    }
    if (c.length == "z") {
        return isSigned ? Narrow(c.spec, va_arg(*args, long)) : Narrow(c.spec, va_arg(*args, std::size_t));
    }
    // h and hh arguments arrive promoted to int; snprintf narrows them itself.
    return isSigned ? Narrow(c.spec, va_arg(*args, int)) : Narrow(c.spec, va_arg(*args, unsigned int));
}

template <typename CharT>
void PutPadding(BoundedText<CharT>& out, int count) {
    for (int i = 0; i < count; ++i) out.Put(static_cast<CharT>(' '));
}

template <typename CharT>
void PutString(BoundedText<CharT>& out, const Conversion& c, const CharT* text) {
    // Spelled out character by character because a string literal would fix the character type,
    // while CharT varies.
    static constexpr CharT kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
    if (text == nullptr) text = kNull;
    std::size_t count = 0;
    while (text[count] != 0 && (c.precision < 0 || count < static_cast<std::size_t>(c.precision))) ++count;
    // For "%-6.2s" and "abcdef", count is 2 and padding 4, giving "ab" and four blanks; without
    // the '-' the blanks come first.
    const int padding = c.width > static_cast<int>(count) ? c.width - static_cast<int>(count) : 0;
    if (!c.leftAlign) PutPadding(out, padding);
    for (std::size_t i = 0; i < count; ++i) out.Put(text[i]);
    if (c.leftAlign) PutPadding(out, padding);
}

template <typename CharT>
std::uint32_t FormatInto(CharT* buffer, std::size_t capacity, const CharT* format, va_list* args) {
    // With no room even for a terminator nothing may be written, so this test precedes the ones
    // that empty the buffer.
    if (capacity == 0) return kFormatInvalidArgument;
    BoundedText<CharT> out(buffer, capacity);
    if (capacity > kFormatMaxCapacity || format == nullptr) {
        out.Empty();
        return kFormatInvalidArgument;
    }
    for (const CharT* p = format; *p != 0;) {
        if (*p != '%') {
            out.Put(*p++);
            continue;
        }
        ++p;
        Conversion c;
        if (!ParseConversion(p, &c)) {
            // Text formatted before the bad directive is discarded, so the caller never sees half
            // a message with this result.
            out.Empty();
            return kFormatInvalidArgument;
        }
        switch (c.kind) {
        case '%':
            out.Put(static_cast<CharT>('%'));
            break;
        case 's':
            PutString(out, c, va_arg(*args, const CharT*));
            break;
        case 'c': {
            // A character passed through "..." arrives as an int and must be read as one.
            const CharT ch[2] = {static_cast<CharT>(va_arg(*args, int)), 0};
            Conversion one = c;
            // Precision has no meaning for a character; left in place, "%.0c" would drop it.
            one.precision = -1;
            PutString(out, one, ch);
            break;
        }
        case 'f': case 'e': case 'E': case 'g': case 'G': {
            const std::string text = Narrow(c.spec, va_arg(*args, double));
            out.PutNarrow(text.data(), text.size());
            break;
        }
        default: {
            const std::string text = FormatInteger(c, args);
            out.PutNarrow(text.data(), text.size());
            break;
        }
        }
    }
    out.Terminate();
    return out.Cut() ? kFormatTruncated : kFormatOk;
}

// Expects a valid code point. U+3042 takes the three-byte form and gives E3 81 82.
void PutUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

// The code point at text[*i], advancing *i; malformed sequences give U+FFFD.
char32_t NextUtf8(std::string_view text, std::size_t* i) {
    // At least one byte is consumed on every call, which is what lets the loop in Utf8ToUtf16 end
    // on malformed input.
    const unsigned char lead = static_cast<unsigned char>(text[(*i)++]);
    if (lead < 0x80) return lead;
    // Continuation bytes that follow, the lead's payload, the least code point
    // the length may carry (shorter forms are overlong).
    int more = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        more = 1;
        cp = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2;
        cp = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3;
        cp = lead & 0x07;
        least = 0x10000;
    } else {
        return kReplacement;
    }
    for (int k = 0; k < more; ++k) {
        // The byte that breaks the sequence is not consumed and is decoded afresh next time: E3 41
        // gives U+FFFD and then 'A'.
        if (*i >= text.size() || (static_cast<unsigned char>(text[*i]) & 0xC0) != 0x80) return kReplacement;
        cp = (cp << 6) | (static_cast<unsigned char>(text[(*i)++]) & 0x3F);
    }
    // Refuses overlong forms such as C0 80, values beyond Unicode's last code point, and
    // surrogates encoded as UTF-8.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

} // namespace

std::uint32_t FormatTextW(char16_t* buffer, std::size_t capacity, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    const std::uint32_t result = FormatInto(buffer, capacity, format, &args);
    va_end(args);
    return result;
}

std::uint32_t FormatTextA(char* buffer, std::size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::uint32_t result = FormatInto(buffer, capacity, format, &args);
    va_end(args);
    return result;
}

void ShowErrorMessage(PageView& view, const char16_t* label, std::int16_t code) {
    char16_t text[kErrorTextCapacity];
    // The result is not examined: a label too long for the buffer is cut and the box still
    // appears. A null label prints as "(null)".
    FormatTextW(text, kErrorTextCapacity, u"%s : %d", label, static_cast<int>(code));
    view.ShowMessage(Utf16ToUtf8(text), MessageKind::kWarning);
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment below skips
            // the low half, which would otherwise count as unpaired.
            PutUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            PutUtf8(out, kReplacement);
        } else {
            PutUtf8(out, unit);
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = NextUtf8(text, &i);
        if (cp >= 0x10000) {
            // The reverse split: 0x1F600 less 0x10000 is 0xF600, whose upper bits give D83D and
            // lower ten bits DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

} // namespace vorn
