// The three installer files on input that is not a usable XML document: each
// handler refuses it with the parser's exception, keeps nothing of it and
// stays usable for the next file.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../../fixtures/installerFiles.h"
#include "os_common/xml/file/componentXmlHandler.h"
#include "os_common/xml/file/selectionXmlHandler.h"
#include "os_common/xml/file/taskXmlHandler.h"
#include "os_common/xml/xmlHandlerParser.h"

using Corvane::ComponentXmlHandler;
using Corvane::SelectionXmlHandler;
using Corvane::TaskXmlHandler;
using Xml::XmlHandlerBase;
using Xml::XmlHandlerParser;

namespace {

// Smallest task file whose install_caps says online, used to show that the handler still parses
// after refusing a file.
const char* const validTask =
    "<task><installation><install><install_caps online=\"yes\"/></install></installation></task>";

// Minimal selection file that passes every check, with one user option to count afterwards.
const char* const validSelection =
    "<s><takes_effect value=\"deferred\"/><devices/>"
    "<user_options><user_option name=\"n\" value=\"v\"/></user_options></s>";

// Depth d gives d opening tags and then d closing ones: a well-formed text whose only fault is its
// depth. maxDepth + 1 puts it one level past the parser's limit.
std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "<a>";
    }
    for (int i = 0; i < depth; ++i) {
        text += "</a>";
    }
    return text;
}

// Ten levels of ten references each: a billion copies of the innermost text.
std::string entityBomb() {
    // The text stays small, since each entity names the one below it ten times. Only expanding l10
    // makes it huge, so a parser that refuses or caps expansion never builds it.
    std::string text = "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY l0 \"lol\">";
    for (int level = 1; level <= 10; ++level) {
        text += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) {
            text += "&l" + std::to_string(level - 1) + ";";
        }
        text += "\">";
    }
    return text + "]><s>&l10;</s>";
}

struct Malformed {
    std::string name;
    std::string text;
};

const std::vector<Malformed>& malformedTexts() {
    // A function-local static, built once on first use, which is where the nested and entity texts
    // are generated. All three handlers must refuse every entry.
    static const std::vector<Malformed> cases = {
        {"empty", ""},
        {"blanks only", "  \n\t "},
        {"not XML", "CP123456 version 1.20"},
        {"truncated", "<task><installation><install>"},
        {"mismatched end tag", "<s><devices></device></s>"},
        {"two document elements", "<s/><s/>"},
        {"text after the document", "<s/>trailing"},
        {"unquoted attribute", "<s><takes_effect value=deferred/></s>"},
        {"duplicate attribute", "<s a=\"1\" a=\"2\"/>"},
        {"control character", std::string("<s>\x01</s>")},
        {"undefined entity", "<s>&nothing;</s>"},
        {"bad character reference", "<s>&#0;</s>"},
        // A text in memory ends at its first NUL: what is left is cut short.
        {"NUL inside", std::string("<s>a\0b</s>", 10)},
        {"declaration not first", " <?xml version=\"1.0\"?><s/>"},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"no-such\"?><s/>"},
        {"nested too deep", nested(XmlHandlerParser::maxDepth + 1)},
        {"entity expansion bomb", entityBomb()},
    };
    return cases;
}

} // namespace

// Each case gets new handlers, so the checks after the throw see the effect of the refused text
// alone, and then that the same object still accepts a valid file.
TEST(MalformedFiles, EveryHandlerRefusesThemAndStaysUsable) {
    for (const Malformed& c : malformedTexts()) {
        SCOPED_TRACE(c.name);
        ComponentXmlHandler component;
        EXPECT_THROW(component.parseString(c.text.c_str()), XmlHandlerParser::FailedParseException);
        // A refused component leaves version and filename empty rather than half-read.
        EXPECT_EQ("", component.getVersion());
        EXPECT_EQ("", component.getFilename());
        EXPECT_NO_THROW(component.parseString(installertest::validComponentXml()));
        EXPECT_EQ("1.20", component.getVersion());

        // The refused file replaced the default: nothing says online any more.
        TaskXmlHandler task;
        EXPECT_THROW(task.parseString(c.text.c_str()), XmlHandlerParser::FailedParseException);
        EXPECT_FALSE(task.isOnline());
        EXPECT_NO_THROW(task.parseString(validTask));
        EXPECT_TRUE(task.isOnline());

        SelectionXmlHandler selection;
        EXPECT_THROW(selection.parseString(c.text.c_str()), XmlHandlerParser::FailedParseException);
        // A refused selection holds no user options, and selecting from it picks nothing without
        // throwing.
        EXPECT_TRUE(selection.getUserOptions().empty());
        hal::DeviceSet devices;
        EXPECT_NO_THROW(selection.selectDevices(devices));
        EXPECT_TRUE(devices.empty());
        EXPECT_NO_THROW(selection.parseString(validSelection));
        EXPECT_EQ(1u, selection.getUserOptions().size());
    }
}

TEST(MalformedFiles, RefusedFromDiskAsWell) {
    installertest::WorkingFolder folder("malformed");
    folder.write("truncated.xml", "<s><takes_effect value=\"deferred\"/><devices>");
    // The length is given, so the NUL bytes inside the signature reach the file instead of ending
    // the string.
    folder.write("binary.xml", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    // A directory with an .xml name: the path exists but cannot be read as a file.
    std::filesystem::create_directory(folder.path() / "folder.xml");
    const std::vector<std::string> broken = {"truncated.xml", "binary.xml"};
    const std::vector<std::string> unreadable = {"missing.xml", "folder.xml"};
    // Each loader builds a temporary handler, so every file meets a fresh one.
    const std::vector<std::function<void(const std::string&)>> loaders = {
        [](const std::string& path) { ComponentXmlHandler().loadFile(path); },
        [](const std::string& path) { TaskXmlHandler().loadFile(path); },
        [](const std::string& path) { SelectionXmlHandler().loadFile(path); },
    };
    for (const auto& load : loaders) {
        for (const std::string& name : broken) {
            // Readable files with bad content fail in the parser, while a missing path or a
            // directory fails earlier, as an invalid file.
            EXPECT_THROW(load((folder.path() / name).string()),
                         XmlHandlerParser::FailedParseException)
                << name;
        }
        for (const std::string& name : unreadable) {
            EXPECT_THROW(load((folder.path() / name).string()),
                         XmlHandlerBase::InvalidXmlFileException)
                << name;
        }
    }
}

TEST(MalformedFiles, ExternalEntitiesAreNotRead) {
    // A selection file must not pull another file in: the device list that
    // the entity would bring is not there.
    installertest::WorkingFolder folder("external");
    folder.write("devices.xml", "<devices/>");
    const std::string text = "<?xml version=\"1.0\"?>"
                             "<!DOCTYPE s [<!ENTITY list SYSTEM \"devices.xml\">]>"
                             "<s><takes_effect value=\"deferred\"/>&list;</s>";
    SelectionXmlHandler selection;
    // Either outcome passes. A successful parse must be missing the device list that only the
    // entity would have brought, and a parse failure refuses the reference outright.
    try {
        selection.parseString(text.c_str());
        ADD_FAILURE() << "the entity's file was read";
    } catch (const XmlHandlerBase::InvalidOrMissingTagException& error) {
        // This is the detail of the first check a selection file can fail, as
        // CheckFailuresInTheirOrder shows, so the parse went through without the entity's
        // contents.
        EXPECT_EQ("Missing device list element", error.getDetail());
    } catch (const XmlHandlerParser::FailedParseException&) {
        // Refusing the reference outright is as good.
    }
}
