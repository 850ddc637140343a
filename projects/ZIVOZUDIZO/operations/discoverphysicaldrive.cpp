/*
 * Discovers the physical drives behind an array controller or a drive cage and publishes a
 * PhysicalDrive under the visited device for each one. Discover reads the controller's identify
 * answer and fills a set of drive bitmaps: box membership, logical-drive data and spares, active
 * spares, transient data, drives of arrays without logical drives, unassigned drives and unlisted
 * drives. It then walks the drive numbers and gives each drive a type code from the first role it
 * holds. DriveVisitTakes splits the numbers: a controller visit takes drives outside every box,
 * and a cage visit takes those in its own map. Multi-actuator drives add one child per extra LUN,
 * and disks the controller lists only among its non-disk devices are published last.
 */
#include "projects/ZIVOZUDIZO/operations/discoverphysicaldrive.h"

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/addressmap.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/boxanswers.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/drivevisitrules.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveidentify.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace SM = Interface::SysMod;

using DevicePtr = Common::shared_ptr<Core::Device>;
using SenseOriginalLogicalDriveConfiguration =
    SenseLogicalDriveCommand<SenseOriginalLogicalDriveConfigurationTrait>;
// The non-disk devices a controller lists and the active spares of a
// logical drive, by the structures that hold them.
using IdentifyControllerNonDiskMap = IdentifyControllerExternalDrives;
using LogicalDriveStatusActiveSpares = LogicalDriveStatusExpandingDrives;

// Offsets in the identify-controller answer: a one-byte logical drive count, and a 16-bit count
// used when that byte reads 255.
constexpr std::size_t kDriveDiscoveryLogicalCount = 0;
constexpr std::size_t kDriveDiscoveryWideLogicalCount = 154;
constexpr std::size_t kDriveDiscoveryBoxCount = 160;
// At most 16 box indexes are probed, whatever the reported box count.
constexpr std::uint32_t kDriveDiscoveryBoxIndexes = 16;
// Offsets in a logical-drive configuration answer: its drive count, and a flags byte whose bit 1
// says an original configuration also exists.
constexpr std::size_t kDriveDiscoveryConfigDriveCount = 10;
constexpr std::size_t kDriveDiscoveryConfigFlags = 57;
constexpr unsigned kDriveDiscoveryOriginalExists = 1;
// Entry kinds in the controller's address map: disks and non-disk devices.
constexpr std::uint8_t kDriveDiscoveryDiskKind = 0;
constexpr std::uint8_t kDriveDiscoveryNonDiskKind = 1;

// Drive type codes of the drives created here.
enum DiscoveredDriveCode : std::int32_t {
    // Codes 5 and 6 mark drives of arrays without logical drives. Code 7 is given to actuators
    // beyond LUN 0 and to disks found only among the non-disk devices.
    kDriveCodeData = 0,
    kDriveCodeSpare = 1,
    kDriveCodeUnassigned = 2,
    kDriveCodeHbaMode = 3,
    kDriveCodeHbaModePending = 4,
    kDriveCodeEmptyArrayData = 5,
    kDriveCodeEmptyArraySpare = 6,
    kDriveCodeUnsupportedForRaid = 7,
};

// The maps of one visit.
struct DriveDiscoveryMaps {
    // All nine maps are built on the same device, so Discover can combine them bit by bit with Or
    // and AndNot.
    explicit DriveDiscoveryMaps(BMICDevice& bmic)
        : box(&bmic), data(&bmic), spare(&bmic), activeSpare(&bmic), transient(&bmic),
          emptyData(&bmic), emptySpare(&bmic), unassigned(&bmic), unlisted(&bmic) {}
    PhysicalDriveMap box, data, spare, activeSpare, transient, emptyData, emptySpare, unassigned,
        unlisted;
};

void SetDriveText(Core::Device& device, const char* name, const char* value) {
    device.SetAttribute(Core::Attribute(name, Core::AttributeValue(std::string(value))));
}

