#include "platform/OsInfo.h"

#include "sim/Machine.h"

#include <cstdlib>
#include <limits>

namespace platform {

namespace {

// The machine's "os" section under its lock, or the default when the key is
// absent. A key of the wrong type is an error of the machine file.
template <class T> bool readOs(const char* key, T& value) {
    auto& m = sim::Machine::instance();
    std::lock_guard<std::recursive_mutex> g(m.lock());
    const auto& os = m.section("os");
    if (!os.is_object()) {
        throw sim::MachineError("simulated machine file '" + m.path() +
                                "': section 'os' must be an object");
    }
    auto it = os.find(key);
    if (it == os.end() || it->is_null()) {
        return false;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) {
            throw sim::MachineError("simulated machine file '" + m.path() + "': os." + key +
                                    " must be a text");
        }
        value = it->get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) {
            throw sim::MachineError("simulated machine file '" + m.path() + "': os." + key +
                                    " must be true or false");
        }
        value = it->get<bool>();
    } else {
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<T>::max()) {
            throw sim::MachineError("simulated machine file '" + m.path() + "': os." + key +
                                    " must be a number from 0 to " +
                                    std::to_string(std::numeric_limits<T>::max()));
        }
        value = it->get<T>();
    }
    return true;
}

} // namespace

std::string systemDrive() {
    auto& m = sim::Machine::instance();
    std::lock_guard<std::recursive_mutex> g(m.lock());
    std::string drive;
    if (readOs("systemDrive", drive) && !drive.empty())
        return m.resolvePath(drive);
    // No drive named: a folder of its own under the temporary folder, so that
    // a run never writes into the source tree.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp) ? tmp : "/tmp";
    const auto name = m.root().find("name");
    const std::string machine =
        (name != m.root().end() && name->is_string()) ? name->get<std::string>() : "machine";
    return base + "/cp-sim/" + machine + "/C";
}

std::string systemName() {
    std::string name = "Windows";
    readOs("systemName", name);
    return name;
}

std::uint32_t processorArchitecture() {
    std::uint32_t value = 9;
    readOs("processorArchitecture", value);
    return value;
}

bool osVersion(OsVersion& version) {
    OsVersion v;
    if (!readOs("versionMajor", v.major)) {
        return false;
    }
    readOs("versionMinor", v.minor);
    readOs("servicePackMajor", v.servicePackMajor);
    readOs("build", v.build);
    version = v;
    return true;
}

bool socketsStartup() {
    bool available = true;
    readOs("socketsAvailable", available);
    return available;
}

bool socketsCleanup() {
    return true;
}

bool hostOfficialName(std::string& name) {
    std::string host;
    if (!readOs("hostName", host)) {
        return false;
    }
    name = host;
    return true;
}

int setRuntimeEnvironmentVariable(const std::string& name, const std::string& value) {
    // As on Windows, "name=" with nothing after it removes the variable, so
    // that both builds keep the same environment.
    if (value.empty())
        return removeRuntimeEnvironmentVariable(name);
    return ::setenv(name.c_str(), value.c_str(), 1);
}

int removeRuntimeEnvironmentVariable(const std::string& name) {
    return ::unsetenv(name.c_str());
}

} // namespace platform
