/*
 * Tests the XML reader's tree through files written to a fresh temporary folder: Load builds a
 * tree under a #DOCROOT node, each node links to its first child, next sibling and parent, and
 * text and CDATA become typed child nodes. The fixture writes bytes to a named file and loads it,
 * lists a node's child names in stored order, and reads the first child's text of an element under
 * a top element r. Cases cover sibling order, text trimming and entities, attribute lookup and
 * filtering, failed loads that drop the earlier tree, encodings, very large trees and a nested
 * entity expansion.
 */
#include "Source/ZlkXMLReader.h"

#include "tests/Source/SourceTestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sourcetest::u16;

// Each test gets its own folder and one reader; a later load in the same test replaces the
// reader's tree.
class ZlkXMLReaderTest : public ::testing::Test {
protected:
    void SetUp() override { dir = sourcetest::makeTempDir("xml"); }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Loads the bytes as a file; the result of Load.
    int load(const std::string& bytes, const char* name = "doc.xml") {
        // The file name defaults to doc.xml, so loads in one test overwrite the same file unless
        // another name is given.
        auto path = dir / name;
        sourcetest::writeFile(path, bytes);
        return reader.Load(u16(path).c_str());
    }

    std::vector<std::u16string> childNames(const CZlkXMLNode* n) {
        std::vector<std::u16string> names;
        // Walks the pNext chain from pChild, so names come in stored order, which need not be
        // document order.
        for (auto* c = n->pChild; c; c = c->pNext)
            names.push_back(c->szName);
        return names;
    }

    const char16_t* textOf(const char16_t* element) {
        // A null parent searches the top level, where the root element must be named r for this
        // helper to find anything.
        auto* root = reader.FindChild(nullptr, u"r", nullptr, nullptr);
        auto* e = root ? reader.FindChild(root, element, nullptr, nullptr) : nullptr;
        // Null both when the element is missing and when it has no child, such as text led by a
        // blank that was dropped.
        if (!e || !e->pChild)
            return nullptr;
        return e->pChild->GetText();
    }

    std::filesystem::path dir;
    CZlkXMLReader reader;
};

TEST_F(ZlkXMLReaderTest, LaterChildrenStandAfterTheFirstFromTheLastBack) {
    ASSERT_EQ(0, load("<a><b/><c/><d/></a>"));
    EXPECT_EQ(1, reader.bLoaded);
    EXPECT_EQ(std::u16string(u"#DOCROOT"), reader.pRoot->szName);
    auto* a = reader.FindChild(nullptr, u"a", nullptr, nullptr);
    ASSERT_NE(nullptr, a);
    // nType 0 marks an element; text and CDATA nodes carry 1.
    EXPECT_EQ(0, a->nType);
    EXPECT_EQ(reader.pRoot, a->pParent);
    // Stored order is the first child, then the later ones from the last back: document order b,
    // c, d is kept as b, d, c.
    EXPECT_EQ((std::vector<std::u16string>{u"b", u"d", u"c"}), childNames(a));
    EXPECT_EQ(a, a->pChild->pParent);
}

TEST_F(ZlkXMLReaderTest, TextBecomesTheFirstChild) {
    ASSERT_EQ(0, load("<r><n>Array Controller</n><m>  two blanks first</m></r>"));
    auto* r = reader.FindChild(nullptr, u"r", nullptr, nullptr);
    auto* n = reader.FindChild(r, u"n", nullptr, nullptr);
    ASSERT_NE(nullptr, n);
    ASSERT_NE(nullptr, n->pChild);
    EXPECT_EQ(std::u16string(u"#TEXT"), n->pChild->szName);
    EXPECT_EQ(1, n->pChild->nType);
    EXPECT_EQ(std::u16string(u"Array Controller"), n->pChild->GetText());
    EXPECT_EQ(nullptr, n->pChild->pNext);
    // Text that begins with a blank is taken for layout: no text child.
    auto* m = reader.FindChild(r, u"m", nullptr, nullptr);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(nullptr, m->pChild);
}

