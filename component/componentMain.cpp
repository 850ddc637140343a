/*
 * Holds the one component object that the exports reach through a process-wide pointer;
 * getInstance creates it lazily, and the other static functions inspect it, destroy it or detach
 * it. initializeEngine prepares the engine from the command line. Install then runs main once:
 * main flashes through runFlash, maps the engine's status in cleanup and writes the summary, and
 * the answer is kept for later calls. exitStatus and message are shared by every step: failures
 * overwrite the status and add to the message, and cleanup switches exitStatus from engine values
 * to update manager values. GetVersionCurrent and GetInstallState read the inventories that
 * cleanup leaves in place.
 */
#include "component/componentMain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Source/CmpLog2.h"
#include "os_common/generic/stringUtils.h"
#include "os_common/generic/version.h"
#include "os_common/hal/storageApiExtension.h"
#include "os_common/installer/roadDiscovery.h"
#include "os_common/logging/debugTracer.h"
#include "os_dep_windows/threads/commonThread.h"
#include "platform/WideText.h"

namespace {

// Owns the component; it is null until getInstance runs and becomes null again after
// deleteInstance or releaseInstance.
ComponentMain* componentPointer = nullptr;

// The logger's destinations used here.
const std::int32_t toEngineeringLog = ComponentLogger::ToFile;
// ToFunction lines reach componentLogCallback, which the constructor installs, and from there the
// framework log; ToFile lines reach the engineering log file.
const std::int32_t toBothLogs = ComponentLogger::ToFunction | ComponentLogger::ToFile;

// Copies at most size - 1 characters of the text and a 0; 0 when nothing was
// copied.
int copyText(const std::u16string& text, char16_t* buffer, std::size_t size) {
    // A size of 0 is refused before size - 1 could wrap around. Example: "4.10" into a size of 3
    // copies "4." and a 0 and returns 1; an empty text writes only the 0 and returns 0.
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    const std::size_t count = std::min(text.size(), size - 1);
    text.copy(buffer, count);
    buffer[count] = 0;
    return count > 0 ? 1 : 0;
}

// Called from a handler: a failure other than the installer's own exit
// ends the run as unexpected, with what is known of it.
void noteUnexpectedFailure(std::int32_t& exitStatus, std::string& message) {
    // The status is set before the type is known, so it is RunFailed for every kind of exception.
    exitStatus = Corvane::ExitStatus::RunFailed;
    try {
        // The bare throw rethrows the exception currently being handled, so this function may only
        // be called from inside a catch block; outside one it calls std::terminate.
        throw;
    } catch (const std::exception& error) {
        message += error.what();
        message += "\n";
    } catch (...) {
        message += "Unknown Exception\n";
    }
}

} // namespace

const char* const ComponentMain::summaryFormat =
    "============ Summary ============\nCorvane Finished\n%sExit Status: %d\n%s\n";

// Every later call returns the same object until deleteInstance or releaseInstance clears the
// pointer.
ComponentMain* ComponentMain::getInstance() {
    if (componentPointer == nullptr) {
        componentPointer = new ComponentMain();
    }
    return componentPointer;
}

ComponentMain* ComponentMain::peekInstance() {
    return componentPointer;
}

void ComponentMain::deleteInstance() {
    // The pointer is cleared only after the delete, so while the destructor runs, peekInstance
    // still returns the object being destroyed.
    ComponentMain* doomed = componentPointer;
    delete doomed;
    componentPointer = nullptr;
}

// The caller becomes the owner of the returned object.
ComponentMain* ComponentMain::releaseInstance() {
    ComponentMain* released = componentPointer;
    componentPointer = nullptr;
    return released;
}

ComponentMain::ComponentMain()
    : ready(false), installer(&logger), exitStatus(Corvane::ExitStatus::NotStarted),
      installed(false), installStatus(0), letThreadGo(false), cleanedUp(false), statusMapped(false),
      engineStatus(Corvane::ExitStatus::NotStarted) {
    // Tracing goes to the logger's file stream from construction on, before any log file is open;
    // initializeEngine later writes that buffered output into the file.
    DebugTracer::setTraceTarget(&logger.getFileStream());
    logger.getFileStream().timeStamps = true;
    logger.functionLogStream().setFunction(&ComponentMain::componentLogCallback);
}

