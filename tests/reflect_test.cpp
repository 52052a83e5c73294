// SPDX-License-Identifier: MIT
// Reflection registry and the field <-> text conversions.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "reflect/reflect.h"

namespace {

// Fields at chosen offsets: 8 (first member after the vtable pointer), 16 and 44.
struct Spaced : Object {
    Spaced() {
        // Offsets are counted from the start of the object: on a 64-bit build the vtable pointer
        // takes 8 bytes, so raw + 0 is offset 8, raw + 8 is 16 and raw + 36 is 44.
        ReflectAttrMap::instance().registerAttr(this, raw + 0, "int", "a");
        ReflectAttrMap::instance().registerAttr(this, raw + 8, "string", "b");
        // The type text is not kept as given: the attribute list reports "object" for this one,
        // which is what the offset test expects and the no-conversion test builds on.
        ReflectAttrMap::instance().registerAttr(this, raw + 36, "vector<int>", "c");
        // Lower than an offset already registered: dropped.
        ReflectAttrMap::instance().registerAttr(this, raw + 4, "int", "late");
    }
    // A char array needs no alignment padding, so it starts right behind the vtable pointer. Only
    // addresses inside it are used, its contents are not read.
    char raw[64];
};

struct NeverRegistered : Object {};

struct Scalars : Object {
    REFLECT_FIELD(int, i, "i", 0)
    REFLECT_FIELD(bool, b, "b", false)
    REFLECT_FIELD(float, f, "f", 0.0f)
    REFLECT_FIELD(double, d, "d", 0.0)
    REFLECT_FIELD(std::string, s, "s")
};

// Returns a reference into the caller's vector, which therefore has to outlive the result. An
// unknown key throws, so a misspelt name fails the test instead of checking some other field.
const AttrInfo& attrNamed(const std::vector<AttrInfo>& attrs, const char* key) {
    for (const auto& a : attrs) {
        if (std::strcmp(a.key, key) == 0) return a;
    }
    throw std::runtime_error(key);
}

} // namespace

TEST(Reflect, AttributesComeInOffsetOrderAndOnlyOnce) {
    Spaced first;
    const auto attrs = ReflectAttrMap::instance().attrs(first);
    // A second object runs the same registrations again. They must leave the class's record as it
    // was, so both lists have to agree in size and keys.
    Spaced second;
    const auto again = ReflectAttrMap::instance().attrs(second);
    ASSERT_EQ(attrs.size(), 3u);
    EXPECT_EQ(attrs[0].offset, 8);
    EXPECT_EQ(attrs[1].offset, 16);
    EXPECT_EQ(attrs[2].offset, 44);
    EXPECT_STREQ(attrs[0].type, "int");
    EXPECT_STREQ(attrs[1].type, "string");
    EXPECT_STREQ(attrs[2].type, "object");
    ASSERT_EQ(again.size(), attrs.size());
    for (size_t i = 0; i < attrs.size(); ++i)
        EXPECT_STREQ(again[i].key, attrs[i].key);
}

TEST(Reflect, ClassWithoutRecordHasNoAttributes) {
    NeverRegistered n;
    EXPECT_TRUE(ReflectAttrMap::instance().attrs(n).empty());
}

TEST(Reflect, RecordIgnoresOffsetsNotAboveTheHighest) {
    // Drives a record directly, without an object or the registry, so offsets can be plain
    // numbers. After 16 is set, 8 is too low and a second 16 is not higher, so "x" remains the one
    // entry.
    ReflectAttrMap::Data record(12345);
    record.setAttr(16, "int", "x");
    record.setAttr(8, "int", "y");
    record.setAttr(16, "bool", "z");
    const auto attrs = record.attrs();
    ASSERT_EQ(attrs.size(), 1u);
    EXPECT_STREQ(attrs[0].key, "x");
    ReflectAttrMap::Data copy(record);
    ASSERT_EQ(copy.attrs().size(), 1u);
    EXPECT_STREQ(copy.attrs()[0].key, "x");
}

