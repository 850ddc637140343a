/*
 * Tests how the installer locates and reads its two input files in the working folder.
 * findComponentXml picks the component file from the folder listing, and readComponentXml
 * validates its filename element and takes the component name and version from it. readTaskXml
 * checks that the task file permits online use. Failures surface as InstallerExitException with
 * status 106 and a detail string, which outcome collects.
 */
#include "os_common/installer/installer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../fixtures/installerFiles.h"
#include "os_common/logging/componentLogger.h"

using Corvane::Installer;
using installertest::componentXmlWith;
using installertest::validComponentXml;
using installertest::WorkingFolder;

namespace {

// The installer exception of a step, or status -1 when the step passed.
template <class Step> std::pair<std::int32_t, std::string> outcome(Step step) {
    // The step runs inside the try, so any installer exit exception becomes a status and detail
    // pair.
    try {
        step();
        return {-1, ""};
    } catch (const Installer::InstallerExitException& error) {
        return {error.getExitStatus(), error.getDetail()};
    }
}

} // namespace

TEST(InstallerComponentXml, FirstCpFileOfTheListingInAnyCase) {
    struct Case {
        std::vector<std::string> files;
        std::string found; // "" when none
    };
    // A match must start with CP and end in .xml, in any letter case. Names like XCP123.xml,
    // CP123.xmlx or CP123.xm never match. Among several matches, the first by name wins (CP_A.Xml
    // over CP_B.xml and cP_C.xml), and the result is prefixed with ".\\".
    const std::vector<Case> cases = {
        {{}, ""},
        {{"readme.txt", "XCP123.xml", "CP123.xmlx", "CP123.xm"}, ""},
        {{"cp_fw.XML"}, ".\\cp_fw.XML"},
        {{"CP.xml"}, ".\\CP.xml"},
        {{"CP_B.xml", "cP_C.xml", "CP_A.Xml"}, ".\\CP_A.Xml"},
        {{"a.txt", "Cp000001.xML", "TASK.xml"}, ".\\Cp000001.xML"},
    };
    for (const Case& c : cases) {
        WorkingFolder folder("find-cp");
        for (const std::string& file : c.files) {
            folder.write(file, "x");
        }
        ComponentLogger logger;
        Installer installer(&logger);
        EXPECT_EQ(c.found, installer.findComponentXml()) << c.found;
    }
}

TEST(InstallerComponentXml, ReadingChecksTheFileAndTheName) {
    struct Case {
        std::string filename; // the filename element
        std::int32_t status;
        std::string detail;
        std::string name;
    };
    // The filename element is validated after dropping a trailing ".xml" or ".": a six-character
    // name like CP1234 is rejected as too short. Inner dots stay (CP12.3456), and a bare ".xml"
    // falls back to "Component". Any backslash, slash or colon is rejected, whether a parent path,
    // a subfolder or a drive prefix.
    const std::vector<Case> cases = {
        {"CP123456.xml", -1, "", "CP123456"},
        {"CP1234.xml", 106, "Invalid component XML file: Should be at least 8 characters", ""},
        {"CP1234567", -1, "", "CP1234567"},
        {"CP12.3456.xml", -1, "", "CP12.3456"},
        {".xml", -1, "", "Component"},
        {"CP123456.", -1, "", "CP123456"},
        {"..\\..\\evil01.xml", 106,
         "Invalid component XML file: Should not contain '\\', '/' or ':'", ""},
        {"sub/CP123456.xml", 106, "Invalid component XML file: Should not contain '\\', '/' or ':'",
         ""},
        {"C:CP123456.xml", 106, "Invalid component XML file: Should not contain '\\', '/' or ':'",
         ""},
    };
    for (const Case& c : cases) {
        WorkingFolder folder("read-cp");
        // The listing name CP999999 differs from the element, so a passing name must come from the
        // element.
        folder.write("CP999999.xml", componentXmlWith("CP123456.xml", c.filename));
        ComponentLogger logger;
        Installer installer(&logger);
        const auto result = outcome([&] { installer.readComponentXml(); });
        EXPECT_EQ(c.status, result.first) << c.filename;
        EXPECT_EQ(c.detail, result.second) << c.filename;
        if (c.status == -1) {
            EXPECT_EQ(c.name, installer.getComponentName()) << c.filename;
            // The component text's version " 1.20 build7" reads back as just "1.20".
            EXPECT_EQ("1.20", installer.getComponentVersion());
        }
    }
}

