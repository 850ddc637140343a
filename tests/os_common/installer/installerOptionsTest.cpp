/*
 * Tests the installer's command-line handling: the option table registerOptions builds, how its
 * short-option string depends on two environment variables, what the parser records for each
 * command line, the failures it reports, and the checks parseOptions runs after parsing. Each case
 * builds a fresh Installer over a ComponentLogger and registers the options before parsing.
 * DiscoveryEnvironment sets or clears the two variables for the life of a case and unsets both
 * when it goes out of scope, so one case's settings do not reach the next.
 */
#include "os_common/installer/installer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../fixtures/installerFiles.h"
#include "os_common/logging/componentLogger.h"
#include "os_common/operating_system/environment.h"

using Corvane::Installer;

namespace {

// The two variables that make the discovery argument required; restored
// (unset) when the test ends.
class DiscoveryEnvironment {
public:
    // A null argument unsets the variable instead of leaving whatever value the process inherited,
    // so (nullptr, nullptr) means both are absent.
    DiscoveryEnvironment(const char* bootEnvironment, const char* level) {
        set("DOZ_BOOTENV_SMPJTB", bootEnvironment);
        set("ZANDORE", level);
    }
    // Both variables are unset whatever the constructor was given; a value the process held before
    // the test is not restored.
    ~DiscoveryEnvironment() {
        SystemInterface::environment().unset("DOZ_BOOTENV_SMPJTB");
        SystemInterface::environment().unset("ZANDORE");
    }

private:
    static void set(const char* name, const char* value) {
        if (value == nullptr) {
            SystemInterface::environment().unset(name);
        } else {
            SystemInterface::environment().set(name, value, 1);
        }
    }
};

// Builds the failure label for a case by following each word with one blank, so {"/d", "x"} gives
// "/d x " with a trailing blank.
std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        line += word + " ";
    }
    return line;
}

// Exact text the parser's toString gives after registerOptions; /r is accepted, as the short
// options and CommandLinesSetOptionsAndValues show, yet has no line here.
const char* const helpText =
    "  /e, /rewrite                      Flash device(s) even if device(s) shows up-to-date "
    "firmware\n"
    "  /g, /downgrade                    Flash device(s) even if device(s) shows newer firmware\n"
    "  /f[orce]                          Force attempt flash of device(s) that have up-to-date or "
    "newer firmware\n"
    "      /force-ignore-bad-dev-status  Force attempt flash of device(s) regardless of hardware "
    "state/status\n"
    "      /force-ignore-timeouts        Allow unresponsive updates to run indefinitely\n"
    "  /h[elp]                           Alias for '?'\n"
    "  /?                                Show this help dialog\n"
    "  /s[ilent]                         Suppress verbose messages to terminal\n"
    "      /version                      Print version information\n"
    "  /d [ARG]                          Generate discovery XML file only\n"
    "      /tpmbypass                    Bypass TPM on TPM enabled system\n"
    "      /verbose_log                  Retain verbose log file even if component completes "
    "successfully\n"
    "  /u <ARG>                          Use the specified XML file to select which devices to "
    "flash\n";

} // namespace

TEST(InstallerOptions, TableGivesShortOptionsAndHelpText) {
    DiscoveryEnvironment environment(nullptr, nullptr);
    ComponentLogger logger;
    Installer installer(&logger);
    installer.registerOptions();
    // In the getopt notation of this string, "d::" gives /d an optional argument and "u:" gives /u
    // a required one, while the other letters take none.
    EXPECT_EQ("egfhsrd::u:", installer.getOptionParser().getShortOptions());
    EXPECT_EQ(helpText, installer.getOptionParser().toString());

    // Registering twice is a registration failure of the installer.
    try {
        installer.registerOptions();
        ADD_FAILURE() << "registered twice";
    } catch (const Installer::DependencyOrToolException& error) {
        EXPECT_EQ(106, error.getExitStatus());
        EXPECT_EQ("exception while initializing command line arguments", error.getDetail());
        // The parser's own error stays in the message, while the detail names the step that
        // failed.
        EXPECT_NE(std::string::npos, error.getMessage().find("Option specified twice"));
    }
}

