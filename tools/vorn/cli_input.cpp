/*
 * Collects a command's input bytes from a single option or standard input, decodes them and checks
 * their length against the InputRules. Input_Read drives the work: it settles the source and the
 * format, reads streams through ReadSource and ReadStream, decodes, and applies the length rules
 * last, to the decoded bytes. Wrong options or content give a usage error and a failed stream read
 * an I/O error. Input_Read sets *out only on success.
 */
#include "cli_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli_terminal.h"
#include "text_codec.h"

namespace vorn::cli {

namespace {

// Text forms of the largest input (a data area of 32767 bytes) stay well below this.
constexpr std::size_t kMaxInputFileBytes = 1 << 20;

enum class InFormat { kRaw, kHex, kBase64 };

Status ReadStream(std::FILE* file, const std::string& name, std::size_t limit, const std::string& reason, Bytes* out) {
    Bytes bytes;
    // Content within the limit fits without a reallocation.
    bytes.reserve(limit + 1);
    std::uint8_t buffer[4096];
    while (true) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        bytes.insert(bytes.end(), buffer, buffer + got);
        // Checked after each block, so an endless stream is cut off early. Exactly limit bytes
        // pass; with a limit of 25 a 26th byte is refused.
        if (bytes.size() > limit) {
            Wipe(buffer, sizeof buffer);
            return Status_Usage(name + " holds more than " + std::to_string(limit) + " bytes" + reason);
        }
        // A short count means end of file or an error; ferror below tells which.
        if (got < sizeof buffer) break;
    }
    Wipe(buffer, sizeof buffer);
    if (std::ferror(file)) return Status_Io("cannot read " + name + ": " + std::strerror(errno));
    *out = std::move(bytes);
    return Status_Ok();
}

// The limit's reason when the limit is the rule's maximum.
std::string Reason(const InputRules& rules, std::size_t limit) {
    // Hex and Base64 text is read under the larger file cap, which the rule's reason would not
    // explain. With a maximum of 235, overlong raw input gets the reason here, hex input only when
    // its decoded length is checked.
    if (rules.limitReason == nullptr || limit != rules.maximum) return "";
    return std::string(" (") + rules.limitReason + ")";
}

Status ReadSource(const std::string& path, std::size_t limit, const InputRules& rules, Bytes* out) {
    // Tested before the general case below, so that a secret typed at a terminal is taken as one
    // line instead of being read to the end of input.
    if (path == "-" && rules.secret && Terminal_InputIsTerminal()) {
        return Terminal_ReadSecretLine(std::string("vorn: type ") + rules.what + " and press Enter", limit, out);
    }
    if (path == "-") {
        if (Terminal_InputIsTerminal()) {
            std::fprintf(stderr, "vorn: reading standard input (end it with %s)\n", Terminal_EndOfInputKeys());
        }
        return ReadStream(stdin, "standard input", limit, Reason(rules, limit), out);
    }
    std::FILE* file = nullptr;
    Status status = File_OpenInput(path, rules.trust, &file);
    if (!status.ok()) return status;
    status = ReadStream(file, path, limit, Reason(rules, limit), out);
    // Only a file opened here is closed; the standard input branch returned earlier and leaves
    // stdin open.
    std::fclose(file);
    return status;
}

Status ParseInFormat(const Invocation& invocation, InFormat* format) {
    const std::string* text = invocation.Option("--in-format");
    *format = InFormat::kRaw;
    if (text == nullptr) return Status_Ok();
    if (*text == "raw") return Status_Ok();
    if (*text == "hex") *format = InFormat::kHex;
    else if (*text == "base64") *format = InFormat::kBase64;
    else return Status_Usage("--in-format: raw, hex or base64");
    return Status_Ok();
}

Status Decode(InFormat format, const Bytes& text, const std::string& source, Bytes* out) {
    std::string error;
    const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
    bool ok = true;
    if (format == InFormat::kHex) ok = Hex_Decode(view, out, &error);
    else if (format == InFormat::kBase64) ok = Base64_Decode(view, out, &error);
    else *out = text;
    if (!ok) return Status_Usage(source + ": " + error);
    return Status_Ok();
}

} // namespace

