/*
 * Exercises the free string helpers with GoogleTest: trimming, case-aware prefix, suffix and
 * substring checks, upper-casing, in-place replacement, splitting and joining, number and text
 * conversion, hex digit counting and the hex dump formatter. Table-driven tests run each row under
 * a SCOPED_TRACE so a failure names its input. The hex dump tests pin the layout: a two-line
 * header, then one row per 16 bytes with hex shown from high address to low, a zero-padded offset
 * column sized to the last row's offset, and the characters in address order.
 */
#include "os_common/generic/stringUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Pieces = std::vector<std::string>;

TEST(StringUtilsTest, Trimming) {
    // Only the leading run of the six classic white-space characters is dropped; the trailing
    // carriage return and line feed stay.
    EXPECT_EQ(trimLeft(" \t\n\v\f\rab c \r\n"), "ab c \r\n");
    EXPECT_EQ(trimRight(" \t ab c \r\n\v\f"), " \t ab c");
    EXPECT_EQ(trim("  a  b  "), "a  b");
    EXPECT_EQ(trim(" \t\r\n "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim("\xA0x\xA0"), "\xA0x\xA0"); // not white space in the classic locale
}

TEST(StringUtilsTest, PrefixSuffixAndContains) {
    // One row per text and pattern pair; all three helpers get the same case flag, so each is
    // checked on identical input.
    struct Case {
        const char* text;
        const char* pattern;
        bool caseSensitive;
        bool starts;
        bool ends;
        bool contained;
    };
    // An empty pattern matches at both ends and inside any text, the empty text included, while a
    // pattern longer than the text matches nowhere. Ignoring case folds only letters, so the
    // hyphen in "a-b" must still match itself.
    const Case cases[] = {
        {"Abc", "aB", false, true, false, true}, {"Abc", "aB", true, false, false, false},
        {"Abc", "Ab", true, true, false, true},  {"Abc", "BC", false, false, true, true},
        {"Abc", "bc", true, false, true, true},  {"Abc", "", true, true, true, true},
        {"", "", false, true, true, true},       {"Abc", "xAbc", false, false, false, false},
        {"", "a", false, false, false, false},   {"a-b", "A-B", false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern + " / " +
                     (c.caseSensitive ? "exact" : "any case"));
        EXPECT_EQ(startsWith(c.text, c.pattern, c.caseSensitive), c.starts);
        EXPECT_EQ(endsWith(c.text, c.pattern, c.caseSensitive), c.ends);
        EXPECT_EQ(contains(c.text, c.pattern, c.caseSensitive), c.contained);
    }
    // Case folding also applies in the middle of a substring search, not only at the ends.
    EXPECT_TRUE(contains("xxCP0042yy", "cp00", false));
    EXPECT_FALSE(contains("xxCP0042yy", "cp00", true));
}

TEST(StringUtilsTest, UpperCase) {
    // Only ASCII letters are raised; digits, the hyphen and the byte above 0x7F come back
    // unchanged.
    EXPECT_EQ(toUpper("aBc-z9\xE4"), "ABC-Z9\xE4");
}

TEST(StringUtilsTest, ReplaceAll) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
    };
    // Replacements are never rescanned: "aaa" becomes six letters instead of looping, and an "XY"
    // that contains X does not grow again. An empty pattern leaves the text untouched, and
    // removing every match can leave an empty string.
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"a.b.c", ".", "\\", "a\\b\\c"},
        {"abab", "ab", "", ""},
        {"abc", "", "x", "abc"},
        {"", "a", "x", ""},
        {"xyz", "q", "r", "xyz"},
        {"aXbXX", "X", "XY", "aXYbXYXY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        replaceAll(text, c.pattern, c.replacement);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(StringUtilsTest, Split) {
    // With the flag false empty pieces are dropped; with it true every delimiter marks a boundary,
    // so ",a,,b," gives five pieces.
    EXPECT_EQ(split(",a,,b,", ",", false), (Pieces{"a", "b"}));
    EXPECT_EQ(split(",a,,b,", ",", true), (Pieces{"", "a", "", "b", ""}));
    // Either ';' or ' ' splits here, so the second argument is a set of characters, not a
    // sequence.
    EXPECT_EQ(split("a;b c", "; ", false), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(split("abc", ",", true), (Pieces{"abc"}));
    EXPECT_EQ(split("a,b", "", true), (Pieces{"a,b"}));
    // An empty input yields no pieces even when empties are kept, yet a lone delimiter yields two
    // empty pieces.
    EXPECT_EQ(split("", ",", true), Pieces{});
    EXPECT_EQ(split(",", ",", true), (Pieces{"", ""}));
    EXPECT_EQ(split(",,", ",", false), Pieces{});
}

TEST(StringUtilsTest, Join) {
    // The separator may be a string or a single char; empty elements still get their separators,
    // and an empty list gives an empty string.
    EXPECT_EQ(join(Pieces{"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(join(Pieces{"a", "", "c"}, '/'), "a//c");
    EXPECT_EQ(join(Pieces{"only"}, "-"), "only");
    EXPECT_EQ(join(Pieces{}, "-"), "");
    EXPECT_EQ(joinWithBackslash(Pieces{"C:", "dir", "file.txt"}), "C:\\dir\\file.txt");
}

TEST(StringUtilsTest, NumbersToText) {
    // Each integer width is checked at its extreme, so the sign and the full unsigned range print
    // without truncation.
    EXPECT_EQ(toString(static_cast<std::int32_t>(-2147483647 - 1)), "-2147483648");
    EXPECT_EQ(toString(static_cast<std::uint32_t>(4294967295u)), "4294967295");
    EXPECT_EQ(toString(static_cast<std::uint64_t>(18446744073709551615ull)),
              "18446744073709551615");
    // The second argument selects upper-case digits; no leading zeros are added, so 0 prints as
    // one digit and 14 as one letter.
    EXPECT_EQ(toHexString(0, false), "0");
    EXPECT_EQ(toHexString(14, true), "E");
    EXPECT_EQ(toHexString(0xABCDEF0123ull, false), "abcdef0123");
    EXPECT_EQ(toHexString(0xFFFFFFFFFFFFFFFFull, true), "FFFFFFFFFFFFFFFF");
}

TEST(StringUtilsTest, TextToNumbers) {
    struct Case {
        const char* text;
        std::uint32_t asUnsigned;
        std::int32_t asDecimal;
        std::int32_t asHex;
    };
    // Parsing skips leading white space and stops at the first character invalid for the base,
    // keeping what came before (" 12x" gives 12). Text with no digits, or a value past the result
    // type, yields 0: "4294967296" fails as unsigned and "4294967295" fails as int. The hex reader
    // accepts a 0x prefix, while the decimal reader stops at the x after the 0.
    const Case cases[] = {
        {"abc", 0, 0, 0xabc},
        {" 12x", 12, 12, 0x12},
        {"ff", 0, 0, 255},
        {"", 0, 0, 0},
        {"  \t", 0, 0, 0},
        {"-7", static_cast<std::uint32_t>(-7), -7, -7},
        {"4294967295", 4294967295u, 0, 0},
        {"2147483647", 2147483647u, 2147483647, 0},
        {"4294967296", 0, 0, 0},
        {"0x1F", 0, 0, 0x1F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(stringToUnsigned(c.text), c.asUnsigned);
        EXPECT_EQ(stringToInt(c.text, 10), c.asDecimal);
        // Base 8 is expected to give the same result as base 10 for every row.
        EXPECT_EQ(stringToInt(c.text, 8), c.asDecimal);
        EXPECT_EQ(stringToInt(c.text, 16), c.asHex);
    }
}

TEST(StringUtilsTest, HexDigitCount) {
    // Negative values count the digits of their magnitude: -16 needs two, and the most negative
    // int32 needs eight for 80000000.
    const std::pair<std::int32_t, int> cases[] = {
        {0, 1},    {15, 1}, {16, 2},  {255, 2},        {256, 3},
        {-255, 2}, {-1, 1}, {-16, 2}, {0x7FFFFFFF, 8}, {-2147483647 - 1, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexDigitCount(c.first), c.second) << c.first;
    }
}

TEST(StringUtilsTest, HexDumpOfPartialRow) {
    // Five bytes fill one partial row: the 11 absent bytes become 33 spaces of padding on the
    // left, the present bytes read FF down to 41, and the character column shows ABC, then '.' for
    // 00 and FF, then 11 spaces.
    const unsigned char bytes[] = {0x41, 0x42, 0x43, 0x00, 0xFF};
    const std::string expected =
        "0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 |   | 0123456789ABCDEF\n"
        "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- | - | ----------------\n" +
        std::string(33, ' ') + "FF 00 43 42 41 | 0 | ABC.." + std::string(11, ' ') + "\n";
    EXPECT_EQ(hexDump(bytes, sizeof bytes), expected);
}

TEST(StringUtilsTest, HexDumpRowsAndOffsetWidth) {
    std::vector<unsigned char> data(257);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i);
    }
    struct Case {
        size_t count;
        size_t rows;
        size_t width;
    };
    // Each case gives a byte count, the rows it needs (the count rounded up to 16) and the offset
    // width, which is the hex digit count of the last row's offset: 257 bytes need 17 rows, the
    // last at 0x100, so three digits.
    const Case cases[] = {{1, 1, 1}, {16, 1, 1}, {17, 2, 2}, {256, 16, 2}, {257, 17, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const std::string dump = hexDump(data.data(), c.count);
        std::vector<std::string> lines;
        size_t start = 0;
        // Cuts the dump at every line feed; afterwards start sits just past the last one.
        for (size_t end = dump.find('\n'); end != std::string::npos;
             start = end + 1, end = dump.find('\n', start)) {
            lines.push_back(dump.substr(start, end - start));
        }
        ASSERT_EQ(start, dump.size()); // every line ends with a line feed
        // Two header lines precede the data rows.
        ASSERT_EQ(lines.size(), c.rows + 2);
        EXPECT_EQ(lines[0], "0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 | " +
                                std::string(c.width, ' ') + " | 0123456789ABCDEF");
        for (const std::string& line : lines) {
            // 48 columns of hex, "| ", the offset field, " | " and 16 characters; the header and
            // separator lines share this width.
            EXPECT_EQ(line.size(), 48 + 2 + c.width + 3 + 16);
        }
        // The last row's offset is zero-padded to the width and starts right after the first 50
        // columns.
        const std::string lastHex = toHexString((c.rows - 1) * 16, true);
        EXPECT_EQ(lines.back().substr(50, c.width),
                  std::string(c.width - lastHex.size(), '0') + lastHex);
    }
    // A full row: bytes high to low, characters in address order.
    const std::string dump = hexDump(data.data() + 0x40, 16);
    EXPECT_NE(dump.find("4F 4E 4D 4C 4B 4A 49 48 47 46 45 44 43 42 41 40 | 0 | @ABCDEFGHIJKLMNO\n"),
              std::string::npos);
    // Row offsets with zero padding.
    const std::string big = hexDump(data.data(), 257);
    // In a 257-byte dump, the rows at 0x10 and 0x100 are both padded to three digits.
    EXPECT_NE(big.find("| 010 | "), std::string::npos);
    EXPECT_NE(big.find("| 100 | "), std::string::npos);
}

TEST(StringUtilsTest, HexDumpOfNothingIsEmpty) {
    const unsigned char byte = 1;
    // A null buffer or a zero count produces no header either.
    EXPECT_EQ(hexDump(nullptr, 5), "");
    EXPECT_EQ(hexDump(&byte, 0), "");
}
