/*
 * Sends each command family to hardware through the command cache, addressed by the device's
 * address text. Each Send starts a SendTimer before its cache call and, when the process-wide
 * timing switch is on, logs the elapsed seconds afterwards. Success needs the cache call to
 * succeed and, for BMIC, SCSI and logical IO, a zero status field in the request.
 * BMICForwardDevice looks up its device's parent in the device tree on every call and forwards the
 * call to that parent's BMIC part. LogicalDeviceList fills itself from the cache when built, and
 * on a lookup miss asks the cache for the one drive it lacks.
 */
#include "projects/COMMANDMOD/core/deviceaccess.h"

#include <atomic>

#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/COMMON/clock.h"
#include "projects/COMMON/debuglog.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/SYSMOD/core/windows_sis.h"

namespace {

// Atomic so that one thread can flip the switch while sends on other threads read it, without a
// data race.
std::atomic<bool> timingEnabled(false);

// A send's clock reading, and the timing line once it is done.
class SendTimer {
public:
    // Common::Clock fills start through its argument; Elapsed divides the difference by 1000 to
    // report it as seconds.
    SendTimer() { Common::Clock(start); }
    // Seconds since the start, as the timing lines write them.
    std::string Elapsed() const {
        std::int32_t now = 0;
        Common::Clock(now);
        // The difference is taken in 32-bit integers before the float conversion; for example,
        // start 1200 and now 3450 give 2250 / 1000 = 2.25.
        const float seconds = static_cast<float>(now - start) / 1000.0f;
        return Common::DoubleToString(static_cast<double>(seconds));
    }

private:
    std::int32_t start = 0;
};

// Log level used only for the BMIC timing line; every other family logs through PrintfDefault.
constexpr unsigned int BmicTimingLevel = 16;

} // namespace

bool IsCommandTimingEnabled() {
    return timingEnabled.load();
}
// A send checks the switch only after its cache call returns, so a change also governs sends
// already in flight.
void SetCommandTimingEnabled(bool on) {
    timingEnabled.store(on);
}

// ---- ConcreteBMICDevice -------------------------------------------------------

ConcreteBMICDevice::ConcreteBMICDevice(const std::string& addressText,
                                       std::uint16_t maxLogicalDrives,
                                       std::uint16_t maxPhysicalDrives)
    : address(addressText), maxLogical(maxLogicalDrives), maxPhysical(maxPhysicalDrives),
      transferSizes() {}

// An opcode that was never set answers 0, which matches the interface's "none remembered".
std::uint32_t ConcreteBMICDevice::GetTransferSize(const std::uint8_t& opcode) {
    auto it = transferSizes.Find(opcode);
    return it == transferSizes.End() ? 0 : it->second;
}

// Setting the same opcode again replaces its earlier size rather than adding a second entry.
void ConcreteBMICDevice::SetTransferSize(const std::uint8_t& opcode, const std::uint32_t& size) {
    transferSizes.InsertOrUpdate(Common::pair<unsigned char, unsigned int>(opcode, size));
}

bool ConcreteBMICDevice::Send(BmicCommand& command) {
    SendTimer timer;
    Interface::SysMod::Command::BmicRequest& request = command.GetRequest();
    bool result = false;
    // The CDB carries the transfer length in 16 bits; a longer one cut to its
    // low bits would ask the controller for a different amount of data than
    // the buffer holds.
    const std::uint32_t cdbLength =
        request.transferLengthOverride != 0 ? request.transferLengthOverride : request.dataLength;
    // A nonzero override is the length checked instead of dataLength. For example, dataLength
    // 0x20000 with override 0x1000 is sent, while dataLength 0x10000 with no override is refused.
    // A refused send still returns false and still writes its timing line.
    if (cdbLength <= 0xFFFF) {
        // A delivered command that comes back with a nonzero scsiStatus also makes Send fail.
        result = CommandCache::SendBMIC(std::string(address), request, command.GetBypassCache(),
                                        command.GetNoCacheStore()) &&
                 request.scsiStatus == 0;
    }
    if (IsCommandTimingEnabled()) {
        Common::DebugLog::Printf(BmicTimingLevel, "BMIC Opcode 0x%02X took %s seconds",
                                 request.opcode, timer.Elapsed().c_str());
    }
    return result;
}