TEST_F(ZlkXMLReaderTest, TextPiecesAfterEntitiesAndLineBreaksAreKept) {
    ASSERT_EQ(0, load("<r>\n"
                      "  <amp>A &amp; B</amp>\n"
                      "  <lt>x &lt; y &gt; z</lt>\n"
                      "  <two>A &amp; &amp; B</two>\n"
                      "  <lines>line one\n  line two</lines>\n"
                      "  <version>1.2.3\n  </version>\n"
                      "  <end>ends in a blank </end>\n"
                      "</r>\n"));
    // Each entity becomes its single character: &amp; gives &, &lt; gives < and &gt; gives >.
    EXPECT_EQ(std::u16string(u"A & B"), textOf(u"amp"));
    EXPECT_EQ(std::u16string(u"x < y > z"), textOf(u"lt"));
    EXPECT_EQ(std::u16string(u"A & & B"), textOf(u"two"));
    // A line break inside the text and the indentation after it are kept.
    EXPECT_EQ(std::u16string(u"line one\n  line two"), textOf(u"lines"));
    // Blanks that only end the text are layout, as before.
    EXPECT_EQ(std::u16string(u"1.2.3"), textOf(u"version"));
    // A single trailing space survives, unlike the line break and indentation after 1.2.3.
    EXPECT_EQ(std::u16string(u"ends in a blank "), textOf(u"end"));
}

TEST_F(ZlkXMLReaderTest, TextAfterAChildElementIsNotTheChildsText) {
    ASSERT_EQ(0, load("<r><p>lead<b>inner</b>tail</p></r>"));
    auto* r = reader.FindChild(nullptr, u"r", nullptr, nullptr);
    auto* p = reader.FindChild(r, u"p", nullptr, nullptr);
    ASSERT_NE(nullptr, p);
    auto* b = p->FindChildNamed(u"b");
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(std::u16string(u"inner"), b->pChild->GetText());
    // inner stays exact, so tail is not added to b's text, and the first #TEXT child of p holds
    // lead alone.
    EXPECT_EQ(std::u16string(u"lead"), p->FindChildNamed(u"#TEXT")->GetText());
}

TEST_F(ZlkXMLReaderTest, CdataKeepsEverything) {
    // Leading blanks, a line break, a bare & and <line> all pass through unchanged inside CDATA.
    ASSERT_EQ(0, load("<d><![CDATA[  first line\n   second & <line>]]></d>"));
    auto* d = reader.FindChild(nullptr, u"d", nullptr, nullptr);
    ASSERT_NE(nullptr, d);
    auto* c = d->FindChildNamed(u"#CDATA");
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(1, c->nType);
    EXPECT_EQ(std::u16string(u"  first line\n   second & <line>"), c->GetText());
}

TEST_F(ZlkXMLReaderTest, AttributesInOrderAndWithCase) {
    ASSERT_EQ(0, load("<e one=\"1\" Two=\"zwei\" three=\"\"/>"));
    auto* e = reader.FindChild(nullptr, u"e", nullptr, nullptr);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(3, e->GetAttributeCount());
    // ppAttributes is a null-ended array of name and value in turn: three pairs fill indexes 0 to
    // 5, so index 6 holds the null.
    EXPECT_EQ(std::u16string(u"one"), e->ppAttributes[0]);
    EXPECT_EQ(std::u16string(u"1"), e->ppAttributes[1]);
    EXPECT_EQ(nullptr, e->ppAttributes[6]);
    EXPECT_EQ(std::u16string(u"zwei"), e->GetAttribute(u"Two"));
    // Attribute names match with case, so two does not find Two.
    EXPECT_EQ(nullptr, e->GetAttribute(u"two"));
    // An empty value comes back as an empty string, not as null.
    EXPECT_EQ(std::u16string(u""), e->GetAttribute(u"three"));
    EXPECT_EQ(nullptr, e->GetText());

    ASSERT_EQ(0, load("<plain/>"));
    auto* plain = reader.FindChild(nullptr, u"plain", nullptr, nullptr);
    ASSERT_NE(nullptr, plain);
    // Without attributes the array itself is null, not an array holding only the null end.
    EXPECT_EQ(nullptr, plain->ppAttributes);
    EXPECT_EQ(0, plain->GetAttributeCount());
    EXPECT_EQ(nullptr, plain->GetAttribute(u"one"));
}

