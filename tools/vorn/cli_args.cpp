/*
 * Turns argv into an Invocation and supplies the checks that commands run on it. Args_Parse comes
 * first: it separates words from options, checks the form of each option and falls back on the
 * environment for the dongle. It does not know which options suit which command; Args_OnlyOptions,
 * Args_OperandCount and Args_NumberOption settle that later from the filled Invocation. Mistakes
 * come back as a usage Status with the message in it, and nothing is printed here.
 */
#include "cli_args.h"

#include <cstdlib>
#include <limits>

namespace vorn::cli {

namespace {

struct OptionSpec {
    const char* name;
    bool takesValue;
};

// Every command option of the tool.
constexpr OptionSpec kOptions[] = {
    {"--offset", true}, {"--length", true},    {"--hex", true},   {"--base64", true},
    {"--text", true},   {"--values", true},    {"--in", true},    {"--in-format", true},
    {"--out", true},    {"--out-format", true}, {"--iv", true},   {"--pem", false},
    {"--files", false}, {"--force", false},    {"--yes", false},  {"--dir", true},
    {"--dry-run", false},
};

// Matches the full name only, so abbreviations are unknown options. The caller must have cut off
// any "=value" before.
const OptionSpec* FindOption(std::string_view name) {
    for (const OptionSpec& spec : kOptions) {
        if (name == spec.name) return &spec;
    }
    return nullptr;
}

bool LooksLikeOption(const std::string& word) {
    // A lone "-" counts as an ordinary word.
    if (word.size() < 2 || word[0] != '-') return false;
    // "-5" is a number, not an option.
    return !(word[1] >= '0' && word[1] <= '9');
}

// A serial number (decimal, as vorn list shows it) or a device path.
Status CheckDongle(const std::string& value, const std::string& source) {
    std::int64_t serial = 0;
    if (Args_IsDevicePath(value)) return Status_Ok();
    // The range spans signed and unsigned 32-bit numbers, so the same serial is accepted as -1 or
    // as 4294967295.
    if (Number_Parse(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::uint32_t>::max(), &serial)) {
        return Status_Ok();
    }
    return Status_Usage(source + ": a serial number as vorn list shows it, or a device path");
}

} // namespace

// The pointer leads into the options vector, so adding an option afterwards can invalidate it.
const std::string* Invocation::Option(std::string_view name) const {
    for (const auto& option : options) {
        if (option.first == name) return &option.second;
    }
    return nullptr;
}

// Stops early when fewer words were given, so a message can be built for an incomplete command
// too.
std::string Invocation::CommandName(std::size_t count) const {
    std::string name = "vorn";
    for (std::size_t i = 0; i < count && i < words.size(); ++i) name += " " + words[i];
    return name;
}

// *value is written only on success. The minus sign and the 0x prefix exclude each other: in
// "-0x10" the x is met as a decimal digit and refused.
bool Number_Parse(std::string_view text, std::int64_t minimum, std::int64_t maximum, std::int64_t* value) {
    bool negative = false;
    int base = 10;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // 20 digits are enough for the largest 64-bit number. Leading zeros count towards the limit.
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t magnitude = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return false;
        const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
        // Tests before multiplying, because an unsigned overflow would wrap silently and a huge
        // number could land inside the range.
        if (magnitude > (limit - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) return false;
        magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    // Keeps the conversion to a signed number and its negation in range. The lowest 64-bit value,
    // -9223372036854775808, is refused as a consequence.
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    const std::int64_t number = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (number < minimum || number > maximum) return false;
    *value = number;
    return true;
}

bool Args_IsDevicePath(const std::string& dongle) { return dongle.find('/') != std::string::npos; }

// Options and words may be mixed in any order. The first mistake ends the parse, and invocation
// then keeps what was filled in up to that point.
Status Args_Parse(int argc, const char* const* argv, Invocation* invocation) {
    bool optionsEnded = false;
    bool dongleGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // After "--" everything is a word, even if it starts with a dash.
        if (optionsEnded || !LooksLikeOption(word)) {
            invocation->words.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "--json") {
            invocation->json = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            invocation->help = true;
            continue;
        }
        if (word == "-v" || word == "--verbose") {
            invocation->verbose = true;
            continue;
        }
        if (word == "--version") {
            invocation->version = true;
            continue;
        }
        if (word == "-q" || word == "--quiet") {
            invocation->quiet = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        const std::size_t equals = word.find('=');
        // Only the first equals sign separates, so --text=a=b gives the value "a=b". The name is
        // shortened before the lookup, which knows bare names only.
        if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = word.substr(equals + 1);
            word.resize(equals);
            inlineValue = true;
        }
        const bool isDongle = word == "--dongle";
        const bool isProfile = word == "--profile";
        const OptionSpec* spec = isDongle || isProfile ? nullptr : FindOption(word);
        if (!isDongle && !isProfile && spec == nullptr) return Status_Usage("unknown option " + word + " (see vorn --help)");
        const bool takesValue = isDongle || isProfile || spec->takesValue;
        if (!takesValue && inlineValue) return Status_Usage(word + " takes no value");
        if (takesValue && !inlineValue) {
            if (i + 1 >= argc) return Status_Usage(word + " needs a value");
            // The next argument is taken whatever it looks like, so "--offset -5" works, and so
            // does a value that resembles an option.
            value = argv[++i];
        }
        if (isProfile) {
            if (!invocation->profile.empty()) return Status_Usage("--profile given twice");
            if (value.empty()) return Status_Usage("--profile: a file name");
            invocation->profile = value;
            continue;
        }
        if (isDongle) {
            if (dongleGiven) return Status_Usage("--dongle given twice");
            Status status = CheckDongle(value, "--dongle");
            if (!status.ok()) return status;
            dongleGiven = true;
            invocation->dongle = value;
            continue;
        }
        // Refusing repeats keeps names unique in options, so Option can return the first match.
        if (invocation->Has(word)) return Status_Usage(word + " given twice");
        invocation->options.emplace_back(word, value);
    }
    // The variable is read only without --dongle, so the command line wins and a bad value in the
    // environment cannot disturb it. An empty variable counts as unset.
    if (!dongleGiven) {
        const char* fromEnvironment = std::getenv("VORN_DONGLE");
        if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
            Status status = CheckDongle(fromEnvironment, "VORN_DONGLE");
            if (!status.ok()) return status;
            invocation->dongle = fromEnvironment;
            invocation->dongleFromEnvironment = true;
        }
    }
    return Status_Ok();
}

