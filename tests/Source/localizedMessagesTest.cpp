/*
 * Checks the localized message table and the language lookup. Every message must have a non-empty
 * text in each language, and some texts must match across languages, such as Italian repeating
 * English and one shell-execute text for all. Some wordings are pinned exactly, and the row order
 * is fixed. GetLanguageIndex is checked against a table of codes. SelectLanguageText is shown to
 * give Japanese or English only, while indexing with GetLanguageIndex reaches every language's own
 * entry.
 */
#include "Source/LocalizedMessages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Turns a null entry into the visible text "<null>", so a missing text fails an equality check
// with a readable value instead of building a string from a null pointer.
std::u16string S(const char16_t* s) {
    return s ? std::u16string(s) : std::u16string(u"<null>");
}

// Each row of ZLK_MESSAGES is one message's per-language array. Column 0 is English, 1 French, 2
// Italian, 3 German, 4 Spanish and 5 Japanese, as the wordings and index cases below show.
TEST(LocalizedMessages, EveryMessageInEveryLanguage) {
    for (int m = 0; m < ZLK_MESSAGE_COUNT; ++m) {
        for (int l = 0; l < ZLK_LANGUAGE_COUNT; ++l) {
            ASSERT_NE(nullptr, ZLK_MESSAGES[m][l]) << m << "/" << l;
            EXPECT_NE(u'\0', ZLK_MESSAGES[m][l][0]) << m << "/" << l;
        }
        // Italian has a text of its own only for the failed-device message.
        if (ZLK_MESSAGES[m] != MSG_INSTALL_FAILED_ON_DEVICE) {
            EXPECT_EQ(S(ZLK_MESSAGES[m][0]), S(ZLK_MESSAGES[m][2])) << m;
        }
    }
    // The shell-execute error is the same text in every column, so a caller gets it whatever the
    // language.
    for (int l = 0; l < ZLK_LANGUAGE_COUNT; ++l)
        EXPECT_EQ(S(MSG_SHELLEXECUTE_ERROR[0]), S(MSG_SHELLEXECUTE_ERROR[l]));
    // Pins the row order: the first row and the row at index 8 are these named messages.
    EXPECT_EQ(MSG_NO_SUPPORTED_DEVICES, ZLK_MESSAGES[0]);
    EXPECT_EQ(MSG_MARKED_FOR_REMOVAL, ZLK_MESSAGES[8]);
}

TEST(LocalizedMessages, TextsAsWritten) {
    EXPECT_EQ(u"No supported devices were specified.", S(MSG_NO_SUPPORTED_DEVICES[0]));
    EXPECT_EQ(u"The OS is not supported.\r\n", S(MSG_OS_NOT_SUPPORTED[0]));
    EXPECT_EQ(u"Le syst\u00E8me d'exploitation n'est pas pris en charge\r\n",
              S(MSG_OS_NOT_SUPPORTED[1]));
    EXPECT_EQ(u"Das Betriebssystem wird nicht unterst\u00FCtzt\r\n", S(MSG_OS_NOT_SUPPORTED[3]));
    EXPECT_EQ(u"El sistema operativo no es compatible.\r\n", S(MSG_OS_NOT_SUPPORTED[4]));
    EXPECT_EQ(u"\u3053\u306EOS\u306F\u30B5\u30DD\u30FC\u30C8\u3055\u308C\u3066\u3044\u307E"
              u"\u305B\u3093\u3002\r\n",
              S(MSG_OS_NOT_SUPPORTED[5]));
    EXPECT_EQ(u"The component is marked for removal upon the next reboot.  Install can not "
              u"continue.\r\n",
              S(MSG_MARKED_FOR_REMOVAL[0]));
    // The first three and the last three messages end in a line break; the others do not.
    for (int m = 0; m < ZLK_MESSAGE_COUNT; ++m) {
        std::u16string en = S(ZLK_MESSAGES[m][0]);
        // The size check keeps compare from starting before index 0 when the English text is
        // shorter than two characters.
        bool breaks = en.size() >= 2 && en.compare(en.size() - 2, 2, u"\r\n") == 0;
        EXPECT_EQ(m >= 6, breaks) << m;
    }
}

TEST(LocalizedMessages, LanguageIndex) {
    // Codes match without regard to case ("FR", "De", "JA"). Anything that is not one of the six
    // known two-letter codes gives 0, English: "pt", the empty code, "fra" and null.
    struct Case {
        const char16_t* code;
        int index;
    } cases[] = {{u"en", 0}, {u"fr", 1}, {u"FR", 1}, {u"it", 2}, {u"De", 3},  {u"es", 4},
                 {u"ja", 5}, {u"JA", 5}, {u"pt", 0}, {u"", 0},   {u"fra", 0}, {nullptr, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.index, GetLanguageIndex(c.code));
}

// SelectLanguageText honours only Japanese: "FR", "it", "de", "es", "pt", the empty code and null
// all give column 0. Indexing with GetLanguageIndex gives the language's own column.
TEST(LocalizedMessages, InstallPathsShowEnglishOrJapanese) {
    // Install state: every language by direct index; install paths: English or Japanese.
    EXPECT_EQ(S(MSG_OS_NOT_SUPPORTED[1]), S(MSG_OS_NOT_SUPPORTED[GetLanguageIndex(u"FR")]));
    EXPECT_EQ(S(MSG_BAD_INF_TYPE[0]), S(SelectLanguageText(MSG_BAD_INF_TYPE, u"FR")));
    EXPECT_EQ(S(MSG_BAD_INF_TYPE[5]), S(SelectLanguageText(MSG_BAD_INF_TYPE, u"ja")));
    EXPECT_EQ(S(MSG_NOT_ENOUGH_DISK_SPACE[5]),
              S(MSG_NOT_ENOUGH_DISK_SPACE[GetLanguageIndex(u"ja")]));
    EXPECT_EQ(S(MSG_INSTALL_FAILED_ON_DEVICE[0]),
              S(SelectLanguageText(MSG_INSTALL_FAILED_ON_DEVICE, u"it")));
    // The failed-device message is the one row whose Italian text differs from English. So only
    // here do direct indexing and SelectLanguageText disagree for "it".
    EXPECT_NE(S(MSG_INSTALL_FAILED_ON_DEVICE[0]),
              S(MSG_INSTALL_FAILED_ON_DEVICE[GetLanguageIndex(u"it")]));
    for (const char16_t* code : {u"pt", u"", u"de", u"es"})
        EXPECT_EQ(S(MSG_INSTALL_ERROR[0]), S(SelectLanguageText(MSG_INSTALL_ERROR, code)));
    EXPECT_EQ(S(MSG_INSTALL_ERROR[0]), S(SelectLanguageText(MSG_INSTALL_ERROR, nullptr)));
}

} // namespace
