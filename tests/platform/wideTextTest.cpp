#include "platform/WideText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Narrow text is read as UTF-8 where it is well formed; any other byte is
// the character of its value.
TEST(WideText, NarrowTextWidensAsUtf8ElseByteByByte) {
    struct Case {
        std::string narrow;
        std::u16string wide;
    };
    const Case cases[] = {
        {"", u""},
        {"PhysicalDrive3", u"PhysicalDrive3"},
        {std::string("A\0B", 3), std::u16string(u"A\0B", 3)},
        {"\x7F", u"\x007F"},
        {"s\xC3\xA9lection-\xE5\x85\xA8", u"s\x00E9lection-\x5168"},
        {"\xE2\x80\x93", u"\x2013"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"}, // one character, a surrogate pair
        // Bytes that are no UTF-8: each its own character, never its sign
        // extended, never a replacement character.
        {"\x80", u"\x0080"},
        {"Caf\xE9", u"Caf\x00E9"},
        {"SAS\xB5", u"SAS\x00B5"},
        {"\xFF\xFE", u"\x00FF\x00FE"},
        {"\xC3", u"\x00C3"},                               // cut short at the end
        {"\xC3(", u"\x00C3("},                             // cut short by the next character
        {"\xC0\xAF", u"\x00C0\x00AF"},                     // an overlong "/"
        {"\xED\xA0\x80", u"\x00ED\x00A0\x0080"},           // a surrogate's form
        {"\xF4\x90\x80\x80", u"\x00F4\x0090\x0080\x0080"}, // above the last plane
        {"\xE9\xC3\xA9", u"\x00E9\x00E9"},                 // both kinds in one text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::textToWide(c.narrow), c.wide) << c.narrow;
        EXPECT_EQ(platform::fileNameToWide(c.narrow), c.wide) << c.narrow;
    }
}

// Every 16-bit text but one holding a lone surrogate has a narrow form that
// widens back to it; the engine's own text (UTF-8) comes back byte for byte.
TEST(WideText, NarrowingAndWideningAreOneRule) {
    const std::u16string texts[] = {
        u"", u"C:\\cp\\s\x00E9lection-\x5168.xml", u"\x00B5\x00FF", u"\xD83D\xDE00", u"\xFFFF",
    };
    for (const std::u16string& wide : texts) {
        std::string narrow;
        ASSERT_TRUE(platform::textFromWide(wide, narrow));
        EXPECT_EQ(platform::textToWide(narrow), wide);
        EXPECT_EQ(platform::wideToUtf8(platform::textToWide(narrow)), narrow);
    }
    for (const std::u16string& lone :
         {std::u16string(u"found\xD800.xml"), std::u16string(u"sel\xDC00.xml"),
          std::u16string(1, 0xDBFF)}) {
        std::string narrow;
        EXPECT_FALSE(platform::textFromWide(lone, narrow));
        EXPECT_FALSE(platform::fileNameFromWide(lone, narrow));
    }
}

TEST(WideText, Utf16BecomesUtf8) {
    struct Case {
        std::u16string wide;
        std::string utf8;
    };
    const Case cases[] = {
        {u"", ""},
        {u"\\\\.\\Scsi0:", "\\\\.\\Scsi0:"},
        {u"\x0080", "\xC2\x80"},
        {u"Caf\x00E9", "Caf\xC3\xA9"},
        {u"\x07FF\x0800", "\xDF\xBF\xE0\xA0\x80"},
        {u"\x20AC", "\xE2\x82\xAC"},
        {u"\xFFFF", "\xEF\xBF\xBF"},
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"}, // a surrogate pair is one character
        // A lone surrogate, wherever it stands, has no UTF-8 form.
        {u"a\xD83D", "a\xEF\xBF\xBD"},
        {u"\xDE00z", "\xEF\xBF\xBDz"},
        {u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::wideToUtf8(c.wide), c.utf8) << c.utf8;
    }
}

// A device's byte above 0x7F that reaches UTF-8 text (a log line, an address
// line) comes out as the character it stood for.
TEST(WideText, DeviceBytesReachUtf8AsTheirCharacters) {
    EXPECT_EQ(platform::wideToUtf8(platform::textToWide("SAS\xB5")), "SAS\xC2\xB5");
}

} // namespace
