/*
 * Tests CStr and the free text helpers: comparison and search that ignore case, the
 * GetBuffer/ReleaseBuffer working buffer, case conversion, Mid, copies, PCI hardware IDs, and
 * bounded copy and concatenation.
 */
#include "Source/Str.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CStr, CompareIgnoresCaseAndNullGivesOne) {
    CStr s(u"abc");
    EXPECT_EQ(0, s.Compare(u"ABC"));
    // Any string compares greater than null, and a default CStr equals "".
    EXPECT_EQ(1, s.Compare(nullptr));
    EXPECT_LT(s.Compare(u"abd"), 0);
    EXPECT_GT(s.Compare(u"ab"), 0);
    EXPECT_EQ(0, CStr().Compare(u""));
}

TEST(CStr, FindIsCaseInsensitive) {
    CStr s(u"pci\\ven_1&dev_2");
    EXPECT_EQ(10, s.Find(u"DEV"));
    EXPECT_EQ(0, s.Find(u"PCI"));
    EXPECT_EQ(-1, s.Find(u"subsys"));
    // An empty pattern gives -1, not 0, as does null.
    EXPECT_EQ(-1, s.Find(u""));
    EXPECT_EQ(-1, s.Find(nullptr));
}

TEST(CStr, WorkingBufferCopiesInAndOut) {
    CStr s(u"abcdef");
    // GetBuffer(4) copies in at most 3 characters, and ReleaseBuffer(0) measures the length up to
    // the terminator, so edits made in the buffer are kept.
    char16_t* b = s.GetBuffer(4); // room for three characters
    EXPECT_EQ(std::u16string(u"abc"), std::u16string(b));
    b[1] = u'X';
    s.ReleaseBuffer(0);
    EXPECT_EQ(std::u16string(u"aXc"), s.GetStdString());

    // Size 0 means the current length plus one. ReleaseBuffer(2) keeps only the first two
    // characters.
    b = s.GetBuffer(0); // length + 1
    b[0] = u'Q';
    s.ReleaseBuffer(2);
    EXPECT_EQ(std::u16string(u"QX"), s.GetStdString());

    // A length beyond the buffer is cut to it.
    b = s.GetBuffer(3);
    s.ReleaseBuffer(50);
    EXPECT_EQ(std::u16string(u"QX"), s.GetStdString());

    // Without a working buffer nothing changes.
    s.ReleaseBuffer(1);
    EXPECT_EQ(std::u16string(u"QX"), s.GetStdString());
}

TEST(CStr, CaseMidAndCopies) {
    CStr s(u"Mixed Case 1");
    s.MakeUpper();
    EXPECT_EQ(std::u16string(u"MIXED CASE 1"), s.GetStdString());
    s.MakeLower();
    EXPECT_EQ(std::u16string(u"mixed case 1"), s.GetStdString());
    // Mid clips to the end: (11, 40) gives the last character, while a start past the end or a
    // count of 0 gives an empty string.
    EXPECT_EQ(std::u16string(u"case"), s.Mid(6, 4).GetStdString());
    EXPECT_EQ(std::u16string(u"1"), s.Mid(11, 40).GetStdString());
    EXPECT_TRUE(s.Mid(40, 2).IsEmpty());
    EXPECT_TRUE(s.Mid(2, 0).IsEmpty());

    // The copy is independent, so appending to it leaves s unchanged.
    CStr copy(s);
    copy += u"!";
    EXPECT_EQ(std::u16string(u"mixed case 1"), s.GetStdString());
    EXPECT_EQ(std::u16string(u"mixed case 1!"), copy.GetStdString());
    s = copy;
    EXPECT_EQ(13, s.GetLength());
    s = static_cast<const char16_t*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(TextHelpers, FindNoCase) {
    EXPECT_EQ(0, FindNoCase(u"/VERBOSE_LOG /consoleout", u"/verbose_log"));
    // 13 is the position after "/VERBOSE_LOG " (12 characters and a space).
    EXPECT_EQ(13, FindNoCase(u"/VERBOSE_LOG /consoleout", u"/CONSOLEOUT"));
    EXPECT_EQ(-1, FindNoCase(u"abc", u""));
    EXPECT_EQ(-1, FindNoCase(u"abc", u"abcd"));
    EXPECT_EQ(-1, FindNoCase(u"abc", u"x"));
    EXPECT_EQ(-1, FindNoCase(nullptr, u"x"));
}

TEST(TextHelpers, TrimTrailingBlanks) {
    // Only trailing spaces, tabs, CR and LF go, and blanks inside the text stay.
    char16_t model[] = u"Vantrel Node 4200 \r\n";
    EXPECT_EQ(std::u16string(u"Vantrel Node 4200"), std::u16string(TrimTrailingBlanks(model)));
    char16_t blanks[] = u" \t \r\n";
    EXPECT_EQ(std::u16string(), std::u16string(TrimTrailingBlanks(blanks)));
    char16_t inner[] = u"a b";
    EXPECT_EQ(std::u16string(u"a b"), std::u16string(TrimTrailingBlanks(inner)));
}

TEST(TextHelpers, MakePciHardwareId) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"1A2B3C4D", u"PCI\\VEN_1A2B&DEV_3C4D"},
        {u"1A2B3C4D5E6F7081", u"PCI\\VEN_1A2B&DEV_3C4D&SUBSYS_70815E6F"},
        {u"1A2B3C4D5E6F", u""},
        {u"", u""},
        {nullptr, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::u16string(c.out), MakePciHardwareId(c.in).GetStdString());
}

TEST(TextHelpers, BoundedCopyAndConcatenation) {
    char16_t buf[6];
    // The size counts the terminator, so 6 holds five characters. On overflow the buffer keeps a
    // truncated copy, "abcde", and the result is kStrSafeInsufficientBuffer.
    EXPECT_EQ(kStrSafeOk, SafeStrCopy(buf, 6, u"abcde"));
    EXPECT_EQ(std::u16string(u"abcde"), std::u16string(buf));
    EXPECT_EQ(kStrSafeInsufficientBuffer, SafeStrCopy(buf, 6, u"abcdefgh"));
    EXPECT_EQ(std::u16string(u"abcde"), std::u16string(buf));
    // Both 0 and 0x80000000 are refused as sizes.
    EXPECT_EQ(kStrSafeInvalidParameter, SafeStrCopy(buf, 0, u"a"));
    EXPECT_EQ(kStrSafeInvalidParameter, SafeStrCopy(buf, 0x80000000u, u"a"));

    EXPECT_EQ(kStrSafeOk, SafeStrCopy(buf, 6, u"ab"));
    EXPECT_EQ(kStrSafeOk, SafeStrCat(buf, 6, u"cd"));
    // "abcd" plus "efg" needs 8 characters with the terminator, so the result is truncated to
    // "abcde".
    EXPECT_EQ(kStrSafeInsufficientBuffer, SafeStrCat(buf, 6, u"efg"));
    EXPECT_EQ(std::u16string(u"abcde"), std::u16string(buf));
    // A destination without a terminator inside its size is refused.
    for (auto& c : buf)
        c = u'x';
    EXPECT_EQ(kStrSafeInvalidParameter, SafeStrCat(buf, 6, u"a"));
}

} // namespace
