#include "os_common/xml/xmlHandlerParser.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Xml::XmlHandlerElement;
using Xml::XmlHandlerParser;
using ParseError = XmlHandlerParser::FailedParseException;

// A tree root that is freed the way the tree's owner must free it.
struct ParsedTree {
    XmlHandlerElement root{"", ""};
    ~ParsedTree() { root.clear(); }
};

void parseInto(const std::string& text, XmlHandlerElement& root) {
    XmlHandlerParser parser;
    parser.parse(text, root);
}

// Parses text that must fail and returns the exception's detail, after
// checking what every parse error has in common.
std::string parseErrorDetail(const std::string& text) {
    ParsedTree tree;
    tree.root.setName("kept");
    try {
        parseInto(text, tree.root);
    } catch (const ParseError& error) {
        EXPECT_STREQ("Failed to parse XML data\n\t",
                     std::string(error.what()).substr(0, 26).c_str());
        EXPECT_EQ("Failed to parse XML data", error.getMessage());
        EXPECT_EQ("", error.getLocation());
        EXPECT_EQ(-1, error.getLine());
        // A failed parse leaves an empty tree.
        EXPECT_TRUE(tree.root.getChildren().empty());
        EXPECT_TRUE(tree.root.getAttributes().empty());
        EXPECT_EQ("", tree.root.getText());
        return error.getDetail();
    }
    ADD_FAILURE() << "no parse error for: " << text.substr(0, 200);
    return std::string();
}

TEST(XmlHandlerParser, TheRootBecomesTheDocumentElement) {
    ParsedTree tree;
    parseInto("<?xml version=\"1.0\"?>\n"
              "<a version=\"2\">\n"
              "  <b x=\"1\" y=\"two\">leaf</b>\n"
              "  <c/>\n"
              "  <b>second</b>\n"
              "</a>\n",
              tree.root);
    EXPECT_EQ("a", tree.root.getName());
    EXPECT_EQ("2", tree.root.getAttributeText("version"));
    ASSERT_EQ(3u, tree.root.getChildren().size());
    EXPECT_EQ("leaf", tree.root.getChildText("b"));
    EXPECT_EQ("leaf", tree.root.getChildText("/b"));
    EXPECT_EQ("second", tree.root.getChildText("b", 1));
    EXPECT_EQ("two", tree.root.getAttributeText("b/y"));
    const XmlHandlerElement::AttributeList attributes = tree.root.getChild("b")->getAttributes();
    ASSERT_EQ(2u, attributes.size());
    EXPECT_EQ("x", attributes[0]->getName());
    EXPECT_EQ("y", attributes[1]->getName());
    EXPECT_TRUE(tree.root.hasChild("c"));
    EXPECT_EQ("", tree.root.getText()); // the root has children, so no text
}

TEST(XmlHandlerParser, OnlyElementsWithoutChildrenKeepText) {
    ParsedTree tree;
    parseInto("<a>before<b>inner</b>between<c/>after</a>", tree.root);
    EXPECT_EQ("", tree.root.getText());
    EXPECT_EQ("inner", tree.root.getChildText("b"));

    ParsedTree leaf;
    // White space and line breaks are kept; text arriving in pieces (around
    // entity and character references, CDATA) is joined in order.
    parseInto("<a>\n  one &amp; two&#x41;<![CDATA[<raw>]]>\n</a>", leaf.root);
    EXPECT_EQ("\n  one & twoA<raw>\n", leaf.root.getText());
}

TEST(XmlHandlerParser, ASecondParseReplacesTheTree) {
    ParsedTree tree;
    XmlHandlerParser parser;
    parser.parse("<a><b/><c/></a>", tree.root);
    parser.parse("<z k=\"v\"/>", tree.root);
    EXPECT_EQ("z", tree.root.getName());
    EXPECT_TRUE(tree.root.getChildren().empty());
    EXPECT_EQ("v", tree.root.getAttributeText("k"));
}

