/*
 * Tests FormatStringV and its buffer-filling forms on printf-style directives over 16-bit text,
 * including %S, %hs, %ls and %I64u, an %n that writes nothing, truncation into a small buffer, and
 * results longer than any fixed buffer.
 */
#include "Source/FormatString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Turns a variadic call into the va_list that FormatStringV takes.
std::u16string F(const char16_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::u16string s = FormatStringV(format, ap);
    va_end(ap);
    return s;
}

TEST(FormatString, Directives) {
    EXPECT_EQ(u"[12:00:01]::basecomp.cpp[42] ",
              F(u"[%s]::%s[%d] ", u"12:00:01", u"basecomp.cpp", 42));
    EXPECT_EQ(u"GetProperty(0x09) - unknown type", F(u"GetProperty(0x%02X) - unknown type", 9));
    EXPECT_EQ(u"build 4294967295", F(u"build %u", 0xFFFFFFFFu));
    EXPECT_EQ(u"-7|  -7|-7  |-007", F(u"%d|%4d|%-4d|%04d", -7, -7, -7, -7));
    EXPECT_EQ(u"0x1F 1f 17", F(u"0x%X %x %o", 31, 31, 15));
    EXPECT_EQ(u"18446744073709551615 -1",
              F(u"%I64u %lld", static_cast<unsigned long long>(-1), -1LL));
    // %S reads a narrow string under a 16-bit format, while %s reads a 16-bit one.
    EXPECT_EQ(u"narrow wide", F(u"%S %s", "narrow", u"wide"));
    EXPECT_EQ(u"narrow wide", F(u"%hs %ls", "narrow", u"wide"));
    EXPECT_EQ(u"ab   |  ab|abc", F(u"%-5s|%4s|%.3s", u"ab", u"ab", u"abcdef"));
    EXPECT_EQ(u"x=Z", F(u"x=%c", u'Z'));
    EXPECT_EQ(u"(null)", F(u"%s", static_cast<const char16_t*>(nullptr)));
    EXPECT_EQ(u"100%", F(u"100%%"));
    EXPECT_EQ(u"1.50", F(u"%.2f", 1.5));
    EXPECT_EQ(u"  5", F(u"%*d", 3, 5));
    // Not a directive, and a format that ends in "%": written as they stand.
    EXPECT_EQ(u"%y 1 %", F(u"%y %d %", 1));
}

TEST(FormatString, NeverWritesThroughAnArgument) {
    int target = 7;
    // %n still consumes its pointer argument, but it writes nothing through it and prints nothing.
    EXPECT_EQ(u"ab", F(u"a%nb", &target));
    EXPECT_EQ(7, target);
}

TEST(FormatString, CallerBuffers) {
    char16_t small[6];
    // small holds 6 units, so five digits plus the terminator fit; six digits return -1.
    EXPECT_EQ(5, FormatString(small, u"%d", 12345));
    EXPECT_EQ(std::u16string(u"12345"), std::u16string(small));
    EXPECT_EQ(-1, FormatString(small, u"%d", 123456));
    EXPECT_EQ(std::u16string(u"12345"), std::u16string(small)); // what fit, terminated
    EXPECT_EQ(-1, FormatStringSafe(small, 0, u"x"));
}

TEST(FormatString, LongTextIsWhole) {
    std::u16string big(5000, u'q');
    std::u16string out = F(u"<%s>", big.c_str());
    // 5000 characters plus the two brackets give 5002, so nothing is cut.
    ASSERT_EQ(5002u, out.size());
    EXPECT_EQ(u'>', out.back());
}

} // namespace