ComponentMain::~ComponentMain() {
    // The framework log goes with the base part: nothing may reach it from
    // here on.
    try {
        logger.functionLogStream().setFunction(nullptr);
    } catch (...) {
    }
    // The target is cleared, and it is put back only if it pointed somewhere other than this
    // logger's stream. A target set by other code survives, but one pointing into this object does
    // not.
    PrintInterface* previous = DebugTracer::setTraceTarget(nullptr);
    if (previous != nullptr && previous != &logger.getFileStream()) {
        DebugTracer::setTraceTarget(previous);
    }
}

void ComponentMain::componentLogCallback(const char16_t* line) {
    // The function is static and reaches the component only through the global pointer, so a line
    // that arrives when no component is registered is dropped.
    if (line == nullptr || componentPointer == nullptr) {
        return;
    }
    CCmpLog2* log = componentPointer->GetLog();
    if (log != nullptr) {
        // The line is text, not a format: a "%" in it stays a "%".
        log->WriteString(0, 0, nullptr, 0, line);
    }
}

bool ComponentMain::initializeEngine(int argumentCount, char** arguments,
                                     const std::string& refusal) {
    // ready is dropped first, so any exception below leaves the engine not ready, and main then
    // skips the flash.
    ready = false;
    try {
        Initialize();
        exitStatus = Corvane::ExitStatus::NotStarted;
        // A new initialisation starts unmapped, so getEngineStatus reads exitStatus directly
        // again.
        statusMapped = false;
        Corvane::Installer::setUpStatusMap(statusMap);
        if (!refusal.empty()) {
            throw Corvane::Installer::DependencyOrToolException(__FILE__, __LINE__) << refusal;
        }
        installer.initialize(argumentCount, arguments);

        auto& stream = logger.fileLogStream();
        try {
            // Timestamps are switched off only while the file is opened and the buffered output is
            // written; every way out turns them back on, the failing one included.
            stream.timeStamps = false;
            const std::string path = installer.getEngineeringLogPath();
            stream.setFile(path.c_str(), false);
            // The file receives everything logged before it was opened.
            stream.writeBufferToFile();
            stream.timeStamps = true;
        } catch (...) {
            stream.timeStamps = true;
            // On failure the stream is detached from any file before rethrowing, so the handlers
            // below record the error without a half-opened log.
            stream.setFile("", false);
            throw;
        }
        ready = true;
        return true;
    } catch (const Corvane::Installer::InstallerExitException& error) {
        // An installer exit supplies its own status and replaces the message, whereas an
        // unexpected failure appends to it.
        exitStatus = error.getExitStatus();
        message = error.getText() + "\n";
    } catch (...) {
        noteUnexpectedFailure(exitStatus, message);
    }
    return false;
}

std::string ComponentMain::refusalText(std::size_t running) {
    if (running != 0) {
        // Example: refusalText(2) reports "2 flash thread(s) still inside a device call"; a count
        // of 0 selects the text below, for a let-go thread that has since ended.
        return "Nothing was run: this library is still held by an earlier run's device call, "
               "which the flash pool gave up on (" +
               std::to_string(running) +
               " flash thread(s) still inside a device call). It stays loaded until the process "
               "ends and cannot read a new command line: run the update again from a new "
               "process.\n";
    }
    return "Nothing was run: this library stayed loaded for an earlier run's device call, which "
           "the flash pool gave up on (its thread has ended since), and cannot read a new command "
           "line: run the update again from a new process.\n";
}

int ComponentMain::Install(int, intptr_t, char16_t* buffer, int messageSize, const char16_t*) {
    // A null buffer answers 0 before anything runs, so the flash never starts for a caller that
    // could not receive its message.
    if (buffer == nullptr) {
        return 0;
    }
    std::string text;
    std::int32_t status = 0;
    if (!installed) {
        // letGoCount is sampled before and after main, and any increase marks this run as having
        // let a flash thread go; that flag decides how every later call is answered.
        const std::uint64_t letGoBefore = CommonThread::letGoCount();
        installStatus = main();
        installed = true;
        letThreadGo = CommonThread::letGoCount() != letGoBefore;
        text = message;
        status = installStatus;
    } else if (letThreadGo) {
        // A let-go thread may still be inside the component, its device tree
        // and the storage API: running another flash against the same
        // hardware meanwhile is not safe, and the answer kept from the first
        // run would pass for this one's.
        text = refusalText(CommonThread::runningLetGoThreads());
        try {
            logger.log(toBothLogs, "[Install] %s", text.c_str());
        } catch (...) {
        }
    } else {
        text = message;
        status = installStatus;
    }
    // Line ends are expanded before the cut, so each "\r\n" counts as two characters against
    // messageSize.
    replaceAll(text, "\n", "\r\n");
    const std::u16string wide = platform::textToWide(text);
    const std::uint32_t size = static_cast<std::uint32_t>(messageSize);
    // A size of 0 leaves the buffer untouched, without even a terminating 0. Otherwise the text is
    // cut to size - 1: 12 characters into a size of 8 copies 7 and a 0.
    if (size != 0) {
        const std::size_t count = std::min<std::size_t>(wide.size(), size - 1);
        wide.copy(buffer, count);
        buffer[count] = 0;
    }
    return status;
}

