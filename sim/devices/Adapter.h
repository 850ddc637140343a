#pragma once

#include "projects/SYSMOD/core/miniportbuffers.h"
#include "sim/MachineFields.h"
#include "sim/devices/NvmeAnswers.h"
#include "sim/devices/ReportAnswers.h"
#include "sim/devices/ScsiDevice.h"
#include "sim/devices/SmpAnswers.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {
namespace devices {

class Adapter;

// The kinds of command an adapter counts as they reach the simulated
// hardware (Adapter::commandCounts()).
enum class CommandKind {
    ControllerRead,  // CDB 0x26 to the controller, by controller command
    ControllerWrite, // CDB 0x27 to the controller, except a carried SSP or SMP frame
    Scsi,            // any other CDB, a drive's or the controller's
    Ata,             // an ATA PASS-THROUGH CDB (0x85, 0xA1)
    Nvme,            // an NVMe pass-through, firmware or protocol request
    Csmi,            // a CSMI request other than SSP or SMP pass-through
    Smp,             // an SMP frame, through CSMI or carried by the controller
    Other,           // every other control call (inquiry data, rescan, SIS, Tessaro)
};

// A snapshot of what an adapter was sent since its load or its last
// resetCommandCounts().
struct CommandCounts {
    std::uint64_t controllerReads[256] = {}; // by controller command (CDB byte 6)
    std::uint64_t controllerWrites = 0;
    std::uint64_t scsi = 0;
    std::uint64_t ata = 0;
    std::uint64_t nvme = 0;
    std::uint64_t csmi = 0;
    std::uint64_t smp = 0;
    std::uint64_t other = 0;

    std::uint64_t controllerReadTotal() const;
    std::uint64_t total() const;
    CommandCounts& operator+=(const CommandCounts& more);
};

// One IOCTL_SCSI_MINIPORT request as the port driver hands it to a miniport:
// the system buffer (input copied in, the rest zero) and its header. The
// port driver has checked that the header and its Length lie in the buffer.
struct MiniportRequest {
    std::uint8_t* buffer = nullptr;
    std::uint32_t size = 0; // the larger of the input and output lengths
    Interface::SysMod::SRB_IO_CONTROL header{};
    std::string signature;
    // What the miniport hands back; the port driver never returns more than
    // the output length.
    std::uint32_t returned = 0;

    void setReturnCode(std::uint32_t code);
};

// A driver interface of a miniport, chosen by the signature of the request.
// Built at load from the adapter's entry: it decodes the keys it answers
// from there and then, so that a call reads only decoded fields.
class DriverInterface {
public:
    virtual ~DriverInterface() = default;
    // The request signatures this interface owns.
    virtual std::vector<std::string> signatures() const = 0;
    // 0 when the control call succeeds, else the Windows error it fails with.
    // The adapter's lock is held.
    virtual std::uint32_t miniport(MiniportRequest& request) = 0;
    // The controller device this interface's driver talks to, when it needs
    // more than a plain SCSI device; null for a plain one.
    // `adapter` is the adapter's whole entry (its logical devices).
    virtual std::unique_ptr<ScsiDevice> makeController(const Fields& /*controller*/,
                                                       const Fields& /*adapter*/) {
        return nullptr;
    }
    // Writes the fault countdowns the calls used up into the adapter's entry
    // of the machine document, for Machine::save(). The adapter's lock is held.
    virtual void save(nlohmann::json& /*adapterEntry*/) const {}
    // The simulated reboot: what the interface holds pending becomes
    // current. The adapter's lock is held.
    virtual void restart() {}
};

// A kind of driver interface, by the name the machine file's "interfaces"
// list uses. Each interface file provides its factory; Adapter.cpp lists them.
struct InterfaceKind {
    const char* name;
    std::unique_ptr<DriverInterface> (*make)(Adapter& adapter, const Fields& entry);
};

std::unique_ptr<DriverInterface> makeCissInterface(Adapter& adapter, const Fields& entry);
std::unique_ptr<DriverInterface> makeCsmiInterface(Adapter& adapter, const Fields& entry);
std::unique_ptr<DriverInterface> makeVendorCsmiInterface(Adapter& adapter, const Fields& entry);
std::unique_ptr<DriverInterface> makeSisInterface(Adapter& adapter, const Fields& entry);
std::unique_ptr<DriverInterface> makeNvmeInterface(Adapter& adapter, const Fields& entry);
std::unique_ptr<DriverInterface> makeFirmwareInterface(Adapter& adapter, const Fields& entry);
std::unique_ptr<DriverInterface> makeTessaroInterface(Adapter& adapter, const Fields& entry);

// A storage adapter of the machine file's "adapters" list, decoded once at
// load: the driver interfaces its miniport speaks and the devices behind it,
// indexed by the addresses the interfaces use. The state its devices change
// lives here, guarded by the adapter's own lock.
class Adapter {
public:
    // Throws MachineError naming the file and the key.
    explicit Adapter(const Fields& entry);

    const std::string& path() const { return devicePath; }
    // The Windows error an open fails with; 0: it opens.
    std::uint32_t openError() const { return openFailure; }

