/*
 * Tests XmlHandlerBase, which loads XML from files or strings into an element tree and looks up
 * elements and attributes by paths relative to the document element. The tests also cover how the
 * tree is written back as text, and the detail texts of parse errors, including a limit on nesting
 * depth. They check that a failed parse leaves an empty document, that a file is read byte for
 * byte from its start with the caller's position restored, and that loadFile runs a derived
 * parse(). Temporary files get unique names and are removed by a local guard, even when a test
 * stops early.
 */
#include "os_common/xml/xmlHandlerBase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "os_common/file/fileHandler.h"
#include "os_common/xml/xmlHandlerParser.h"

namespace {

using Xml::XmlHandlerBase;
using Xml::XmlHandlerElement;
using Xml::XmlHandlerParser;

// Fixture files sit in the xml folder under the directory named by the CP_TEST_FIXTURES macro.
std::string fixture(const std::string& name) {
    return std::string(CP_TEST_FIXTURES) + "/xml/" + name;
}

TEST(XmlHandlerBase, LoadsAFileAndLooksUpRelativeToTheDocumentElement) {
    XmlHandlerBase handler;
    handler.loadFile(fixture("sample.xml"));
    // An empty path gives the document element itself, and a leading slash changes nothing, so
    // filename and /filename find the same child.
    EXPECT_EQ("package", handler.getElement("")->getName());
    EXPECT_EQ("CP012345.xml", handler.getElement("filename")->getText());
    EXPECT_EQ("CP012345.xml", handler.getElement("/filename")->getText());
    // The last path step names the attribute; the answer is 8.32 although, as toString below
    // shows, the stored value is " 8.32 build7".
    EXPECT_EQ("8.32", handler.getAttributeValue("version/value"));
    EXPECT_EQ("CP012345.xml", handler.getElementValue("filename"));
    // A missing element gives an empty value, not an exception.
    EXPECT_EQ("", handler.getElementValue("missing"));
    EXPECT_EQ("Caf\xC3\xA9 & Firmware", handler.getElement("name")->getText());
    EXPECT_EQ("en", handler.getElement("name")->getAttributeText("lang"));
    // Child indexes count from zero among children of that name, so 1 is the second name element.
    const XmlHandlerElement* second = handler.getElement("")->getChild("name", 1);
    EXPECT_EQ("fr", second->getAttributeText("lang"));
    EXPECT_EQ("Micrologiciel\n\t\t\xE2\x82\xAC deux lignes", second->getText());
    EXPECT_EQ("b", handler.getElement("devices")->getChild("device", 1)->getAttributeText("id"));
    // Missing paths return the shared null element, compared here by address, rather than nullptr.
    EXPECT_EQ(&XmlHandlerElement::nullElement(), handler.getElement("devices/nothing"));

    // The copy shares the tree's nodes.
    const XmlHandlerElement copy = handler.getElementCopy("devices");
    EXPECT_EQ(handler.getElement("devices")->getChildren(), copy.getChildren());

    // Elements with text are written without their attributes.
    EXPECT_EQ("<package version=\"1.2\">\n"
              "\t<filename>CP012345.xml</filename>\n"
              "\t<version value=\" 8.32 build7\" />\n"
              "\t<name>Caf&#xE9; &amp; Firmware</name>\n"
              "\t<name>Micrologiciel\n\t\t&#x20AC; deux lignes</name>\n"
              "\t<devices>\n"
              "\t\t<device id=\"a\" />\n"
              "\t\t<device id=\"b\" />\n"
              "\t</devices>\n"
              "</package>\n",
              handler.toString());
}

TEST(XmlHandlerBase, ParseStringReplacesTheTree) {
    XmlHandlerBase handler;
    // parseString can be called again on the same handler; each call drops the previous tree.
    handler.parseString("<a><b>1</b></a>");
    EXPECT_EQ("1", handler.getElementValue("b"));
    handler.parseString("<c/>");
    EXPECT_EQ("c", handler.getElement("")->getName());
    EXPECT_FALSE(handler.getElement("")->hasChild("b"));
    // A null or empty text is the empty document.
    EXPECT_THROW(handler.parseString(nullptr), XmlHandlerParser::FailedParseException);
    EXPECT_THROW(handler.parseString(""), XmlHandlerParser::FailedParseException);
    // The failed parses above left an empty document element, not the earlier tree rooted at c.
    EXPECT_TRUE(handler.getElement("")->getChildren().empty());
}

TEST(XmlHandlerBase, ADeclaredEncodingThatExpatKnowsIsRead) {
    XmlHandlerBase handler;
    handler.loadFile(fixture("latin1.xml"));
    // The text comes back in UTF-8, not in the file's declared encoding.
    EXPECT_EQ("caf\xC3\xA9", handler.getElement("")->getText());
}

TEST(XmlHandlerBase, BadFilesGiveTheParseErrorWithItsDetail) {
    struct Case {
        const char* file;
        const char* detailStart;
    };
    // Each detail starts with the expat error code, its name, line and column; where the error
    // lies inside the text, the nearby lines and a caret under the column follow. Only this prefix
    // is compared.
    const Case cases[] = {
        {"empty.xml", "Error Code: 3(no element found) at line 1, at column 0\n"},
        {"truncated.xml", "Error Code: 5(unclosed token) at line 3, at column 1\n"
                          "\t<item value=\"1\" />\n"
                          "\t<item value=\"2\"\n"
                          "\t^\n"},
        {"shift-jis.xml", "Error Code: 18(unknown encoding) at line 1, at column 30\n"},
        {"unknown-entity.xml", "Error Code: 11(undefined entity) at line 2, at column 7\n"
                               "<doc>\n"
                               "\t<item>&nbsp;</item>\n"
                               "\t      ^\n"
                               "</doc>\n"},
    };
    for (const Case& c : cases) {
        XmlHandlerBase handler;
        try {
            handler.loadFile(fixture(c.file));
            ADD_FAILURE() << c.file << " parsed";
        } catch (const XmlHandlerParser::FailedParseException& error) {
            EXPECT_EQ(c.detailStart, error.getDetail().substr(0, std::string(c.detailStart).size()))
                << c.file;
        }
        // A failed load leaves the document element empty.
        EXPECT_TRUE(handler.getElement("")->isEmpty()) << c.file;
    }
}

TEST(XmlHandlerBase, TenMegabytesOfNestedElementsAreRefused) {
    // A name of its own: other builds may run this test at the same time.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("cp-xml-nested-elements-" + std::to_string(std::random_device()()) + ".xml");
    // The destructor removes the file even when an ASSERT returns early; the error_code overload
    // keeps a failed removal from throwing out of the destructor.
    struct RemoveOnExit {
        std::filesystem::path path;
        ~RemoveOnExit() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } removeOnExit{path};
    {
        // The stream lives in its own block, so the file is flushed and closed before it is
        // loaded.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(out.is_open());
        std::string chunk;
        // 131072 copies of the 8-byte opening tag make 1 MiB per line; ten lines give 10 MiB of
        // elements that are never closed.
        for (int i = 0; i < 1024 * 1024 / 8; ++i) {
            chunk += "<e n=''>";
        }
        for (int i = 0; i < 10; ++i) {
            out << chunk << "\n";
        }
    }
    XmlHandlerBase handler;
    try {
        handler.loadFile(path.string());
        ADD_FAILURE() << "parsed";
    } catch (const XmlHandlerParser::FailedParseException& error) {
        // Column 2048 is where element 257 begins: 256 elements of 8 bytes each fill columns 0 to
        // 2047, so the parse stops exactly past the limit.
        EXPECT_EQ(0u, error.getDetail().find("Error Code: 35(parsing aborted) at line 1, "
                                             "at column 2048\n"));
        EXPECT_NE(std::string::npos,
                  error.getDetail().find("Elements are nested deeper than 256 levels"));
    }
    EXPECT_TRUE(handler.getElement("")->isEmpty());
}

// The parser takes the encoding from the byte order mark and handles line
// ends itself, so the file is read byte for byte: U+041A is the bytes 1A 04
// in UTF-16LE, and 1A must not end the file.
TEST(XmlHandlerBase, AUtf16FileIsReadWhole) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("cp-xml-utf16-" + std::to_string(std::random_device()()) + ".xml");
    struct RemoveOnExit {
        std::filesystem::path path;
        ~RemoveOnExit() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } removeOnExit{path};
    const unsigned char bytes[] = {0xFF, 0xFE, '<', 0,   'a', 0,   '>', 0,   0x1A,
                                   0x04, '<',  0,   '/', 0,   'a', 0,   '>', 0};
    static_assert(sizeof(bytes) == 18, "BOM and eight characters");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(out.is_open());
        // Written in binary mode so that no byte is translated on the way out.
        out.write(reinterpret_cast<const char*>(bytes), sizeof(bytes));
    }
    XmlHandlerBase handler;
    try {
        handler.loadFile(path.string());
    } catch (const XmlHandlerParser::FailedParseException& error) {
        // A parse failure here reports the parser's own detail.
        FAIL() << error.getDetail();
    }
    EXPECT_EQ("a", handler.getElement("")->getName());
    // Texts hold each character whole, in UTF-8.
    EXPECT_EQ("\xD0\x9A", handler.getElement("")->getText());
}

