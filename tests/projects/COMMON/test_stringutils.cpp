/*
 * Pins down the results of the Common text and number helpers and of ConvertByteOrder, one
 * expected value per call. Covered are decimal and hex rendering, decimal parsing with wraparound,
 * trimming, fixed-width fields, hex parsing, rounding to multiples of five, and the bounded
 * copies. Many rows feed null pointers, empty text, overlong input or out-of-range numbers, so the
 * expectations document those edge cases. The bounded-copy tests also check what is left in the
 * destination after a refused copy.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "projects/COMMON/byteorder.h"
#include "projects/COMMON/stringutils.h"

namespace {

TEST(NumberText, DecimalForms) {
    // The minimum is written as -2147483647 - 1 because the literal 2147483648 does not fit in an
    // int, and negating it would not give an int.
    EXPECT_EQ(Common::ToString(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(Common::ToString(-1), "-1");
    EXPECT_EQ(Common::ToString(0), "0");
    EXPECT_EQ(Common::UShortToString(65535), "65535");
    EXPECT_EQ(Common::ToString(static_cast<unsigned char>(255)), "255");
    EXPECT_EQ(Common::ToString(4294967295u), "4294967295");
    EXPECT_EQ(Common::ToString(0ull), "0");
    EXPECT_EQ(Common::ToString(18446744073709551615ull), "18446744073709551615");
    EXPECT_EQ(Common::ToString(1000ull), "1000");
    // Doubles are rendered with six decimals, so 3.14 becomes "3.140000".
    EXPECT_EQ(Common::DoubleToString(3.14), "3.140000");
    EXPECT_EQ(Common::DoubleToString(-0.5), "-0.500000");
    // Pointers are rendered in decimal rather than hex, and null renders as "0".
    EXPECT_EQ(Common::PointerToString(reinterpret_cast<const void*>(std::uintptr_t{1234567})),
              "1234567");
    EXPECT_EQ(Common::PointerToString(nullptr), "0");
}

TEST(NumberText, HexForms) {
    EXPECT_EQ(Common::ByteToHexString(0xFF), "FF");
    EXPECT_EQ(Common::ByteToHexString(0x05), "05");
    EXPECT_EQ(Common::ByteToHexString(0x0A), "0A");
    // ToHexString always gives eight upper-case digits, padding 0x12AB with four zeros.
    EXPECT_EQ(Common::ToHexString(0x12ABu), "000012AB");
    EXPECT_EQ(Common::ToHexString(0xDEADBEEFu), "DEADBEEF");

    const unsigned char bytes[] = {0x50, 0x0A, 0xC3};
    // The separator goes only between bytes, so one byte or none yields no separator. A null byte
    // pointer yields empty text whatever the count.
    EXPECT_EQ(Common::BytesToHexString(bytes, 2, ":"), "50:0A");
    EXPECT_EQ(Common::BytesToHexString(bytes, 1, ":"), "50");
    EXPECT_EQ(Common::BytesToHexString(bytes, 3, ""), "500AC3");
    EXPECT_EQ(Common::BytesToHexString(bytes, 0, ":"), "");
    EXPECT_EQ(Common::BytesToHexString(nullptr, 3, ":"), "");
}

// Leading blanks and a single plus sign are skipped, and parsing stops at the first non-digit.
// Text without digits gives 0, overwriting the earlier 7. "-1" wraps to 65535.
TEST(DecimalParsing, NarrowWidthsWrapAndSkipLeadingSpace) {
    std::uint16_t u16 = 7;
    Common::ParseInt16(u16, "  +42x");
    EXPECT_EQ(u16, 42);
    Common::ParseInt16(u16, "-1");
    EXPECT_EQ(u16, 65535);
    Common::ParseInt16(u16, "x42");
    EXPECT_EQ(u16, 0);
    Common::ParseInt16(u16, "");
    EXPECT_EQ(u16, 0);

    std::uint8_t u8 = 7;
    // Values wrap modulo 256: "256" gives 0 and "300" gives 300 - 256 = 44.
    Common::ParseInt8(u8, "256");
    EXPECT_EQ(u8, 0);
    Common::ParseInt8(u8, "300");
    EXPECT_EQ(u8, 44);
    Common::ParseInt8(u8, "-1");
    EXPECT_EQ(u8, 255);
    EXPECT_EQ(Common::StringToInt8("\t\n 12abc"), 12);

    std::uint64_t u64 = 0;
    Common::ParseInt64(u64, "18446744073709551615");
    EXPECT_EQ(u64, 18446744073709551615ull);
    // 70000 wraps modulo 65536 to 4464.
    EXPECT_EQ(Common::StringToInt16("70000"), 70000 % 65536);

    EXPECT_EQ(Common::StringToInt64("  -42abc"), -42);
    // A sign without digits gives 0.
    EXPECT_EQ(Common::StringToInt64("+"), 0);
    EXPECT_EQ(Common::StringToInt64("9000000000"), 9000000000LL);
    // A NUL ends the text; it is not skipped like white space.
    EXPECT_EQ(Common::StringToInt64(std::string("\0"
                                                "5",
                                                2)),
              0);
}

// Each row feeds ParseDecimalInt a text and gives the expected int32. Results wrap modulo 2^32:
// "2147483648" becomes the minimum, "4294967295" becomes -1 and "4294967296" becomes 0.
TEST(DecimalParsing, ParseDecimalIntEdgeTable) {
    struct Row {
        std::string text;
        std::int32_t value;
    };
    const Row rows[] = {
        {"", 0},
        {"   ", 0},
        {"abc", 0},
        {"+", 0},
        {"-", 0},
        {"42", 42},
        {" \t 42", 42},
        {"+42", 42},
        {"-42", -42},
        {" \t-12ab", -12},
        {"12ab", 12},
        {"1 2", 1},
        {"3.9", 3},
        {"0x1F", 0},
        {"- 5", 0}, // no blank after the sign
        {"+-5", 0}, // at most one sign
        {"--5", 0},
        {"007", 7},
        {"\v\f\r\n9", 9},
        {"\xA0"
         "9",
         0}, // only the six ASCII blanks are skipped
        {"2147483647", 2147483647},
        {"2147483648", std::numeric_limits<std::int32_t>::min()},
        {"4294967295", -1},
        {"4294967296", 0},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {std::string("5\0"
                     "7",
                     3),
         5}, // a NUL byte ends the text
        {std::string("\0"
                     "5",
                     2),
         0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Common::ParseDecimalInt(row.text), row.value) << "text \"" << row.text << "\"";
    }
    // Unsigned identities keep every bit.
    EXPECT_EQ(static_cast<std::uint32_t>(Common::ParseDecimalInt("3349230149")), 0xC7A13245u);
}

TEST(TextEditing, TrimAndUpper) {
    // Trim removes NUL bytes as well as white space at both ends but keeps the blank between "a"
    // and "b".
    EXPECT_EQ(Common::Trim(std::string(" \0 \t\0", 5)), "");
    EXPECT_EQ(Common::Trim(std::string("\0 a b \r\n\0", 9)), "a b");
    EXPECT_EQ(Common::TrimLeft("  a "), "a ");
    EXPECT_EQ(Common::TrimRight("  a "), "  a");
    EXPECT_EQ(Common::ToUpper("abc-XyZ 09"), "ABC-XYZ 09");
    EXPECT_TRUE(Common::IsSpaceOrNul('\0'));
    EXPECT_TRUE(Common::IsSpaceOrNul('\v'));
    EXPECT_FALSE(Common::IsSpaceOrNul('a'));
}

TEST(FixedFields, StopAtZeroOrLength) {
    const char field[8] = {'A', 'B', 0, 'C', 0, 0, 0, 0};
    // Reading stops at the first zero byte, so the 'C' after it is ignored.
    EXPECT_EQ(Common::FixedFieldToString(field, sizeof field), "AB");
    const char full[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    // A field filled to its length without a zero yields all eight characters and nothing past
    // them.
    EXPECT_EQ(Common::FixedFieldToString(full, sizeof full), "12345678");
    EXPECT_EQ(Common::FixedFieldToString2(full, 3), "123");
    EXPECT_EQ(Common::FixedFieldToString(nullptr, 8), "");
    EXPECT_EQ(Common::FixedFieldToString(full, 0), "");

    const unsigned char version[8] = {'1', '.', '2', '0', ' ', ' ', 0, 'x'};
    // The expected result drops the blanks before the zero byte and ignores the 'x' after it.
    EXPECT_EQ(Common::BytesToDottedString(version, 8), "1.20");
    EXPECT_EQ(Common::BytesToDottedString(nullptr, 8), "");
}

// The table shows results that follow the last two characters: "ABC" yields 0xBC and "G5" yields
// 5. A trailing non-hex character, as in "5G", yields 0, and so do a bare 0x or X. Lower-case
// digits are accepted.
TEST(HexParsing, HexByteToValue) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"0x1F", 0x1F}, {"ABC", 0xBC}, {"G5", 5}, {"5G", 0},    {"", 0},
                 {"0x", 0},      {"x5", 5},     {"X", 0},  {"ff", 0xFF}, {"0X0a", 0x0A}};
    for (const auto& c : cases) {
        EXPECT_EQ(Common::HexByteToValue(c.text), c.value) << c.text;
    }
}

TEST(HexParsing, BytesAndUInt32) {
    // Characters are taken in pairs. Here the odd last "F" becomes its own byte 0x0F, unlike in
    // HexStringToBytes below.
    EXPECT_EQ(Common::HexStringToByteString("0A1bF"), std::string("\x0A\x1B\x0F", 3));

    unsigned char buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    Common::HexStringToBytes("0102030", buffer, sizeof buffer);
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[1], 0x02);
    EXPECT_EQ(buffer[2], 0x03);
    EXPECT_EQ(buffer[3], 0xEE); // the odd last character is not a pair
    // The length 2 limits the writes, so buffer[2] still holds 0x03 from the call before.
    Common::HexStringToBytes("AABBCCDDEEFF", buffer, 2);
    EXPECT_EQ(buffer[1], 0xBB);
    EXPECT_EQ(buffer[2], 0x03); // beyond the given length: untouched
    // A null buffer is accepted without a write.
    Common::HexStringToBytes("AABB", nullptr, 2);

    const struct {
        const char* text;
        int result;
        std::uint32_t out;
    } cases[] = {{"ffffffff", 0, 0xFFFFFFFFu},
                 {"123456789", 2, 99},
                 {"12G4", 4, 4},
                 {"", 1, 99},
                 {"0", 0, 0},
                 {"aB", 0, 0xAB}};
    for (const auto& c : cases) {
        // out starts at 99 in every row, so rows that expect 99 show that the call left out
        // untouched. Those are the nine-digit text, which returns 2, and the empty text, which
        // returns 1.
        std::uint32_t out = 99;
        EXPECT_EQ(Common::HexStringToUInt32(c.text, out), c.result) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
}

TEST(Rounding, MultipleOfFive) {
    const int cases[][2] = {{0, 0}, {1, 0},  {2, 0},     {3, 5},     {4, 5},     {5, 5},
                            {7, 5}, {8, 10}, {252, 250}, {253, 255}, {254, 255}, {255, 255}};
    for (const auto& c : cases) {
        // Each value goes to the nearest multiple of five, so 2 goes down to 0 and 3 goes up to 5.
        // No value lies exactly halfway. 253 and 254 reach 255 without leaving the byte range.
        EXPECT_EQ(Common::RoundToMultipleOf5(static_cast<std::uint8_t>(c[0])), c[1]) << c[0];
    }
}

TEST(BoundedCopy, Memcpy) {
    unsigned char dst[4] = {1, 2, 3, 4};
    const unsigned char src[6] = {9, 8, 7, 6, 5, 4};

    // A count of 0 succeeds even with null pointers. The file and line arguments are optional.
    EXPECT_EQ(Common::SafeMemcpy(nullptr, 0, nullptr, 0, __FILE__, __LINE__), 0);
    EXPECT_EQ(Common::SafeMemcpy(dst, sizeof dst, nullptr, 0), 0);
    EXPECT_EQ(dst[0], 1); // count 0 touches nothing

    // Returns 0 on success; the other codes are checked only as the numbers given.
    EXPECT_EQ(Common::SafeMemcpy(nullptr, 4, src, 2), 22);

    EXPECT_EQ(Common::SafeMemcpy(dst, sizeof dst, src, 4), 0);
    EXPECT_EQ(std::memcmp(dst, src, 4), 0);

    // Six bytes do not fit in four, and the refused copy zeroes the whole destination.
    EXPECT_EQ(Common::SafeMemcpy(dst, sizeof dst, src, 6), 34);
    EXPECT_EQ(std::memcmp(dst, "\0\0\0\0", 4), 0);

    unsigned char again[3] = {1, 2, 3};
    // A null source with a non-zero count also zeroes the destination.
    EXPECT_EQ(Common::SafeMemcpy(again, sizeof again, nullptr, 2), 22);
    EXPECT_EQ(std::memcmp(again, "\0\0\0", 3), 0);
}

TEST(BoundedCopy, StringCopies) {
    char dst[6];

    std::strcpy(dst, "xx");
    EXPECT_EQ(Common::SafeStrcpy(dst, sizeof dst, "hello"), 0);
    EXPECT_STREQ(dst, "hello");
    // "hello!" needs 7 bytes with its terminator but dst holds 6, so the copy is refused and dst
    // is emptied.
    EXPECT_EQ(Common::SafeStrcpy(dst, sizeof dst, "hello!"), 34);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(Common::SafeStrcpy(dst, sizeof dst, nullptr), 22);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(Common::SafeStrcpy(nullptr, 6, "a"), 22);
    // A destination size of 0 is refused like a null destination.
    EXPECT_EQ(Common::SafeStrcpy(dst, 0, "a"), 22);

    std::strcpy(dst, "ab");
    EXPECT_EQ(Common::SafeStrcat(dst, sizeof dst, "cde"), 0);
    EXPECT_STREQ(dst, "abcde");
    // "abcde" plus "f" needs 7 bytes, so the append is refused and the whole destination is
    // emptied.
    EXPECT_EQ(Common::SafeStrcat(dst, sizeof dst, "f"), 34);
    EXPECT_STREQ(dst, "");
    std::memset(dst, 'z', sizeof dst); // not terminated within its size
    // A destination with no terminator within its size is refused, and its first byte is set to
    // zero.
    EXPECT_EQ(Common::SafeStrcat(dst, sizeof dst, "a"), 22);
    EXPECT_EQ(dst[0], '\0');

    EXPECT_EQ(Common::SafeStrncpy(dst, sizeof dst, "abcdefgh", 3), 0);
    EXPECT_STREQ(dst, "abc");
    // Six characters plus a terminator do not fit in six bytes.
    EXPECT_EQ(Common::SafeStrncpy(dst, sizeof dst, "abcdefgh", 6), 34);
    EXPECT_STREQ(dst, "");
    // SafeTruncate copies as much as fits, five characters, and returns 80 instead of 0.
    EXPECT_EQ(Common::SafeStrncpy(dst, sizeof dst, "abcdefgh", Common::SafeTruncate), 80);
    EXPECT_STREQ(dst, "abcde");
    EXPECT_EQ(Common::SafeStrncpy(nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(Common::SafeStrncpy(dst, sizeof dst, nullptr, 2), 22);

    std::strcpy(dst, "ab");
    // Only the first two characters of the source are appended: "ab" plus "cd".
    EXPECT_EQ(Common::SafeStrncat(dst, sizeof dst, "cdefg", 2), 0);
    EXPECT_STREQ(dst, "abcd");
    EXPECT_EQ(Common::SafeStrncat(dst, sizeof dst, "efg", 2), 34);
    EXPECT_STREQ(dst, "");
    std::strcpy(dst, "abc");
    // With SafeTruncate, "abc" gains the two characters "de" that still fit, and the call returns
    // 80.
    EXPECT_EQ(Common::SafeStrncat(dst, sizeof dst, "defg", Common::SafeTruncate), 80);
    EXPECT_STREQ(dst, "abcde");
    // A count of 0 with a null source succeeds and leaves dst as it was.
    EXPECT_EQ(Common::SafeStrncat(dst, sizeof dst, nullptr, 0), 0);
    EXPECT_STREQ(dst, "abcde");
}

struct Sample {
    std::uint32_t a;
    std::uint16_t b;
};

// The expectations require both fields to keep their values after ConvertByteOrder.
TEST(ByteOrder, LeavesStructuresUnchanged) {
    Sample s{0x11223344u, 0x5566};
    Common::ConvertByteOrder(s);
    EXPECT_EQ(s.a, 0x11223344u);
    EXPECT_EQ(s.b, 0x5566);
}

} // namespace
