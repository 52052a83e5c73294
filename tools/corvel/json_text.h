// SPDX-License-Identifier: MIT
// A JSON reader that keeps where each value stands in the text, so the tool can point at a
// line and column. It reads what the library's parser reads: no byte-order mark, numbers as
// strtod takes them, nesting up to 1000 deep, text after the first value ignored; keys are
// looked up ignoring case, and of equal keys the first one counts.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tool {

struct JsonValue {
    enum class Kind { Null, False, True, Number, String, Array, Object };
    Kind kind = Kind::Null;
    double number = 0;
    std::string text;              // string value
    std::size_t offset = 0;        // first character of the value
    std::vector<JsonValue> items;  // array elements or object values
    std::vector<std::string> keys; // object keys, one per value

    bool isObject() const { return kind == Kind::Object; }
    bool isArray() const { return kind == Kind::Array; }
    bool isString() const { return kind == Kind::String; }
    bool isNumber() const { return kind == Kind::Number; }

    // Member by key, ignoring case, the first of equal keys; nullptr when absent or when
    // this is not an object.
    const JsonValue* get(const char* key) const;
    // Elements of an array member; none for an absent member, null or another kind.
    std::vector<const JsonValue*> elements(const char* key) const;
    // A member read as the library reads an int: numbers truncated, numeric strings,
    // booleans as 0/1, anything else 0.
    int getInt(const char* key) const;
    // A member read as the library reads a string: numbers as their "%f" text.
    std::string getString(const char* key) const;
};

struct JsonError {
    std::size_t offset = 0;
    std::string what;
};

// Parses text; false with the place and what was expected when it is not JSON.
bool parseJson(const std::string& text, JsonValue& out, JsonError& error);

// 1-based line and column (in bytes) of offsets into one text.
class LineIndex {
  public:
    explicit LineIndex(const std::string& text);
    std::pair<int, int> at(std::size_t offset) const;

  private:
    std::vector<std::size_t> starts_;
};

} // namespace tool
