#include "os_common/hal/command/scsiCommandBase.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMON/debuglog.h"
#include "projects/SYSMOD/core/sensedata.h"

namespace hal {

namespace {

constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::uint8_t kIllegalRequest = 0x05;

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
    const std::uint32_t dataLength = r.dataLength;
    if (ScsiCommand::Send(device)) {
        return true;
    }
    // Sense bytes are read only where the device said it wrote them and
    // where they lie inside the area that was offered.
    const std::uint32_t returned = r.senseLength <= senseCapacity ? r.senseLength : 0;
    const Interface::SysMod::SenseData fields(sense, returned);
    if (r.scsiStatus == kCheckCondition && fields.HasAdditionalSenseCode() &&
        fields.Key() == kIllegalRequest && (fields.Asc() == 0x20 || fields.Asc() == 0x24) &&
        fields.Ascq() == 0x00) {
        return false;
    }
    // A first answer that stands is kept, so that it is the command's
    // answer if the second send fails too.
    bool firstStands = false;
    Interface::SysMod::Command::ScsiRequest first{};
    std::vector<std::uint8_t> firstSense;
    if (answerStands != nullptr) {
        RecordOutcome(false, sense, senseCapacity);
        firstStands = answerStands(*this);
    }
    if (firstStands) {
        first = r;
        if (sense != nullptr) {
            firstSense.assign(sense, sense + returned);
        }
    }
    r.senseLength = senseCapacity;
    // The resend asks for the whole transfer again.
    r.dataLength = dataLength;
    r.lowLevelStatus = 0;
    r.commandStatus = 0;
    r.scsiStatus = 0;
    if (ScsiCommand::Send(device)) {
        return true;
    }
    if (firstStands) {
        Common::DebugLog::PrintfDefault(
            "Second send failed (status 0x%02X, command status %u, low-level status %u): "
            "the first answer stands\n",
            static_cast<unsigned>(r.scsiStatus), static_cast<unsigned>(r.commandStatus),
            static_cast<unsigned>(r.lowLevelStatus));
        r.dataLength = first.dataLength;
        r.lowLevelStatus = first.lowLevelStatus;
        r.commandStatus = first.commandStatus;
        r.scsiStatus = first.scsiStatus;
        r.senseLength = first.senseLength;
        if (r.sense != nullptr) {
            std::memset(r.sense, 0, senseCapacity);
            std::copy(firstSense.begin(), firstSense.end(), r.sense);
        }
    }
    return false;
}

bool ScsiNoDataCommand::Send(SCSIDevice& device) {
    fillRequest(GetRequest(), nullptr, 0);
    return ScsiCommandBase::Send(device);
}

} // namespace hal
