// SPDX-License-Identifier: MIT
#include "json_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

namespace tool {

namespace {

// Nesting beyond this is refused, as the library's parser refuses it.
constexpr int kMaxDepth = 1000;

// Parses JSON text by recursive descent into a tree of JsonValue nodes, reads typed values from
// that tree and converts byte offsets into line and column. The parsing methods share one cursor,
// p_: each starts on the first byte of its construct and leaves the cursor just past it on
// success. A false result means error_ has been filled in, and it is passed straight up to
// document, which copies it out. The lookup methods all go through JsonValue::get and answer a
// missing key with a neutral value instead of an error.
class Reader {
  public:
    // Only a reference is kept, so the text must outlive the Reader.
    explicit Reader(const std::string& text) : s_(text) {}

    // Reads one value with optional blanks before it; text after that value is not examined. error
    // is written only on failure.
    bool document(JsonValue& out, JsonError& error) {
        skip();
        if (!value(out, 0)) {
            error = error_;
            // The library's parser takes no byte-order mark; say why the first byte is wrong.
            if (error.offset == 0 && s_.compare(0, 3, "\xEF\xBB\xBF") == 0)
                error.what = "the file starts with a UTF-8 byte-order mark, which is not read";
            return false;
        }
        return true;
    }

  private:
    const std::string& s_;
    std::size_t p_ = 0;
    JsonError error_;

    // Returns false so that callers can fail in one statement. The error offset is wherever p_
    // stands, so a method that wants to point elsewhere must move p_ first, and a later call
    // replaces an earlier message.
    bool fail(const std::string& what) {
        error_ = {p_, what};
        return false;
    }
    // Every byte up to 32 counts as blank, control characters included. Without the unsigned cast,
    // UTF-8 bytes would be negative where char is signed and would be skipped too.
    void skip() {
        while (p_ < s_.size() && static_cast<unsigned char>(s_[p_]) <= 32)
            ++p_;
    }
    // Moves the cursor only on a full match, so a failed try costs nothing and the next
    // alternative can be tested. It does not check what follows: in "[nullx]" the x is left for
    // separator to refuse.
    bool literal(const char* word) {
        const std::size_t n = std::strlen(word);
        if (s_.compare(p_, n, word) != 0) return false;
        p_ += n;
        return true;
    }
    // Describes the byte at the cursor for messages. Anything outside printable ASCII is given in
    // hex, so a message never contains part of a multi-byte character.
    std::string found() const {
        if (p_ >= s_.size()) return "the end of the file";
        const unsigned char c = static_cast<unsigned char>(s_[p_]);
        if (c >= 32 && c < 127) return std::string("'") + static_cast<char>(c) + "'";
        char buf[16];
        std::snprintf(buf, sizeof buf, "byte 0x%02x", c);
        return buf;
    }

    // Callers skip blanks beforehand, so the recorded offset is that of the value's first byte.
    // depth is the number of arrays and objects around this value.
    bool value(JsonValue& v, int depth) {
        v.offset = p_;
        if (p_ >= s_.size()) return fail("expected a value, found the end of the file");
        const char c = s_[p_];
        if (literal("null")) {
            v.kind = JsonValue::Kind::Null;
            return true;
        }
        if (literal("false")) {
            v.kind = JsonValue::Kind::False;
            return true;
        }
        if (literal("true")) {
            v.kind = JsonValue::Kind::True;
            return true;
        }
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            return string(v.text);
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number(v);
        if (c == '[') return array(v, depth);
        if (c == '{') return object(v, depth);
        return fail("expected a value, found " + found());
    }

    bool number(JsonValue& v) {
        std::size_t e = p_;
        // strchr also finds the terminating zero of its list, so the extra test on s_[e] is what
        // stops the scan at a zero byte in the text.
        while (e < s_.size() && std::strchr("0123456789+-.eE", s_[e]) && s_[e])
            ++e;
        // strtod sees only these characters, which keeps it from accepting forms that JSON lacks:
        // for "0x10" it is given just "0".
        const std::string digits = s_.substr(p_, e - p_);
        char* end = nullptr;
        const double d = std::strtod(digits.c_str(), &end);
        if (end == digits.c_str()) return fail("expected a number, found " + found());
        v.kind = JsonValue::Kind::Number;
        v.number = d;
        // The cursor advances by what strtod used, not by the whole run. "1-2" yields 1 and leaves
        // "-2", which the enclosing array or object then refuses.
        p_ += static_cast<std::size_t>(end - digits.c_str());
        return true;
    }

    // Appends a code point as one to four bytes, six bits in each continuation byte. U+20AC takes
    // the three-byte branch and gives E2 82 AC.
    static void utf8(std::string& out, unsigned long cp) {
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

    // The cursor moves only once all four digits are valid, so an error points at the first digit
    // position.
    bool hex4(unsigned long& cp) {
        if (p_ + 4 > s_.size()) return fail("expected four hex digits after \\u");
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = s_[p_ + i];
            if (!std::isxdigit(static_cast<unsigned char>(h)))
                return fail("expected four hex digits after \\u");
            // Setting bit 0x20 turns 'A' to 'F' into lower case, so a single subtraction serves
            // both cases.
            cp = cp * 16 + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(h))
                                                          ? h - '0'
                                                          : (h | 0x20) - 'a' + 10);
        }
        p_ += 4;
        return true;
    }

