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
    // fail again the same way, so it is not repeated. Where an answer rule is
    // set, a first answer it reads as taken or refused is the command's
    // answer when the second send fails too.
    bool Send(SCSIDevice& device) override;

    // What a send's answer says of the command, as the command's answer rule
    // reads it.
    enum class Answer : std::uint8_t {
        NotSent,
        Good,
        // The device never acted on the command (UNIT ATTENTION, NOT READY,
        // BUSY, TASK SET FULL, a transport refusal): a second send's answer
        // is the command's own.
        NotProcessed,
        // The device may have carried the command out and lost its
        // completion.
        MayHaveTaken,
        // The device processed the command and refused it.
        Refused,
    };
    // Reads the command's failed answer, as its outcome reads now.
    using AnswerRule = Answer (*)(ScsiCommandBase& command);
    // A command that activates new firmware is judged by its own answers: a
    // drive that takes it may reset into the image before the command
    // completes, and a second send then meets a drive with no download in
    // progress, whose refusal says nothing of the first answer; a drive that
    // refused it said so, whatever a lost second send then answers.
    void setAnswerRule(AnswerRule rule) { answerRule = rule; }
    // How the rule read each send of the last Send(); Good and NotSent are
    // told without a rule too.
    Answer firstAnswer() const { return first; }
    Answer secondAnswer() const { return second; }

private:
    // The rule's reading of the answer the request holds now; without a
    // rule, NotProcessed.
    Answer readAnswer(const std::uint8_t* sense, std::uint32_t senseCapacity);

    AnswerRule answerRule = nullptr;
    Answer first = Answer::NotSent;
    Answer second = Answer::NotSent;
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
