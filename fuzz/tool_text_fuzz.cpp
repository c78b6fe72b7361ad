// Fuzz target: the text the vorn tool writes and reads. Input: a selector
// byte, then
//   0: a JSON value built from the input (strings of any bytes, integers,
//      arrays and objects): what Json::Write gives must be valid UTF-8 and
//      valid JSON (RFC 8259), and decode to the same value, with each byte
//      that is not UTF-8 read back as U+FFFD;
//   1: text for the hexadecimal decoder: what decodes encodes to the same
//      digits (case and white space aside);
//   2: text for the Base64 decoder, the tool's strict form and the PEM
//      reader's: what the strict one takes encodes to the same text (white
//      space aside), and the PEM form agrees with it wherever it takes text;
//   3: bytes for both encoders, with a line length: they decode back;
// and, for a selector of 0x80 and above (by its value less 0x80, modulo 3):
//   0: text for the tool's JSON reader (vorn restore reads a backup with
//      it): a refusal has a reason; what it takes writes back to a text it
//      reads again, and from the second round on to the same text;
//   1: text for the --values list: a refusal has a reason;
//   2: a command line, words ended by NUL: the tool's argument parser and
//      its number options give a reason for every refusal, and a number
//      they take is within the bounds asked for.
// The JSON the writer gives (0) must also read back through the tool's reader.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli_args.h"
#include "cli_input.h"
#include "fuzz/fuzz_input.h"
#include "json.h"
#include "text_codec.h"

namespace {

using vorn::cli::Bytes;
using vorn::cli::Json;

[[noreturn]] void Fail(const char* what, const std::string& text = "") {
    std::fprintf(stderr, "tool_text: %s: %s\n", what, text.c_str());
    std::abort();
}

// ---- JSON built from the input -------------------------------------------

constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxItems = 16;

std::string TakeString(vorn::fuzz::FuzzInput& in) {
    std::size_t taken = 0;
    const std::uint8_t* at = in.Take(in.Byte() % 48, &taken);
    return std::string(reinterpret_cast<const char*>(at), taken);
}

Json Build(vorn::fuzz::FuzzInput& in, int depth) {
    const std::uint8_t kind = in.Byte();
    switch (depth >= kMaxDepth ? kind % 4 : kind % 6) {
    case 0: return Json();
    case 1: return Json::Bool((kind & 0x80) != 0);
    case 2: {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | in.Byte();
        return Json::Integer(static_cast<std::int64_t>(value));
    }
    case 3: return Json::String(TakeString(in));
    case 4: {
        Json array = Json::Array();
        const std::size_t n = in.Byte() % kMaxItems;
        for (std::size_t i = 0; i < n && !in.Exhausted(); ++i) array.Push(Build(in, depth + 1));
        return array;
    }
    default: {
        Json object = Json::Object();
        const std::size_t n = in.Byte() % kMaxItems;
        for (std::size_t i = 0; i < n && !in.Exhausted(); ++i) {
            std::string name = TakeString(in);
            object.Set(std::move(name), Build(in, depth + 1));
        }
        return object;
    }
    }
}

// The length of the well-formed UTF-8 sequence at text[i] (RFC 3629: the
// shortest form, no surrogates, nothing above U+10FFFF), or 0. Decodes the
// code point, where the writer checks byte ranges: the two must agree.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3Fu);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// What a JSON reader gets for a string of bytes: each byte that does not
// begin a well-formed UTF-8 sequence is U+FFFD.
std::string AsUtf8(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

// ---- a strict JSON reader, independent of the writer -----------------------

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Json Document() {
        Json value = Value(0);
        if (at_ != text_.size()) Fail("text after the JSON value", std::string(text_));
        return value;
    }

private:
    [[noreturn]] void Bad(const char* what) { Fail(what, std::string(text_)); }
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    void Expect(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) Bad("not a JSON literal");
        at_ += word.size();
    }

    Json Value(int depth) {
        if (depth > kMaxDepth + 1) Bad("nested deeper than written");
        switch (Peek()) {
        case 'n': Expect("null"); return Json();
        case 't': Expect("true"); return Json::Bool(true);
        case 'f': Expect("false"); return Json::Bool(false);
        case '"': return Json::String(String());
        case '[': return Array(depth);
        case '{': return Object(depth);
        default: return Number();
        }
    }

    Json Number() {
        const std::size_t start = at_;
        if (Peek() == '-') ++at_;
        if (Peek() == '0') {
            ++at_;
        } else if (Peek() >= '1' && Peek() <= '9') {
            while (Peek() >= '0' && Peek() <= '9') ++at_;
        } else {
            Bad("not a JSON value");
        }
        const std::string digits(text_.substr(start, at_ - start));
        errno = 0;
        char* stop = nullptr;
        const long long value = std::strtoll(digits.c_str(), &stop, 10);
        if (errno != 0 || *stop != '\0') Bad("an integer out of range");
        return Json::Integer(value);
    }