// The data and spare drives of arrays that have no logical drive.
void CollectArraysWithoutLogicalDrives(const DevicePtr& controller, DriveDiscoveryMaps& maps) {
    const Common::pair<std::string, Core::AttributeValue> criterion(
        QM::ATTR_NAME_TYPE,
        Core::AttributeValue(std::string(Interface::ZivozudIzo::Array::ATTR_VALUE_TYPE_ARRAY)));
    const Core::DeviceList arrays = FindDevices(controller, criterion);
    for (auto it = arrays.Begin(); it != arrays.End(); ++it) {
        auto* array = dynamic_cast<Schema::Array*>(it->get());
        // Arrays that have a logical drive are skipped, because their drives are gathered from the
        // logical drives themselves.
        if (array == nullptr || array->GetLogicalDriveMap().Count() != 0) {
            continue;
        }
        maps.emptyData.Or(array->GetDataDriveMap());
        maps.emptySpare.Or(array->GetSpareDriveMap());
    }
}

// The drives of the configured logical drives. Any failed read ends the
// loop with its failure on the result.
void CollectLogicalDriveMaps(BMICDevice& bmic, const AnswerView& identify, DriveDiscoveryMaps& maps,
                             Core::OperationReturn& result) {
    // Example: a byte of 12 means 12 logical drives. A byte of 255 means the count did not fit,
    // and the 16-bit value at offset 154 is used instead.
    std::uint32_t total = identify.U8(kDriveDiscoveryLogicalCount);
    if (total == 255) {
        total = identify.U16(kDriveDiscoveryWideLogicalCount);
    }
    std::uint32_t configured = 0;
    const std::uint32_t maxLogical = bmic.GetMaxLogicalDrives();
    // Logical drive numbers can have gaps, so the loop probes up to the controller's maximum and
    // stops once it has found as many configured drives as the count gives. Example: a total of 2
    // with slots 0 and 3 configured stops after n = 3.
    for (std::uint32_t n = 0; result.IsSuccess() && n < maxLogical && configured < total; ++n) {
        SenseLogicalDriveConfiguration config(static_cast<std::uint16_t>(n));
        SenseLogicalDriveStatus status(static_cast<std::uint16_t>(n));
        // A failed command leaves its failure on result, which ends the loop at the next check;
        // the continue only skips the rest of this slot.
        if (!ExecuteCommand(config, bmic, result) || !ExecuteCommand(status, bmic, result)) {
            continue;
        }
        const AnswerView configAnswer(config.dataBuffer);
        // A configuration with no drives is an empty slot and does not count toward the total.
        if (configAnswer.U16(kDriveDiscoveryConfigDriveCount) == 0) {
            continue;
        }
        maps.data.Or(LogicalDriveConfigDataDrives(bmic, config.dataBuffer));
        maps.spare.Or(LogicalDriveConfigSpareDrives(bmic, config.dataBuffer));
        maps.activeSpare.Or(LogicalDriveStatusActiveSpares(bmic, status.dataBuffer));
        // The data drives of an original configuration are marked transient; Discover later drops
        // any of them that still hold a data or spare role.
        if (configAnswer.Bit8(kDriveDiscoveryConfigFlags, kDriveDiscoveryOriginalExists)) {
            SenseOriginalLogicalDriveConfiguration original(static_cast<std::uint16_t>(n));
            if (ExecuteCommand(original, bmic, result) &&
                AnswerView(original.dataBuffer).U16(kDriveDiscoveryConfigDriveCount) != 0) {
                maps.transient.Or(LogicalDriveConfigDataDrives(bmic, original.dataBuffer));
            }
        }
        ++configured;
    }
}

bool ControllerReadsAs(const Core::Device& device, const char* name, const char* value) {
    return device.HasAttributeValue(name, value);
}