TEST(InstallerOptions, DiscoveryArgumentRequiredByTheEnvironment) {
    struct Case {
        const char* bootEnvironment;
        const char* level;
        bool required;
    };
    // The cases show the rule: the argument is required only when both variables qualify. The boot
    // value matches "yes" in any letter case and may have text before it ("bootyes") but not after
    // it ("yes "). The level must read as a number above zero; leading blanks and trailing text
    // are ignored, so " 12xyz" counts while "0", "-3" and "abc" do not.
    const std::vector<Case> cases = {
        {nullptr, nullptr, false}, {"yes", nullptr, false}, {nullptr, "1", false},
        {"yes", "1", true},        {"YeS", "7", true},      {"bootyes", "2", true},
        {"yes ", "1", false},      {"yes", "0", false},     {"yes", "-3", false},
        {"yes", "abc", false},     {"no", "5", false},      {"yes", " 12xyz", true},
    };
    for (const Case& c : cases) {
        DiscoveryEnvironment environment(c.bootEnvironment, c.level);
        ComponentLogger logger;
        Installer installer(&logger);
        // An unset variable is labelled "(unset)", so a failure names which variable was absent.
        const std::string label = std::string(c.bootEnvironment ? c.bootEnvironment : "(unset)") +
                                  "/" + (c.level ? c.level : "(unset)");
        EXPECT_EQ(c.required, installer.isDiscoveryArgumentRequired()) << label;
        installer.registerOptions();
        // registerOptions follows the same decision, turning "d::" into "d:" when the argument is
        // required.
        EXPECT_EQ(c.required ? "egfhsrd:u:" : "egfhsrd::u:",
                  installer.getOptionParser().getShortOptions())
            << label;
    }
}

TEST(InstallerOptions, CommandLinesSetOptionsAndValues) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> set; // long names, or a single key letter
        std::string dValue;
        std::string uValue;
        std::vector<std::string> operands;
    };
    // The cases show that letters can be bundled ("/fe" sets force and rewrite), that /u takes its
    // value attached or from the next word, and that the optional /d argument comes from the next
    // word unless that word starts with '/'. They also show that "--" ends option parsing, so the
    // words after it, even "/f", become operands.
    const std::vector<Case> cases = {
        {{"/f"}, {"force"}, "", "", {}},
        {{"/force"}, {"force"}, "", "", {}},
        {{"/fe"}, {"force", "rewrite"}, "", "", {}},
        {{"/?"}, {"?"}, "", "", {}},
        {{"/h"}, {"help"}, "", "", {}},
        {{"/s", "/r", "/tpmbypass", "/verbose_log"},
         {"silent", "reboot", "tpmbypass", "verbose_log"},
         "",
         "",
         {}},
        {{"/force-ignore-bad-dev-status", "/force-ignore-timeouts", "/g"},
         {"force-ignore-bad-dev-status", "force-ignore-timeouts", "downgrade"},
         "",
         "",
         {}},
        {{"/ufile.xml"}, {"u"}, "", "file.xml", {}},
        {{"/u", "file.xml"}, {"u"}, "", "file.xml", {}},
        {{"/d"}, {"d"}, "", "", {}},
        {{"/d", "out.xml"}, {"d"}, "out.xml", "", {}},
        {{"/d", "/u", "f.xml"}, {"d", "u"}, "", "f.xml", {}},
        {{"/d", "/force"}, {"d", "force"}, "", "", {}},
        {{"/s", "--", "/f", "word"}, {"silent"}, "", "", {"/f", "word"}},
    };
    // One environment serves all cases, keeping the /d argument optional throughout.
    DiscoveryEnvironment environment(nullptr, nullptr);
    for (const Case& c : cases) {
        ComponentLogger logger;
        Installer installer(&logger);
        installer.registerOptions();
        OptionParser& parser = installer.getOptionParser();
        const installertest::CommandLine arguments(c.words);
        ASSERT_NO_THROW(parser.parse(arguments.count(), arguments.data())) << joined(c.words);
        // Every registered option is checked, not only the ones a case names, so an option set by
        // mistake also fails the case; one-character entries match the key and longer ones the
        // long name.
        for (const OptionParser::Option& option : parser.getOptions()) {
            bool expected = false;
            for (const std::string& s : c.set) {
                expected = expected || (s.size() == 1 && option.key == s[0]) ||
                           (s.size() > 1 && option.longName == s);
            }
            EXPECT_EQ(expected, option.set)
                << joined(c.words) << " option " << option.key << " " << option.longName;
        }
        // An option given without a value reads back as an empty string.
        EXPECT_EQ(c.dValue, parser.getValue('d')) << joined(c.words);
        EXPECT_EQ(c.uValue, parser.getValue('u')) << joined(c.words);
        EXPECT_EQ(c.operands, parser.getOperands()) << joined(c.words);
    }
}

