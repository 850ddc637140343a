#include "platform/WideText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WideText, BytesBecomeTheCharactersOfTheirValues) {
    struct Case {
        std::string bytes;
        std::u16string wide;
    };
    const Case cases[] = {
        {"", u""},
        {"PhysicalDrive3", u"PhysicalDrive3"},
        {std::string("A\0B", 3), std::u16string(u"A\0B", 3)},
        {"\x7F", u"\x007F"},
        // Above 0x7F: the byte's own value, never its sign extended.
        {"\x80", u"\x0080"},
        {"Caf\xE9", u"Caf\x00E9"},
        {"\xC3\xA9", u"\x00C3\x00A9"}, // not read as UTF-8
        {"\xFF\xFE", u"\x00FF\x00FE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::bytesToWide(c.bytes), c.wide) << c.bytes;
    }
}

// The engine narrows the 16-bit text of its files by keeping each character's
// low byte; widening gives back every character that narrowing kept whole.
TEST(WideText, WideningUndoesTheEnginesNarrowing) {
    for (char16_t c = 0; c <= 0xFF; ++c) {
        const std::string narrow(1, static_cast<char>(c & 0xFF));
        EXPECT_EQ(platform::bytesToWide(narrow), std::u16string(1, c)) << static_cast<int>(c);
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
    EXPECT_EQ(platform::wideToUtf8(platform::bytesToWide("SAS\xB5")), "SAS\xC2\xB5");
}

} // namespace
