#pragma once

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/threads/nonCopyable.h"

// Holder of the handler for the interrupt signal (2, SIGINT) that the flash run
// installs while devices are being flashed, and of the handler that was in
// place before it.
class CommonSignalHandler : public Corvane::NonCopyable {
public:
    using Handler = void (*)(int);

    CommonSignalHandler();
    // Sets the default action for the signal, whatever was installed.
    ~CommonSignalHandler() override;

    // The process-wide instance.
    static CommonSignalHandler& instance();

    // Installs the handler for the signal; returns the one in place before.
    Handler setSignal(int signalNumber, Handler newHandler);
    // Installs `handler` and records what was in place before.
    Handler install();
    // Installs the given handler, keeping the one in force before for
    // restore(); when already installed, only the handler changes.
    Handler install(Handler newHandler);
    // Makes `handler` the given one and installs it; the recorded previous
    // handler and the installed flag stay.
    void setHandler(Handler newHandler);
    // Puts the recorded previous handler back. Throws
    // InvalidPreviousHandlerException without a preceding install.
    Handler restore();

    bool isInstalled() const { return installed; }

    CP_DECLARE_EXCEPTION(FailedSetSignalHandlerException, RuntimeExceptionBase,
                         "Failed to modify the signal handler");
    CP_DECLARE_EXCEPTION(InvalidPreviousHandlerException, RuntimeExceptionBase,
                         "The old signal handler has not been initialized");

private:
    int signalNumber;
    bool installed;
    Handler handler;
    Handler previousHandler;
};
