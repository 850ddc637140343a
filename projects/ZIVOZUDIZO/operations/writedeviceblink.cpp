/*
 * Blinks the identify LEDs of physical drives by rewriting the controller's maintenance data. A
 * visit to a controller, array, logical drive, drive cage, enclosure or single drive first builds
 * a bitmap of drive numbers, one bit per drive. Run then hands that bitmap to Blink, which
 * validates the interval, reads the maintenance data, sets or clears identify for the selected
 * drives and writes the data back. Mixed-mode controllers that cannot blink in HBA mode have their
 * HBA-port drives removed from the selection. The filter decides whether the operation is offered,
 * and GetCapabilities advertises the interval and concatenate arguments.
 */
#include "projects/ZIVOZUDIZO/operations/writedeviceblink.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"
#include "projects/ZIVOZUDIZO/operations/readdeviceledinfo.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace BlinkPort = Interface::ZivozudIzo::Port;
namespace DC = Interface::ZivozudIzo::DriveCage;
namespace SE = Interface::ZivozudIzo::StorageEnclosure;
namespace QM = Interface::QUORMod;
namespace MD = MaintenanceData;
using DevicePtr = Common::shared_ptr<Core::Device>;
using CapabilityPtr = Common::shared_ptr<Core::Capability>;

bool IsType(Core::Device& device, const char* type) {
    return device.HasAttributeValue(QM::ATTR_NAME_TYPE, type);
}

// The drive maps of the visits and of the controller's tables may differ in
// size; a bit beyond the map is dropped.
std::uint64_t Bits(const DriveMap& map) {
    // A map with no buffer has zero bits, so IsSet reads false and BlinkSet does nothing. For
    // example, a 16-byte map holds bits 0 to 127, and bit 130 is dropped.
    return map.GetData() == nullptr ? 0 : map.GetSize() * 8;
}

bool IsSet(const DriveMap& map, std::uint64_t n) {
    // Bits are numbered low bit first within each byte: n = 10 is byte 1, mask 0x04.
    return n < Bits(map) && (map.GetData()[n / 8] & (1u << (n % 8))) != 0;
}

void BlinkSet(DriveMap& map, std::uint64_t n) {
    if (n < Bits(map)) {
        map.GetData()[n / 8] |= static_cast<unsigned char>(1u << (n % 8));
    }
}

// ORs every set bit of from into into. Bits beyond into's size are lost, and bits already set in
// into stay set.
void Merge(DriveMap& into, const DriveMap& from) {
    for (std::uint64_t n = 0; n < Bits(from); ++n) {
        if (IsSet(from, n)) {
            BlinkSet(into, n);
        }
    }
}

// Every device of the type below the device (the device itself excluded),
// depth first; it need not be attached to a parent of its own.
Core::DeviceList FindBelow(Core::Device& device, const char* type) {
    Core::DeviceList found;
    const Common::pair<std::string, Core::AttributeValue> criterion(
        QM::ATTR_NAME_TYPE, Core::AttributeValue(std::string(type)));
    for (auto child = device.ChildrenBegin(); child != device.ChildrenEnd(); ++child) {
        // The search starts at each child rather than at the device, which is how the device
        // itself stays out of the result.
        Core::DeviceList below = FindDevices(*child, criterion);
        for (auto it = below.Begin(); it != below.End(); ++it) {
            found.PushBack(*it);
        }
    }
    return found;
}

// True when one of the ports the device is connected to is in HBA mode.
bool OnHbaPort(Core::Device& device) {
    // A device with no port association counts as not being on an HBA port; the filter checks for
    // the association separately before relying on this answer.
    Common::shared_ptr<Core::DeviceAssociation> ports =
        device.FindAssociation(BlinkPort::ASSOCIATION_PORT_DEVICE);
    if (!ports) {
        return false;
    }
    for (auto it = ports->DevicesBegin(); it != ports->DevicesEnd(); ++it) {
        if (*it && (*it)->HasAttributeValue(BlinkPort::ATTR_NAME_PORT_MODE,
                                            BlinkPort::ATTR_VALUE_PORT_MODE_HBA)) {
            return true;
        }
    }
    return false;
}