int ComponentMain::main() {
    std::string summaryMessages;
    cleanedUp = false;
    try {
        logger.log(toEngineeringLog, "[main] Exit Status: %d\n", exitStatus);
        // The flash runs only after a complete initialisation with no status yet set; otherwise
        // the status that initializeEngine recorded goes straight to cleanup and the summary.
        if (ready && exitStatus == Corvane::ExitStatus::NotStarted) {
            runFlash();
        }
        logger.log(toEngineeringLog, "[main] Exit Status: %d\n", exitStatus);

        summaryMessages = logger.getSummary();
        // The pointer to the framework log is added only when at least one flash failed or was
        // declined.
        if (logger.getCount(ComponentLogger::FailedFlashAttempts) +
                logger.getCount(ComponentLogger::OptedNotToFlash) !=
            0) {
            summaryMessages += "\nSee log at " + installer.getFrameworkLogPath() + " for details";
        }
        // cleanup maps exitStatus, so both the summary and the return value are in the update
        // manager's terms.
        cleanup();
        writeSummary(summaryMessages, true);
        return exitStatus;
    } catch (const std::exception& error) {
        // cleanedUp keeps cleanup from running a second time, which would map an already mapped
        // status again.
        if (!cleanedUp) {
            cleanup();
        }
        message += error.what();
        message += "\n";
    } catch (...) {
        if (!cleanedUp) {
            cleanup();
        }
    }
    // Any exception that escapes the steps above ends as the update manager's fatal error,
    // replacing whatever status cleanup mapped; the summary then goes only to the console.
    exitStatus = Corvane::UpdateManagerStatus::FatalError;
    try {
        writeSummary(summaryMessages, false);
    } catch (...) {
    }
    return exitStatus;
}

void ComponentMain::writeSummary(const std::string& summaryMessages, bool toLogs) {
    // Example: an empty summaryMessages gives an empty prefix, so "Corvane Finished" is followed
    // directly by "Exit Status".
    const std::string prefix = summaryMessages.empty() ? std::string()
                                                       : "\nSummary Messages\n================\n" +
                                                             summaryMessages + "\n\n";
    const std::string trimmed = trim(message);
    if (toLogs) {
        logger.log(toBothLogs, summaryFormat, prefix.c_str(), exitStatus, trimmed.c_str());
    }
    // The console copy is cut to its buffer; it is formatted from the same
    // format and arguments, never from the formatted text.
    char text[4096];
    // snprintf cuts the output at 4096 bytes including the 0 but returns the full length, so a
    // positive length still prints the cut text; a negative return prints nothing.
    const int length = std::snprintf(text, sizeof text, summaryFormat, prefix.c_str(), exitStatus,
                                     trimmed.c_str());
    if (length > 0) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}

void ComponentMain::runFlash() {
    try {
        installer.flash();
    } catch (const Corvane::Installer::InstallerExitException& error) {
        exitStatus = error.getExitStatus();
        // An installer exit here replaces the message with what(), while initializeEngine uses
        // getText().
        message = std::string(error.what()) + "\n";
    } catch (...) {
        noteUnexpectedFailure(exitStatus, message);
    }
}

void ComponentMain::cleanup() {
    // cleanedUp is set first, so main's handlers skip cleanup even when cleanup failed partway
    // through.
    cleanedUp = true;
    try {
        // retainLog is asked before the mapping, while exitStatus still holds the engine's own
        // status.
        const bool keep = installer.retainLog();
        logger.log(toEngineeringLog, "[cleanup] Exit Status: %d\n", exitStatus);
        // engineStatus keeps the unmapped value, and from here on statusMapped makes
        // getEngineStatus return it.
        engineStatus = exitStatus;
        statusMapped = true;
        exitStatus = statusMap.map(exitStatus);
        // The road inventories stay until the library is unloaded: the
        // install state and current version asked after Install describe the
        // drives found at the start, not the empty lists a new inventory
        // would hold.
        TessaroRoad::stopLibrary();
        // The message is looked up for the mapped status, not the engine's own.
        appendStatusMessage();
        if (keep) {
            const std::string path = logger.fileLogStream().getFilePath();
            logger.log(toBothLogs, "See log at %s\n", path.c_str());
        }
    } catch (const std::exception& error) {
        exitStatus = Corvane::UpdateManagerStatus::FatalError;
        message += error.what();
        message += "\n";
    } catch (...) {
        exitStatus = Corvane::UpdateManagerStatus::FatalError;
        message += "Unknown exception cleaning up\n";
    }
}

