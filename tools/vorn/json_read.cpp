/*
 * Turns JSON text into a Json tree by recursive descent over a single forward-moving cursor. Value
 * looks at the first character after blanks and hands over to the parser for that kind of value;
 * objects and arrays call Value again for what they hold, one level deeper. A failure stores its
 * reason and returns false through the whole call chain, so the cursor still stands where reading
 * stopped when the message is built. The result is built in a local value and moved to the caller
 * on success, so a failed parse leaves the caller's Json as it was.
 */
#include <limits>

#include "json.h"

namespace vorn::cli {

// A linear search that returns a pointer into this object's own storage, or null when the name is
// absent. Object relies on the null to detect repeated names.
const Json* Json::Member(std::string_view name) const {
    for (const auto& member : members_) {
        if (member.first == name) return &member.second;
    }
    return nullptr;
}

namespace {

// The outermost value has depth 0, so a value at depth 32 is read and one at depth 33 is refused.
// This bounds the recursion, and with it the stack, whatever the input holds.
constexpr int kMaxDepth = 32;

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Exactly one value may stand in the text, with blanks around it. For "1 2" the value ends at
    // byte 1, the blank is skipped, and the error names byte 2.
    bool Document(Json* out, std::string* error) {
        if (!Value(out, 0)) return Fail(error);
        SkipBlank();
        if (at_ != text_.size()) {
            why_ = "text after the document";
            return Fail(error);
        }
        return true;
    }

private:
    // The offset counts from zero and is where reading stopped, which may lie past the start of
    // the faulty token.
    bool Fail(std::string* error) const {
        *error = why_ + " (at byte " + std::to_string(at_) + ")";
        return false;
    }
    // Returns false so that a parser can fail in one statement. A parser that returns false must
    // have set why_ first, here or in a parser it called, or the message has no reason.
    bool Bad(const char* why) {
        why_ = why;
        return false;
    }
    void SkipBlank() {
        // These four are the blanks JSON allows; std::isspace would also take form feeds and
        // vertical tabs.
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    bool Literal(std::string_view word) {
        // substr shortens itself at the end of the text, so a cut word such as "tru" compares
        // unequal without reading past the end. What follows the word is left to the caller: in
        // "truex" the x is refused there.
        if (text_.substr(at_, word.size()) != word) return Bad("an unknown word");
        at_ += word.size();
        return true;
    }

    bool Value(Json* out, int depth) {
        if (depth > kMaxDepth) return Bad("nested too deep");
        SkipBlank();
        if (at_ >= text_.size()) return Bad("the document ends early");
        const char c = text_[at_];
        if (c == '{') return Object(out, depth);
        if (c == '[') return Array(out, depth);
        if (c == '"') {
            std::string text;
            if (!String(&text)) return false;
            *out = Json::String(std::move(text));
            return true;
        }
        // The comma expression makes the assignment count as true, and it runs only once the whole
        // word has matched.
        if (c == 't') return Literal("true") && (*out = Json::Bool(true), true);
        if (c == 'f') return Literal("false") && (*out = Json::Bool(false), true);
        if (c == 'n') return Literal("null") && (*out = Json(), true);
        // Everything else goes to Number, which answers "a value was expected" when it finds no
        // digit.
        return Number(out);
    }

    bool Object(Json* out, int depth) {
        *out = Json::Object();
        ++at_;
        SkipBlank();
        // The empty object is settled before the loop, because inside it a name is required. That
        // is also why a comma directly before '}' is refused.
        if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
        while (true) {
            SkipBlank();
            if (at_ >= text_.size() || text_[at_] != '"') return Bad("a member name was expected");
            std::string name;
            if (!String(&name)) return false;
            SkipBlank();
            if (at_ >= text_.size() || text_[at_] != ':') return Bad("':' was expected");
            ++at_;
            Json value;
            if (!Value(&value, depth + 1)) return false;
            if (out->Member(name) != nullptr) return Bad("a member name given twice");
            out->Set(std::move(name), std::move(value));
            SkipBlank();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
            return Bad("',' or '}' was expected");
        }
    }

    bool Array(Json* out, int depth) {
        *out = Json::Array();
        ++at_;
        SkipBlank();
        if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
        while (true) {
            Json value;
            // After a comma a value must follow: in "[1,]" Value meets ']' and fails.
            if (!Value(&value, depth + 1)) return false;
            out->Push(std::move(value));
            SkipBlank();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
            return Bad("',' or ']' was expected");
        }
    }

    bool Number(Json* out) {
        const bool negative = text_[at_] == '-';
        if (negative) ++at_;
        const std::size_t start = at_;
        std::uint64_t magnitude = 0;
        // The most negative number has one more than the largest positive.
        const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            const auto digit = static_cast<std::uint64_t>(text_[at_] - '0');
            // Tested before multiplying, so magnitude never wraps. With limit 9223372036854775807
            // and magnitude 922337203685477580, digit 7 gives a bound of 922337203685477580 and
            // passes; digit 8 gives 922337203685477579 and is refused, unless a minus sign has
            // raised the limit by one.
            if (magnitude > (limit - digit) / 10) return Bad("a number too large");
            magnitude = magnitude * 10 + digit;
            ++at_;
        }
        if (at_ == start) return Bad("a value was expected");
        // A lone 0 passes, as does -0, which becomes 0; 007 does not.
        if (at_ - start > 1 && text_[start] == '0') return Bad("a number with a leading zero");
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) {
            return Bad("a number that is not a whole number");
        }
        // Negated as unsigned: the most negative number has no positive twin.
        *out = Json::Integer(static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude));
        return true;
    }

    bool Hex4(std::uint32_t* value) {
        if (at_ + 4 > text_.size()) return Bad("a cut \\u escape");
        *value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) return Bad("a bad \\u escape");
            *value = *value * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // Takes a code point up to 0x10FFFF that is not a surrogate; String sees to both. For 0x20AC
    // the third branch applies: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
    static void PutUtf8(std::uint32_t cp, std::string* out) {
        if (cp < 0x80) {
            out->push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    bool String(std::string* out) {
        ++at_;
        while (true) {
            if (at_ >= text_.size()) return Bad("a string without its end");
            const char c = text_[at_++];
            if (c == '"') return true;
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 text would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return Bad("a control character in a string");
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (at_ >= text_.size()) return Bad("a string without its end");
            const char e = text_[at_++];
            switch (e) {
            case '"': case '\\': case '/': out->push_back(e); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!Hex4(&cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return Bad("a lone low surrogate");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (text_.substr(at_, 2) != "\\u") return Bad("a lone high surrogate");
                    at_ += 2;
                    if (!Hex4(&low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return Bad("a lone high surrogate");
                    // Each half of the pair carries ten bits. D83D and DE00 give 0x10000 + (0x3D
                    // << 10) + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                PutUtf8(cp, out);
                break;
            }
            default: return Bad("an unknown escape in a string");
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string why_;
};

} // namespace

// error is written on failure alone, and the text needs to live just for the duration of the call.
bool Json_Parse(std::string_view text, Json* out, std::string* error) {
    Reader reader(text);
    Json value;
    if (!reader.Document(&value, error)) return false;
    *out = std::move(value);
    return true;
}

} // namespace vorn::cli
