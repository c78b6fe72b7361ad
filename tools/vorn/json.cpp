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

Json& Json::Set(std::string name, Json value) {
    members_.emplace_back(std::move(name), std::move(value));
    return *this;
}

std::string Json_Quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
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
    return "null";
}

} // namespace vorn::cli