TEST(Reflect, ObjectTextIsItsAddress) {
    Scalars s;
    // The qualified call picks the base version whatever the derived class overrides. The address
    // differs from run to run, so only its prefix can be checked.
    EXPECT_EQ(s.Object::toString().substr(0, 2), "0x");
}

TEST(Reflect, ScalarFieldsToText) {
    Scalars s;
    s.i = -12;
    s.b = true;
    s.f = 0.25f;
    s.d = 0.5;
    s.s = "text";
    const auto attrs = ReflectAttrMap::instance().attrs(s);
    EXPECT_EQ(attrToString(&s, attrNamed(attrs, "i")), "-12");
    EXPECT_EQ(attrToString(&s, attrNamed(attrs, "b")), "true");
    EXPECT_EQ(attrToString(&s, attrNamed(attrs, "f")), "0.250000");
    EXPECT_EQ(attrToString(&s, attrNamed(attrs, "d")), "0.500000");
    EXPECT_EQ(attrToString(&s, attrNamed(attrs, "s")), "text");
}

TEST(Reflect, ScalarFieldsFromText) {
    struct Case {
        const char* key;
        const char* text;
        bool ok;
        int i;
        bool b;
        float f;
        const char* s;
    };
    // Conversion to int stops at the first character that does not fit: "3.700000" gives 3 and "
    // -42xyz" gives -42. Text without digits still succeeds and stores 0, and values out of range
    // stop at INT_MAX or INT_MIN.
    const Case cases[] = {
        {"i", "3.700000", true, 3, false, 0, "keep"},
        {"i", "  -42xyz", true, -42, false, 0, "keep"},
        {"i", "abc", true, 0, false, 0, "keep"},
        {"i", "", true, 7, false, 0, "keep"}, // empty text leaves the field
        {"i", "99999999999", true, INT_MAX, false, 0, "keep"},
        {"i", "-99999999999", true, INT_MIN, false, 0, "keep"},
        {"b", "TrUe", true, 7, true, 0, "keep"},
        {"b", "1", true, 7, false, 0, "keep"},
        {"f", "0.35", true, 7, false, 0.35f, "keep"},
        {"s", "", true, 7, false, 0, ""},
        {"s", "new", true, 7, false, 0, "new"},
    };
    for (const Case& c : cases) {
        Scalars s;
        s.i = 7;
        // The field starts at true in the "b" rows, so that "1" turning it to false shows up as a
        // change.
        s.b = c.key == std::string("b") ? true : false;
        s.s = "keep";
        const auto attrs = ReflectAttrMap::instance().attrs(s);
        EXPECT_EQ(attrFromString(&s, attrNamed(attrs, c.key), c.text), c.ok) << c.text;
        EXPECT_EQ(s.i, c.i) << c.key << " " << c.text;
        if (std::string(c.key) == "b") {
            EXPECT_EQ(s.b, c.b) << c.text;
        }
        EXPECT_FLOAT_EQ(s.f, c.f) << c.text;
        EXPECT_EQ(s.s, c.s) << c.text;
    }
}

TEST(Reflect, ObjectAttributesDoNotConvert) {
    Spaced s;
    const auto attrs = ReflectAttrMap::instance().attrs(s);
    EXPECT_FALSE(attrFromString(&s, attrs[2], "1"));
    EXPECT_EQ(attrToString(&s, attrs[2]), "");
}

TEST(Reflect, NumberConversionsAreDefinedForEveryText) {
    EXPECT_EQ(textToInt("\t\n 12"), 12);
    EXPECT_EQ(textToInt("+5"), 5);
    EXPECT_EQ(textToInt("-"), 0);
    EXPECT_EQ(textToInt("2147483648"), INT_MAX);
    EXPECT_EQ(textToInt("-2147483648"), INT_MIN);
    // Leading zeros must not count towards overflow, however many digits the text has.
    EXPECT_EQ(textToInt("00000000000000000000000000000000001"), 1);
    EXPECT_DOUBLE_EQ(textToDouble("2.5e1"), 25.0);
    EXPECT_EQ(formatFixed(3), "3.000000");
    // 1e300 has 301 digits before the point; the point and six decimals make 308.
    EXPECT_EQ(formatFixed(1e300).size(), 308u);
}
