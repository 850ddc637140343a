#include "projects/COMMANDMOD/core/bmiccommand.h"

#include <cstring>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMON/clock.h"
#include "projects/COMMON/debuglog.h"
#include "projects/SYSMOD/core/sensedata.h"

namespace {

constexpr std::uint32_t SenseBufferSize = 32;
constexpr std::uint8_t CheckCondition = 2;
constexpr std::uint8_t SenseNotReady = 2;
constexpr std::uint8_t SenseIllegalRequest = 5;
constexpr std::uint8_t SenseUnitAttention = 6;
constexpr std::uint8_t AscNotReady = 4;

// The sense bytes of the completion and how many of them the transport
// returned. A command that replaces its whole request before sending (the raw
// pass-through) brings its own buffer; bytes beyond that buffer's valid
// length are not read.
struct SenseBytes {
    std::uint8_t bytes[SenseBufferSize];
    std::uint32_t count;

    Interface::SysMod::SenseData Read() const { return {bytes, count}; }
};

SenseBytes SenseOf(const Interface::SysMod::Command::BmicRequest& r, const std::uint8_t* own) {
    SenseBytes out = {};
    const std::uint8_t* from = r.sense == nullptr ? own : r.sense;
    out.count = r.senseLength < SenseBufferSize ? r.senseLength : SenseBufferSize;
    std::memcpy(out.bytes, from, out.count);
    return out;
}

} // namespace

BmicCommand::BmicCommand() : SCSIStatus(), retryBudget(DefaultRetryBudget) {}

bool BmicCommand::Send(BMICDevice& device) {
    return device.Send(*this);
}

bool BmicCommand::AsksForRetry(const Interface::SysMod::SenseData& sense) const {
    const Request& r = request.bmic;
    if (r.scsiStatus != CheckCondition) {
        return false;
    }
    const std::uint8_t key = sense.Key();
    if (key == SenseUnitAttention) {
        return true;
    }
    return (key == SenseNotReady || key == SenseIllegalRequest) && sense.Asc() == AscNotReady;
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
    // A transport lowers the data length to what moved: each try asks for
    // the whole transfer again.
    const std::uint32_t dataLength = r.dataLength;
    for (;;) {
        r.dataLength = dataLength;
        result = Send(device);
        ++sends;
        if (!AsksForRetry(SenseOf(r, sense).Read())) {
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
    const Interface::SysMod::SenseData fields = last.Read();
    senseResponseCode = fields.ResponseCode();
    senseKey = fields.Key();
    asc = fields.Asc();
    ascq = fields.Ascq();
    return CompletedDespiteOverrun(commandStatus, r.transferKind);
}