// commandWords only shapes the message; the check itself looks at the option names.
Status Args_OnlyOptions(const Invocation& invocation, std::initializer_list<std::string_view> allowed,
                        std::size_t commandWords) {
    for (const auto& option : invocation.options) {
        bool found = false;
        for (std::string_view name : allowed) found = found || option.first == name;
        if (!found) {
            return Status_Usage(option.first + " does not apply to " + invocation.CommandName(commandWords) +
                                " (see " + invocation.CommandName(commandWords) + " --help)");
        }
    }
    return Status_Ok();
}

Status Args_OperandCount(const Invocation& invocation, std::size_t commandWords, std::size_t minimum,
                         std::size_t maximum) {
    // The invocation must hold at least commandWords words, since this unsigned subtraction would
    // wrap otherwise.
    const std::size_t operands = invocation.words.size() - commandWords;
    if (operands >= minimum && operands <= maximum) return Status_Ok();
    const std::string name = invocation.CommandName(commandWords);
    if (operands > maximum) {
        // Names the first surplus word: with two command words and a maximum of 1 that is
        // words[3].
        return Status_Usage("unexpected argument '" + invocation.words[commandWords + maximum] + "' after " + name +
                            " (see " + name + " --help)");
    }
    return Status_Usage(name + " needs more arguments (see " + name + " --help)");
}

// defaultValue is not checked against the range, so a caller can pass one outside it to recognise
// an absent option.
Status Args_NumberOption(const Invocation& invocation, std::string_view name, std::int64_t minimum,
                         std::int64_t maximum, std::int64_t defaultValue, std::int64_t* value) {
    const std::string* text = invocation.Option(name);
    if (text == nullptr) {
        *value = defaultValue;
        return Status_Ok();
    }
    if (!Number_Parse(*text, minimum, maximum, value)) {
        return Status_Usage(std::string(name) + ": a number from " + std::to_string(minimum) + " to " +
                            std::to_string(maximum));
    }
    return Status_Ok();
}

} // namespace vorn::cli
