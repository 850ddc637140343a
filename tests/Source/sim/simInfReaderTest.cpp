/*
 * Tests the INF parsing of the simulated machine: sim::parseInf into sections and lines,
 * sim::iniSectionNames and the text decoding of sim::infText. One parse covers comments, quoting,
 * continuation, %-substitution and section merging, and another the line reported for a broken
 * header.
 */
#include "sim/InfReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The simulated machine's INF reader: what only it is asked to read.

namespace {

// Doubled quotes inside quotes give one quote. A single quote does not quote, so the ';' after 'x
// ends the line. A trailing backslash joins the next line. %Name% takes its [Strings] value, %%
// gives %, and %Unknown% stays as written.
TEST(SimInfReader, QuotesContinuationsAndStrings) {
    const std::u16string text = u"; leading comment\n"
                                u"orphan = before any section\n"
                                u"[A]\n"
                                u"key = \"say \"\"hi\"\"\", 'x;y' ; cut\n"
                                u"list = one, \\\n"
                                u"       two\n"
                                u"pct = %Name%, %%, %Unknown%\n"
                                u"[a]\n"
                                u"bare\n"
                                u"empty =\n"
                                u"[Strings]\n"
                                u"name = \"Value, with comma\"\n";
    sim::InfDocument doc;
    int line = 0;
    ASSERT_TRUE(sim::parseInf(text, doc, line));
    ASSERT_EQ(2u, doc.sections.size()) << "[A] and [a] are one section";
    const sim::InfSection* a = doc.find(u"A");
    ASSERT_NE(nullptr, a);
    ASSERT_EQ(5u, a->lines.size());
    EXPECT_EQ((std::vector<std::u16string>{u"say \"hi\"", u"'x"}), a->lines[0].fields);
    EXPECT_EQ((std::vector<std::u16string>{u"one", u"two"}), a->lines[1].fields);
    EXPECT_EQ((std::vector<std::u16string>{u"Value, with comma", u"%", u"%Unknown%"}),
              a->lines[2].fields);
    EXPECT_FALSE(a->lines[3].hasKey);
    EXPECT_EQ((std::vector<std::u16string>{u"bare"}), a->lines[3].fields);
    EXPECT_TRUE(a->lines[4].hasKey);
    EXPECT_TRUE(a->lines[4].fields.empty());

    // iniSectionNames keeps the first spelling of each name, so [a] adds nothing after [A].
    EXPECT_EQ((std::vector<std::u16string>{u"A", u"Strings"}), sim::iniSectionNames(text));
    // A header with no closing bracket fails the parse, and line reports 1, where that header
    // stands.
    EXPECT_FALSE(sim::parseInf(u"[Open\nx=1\n", doc, line));
    EXPECT_EQ(1, line);
}

// A two-byte-per-character input and a multi-byte one each start with a leading mark, and both
// decode to UTF-16 text without it.
TEST(SimInfReader, Encodings) {
    EXPECT_EQ(u"[V]\r\n", sim::infText(std::string("\xFF\xFE[\0V\0]\0\r\0\n\0", 12)));
    EXPECT_EQ(u"\u00e9", sim::infText("\xEF\xBB\xBF\xC3\xA9"));
}

} // namespace