// Every character reaches the engine whole, in UTF-8, whatever encoding the
// document was written in: a name beyond U+00FF included.
TEST(XmlHandlerParser, CharactersAreNarrowedToUtf8) {
    struct Case {
        std::string document;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"<a>\xC3\xA9</a>", "\xC3\xA9"},
        {"<a>EX0900\xE2\x80\x93\xE5\x85\xA8.bin</a>", "EX0900\xE2\x80\x93\xE5\x85\xA8.bin"},
        {"<a>&#xE9;&#x20AC;&#x1F600;</a>", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"<a>\xF0\x9F\x98\x80</a>", "\xF0\x9F\x98\x80"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9\xFF</a>", "\xC3\xA9\xC3\xBF"},
        // UTF-16 with a byte-order mark: <a>é😀</a>
        {std::string("\xFF\xFE<\0a\0>\0\xE9\0\x3D\xD8\x00\xDE<\0/\0a\0>\0", 22),
         "\xC3\xA9\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        ParsedTree tree;
        parseInto(c.document, tree.root);
        EXPECT_EQ(c.text, tree.root.getText()) << c.document;
    }
    ParsedTree named;
    parseInto("<\xC3\xA9 \xE5\x85\xA8=\"\xE2\x80\x93\"/>", named.root);
    EXPECT_EQ("\xC3\xA9", named.root.getName());
    EXPECT_EQ("\xE2\x80\x93", named.root.getAttributeText("\xE5\x85\xA8"));
}

// Character data handed over one 16-bit unit at a time: a surrogate pair
// split between two calls is still one character.
TEST(XmlHandlerParser, ACharacterSplitBetweenCallsStaysWhole) {
    struct OneUnitAtATime : XmlHandlerParser {
        void characterData(const char16_t* data, std::int32_t length) override {
            for (std::int32_t i = 0; i < length; ++i) {
                XmlHandlerParser::characterData(data + i, 1);
            }
        }
    };
    ParsedTree tree;
    OneUnitAtATime parser;
    parser.parse("<a><b>x\xF0\x9F\x98\x80y\xF0\x9F\x98\x80</b><c>\xE5\x85\xA8</c></a>", tree.root);
    EXPECT_EQ("x\xF0\x9F\x98\x80y\xF0\x9F\x98\x80", tree.root.getChildText("b"));
    EXPECT_EQ("\xE5\x85\xA8", tree.root.getChildText("c"));
}

TEST(XmlHandlerParser, EntityReferencesArriveUnescapedAndAreWrittenBackOnce) {
    ParsedTree tree;
    parseInto("<a v=\"&amp;&lt;&quot;&apos;&gt;\"/>", tree.root);
    EXPECT_EQ("&<\"'>", tree.root.getAttributeText("v"));
    EXPECT_EQ("<a v=\"&amp;&lt;&quot;&apos;&gt;\" />\n", tree.root.toString());
}

TEST(XmlHandlerParser, BadInputGivesTheParseErrorWithItsDetail) {
    struct Case {
        std::string name;
        std::string document;
        std::string detailStart;
    };
    const std::vector<Case> cases = {
        {"empty", "", "Error Code: 3(no element found) at line 1, at column 0\n"},
        {"white space only", " \n ", "Error Code: 3(no element found) at line 2, at column 1\n"},
        {"mismatched tag", "<a>\n<b></c>\n</a>",
         "Error Code: 7(mismatched tag) at line 2, at column 5\n"},
        {"truncated", "<a><b x=\"1\">text",
         "Error Code: 3(no element found) at line 1, at column 16\n"},
        {"truncated in a tag", "<a><b x=\"1",
         "Error Code: 5(unclosed token) at line 1, at column 3\n"},
        {"unknown entity", "<a>&foo;</a>",
         "Error Code: 11(undefined entity) at line 1, at column 3\n"},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>",
         "Error Code: 18(unknown encoding) at line 1, at column 30\n"},
        {"bytes that do not match the encoding",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE9</a>",
         "Error Code: 4(not well-formed (invalid token)) at line 1, at column 41\n"},
        {"second document element", "<a/><b/>",
         "Error Code: 9(junk after document element) at line 1, at column 4\n"},
        {"duplicate attribute", "<a x='1' x='2'/>",
         "Error Code: 8(duplicate attribute) at line 1, at column 9\n"},
        {"reference to a control character", "<a>&#1;</a>",
         "Error Code: 14(reference to invalid character number) at line 1, at column 3\n"},
        {"zero byte", std::string("<a>\0</a>", 8),
         "Error Code: 4(not well-formed (invalid token)) at line 1, at column 3\n"},
    };
    for (const Case& c : cases) {
        const std::string detail = parseErrorDetail(c.document);
        EXPECT_EQ(c.detailStart, detail.substr(0, c.detailStart.size())) << c.name;
    }
}

TEST(XmlHandlerParser, ErrorDetailShowsTheLinesAroundTheErrorWithTheCaretUnderIt) {
    EXPECT_EQ("Error Code: 7(mismatched tag) at line 2, at column 5\n"
              "<a>\n"
              "<b></c>\n"
              "     ^\n"
              "</a>\n",
              parseErrorDetail("<a>\n<b></c>\n</a>"));
    // Tabs before the error stay tabs; the caret is under the reported "2".
    EXPECT_EQ("Error Code: 4(not well-formed (invalid token)) at line 2, at column 12\n"
              "<a>\n"
              "\t<b x=\"1\" y=2/>\n"
              "\t           ^\n"
              "</a>\n",
              parseErrorDetail("<a>\n\t<b x=\"1\" y=2/>\n</a>"));
    // The empty text has no excerpt.
    EXPECT_EQ("Error Code: 3(no element found) at line 1, at column 0\n", parseErrorDetail(""));
}