    unsigned Hex4() {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = Peek();
            ++at_;
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) Bad("a bad \\u escape");
            value = value << 4 | static_cast<unsigned>(digit);
        }
        return value;
    }

    static void PutUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | code >> 6));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | code >> 12));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    std::string String() {
        ++at_; // the opening quote
        std::string out;
        for (;;) {
            if (at_ >= text_.size()) Bad("an unterminated string");
            const unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return out;
            }
            if (c < 0x20) Bad("a control character in a string");
            if (c == '\\') {
                ++at_;
                const char e = Peek();
                ++at_;
                switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    const unsigned code = Hex4();
                    if (code >= 0xD800 && code <= 0xDFFF) Bad("a surrogate escape the writer never makes");
                    PutUtf8(out, code);
                    break;
                }
                default: Bad("an unknown escape");
                }
                continue;
            }
            const std::size_t n = Utf8Length(text_, at_);
            if (n == 0) Bad("a string that is not UTF-8");
            out.append(text_.substr(at_, n));
            at_ += n;
        }
    }

    Json Array(int depth) {
        ++at_;
        Json array = Json::Array();
        if (Peek() == ']') {
            ++at_;
            return array;
        }
        for (;;) {
            array.Push(Value(depth + 1));
            if (Peek() == ']') {
                ++at_;
                return array;
            }
            if (Peek() != ',') Bad("an array without a comma");
            ++at_;
        }
    }

    Json Object(int depth) {
        ++at_;
        Json object = Json::Object();
        if (Peek() == '}') {
            ++at_;
            return object;
        }
        for (;;) {
            if (Peek() != '"') Bad("a member without a name");
            std::string name = String();
            if (Peek() != ':') Bad("a member without a colon");
            ++at_;
            object.Set(std::move(name), Value(depth + 1));
            if (Peek() == '}') {
                ++at_;
                return object;
            }
            if (Peek() != ',') Bad("an object without a comma");
            ++at_;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

bool SameValue(const Json& written, const Json& read) {
    if (written.type() != read.type()) return false;
    switch (written.type()) {
    case Json::Type::kNull: return true;
    case Json::Type::kBool: return written.Write() == read.Write();
    case Json::Type::kInteger: return written.integer() == read.integer();
    case Json::Type::kString: return AsUtf8(written.text()) == read.text();
    case Json::Type::kArray:
        if (written.items().size() != read.items().size()) return false;
        for (std::size_t i = 0; i < written.items().size(); ++i) {
            if (!SameValue(written.items()[i], read.items()[i])) return false;
        }
        return true;
    case Json::Type::kObject:
        if (written.members().size() != read.members().size()) return false;
        for (std::size_t i = 0; i < written.members().size(); ++i) {
            if (AsUtf8(written.members()[i].first) != read.members()[i].first ||
                !SameValue(written.members()[i].second, read.members()[i].second)) {
                return false;
            }
        }
        return true;
    default: return false;
    }
}

bool NamesTwice(const Json& value) {
    for (const Json& item : value.items()) {
        if (NamesTwice(item)) return true;
    }
    const auto& members = value.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (NamesTwice(members[i].second)) return true;
        for (std::size_t k = 0; k < i; ++k) {
            if (members[k].first == members[i].first) return true;
        }
    }
    return false;
}

void CheckJson(vorn::fuzz::FuzzInput& in) {
    const Json value = Build(in, 0);
    const std::string text = value.Write();
    if (AsUtf8(text) != text) Fail("JSON output that is not UTF-8", text);
    const Json decoded = Reader(text).Document();
    if (!SameValue(value, decoded)) Fail("JSON output that decodes to another value", text);
    // The tool's reader takes it too, unless an object names a member twice
    // (a backup never does; the reader refuses that).
    Json read;
    std::string error;
    if (!vorn::cli::Json_Parse(text, &read, &error)) {
        if (!NamesTwice(decoded)) Fail("the tool's reader refuses its writer's JSON", error);
        return;
    }
    if (!SameValue(value, read)) Fail("the tool's reader reads its writer's JSON to another value", text);
}

// ---- the tool's readers -----------------------------------------------------

void CheckJsonReader(std::string_view text) {
    Json read;
    std::string error;
    if (!vorn::cli::Json_Parse(text, &read, &error)) {
        if (error.empty()) Fail("a JSON text refused without a reason", std::string(text));
        return;
    }
    // Bytes that are not UTF-8 come back as U+FFFD escapes, then as the
    // character itself: from the second round on the text stays as it is.
    std::string written = read.Write();
    for (int round = 0; round < 2; ++round) {
        Json again;
        if (!vorn::cli::Json_Parse(written, &again, &error)) Fail("a JSON text read and written is refused", written);
        const std::string next = again.Write();
        if (round == 1 && next != written) Fail("a JSON text read and written reads to another value", written);
        written = next;
    }
}

void CheckArguments(std::string_view text) {
    std::vector<std::string> words{"vorn"};
    std::size_t start = 0;
    while (start < text.size() && words.size() < 24) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    vorn::cli::Invocation invocation;
    const vorn::cli::Status status = vorn::cli::Args_Parse(static_cast<int>(argv.size()), argv.data(), &invocation);
    if (status.exitCode != 0) {
        if (status.message.empty()) Fail("a command line refused without a reason");
        return;
    }
    for (const char* name : {"--offset", "--length", "--slot", "--area"}) {
        std::int64_t value = 0;
        const vorn::cli::Status number = vorn::cli::Args_NumberOption(invocation, name, -5, 70000, 3, &value);
        if (number.exitCode != 0 && number.message.empty()) Fail("a number option refused without a reason", name);
        if (number.exitCode == 0 && (value < -5 || value > 70000)) Fail("a number option outside its bounds", name);
    }
    // As a command calls them: after its command words were dispatched.
    for (std::size_t words = 0; words <= std::min<std::size_t>(3, invocation.words.size()); ++words) {
        const vorn::cli::Status operands = vorn::cli::Args_OperandCount(invocation, words, 0, 2);
        if (operands.exitCode != 0 && operands.message.empty()) Fail("an operand count refused without a reason");
        const vorn::cli::Status only = vorn::cli::Args_OnlyOptions(invocation, {"--offset", "--hex"}, words);
        if (only.exitCode != 0 && only.message.empty()) Fail("an option refused without a reason");
    }
    vorn::cli::Args_IsDevicePath(invocation.dongle);
    invocation.CommandName();
}

void CheckValues(std::string_view text) {
    Bytes bytes;
    std::string error;
    if (!vorn::cli::Values_Parse(std::string(text), &bytes, &error) && error.empty()) {
        Fail("a value list refused without a reason", std::string(text));
    }
}


// ---- the codecs -------------------------------------------------------------

std::string WithoutSpace(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') out.push_back(c);
    }
    return out;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

void CheckHex(std::string_view text) {
    Bytes bytes;
    std::string error;
    if (!vorn::cli::Hex_Decode(text, &bytes, &error)) {
        if (error.empty()) Fail("a hexadecimal refusal without a reason");
        return;
    }
    if (vorn::cli::Hex_Encode(bytes.data(), bytes.size()) != Lower(WithoutSpace(text))) {
        Fail("hexadecimal text that does not encode back", std::string(text));
    }
}

void CheckBase64(std::string_view text) {
    Bytes strict, lenient;
    std::string strictError, lenientError;
    const bool strictOk = vorn::cli::Base64_Decode(text, &strict, &strictError);
    const bool lenientOk = vorn::cli::Base64_Decode(text, &lenient, &lenientError, vorn::cli::Base64Tail::kAnyBits);
    if ((!strictOk && strictError.empty()) || (!lenientOk && lenientError.empty())) Fail("a Base64 refusal without a reason");
    if (strictOk && !lenientOk) Fail("the PEM form refuses what the strict one takes", std::string(text));
    if (strictOk && lenient != strict) Fail("the two forms decode to different bytes", std::string(text));
    // One byte string has one strict text.
    if (strictOk && vorn::cli::Base64_Encode(strict.data(), strict.size()) != WithoutSpace(text)) {
        Fail("Base64 text that does not encode back", std::string(text));
    }
    // What only the PEM form takes differs from a strict text in the unused bits alone.
    if (lenientOk && !strictOk) {
        Bytes again;
        std::string error;
        const std::string canonical = vorn::cli::Base64_Encode(lenient.data(), lenient.size());
        if (!vorn::cli::Base64_Decode(canonical, &again, &error) || again != lenient) Fail("no strict text for", std::string(text));
    }
}

void CheckEncoders(vorn::fuzz::FuzzInput& in) {
    const std::size_t lineLength = in.Byte() % 80;
    std::size_t taken = 0;
    const std::uint8_t* at = in.Take(in.Remaining(), &taken);
    const Bytes bytes(at, at + taken);
    Bytes back;
    std::string error;
    const std::string hex = vorn::cli::Hex_Encode(bytes.data(), bytes.size());
    if (!vorn::cli::Hex_Decode(hex, &back, &error) || back != bytes) Fail("hexadecimal round trip", hex);
    const std::string base64 = vorn::cli::Base64_Encode(bytes.data(), bytes.size(), lineLength);
    if (!vorn::cli::Base64_Decode(base64, &back, &error) || back != bytes) Fail("Base64 round trip", base64);
    if (lineLength != 0) {
        std::size_t column = 0;
        for (const char c : base64) {
            column = c == '\n' ? 0 : column + 1;
            if (column > lineLength) Fail("a Base64 line longer than asked", base64);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::fuzz::FuzzInput in(data, size);
    const std::uint8_t selector = in.Byte();
    const std::string_view rest(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    if (selector >= 0x80) {
        switch ((selector - 0x80) % 3) {
        case 0: CheckJsonReader(rest); break;
        case 1: CheckValues(rest); break;
        default: CheckArguments(rest); break;
        }
        return 0;
    }
    switch (selector % 4) {
    case 0: CheckJson(in); break;
    case 1: CheckHex(rest); break;
    case 2: CheckBase64(rest); break;
    default: CheckEncoders(in); break;
    }
    return 0;
}
