// TASK.xml: parsed, checked, and its online flag read.

#include "fuzz/fuzzTarget.h"

#include <exception>
#include <string>

#include "os_common/xml/file/taskXmlHandler.h"

CP_FUZZ_TARGET(xml_task) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Corvane::TaskXmlHandler handler;
    try {
        handler.parseString(text.c_str());
        // check runs only if parsing succeeded, and isOnline only if both did; any std::exception
        // ends the run quietly with 0.
        handler.check();
        (void)handler.isOnline();
    } catch (const std::exception&) {
    }
    return 0;
}
