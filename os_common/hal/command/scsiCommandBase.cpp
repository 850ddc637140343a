#include "os_common/hal/command/scsiCommandBase.h"

#include "projects/COMMANDMOD/core/deviceaccess.h"

namespace hal {

namespace {

constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::uint8_t kIllegalRequest = 0x05;
// Fixed-format sense: the sense key in byte 2, ASC and ASCQ in bytes 12 and 13.
constexpr std::uint32_t kSenseBytesRead = 14;

} // namespace

ScsiCommandBase::ScsiCommandBase(const CDBInterface& cdb, std::uint32_t direction, void* buffer,
                                 std::uint64_t bufferSize)
    : ScsiCommand(), SCSIRequestSupport(cdb, direction, buffer, bufferSize) {
    SetTimeout(kTimeoutSeconds);
}

bool ScsiCommandBase::Send(SCSIDevice& device) {
    Interface::SysMod::Command::ScsiRequest& r = GetRequest();
    // The sense area the record offers before the send; the send replaces the
    // length by the number of bytes the device returned.
    const std::uint8_t* const sense = r.sense;
    const std::uint32_t senseCapacity = r.senseLength;
    if (ScsiCommand::Send(device)) {
        return true;
    }
    // Sense bytes are read only where the device said it wrote them and
    // where they lie inside the area that was offered.
    const std::uint32_t returned = r.senseLength;
    if (r.scsiStatus == kCheckCondition && sense != nullptr && returned >= kSenseBytesRead &&
        returned <= senseCapacity && (sense[2] & 0x0F) == kIllegalRequest &&
        (sense[12] == 0x20 || sense[12] == 0x24) && sense[13] == 0x00) {
        return false;
    }
    r.senseLength = senseCapacity;
    r.lowLevelStatus = 0;
    r.commandStatus = 0;
    r.scsiStatus = 0;
    return ScsiCommand::Send(device);
}

bool ScsiNoDataCommand::Send(SCSIDevice& device) {
    fillRequest(GetRequest(), nullptr, 0);
    return ScsiCommandBase::Send(device);
}

} // namespace hal
