#include "os_common/xml/xmlHandlerElement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Xml::XmlHandlerElement;
using Attribute = XmlHandlerElement::XmlHandlerAttribute;

// Owns a tree for one test and frees it the way the tree's owner must.
class ElementTest : public ::testing::Test {
protected:
    ~ElementTest() override { root.clear(); }
    XmlHandlerElement root{"root", ""};
};

TEST_F(ElementTest, PathsWithoutComponentsGiveTheElementItself) {
    for (const char* path : {"", "/", "//", "///"}) {
        EXPECT_EQ(&root, root.getChild(path, 0)) << path;
    }
    // Even an index other than 0 does not leave the element.
    EXPECT_EQ(&root, root.getChild("/", 3));
}

TEST_F(ElementTest, IndexCountsMatchesOfTheLastComponentOnly) {
    XmlHandlerElement* a0 = root.addChild("a", "first");
    root.addChild("b", "");
    XmlHandlerElement* a1 = root.addChild("a", "second");

    EXPECT_EQ(a0, root.getChild("a", 0));
    EXPECT_EQ(a1, root.getChild("a", 1));
    EXPECT_EQ(&XmlHandlerElement::nullElement(), root.getChild("a", 2));
    EXPECT_TRUE(root.hasChild("a", 1));
    EXPECT_FALSE(root.hasChild("a", 2));
    EXPECT_FALSE(root.hasChild("A", 0)); // names are case-sensitive
    EXPECT_EQ("second", root.getChildText("a", 1));
    EXPECT_EQ("", root.getChildText("a", 2));
    std::string out = "stale";
    root.getChildText("a", 0, out);
    EXPECT_EQ("first", out);

    // x/y with index 1 is the second y below the first x, not a y below the
    // second x.
    XmlHandlerElement* x0 = root.addChild("x", "");
    XmlHandlerElement* x1 = root.addChild("x", "");
    x0->addChild("y", "x0y0");
    XmlHandlerElement* x0y1 = x0->addChild("y", "x0y1");
    x1->addChild("y", "x1y0");
    EXPECT_EQ(x0y1, root.getChild("x/y", 1));
    EXPECT_EQ(x0y1, root.getChild("/x//y/", 1));
    EXPECT_EQ("x0y0", root.getChildText("x/y"));
    EXPECT_FALSE(root.hasChild("x/y", 2));
    // A missing earlier component ends in the null element.
    EXPECT_FALSE(root.hasChild("missing/y", 0));
    EXPECT_EQ(2u, root.getChildren("x").size());
    EXPECT_TRUE(root.getChildren("missing").empty());
    EXPECT_EQ(5u, root.getChildren().size());
}

TEST_F(ElementTest, AttributeLookUps) {
    root.addAttribute("value", "first");
    root.addAttribute("value", "second");
    XmlHandlerElement* version = root.addChild("version", "");
    version->addAttribute("value", " 5 6");
    root.addChild("version", "")->addAttribute("value", "other");

    EXPECT_EQ("first", root.getAttributeText("value"));
    EXPECT_EQ("first", root.getAttributeText("/value"));
    EXPECT_EQ(" 5 6", root.getAttributeText("version/value"));
    EXPECT_EQ("5", XmlHandlerElement::getAttributeValue(root, "version/value"));
    std::string out;
    root.getAttributeText("version/value", out);
    EXPECT_EQ(" 5 6", out);

    EXPECT_EQ(&XmlHandlerElement::nullAttribute(), root.getAttribute(""));
    EXPECT_EQ(&XmlHandlerElement::nullAttribute(), root.getAttribute("//"));
    EXPECT_EQ(&XmlHandlerElement::nullAttribute(), root.getAttribute("nothing"));
    EXPECT_EQ(&XmlHandlerElement::nullAttribute(), root.getAttribute("missing/value"));
    EXPECT_TRUE(root.hasAttribute("version/value"));
    EXPECT_FALSE(root.hasAttribute("version/other"));
    EXPECT_EQ("", root.getAttributeText("nothing"));

    const XmlHandlerElement::AttributeList list = root.getAttributes();
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("second", list[1]->getValue());
}

