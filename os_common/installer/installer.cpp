/*
 * Builds the installer's exceptions, its logging helper, the status map and the search and loading
 * of the task and component files in the working folder. Every public exception constructor
 * funnels into the protected one that stores an exit status. readTaskXml and readComponentXml each
 * call their finder, load the file through its handler and then check what was loaded. Installer
 * exceptions raised inside them pass through as they are, while any other std::exception is
 * wrapped into DependencyOrToolException with a detail naming the step. A missing task file is
 * accepted, but a missing component file ends the run.
 */
#include "os_common/installer/installer.h"

#include <cstdarg>
#include <cstdio>

#include "os_common/exception_handling/exitStatus.h"
#include "os_common/file/directory.h"
#include "os_common/file/fileUtils.h"
#include "os_common/generic/stringUtils.h"
#include "os_common/logging/componentLogger.h"

namespace Corvane {

// ---- exceptions -------------------------------------------------------------

Installer::InstallerExitException::InstallerExitException(const std::string& message)
    : InstallerExitException(message, "", -1, ExitStatus::NoFlashAttempted) {}

// The file and line form still reports NoFlashAttempted; only the protected constructors choose
// another status.
Installer::InstallerExitException::InstallerExitException(const std::string& message,
                                                          const char* file, int line)
    : InstallerExitException(message, file, line, ExitStatus::NoFlashAttempted) {}

Installer::InstallerExitException::InstallerExitException(const char* file, int line)
    : InstallerExitException(std::string(), file, line, ExitStatus::NoFlashAttempted) {}

Installer::InstallerExitException::InstallerExitException(const InstallerExitException& other)
    : RuntimeExceptionBase(other) {}

Installer::InstallerExitException::~InstallerExitException() = default;

// A null file name becomes "" so the base never receives a null pointer; the status is set after
// the base is built.
Installer::InstallerExitException::InstallerExitException(const std::string& message,
                                                          const char* file, int line,
                                                          std::int32_t status)
    : RuntimeExceptionBase(message, file != nullptr ? file : "", line) {
    exitStatus = status;
}

Installer::InstallerExitException::InstallerExitException(const std::exception& wrapped,
                                                          std::int32_t status)
    : RuntimeExceptionBase(wrapped) {
    exitStatus = status;
}

// RunFailed with an empty message: the detail text is appended with operator<< where the exception
// is thrown.
Installer::DependencyOrToolException::DependencyOrToolException(const char* file, int line)
    : InstallerExitException(std::string(), file, line, ExitStatus::RunFailed) {}

// The wrapped exception's text becomes the message, under the RunFailed status.
Installer::DependencyOrToolException::DependencyOrToolException(const std::exception& wrapped)
    : InstallerExitException(wrapped, ExitStatus::RunFailed) {}

Installer::DependencyOrToolException::DependencyOrToolException(
    const DependencyOrToolException& other)
    : InstallerExitException(other) {}

Installer::DependencyOrToolException::~DependencyOrToolException() = default;

// ---- the installer ------------------------------------------------------------

constexpr std::int32_t Installer::storageLibraryVersion[4];
const char* const Installer::taskXmlName = "TASK.xml";

Installer::Installer(ComponentLogger* logger)
    : logger(logger), tessaroStatus(0), nvmeBootStatus(0) {}

Installer::~Installer() = default;

void Installer::log(std::int32_t flags, const char* format, ...) {
    if (logger == nullptr || format == nullptr) {
        return;
    }
    // The logger takes a variable argument list only through its own
    // variadic call: format into one text here and hand it on as "%s".
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass, with a null buffer of size zero, only measures the text; it works on a copy
    // because a va_list consumed once cannot be used again. Example: "%d drives" with 12 measures
    // 9, the buffer gets 10 for the terminator and is then trimmed back to 9.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // A zero or negative length leaves the text empty, and an empty line is still handed to the
    // logger.
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(&text[0], text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    logger->log(flags, "%s", text.c_str());
}

void Installer::setUpStatusMap(StatusInterface& map) {
    try {
        // If adding any row throws, the fill stops; rows added before it stay in the map.
        for (const ExitStatus::Row& row : ExitStatus::kTable) {
            map.add(row.status, row.updateManager);
        }
    } catch (const std::exception& error) {
        throw DependencyOrToolException(error) << "exception while initializing status code mapper";
    }
}

std::string Installer::getWorkingFolder() const {
    // All file lookups are relative to the process's current directory.
    return ".";
}

std::string Installer::getComponentVersion() const {
    return componentXmlHandler.getVersion();
}

std::string Installer::findTaskXml() {
    const std::string name = taskXmlName;
    FileManager::Directory folder(getWorkingFolder().c_str());
    folder.open();
    std::string entry;
    while (folder.next(entry)) {
        // An equal length plus a prefix match in any letter case means the whole name matches:
        // "task.XML" is found, "TASK.xml.bak" is not. The first match in directory order wins.
        if (entry.size() == name.size() && startsWith(entry, name, false)) {
            return FileManager::joinPath(2, getWorkingFolder().c_str(), entry.c_str());
        }
    }
    return std::string();
}

void Installer::readTaskXml() {
    try {
        const std::string path = findTaskXml();
        log(ComponentLogger::ToFunction | ComponentLogger::ToFile,
            "Attempting to open TASK XML file: %s\n", path.c_str());
        // Without a task file nothing is loaded and no error is raised.
        if (!path.empty() && FileManager::fileExists(path)) {
            taskXmlHandler.loadFile(path);
            if (!taskXmlHandler.isOnline()) {
                throw DependencyOrToolException(__FILE__, __LINE__)
                    << "This component cannot be run online";
            }
        }
    } catch (const InstallerExitException&) {
        // Rethrowing keeps the status of installer exceptions, such as the online check's, instead
        // of wrapping them a second time.
        throw;
    } catch (const std::exception& error) {
        throw DependencyOrToolException(error) << "exception while parsing " << taskXmlName;
    }
}

std::string Installer::findComponentXml() {
    FileManager::Directory folder(getWorkingFolder().c_str());
    folder.open();
    std::string entry;
    while (folder.next(entry)) {
        // The first entry in directory order that starts with "CP" and ends with ".xml", in any
        // letter case, is taken.
        if (startsWith(entry, "CP", false) && endsWith(entry, ".xml", false)) {
            return FileManager::joinPath(2, getWorkingFolder().c_str(), entry.c_str());
        }
    }
    return std::string();
}

void Installer::readComponentXml() {
    try {
        const std::string path = findComponentXml();
        // The component file is required, unlike the task file.
        if (path.empty() || !FileManager::fileExists(path)) {
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Could not find a CPXXXXXX.xml component XML file";
        }
        componentXmlHandler.loadFile(path);
        const std::string name = getComponentName();
        // Example: "CP123.xml" yields the name "CP123", five characters, which is refused.
        if (name.size() < 8) {
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Invalid component XML file: Should be at least 8 characters";
        }
        // The name becomes part of file names (the engineering log, the
        // default discovery file): it must not lead into another folder.
        if (!FileManager::isPlainFileName(name)) {
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Invalid component XML file: Should not contain '\\', '/' or ':'";
        }
        // The firmware image is a file of the component folder, whatever the
        // package names.
        const std::string image = componentXmlHandler.getFirmwareFileName();
        // An empty firmware file name is let through here.
        if (!image.empty() && !FileManager::isPlainFileName(image)) {
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Invalid component XML file: firmware file name " << image
                << " is not a plain file name of the component folder";
        }
    } catch (const InstallerExitException&) {
        throw;
    } catch (const std::exception& error) {
        throw DependencyOrToolException(error) << "exception while parsing component XML";
    }
}

std::string Installer::getComponentName() const {
    const std::string filename = componentXmlHandler.getFilename();
    // The text after the last dot is dropped: "CP012345.xml" gives "CP012345"; a name without a
    // dot is kept whole, and an empty result becomes "Component".
    const std::size_t dot = filename.rfind('.');
    const std::string name = dot == std::string::npos ? filename : filename.substr(0, dot);
    return name.empty() ? std::string("Component") : name;
}

} // namespace Corvane