TEST(InstallerOptions, CommandLineFailuresNameTheArgument) {
    struct Case {
        bool discoveryArgumentRequired;
        std::vector<std::string> words;
        std::string detail;
    };
    // Unknown letters, a plain word before any "--", a missing required argument and a long name
    // in the wrong letter case all fail, and each detail names the word that failed.
    const std::vector<Case> cases = {
        {false, {"/x"}, "Unknown/Unexpected Option(s) at: /x"},
        {false, {"/f", "install"}, "Unknown/Unexpected Option(s) at: install"},
        {false, {"/u"}, "Missing option argument at: /u"},
        {false, {"/s", "/u"}, "Missing option argument at: /u"},
        {false, {"/Force"}, "Unknown/Unexpected Option(s) at: /Force"},
        {true, {"/d"}, "Missing option argument at: /d"},
        // With the argument required, /u is taken as the output path and the
        // file name that follows is a stray word.
        {true, {"/d", "/u", "f.xml"}, "Unknown/Unexpected Option(s) at: f.xml"},
    };
    for (const Case& c : cases) {
        // Qualifying values for both variables make the /d argument required, as in
        // DiscoveryArgumentRequiredByTheEnvironment.
        DiscoveryEnvironment environment(c.discoveryArgumentRequired ? "yes" : nullptr,
                                         c.discoveryArgumentRequired ? "1" : nullptr);
        ComponentLogger logger;
        Installer installer(&logger);
        installer.registerOptions();
        const installertest::CommandLine arguments(c.words);
        try {
            // The parser is called directly, so its own exception arrives unwrapped here.
            installer.getOptionParser().parse(arguments.count(), arguments.data());
            ADD_FAILURE() << joined(c.words) << " parsed";
        } catch (const OptionParser::FailedParseException& error) {
            EXPECT_EQ(c.detail, error.getDetail()) << joined(c.words);
        }
    }
}

TEST(InstallerOptions, ParseOptionsWrapsFailuresAndLogsTheCommandLine) {
    DiscoveryEnvironment environment(nullptr, nullptr);
    ComponentLogger logger;
    Installer installer(&logger);
    installer.registerOptions();
    // A "%s" in an argument is text, not a format.
    const installertest::CommandLine arguments({"/s", "%s%n"});
    try {
        installer.parseOptions(arguments.count(), arguments.data());
        ADD_FAILURE() << "parsed";
    } catch (const Installer::DependencyOrToolException& error) {
        EXPECT_EQ(106, error.getExitStatus());
        EXPECT_EQ("exception while parsing command line arguments", error.getDetail());
        EXPECT_NE(std::string::npos,
                  error.getMessage().find("Unknown/Unexpected Option(s) at: %s%n"));
    }
    // On a parse failure the help text goes to the logger's second text. The function log records
    // the argument count and every word; the program path comes before the two words, which is why
    // the count reads 3.
    EXPECT_EQ(helpText, logger.getSecondText());
    EXPECT_EQ("Run with 3 Command Argument(s): C:\\host\\manager.exe /s %s%n \r\n\r\n",
              logger.functionLogStream().getBuffer());
}

