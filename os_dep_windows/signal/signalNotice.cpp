#include "os_dep_windows/signal/signalNotice.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

void writeSignalNotice(const char* text, std::size_t length) {
    if (text == nullptr || length == 0) {
        return;
    }
#ifdef _WIN32
    const int written = _write(2, text, static_cast<unsigned int>(length));
#else
    const ssize_t written = ::write(2, text, length);
#endif
    // Nothing can be done about a failed notice inside a signal handler.
    (void)written;
}
