/*
 * Answers OS questions from the simulated machine's OS section, which os() fetches on each call.
 * The version and host-name queries return false when the section has none. The environment calls
 * go to the process environment through simhost.
 */
#include "platform/OsInfo.h"

#include "platform/HostPath.h"
#include "platform/sim/HostCalls.h"
#include "sim/OsSection.h"

#include <filesystem>

#include <cstdlib>

namespace platform {

namespace {

const sim::OsSection& os() {
    return sim::Machine::instance().model<sim::OsSection>();
}

} // namespace

std::string systemDrive() {
    return os().systemDrive();
}

std::string systemName() {
    return os().systemName;
}

std::uint32_t processorArchitecture() {
    return os().processorArchitecture;
}

bool osVersion(OsVersion& version) {
    const sim::OsSection& o = os();
    if (!o.hasVersion)
        return false;
    version.major = o.versionMajor;
    version.minor = o.versionMinor;
    version.servicePackMajor = o.servicePackMajor;
    version.build = o.build;
    return true;
}

// Socket availability is a machine-file setting; cleanup always succeeds.
bool socketsStartup() {
    return os().socketsAvailable;
}

bool socketsCleanup() {
    return true;
}

bool hostOfficialName(std::string& name) {
    const sim::OsSection& o = os();
    if (!o.hasHostName)
        return false;
    name = o.hostName;
    return true;
}

int setRuntimeEnvironmentVariable(const std::string& name, const std::string& value) {
    // As on Windows, "name=" with nothing after it removes the variable, so
    // that both builds keep the same environment.
    if (value.empty())
        return removeRuntimeEnvironmentVariable(name);
    return simhost::setEnv(name, &value);
}

int removeRuntimeEnvironmentVariable(const std::string& name) {
    return simhost::setEnv(name, nullptr);
}

} // namespace platform

namespace platform {

std::string windowsDirectoryA() {
    const std::string folder = systemDrive() + "\\Windows";
    std::error_code ec;
    // The folder is also created on the host under its mapped path, so later host file calls find
    // it. The simulated name is returned either way: a drive of C: gives C:\\Windows.
    std::filesystem::create_directories(hostPath(folder), ec);
    return folder;
}

} // namespace platform
