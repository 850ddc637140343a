/*
 * Fills the uname-style record from platform queries: the system name, the processor architecture
 * as a number, the OS version, and the host's official name. The host name needs the sockets
 * layer, so it is started before the lookup and cleaned up on both the success and the failure
 * path.
 */
#include "os_common/operating_system/uname.h"

#include "platform/Module.h"
#include "platform/OsInfo.h"

#include <cstdio>
#include <string>

namespace {

// A write counts when it gave 1 to fieldSize characters (longer texts are cut
// to fit the field).
bool wrote(int length) {
    // snprintf returns the untruncated length, so an empty text (0) or an error (negative) does
    // not count.
    return length >= 1 && length <= UnameRecord::fieldSize;
}

} // namespace

bool UnameImpl::uname(UnameRecord* record) {
    if (record == nullptr) {
        return false;
    }
    const std::string name = platform::systemName();
    const int nameLength =
        std::snprintf(record->sysname, sizeof record->sysname, "%s", name.c_str());
    const int machineLength =
        std::snprintf(record->machine, sizeof record->machine, "%u",
                      static_cast<unsigned>(platform::processorArchitecture()));
    platform::OsVersion version;
    // Name and machine are written before this check, so on failure they stay in the record.
    if (!platform::osVersion(version) || !wrote(nameLength) || !wrote(machineLength)) {
        return false;
    }
    // Example: major 10 and minor 0 give "10.0".
    std::snprintf(record->release, sizeof record->release, "%u.%u", version.major, version.minor);
    std::snprintf(record->version, sizeof record->version, "SP %u Build %u",
                  version.servicePackMajor, version.build);
    if (!platform::socketsStartup()) {
        return false;
    }
    std::string host;
    if (!platform::hostOfficialName(host)) {
        // Cleanup is also needed when the lookup fails, to match the startup.
        platform::socketsCleanup();
        return false;
    }
    const int nodeLength =
        std::snprintf(record->nodename, sizeof record->nodename, "%s", host.c_str());
    const bool released = platform::socketsCleanup();
    // Success needs both the node name written and the cleanup to succeed.
    return wrote(nodeLength) && released;
}

UnameImpl& unameImpl() {
    static platform::LibraryStatic<UnameImpl> instance;
    return *instance;
}
