/*
 * Tests ComponentXmlHandler, which reads a component's XML description and gives out its file
 * name, version, key path, firmware image name and names by language. Loading checks that required
 * tags are present and throws InvalidOrMissingTagException naming the first one missing. The
 * fixtures give a complete document, and componentXmlWith makes a copy with one piece of text
 * replaced, so each case breaks a single tag. The image-version tests look through folders for a
 * firmware file named for the device and fall back to the component's version.
 */
#include "os_common/xml/file/componentXmlHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../fixtures/firmwareFileNames.h"
#include "../../../fixtures/installerFiles.h"
#include "../../../fixtures/testDevices.h"
#include "os_common/hal/flashDevice.h"

using Corvane::ComponentXmlHandler;
using installertest::componentXmlWith;
using installertest::validComponentXml;
using Xml::XmlHandlerBase;

TEST(ComponentXmlHandler, GettersReadTokensOrWholeTexts) {
    ComponentXmlHandler handler;
    handler.parseString(validComponentXml());
    EXPECT_EQ("CP123456.xml", handler.getFilename());
    // The version attribute " 1.20 build7" reads as its first token "1.20", the name keeps its
    // inner double space, and " image.bin " is trimmed.
    EXPECT_EQ("1.20", handler.getVersion());
    EXPECT_EQ("firmware:sd:ctrl:a", handler.getSwKeyExpectedPath());
    EXPECT_EQ("image.bin", handler.getFirmwareFileName());
    EXPECT_EQ("Storage Firmware  for drives", handler.getName("en"));
    EXPECT_EQ("Firmware (de)", handler.getName("de"));
    // The language match is exact and case-sensitive: "EN" and the prefix "e" find nothing and
    // give "".
    EXPECT_EQ("", handler.getName("EN"));
    EXPECT_EQ("", handler.getName("e"));
    EXPECT_EQ("Alt Firmware", handler.getAltName("en"));
    EXPECT_EQ("", handler.getAltName("de"));
}

TEST(ComponentXmlHandler, LoadCheckNamesTheFirstMissingTag) {
    const std::string expectedPath =
        "Element Value At: /sw_keys/sw_keys_and/sw_key/sw_key_expectedpath";
    struct Case {
        std::string from, to, detail;
    };
    // Each case breaks one required piece. An empty filename and a missing filename give the same
    // detail. Renaming sw_keys or emptying either key path (the ctrl:a and ctrl:b ones) reports
    // the full expected-path route, so each sw_key is checked. A name attribute that is missing or
    // empty gets an "Attribute" detail with no leading slash. "EN" and "en " no longer count as
    // English. A version given as element text fails the attribute check.
    const std::vector<Case> cases = {
        {"<filename>CP123456.xml</filename>", "<filename></filename>",
         "Element Value At: /filename"},
        {"<filename>CP123456.xml</filename>", "", "Element Value At: /filename"},
        {"sw_keys>", "sw_keys_gone>", expectedPath},
        {"firmware:sd:ctrl:a", "", expectedPath},
        {"<sw_key name=\"MODEL-B\">", "<sw_key>",
         "Attribute 'name' at: sw_keys/sw_keys_and/sw_key"},
        {"<sw_key name=\"MODEL-B\">", "<sw_key name=\"\">",
         "Attribute 'name' at: sw_keys/sw_keys_and/sw_key"},
        {"firmware:sd:ctrl:b", "", expectedPath},
        {"lang=\"en\">Storage", "lang=\"EN\">Storage", "Element Value At: /name/name_xlate"},
        {"lang=\"en\">Storage Firmware  for drives", "lang=\"en\">",
         "Element Value At: /name/name_xlate"},
        {"<alt_name_xlate lang=\"en\">", "<alt_name_xlate lang=\"en \">",
         "Element Value At: /alt_name/alt_name_xlate"},
        {"<version value=\" 1.20 build7\"/>", "<version value=\"\"/>",
         "Attribute Value At: /version/value"},
        {"<version value=\" 1.20 build7\"/>", "<version>1.20</version>",
         "Attribute Value At: /version/value"},
    };
    for (const Case& c : cases) {
        ComponentXmlHandler handler;
        const std::string text = componentXmlWith(c.from, c.to);
        // Guards against a `from` text that is absent from the fixture, which would leave the
        // document valid and test nothing.
        ASSERT_NE(text, validComponentXml()) << c.from;
        try {
            handler.parseString(text.c_str());
            ADD_FAILURE() << c.detail << ": passed";
        } catch (const XmlHandlerBase::InvalidOrMissingTagException& error) {
            EXPECT_EQ(c.detail, error.getDetail()) << c.from << " -> " << c.to;
            EXPECT_EQ("A required tag in the XML data is missing", error.getMessage());
        }
    }
}