TEST(XmlHandlerBase, AFileThatIsNotOpenIsRefused) {
    XmlHandlerBase handler;
    try {
        handler.loadFile(fixture("does-not-exist.xml"));
        FAIL() << "no exception";
    } catch (const XmlHandlerBase::InvalidXmlFileException& error) {
        EXPECT_EQ("Path to XML file is invalid or file could not be read", error.getMessage());
        EXPECT_EQ("Failed to open XML file", error.getDetail());
    }
    // Through the handler, a null file gives an XmlException and a file that is not open gives
    // InvalidXmlFileException, unlike the parser's errors below.
    EXPECT_THROW(handler.parse(nullptr), XmlHandlerBase::XmlException);
    // Constructed but never opened, so the handler sees a closed file.
    FileManager::FileHandler closed(fixture("sample.xml").c_str(), FileManager::ModeRead);
    EXPECT_THROW(handler.parse(&closed), XmlHandlerBase::InvalidXmlFileException);

    // Called directly, the parser reports the file itself.
    XmlHandlerElement root("", "");
    XmlHandlerParser parser;
    try {
        parser.parse(&closed, root);
        FAIL() << "no exception";
    } catch (const XmlHandlerParser::FailedParseException& error) {
        EXPECT_EQ("Invalid/Closed file handler path=" + fixture("sample.xml"), error.getDetail());
    }
    try {
        parser.parse(static_cast<FileManager::FileInterface*>(nullptr), root);
        FAIL() << "no exception";
    } catch (const XmlHandlerParser::FailedParseException& error) {
        // A null file is reported with path=0.
        EXPECT_EQ("Invalid/Closed file handler path=0", error.getDetail());
    }
}

