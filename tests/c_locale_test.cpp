// SPDX-License-Identifier: MIT
// Number text as the C locale has it: the texts are pinned on every platform, and on
// glibc they are compared with printf and strtod over many values, ties included.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "reflect/c_locale.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// A decimal-comma locale under its POSIX or its Windows name; false when neither exists.
bool setCommaLocale() {
    // On failure setlocale returns null and leaves the locale as it was, so the second name is
    // tried only if the first is not installed. The setting holds for the whole process, which is
    // why callers must go back to "C".
    return std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "German_Germany.1252");
}

// Random bit patterns, values of every size with few digits, and exact ties at the last
// digit "%f" and "%.15g" print.
std::vector<double> manyValues(int rounds) {
    std::vector<double> values;
    // The seed is fixed and the C++ standard defines this generator's output exactly, so a failing
    // value comes up again on the next run.
    std::mt19937_64 random(20240611);
    for (int i = 0; i < rounds; ++i) {
        const uint64_t bits = random();
        double d;
        // Any bit pattern is a double of some kind, so this also yields infinities, NaNs and
        // denormals; callers have to cope with them.
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(d);
        // A 24-bit whole number scaled by a power of two from -60 to 19, which gives short values
        // from tiny to large.
        values.push_back(
            std::ldexp(static_cast<double>(bits >> 40), static_cast<int>(bits % 80) - 60));
        // Whole numbers ending in 5 and below 2^53, so the double is exact. Those with sixteen
        // digits, such as 1000000000000005, lie halfway between two 15-digit results.
        values.push_back(static_cast<double>((bits >> 12) / 10 * 10 + 5));
        // Multiples of 1/128, up to 15625. Odd ones have seven decimals ending in 5, such as
        // 0.0078125, and are ties for the six decimals of "%f".
        values.push_back(static_cast<double>(bits % 2000001) / 128.0);
    }
    return values;
}

struct TextCase {
    double value;
    const char* fixed; // "%f"
    const char* g15;   // "%.15g"
    const char* g17;   // "%.17g"
};

// The ties go both ways: 0.0078125 stays at 0.007812 because 2 is even, while 0.0234375 goes up to
// 0.023438 because 7 is odd. The general form changes to an exponent below 1e-4 or when the
// exponent reaches the precision, so 1e15 needs one with 15 digits but not with 17.
const TextCase kTextCases[] = {
    {0.0, "0.000000", "0", "0"},
    {-0.0, "-0.000000", "-0", "-0"},
    {1.5, "1.500000", "1.5", "1.5"},
    {0.1, "0.100000", "0.1", "0.10000000000000001"},
    // Exact ties round to the even digit.
    {0.0078125, "0.007812", "0.0078125", "0.0078125"},
    {0.0234375, "0.023438", "0.0234375", "0.0234375"},
    {1000000000000005.0, "1000000000000005.000000", "1e+15", "1000000000000005"},
    {1000000000000015.0, "1000000000000015.000000", "1.00000000000002e+15", "1000000000000015"},
    {40000.0, "40000.000000", "40000", "40000"},
    {1e-5, "0.000010", "1e-05", "1.0000000000000001e-05"},
    {123456.789, "123456.789000", "123456.789", "123456.789"},
    {2.0 / 3, "0.666667", "0.666666666666667", "0.66666666666666663"},
    {1e21, "1000000000000000000000.000000", "1e+21", "1e+21"},
    {kInf, "inf", "inf", "inf"},
    {-kInf, "-inf", "-inf", "-inf"},
};

struct ReadCase {
    const char* text;
    double value;
};

// Reading takes the longest valid start of the text: "1e" and "1,5" both give 1, and "0x" gives
// the 0 before the x. Text without a number gives 0. The exponent cannot be judged alone:
// 123456789e-330 is still a denormal, while 0.000001e-330 is too small and becomes 0.
const ReadCase kReadCases[] = {
    {" \t\n1.5", 1.5},
    {"+2", 2.0},
    {"-2.5e1x", -25.0},
    {".5", 0.5},
    {"5.", 5.0},
    {"1e", 1.0},
    {"1,5", 1.0},
    {"-0x1.8p1", -3.0},
    {"0X10", 16.0},
    {"0x", 0.0},
    {"--1", 0.0},
    {"+-1", 0.0},
    {"abc", 0.0},
    {"", 0.0},
    {"1e400", kInf},
    {"-1e400", -kInf},
    {"1e-400", 0.0},
    {"0.000001e-330", 0.0},
    {"123456789e-330", 1.23456789e-322},
    {"0x1p1100", kInf},
    {"0x1p-1100", 0.0},
    {"4.9e-324", std::numeric_limits<double>::denorm_min()},
    {"InFinity", kInf},
    {"-inf", -kInf},
    {"123456789012345678901234567890e-10", 12345678901234567890.0},
};

} // namespace

