/*
 * Reads profile text into settings, line by line and as a whole or not at all. ProfileText_Apply
 * cuts the content into lines, SplitLine separates name and value, ProfileText_Field finds the
 * field's number and Profile_SetField stores the value, calling back into the checks here. The
 * changes gather in a copy that replaces the caller's settings after the last line. Buffers that
 * may hold the access code are wiped on the way.
 */
#include "api/profile_text.h"

#include <vorn/vorn.h>

#include <cctype>
#include <cstdlib>

#include "platform/secure_wipe.h"

namespace vorn::api {

namespace {

struct FieldName {
    int field;
    const char* name;
};

// Serves both directions, number to name for messages and name to number for files, so the two
// cannot drift apart.
constexpr FieldName kFields[] = {
    {VORN_PROFILE_PRODUCT_CODE, "product-code"},
    {VORN_PROFILE_ACCESS_CODE, "access-code"},
    {VORN_PROFILE_REQUEST_ACCESS_VALUE, "request-access-value"},
    {VORN_PROFILE_AREA1_LOCK_CODE, "area1-lock-code"},
    {VORN_PROFILE_AREA2_LOCK_CODE, "area2-lock-code"},
    {VORN_PROFILE_RSA_LOCK_CODE, "rsa-lock-code"},
    {VORN_PROFILE_TDES_IV, "tdes-iv"},
};

std::string Trimmed(const std::string& text) {
    // The carriage return counts as a blank, so lines ending in CR LF read like those ending in
    // LF.
    const char* blanks = " \t\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A value in double quotes may hold any character, '#' and blanks at its
// ends included; \" and \\ stand for a quote and a backslash. After the
// closing quote only blanks or a comment may follow.
bool QuotedValue(const std::string& text, std::string* value, std::string* why) {
    value->clear();
    // Starts past the opening quote, which the caller has already seen at position 0.
    std::size_t at = 1;
    for (; at < text.size() && text[at] != '"'; ++at) {
        // Skips the backslash of a known escape so that the character after it is stored: a\"b
        // gives a"b. Before any other character the backslash is kept, so a\n stays as three
        // characters.
        if (text[at] == '\\' && at + 1 < text.size() && (text[at + 1] == '"' || text[at + 1] == '\\')) ++at;
        value->push_back(text[at]);
    }
    if (at >= text.size()) {
        *why = "a quoted value without its closing quote";
        return false;
    }
    const std::string rest = Trimmed(text.substr(at + 1));
    if (!rest.empty() && rest[0] != '#') {
        *why = "text after the closing quote";
        return false;
    }
    return true;
}

// One line: "" for a blank or comment line, else name and value. '#' starts
// a comment anywhere outside a quoted value.
bool SplitLine(const std::string& line, std::string* name, std::string* value, std::string* why) {
    name->clear();
    const std::size_t equals = line.find('=');
    const std::size_t hash = line.find('#');
    // An equals sign behind a '#' belongs to the comment: "# a = b" passes as a comment line,
    // while "a # = b" is refused because text stands before the '#'.
    if (equals == std::string::npos || (hash != std::string::npos && hash < equals)) {
        if (Trimmed(line.substr(0, hash)).empty()) return true;
        *why = "not \"name = value\"";
        return false;
    }
    const std::string candidate = Trimmed(line.substr(0, equals));
    std::string rest = Trimmed(line.substr(equals + 1)); // may hold the access code
    bool ok = true;
    if (!rest.empty() && rest[0] == '"') {
        ok = QuotedValue(rest, value, why);
    } else {
        *value = Trimmed(rest.substr(0, rest.find('#')));
    }
    SecureWipe(rest.data(), rest.size());
    // The name is handed over only on success; an empty name with a true result tells the caller
    // to skip the line.
    if (ok) *name = candidate;
    return ok;
}

} // namespace

std::string ProfileText_FieldName(int field) {
    for (const FieldName& f : kFields) {
        if (f.field == field) return f.name;
    }
    return "field " + std::to_string(field);
}

int ProfileText_Field(const std::string& name) {
    for (const FieldName& f : kFields) {
        if (name == f.name) return f.field;
    }
    // Zero is free to mean "none" only as long as no field constant is 0.
    return 0;
}

bool ProfileText_EightCharacters(const std::string& value, std::string* why) {
    if (value.size() != 8) {
        *why = "needs exactly 8 characters";
        return false;
    }
    for (const char c : value) {
        // Bytes from 0x80 up fail whether char is signed or not: as negative values they are below
        // 0x20, otherwise above 0x7E. A space passes, though at either end of a value in a file it
        // needs quotes to survive trimming.
        if (c < 0x20 || c > 0x7E) {
            *why = "needs printable ASCII characters";
            return false;
        }
    }
    return true;
}

bool ProfileText_AccessCode(const std::string& value, std::string* why) {
    bool digits = value.size() == 8;
    for (const char c : value) digits = digits && c >= '0' && c <= '9';
    if (!digits) *why = "needs 8 decimal digits"; // the value itself is never repeated
    return digits;
}

bool ProfileText_Number(const std::string& value, std::uint32_t* number, std::string* why) {
    // A bare "0x" is too short to count as hexadecimal and then fails as decimal because of its
    // 'x'.
    const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    const std::string digits = hex ? value.substr(2) : value;
    // The length limits keep strtoull from overflowing: ten decimal digits reach at most
    // 9999999999, which fits 64 bits, and the comparison after the parse refuses what exceeds 32,
    // such as 4294967296.
    bool ok = !digits.empty() && digits.size() <= (hex ? 8u : 10u);
    for (const char c : digits) {
        // Checking each character first matters because strtoull would itself accept a sign or
        // leading blanks. Base 10 is fixed for decimal, so "010" is ten.
        ok = ok && (hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9'));
    }
    const unsigned long long parsed = ok ? std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10) : 0;
    if (!ok || parsed > 0xFFFFFFFFull) {
        *why = "needs a 32-bit number, decimal or 0x-hexadecimal";
        return false;
    }
    *number = static_cast<std::uint32_t>(parsed);
    return true;
}

int ProfileText_Apply(const std::string& content, DongleSettings& settings, std::string* why) {
    // Starting from the current settings lets fields that the content does not name keep their
    // values.
    DongleSettings changed = settings;
    // Indexed by field number, so the constants in kFields must stay between 1 and 15; 0 marks a
    // field not set yet.
    int lineOfField[16] = {}; // the line that set each field, to refuse a second one
    std::size_t start = 0;
    int result = VORN_OK;
    for (int lineNumber = 1; start < content.size() && result == VORN_OK; ++lineNumber) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        // For a last line without a line feed, end is the content's size, so start passes it and
        // the loop ends.
        start = end + 1;
        std::string name, value, whyLine;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        // Refused before splitting, since the value goes on as a C string and would be cut at the
        // NUL.
        if (line.find('\0') != std::string::npos) {
            *why = where + "holds a NUL byte";
            result = VORN_ERR_PROFILE;
        } else if (!SplitLine(line, &name, &value, &whyLine)) {
            *why = where + whyLine;
            result = VORN_ERR_PROFILE;
        } else if (!name.empty()) {
            const int field = ProfileText_Field(name);
            if (field == 0) {
                *why = where + "unknown name \"" + name + "\"";
                result = VORN_ERR_PROFILE;
            } else if (lineOfField[field] != 0) {
                // Readers of such files disagree on whether the first or the
                // last one counts: the file is refused instead of guessed.
                *why = where + name + " is set a second time (first on line " +
                       std::to_string(lineOfField[field]) + ")";
                result = VORN_ERR_PROFILE;
            } else if (Profile_SetField(changed, field, value.c_str(), &whyLine) != VORN_OK) {
                *why = where + name + " " + whyLine;
                result = VORN_ERR_PROFILE;
            } else {
                lineOfField[field] = lineNumber;
            }
        }
        // Reached for refused lines too, because the branches above set result instead of
        // returning.
        SecureWipe(line.data(), line.size());
        SecureWipe(value.data(), value.size());
    }
    if (result == VORN_OK) settings = changed;
    SecureWipe(&changed, sizeof changed);
    return result;
}

} // namespace vorn::api
