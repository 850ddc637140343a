/*
 * Implements the process environment: reads go through the C runtime's getenv, changes through
 * platform calls, and one shared instance serves the process.
 */
#include "os_common/operating_system/environment.h"

#include "platform/Module.h"
#include "platform/OsInfo.h"

#include <cstdlib>

namespace SystemInterface {

bool Environment::exists(const char* name) const {
    return get(name) != nullptr;
}

const char* Environment::get(const char* name) const {
    if (name == nullptr) {
        return nullptr;
    }
    return std::getenv(name);
}

int Environment::set(const char* name, const char* value, int overwrite) {
    if (name == nullptr) {
        return -1;
    }
    // With overwrite 0, a variable that is already set is left alone and 0 is returned without
    // calling the platform.
    if (overwrite == 0 && exists(name)) {
        return 0;
    }
    // A null value is set as the empty text.
    return platform::setRuntimeEnvironmentVariable(name, value != nullptr ? value : "");
}

int Environment::unset(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    return platform::removeRuntimeEnvironmentVariable(name);
}

Environment& environment() {
    // Created on the first call; later calls return the same instance.
    static platform::LibraryStatic<Environment> instance;
    return *instance;
}

} // namespace SystemInterface