bool HasLedSupport(Core::Device& controller) {
    return controller.HasAttributeValue(AC::ATTR_NAME_HBA_MODE_LED_SUPPORT,
                                        AC::ATTR_VALUE_HBA_MODE_LED_SUPPORT_TRUE);
}

// A mixed-mode controller without HBA-mode LED support cannot blink drives
// on its HBA-mode ports.
bool DropsHbaPortDrives(Core::Device& controller) {
    // Both conditions are needed: without mixed-mode support no drive is dropped, and HBA-mode LED
    // support keeps every drive.
    return controller.IsAttributeTrue(AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED) &&
           !HasLedSupport(controller);
}

PhysicalDriveMap EmptySelection(BMICDevice& access) {
    return PhysicalDriveMap(&access);
}

Core::FilterReturn Refuse(const char* reason, const char* comment) {
    Core::FilterReturn result;
    result.SetUnavailableReason(reason);
    result.SetUnavailableReasonComment(comment);
    return result;
}

class WriteDeviceBlinkFilter : public Core::Filter {
public:
    // The nearest array controller at or above the device decides most checks. If the activation
    // filter refuses, or the controller supports HBA-mode LEDs, that verdict stands. Otherwise the
    // controller must be one of the two adapter types and must be neither in nor pending HBA mode.
    // If it supports mixed mode, it must also have a RAID or mixed port, and drives, enclosures
    // and cages need a known non-HBA port.
    Core::FilterReturn Evaluate(DevicePtr device) override {
        DevicePtr controller;
        for (DevicePtr at = device; at; at = at->GetParent()) {
            if (IsType(*at, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
                controller = at;
                break;
            }
        }
        if (!controller) {
            return Refuse(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE,
                          "Parent controller not found - probably an HBA.");
        }
        Core::FilterReturn result = FilterOFAStatus(0).Evaluate(controller);
        if (!result.IsAvailable() ||
            controller->IsAttributeTrue(AC::ATTR_NAME_HBA_MODE_LED_SUPPORT)) {
            return result;
        }
        if (!controller->HasAttributeValue(AC::ATTR_NAME_ADAPTER_TYPE,
                                           AC::ATTR_VALUE_ADAPTER_TYPE_RAVELIN) &&
            !controller->HasAttributeValue(AC::ATTR_NAME_ADAPTER_TYPE,
                                           AC::ATTR_VALUE_ADAPTER_TYPE_TARVO_HBA)) {
            return Refuse(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE,
                          "Top level device must be a Tarvo RAID/HBA controller or support HBA "
                          "mode blinking.");
        }
        if (controller->HasAttributeValue(AC::ATTR_NAME_CONTROLLER_MODE,
                                          AC::ATTR_VALUE_CONTROLLER_MODE_HBA)) {
            return Refuse(QM::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE,
                          "Cannot blink LEDs in HBA mode");
        }
        if (controller->HasAttributeValue(AC::ATTR_NAME_PENDING_CONTROLLER_MODE,
                                          AC::ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA)) {
            return Refuse(QM::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_PENDING_HBA_MODE,
                          "Cannot blink LEDs if the controller is scheduled to be in HBA mode "
                          "after the next reboot");
        }
        // A controller without mixed-mode support passes at this point; the port checks below
        // apply only to mixed-mode controllers.
        if (!controller->IsAttributeTrue(AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED)) {
            return result;
        }
        // Example: ports in HBA and MIXED mode make anyRaidPort true, while ports all in HBA mode
        // give the all-ports refusal.
        bool anyRaidPort = false;
        Core::DeviceList ports = FindBelow(*controller, BlinkPort::ATTR_VALUE_TYPE_PORT);
        for (auto it = ports.Begin(); it != ports.End(); ++it) {
            anyRaidPort = anyRaidPort ||
                          (*it)->HasAttributeValue(BlinkPort::ATTR_NAME_PORT_MODE,
                                                   BlinkPort::ATTR_VALUE_PORT_MODE_RAVELIN) ||
                          (*it)->HasAttributeValue(BlinkPort::ATTR_NAME_PORT_MODE,
                                                   BlinkPort::ATTR_VALUE_PORT_MODE_MIXED);
        }
        if (!anyRaidPort) {
            return Refuse(QM::ATTR_VALUE_UNAVAILABLE_REASON_ALL_PORTS_IN_HBA_MODE,
                          "Cannot blink LEDs if all ports are in HBA mode");
        }
        // Arrays, logical drives and the controller itself are not checked against a port; only
        // drives, enclosures and cages are.
        if (!IsType(*device, PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE) &&
            !IsType(*device, SE::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE) &&
            !IsType(*device, DC::ATTR_VALUE_TYPE_DRIVE_CAGE)) {
            return result;
        }
        if (!device->HasAssociation(BlinkPort::ASSOCIATION_PORT_DEVICE)) {
            return Refuse(QM::ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN_PORT_MODE,
                          "Cannot determine mode for associated port.");
        }
        if (OnHbaPort(*device)) {
            return Refuse(QM::ATTR_VALUE_UNAVAILABLE_REASON_PORT_IN_HBA_MODE,
                          "Device is connected to HBA mode port");
        }
        return result;
    }
};

// Step 7 of the change: what the interval and concatenate arguments do to
// the durations and to the working identify bytes.
void Change(unsigned char* data, std::uint64_t size, unsigned char* working, std::uint64_t drives,
            const PhysicalDriveMap& selection, std::int64_t interval, bool concatenate) {
    // The duration is stored in tenths of a second plus one. Interval 3 gives 31, written low byte
    // first as 31, 0, 0, 0; interval 0 gives 1.
    const std::uint32_t duration = static_cast<std::uint32_t>(interval * 10 + 1);
    // A duration above 864000 (a day in tenths of a second) can only be one
    // the controller set itself: stopping leaves it alone.
    const bool clearOnly =
        interval == 0 &&
        (concatenate || MD::ReadField(data, size, MD::kDurationOffset, 4) > 864000);
    // Unless only clearing, the elapsed counter restarts at zero and the new duration is written.
    // Without concatenate, every drive's working byte is zeroed first, so only the selection stays
    // lit.
    if (!clearOnly) {
        for (int i = 0; i < 4; ++i) {
            data[MD::kElapsedOffset + i] = 0;
            data[MD::kDurationOffset + i] = static_cast<unsigned char>(duration >> (8 * i));
        }
        if (!concatenate && drives != 0) {
            std::memset(working, 0, static_cast<std::size_t>(drives));
        }
    }
    // Only bit 0 of each selected drive's byte changes: it is cleared when only clearing and set
    // otherwise. Drive numbers beyond the selection's size count as unselected.
    for (std::uint64_t n = 0; n < drives; ++n) {
        if (!IsSet(selection, n)) {
            continue;
        }
        if (clearOnly) {
            working[n] &= static_cast<unsigned char>(~1u);
        } else {
            working[n] |= 1u;
        }
    }
}

} // namespace