    // Starts on the opening quote and appends to out. Bytes outside escapes are copied unchanged,
    // so UTF-8 text passes through as it is.
    bool string(std::string& out) {
        const std::size_t start = p_;
        ++p_;
        while (p_ < s_.size() && s_[p_] != '"') {
            if (s_[p_] != '\\') {
                out += s_[p_++];
                continue;
            }
            ++p_;
            // A backslash as the last byte leaves the loop and is reported below as an unclosed
            // string.
            if (p_ >= s_.size()) break;
            const char e = s_[p_++];
            switch (e) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'u': {
                unsigned long cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned long low = 0;
                    if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return fail("expected the second half of a surrogate pair");
                    // Each half contributes ten bits. For D83D and DE00 that is 0x10000 + 0xF400 +
                    // 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp & 0x3FF) << 10) + (low & 0x3FF);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return fail("a lone second half of a surrogate pair");
                }
                utf8(out, cp);
                break;
            }
            default:
                // Steps back so that the error points at the character after the backslash.
                --p_;
                return fail(std::string("unknown escape '\\") + e + "'");
            }
        }
        if (p_ >= s_.size()) {
            // The error is placed at the opening quote, because the end of the file would not show
            // which string was left open.
            p_ = start;
            return fail("string without its closing '\"'");
        }
        ++p_;
        return true;
    }

    // After a member of an array or object: ',' means another follows (more), `close` ends it.
    bool separator(char close, bool& more) {
        skip();
        if (p_ < s_.size() && (s_[p_] == ',' || s_[p_] == close)) {
            more = s_[p_++] == ',';
            return true;
        }
        return fail(std::string("expected ',' or '") + close + "', found " + found());
    }

    // The outermost array has depth 0, so 1000 levels are accepted and the next is refused, which
    // bounds the recursion and its stack use.
    bool array(JsonValue& v, int depth) {
        if (depth >= kMaxDepth) return fail("nesting deeper than 1000 arrays and objects");
        v.kind = JsonValue::Kind::Array;
        ++p_;
        skip();
        if (p_ < s_.size() && s_[p_] == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            skip();
            // The element is added first and parsed in place. The reference stays valid because
            // the nested call grows only the element's own lists. After a comma a value is
            // required, so "[1,]" fails at the bracket.
            v.items.emplace_back();
            if (!value(v.items.back(), depth + 1)) return false;
            bool more = false;
            if (!separator(']', more)) return false;
            if (!more) return true;
        }
    }

    bool object(JsonValue& v, int depth) {
        if (depth >= kMaxDepth) return fail("nesting deeper than 1000 arrays and objects");
        v.kind = JsonValue::Kind::Object;
        ++p_;
        skip();
        if (p_ < s_.size() && s_[p_] == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            skip();
            if (p_ >= s_.size() || s_[p_] != '"')
                return fail("expected a key in double quotes, found " + found());
            std::string key;
            if (!string(key)) return false;
            skip();
            if (p_ >= s_.size() || s_[p_] != ':') return fail("expected ':', found " + found());
            ++p_;
            skip();
            // keys and items grow together, so keys[i] always names items[i]. Duplicate keys are
            // all stored.
            v.keys.push_back(std::move(key));
            v.items.emplace_back();
            if (!value(v.items.back(), depth + 1)) return false;
            bool more = false;
            if (!separator('}', more)) return false;
            if (!more) return true;
        }
    }
};

// The fraction is dropped towards zero, so -2.9 gives -2, while 1e10 gives the largest int.
int toInt(double v) {
    // Out-of-range and NaN values would be undefined to convert; clamp them instead.
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

} // namespace

// Compares without regard to case, so "type" finds "Type", and the first match wins among
// duplicates. The pointer refers into this object's items and is valid only while they are
// unchanged.
const JsonValue* JsonValue::get(const char* key) const {
    if (kind != Kind::Object) return nullptr;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (strcasecmp(keys[i].c_str(), key) == 0) return &items[i];
    }
    return nullptr;
}

// A missing key, a value that is not an array and an empty array all give an empty list, so
// callers can loop without checking.
std::vector<const JsonValue*> JsonValue::elements(const char* key) const {
    std::vector<const JsonValue*> out;
    const JsonValue* a = get(key);
    if (a && a->isArray()) {
        for (const JsonValue& e : a->items)
            out.push_back(&e);
    }
    return out;
}

// Absent, null and false all read as 0 and cannot be told apart here. Strings are converted by
// their leading number: "12ab" gives 12 and "abc" gives 0.
int JsonValue::getInt(const char* key) const {
    const JsonValue* v = get(key);
    if (!v) return 0;
    if (v->kind == Kind::Number) return toInt(v->number);
    if (v->kind == Kind::String) return toInt(std::strtod(v->text.c_str(), nullptr));
    if (v->kind == Kind::True) return 1;
    return 0;
}

std::string JsonValue::getString(const char* key) const {
    const JsonValue* v = get(key);
    if (!v) return {};
    if (v->kind == Kind::String) return v->text;
    if (v->kind == Kind::Number) {
        char buf[64];
        // Six decimals are always written, so the number 5 becomes "5.000000".
        std::snprintf(buf, sizeof buf, "%f", v->number);
        return buf;
    }
    return {};
}

// Clearing out first removes anything left from an earlier parse. After a failure it may hold the
// part read so far.
bool parseJson(const std::string& text, JsonValue& out, JsonError& error) {
    out = JsonValue{};
    return Reader(text).document(out, error);
}

// Stores the offset at which each line begins, in ascending order. "ab\ncd" gives 0 and 3, and an
// empty text still has its first line at 0.
LineIndex::LineIndex(const std::string& text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') starts_.push_back(i + 1);
    }
}

std::pair<int, int> LineIndex::at(std::size_t offset) const {
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    const std::size_t line = static_cast<std::size_t>(it - starts_.begin());
    return {static_cast<int>(line), static_cast<int>(offset - starts_[line - 1] + 1)};
}

} // namespace tool
