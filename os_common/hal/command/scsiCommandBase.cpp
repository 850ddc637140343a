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

ScsiCommandBase::Answer ScsiCommandBase::readAnswer(const std::uint8_t* sense,
                                                    std::uint32_t senseCapacity) {
    if (answerRule == nullptr) {
        return Answer::NotProcessed;
    }
    RecordOutcome(false, sense, senseCapacity);
    return answerRule(*this);
}

bool ScsiCommandBase::Send(SCSIDevice& device) {
    first = Answer::NotSent;
    second = Answer::NotSent;
    Interface::SysMod::Command::ScsiRequest& r = GetRequest();
    // The sense area the record offers before the send; the send replaces the
    // length by the number of bytes the device returned.
    const std::uint8_t* const sense = r.sense;
    const std::uint32_t senseCapacity = r.senseLength;
    const std::uint32_t dataLength = r.dataLength;
    if (ScsiCommand::Send(device)) {
        first = Answer::Good;
        return true;
    }
    first = readAnswer(sense, senseCapacity);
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
    const bool firstStands = first == Answer::MayHaveTaken || first == Answer::Refused;
    Interface::SysMod::Command::ScsiRequest kept{};
    std::vector<std::uint8_t> keptSense;
    if (firstStands) {
        kept = r;
        if (sense != nullptr) {
            keptSense.assign(sense, sense + returned);
        }
    }
    r.senseLength = senseCapacity;
    // The resend asks for the whole transfer again.
    r.dataLength = dataLength;
    r.lowLevelStatus = 0;
    r.commandStatus = 0;
    r.scsiStatus = 0;
    if (ScsiCommand::Send(device)) {
        second = Answer::Good;
        return true;
    }
    second = readAnswer(sense, senseCapacity);
    if (firstStands) {
        Common::DebugLog::PrintfDefault(
            "Second send failed (status 0x%02X, command status %u, low-level status %u): "
            "the first answer (%s) stands\n",
            static_cast<unsigned>(r.scsiStatus), static_cast<unsigned>(r.commandStatus),
            static_cast<unsigned>(r.lowLevelStatus),
            first == Answer::Refused ? "a refusal" : "possibly taken");
        r.dataLength = kept.dataLength;
        r.lowLevelStatus = kept.lowLevelStatus;
        r.commandStatus = kept.commandStatus;
        r.scsiStatus = kept.scsiStatus;
        r.senseLength = kept.senseLength;
        if (r.sense != nullptr) {
            std::memset(r.sense, 0, senseCapacity);
            std::copy(keptSense.begin(), keptSense.end(), r.sense);
        }
    }
    return false;
}

bool ScsiNoDataCommand::Send(SCSIDevice& device) {
    fillRequest(GetRequest(), nullptr, 0);
    return ScsiCommandBase::Send(device);
}

} // namespace hal