namespace DeviceBlinkDetail {

std::int64_t ParseInterval(const std::string& text) {
    // Far above any valid interval, and ten times it still fits.
    constexpr std::int64_t kSaturated = 1000000000000000LL;
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Once value reaches kSaturated, further digits are ignored, so the value stays below ten
        // times kSaturated. For example, twenty nines stop growing after sixteen digits and end
        // far above kMaximumInterval, which Blink refuses.
        if (value < kSaturated) {
            value = value * 10 + (text[i] - '0');
        }
    }
    // Example: "  -12s" reads as -12, and "abc" reads as 0.
    return negative ? -value : value;
}

// Starts from every physical drive under the controller and skips those on HBA ports when the
// controller cannot blink there. For each of the three listed firmware families the controller
// matches, it also sets bit 0.
PhysicalDriveMap SelectControllerDrives(Schema::ArrayController& controller) {
    PhysicalDriveMap selection = EmptySelection(controller);
    const bool dropHbaPorts = DropsHbaPortDrives(controller);
    Core::DeviceList drives = FindBelow(controller, PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
    for (auto it = drives.Begin(); it != drives.End(); ++it) {
        auto* drive = dynamic_cast<Schema::PhysicalDrive*>(it->get());
        if (drive == nullptr || (dropHbaPorts && OnHbaPort(*drive))) {
            continue;
        }
        BlinkSet(selection, drive->GetDeviceNumber());
    }
    for (const char* family : {AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SAS,
                               AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TEMBRIL,
                               AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VOLSTANE}) {
        if (controller.HasAttributeValue(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, family)) {
            BlinkSet(selection, 0);
        }
    }
    return selection;
}

// The data and spare drives of the array together; no port filtering is applied here.
PhysicalDriveMap SelectArrayDrives(Schema::Array& array) {
    PhysicalDriveMap selection = EmptySelection(array);
    Merge(selection, array.GetDataDriveMap());
    Merge(selection, array.GetSpareDriveMap());
    return selection;
}

PhysicalDriveMap SelectLogicalDriveDrives(Schema::LogicalDrive& logicalDrive) {
    PhysicalDriveMap selection = EmptySelection(logicalDrive);
    // Walks up to the nearest array ancestor and stops after it; with no array above, the
    // selection stays empty.
    for (DevicePtr at = logicalDrive.GetParent(); at; at = at->GetParent()) {
        auto* array = dynamic_cast<Schema::Array*>(at.get());
        if (array == nullptr) {
            continue;
        }
        Merge(selection, array->GetDataDriveMap());
        // A RAID 0 drive has no spare to rebuild onto.
        if (logicalDrive.HasAttribute(LD::ATTR_NAME_RAID) &&
            !logicalDrive.HasAttributeValue(LD::ATTR_NAME_RAID, LD::ATTR_VALUE_RAID_0)) {
            // A logical drive with no RAID attribute at all also gets only its data drives.
            Merge(selection, array->GetSpareDriveMap());
        }
        break;
    }
    return selection;
}

// Sets one bit at the drive's device number; FilterPorts clears it again if the drive sits on an
// HBA port the controller cannot blink.
PhysicalDriveMap SelectPhysicalDrive(Schema::PhysicalDrive& drive) {
    PhysicalDriveMap selection = EmptySelection(drive);
    BlinkSet(selection, drive.GetDeviceNumber());
    return FilterPorts(drive, selection);
}

PhysicalDriveMap SelectCageDrives(Schema::DriveCage& cage) {
    PhysicalDriveMap selection = EmptySelection(cage);
    Merge(selection, cage.GetDriveMap());
    return FilterPorts(cage, selection);
}

PhysicalDriveMap SelectEnclosureDrives(Schema::StorageEnclosure& enclosure) {
    PhysicalDriveMap selection = EmptySelection(enclosure);
    // An enclosure's selection is the union of the drive maps of every cage found below it.
    Core::DeviceList cages = FindBelow(enclosure, DC::ATTR_VALUE_TYPE_DRIVE_CAGE);
    for (auto it = cages.Begin(); it != cages.End(); ++it) {
        if (auto* cage = dynamic_cast<Schema::DriveCage*>(it->get())) {
            Merge(selection, cage->GetDriveMap());
        }
    }
    return FilterPorts(enclosure, selection);
}

PhysicalDriveMap FilterPorts(Core::Device& device, const PhysicalDriveMap& selection) {
    PhysicalDriveMap kept(selection);
    DevicePtr controller = FindParentArrayController(device.GetParent());
    if (!controller || !DropsHbaPortDrives(*controller)) {
        return kept;
    }
    Core::DeviceList drives = FindBelow(*controller, PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
    // Each set bit is matched to a drive by its decimal device-number attribute, for example bit 5
    // to "5". A match on an HBA port clears the bit, and a bit with no matching drive stays set.
    for (std::uint64_t n = 0; n < Bits(kept); ++n) {
        if (!IsSet(kept, n)) {
            continue;
        }
        const std::string number = Common::ToString(n);
        for (auto it = drives.Begin(); it != drives.End(); ++it) {
            if ((*it)->HasAttributeValue(PD::ATTR_NAME_DEVICE_NUMBER, number)) {
                if (OnHbaPort(**it)) {
                    kept.GetData()[n / 8] &= static_cast<unsigned char>(~(1u << (n % 8)));
                }
                break;
            }
        }
    }
    return kept;
}

void Blink(Core::DeviceOperation& operation, BMICDevice& access, const PhysicalDriveMap& selection,
           Core::OperationReturn& result) {
    // A negative or huge interval would wrap the 32-bit duration into an
    // identify of years: refused before anything is sent.
    const std::int64_t interval =
        ParseInterval(operation.GetArgument(AC::ATTR_NAME_BLINK_INTERVAL));
    if (interval < 0 || interval > kMaximumInterval) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, AC::ATTR_NAME_BLINK_INTERVAL,
                              result);
        return;
    }
    // Concatenate is true only when the argument is present and equals TRUE exactly; a missing
    // argument reads as false.
    const bool concatenate =
        operation.HasArgument(AC::ATTR_NAME_CONCATENATE) &&
        operation.GetArgument(AC::ATTR_NAME_CONCATENATE) == AC::ATTR_VALUE_CONCATENATE_TRUE;

    MD::SenseMaintenance sense;
    // If the read fails, Blink returns without writing anything.
    if (!MD::Sense(access, sense, result)) {
        return;
    }
    Common::copy_ptr<_MAINTENANCE_OPERATION> copy = sense.dataBuffer;
    unsigned char* data = copy.Bytes();
    const std::uint64_t size = copy.Size();
    const std::uint64_t drives = access.GetMaxPhysicalDrives();
    // An extended offset of 0 means there is no extended area to keep in step.
    const std::uint64_t extended = MD::ExtendedOffset(data, size);
    std::uint64_t offset = 0;
    // Every area the write touches must lie inside the data read: the
    // header, the identify bytes, and the extended area that a controller
    // of up to 128 drives also keeps in step.
    if (!MD::Inside(size, 0, MD::kElapsedOffset + 4) ||
        !MD::IdentifyOffset(data, size, drives, offset) ||
        (extended != 0 && !MD::Inside(size, extended, drives))) {
        CommandStatusPublishing::Publish(result, QM::ATTR_NAME_STATUS,
                                         QM::ATTR_VALUE_STATUS_FAILURE);
        return;
    }
    // Change edits the header fields in data directly and the per-drive identify bytes in working.
    // Those bytes are then copied into the extended area and, for controllers of at most
    // kFixedFormDrives drives, into the fixed identify area, so every copy agrees.
    MaintenanceDriveBytes working(access, copy);
    Change(data, size, working.GetData(), working.GetSize(), selection, interval, concatenate);
    working.Clear(copy);
    if (extended != 0 && drives != 0) {
        std::memcpy(data + extended, working.GetData(), static_cast<std::size_t>(drives));
    }
    if (drives <= MD::kFixedFormDrives && drives != 0) {
        std::memcpy(data + MD::kFixedIdentifyOffset, working.GetData(),
                    static_cast<std::size_t>(drives));
    }
    // The write is flagged to bypass the command cache.
    MD::SetMaintenance set(0, 0, 0, copy);
    set.SetBypassCache(true);
    ExecuteCommand(set, access, result);
}

} // namespace DeviceBlinkDetail

