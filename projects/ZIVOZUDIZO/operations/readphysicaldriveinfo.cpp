/*
 * Publishes everything known about one physical drive by running a fixed sequence of publishers
 * over a shared PhysicalDriveVisit record. The record holds the drive, its parent and array
 * controllers, the identify answer and an `ok` flag. The visit first clears attributes that only
 * some conditions produce. It then resolves the controllers, rewrites an actuator number to its
 * drive number, and identifies the drive. Publishers that need a successful identify run only when
 * `ok` is set; otherwise PublishFailedStatus runs instead. The rest run either way, and the
 * operation always returns success.
 */
#include "projects/ZIVOZUDIZO/operations/readphysicaldriveinfo.h"

#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveidentify.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivepublishers.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

#include <iterator>
#include <string>
#include <vector>

namespace Operations {

namespace {

namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;

// What a visit publishes only under conditions that may have ended.
const char* const kRemovedFirst[] = {
    PD::ATTR_NAME_ERASE_STATUS,
    PD::ATTR_NAME_ERASE_PATTERN,
    PD::ATTR_NAME_ERASE_PERCENT_COMPLETE,
    PD::ATTR_NAME_SANITIZE_ESTIMATED_TIME,
    PD::ATTR_NAME_SANITIZE_CRYPTO_SCRAMBLE_ESTIMATED_TIME,
    AC::ATTR_NAME_RVM_SUPPORT, // the drive carries the name of the controller attribute
    PD::ATTR_NAME_CURRENT_TEMPERATURE,
    PD::ATTR_NAME_TEMPERATURE_THRESHOLD,
    PD::ATTR_NAME_MAXIMUM_TEMPERATURE,
    PD::ATTR_NAME_BOOT_TARGET,
};

} // namespace

ReadPhysicalDriveInfo::ReadPhysicalDriveInfo() : Core::DeviceOperation(7) {}

ReadPhysicalDriveInfo::~ReadPhysicalDriveInfo() = default;

Core::OperationReturn ReadPhysicalDriveInfo::visit(Schema::PhysicalDrive& device) {
    // Every drive of every pass asks for these: their names are made once.
    static const std::vector<std::string> kRemovedNames(std::begin(kRemovedFirst),
                                                        std::end(kRemovedFirst));
    static const std::string kArrayDriveName(PD::ATTR_NAME_ARRAY_DRIVE);
    // `v` carries the state each later publisher reads and fills, so the order of the calls below
    // matters.
    PhysicalDriveVisit v(device);
    // Removing these first means a condition that has ended leaves no stale value behind.
    for (const std::string& name : kRemovedNames) {
        device.RemoveAttribute(name);
    }
    v.self = device.GetSharedThis();
    // Without a shared pointer to the drive, the controller lookups are skipped.
    if (v.self) {
        v.parentController = FindParentController(v.self);
        v.arrayController = FindParentArrayController(v.self);
    }
    // Commands address the drive, not the actuator; the node keeps the
    // number it was discovered with for telling re-enumerated nodes apart.
    const std::uint32_t number = device.GetDeviceNumber();
    if (Schema::PhysicalDrive::IsActuatorDeviceNumber(number)) {
        device.SetDeviceNumber(Schema::PhysicalDrive::GetDriveNumberFromActuatorNumber(number));
    }
    // True only with an array controller whose attribute holds exactly the TRUE value.
    v.big =
        v.arrayController && v.arrayController->HasAttributeValue(
                                 AC::ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED,
                                 AC::ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE);
    // The identify command takes the number as rewritten above, cut to 16 bits, and fills
    // `v.record`.
    const Core::OperationReturn identified = Schema::IdentifyPhysicalDrive(
        v.arrayController, static_cast<BMICDevice&>(device),
        static_cast<std::uint16_t>(device.GetDeviceNumber()), v.record, device.GetLunNumber());
    // `ok` decides which branch below runs. The publishers before the branch run even when
    // identify failed.
    v.ok = identified.IsSuccess();
    // The identify answer view is taken once and shared by the publishers that take it directly.
    const AnswerView identify = v.Identify();

    PublishExtendedDriveData(device, identify, v.arrayController);
    PublishDriveIdentity(v);
    ReadDriveHealthLogs(v);
    ReadDriveAuthentication(v);
    ReadSolidStateWear(v);
    PublishDriveEncryptionFlags(v);
    PublishWriteBufferModes(v);
    PublishDriveExposure(identify, v.arrayController, device);
    PublishDriveUniqueIds(v);
    PublishDrivePortMode(v);
    ReadSanitizeCapabilities(v);
    PublishDriveLocation(v);
    // The first array controller at or below P, P itself first.
    v.controllerBelowP =
        FindArrayControllerFrom(v.parentController, Core::DeviceFinder::DIRECTION_DOWN);
    // `controllerBelowP` is set just before this call and before the identified-only publishers.
    ReadMultiDomainPaths(v);
    if (v.ok) {
        ReadEraseProgress(v);
        PublishDriveStatus(v);
        PublishModularStorageSupport(v);
        PublishDriveSizes(v);
        PublishSerialAndModel(v);
        CheckSerialAndFirmware(v);
        PublishIdentifiedFields(v);
        PublishMultiDomainStatus(v);
        PublishUnsupportedConfigMember(v);
        PublishDriveTemperatures(v);
        PublishRapidParityInitCapable(v);
        ReadCreatingController(v);
        PublishRaidExclusions(v);
    } else {
        PublishFailedStatus(v);
    }
    // These run whether or not identify succeeded.
    PublishBootTarget(v);
    ReadSelfEncryptingDriveInfo(v);
    PublishDriveSedQualification(v);
    PublishDriveUnsupportedReason(v);
    // The array drive name is refreshed on every visit, failed or not.
    Core::AttributeSubscriber::SetStringAttribute(device, kArrayDriveName,
                                                  GetArrayDriveName(&device));
    // Success is returned whatever identify gave; a failed identify shows only through which
    // publishers ran.
    static const std::string kSuccess(QM::ATTR_VALUE_STATUS_SUCCESS);
    return Core::OperationReturn(kSuccess);
}

std::string ReadPhysicalDriveInfo::GetOperationName() {
    return Interface::ZivozudIzo::PhysicalDrive::OPERATION_READ_PHYSICAL_DRIVE_INFO;
}

int ReadPhysicalDriveInfo::GetCategory() {
    return CATEGORY_READ;
}

} // namespace Operations
