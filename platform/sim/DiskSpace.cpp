/*
 * Reports free space for a folder, first from the machine's configured free-space table and
 * otherwise from the host disk behind the folder.
 */
#include "platform/DiskSpace.h"

#include "platform/HostPath.h"
#include "platform/OsInfo.h"
#include "platform/sim/SimFiles.h"
#include "platform/sim/Utf16Text.h"

namespace platform {

bool getDiskFreeSpace(const std::u16string& folder, uint64_t& freeBytesAvailable) {
    if (folder.empty())
        return false;
    // The folder is compared in its comparable form; a listed folder never reaches the host.
    if (sim::Machine::instance().model<sim::FreeSpaceSection>().find(simfiles::comparable(folder),
                                                                     freeBytesAvailable))
        return true;
    // A folder the machine file does not mention lives on the host's disk.
    std::error_code ec;
    auto info = std::filesystem::space(hostPath(folder), ec);
    // A host error such as a missing path gives false.
    if (ec)
        return false;
    freeBytesAvailable = info.available;
    return true;
}

std::u16string systemDriveRoot() {
    return simtext::fromUtf8(systemDrive()) + u"\\";
}

} // namespace platform