TEST(ComponentXmlHandler, LoadCheckEdgesThatPass) {
    // The first English name is empty, the second is not: the check passes,
    // and the name read is the first one's.
    const std::string twoNames =
        componentXmlWith("<name_xlate lang=\"de\">Firmware (de)</name_xlate>",
                         "<name_xlate lang=\"en\"></name_xlate>");
    ComponentXmlHandler handler;
    // One non-empty English name is enough to pass the check, but getName returns the first
    // English name, which is empty here.
    ASSERT_NO_THROW(handler.parseString(twoNames.c_str()));
    EXPECT_EQ("", handler.getName("en"));

    // No image file name: it loads and reads as "".
    const std::string noImage = componentXmlWith("<FileName> image.bin </FileName>", "");
    ASSERT_NO_THROW(handler.parseString(noImage.c_str()));
    EXPECT_EQ("", handler.getFirmwareFileName());
    // The second parse replaced the first tree.
    EXPECT_EQ("Storage Firmware  for drives", handler.getName("en"));
}

TEST(ComponentXmlHandler, LoadFileRunsTheCheck) {
    installertest::WorkingFolder folder("cp-load");
    folder.write("good.xml", validComponentXml());
    // Renaming alt_name breaks the file while leaving it well-formed XML, so the tag check and not
    // the parser rejects it.
    folder.write("bad.xml", componentXmlWith("alt_name>", "other>"));
    ComponentXmlHandler handler;
    handler.loadFile((folder.path() / "good.xml").string());
    EXPECT_EQ("1.20", handler.getVersion());
    try {
        handler.loadFile((folder.path() / "bad.xml").string());
        ADD_FAILURE() << "bad file loaded";
    } catch (const XmlHandlerBase::InvalidOrMissingTagException& error) {
        EXPECT_EQ("Element Value At: /alt_name/alt_name_xlate", error.getDetail());
    }
}

TEST(ComponentXmlHandler, ImageVersionFallsBackToTheComponentVersion) {
    installertest::WorkingFolder folder("cp-image");
    folder.write("image.bin", "firmware");
    ComponentXmlHandler handler;
    handler.parseString(validComponentXml());
    hal::FlashDevice::Ctrl device("ctrl-1", nullptr);
    // None of these lookups finds an image version for the device: no folders, folders that hold
    // no file for it, and a missing folder all return the component version 1.20.
    EXPECT_EQ("1.20", handler.getImageVersion(&device, {}));
    EXPECT_EQ("1.20", handler.getImageVersion(&device, {".", "missing-folder"}));
    EXPECT_EQ("1.20", handler.getImageVersionInDirectory(&device, "."));
}

TEST(ComponentXmlHandler, ImageVersionComesFromTheDevicesFirmwareFileName) {
    installertest::WorkingFolder folder("cp-image-version");
    // The two files differ in their 'i' and 'v' fields. The controller's "P2" selects the file
    // with version 0003, not the one with 0009.
    folder.write(imagetest::firmwareFileName({{'t', "ctrl"}, {'i', "P2"}, {'v', "0003"}}),
                 "made-up image");
    folder.write(imagetest::firmwareFileName({{'t', "ctrl"}, {'i', "P9"}, {'v', "0009"}}),
                 "made-up image");
    ComponentXmlHandler handler;
    handler.parseString(validComponentXml());
    devicetest::TestStorageApi api;
    devicetest::TestController ctrl("ctrl-1", &api, "0001", "P2");
    devicetest::TestSep sep("sep-1", &api, "0001", "S1");
    EXPECT_EQ("0003", handler.getImageVersion(&ctrl, {"."}));
    EXPECT_EQ("0003", handler.getImageVersionInDirectory(&ctrl, "."));
    // No file for the device: the component's own version.
    EXPECT_EQ("1.20", handler.getImageVersion(&sep, {"."}));
}