// ---- ConcreteSCSIDevice -------------------------------------------------------

ConcreteSCSIDevice::ConcreteSCSIDevice(const std::string& addressText) : address(addressText) {}

bool ConcreteSCSIDevice::Send(ScsiCommand& command) {
    SendTimer timer;
    Interface::SysMod::Command::ScsiRequest& request = command.GetRequest();
    const bool result =
        CommandCache::SendSCSI(std::string(address), request, command.GetBypassCache(),
                               command.GetNoCacheStore()) &&
        request.scsiStatus == 0;
    if (IsCommandTimingEnabled()) {
        // The logged opcode is the CDB's first byte, or 0 when there is no CDB or it is empty, so
        // the log line never reads through a null or empty CDB.
        const unsigned int opcode =
            request.cdb != nullptr && request.cdbLength != 0 ? request.cdb[0] : 0;
        Common::DebugLog::PrintfDefault("SCSI Command 0x%02X took %s seconds", opcode,
                                        timer.Elapsed().c_str());
    }
    return result;
}

bool ConcreteSCSIDevice::RescanBus() {
    const bool result = Interface::SysMod::RescanBus(address);
    // The cache is told of the rescan after it, whether or not the rescan succeeded.
    CommandCache::NoteBusRescan(address);
    return result;
}

bool ConcreteSCSIDevice::SupportsSMP() {
    return Interface::SysMod::IsPqiOrSisExpander(address);
}

bool ConcreteSCSIDevice::SendSMP(SMPCommand& command) {
    SendTimer timer;
    Interface::SysMod::Command::SmpRequest& request = command.GetRequest();
    // Unlike BMIC and SCSI, SMP success is the cache result alone; no status field of the request
    // is checked.
    const bool result = CommandCache::SendSMP(address, request);
    if (IsCommandTimingEnabled()) {
        Common::DebugLog::PrintfDefault("SMP Command 0x%02X took %s seconds",
                                        static_cast<unsigned int>(request.function),
                                        timer.Elapsed().c_str());
    }
    return result;
}

bool ConcreteSCSIDevice::SendRORARAControl(std::uint8_t value) {
    // The state change is noted on both sides of the control send, and the second note runs even
    // when SendSISControl fails.
    CommandCache::NoteStateChange(address);
    const bool result = Interface::SysMod::SendSISControl(address, value);
    CommandCache::NoteStateChange(address);
    return result;
}

// ---- the other concrete parts -------------------------------------------------

ConcreteATADevice::ConcreteATADevice(const std::string& addressText) : address(addressText) {}

bool ConcreteATADevice::Send(ATACommand& command) {
    SendTimer timer;
    // As with CSMI and NVME below, success is the cache result alone, with no status check.
    const bool result = CommandCache::SendATA(std::string(address), command.GetRequest());
    if (IsCommandTimingEnabled()) {
        Common::DebugLog::PrintfDefault("ATA Command took %s seconds", timer.Elapsed().c_str());
    }
    return result;
}

ConcreteCSMIDevice::ConcreteCSMIDevice(const std::string& addressText) : address(addressText) {}

bool ConcreteCSMIDevice::Send(Interface::SysMod::Command::CsmiRequest& request) {
    SendTimer timer;
    const bool result = CommandCache::SendCSMI(address, request);
    if (IsCommandTimingEnabled()) {
        Common::DebugLog::PrintfDefault("CSMI Command took %s seconds", timer.Elapsed().c_str());
    }
    return result;
}

ConcreteNVMEDevice::ConcreteNVMEDevice(const std::string& addressText) : address(addressText) {}