TEST(XmlHandlerParser, ErrorContext) {
    const std::string three = "first\nsecond\nthird";
    struct Case {
        std::string text;
        int line;
        int column;
        std::string excerpt;
    };
    const std::vector<Case> cases = {
        {three, 2, 4, "first\nsecond\n    ^\nthird\n"},
        {three, 1, 4, "first\n    ^\nsecond\n"},
        {three, 3, 0, "second\nthird\n^\n"},
        {three, 1, 0, "first\n^\nsecond\n"},
        {three, 2, 6, "first\nsecond\n      ^\nthird\n"}, // just after the last character
        {three, 2, 7, ""},                                // beyond the line
        {three, 4, 0, ""},
        {three, 0, 1, ""},
        {three, 1, -1, ""},
        {"", 1, 0, ""},
        // Empty neighbours are left out; a final "\n" starts an empty last line.
        {"\nx\n", 2, 0, "x\n^\n"},
        {"a\n", 2, 0, "a\n\n^\n"},
        {"a\n", 3, 0, ""},
        // Carriage returns stay with their lines.
        {"one\r\ntwo\r\n", 1, 1, "one\r\n ^\ntwo\r\n"},
        // In UTF-8 a character is one column, whatever its length in bytes.
        {"\xC3\xA9\xC3\xA9<x", 1, 2, "\xC3\xA9\xC3\xA9<x\n  ^\n"},
        {"\xC3\xA9", 1, 2, ""},
        // Bytes that are not UTF-8 count one column each.
        {"\xE9\xE9<x", 1, 2, "\xE9\xE9<x\n  ^\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.excerpt, XmlHandlerParser::errorContext(c.text, c.line, c.column))
            << c.line << ":" << c.column << " in " << c.text;
    }
}

TEST(XmlHandlerParser, Narrow) {
    const char16_t text[] = {u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0};
    EXPECT_EQ("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", XmlHandlerParser::narrow(text, 5));
    EXPECT_EQ(XmlHandlerParser::narrow(text, 5), XmlHandlerParser::narrow(text));
    EXPECT_EQ("a\xC3\xA9", XmlHandlerParser::narrow(text, 2));
    const char16_t withZero[] = {u'x', 0, u'y'};
    EXPECT_EQ(std::string("x\0y", 3), XmlHandlerParser::narrow(withZero, 3));
    EXPECT_EQ("", XmlHandlerParser::narrow(nullptr, 4));
}

std::string nested(std::size_t depth, bool closed) {
    std::string text;
    text.reserve(depth * 7);
    for (std::size_t i = 0; i < depth; ++i) {
        text += "<a>";
    }
    if (closed) {
        for (std::size_t i = 0; i < depth; ++i) {
            text += "</a>";
        }
    }
    return text;
}

TEST(XmlHandlerParser, DeepNestingIsRefused) {
    {
        ParsedTree tree;
        parseInto(nested(XmlHandlerParser::maxDepth, true), tree.root);
        const XmlHandlerElement* element = &tree.root;
        std::size_t depth = 1;
        while (!element->getChildren().empty()) {
            element = element->getChildren()[0];
            ++depth;
        }
        EXPECT_EQ(XmlHandlerParser::maxDepth, depth);
    }
    const std::string tooDeep = parseErrorDetail(nested(XmlHandlerParser::maxDepth + 1, true));
    // The position is the start tag of the element that is one level too deep.
    EXPECT_EQ(0u, tooDeep.find("Error Code: 35(parsing aborted) at line 1, at column 768\n"))
        << tooDeep.substr(0, 200);
    EXPECT_NE(std::string::npos, tooDeep.find("\nElements are nested deeper than 256 levels"));

    // Ten megabytes of nested elements, closed and unclosed.
    for (const bool closed : {true, false}) {
        const std::string detail = parseErrorDetail(nested(10 * 1024 * 1024 / 7, closed));
        EXPECT_NE(std::string::npos, detail.find("Elements are nested deeper than 256 levels"));
    }
}

TEST(XmlHandlerParser, LargeDocumentsParse) {
    // Many siblings, and one text delivered in many pieces.
    std::string text = "<a>";
    for (int i = 0; i < 100000; ++i) {
        text += "<b>x&amp;y</b>";
    }
    text += "<t>";
    for (int i = 0; i < 200000; ++i) {
        text += "line &lt;\n";
    }
    text += "</t></a>";
    ParsedTree tree;
    parseInto(text, tree.root);
    EXPECT_EQ(100001u, tree.root.getChildren().size());
    EXPECT_EQ("x&y", tree.root.getChildText("b", 99999));
    EXPECT_EQ(200000u * 7, tree.root.getChildText("t").size());
}

// A handler failure must not unwind through expat: it stops the parse, and the
// exception reaches the caller once expat has returned.
class FailingParser : public XmlHandlerParser {
public:
    void startElement(const char16_t* name, const char16_t* const* attributes) override {
        if (narrow(name) == "boom") {
            throw std::runtime_error("handler failed");
        }
        XmlHandlerParser::startElement(name, attributes);
    }
};

TEST(XmlHandlerParser, AHandlerExceptionEndsTheParseAndPassesThrough) {
    ParsedTree tree;
    FailingParser parser;
    EXPECT_THROW(parser.parse("<a><b/><boom/><c/></a>", tree.root), std::runtime_error);
    // The part built before the failure stays until the next parse.
    EXPECT_EQ("a", tree.root.getName());
    EXPECT_TRUE(tree.root.hasChild("b"));
    EXPECT_FALSE(tree.root.hasChild("c"));
    // The parser can be used again.
    parser.parse("<z/>", tree.root);
    EXPECT_EQ("z", tree.root.getName());
    EXPECT_TRUE(tree.root.getChildren().empty());
}

TEST(XmlHandlerParser, TheNullElementCannotBeTheRoot) {
    XmlHandlerParser parser;
    EXPECT_THROW(parser.parse("<a/>", XmlHandlerElement::nullElement()), ParseError);
    EXPECT_TRUE(XmlHandlerElement::nullElement().isNull());
}

// Text that goes through the writer and back through the parser comes back
// with its characters: the escaped characters, the white space that a parser
// would otherwise normalise, UTF-8 byte for byte, and every byte from 0x80 up
// that is no UTF-8 as its character (what asWritten says).
TEST(XmlRoundTrip, WriterOutputParsesBackToTheSameTree) {
    std::string high;
    for (int c = 0x80; c <= 0xFF; ++c) {
        high += static_cast<char>(c);
    }
    const std::vector<std::string> values = {
        "&<>\"'",
        "&amp; &lt; &#x41; ]]> <!-- x --> <![CDATA[y]]>",
        "\" onload='x' a=\"",
        "</b><injected attr=\"1\"/><b>",
        " leading and trailing ",
        "tab\tline\nreturn\rcrlf\r\n",
        "caf\xE9 \xAC \x7F",
        high,
        "\xC3\xA9 \xE2\x80\x93 \xE5\x85\xA8 \xF0\x9F\x98\x80 UTF-8 comes back as it was",
        "\xB5\xC3\xA9\xE9",
    };
    XmlHandlerElement original("doc", "");
    for (const std::string& value : values) {
        XmlHandlerElement* item = original.addChild("item", "");
        item->addAttribute("value", value);
        item->addChild("text", value);
    }
    const std::string written = original.toString();

    ParsedTree parsed;
    parseInto(written, parsed.root);
    ASSERT_EQ(values.size(), parsed.root.getChildren().size());
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        const std::string read = XmlHandlerElement::asWritten(values[i]);
        EXPECT_EQ(read, parsed.root.getChild("item", i)->getAttributeText("value")) << i;
        EXPECT_EQ(read, parsed.root.getChild("item", i)->getChildText("text")) << i;
    }
    EXPECT_EQ(written, parsed.root.toString());
    original.clear();
}

TEST(XmlRoundTrip, NonAsciiTextFromADocumentIsWrittenAsReferences) {
    ParsedTree tree;
    parseInto("<a v=\"\xC3\xA9\">\xE2\x82\xAC</a>", tree.root);
    const std::string written = tree.root.toString();
    EXPECT_EQ("<a>&#x20AC;</a>\n", written);
    tree.root.setText("");
    EXPECT_EQ("<a v=\"&#xE9;\" />\n", tree.root.toString());
    ParsedTree again;
    parseInto(tree.root.toString(), again.root);
    EXPECT_EQ("\xC3\xA9", again.root.getAttributeText("v"));
}

TEST(XmlRoundTrip, ControlCharactersThatXmlCannotHoldBecomeQuestionMarks) {
    XmlHandlerElement e("e", std::string("a\x01"
                                         "b\x1F"
                                         "c\0d",
                                         7));
    e.addChild("x", "");
    const std::string written = e.toString();
    EXPECT_EQ("<e>a?b?c?d</e>\n", written);
    ParsedTree tree;
    parseInto(written, tree.root);
    EXPECT_EQ("a?b?c?d", tree.root.getText());
    e.clear();
}

} // namespace
