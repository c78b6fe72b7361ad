// A small JSON value for --json output: null, booleans, integers, strings,
// arrays and objects whose members keep their order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::cli {

class Json {
public:
    enum class Type { kNull, kBool, kInteger, kNumberText, kString, kArray, kObject };

    Json() = default;
    static Json Bool(bool value);
    static Json Integer(std::int64_t value);
    // A number written as given (for example "27.000").
    static Json NumberText(std::string text);
    static Json String(std::string value);
    static Json Array();
    static Json Object();

    // Appends to an array.
    Json& Push(Json value);
    // Appends a member to an object.
    Json& Set(std::string name, Json value);

    Type type() const { return type_; }
    const std::string& text() const { return text_; }
    std::int64_t integer() const { return integer_; }
    const std::vector<Json>& items() const { return items_; }
    const std::vector<std::pair<std::string, Json>>& members() const { return members_; }
    bool boolean() const { return boolean_; }
    // The member of an object with this name, or nullptr.
    const Json* Member(std::string_view name) const;

    // Compact text on one line.
    std::string Write() const;

private:
    Type type_ = Type::kNull;
    bool boolean_ = false;
    std::int64_t integer_ = 0;
    std::string text_;
    std::vector<Json> items_;
    std::vector<std::pair<std::string, Json>> members_;
};

// A JSON string literal with its quotes.
std::string Json_Quote(const std::string& text);

// Reads one JSON document (vorn restore reads a backup): objects, arrays,
// strings, whole numbers, true, false, null; nested at most 32 deep. False
// with the reason (and the byte offset) in *error.
bool Json_Parse(std::string_view text, Json* out, std::string* error);

} // namespace vorn::cli