TEST(Element, NullnessIsDecidedByContentNotIdentity) {
    // An element reached by a look-up that has no name and nothing else counts
    // as absent: here the element itself, reached by the empty path.
    XmlHandlerElement unnamed("", "");
    EXPECT_TRUE(unnamed.isNull());
    EXPECT_FALSE(unnamed.hasChild("", 0));
    unnamed.addChild("c", "");
    EXPECT_TRUE(unnamed.hasChild("", 0));
    // A child with a name is there even when it is empty.
    EXPECT_TRUE(unnamed.hasChild("c"));
    EXPECT_TRUE(unnamed.getChild("c")->isEmpty());
    EXPECT_FALSE(unnamed.getChild("c")->isNull());

    unnamed.addAttribute("", "");
    EXPECT_TRUE(unnamed.getAttributes()[0]->isNull());
    EXPECT_FALSE(Attribute("", "v").isNull());
    EXPECT_FALSE(Attribute("n", "").isNull());
    unnamed.addAttribute("empty", "");
    EXPECT_TRUE(unnamed.hasAttribute("empty"));

    XmlHandlerElement withText("", "t");
    EXPECT_FALSE(withText.isEmpty());
    EXPECT_FALSE(withText.isNull());
    unnamed.clear();
}

TEST(NullElement, StaysEmptyAndAnswersEveryLookUpWithTheNullObjects) {
    XmlHandlerElement& null = XmlHandlerElement::nullElement();
    null.setName("name");
    null.setText("text");
    EXPECT_EQ(nullptr, null.addChild("c", "t"));
    EXPECT_EQ(nullptr, null.addAttribute("a", "v"));
    EXPECT_TRUE(null.isNull());
    EXPECT_EQ("", null.getName());
    EXPECT_EQ("", null.getText());
    EXPECT_EQ(&null, null.getChild("a/b/c", 4));
    EXPECT_EQ(&XmlHandlerElement::nullAttribute(), null.getAttribute("a/b"));
    EXPECT_EQ("", null.getChildText("x"));
    EXPECT_TRUE(XmlHandlerElement::nullAttribute().isNull());
    null.clear();
    EXPECT_TRUE(null.isNull());
    // The null element is written like any element without a name.
    EXPECT_EQ("< />\n", null.toString());
}

TEST(TokenGetters, TakeTheFirstWhitespaceDelimitedToken) {
    XmlHandlerElement root("r", "");
    struct Case {
        const char* value;
        const char* token;
    };
    const std::vector<Case> cases = {
        {"1.2 second", "1.2"}, {" \t\n 5 6", "5"}, {"", ""}, {" \t\r\n", ""}, {"word", "word"}};
    for (const Case& c : cases) {
        root.clear();
        root.addAttribute("a", c.value);
        root.addChild("e", c.value);
        EXPECT_EQ(c.token, XmlHandlerElement::getAttributeValue(root, "a")) << c.value;
        EXPECT_EQ(c.token, XmlHandlerElement::getElementValue(root, "e")) << c.value;
    }
    EXPECT_EQ("", XmlHandlerElement::getAttributeValue(root, "missing"));
    EXPECT_EQ("", XmlHandlerElement::getElementValue(root, "missing"));
    root.clear();
}

TEST(Writer, WritesTheDocumentAsIndentedLines) {
    XmlHandlerElement a("a", "");
    a.addAttribute("x", "1");
    a.addChild("b", "t");
    a.addChild("c", "")->addAttribute("y", "2");
    EXPECT_EQ("<a x=\"1\">\n"
              "\t<b>t</b>\n"
              "\t<c y=\"2\" />\n"
              "</a>\n",
              a.toString());
    EXPECT_EQ("\t\t<a x=\"1\">\n"
              "\t\t\t<b>t</b>\n"
              "\t\t\t<c y=\"2\" />\n"
              "\t\t</a>\n",
              XmlHandlerElement::writeXml(a, 2));
    // A negative depth indents nothing until the nesting brings it above 0.
    EXPECT_EQ("<a x=\"1\">\n<b>t</b>\n<c y=\"2\" />\n</a>\n", XmlHandlerElement::writeXml(a, -1));
    a.clear();
    EXPECT_EQ("a", a.getName());
    EXPECT_EQ("<a />\n", a.toString());
}

