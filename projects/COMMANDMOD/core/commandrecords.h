#pragma once

// The SCSI, SMP, ATA, NVMe and logical I/O command bases as far as the device
// access parts need them: each owns the request record its device sends.
// Their execution and status decoding build on these classes.

#include "projects/COMMANDMOD/core/commandstatus.h"

class ScsiCommand : public SCSIStatus {
public:
    ScsiCommand() = default;
    ~ScsiCommand() override = default;
    Interface::SysMod::Command::ScsiRequest& GetRequest() { return request.scsi; }
};

class SMPCommand {
public:
    SMPCommand() : smpRequest() {}
    virtual ~SMPCommand() = default;
    Interface::SysMod::Command::SmpRequest& GetRequest() { return smpRequest; }

protected:
    Interface::SysMod::Command::SmpRequest smpRequest;
};

class ATACommand {
public:
    ATACommand() : ataRequest() {}
    virtual ~ATACommand() = default;
    Interface::SysMod::Command::ATARequest& GetRequest() { return ataRequest; }

protected:
    Interface::SysMod::Command::ATARequest ataRequest;
};

class NVMECommand {
public:
    NVMECommand() : nvmeRequest() {}
    virtual ~NVMECommand() = default;
    Interface::SysMod::Command::NvmeRequest& GetRequest() { return nvmeRequest; }

protected:
    Interface::SysMod::Command::NvmeRequest nvmeRequest;
};

class LogicalIOCommand {
public:
    LogicalIOCommand() : ioRequest() {}
    virtual ~LogicalIOCommand() = default;
    Interface::SysMod::Command::LogicalIORequest& GetRequest() { return ioRequest; }

protected:
    Interface::SysMod::Command::LogicalIORequest ioRequest;
};
