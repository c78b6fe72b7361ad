/*
 * Builds JSON values as a tree and writes them as compact text. Each factory sets the type tag
 * and, for a scalar, the one field that goes with it; Push and Set then add children and return
 * the value itself, so calls can be chained. Write picks the field by the tag and calls itself for
 * the children, so a child added to a value of another type does not show in the output.
 */
#include "json.h"

#include <cstdio>

namespace vorn::cli {

Json Json::Bool(bool value) {
    Json j;
    j.type_ = Type::kBool;
    j.boolean_ = value;
    return j;
}

Json Json::Integer(std::int64_t value) {
    Json j;
    j.type_ = Type::kInteger;
    j.integer_ = value;
    return j;
}

// The text is written without quotes or checks, so it must already be a valid JSON number.
Json Json::NumberText(std::string text) {
    Json j;
    j.type_ = Type::kNumberText;
    j.text_ = std::move(text);
    return j;
}

Json Json::String(std::string value) {
    Json j;
    j.type_ = Type::kString;
    j.text_ = std::move(value);
    return j;
}

Json Json::Array() {
    Json j;
    j.type_ = Type::kArray;
    return j;
}

Json Json::Object() {
    Json j;
    j.type_ = Type::kObject;
    return j;
}

Json& Json::Push(Json value) {
    items_.push_back(std::move(value));
    return *this;
}

// Nothing is looked up, so a name set twice is written twice.
Json& Json::Set(std::string name, Json value) {
    members_.emplace_back(std::move(name), std::move(value));
    return *this;
}

namespace {

// The length of the well-formed UTF-8 sequence at text[i] (no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    // The narrowed limits hold for the second byte only. After ED the upper limit 9F keeps
    // surrogates out: ED A0 80 (U+D800) gives 0, while ED 9F BF (U+D7FF) gives 3.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else return 0;
    // Tested before any further byte is read, as a sequence may be cut off at the end of the text.
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

} // namespace

// Bytes that are not UTF-8 (a file name of another encoding) become U+FFFD,
// so that the output is always valid JSON text.
std::string Json_Quote(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = Utf8Length(text, i);
            if (length == 0) {
                out += "\\ufffd";
                // Only one byte is skipped, so what follows is kept: the bytes E9 74 become the
                // replacement and then t.
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        ++i;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

std::string Json::Write() const {
    switch (type_) {
    case Type::kNull: return "null";
    case Type::kBool: return boolean_ ? "true" : "false";
    case Type::kInteger: return std::to_string(integer_);
    case Type::kNumberText: return text_;
    case Type::kString: return Json_Quote(text_);
    case Type::kArray: {
        std::string out = "[";
        for (std::size_t i = 0; i < items_.size(); ++i) out += (i ? "," : "") + items_[i].Write();
        return out + "]";
    }
    case Type::kObject: {
        std::string out = "{";
        for (std::size_t i = 0; i < members_.size(); ++i) {
            out += (i ? "," : "") + Json_Quote(members_[i].first) + ":" + members_[i].second.Write();
        }
        return out + "}";
    }
    }
    // Reached only if type_ is none of the enumerators, since each case returns.
    return "null";
}

} // namespace vorn::cli
