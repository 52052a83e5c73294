// SPDX-License-Identifier: MIT
// Number text without the C library's locale: std::to_chars and std::from_chars always use
// '.', and they round exactly, as glibc's printf does.
#include "reflect/c_locale.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

std::string charsOf(double value, std::chars_format format, int precision) {
    // The longest "%f" text is a sign, 309 digits, the point and six decimals.
    char buffer[400];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    if (r.ec != std::errc()) return std::string();
    return std::string(buffer, r.ptr);
}

bool isDigit(char c, bool hex) {
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// Whether a number from_chars found out of range is too large (rather than too small): the
// position of its first significant digit plus its exponent, in digits of its base.
bool tooLarge(const char* p, const char* end, bool hex) {
    long position = 0;
    bool seen = false, point = false;
    for (; p < end && (isDigit(*p, hex) || (*p == '.' && !point)); ++p) {
        if (*p == '.') {
            point = true;
        } else if (!seen && *p != '0') {
            seen = true;
            if (point) --position;
        } else if (!seen && point) {
            --position;
        } else if (seen && !point) {
            ++position;
        }
    }
    long exponent = 0;
    if (p < end && (*p == (hex ? 'p' : 'e') || *p == (hex ? 'P' : 'E'))) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) negative = (*p++ == '-');
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
            if (exponent < 1000000000L) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    // A hexadecimal digit is four binary places; the exponent counts binary places.
    return (hex ? 4 * position : position) + exponent >= 0;
}

} // namespace

std::string cLocaleFixed(double value) {
    return charsOf(value, std::chars_format::fixed, 6);
}

std::string cLocaleGeneral(double value, int precision) {
    return charsOf(value, std::chars_format::general, precision);
}

double cLocaleStrtod(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    // from_chars takes a '-' of its own, which strtod would not take a second time.
    if (*p == '-') return 0.0;
    const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    const char* digits = hex ? p + 2 : p;
    const char* end = digits + std::strlen(digits);
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(
        digits, end, value, hex ? std::chars_format::hex : std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range)
        value = tooLarge(digits, end, hex) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (r.ec != std::errc())
        value = 0.0; // no number; a bare "0x" is the number 0
    return negative ? -value : value;
}

#if !defined(_WIN32)
CLocaleScope::CLocaleScope() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
    if (c_) previous_ = uselocale(c_);
}

CLocaleScope::~CLocaleScope() {
    if (c_) {
        uselocale(previous_);
        freelocale(c_);
    }
}
#else
CLocaleScope::CLocaleScope() = default;
CLocaleScope::~CLocaleScope() = default;
#endif
