/*
 * Declares the installer's command-line options, parses them, and handles the options that end a
 * run early. registerOptions fills the shared optionParser and must run before parseOptions.
 * parseOptions logs the arguments, hands them to optionParser and then calls checkOptions. For
 * help and version, checkOptions prints getVersionText and throws EarlyReturnSuccess; conflicting
 * or unusable selection options throw DependencyOrToolException. During registration and parsing,
 * InstallerExitException is rethrown unchanged, and any other standard exception becomes a
 * DependencyOrToolException built from it.
 */
#include <sstream>

#include "os_common/file/fileUtils.h"
#include "os_common/generic/stringUtils.h"
#include "os_common/installer/installer.h"
#include "os_common/logging/componentLogger.h"
#include "os_common/operating_system/environment.h"

namespace Corvane {

namespace {

// The version of this build; a build without one reads as 0.
const char* const buildText = "Unversioned";

} // namespace

void Installer::registerOptions() {
    // Options given an empty long name are reached by their letter only ('?', 'd', 'u'), and five
    // options have only a long name.
    try {
        optionParser.addOption('e', "rewrite", OptionParser::NoArgument,
                               "Flash device(s) even if device(s) shows up-to-date firmware");
        optionParser.addOption('g', "downgrade", OptionParser::NoArgument,
                               "Flash device(s) even if device(s) shows newer firmware");
        optionParser.addOption(
            'f', "force", OptionParser::NoArgument,
            "Force attempt flash of device(s) that have up-to-date or newer firmware");
        optionParser.addOption(
            "force-ignore-bad-dev-status", OptionParser::NoArgument,
            "Force attempt flash of device(s) regardless of hardware state/status");
        optionParser.addOption("force-ignore-timeouts", OptionParser::NoArgument,
                               "Allow unresponsive updates to run indefinitely");
        optionParser.addOption('h', "help", OptionParser::NoArgument, "Alias for '?'");
        optionParser.addOption('?', "", OptionParser::NoArgument, "Show this help dialog");
        optionParser.addOption('s', "silent", OptionParser::NoArgument,
                               "Suppress verbose messages to terminal");
        optionParser.addOption('r', "reboot", OptionParser::NoArgument, "");
        optionParser.addOption("version", OptionParser::NoArgument, "Print version information");
        // The environment decides once, here, whether -d must carry a value; when the value is
        // optional, -d may be given bare.
        optionParser.addOption('d', "",
                               isDiscoveryArgumentRequired() ? OptionParser::RequiredArgument
                                                             : OptionParser::OptionalArgument,
                               "Generate discovery XML file only");
        optionParser.addOption("tpmbypass", OptionParser::NoArgument,
                               "Bypass TPM on TPM enabled system");
        optionParser.addOption("verbose_log", OptionParser::NoArgument,
                               "Retain verbose log file even if component completes successfully");
        optionParser.addOption('u', "", OptionParser::RequiredArgument,
                               "Use the specified XML file to select which devices to flash");
    } catch (const InstallerExitException&) {
        // Exit exceptions are rethrown before the generic handler below, which would otherwise
        // wrap them as a tool error.
        throw;
    } catch (const std::exception& error) {
        // The new error is built from the caught exception and adds the stage at which it
        // happened.
        throw DependencyOrToolException(error)
            << "exception while initializing command line arguments";
    }
}

// Reads the two variables through SystemInterface::environment() on each call, so the answer
// follows the current environment.
bool Installer::isDiscoveryArgumentRequired() const {
    const EnvironmentInterface& environment = SystemInterface::environment();
    const char* bootEnvironment = environment.get("DOZ_BOOTENV_SMPJTB");
    const char* level = environment.get("ZANDORE");
    // If either variable is unset, the argument is optional, so a plain environment never requires
    // a -d value.
    if (bootEnvironment == nullptr || level == nullptr) {
        return false;
    }
    // The boot variable must end with "yes", with false passed on to endsWith, and the level must
    // parse to a positive base-10 number; for example, level "0" or "-1" gives false.
    return endsWith(bootEnvironment, "yes", false) && stringToInt(level, 10) > 0;
}

void Installer::parseOptions(std::int32_t argumentCount, const char* const* arguments) {
    try {
        log(ComponentLogger::ToFunction, "Run with %d Command Argument(s): ", argumentCount);
        // A null argument array is logged as having no arguments, and null entries print as empty
        // text so the %s format never receives a null.
        for (std::int32_t i = 0; arguments != nullptr && i < argumentCount; ++i) {
            log(ComponentLogger::ToFunction, "%s ", arguments[i] != nullptr ? arguments[i] : "");
        }
        log(ComponentLogger::ToFunction, "\n\n");
        // parse must come first: checkOptions reads only what parse has recorded.
        optionParser.parse(argumentCount, arguments);
        checkOptions();
    } catch (const InstallerExitException&) {
        throw;
    } catch (const std::exception& error) {
        // Before the error is thrown, the parser's option text, the same text help prints, goes to
        // the log so the accepted options can be seen.
        log(ComponentLogger::ToSecond, "%s", optionParser.toString().c_str());
        throw DependencyOrToolException(error) << "exception while parsing command line arguments";
    }
}

void Installer::checkOptions() {
    // -h and -? behave the same: the version block and option text are printed, and parsing ends
    // by exception rather than by return.
    if (optionParser.isSet('h') || optionParser.isSet('?')) {
        log(ComponentLogger::ToFunction | ComponentLogger::ToFirst, "%s\n%s",
            getVersionText().c_str(), optionParser.toString().c_str());
        throw EarlyReturnSuccess(__FILE__, __LINE__);
    }
    if (optionParser.isSet("version")) {
        log(ComponentLogger::ToFunction | ComponentLogger::ToFirst, "\n%s\n",
            getVersionText().c_str());
        throw EarlyReturnSuccess(__FILE__, __LINE__);
    }
    // -u and -d exclude each other. Because this check comes after help and version, a command
    // with -h, -u and -d still ends successfully.
    if (optionParser.isSet('u') && optionParser.isSet('d')) {
        log(ComponentLogger::ToFunction | ComponentLogger::ToSecond, "%s",
            optionParser.toString().c_str());
        throw DependencyOrToolException(__FILE__, __LINE__)
            << "Component cannot be run with both --usexml AND --discovery";
    }
    if (optionParser.isSet('u')) {
        const std::string selection = optionParser.getValue('u');
        // An empty value fails without touching the file system; the path appears between angle
        // brackets in the message.
        if (selection.empty() || !FileManager::fileExists(selection)) {
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Selection XML <" << selection << "> "
                << "was not found";
        }
    }
}

std::string Installer::getVersionText() {
    // The component XML is read only while no version is known; if the read throws, the exception
    // is swallowed and the version stays empty.
    if (componentXmlHandler.getVersion().empty()) {
        try {
            readComponentXml();
        } catch (const std::exception&) {
            // The version text says "ERROR" where the file could not tell.
        }
    }
    const std::string version = componentXmlHandler.getVersion();
    std::ostringstream text;
    // Without a version the name line reads just ERROR, so a file name never appears beside a
    // missing version.
    if (!version.empty()) {
        text << componentXmlHandler.getFilename() << " - " << componentXmlHandler.getName("en");
    } else {
        text << "ERROR";
    }
    text << "\n";
    text << "    Component Version: " << (version.empty() ? std::string("ERROR") : version) << "\n";
    text << "    Component Build: " << stringToInt(buildText, 10) << "\n";
    // The four entries of storageLibraryVersion are joined with dots, and no newline follows the
    // last.
    text << "    ZORODAZ Version: " << storageLibraryVersion[0] << "." << storageLibraryVersion[1]
         << "." << storageLibraryVersion[2] << "." << storageLibraryVersion[3];
    return text.str();
}

} // namespace Corvane