// Disks the controller lists only among its non-disk devices.
void DiscoverUnlistedDisks(Core::Device& controller, Core::Device& visited, BMICDevice& bmic,
                           const DriveMap& box) {
    // The visited type decides, through DriveVisitTakes, which of these numbers this visit may
    // publish.
    const std::string type = visited.GetAttribute(QM::ATTR_NAME_TYPE);
    const std::string controllerAddress = ControllerScsiAddress(controller);
    SM::AddressMap addresses(controllerAddress);
    if (addresses.Count(kDriveDiscoveryNonDiskKind) == 0) {
        return;
    }
    for (auto it = addresses.Begin(kDriveDiscoveryNonDiskKind);
         it != addresses.End(kDriveDiscoveryNonDiskKind); ++it) {
        // The device-number field of each address line is parsed as a 16-bit drive number.
        const std::uint16_t number =
            Common::StringToInt16(std::string(SM::AddressLineView(*it, SM::kLineDeviceNumber)));
        if (!DriveVisitTakes(type, box, number)) {
            continue;
        }
        SenseSpecialInquiry inquiry(number);
        // A failed command for one device skips that device and leaves the visit's result
        // untouched.
        if (!inquiry.Execute(bmic)) {
            continue;
        }
        const std::uint8_t deviceType =
            SpecialInquiryAnswer(AnswerView(inquiry.dataBuffer)).DeviceType();
        // Only device types 0x00 and 0x14 go on; every other type is skipped.
        if (deviceType != 0x00 && deviceType != 0x14) {
            continue;
        }
        Common::copy_ptr<unsigned char> identify;
        Schema::IdentifyPhysicalDrive(controller.GetSharedThis(), bmic, number, identify, 0);
        // A zero block size in the identify record means the device is not published.
        if (AnswerView(identify).U16(PhysicalDriveIdentify::kBlockSize) == 0) {
            continue;
        }
        // The address line itself becomes the drive's address, with code 7 and LUN 0.
        Core::DevicePublisher::PublishDevice(
            visited,
            DevicePtr(new Schema::PhysicalDrive(*it, number, kDriveCodeUnsupportedForRaid, 0)));
    }
}

} // namespace

// Probes box indexes 0 to 15 and ORs in the map of each index that holds a box, stopping once
// count boxes are found. A failed read or an empty index is skipped and is not counted. Example:
// count 2 with boxes at indexes 1 and 4 skips 0, 2 and 3 and ends after 4. kind picks the first or
// second map of the answer.
void ScanControllerBoxes(BMICDevice& bmic, std::uint8_t count, PhysicalDriveMap& box,
                         BoxMapKind kind) {
    std::uint32_t found = 0;
    for (std::uint32_t index = 0; found < count && index < kDriveDiscoveryBoxIndexes; ++index) {
        SenseBusParameters read(BoxRequestIndex(0, static_cast<std::uint8_t>(index)), 0);
        if (!read.Execute(bmic)) {
            continue;
        }
        if (!BusParametersAnswer(AnswerView(read.dataBuffer)).HoldsBox()) {
            continue;
        }
        if (kind == BoxMapKind::kDrives) {
            box.Or(SenseBusParametersFirstMap(bmic, read.dataBuffer));
        } else {
            box.Or(SenseBusParametersSecondMap(bmic, read.dataBuffer));
        }
        ++found;
    }
}

// A controller visit takes only numbers outside box, a drive cage visit takes only numbers inside
// it, and any other type takes none.
bool DriveVisitTakes(const std::string& type, const DriveMap& box, std::uint64_t number) {
    if (type == AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER) {
        return !box.IsSet(number);
    }
    if (type == Interface::ZivozudIzo::DriveCage::ATTR_VALUE_TYPE_DRIVE_CAGE) {
        return box.IsSet(number);
    }
    return false;
}

// Returns an empty address when the controller is not a ConcreteSCSIDevice.
std::string ControllerScsiAddress(Core::Device& controller) {
    auto* scsi = dynamic_cast<ConcreteSCSIDevice*>(&controller);
    return scsi != nullptr ? scsi->GetAddress() : std::string();
}

DiscoverPhysicalDrive::DiscoverPhysicalDrive() : Core::DeviceOperation(7) {}

DiscoverPhysicalDrive::~DiscoverPhysicalDrive() = default;

Core::OperationReturn DiscoverPhysicalDrive::visit(Schema::ArrayController& device) {
    return Discover(device, device);
}

Core::OperationReturn DiscoverPhysicalDrive::visit(Schema::DriveCage& device) {
    return Discover(device, device);
}