TEST_F(ZlkXMLReaderTest, FindChildWithAnAttributeFilter) {
    ASSERT_EQ(0, load("<list>"
                      "<os/>"
                      "<os name=\"nt\" id=\"first\"/>"
                      "<os name=\"NT_X86-64\" id=\"second\"/>"
                      "<other name=\"nt_x86-64\"/>"
                      "</list>"));
    auto* list = reader.FindChild(nullptr, u"list", nullptr, nullptr);
    ASSERT_NE(nullptr, list);
    // Without a filter the first in list order: the first child.
    auto* any = reader.FindChild(list, u"os", nullptr, nullptr);
    ASSERT_NE(nullptr, any);
    EXPECT_EQ(nullptr, any->GetAttribute(u"name"));
    // The element without the attribute is skipped; values ignore case.
    auto* x64 = reader.FindChild(list, u"os", u"name", u"nt_x86-64");
    ASSERT_NE(nullptr, x64);
    EXPECT_EQ(std::u16string(u"second"), x64->GetAttribute(u"id"));
    EXPECT_EQ(nullptr, reader.FindChild(list, u"os", u"name", u"nt_arm"));
    EXPECT_EQ(nullptr, reader.FindChild(list, u"OS", nullptr, nullptr));
    // An attribute name without a value filters nothing.
    EXPECT_EQ(any, reader.FindChild(list, u"os", u"name", nullptr));
}

TEST_F(ZlkXMLReaderTest, LoadFailures) {
    // A missing file, a folder and a null path all fail at opening.
    EXPECT_EQ(CZlkXMLReader::LOAD_CANNOT_OPEN, reader.Load(u16(dir / "missing.xml").c_str()));
    EXPECT_EQ(CZlkXMLReader::LOAD_CANNOT_OPEN, reader.Load(u16(dir).c_str()));
    EXPECT_EQ(CZlkXMLReader::LOAD_CANNOT_OPEN, reader.Load(nullptr));
    // An empty file opens but is not well formed, and bLoaded stays 0.
    EXPECT_EQ(CZlkXMLReader::LOAD_NOT_WELL_FORMED, load(""));
    EXPECT_EQ(0, reader.bLoaded);

    ASSERT_EQ(0, load("<a><b/></a>"));
    EXPECT_NE(nullptr, reader.FindChild(nullptr, u"a", nullptr, nullptr));
    // A failed load replaces the tree: nothing is found any more.
    EXPECT_EQ(CZlkXMLReader::LOAD_NOT_WELL_FORMED, load("<a><b></a>"));
    EXPECT_EQ(0, reader.bLoaded);
    EXPECT_EQ(nullptr, reader.FindChild(nullptr, u"a", nullptr, nullptr));
    // An undeclared entity also counts as not well formed.
    EXPECT_EQ(CZlkXMLReader::LOAD_NOT_WELL_FORMED, load("<a>&unknown;</a>"));
}

TEST_F(ZlkXMLReaderTest, EncodingsFromTheDocument) {
    // UTF-16 with a byte-order mark.
    std::u16string text = u"<r><n>Gr\u00FC\u00DFe \u30C7\u30D0\u30A4\u30B9</n></r>";
    // FF FE is the little-endian byte-order mark, so each unit is written low byte first.
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : text) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    ASSERT_EQ(0, load(utf16, "utf16.xml"));
    EXPECT_EQ(std::u16string(u"Gr\u00FC\u00DFe \u30C7\u30D0\u30A4\u30B9"), textOf(u"n"));

    // The declared Latin-1 encoding turns the single byte E9 into U+00E9.
    ASSERT_EQ(0, load("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><n>caf\xE9</n></r>"));
    EXPECT_EQ(std::u16string(u"caf\u00E9"), textOf(u"n"));
    // Without a declaration or mark the bytes are read as UTF-8: C3 A9 gives the same U+00E9.
    ASSERT_EQ(0, load("<r><n>caf\xC3\xA9</n></r>"));
    EXPECT_EQ(std::u16string(u"caf\u00E9"), textOf(u"n"));
}

TEST_F(ZlkXMLReaderTest, LargeTreesAreBuiltAndFreed) {
    // Long sibling lists and deep nesting are freed without recursion.
    std::string wide = "<a>";
    for (int i = 0; i < 200000; ++i)
        wide += "<b/>";
    wide += "</a>";
    ASSERT_EQ(0, load(wide, "wide.xml"));
    std::string deep;
    for (int i = 0; i < 50000; ++i)
        deep += "<d>";
    for (int i = 0; i < 50000; ++i)
        deep += "</d>";
    ASSERT_EQ(0, load(deep, "deep.xml"));
    auto* d = reader.FindChild(nullptr, u"d", nullptr, nullptr);
    // Depth is counted by following the first d child downward until none is left, which must
    // reach all 50000 levels.
    int depth = 0;
    for (; d; d = d->FindChildNamed(u"d"))
        ++depth;
    EXPECT_EQ(50000, depth);
    // Release frees the tree and leaves pRoot null.
    reader.Release();
    EXPECT_EQ(nullptr, reader.pRoot);
}