bool Values_Parse(const std::string& text, Bytes* out, std::string* error) {
    std::vector<std::string> words;
    std::string current;
    bool commaPending = false; // a comma with no value after it yet
    // Ends the current value, if there is one. An empty current leaves commaPending as it is,
    // which is how a second comma in a row is noticed.
    auto finish = [&] {
        if (current.empty()) return;
        words.push_back(current);
        current.clear();
        commaPending = false;
    };
    for (char c : text) {
        if (c == ',') {
            finish();
            // "1,,2" fails here because the first comma still waits for a value, ",1" because no
            // value came before it. White space separates too, so "1 2" is two values.
            if (commaPending || words.empty()) {
                *error = "an empty value in the list";
                return false;
            }
            commaPending = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            finish();
        } else {
            current.push_back(c);
        }
    }
    finish();
    if (commaPending) {
        *error = "an empty value in the list";
        return false;
    }
    if (words.empty()) {
        *error = "no values";
        return false;
    }
    Bytes bytes;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::int64_t value = 0;
        // The range joins the signed and unsigned 32-bit ranges, so -1 and 4294967295 are both
        // accepted and give the same bytes.
        if (!Number_Parse(words[i], -2147483648LL, 4294967295LL, &value)) {
            *error = "value " + std::to_string(i + 1) + " is not a 32-bit number";
            return false;
        }
        const auto word32 = static_cast<std::uint32_t>(value);
        // Least significant byte first: 258 becomes 02 01 00 00.
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word32 >> shift));
    }
    *out = std::move(bytes);
    return true;
}

Status Input_Read(const Invocation& invocation, const InputRules& rules, Bytes* out) {
    const char* sources[] = {"--hex", "--base64", "--text", "--values", "--in"};
    const char* given = nullptr;
    for (const char* source : sources) {
        if (!invocation.Has(source)) continue;
        if (given != nullptr) return Status_Usage(std::string("give one of ") + given + " and " + source + ", not both");
        given = source;
    }
    // Refused before anything is read, so an option that does not apply never leaves the user
    // waiting at standard input.
    if (!rules.allowText && invocation.Has("--text")) {
        return Status_Usage(std::string("--text does not apply to ") + rules.what);
    }
    if (!rules.allowValues && invocation.Has("--values")) {
        return Status_Usage(std::string("--values does not apply to ") + rules.what);
    }
    InFormat format = InFormat::kRaw;
    Status status = ParseInFormat(invocation, &format);
    if (!status.ok()) return status;
    const bool fromStream = given == nullptr || std::strcmp(given, "--in") == 0;
    if (!fromStream && invocation.Has("--in-format")) {
        return Status_Usage(std::string("--in-format applies to --in and standard input, not to ") + given);
    }

    Bytes bytes;
    std::string error;
    if (fromStream) {
        const std::string path = given == nullptr ? "-" : *invocation.Option("--in");
        const std::string name = path == "-" ? "standard input" : path;
        Bytes content;
        // Raw bytes are the input itself, so the rule's maximum applies at once. Encoded text is
        // longer than what it stands for (50 hexadecimal digits for 25 bytes), so it gets the
        // general cap and its length is checked after decoding.
        const std::size_t limit = format == InFormat::kRaw ? rules.maximum : kMaxInputFileBytes;
        status = ReadSource(path, limit, rules, &content);
        if (!status.ok()) return status;
        // An input option forgotten in a script (cron's stdin is empty) must
        // not quietly stand for zero bytes: empty input is asked for by name.
        if (given == nullptr && content.empty() && rules.minimum == 0 && !Terminal_InputIsTerminal()) {
            return Status_Usage(std::string("standard input is empty and no input option was given; for ") +
                                rules.what + " of zero bytes give --in - or --hex ''");
        }
        status = Decode(format, content, name, &bytes);
        if (!status.ok()) return status;
    } else {
        const std::string& text = *invocation.Option(given);
        bool ok = true;
        if (std::strcmp(given, "--hex") == 0) ok = Hex_Decode(text, &bytes, &error);
        else if (std::strcmp(given, "--base64") == 0) ok = Base64_Decode(text, &bytes, &error);
        else if (std::strcmp(given, "--values") == 0) ok = Values_Parse(text, &bytes, &error);
        else bytes.assign(text.begin(), text.end());
        if (!ok) return Status_Usage(std::string(given) + ": " + error);
    }

    const std::string what = rules.what;
    // A fixed length gets its own wording: 24 bytes for a 25-byte key give "must be exactly 25
    // bytes, not 24".
    if (rules.minimum == rules.maximum && bytes.size() != rules.minimum) {
        return Status_Usage(what + " must be exactly " + std::to_string(rules.minimum) + " bytes, not " +
                            std::to_string(bytes.size()));
    }
    if (bytes.size() < rules.minimum) {
        return Status_Usage(what + " must be at least " + std::to_string(rules.minimum) + " bytes, not " +
                            std::to_string(bytes.size()));
    }
    if (bytes.size() > rules.maximum) {
        return Status_Usage(what + " must be at most " + std::to_string(rules.maximum) + " bytes, not " +
                            std::to_string(bytes.size()) + Reason(rules, rules.maximum));
    }
    *out = std::move(bytes);
    return Status_Ok();
}

} // namespace vorn::cli