Core::OperationReturn DiscoverPhysicalDrive::Discover(Core::Device& visited, BMICDevice& bmic) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    SenseIdentifyController identify;
    // A failed identify returns its failure before anything is published.
    if (!ExecuteCommand(identify, bmic, result)) {
        return result;
    }
    const AnswerView identifyAnswer(identify.dataBuffer);
    const std::string type = visited.GetAttribute(QM::ATTR_NAME_TYPE);

    DriveDiscoveryMaps maps(bmic);
    // A cage uses its own drive map as the box map. A controller builds the box map from every box
    // it reports, so its visit can leave those drives to the cages.
    if (type == Interface::ZivozudIzo::DriveCage::ATTR_VALUE_TYPE_DRIVE_CAGE) {
        if (auto* cage = dynamic_cast<Schema::DriveCage*>(&visited)) {
            maps.box = cage->GetDriveMap();
        }
    } else {
        ScanControllerBoxes(bmic, identifyAnswer.U8(kDriveDiscoveryBoxCount), maps.box,
                            BoxMapKind::kDrives);
    }

    const DevicePtr controller = FindParentArrayController(visited.GetSharedThis());
    if (!controller || dynamic_cast<Schema::ArrayController*>(controller.get()) == nullptr) {
        // Nothing to place the drives under: the visit did not do its work.
        return Core::OperationReturn(QM::ATTR_VALUE_STATUS_FAILURE);
    }
    CollectArraysWithoutLogicalDrives(controller, maps);
    // A failed logical-drive read sits on result and is returned before any drive is published.
    CollectLogicalDriveMaps(bmic, identifyAnswer, maps, result);
    if (!result.IsSuccess()) {
        return result;
    }

    // The unassigned drives are those present, minus non-disk devices and every data or spare
    // drive. Example: present {1,2,3,4}, data {1}, spare {2} and non-disk {4} leave {3}.
    const IdentifyControllerPresentDrives present(bmic, identify.dataBuffer);
    maps.unassigned.Or(present);
    maps.unassigned.AndNot(IdentifyControllerNonDiskMap(bmic, identify.dataBuffer));
    for (const PhysicalDriveMap* used :
         {&maps.data, &maps.emptyData, &maps.spare, &maps.emptySpare}) {
        maps.unassigned.AndNot(*used);
    }
    // The transient map keeps only original-configuration drives that now hold no other role.
    for (const PhysicalDriveMap* used :
         {&maps.data, &maps.emptyData, &maps.spare, &maps.emptySpare, &maps.activeSpare}) {
        maps.transient.AndNot(*used);
    }
    // The unlisted drives are box drives the controller does not report as present.
    maps.unlisted = maps.box;
    maps.unlisted.AndNot(present);

    const std::string controllerAddress = ControllerScsiAddress(*controller);
    SM::AddressMap addresses(controllerAddress);

    // The current controller mode wins when present; otherwise the HBA-enabled flag is read. The
    // pending mode falls back to the same flag, so with only that flag set both come out true, and
    // hbaMode, which is tested first, decides.
    bool hbaMode = false;
    if (controller->HasAttribute(AC::ATTR_NAME_CONTROLLER_MODE)) {
        hbaMode = ControllerReadsAs(*controller, AC::ATTR_NAME_CONTROLLER_MODE,
                                    AC::ATTR_VALUE_CONTROLLER_MODE_HBA);
    } else {
        hbaMode = ControllerReadsAs(*controller, AC::ATTR_NAME_HBA_MODE_ENABLED,
                                    AC::ATTR_VALUE_HBA_MODE_ENABLED_TRUE);
    }
    bool hbaPending = false;
    if (controller->HasAttribute(AC::ATTR_NAME_PENDING_CONTROLLER_MODE)) {
        hbaPending = ControllerReadsAs(*controller, AC::ATTR_NAME_PENDING_CONTROLLER_MODE,
                                       AC::ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA);
    } else {
        hbaPending = ControllerReadsAs(*controller, AC::ATTR_NAME_HBA_MODE_ENABLED,
                                       AC::ATTR_VALUE_HBA_MODE_ENABLED_TRUE);
    }

    // All maps share the size of data, so its bit count bounds the walk; drive numbers stop at
    // 0xFFFF.
    const std::uint64_t numbers = maps.data.GetSize() * 8;
    for (std::uint64_t b = 0; b < numbers && b <= 0xFFFF; ++b) {
        // Roles rank data (including transient and empty-array data) over spare, and spare over
        // free; a drive set in several maps takes only the first role.
        const bool asData =
            maps.data.IsSet(b) || maps.emptyData.IsSet(b) || maps.transient.IsSet(b);
        const bool asSpare = maps.spare.IsSet(b) || maps.emptySpare.IsSet(b);
        const bool asFree = maps.unassigned.IsSet(b) || maps.unlisted.IsSet(b);
        if (!asData && !asSpare && !asFree) {
            continue;
        }
        if (!DriveVisitTakes(type, maps.box, b)) {
            continue;
        }
        const std::uint16_t number = static_cast<std::uint16_t>(b);
        Common::copy_ptr<unsigned char> identifyDrive;
        Schema::IdentifyPhysicalDrive(controller, bmic, number, identifyDrive, 0);
        const std::uint8_t lunCount =
            AnswerView(identifyDrive).U8(PhysicalDriveIdentify::kLunCount);
        // A drive with more than one LUN is numbered as actuator 0 of itself, and its other
        // actuators follow the same numbering.
        const std::uint32_t deviceNumber =
            lunCount > 1 ? Schema::PhysicalDrive::MakeActuatorDeviceNumber(number, 0) : number;

        // An address already in the controller's map is reused; otherwise one is added for this
        // number as a disk.
        std::string address = addresses.FindByDeviceNumber(number);
        if (address.empty()) {
            address =
                addresses.AddDevicesOfType(controllerAddress, number, kDriveDiscoveryDiskKind);
        }

        std::int32_t code = kDriveCodeUnassigned;
        if (asData) {
            code = maps.emptyData.IsSet(b) ? kDriveCodeEmptyArrayData : kDriveCodeData;
        } else if (asSpare) {
            code = maps.emptySpare.IsSet(b) ? kDriveCodeEmptyArraySpare : kDriveCodeSpare;
        } else {
            // A free drive is coded HBA mode when the controller is in HBA mode, pending HBA when
            // the change is only pending, and unassigned otherwise.
            code = hbaMode      ? kDriveCodeHbaMode
                   : hbaPending ? kDriveCodeHbaModePending
                                : kDriveCodeUnassigned;
        }
        const DevicePtr drive(new Schema::PhysicalDrive(address, deviceNumber, code, 0));
        // Only data drives can carry the transient flag. Only spares that are not also data get
        // the active-spare flag, set to true or false.
        if (asData && maps.transient.IsSet(b)) {
            SetDriveText(*drive, PD::ATTR_NAME_TRANSIENT_DATA_DRIVE,
                         PD::ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE);
        } else if (!asData && asSpare) {
            SetDriveText(*drive, PD::ATTR_NAME_IS_ACTIVE_SPARE,
                         maps.activeSpare.IsSet(b) ? PD::ATTR_VALUE_IS_ACTIVE_SPARE_TRUE
                                                   : PD::ATTR_VALUE_IS_ACTIVE_SPARE_FALSE);
        }
        Core::DevicePublisher::PublishDevice(visited, drive);

        // Each LUN from 1 to lunCount - 1 gets its own drive with the same address, numbered as
        // that actuator and coded unsupported for RAID. Example: a LUN count of 2 adds one
        // actuator, with LUN 1.
        for (std::uint32_t k = 1; lunCount > 1 && k < lunCount; ++k) {
            const std::uint8_t lun = static_cast<std::uint8_t>(k);
            const DevicePtr actuator(new Schema::PhysicalDrive(
                address, Schema::PhysicalDrive::MakeActuatorDeviceNumber(number, lun),
                kDriveCodeUnsupportedForRaid, lun));
            Core::DevicePublisher::PublishDevice(visited, actuator);
            // The LUN attribute is stored as decimal text.
            SetDriveText(*actuator, PD::ATTR_NAME_LUN_NUMBER, Common::ToString(k).c_str());
            Common::copy_ptr<unsigned char> identifyLun;
            Schema::IdentifyPhysicalDrive(controller, bmic, number, identifyLun, lun);
        }
    }

    // Runs last with the same box map, so it keeps the same split between controller and cage
    // visits.
    DiscoverUnlistedDisks(*controller, visited, bmic, maps.box);
    return result;
}

std::string DiscoverPhysicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_PHYSICAL_DRIVES;
}

int DiscoverPhysicalDrive::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverPhysicalDrive::pFilterImpl() {
    class DiscoverPhysicalDriveFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // Availability rests entirely on FilterOFAStatus with argument 0; this operation adds
            // no check of its own.
            return FilterOFAStatus(0).Evaluate(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverPhysicalDriveFilter());
}

} // namespace Operations