TEST(InstallerOptions, ChecksInTheirOrder) {
    installertest::WorkingFolder folder("checks");
    folder.write("chosen.xml", "<selection/>");
    DiscoveryEnvironment environment(nullptr, nullptr);
    struct Case {
        std::vector<std::string> words;
        std::int32_t status; // -1: no exception
        std::string detail;
    };
    // These cases fix the order of the checks. Help or version ends with status 10 before anything
    // else is checked, even next to the conflicting /d and /u and a missing file. Next, /d
    // together with /u fails with 106. Only then is the /u file looked up, so a missing name, an
    // empty name and "." all fail with 106, with the name shown in angle brackets.
    const std::vector<Case> cases = {
        {{}, -1, ""},
        {{"/?"}, 10, ""},
        {{"/h", "/version", "/d", "/u", "x"}, 10, ""},
        {{"/version", "/d", "/u", "x"}, 10, ""},
        {{"/d", "/u", "chosen.xml"},
         106,
         "Component cannot be run with both --usexml AND --discovery"},
        {{"/u", "missing.xml"}, 106, "Selection XML <missing.xml> was not found"},
        {{"/u", ""}, 106, "Selection XML <> was not found"},
        {{"/u", "."}, 106, "Selection XML <.> was not found"},
        {{"/u", "chosen.xml"}, -1, ""},
        {{"/d"}, -1, ""},
    };
    for (const Case& c : cases) {
        ComponentLogger logger;
        Installer installer(&logger);
        installer.registerOptions();
        const installertest::CommandLine arguments(c.words);
        try {
            installer.parseOptions(arguments.count(), arguments.data());
            // A case that reaches this line must be one that expects no exception (status -1).
            EXPECT_EQ(-1, c.status) << joined(c.words) << " passed";
        } catch (const Installer::InstallerExitException& error) {
            EXPECT_EQ(c.status, error.getExitStatus()) << joined(c.words);
            EXPECT_EQ(c.detail, error.getDetail()) << joined(c.words);
        }
    }
}

TEST(InstallerOptions, HelpAndVersionOutput) {
    installertest::WorkingFolder folder("version");
    DiscoveryEnvironment environment(nullptr, nullptr);
    {
        ComponentLogger logger;
        Installer installer(&logger);
        // With no component XML in the working folder, the name and the component version read
        // "ERROR"; the version text does not need registerOptions.
        EXPECT_EQ("ERROR\n"
                  "    Component Version: ERROR\n"
                  "    Component Build: 0\n"
                  "    ZORODAZ Version: 6.30.8.0",
                  installer.getVersionText());
    }
    // With the component XML written into the working folder, the version text names that file and
    // gives its description and version.
    folder.write("CP123456.xml", installertest::validComponentXml());
    const std::string version = "CP123456.xml - Storage Firmware  for drives\n"
                                "    Component Version: 1.20\n"
                                "    Component Build: 0\n"
                                "    ZORODAZ Version: 6.30.8.0";
    {
        ComponentLogger logger;
        Installer installer(&logger);
        installer.registerOptions();
        const installertest::CommandLine arguments({"/?"});
        // /? logs the version text, a newline and the help text to the first stream, then ends
        // with EarlyReturnSuccess instead of returning.
        EXPECT_THROW(installer.parseOptions(arguments.count(), arguments.data()),
                     Installer::EarlyReturnSuccess);
        EXPECT_EQ(version + "\n" + helpText, logger.getFirstText());
        EXPECT_EQ(version, installer.getVersionText());
    }
    {
        ComponentLogger logger;
        Installer installer(&logger);
        installer.registerOptions();
        const installertest::CommandLine arguments({"/version"});
        EXPECT_THROW(installer.parseOptions(arguments.count(), arguments.data()),
                     Installer::EarlyReturnSuccess);
        // /version logs the same version text with a newline on each side and no help.
        EXPECT_EQ("\n" + version + "\n", logger.getFirstText());
    }
}
