#pragma once

// SCSI command objects of the command layer that carry a CDB builder. Their
// send fills the command's own request record from the builder and sends it,
// once more when the first send failed for a reason a second may cure.

#include "os_common/hal/command/scsiRequestSupport.h"
#include "projects/COMMANDMOD/core/commandrecords.h"

namespace hal {

class ScsiCommandBase : public ScsiCommand, public SCSIRequestSupport {
public:
    // Time-out 30 seconds; the builder, direction and buffer are checked here.
    ScsiCommandBase(const CDBInterface& cdb, std::uint32_t direction, void* buffer,
                    std::uint64_t bufferSize);
    ScsiCommandBase(const CDBInterface&& cdb, std::uint32_t direction, void* buffer,
                    std::uint64_t bufferSize) = delete;
    ~ScsiCommandBase() override = default;

    // At most two sends: a CHECK CONDITION with ILLEGAL REQUEST, ASC 20h
    // (invalid operation code) or 24h (invalid field in CDB) and ASCQ 0 will
    // fail again the same way, so it is not repeated. A first answer that
    // `answerStands` (when set) accepts is the command's answer when the
    // second send fails too.
    bool Send(SCSIDevice& device) override;

    // Whether the command's failed answer, as its outcome reads now, stands
    // against a failed second send.
    using AnswerStands = bool (*)(ScsiCommandBase& command);
    // A command that activates new firmware is judged by its own answer: a
    // drive that takes it may reset into the image before the command
    // completes, and a second send then meets a drive with no download in
    // progress, whose refusal says nothing of the first answer.
    void setAnswerStands(AnswerStands stands) { answerStands = stands; }

private:
    AnswerStands answerStands = nullptr;
};

template <std::uint32_t Direction> class ScsiDataCommand : public ScsiCommandBase {
    static_assert(Direction == SCSIRequestSupport::kDataIn ||
                      Direction == SCSIRequestSupport::kDataOut,
                  "data commands move data in (0) or out (2)");

public:
    ScsiDataCommand(const CDBInterface& cdb, void* buffer, std::uint64_t bufferSize)
        : ScsiCommandBase(cdb, Direction, buffer, bufferSize) {}
    // The builder must outlive the command.
    ScsiDataCommand(const CDBInterface&& cdb, void* buffer, std::uint64_t bufferSize) = delete;

    bool Send(SCSIDevice& device) override {
        fillRequest(GetRequest(), nullptr, 0);
        return ScsiCommandBase::Send(device);
    }
};

class ScsiNoDataCommand : public ScsiCommandBase {
public:
    explicit ScsiNoDataCommand(const CDBInterface& cdb)
        : ScsiCommandBase(cdb, SCSIRequestSupport::kNoData, nullptr, 0) {}
    explicit ScsiNoDataCommand(const CDBInterface&& cdb) = delete;

    bool Send(SCSIDevice& device) override;
};

} // namespace hal
