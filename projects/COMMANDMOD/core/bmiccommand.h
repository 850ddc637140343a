#pragma once

// The base of every controller (BMIC) command: the request record that
// travels to the controller, the retry rule and the decoding of the
// completion into the status fields.

#include <cstdint>

#include "projects/COMMANDMOD/core/commandstatus.h"
#include "projects/SYSMOD/core/sensedata.h"

class BMICDevice;

class BmicCommand : public SCSIStatus {
public:
    using Request = Interface::SysMod::Command::BmicRequest;

    // Transfer kinds of the request.
    static constexpr std::uint32_t KindIn = 0;
    static constexpr std::uint32_t KindOut = 2;
    static constexpr std::uint32_t KindInOut = 4;
    static constexpr std::uint32_t KindNone = 5;

    // Longest wait of the retry rule: a send that asks for a retry is followed
    // by this pause.
    static constexpr std::uint32_t RetryPauseMilliseconds = 2000;
    static constexpr std::uint8_t DefaultRetryBudget = 60;

    BmicCommand();
    ~BmicCommand() override = default;

    // Sends the command through the device, again after a pause while the
    // controller asks for a retry and the budget allows, and records the
    // outcome. True when the controller completed the command (data underrun
    // and overrun included).
    bool Execute(BMICDevice& device);

    Request& GetRequest() { return request.bmic; }

    // Sends beyond the first that a retryable completion may cause; 0 sends
    // once.
    std::uint8_t retryBudget;

protected:
    virtual void ConvertOut() {}
    // Fills the request and hands the command to the device.
    virtual bool Send(BMICDevice& device);
    virtual void ConvertIn() {}

private:
    // The completion asks for another try: CHECK CONDITION with UNIT
    // ATTENTION, or NOT READY / ILLEGAL REQUEST with ASC 4 (not ready yet).
    bool AsksForRetry(const Interface::SysMod::SenseData& sense) const;
};

static_assert(sizeof(Interface::SysMod::Command::BmicRequest) == 64, "BMIC request size");
static_assert(sizeof(Interface::SysMod::Command::ScsiRequest) == 64, "SCSI request size");
static_assert(offsetof(Interface::SysMod::Command::BmicRequest, data) == 24 &&
                  offsetof(Interface::SysMod::Command::ScsiRequest, data) == 24,
              "data pointer shared");
static_assert(offsetof(Interface::SysMod::Command::BmicRequest, dataLength) == 32 &&
                  offsetof(Interface::SysMod::Command::ScsiRequest, dataLength) == 32,
              "data length shared");
static_assert(offsetof(Interface::SysMod::Command::BmicRequest, lowLevelStatus) == 36 &&
                  offsetof(Interface::SysMod::Command::ScsiRequest, lowLevelStatus) == 36,
              "low-level status shared");
static_assert(offsetof(Interface::SysMod::Command::BmicRequest, commandStatus) == 40 &&
                  offsetof(Interface::SysMod::Command::ScsiRequest, commandStatus) == 40,
              "command status shared");
static_assert(offsetof(Interface::SysMod::Command::BmicRequest, scsiStatus) == 42 &&
                  offsetof(Interface::SysMod::Command::ScsiRequest, scsiStatus) == 42,
              "SCSI status shared");
static_assert(offsetof(Interface::SysMod::Command::BmicRequest, sense) == 48 &&
                  offsetof(Interface::SysMod::Command::ScsiRequest, sense) == 48,
              "sense pointer shared");
static_assert(offsetof(Interface::SysMod::Command::BmicRequest, senseLength) == 56 &&
                  offsetof(Interface::SysMod::Command::ScsiRequest, senseLength) == 56,
              "sense length shared");
static_assert(offsetof(Interface::SysMod::Command::BmicRequest, transferLengthOverride) == 60,
              "override last");