TEST(InstallerComponentXml, MissingOrBrokenFile) {
    {
        WorkingFolder folder("no-cp");
        ComponentLogger logger;
        Installer installer(&logger);
        const auto result = outcome([&] { installer.readComponentXml(); });
        EXPECT_EQ(106, result.first);
        EXPECT_EQ("Could not find a CPXXXXXX.xml component XML file", result.second);
    }
    {
        // A folder with a matching name is no file.
        WorkingFolder folder("cp-folder");
        // A directory carrying a valid component name still counts as no file.
        std::filesystem::create_directory(folder.path() / "CP123456.xml");
        ComponentLogger logger;
        Installer installer(&logger);
        const auto result = outcome([&] { installer.readComponentXml(); });
        EXPECT_EQ("Could not find a CPXXXXXX.xml component XML file", result.second);
    }
    // Two broken inputs, one with the version element removed and one truncated XML. Both must
    // raise DependencyOrToolException with the fixed parse detail and a non-empty message.
    for (const std::string& text : {componentXmlWith("<version value=\" 1.20 build7\"/>", ""),
                                    std::string("<cp><filename>")}) {
        WorkingFolder folder("bad-cp");
        folder.write("CP123456.xml", text);
        ComponentLogger logger;
        Installer installer(&logger);
        try {
            installer.readComponentXml();
            // Reached only when reading did not throw.
            ADD_FAILURE() << "read";
        } catch (const Installer::DependencyOrToolException& error) {
            EXPECT_EQ(106, error.getExitStatus());
            EXPECT_EQ("exception while parsing component XML", error.getDetail());
            EXPECT_FALSE(error.getMessage().empty());
        }
    }
}

TEST(InstallerTaskXml, FoundInAnyCaseAndMustAllowOnlineUse) {
    const auto task = [](const std::string& online) {
        return "<task><installation><install><install_caps online=\"" + online +
               "\"/></install></installation></task>";
    };
    struct Case {
        std::string file;
        std::string text;
        std::int32_t status;
        std::string detail;
    };
    // The online attribute passes when its first word is yes in any case, ignoring surrounding
    // spaces. So "yes please" passes but "nope yes" fails. An empty attribute or a missing element
    // is a parse error, and with no task file, online use is allowed.
    const std::vector<Case> cases = {
        {"", "", -1, ""},
        {"TASK.xml", task(" Yes "), -1, ""},
        {"task.XML", task("no"), 106, "This component cannot be run online"},
        {"Task.Xml", task("yes please"), -1, ""},
        {"TASK.xml", task("nope yes"), 106, "This component cannot be run online"},
        {"TASK.xml", task(""), 106, "exception while parsing TASK.xml"},
        {"TASK.xml", "<task/>", 106, "exception while parsing TASK.xml"},
        {"TASK.xml", "<task><installation>", 106, "exception while parsing TASK.xml"},
        // Other names are not the task file: the default allows online use.
        {"TASK.xml.bak", task("no"), -1, ""},
        {"XTASK.xml", task("no"), -1, ""},
    };
    for (const Case& c : cases) {
        WorkingFolder folder("task");
        if (!c.file.empty()) {
            folder.write(c.file, c.text);
        }
        ComponentLogger logger;
        Installer installer(&logger);
        const auto result = outcome([&] { installer.readTaskXml(); });
        EXPECT_EQ(c.status, result.first) << c.file << " " << c.text;
        EXPECT_EQ(c.detail, result.second) << c.file << " " << c.text;
        // Only an eight-character name, TASK.xml in some letter case, is the task file. Empty and
        // longer names leave findTaskXml empty.
        const bool named = c.file.size() == 8;
        EXPECT_EQ(named ? ".\\" + c.file : std::string(), installer.findTaskXml()) << c.file;
        // The open attempt is logged even with no file, and then the path in the message is empty.
        EXPECT_NE(std::string::npos, logger.fileLogStream().getBuffer().find(
                                         "Attempting to open TASK XML file: " +
                                         (named ? ".\\" + c.file : std::string()) + "\r\n"))
            << c.file;
    }
}
