/*
 * Tests how TaskXmlHandler reads the online attribute of installation/install/install_caps. A new
 * handler holds a built-in default document that reports online use. A parsed value counts as
 * online when, after leading whitespace, it starts with the word yes in any case. parseString
 * throws when the attribute or its element is absent or the value is empty, and it also throws on
 * text that is not well formed.
 */
#include "os_common/xml/file/taskXmlHandler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "os_common/xml/xmlHandlerParser.h"

using Corvane::TaskXmlHandler;
using Xml::XmlHandlerBase;

TEST(TaskXmlHandler, DefaultAllowsOnlineUse) {
    // Pins the length of the built-in default document, so any edit to it shows here; its root is
    // task and it has no dependencies element.
    EXPECT_EQ(153u, std::strlen(TaskXmlHandler::defaultTaskXml));
    TaskXmlHandler handler;
    EXPECT_TRUE(handler.isOnline());
    EXPECT_EQ("task", handler.getElement("")->getName());
    EXPECT_TRUE(handler.getElement("dependencies")->isNull());
}

TEST(TaskXmlHandler, OnlineValues) {
    struct Case {
        std::string value;
        bool online;
    };
    const std::vector<Case> cases = {
        {"yes", true},     {"Yes", true},         {"YES", true}, {" Yes ", true},
        {"\tyes\n", true}, {"yes please", true},  {"no", false}, {"false", false},
        {"yess", false},   {"please yes", false}, {"y", false},  {" ", false},
    };
    for (const Case& c : cases) {
        TaskXmlHandler handler;
        // The root is named t, not task, and still works: the lookup path is taken relative to the
        // document element, whatever its name.
        const std::string text = "<t><installation><install><install_caps online=\"" + c.value +
                                 "\"/></install></installation></t>";
        handler.parseString(text.c_str());
        // Each value gets a fresh handler, so no earlier case's tree can decide the result.
        EXPECT_EQ(c.online, handler.isOnline()) << "[" << c.value << "]";
    }
}

TEST(TaskXmlHandler, LoadCheckAndParseFailures) {
    const std::vector<std::string> missing = {
        "<task/>",
        "<task><installation><install><install_caps/></install></installation></task>",
        "<task><installation><install><install_caps online=\"\"/></install></installation></task>",
    };
    for (const std::string& text : missing) {
        TaskXmlHandler handler;
        try {
            handler.parseString(text.c_str());
            ADD_FAILURE() << text;
        } catch (const XmlHandlerBase::InvalidOrMissingTagException& error) {
            // An absent element, an absent attribute and an empty value all give this same detail,
            // which names the full attribute path.
            EXPECT_EQ("Attribute Value At: installation/install/install_caps/online",
                      error.getDetail());
        }
    }
    TaskXmlHandler handler;
    // Unclosed tags are refused as a failed parse, not as a missing attribute.
    EXPECT_THROW(handler.parseString("<task><installation>"),
                 Xml::XmlHandlerParser::FailedParseException);
}