TEST(Writer, TextHidesAttributesAndChildrenAndDuplicateAttributesAreKept) {
    XmlHandlerElement e("e", "text");
    e.addAttribute("k", "v");
    e.addChild("child", "");
    EXPECT_EQ("<e>text</e>\n", e.toString());
    e.setText("");
    e.addAttribute("k", "w");
    EXPECT_EQ("<e k=\"v\" k=\"w\">\n\t<child />\n</e>\n", e.toString());
    e.clear();
}

TEST(Writer, EscapesMarkupAndNonAsciiBytes) {
    XmlHandlerElement e("e", "");
    e.addAttribute("v", "a&b<c>d\"e'f\tg\nh\ri\xE9j\x01");
    XmlHandlerElement* t = e.addChild("t", "1 < 2 && \"q\" 'p' ]]>\t\n\r\xAC\x7F");
    EXPECT_EQ("<e v=\"a&amp;b&lt;c&gt;d&quot;e&apos;f&#x9;g&#xA;h&#xD;i&#xE9;j?\">\n"
              "\t<t>1 &lt; 2 &amp;&amp; &quot;q&quot; &apos;p&apos; ]]&gt;\t\n&#xD;&#xAC;\x7F</t>\n"
              "</e>\n",
              e.toString());
    // Already escaped text is escaped once more: the tree holds plain text.
    t->setText("&amp;");
    EXPECT_EQ("<t>&amp;amp;</t>\n", XmlHandlerElement::writeXml(*t, 0));
    e.clear();
}

// The engine's text is UTF-8: a character of several bytes is one reference;
// a byte that is no UTF-8 (a device's) is the character of its value; what
// XML cannot carry at all is "?", and asWritten gives what a reader gets back.
TEST(Writer, WritesCharactersByTheNarrowTextRule) {
    struct Case {
        std::string text;
        std::string written;
        std::string read;
    };
    const std::vector<Case> cases = {
        {"s\xC3\xA9l-\xE5\x85\xA8\xE2\x80\x93", "s&#xE9;l-&#x5168;&#x2013;",
         "s\xC3\xA9l-\xE5\x85\xA8\xE2\x80\x93"},
        {"\xF0\x9F\x98\x80", "&#x1F600;", "\xF0\x9F\x98\x80"},
        {"SAS\xB5", "SAS&#xB5;", "SAS\xC2\xB5"},
        {"\xC3", "&#xC3;", "\xC3\x83"},
        {"a\x01\xEF\xBF\xBE\xEF\xBF\xBF"
         "b",
         "a???b", "a???b"},
    };
    for (const Case& c : cases) {
        XmlHandlerElement e("t", c.text);
        EXPECT_EQ("<t>" + c.written + "</t>\n", e.toString()) << c.text;
        EXPECT_EQ(c.read, XmlHandlerElement::asWritten(c.text)) << c.text;
    }
}

TEST(Element, CopyIsShallowAndClearDeletesDepthFirst) {
    XmlHandlerElement root("root", "");
    XmlHandlerElement* child = root.addChild("child", "");
    child->addChild("grandchild", "g")->addAttribute("k", "v");
    child->addAttribute("c", "1");
    {
        XmlHandlerElement copy(root);
        EXPECT_EQ(root.getChildren(), copy.getChildren());
        EXPECT_EQ(child, copy.getChild("child"));
        EXPECT_EQ("g", copy.getChildText("child/grandchild"));
    } // destroying the copy frees nothing that is shared
    EXPECT_EQ("g", root.getChildText("child/grandchild"));
    root.setText("t");
    root.clear(); // under the leak checker: everything below root is freed
    EXPECT_EQ("root", root.getName());
    EXPECT_TRUE(root.isEmpty());
    EXPECT_FALSE(root.isNull());
}

} // namespace