    // A driver serialises its own adapter's commands; hold this around
    // takeBusy() and control().
    std::mutex& lock() { return mtx; }
    // Whether this call is turned away as busy; counts the fault down.
    bool takeBusy();
    std::uint64_t busyLeft() const { return busy; }
    // Writes what the calls changed (its own countdowns, its interfaces',
    // its controller's and its devices' countdowns and revisions) into its
    // entry of the machine document. Hold lock().
    void save(nlohmann::json& entry) const;
    // The simulated reboot of its interfaces, controller and devices. Hold
    // lock().
    void restart();

    // One DeviceIoControl on the system buffer; returns 0 or a Windows error.
    std::uint32_t control(std::uint32_t controlCode, std::uint8_t* buffer, std::uint32_t size,
                          std::uint32_t& returned);

    // Answers carry counts beyond their buffers (the "overrunAnswers" fault).
    bool overrunAnswers() const { return overrun; }

    // The controller itself: CISS LUN address 0, the SIS adapter's own address.
    ScsiDevice* controller() { return controllerDevice.get(); }
    // The device at an 8-byte CISS LUN address: the controller for address 0,
    // else the device whose `lunAddress` it is; null when none.
    ScsiDevice* deviceByLunAddress(const std::uint8_t* lunAddress);
    // The SMP target (a device with `smp`) at a SAS address; null when none.
    const SmpTarget* smpTargetBySasAddress(const std::uint8_t* sasAddress);
    // The controller's answer: it unpacks a BMIC write 0x68 to the device
    // the payload names and answers every other command itself.
    ScsiOutcome executeOnController(const ScsiCommand& command);
    // A CDB to one of this adapter's devices (the controller's through
    // executeOnController), counted by what it carries.
    ScsiOutcome execute(ScsiDevice& device, const ScsiCommand& command);
    // A driver interface that reported the last command's missing answer
    // or device itself (the CISS command status) says so; otherwise the
    // control call fails with the Windows error for a time-out (121) or a
    // device that is not connected (1167).
    void reachReported() { unreported = ScsiOutcome::Reach::answered; }
    // Counts one command; the interfaces count what does not pass execute().
    void countCommand(CommandKind kind, std::uint8_t controllerCommand = 0);
    // What the adapter was sent, for benchmarks and tests that ask what a
    // walk costs. Counted without the adapter's lock: read it between calls.
    CommandCounts commandCounts() const;
    void resetCommandCounts();
    // How many controller writes (CDB 0x27, whatever they carry) this
    // adapter's controller has answered since the load, so that a test can
    // ask that a read-only walk sent none.
    std::uint64_t controllerWrites() const { return writes.load(); }
    // How many controller scans (the 16-byte CDB 0x02 that makes the driver
    // look for its devices again) this adapter's controller has answered.
    std::uint64_t busRescans() const { return rescans.load(); }
    // The NVMe drive of the "nvme" interface; null without one.
    const NvmeDrive* nvme() const { return hasNvme ? &nvmeDrive : nullptr; }
    ScsiDevice* deviceBySasAddress(const std::uint8_t* sasAddress);
    ScsiDevice* deviceByScsiAddress(std::uint8_t bus, std::uint8_t target, std::uint8_t lun);

private:
    void countMiniportRequest(const MiniportRequest& request);
    // The SCSI devices of its logical volumes (`logicalDevices`).
    void addLogicalVolumes(const Fields& entry, const Fields& controller);

    static std::uint32_t scsiKey(std::uint64_t bus, std::uint64_t target, std::uint64_t lun) {
        return static_cast<std::uint32_t>(bus << 16 | target << 8 | lun);
    }

    std::string devicePath;
    std::uint32_t openFailure = 0;
    std::uint64_t busy = 0;
    ScsiOutcome::Reach unreported = ScsiOutcome::Reach::answered;
    bool overrun = false;
    int inquiryKind = -1; // the kind a Tessaro adapter's inquiry data shows
    bool inquiryFails = false;
    std::mutex mtx;
    std::vector<std::unique_ptr<DriverInterface>> interfaces;
    std::map<std::string, DriverInterface*> bySignature;
    std::unique_ptr<ScsiDevice> controllerDevice;
    std::vector<std::unique_ptr<ScsiDevice>> devices;
    // Logical volumes: found by LUN address, never saved nor restarted.
    std::vector<std::unique_ptr<ScsiDevice>> volumes;
    std::unordered_map<std::uint64_t, ScsiDevice*> bySas;
    std::unordered_map<std::uint32_t, ScsiDevice*> byScsi;
    std::unordered_map<std::uint64_t, ScsiDevice*> byLun;
    std::vector<std::unique_ptr<SmpTarget>> smpTargets;
    std::unordered_map<std::uint64_t, const SmpTarget*> smpBySas;
    std::uint32_t rescanError = 0;
    bool miniportProperty = true;
    ReportLists reports;
    bool controllerListed = false;
    std::atomic<std::uint64_t> writes{0};
    // Relaxed atomics: a count must cost a call next to nothing.
    std::atomic<std::uint64_t> readCounts[256] = {};
    std::atomic<std::uint64_t> kindCounts[8] = {};
    std::atomic<std::uint64_t> rescans{0};
    bool hasNvme = false;
    NvmeDrive nvmeDrive;
};

} // namespace devices
} // namespace sim