void ComponentMain::appendStatusMessage() {
    std::string path;
    // The path is read on its own so that the failure text below can still be built when reading
    // it fails; it then stays empty.
    try {
        path = logger.fileLogStream().getFilePath();
    } catch (...) {
    }
    try {
        message += statusMap.getMessage(exitStatus);
        message += "\n";
    } catch (...) {
        exitStatus = Corvane::UpdateManagerStatus::FatalError;
        message += "When cleaning: Error when writing to log at " + path + "\n";
    }
}

// ---- install state and current version ------------------------------------------

int ComponentMain::GetVersionCurrent(char16_t* buffer, unsigned int size) {
    try {
        const hal::PropertyReads lastKnownWhereLost;
        const TessaroDriveRecord* tessaro = installer.getOldestTessaroDrive();
        const hal::DeviceBase* device = installer.getOldestDevice();
        const MavrelDrive* nvmeBoot = installer.getOldestNvmeBootDrive();

        std::string text;
        if (tessaro != nullptr && device != nullptr) {
            const std::string tessaroVersion = tessaro->getFirmwareVersion();
            const std::string deviceVersion = device->getFirmwareVersion();
            // With both kinds of drive found, the Tessaro version is used when olderKnownVersion
            // reports it older; otherwise the device's version is used.
            text = olderKnownVersion<QJDriveVersion>(tessaroVersion, deviceVersion) ? tessaroVersion
                                                                                    : deviceVersion;
        } else if (tessaro != nullptr) {
            text = tessaro->getFirmwareVersion();
        } else if (device != nullptr) {
            text = device->getFirmwareVersion();
        } else {
            text = "n/a";
        }
        if (nvmeBoot != nullptr) {
            const std::string nvmeVersion = nvmeBoot->getFirmwareVersion();
            // The NVMe boot drive's version replaces the text when nothing else was found or when
            // it is older.
            if (text == "n/a" || olderKnownVersion<QJDriveVersion>(nvmeVersion, text)) {
                text = nvmeVersion;
            }
        }
        // The buffer is checked only after the lookups, so a null or empty buffer still runs them
        // and answers 0.
        if (buffer == nullptr || size == 0) {
            return 0;
        }
        // The text can be empty only when a drive that was found reports an empty version, because
        // having no drive already gave "n/a".
        if (text.empty()) {
            text = "No candidate drives for this component";
        }
        return copyText(platform::textToWide(text), buffer, size);
    } catch (const std::exception&) {
        return 0;
    }
}

int ComponentMain::GetInstallState(void* buffer, unsigned int size, const char16_t*) {
    // The state is four bytes: a smaller or missing buffer cannot take it.
    if (buffer == nullptr || size < sizeof(std::int32_t)) {
        return 0;
    }
    try {
        const hal::PropertyReads lastKnownWhereLost;
        std::int32_t state = 0;
        // A value outside these four cases leaves state at 0.
        switch (installer.getInstallState()) {
        case Corvane::Installer::UpdateApplies:
            state = ZLK_STATE_OLDER_INSTALLED;
            break;
        case Corvane::Installer::SameVersion:
            state = ZLK_STATE_SAME_VERSION;
            break;
        case Corvane::Installer::NewerInstalled:
            state = ZLK_STATE_NEWER_INSTALLED;
            break;
        case Corvane::Installer::NoCandidate:
            message += "No supported devices to flash";
            // Not applicable while the engine has not run; the mapped status
            // the update manager received never says so.
            state = getEngineStatus() == Corvane::ExitStatus::NotStarted ? ZLK_STATE_NOT_APPLICABLE
                                                                         : ZLK_STATE_UNDECIDED;
            break;
        }
        // memcpy writes the four bytes whatever the buffer's alignment.
        std::memcpy(buffer, &state, sizeof state);
        logger.log(ComponentLogger::ToLogs, "Setting Install State: %d\n", state);
        logger.log(toEngineeringLog, "[GetInstallState] Exit Status: %d\n", exitStatus);
        logger.log(toEngineeringLog, "[GetInstallState] Exit Message: %s\n", message.c_str());
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}
