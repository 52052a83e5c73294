// SPDX-License-Identifier: MIT
// Number text as the C locale writes and reads it, whatever locale the host has set: the
// analysed file, the log and the catalogue must not change with the host's decimal point.
#pragma once

#include <string>

#if !defined(_WIN32)
#include <locale.h>
#endif

// "%f": six decimals, never an exponent.
std::string cLocaleFixed(double value);
// "%.<precision>g" (precision 1 to 17).
std::string cLocaleGeneral(double value, int precision);
// strtod: leading white space, a sign, decimal or "0x" hexadecimal digits, "inf",
// "infinity", "nan"; what follows the number is ignored, and text that holds none reads as 0.
// A value too large reads as an infinity, one too small as 0.
double cLocaleStrtod(const char* text);

// While it lives, the calling thread works in the C locale (other threads keep theirs), so
// whatever the thread formats or reads during a call does too. Windows has no thread locale
// the C runtime shares with the host, so there it does nothing; the library's own number
// text never goes through the C runtime's locale.
class CLocaleScope {
  public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

  private:
#if !defined(_WIN32)
    locale_t c_;
    locale_t previous_ = static_cast<locale_t>(0);
#endif
};
