#pragma once

// The SCSI, SMP, ATA, NVMe and logical I/O command bases as far as the device
// access parts need them: each owns the request record its device sends.
// Their execution and status decoding build on these classes.

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/commandstatus.h"

// Seconds a command that downloads or activates firmware may take. A drive
// saves or activates the image before it answers, which takes far longer
// than the one second the OS layer grants a command without a time-out of
// its own.
constexpr std::uint32_t kFirmwareCommandTimeout = 60;

class SCSIDevice;
class ATADevice;
class NVMEDevice;
class CSMIDevice;

class ScsiCommand : public SCSIStatus {
public:
    ScsiCommand() = default;
    ~ScsiCommand() override = default;
    Interface::SysMod::Command::ScsiRequest& GetRequest() { return request.scsi; }

    // Runs the command once and records its outcome (scsicmds.cpp).
    bool Execute(SCSIDevice& device);
    // Builds the request, sends it and converts the answer.
    virtual bool Send(SCSIDevice& device);

protected:
    // Records the outcome the request holds after a send whose result was
    // `result`, with the sense bytes in `sense` (room for `senseCapacity`),
    // as the execution reports it; returns the execution's result. A send
    // that judges an answer before it ends reads it this way too.
    bool RecordOutcome(bool result, const std::uint8_t* sense, std::uint32_t senseCapacity);
};

class SMPCommand {
public:
    SMPCommand() : smpRequest() {}
    virtual ~SMPCommand() = default;
    Interface::SysMod::Command::SmpRequest& GetRequest() { return smpRequest; }

    // atacmds.cpp
    bool Execute(SCSIDevice& device);
    virtual bool Send(SCSIDevice& device);

protected:
    Interface::SysMod::Command::SmpRequest smpRequest;
};

// Execution and the command classes are in atacmds.cpp.
class ATACommand : public CommandStatus {
public:
    ATACommand() : returnedRegisters(), ataRequest(), timeout(0) {}
    ~ATACommand() override = default;
    Interface::SysMod::Command::ATARequest& GetRequest() { return ataRequest; }

    std::uint32_t GetLowLevelStatus() override { return ataRequest.lowLevelStatus; }
    std::uint16_t GetCommandStatus() override { return 0; }
    std::uint8_t GetSCSIStatus() override { return 0; }
    bool HasStatusName() override { return false; }
    const char* GetStatusName() override { return ""; }

    bool Execute(ATADevice& device);
    virtual void PostProcess() {}
    virtual bool Send(ATADevice& device);

    void SetTimeout(std::uint32_t seconds) { timeout = seconds; }
    const std::uint8_t* GetReturnedRegisters() const { return returnedRegisters; }
    // The 11 returned registers as two-digit hex numbers, blank-separated.
    std::string GetReturnedRegistersText() const;

protected:
    std::uint8_t returnedRegisters[11];
    Interface::SysMod::Command::ATARequest ataRequest;
    std::uint32_t timeout;
};

// Execution and the command classes are in atacmds.cpp.
class NVMECommand : public CommandStatus {
public:
    NVMECommand() : nvmeRequest(), timeout(0) {}
    ~NVMECommand() override = default;
    Interface::SysMod::Command::NvmeRequest& GetRequest() { return nvmeRequest; }

    std::uint32_t GetLowLevelStatus() override { return nvmeRequest.lowLevelStatus; }
    std::uint16_t GetCommandStatus() override { return nvmeRequest.nvmeStatus; }
    std::uint8_t GetSCSIStatus() override {
        return static_cast<std::uint8_t>(nvmeRequest.nvmeStatus & 0xFF);
    }
    bool HasStatusName() override { return false; }
    const char* GetStatusName() override { return ""; }

    bool Execute(NVMEDevice& device);
    virtual void PostProcess() {}
    virtual bool Send(NVMEDevice& device);

    void SetTimeout(std::uint32_t seconds) { timeout = seconds; }

protected:
    Interface::SysMod::Command::NvmeRequest nvmeRequest;
    std::uint32_t timeout;
};

// Execution and the command classes are in atacmds.cpp.
class CSMICommand : public CommandStatus {
public:
    ~CSMICommand() override = default;
    std::uint32_t GetLowLevelStatus() override { return 0; }
    std::uint16_t GetCommandStatus() override { return 0; }
    std::uint8_t GetSCSIStatus() override { return 0; }
    bool HasStatusName() override { return false; }
    const char* GetStatusName() override { return ""; }

    bool Execute(CSMIDevice& device);
    virtual bool Send(CSMIDevice& device, Interface::SysMod::Command::CsmiRequest& request) = 0;
};

class LogicalIOCommand {
public:
    LogicalIOCommand() : ioRequest() {}
    virtual ~LogicalIOCommand() = default;
    Interface::SysMod::Command::LogicalIORequest& GetRequest() { return ioRequest; }

protected:
    Interface::SysMod::Command::LogicalIORequest ioRequest;
};