bool ConcreteNVMEDevice::Send(NVMECommand& command) {
    SendTimer timer;
    const bool result = CommandCache::SendNVME(std::string(address), command.GetRequest());
    if (IsCommandTimingEnabled()) {
        Common::DebugLog::PrintfDefault("NVME Command took %s seconds", timer.Elapsed().c_str());
    }
    return result;
}

ConcreteLogicalIODevice::ConcreteLogicalIODevice(const std::string& addressText)
    : address(addressText) {}

bool ConcreteLogicalIODevice::Send(LogicalIOCommand& command) {
    SendTimer timer;
    Interface::SysMod::Command::LogicalIORequest& request = command.GetRequest();
    // Logical IO also fails when the request's lowLevelStatus is nonzero after a successful cache
    // call.
    const bool result =
        CommandCache::SendLogicalIO(address, request) && request.lowLevelStatus == 0;
    if (IsCommandTimingEnabled()) {
        Common::DebugLog::PrintfDefault("Logical IO Command took %s seconds",
                                        timer.Elapsed().c_str());
    }
    return result;
}

// ---- BMICForwardDevice --------------------------------------------------------

BMICDevice* BMICForwardDevice::ParentPart() {
    // The device node this part belongs to, reached across the class tree.
    Core::Device* device = dynamic_cast<Core::Device*>(this);
    // This is a cross cast from the BMIC interface to the Core::Device side of the same object. It
    // yields null when the object is not also a Core::Device, and a device without a parent has no
    // part to forward to.
    if (device == nullptr || !device->HasParent()) {
        return nullptr;
    }
    Common::shared_ptr<Core::Device> parent = device->GetParent();
    // The parent lives on in the tree after the shared pointer is released.
    return dynamic_cast<BMICDevice*>(parent.get());
}

std::uint16_t BMICForwardDevice::GetMaxLogicalDrives() {
    BMICDevice* parent = ParentPart();
    return parent == nullptr ? 0 : parent->GetMaxLogicalDrives();
}

std::uint16_t BMICForwardDevice::GetMaxPhysicalDrives() {
    BMICDevice* parent = ParentPart();
    return parent == nullptr ? 0 : parent->GetMaxPhysicalDrives();
}

bool BMICForwardDevice::Send(BmicCommand& command) {
    BMICDevice* parent = ParentPart();
    // Short-circuit evaluation keeps the parent's Send from being reached when no parent part
    // exists.
    return parent != nullptr && parent->Send(command);
}

std::uint32_t BMICForwardDevice::GetTransferSize(const std::uint8_t& opcode) {
    BMICDevice* parent = ParentPart();
    return parent == nullptr ? 0 : parent->GetTransferSize(opcode);
}

void BMICForwardDevice::SetTransferSize(const std::uint8_t& opcode, const std::uint32_t& size) {
    if (BMICDevice* parent = ParentPart()) {
        parent->SetTransferSize(opcode, size);
    }
}

// ---- LogicalDeviceList --------------------------------------------------------

LogicalDeviceList::LogicalDeviceList(ConcreteSCSIDevice& controller)
    : externalDevices(), localDrives(), controllerAddress(controller.GetAddress()) {
    // Discovery runs once, here, using the controller's address as copied at construction.
    CommandCache::DiscoverLogicalDevices(controllerAddress, externalDevices, localDrives);
}

LogicalDeviceList::LocalMap::iterator LogicalDeviceList::Find(std::uint16_t number) {
    auto it = localDrives.Find(number);
    if (it != localDrives.End()) {
        return it;
    }
    // On a miss, the cache is asked to add that one drive to localDrives, and the map is searched
    // again. For example, asking for drive 5 when it is absent triggers FindLogicalDevice, then
    // Find(5); if the cache added nothing, the result is End.
    CommandCache::FindLogicalDevice(controllerAddress, number, localDrives);
    return localDrives.Find(number);
}