WriteDeviceBlink::WriteDeviceBlink() : Core::DeviceOperation(7) {}

WriteDeviceBlink::~WriteDeviceBlink() = default;

namespace {

// The result starts as success, and Blink may replace that status when it refuses or a step fails.
Core::OperationReturn Run(Core::DeviceOperation& operation, BMICDevice& access,
                          const PhysicalDriveMap& selection) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    DeviceBlinkDetail::Blink(operation, access, selection, result);
    return result;
}

} // namespace

// Each visit only chooses the drives; reading, changing and writing the maintenance data are
// shared in Blink through Run.
Core::OperationReturn WriteDeviceBlink::visit(Schema::ArrayController& device) {
    return Run(*this, device, DeviceBlinkDetail::SelectControllerDrives(device));
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::Array& device) {
    return Run(*this, device, DeviceBlinkDetail::SelectArrayDrives(device));
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::DriveCage& device) {
    return Run(*this, device, DeviceBlinkDetail::SelectCageDrives(device));
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::LogicalDrive& device) {
    return Run(*this, device, DeviceBlinkDetail::SelectLogicalDriveDrives(device));
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::PhysicalDrive& device) {
    return Run(*this, device, DeviceBlinkDetail::SelectPhysicalDrive(device));
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::StorageEnclosure& device) {
    return Run(*this, device, DeviceBlinkDetail::SelectEnclosureDrives(device));
}

