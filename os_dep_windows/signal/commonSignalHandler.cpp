/*
 * Keeps the handler of one signal, SIGINT as the constructor sets it, and the handler that was in
 * force before it, so that restore() can put that one back. setSignal() is the one path to
 * std::signal and turns a SIG_ERR result into FailedSetSignalHandlerException naming the signal
 * and the system error. The first install() records the previous handler and sets the installed
 * flag; later installs only swap the active handler. The process-wide instance resets the signal
 * to its default action when it is destroyed at exit.
 */
#include "os_dep_windows/signal/commonSignalHandler.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

namespace {

// Names only the six signals of the C standard, for error messages; any other number gives
// "unknown signal".
const char* signalName(int number) {
    switch (number) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGABRT:
        return "SIGABRT";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGSEGV:
        return "SIGSEGV";
    default:
        return "unknown signal";
    }
}

} // namespace

CommonSignalHandler::CommonSignalHandler()
    : signalNumber(SIGINT), installed(false), handler(SIG_DFL), previousHandler(SIG_DFL) {}

CommonSignalHandler::~CommonSignalHandler() {
    try {
        // The handler is reset as well, so the object's state matches the default action that is
        // installed.
        handler = SIG_DFL;
        setSignal(signalNumber, handler);
    } catch (const std::exception& e) {
        std::cerr << "Failed to set signal to default:\n" << e.what();
    } catch (...) {
        // A destructor cannot pass the exception on without ending the process.
        std::cerr << "Failed to set signal to default";
    }
}

CommonSignalHandler& CommonSignalHandler::instance() {
    // Built on the first call and destroyed at program exit, when its destructor sets the signal
    // back to the default action.
    static CommonSignalHandler handlerInstance;
    return handlerInstance;
}

CommonSignalHandler::Handler CommonSignalHandler::setSignal(int number, Handler newHandler) {
    // Cleared first, so that the errno read after SIG_ERR can only come from this call.
    errno = 0;
    Handler old = std::signal(number, newHandler);
    if (old == SIG_ERR) {
        // Copied at once, because the stream insertions that build the message may change errno.
        const int error = errno;
        throw FailedSetSignalHandlerException(__FILE__, __LINE__)
            << "Signal: " << number << " (" << signalName(number) << ")\n"
            << std::strerror(error) << "\n";
    }
    return old;
}

CommonSignalHandler::Handler CommonSignalHandler::install() {
    previousHandler = setSignal(signalNumber, handler);
    installed = true;
    return previousHandler;
}

CommonSignalHandler::Handler CommonSignalHandler::install(Handler newHandler) {
    // A second install keeps the previous handler from the first. Example: default D, install(A)
    // records D, install(B) switches to B, restore() puts D back and returns B.
    if (installed) {
        setHandler(newHandler);
        return previousHandler;
    }
    handler = newHandler;
    return install();
}

void CommonSignalHandler::setHandler(Handler newHandler) {
    handler = newHandler;
    setSignal(signalNumber, handler);
}

CommonSignalHandler::Handler CommonSignalHandler::restore() {
    if (!installed) {
        throw InvalidPreviousHandlerException(__FILE__, __LINE__);
    }
    // The handler field follows the restored one, so a later install() without arguments installs
    // it again.
    handler = previousHandler;
    Handler result = setSignal(signalNumber, handler);
    // Cleared only after setSignal returns, so a throwing call leaves the flag set and restore()
    // can be called again.
    installed = false;
    return result;
}
