#pragma once

// The device access parts: the only road from a command to hardware. Each
// interface takes one command family; the concrete parts keep their device's
// address text and send through the command cache.

#include <cstdint>
#include <string>

#include "projects/COMMON/list.h"
#include "projects/COMMON/map.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"

class BmicCommand;
class ScsiCommand;
class SMPCommand;
class ATACommand;
class NVMECommand;
class LogicalIOCommand;

class BMICDevice {
public:
    virtual std::uint16_t GetMaxLogicalDrives() = 0;
    virtual std::uint16_t GetMaxPhysicalDrives() = 0;
    virtual bool Send(BmicCommand& command) = 0;
    // The remembered answer length of an opcode on this controller; 0 when
    // none is remembered.
    virtual std::uint32_t GetTransferSize(const std::uint8_t& opcode) = 0;
    virtual void SetTransferSize(const std::uint8_t& opcode, const std::uint32_t& size) = 0;
    virtual ~BMICDevice() = default;
};

class SCSIDevice {
public:
    virtual bool Send(ScsiCommand& command) = 0;
    virtual bool ReservedQuery() = 0;
    virtual bool RescanBus() = 0;
    virtual ~SCSIDevice() = default;
    virtual bool SupportsSMP() = 0;
    virtual bool SendSMP(SMPCommand& command) = 0;
    virtual bool SendRORARAControl(std::uint8_t value) = 0;
};

class ATADevice {
public:
    virtual bool Send(ATACommand& command) = 0;
    virtual ~ATADevice() = default;
};

class CSMIDevice {
public:
    virtual bool Send(Interface::SysMod::Command::CsmiRequest& request) = 0;
    virtual ~CSMIDevice() = default;
};

class NVMEDevice {
public:
    virtual bool Send(NVMECommand& command) = 0;
    virtual ~NVMEDevice() = default;
};

class LogicalIODevice {
public:
    virtual bool Send(LogicalIOCommand& command) = 0;
    virtual ~LogicalIODevice() = default;
};

// The process-wide command timing switch: when on, every send writes how long
// it took to the debug log. Off at start.
bool IsCommandTimingEnabled();
void SetCommandTimingEnabled(bool on);

// The controller's own BMIC part: its address, its drive maxima and what it
// has learned of each opcode's answer length.
class ConcreteBMICDevice : public BMICDevice {
public:
    ConcreteBMICDevice(const std::string& address, std::uint16_t maxLogicalDrives,
                       std::uint16_t maxPhysicalDrives);
    ConcreteBMICDevice(const ConcreteBMICDevice& other) = default;
    ~ConcreteBMICDevice() override = default;

    std::uint16_t GetMaxLogicalDrives() override { return maxLogical; }
    std::uint16_t GetMaxPhysicalDrives() override { return maxPhysical; }
    // Refuses, without sending, a transfer length that the CDB's 16-bit
    // field cannot carry.
    bool Send(BmicCommand& command) override;
    std::uint32_t GetTransferSize(const std::uint8_t& opcode) override;
    void SetTransferSize(const std::uint8_t& opcode, const std::uint32_t& size) override;

    std::string GetAddress() const { return address; }

private:
    std::string address;
    std::uint16_t maxLogical;
    std::uint16_t maxPhysical;
    Common::map<unsigned char, unsigned int> transferSizes;
};

class ConcreteSCSIDevice : public SCSIDevice {
public:
    explicit ConcreteSCSIDevice(const std::string& address);
    ConcreteSCSIDevice(const ConcreteSCSIDevice& other) = default;
    ~ConcreteSCSIDevice() override = default;

    bool Send(ScsiCommand& command) override;
    bool ReservedQuery() override { return false; }
    bool RescanBus() override;
    bool SupportsSMP() override;
    bool SendSMP(SMPCommand& command) override;
    bool SendRORARAControl(std::uint8_t value) override;

    std::string GetAddress() const { return address; }

private:
    std::string address;
};

class ConcreteATADevice : public ATADevice {
public:
    explicit ConcreteATADevice(const std::string& address);
    bool Send(ATACommand& command) override;
    std::string GetAddress() const { return address; }

private:
    std::string address;
};

class ConcreteCSMIDevice : public CSMIDevice {
public:
    explicit ConcreteCSMIDevice(const std::string& address);
    bool Send(Interface::SysMod::Command::CsmiRequest& request) override;
    std::string GetAddress() const { return address; }

private:
    std::string address;
};

class ConcreteNVMEDevice : public NVMEDevice {
public:
    explicit ConcreteNVMEDevice(const std::string& address);
    bool Send(NVMECommand& command) override;
    std::string GetAddress() const { return address; }

private:
    std::string address;
};

class ConcreteLogicalIODevice : public LogicalIODevice {
public:
    explicit ConcreteLogicalIODevice(const std::string& address);
    bool Send(LogicalIOCommand& command) override;
    std::string GetAddress() const { return address; }

private:
    std::string address;
};

// The BMIC part of every device below a controller: it keeps nothing and
// hands each call to the BMIC part of its device's parent, so that the
// controller's address, maxima and transfer sizes answer. Without a device,
// a parent or a parent with a BMIC part it answers 0 and false and sends
// nothing.
class BMICForwardDevice : public BMICDevice {
public:
    std::uint16_t GetMaxLogicalDrives() override;
    std::uint16_t GetMaxPhysicalDrives() override;
    bool Send(BmicCommand& command) override;
    std::uint32_t GetTransferSize(const std::uint8_t& opcode) override;
    void SetTransferSize(const std::uint8_t& opcode, const std::uint32_t& size) override;

private:
    BMICDevice* ParentPart();
};

// A controller's logical devices: the external ones in the controller's
// order, and the local drives by logical drive number.
class LogicalDeviceList {
public:
    using LocalMap = Common::map<unsigned short, std::string>;

    explicit LogicalDeviceList(ConcreteSCSIDevice& controller);

    // The entry of that drive; a drive the controller did not report gets an
    // address made for it. The map's end when none could be made.
    LocalMap::iterator Find(std::uint16_t number);

    Common::list<std::string> externalDevices;
    LocalMap localDrives;

private:
    std::string controllerAddress;
};