Common::shared_ptr<Core::Capability>
WriteDeviceBlink::GetCapabilities(Common::shared_ptr<Core::Device> /*device*/) {
    CapabilityPtr root(new Core::Capability());
    CapabilityPtr interval(
        new CapabilityClass(Core::AttributeValue(AC::ATTR_NAME_BLINK_INTERVAL),
                            Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_TYPE_TIME),
                            Core::AttributeValue(QM::ATTR_VALUE_CARDINALITY_SINGLE),
                            Core::AttributeValue(QM::ATTR_VALUE_ACTION_ABSOLUTE),
                            Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_RANGE_OPEN)));
    // The limits 0 and 86400 match the range Blink accepts through kMaximumInterval, and 0 is the
    // default interval.
    interval->SetAttribute(
        Core::Attribute(QM::ATTR_NAME_MAXIMUM_VALUE, Core::AttributeValue(std::string("86400"))));
    interval->SetAttribute(
        Core::Attribute(QM::ATTR_NAME_MINIMUM_VALUE, Core::AttributeValue(std::string("0"))));
    Core::CapabilitySubscriber::AddCapability(
        *interval,
        CapabilityPtr(new CapabilityInstance(Core::AttributeValue(std::string("0")), true, false)));
    Core::CapabilitySubscriber::AddCapability(*root, interval);

    CapabilityPtr concatenate(
        new CapabilityClass(Core::AttributeValue(AC::ATTR_NAME_CONCATENATE),
                            Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_TYPE_STRING),
                            Core::AttributeValue(QM::ATTR_VALUE_CARDINALITY_SINGLE),
                            Core::AttributeValue(QM::ATTR_VALUE_ACTION_ABSOLUTE),
                            Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
    // FALSE is the default, so a plain request replaces the lit set instead of adding to it.
    Core::CapabilitySubscriber::AddCapability(
        *concatenate, CapabilityPtr(new CapabilityInstance(
                          Core::AttributeValue(AC::ATTR_VALUE_CONCATENATE_FALSE), true, false)));
    Core::CapabilitySubscriber::AddCapability(
        *concatenate, CapabilityPtr(new CapabilityInstance(
                          Core::AttributeValue(AC::ATTR_VALUE_CONCATENATE_TRUE), false, false)));
    Core::CapabilitySubscriber::AddCapability(*root, concatenate);
    return root;
}

std::string WriteDeviceBlink::GetOperationName() {
    return AC::OPERATION_WRITE_DEVICE_BLINK;
}

int WriteDeviceBlink::GetCategory() {
    return CATEGORY_WRITE;
}

// Each call returns a new filter, which holds no state between evaluations.
Common::shared_ptr<Core::Filter> WriteDeviceBlink::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteDeviceBlinkFilter());
}

} // namespace Operations
