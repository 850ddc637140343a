#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Source/basecomp.h"
#include "os_common/installer/NorvuStatus.h"
#include "os_common/installer/installer.h"
#include "os_common/logging/componentLogger.h"

// The single component object behind the exports. It keeps the framework's
// property answers and replaces install, current version and install state
// with the flash engine's. The engine initialises at load (initializeEngine),
// flashes in Install, and maps the outcome to the update manager's status.
class ComponentMain : public CBaseComponent {
public:
    // The component, created on first need.
    static ComponentMain* getInstance();
    // The component when there is one; never creates it.
    static ComponentMain* peekInstance();
    // Destroys the component; the next getInstance creates a new one.
    static void deleteInstance();
    // Forgets the component without destroying it and returns it; the next
    // getInstance creates a new one.
    static ComponentMain* releaseInstance();

    ComponentMain();
    ~ComponentMain() override;

    // Runs the flash, clean-up and summary once, then copies the message into
    // the caller's buffer: "\n" becomes "\r\n", at most messageSize - 1
    // characters and a 0. A later call answers the first call's status and
    // message again without running anything; but once the first run let a
    // flash thread go (the task pool gave up on its device call), a later
    // call answers 0 and refusalText: the library then stays loaded for that
    // thread, so a later load of the library in the process gets this same
    // component, without an attach, and its command line is never read.
    int Install(int value1, intptr_t value2, char16_t* message, int messageSize,
                const char16_t* language) override;
    // The oldest candidate's firmware version, "n/a" without candidates.
    int GetVersionCurrent(char16_t* buffer, unsigned int size) override;
    // The install state as a 32-bit value in the first four bytes.
    int GetInstallState(void* buffer, unsigned int size, const char16_t* language) override;

    // The engine's initialisation at load; returns whether it completed. A
    // refusal (an argument the engine cannot be given) fails it with that
    // text before the arguments are read.
    virtual bool initializeEngine(int argumentCount, char** arguments, const std::string& refusal);

    // The flash step, clean-up and summary; returns the update manager's
    // status.
    int main();
    void runFlash();
    // Maps the exit status, releases the road inventories and appends the
    // status message. Never raises.
    void cleanup();
    void appendStatusMessage();

    // Writes one line of the engine's log to the framework log.
    static void componentLogCallback(const char16_t* line);

    static const char* const summaryFormat;

    // What Install answers after a run that let a thread go, given how many
    // threads the pool let go are still running.
    static std::string refusalText(std::size_t running);

    bool isReady() const { return ready; }
    // The update manager's status once cleanup has mapped it; the engine's
    // own status before.
    std::int32_t getExitStatus() const { return exitStatus; }
    // The engine's own exit status, also after cleanup has mapped it.
    std::int32_t getEngineStatus() const { return statusMapped ? engineStatus : exitStatus; }
    const std::string& getMessage() const { return message; }
    Corvane::Installer& getInstaller() { return installer; }
    ComponentLogger& getLogger() { return logger; }

private:
    // The summary for the logs and the console.
    void writeSummary(const std::string& summaryMessages, bool toLogs);

    bool ready;
    Corvane::Installer installer;
    std::int32_t exitStatus;
    std::string message;
    Corvane::NorvuStatus statusMap;
    ComponentLogger logger;

    // Install's answer, kept for a second call: mapping the status again
    // would turn a fatal 0 into a success.
    bool installed;
    std::int32_t installStatus;
    // Whether the run let a flash thread go.
    bool letThreadGo;
    // Whether cleanup ran during the current main, so that a failure after it
    // does not map the status a second time.
    bool cleanedUp;
    // The engine's status as cleanup found it, before mapping it: mapped
    // values and the engine's own overlap, so the two are never compared.
    bool statusMapped;
    std::int32_t engineStatus;
};