TEST(CLocaleNumbers, TextsAreFixedWhateverTheLocale) {
    // The plain locale comes first, so its checks have already run if the comma locale is missing
    // and the test is skipped.
    for (bool comma : {false, true}) {
        if (comma && !setCommaLocale()) GTEST_SKIP() << "no decimal-comma locale installed";
        for (const TextCase& c : kTextCases) {
            EXPECT_EQ(cLocaleFixed(c.value), c.fixed) << c.fixed;
            EXPECT_EQ(cLocaleGeneral(c.value, 15), c.g15) << c.fixed;
            EXPECT_EQ(cLocaleGeneral(c.value, 17), c.g17) << c.fixed;
        }
        EXPECT_EQ(cLocaleFixed(std::numeric_limits<double>::quiet_NaN()), "nan");
        // One sign, 309 digits, the point and six decimals make 317 characters, so no fixed short
        // buffer may cut the text off.
        EXPECT_EQ(cLocaleFixed(-1e308).size(), 317u);
        for (const ReadCase& c : kReadCases) {
            const double v = cLocaleStrtod(c.text);
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
            // Needed besides the comparison above, because -0.0 == 0.0 is true: "--1" must give a
            // positive zero.
            EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << '"' << c.text << '"';
        }
        EXPECT_TRUE(std::isnan(cLocaleStrtod("nan(0x1)")));
        EXPECT_TRUE(std::signbit(cLocaleStrtod("-nan")));
    }
    // Later tests in the same process compare with printf, which would print a comma if this
    // setting stayed.
    std::setlocale(LC_ALL, "C");
}

TEST(CLocaleNumbers, SameTextsAsTheCLibrary) {
#if defined(_WIN32)
    GTEST_SKIP() << "the Windows C runtime rounds long decimals its own way; the table pins them";
#else
    const std::vector<double> values = manyValues(200000);
    char expected[400];
    for (double d : values) {
        std::snprintf(expected, sizeof expected, "%f", d);
        // Fatal, so the first mismatch ends a run that would otherwise go on through 800000
        // values.
        ASSERT_EQ(cLocaleFixed(d), expected);
        std::snprintf(expected, sizeof expected, "%.15g", d);
        ASSERT_EQ(cLocaleGeneral(d, 15), expected);
        std::snprintf(expected, sizeof expected, "%.17g", d);
        ASSERT_EQ(cLocaleGeneral(d, 17), expected);
        const double back = cLocaleStrtod(expected);
        const double c = std::strtod(expected, nullptr);
        // NaN is unequal even to itself, so two NaNs have to be accepted separately.
        ASSERT_TRUE(back == c || (std::isnan(back) && std::isnan(c))) << expected;
        std::snprintf(expected, sizeof expected, "%a", d);
        // The "%a" text is exact, so the value read must equal d itself and need not be compared
        // with strtod.
        const double hex = cLocaleStrtod(expected);
        ASSERT_TRUE(hex == d || (std::isnan(hex) && std::isnan(d))) << expected;
    }
#endif
}

// cJSON prints and reads the numbers of the analysed file with the C runtime's printf and
// strtod; on every platform the text must be what glibc gives, and read back to the same value.
TEST(CLocaleNumbers, JsonNumbersPrintAndReadAsOnGlibc) {
    for (bool comma : {false, true}) {
        if (comma && !setCommaLocale()) GTEST_SKIP() << "no decimal-comma locale installed";
        for (double d : manyValues(20000)) {
            // JSON has no number for infinity or NaN.
            if (!std::isfinite(d)) continue;
            std::string expected = cLocaleGeneral(d, 15);
            const double test = cLocaleStrtod(expected.c_str());
            const double largest = std::fabs(test) > std::fabs(d) ? std::fabs(test) : std::fabs(d);
            // Follows cJSON's own choice: 15 digits are kept if they read back within one double
            // epsilon, relative to the larger value, and otherwise 17 are used. So 0.1 prints as
            // 0.1, but two thirds misses by more than the allowed 1.5e-16 and prints as
            // 0.66666666666666663.
            if (!(std::fabs(test - d) <= largest * 2.220446049250313e-16))
                expected = cLocaleGeneral(d, 17);
            cJSON* number = cJSON_CreateNumber(d);
            char* text = cJSON_PrintUnformatted(number);
            ASSERT_EQ(std::string(text), expected);
            // Parses the 17-digit text and not the printed one, because the shorter form may be
            // off by the tolerance above and the comparison below is exact.
            cJSON* back = cJSON_Parse(cLocaleGeneral(d, 17).c_str());
            ASSERT_TRUE(back != nullptr && cJSON_IsNumber(back)) << text;
            ASSERT_EQ(back->valuedouble, d) << text;
            cJSON_Delete(back);
            // The printed text belongs to the caller, and it is released only here because the
            // assertions above show it on failure.
            cJSON_free(text);
            cJSON_Delete(number);
        }
    }
    std::setlocale(LC_ALL, "C");
}