TEST(XmlHandlerBase, TheFilePositionIsKeptAlsoAfterAnError) {
    for (const char* name : {"sample.xml", "truncated.xml"}) {
        FileManager::FileHandler file(fixture(name).c_str(), FileManager::ModeRead);
        ASSERT_TRUE(file.open(nullptr, -1)) << name;
        // The position is moved to 7 before parsing, to show that the parse neither starts there
        // nor leaves the position changed.
        ASSERT_EQ(0, file.seek(7, 1));
        XmlHandlerBase handler;
        try {
            handler.parse(&file); // the whole file, not just the rest
            EXPECT_EQ("package", handler.getElement("")->getName());
        } catch (const XmlHandlerParser::FailedParseException&) {
            // Only the truncated fixture may fail; sample.xml must parse.
            EXPECT_EQ(std::string("truncated.xml"), name);
        }
        // The position is back at 7 whether the parse succeeded or threw, and the file is still
        // open.
        EXPECT_EQ(7, file.tell()) << name;
        EXPECT_TRUE(file.isOpen());
        file.close();
    }
}

// The installer's handlers check their values in their own parse().
class CheckingHandler : public XmlHandlerBase {
public:
    void parse(FileManager::FileInterface* file) override {
        // The base parse runs first, so the tree exists before the check looks at it.
        XmlHandlerBase::parse(file);
        ++parses;
        if (!getElement("")->hasChild("required")) {
            throw InvalidOrMissingTagException(__FILE__, __LINE__) << "required";
        }
    }
    int parses = 0;
};

TEST(XmlHandlerBase, LoadFileRunsTheDerivedParse) {
    CheckingHandler handler;
    try {
        // sample.xml has no required child, so the derived check throws after the file has parsed.
        handler.loadFile(fixture("sample.xml"));
        FAIL() << "no exception";
    } catch (const XmlHandlerBase::XmlException& error) {
        EXPECT_EQ("A required tag in the XML data is missing", error.getMessage());
        EXPECT_EQ("required", error.getDetail());
    }
    // One parse proves that loadFile dispatched to the override, and only once.
    EXPECT_EQ(1, handler.parses);
}

TEST(XmlHandlerBase, CanBeDeletedThroughEitherBase) {
    // Deleting through PrintableInterface must run the handler's destructor, so it needs to be
    // virtual in that base.
    std::unique_ptr<PrintableInterface> printable(new XmlHandlerBase());
    static_cast<XmlHandlerBase*>(printable.get())->parseString("<a><b><c/></b></a>");
    EXPECT_EQ("<a>\n\t<b>\n\t\t<c />\n\t</b>\n</a>\n", printable->toString());
    printable.reset();
    // The same holds through NonCopyable; the tree built by parseString must be freed with the
    // handler.
    std::unique_ptr<Corvane::NonCopyable> holder(new XmlHandlerBase());
    static_cast<XmlHandlerBase*>(holder.get())->parseString("<a><b/></a>");
    holder.reset(); // the tree goes with the handler (the leak checker watches)
}

} // namespace