TEST_F(ZlkXMLReaderTest, TextsOfManyPiecesAreJoinedWhole) {
    // Expat hands a text over piece by piece at every line end and entity;
    // a text of a few hundred thousand pieces must still load quickly.
    std::string body = "<r><t>";
    // Each piece is x, the expanded & and a line break: three characters, 150000 times.
    for (int i = 0; i < 150000; ++i)
        body += "x&amp;\n";
    body += "</t><c><![CDATA[";
    for (int i = 0; i < 150000; ++i)
        body += "y\n";
    body += "]]></c></r>";
    ASSERT_EQ(0, load(body, "pieces.xml"));
    const char16_t* t = textOf(u"t");
    ASSERT_NE(nullptr, t);
    const std::u16string text(t);
    // The last line end only ends the text.
    EXPECT_EQ(150000u * 3 - 1, text.size());
    EXPECT_EQ(u"x&\nx&", text.substr(0, 5));
    auto* root = reader.FindChild(nullptr, u"r", nullptr, nullptr);
    auto* c = reader.FindChild(root, u"c", nullptr, nullptr);
    ASSERT_TRUE(c && c->pChild && c->pChild->GetText());
    // CDATA keeps its last line break too: 150000 times y and a line break give 300000 characters.
    EXPECT_EQ(150000u * 2, std::u16string(c->pChild->GetText()).size());

    // An entity that expands to many pieces ends in expat's own limit, soon.
    std::string bomb = "<!DOCTYPE r [<!ENTITY e0 \"0123456789\">";
    // Each of e1 to e9 holds ten references to the entity before it, so e9 would expand to ten to
    // the ninth copies of e0's ten characters.
    for (int i = 1; i < 10; ++i) {
        bomb += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            bomb += "&e" + std::to_string(i - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><r><t>&e9;</t></r>";
    EXPECT_EQ(CZlkXMLReader::LOAD_NOT_WELL_FORMED, load(bomb, "bomb.xml"));
    // The failed load leaves no tree behind.
    EXPECT_EQ(nullptr, reader.FindChild(nullptr, u"r", nullptr, nullptr));
}

TEST(ZlkXMLNode, SettersCopy) {
    const char16_t* attrs[] = {u"k", u"v", nullptr};
    // The attribute array is name and value in turn, ending in null.
    CZlkXMLNode node(u"e", attrs, 0);
    EXPECT_EQ(0, node.nType);
    EXPECT_EQ(std::u16string(u"v"), node.GetAttribute(u"k"));
    // A different pointer shows the value was copied rather than kept.
    EXPECT_NE(attrs[1], node.GetAttribute(u"k"));
    // The length bounds the copy: three of the six characters.
    node.SetText(u"abcdef", 3);
    EXPECT_EQ(std::u16string(u"abc"), node.GetText());
    node.AppendText(u"XY", 2);
    EXPECT_EQ(std::u16string(u"abcXY"), node.GetText());
    const char16_t* none[] = {nullptr};
    node.SetAttributes(none);
    // An array holding only the null end leaves no attributes at all, the same as a null array.
    EXPECT_EQ(nullptr, node.ppAttributes);

    auto* first = new CZlkXMLNode(u"x", nullptr, 0);
    auto* second = new CZlkXMLNode(u"y", nullptr, 0);
    auto* third = new CZlkXMLNode(u"x", nullptr, 0);
    node.pChild = first;
    first->pNext = second;
    second->pNext = third;
    EXPECT_EQ(first, node.FindChildNamed(u"x"));
    EXPECT_EQ(second, node.FindChildNamed(u"y"));
    // FindSiblingNamed starts after the node itself, so from first it skips first and reaches
    // third.
    EXPECT_EQ(third, first->FindSiblingNamed(u"x"));
    EXPECT_EQ(nullptr, node.FindChildNamed(u"z"));
}

} // namespace
