#include "projects/COMMANDMOD/core/bmiccommand.h"

#include <cstring>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMON/clock.h"
#include "projects/COMMON/debuglog.h"

namespace {

constexpr std::uint32_t SenseBufferSize = 32;
constexpr std::uint8_t CheckCondition = 2;
constexpr std::uint8_t SenseNotReady = 2;
constexpr std::uint8_t SenseIllegalRequest = 5;
constexpr std::uint8_t SenseUnitAttention = 6;
constexpr std::uint8_t AscNotReady = 4;

// The sense bytes of the completion. A command that replaces its whole
// request before sending (the raw pass-through) brings its own buffer; bytes
// beyond that buffer's valid length read as 0.
struct SenseBytes {
    std::uint8_t bytes[SenseBufferSize];
};

SenseBytes SenseOf(const Interface::SysMod::Command::BmicRequest& r, const std::uint8_t* own) {
    SenseBytes out = {};
    if (r.sense == own || r.sense == nullptr) {
        std::memcpy(out.bytes, own, SenseBufferSize);
    } else {
        std::memcpy(out.bytes, r.sense,
                    r.senseLength < SenseBufferSize ? r.senseLength : SenseBufferSize);
    }
    return out;
}

} // namespace

BmicCommand::BmicCommand() : SCSIStatus(), retryBudget(DefaultRetryBudget) {}

bool BmicCommand::Send(BMICDevice& device) {
    return device.Send(*this);
}

bool BmicCommand::AsksForRetry(const std::uint8_t* sense) const {
    const Request& r = request.bmic;
    if (r.scsiStatus != CheckCondition) {
        return false;
    }
    const std::uint8_t key = sense[2] & 0x0F;
    if (key == SenseUnitAttention) {
        return true;
    }
    return (key == SenseNotReady || key == SenseIllegalRequest) && sense[12] == AscNotReady;
}

bool BmicCommand::Execute(BMICDevice& device) {
    ResetOutcome();
    std::uint8_t sense[SenseBufferSize] = {};
    Request& r = request.bmic;
    r.sense = sense;
    r.senseLength = SenseBufferSize;
    r.timeout = timeout;

    ConvertOut();

    bool result = false;
    unsigned int sends = 0;
    for (;;) {
        result = Send(device);
        ++sends;
        if (!AsksForRetry(SenseOf(r, sense).bytes)) {
            break;
        }
        if (retryBudget > 0) {
            Common::DebugLog::PrintfDefault("BMIC COMMAND RETRY");
            Common::Sleep(RetryPauseMilliseconds);
        }
        if (sends > retryBudget) {
            break;
        }
    }

    ConvertIn();

    const SenseBytes last = SenseOf(r, sense);
    // The buffer lives only for this execution.
    if (r.sense == sense) {
        r.sense = nullptr;
    }
    if (r.lowLevelStatus != 0) {
        lowLevelStatus = r.lowLevelStatus;
        delivered = false;
        return false;
    }
    if (r.commandStatus == 0 && r.scsiStatus == 0) {
        if (!result) {
            failedWithoutStatus = true;
        }
        return result;
    }
    commandStatus = r.commandStatus;
    scsiStatus = r.scsiStatus;
    if (r.senseLength > 1) {
        senseKey = last.bytes[2] & 0x0F;
        asc = last.bytes[12];
        ascq = last.bytes[13];
    }
    return CompletedDespiteOverrun(commandStatus, r.transferKind);
}
