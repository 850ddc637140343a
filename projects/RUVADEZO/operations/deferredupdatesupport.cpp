/*
 * Decides whether a controller-kept (deferred) drive firmware update can be written to, or sensed
 * from, a drive. Both filters first find the array controller below the drive's parent controller.
 * They then run the controller status filter and the online activation filter, then check the
 * controller's DDFF version against the drive's protocol. The write filter passes 1 rather than 0
 * to the activation step and adds a drive-type step. At each stage a later step runs only while
 * the result is still available, so the first refusal is the reason reported, except inside the
 * drive-type step, which can add two reasons.
 */
#include "projects/RUVADEZO/operations/deferredupdatesupport.h"

#include <string>

#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/driveflashsupport.h"
#include "projects/RUVADEZO/operations/filtercontrollerstatus.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {
namespace DeferredUpdate {

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace PT = Interface::ZivozudIzo::Port;

std::string DeferredTextOr(Core::Device& device, const char* name, const char* fallback) {
    // A missing attribute becomes the given UNKNOWN value, so the comparisons below never match on
    // an absent attribute.
    return device.HasAttribute(name) ? device.GetAttribute(name) : std::string(fallback);
}

// The controller status and online activation steps, in the order the
// operation asks for; the result of the first refusal stands.
Core::FilterReturn DeferredControllerSteps(Core::Device* controller, std::int32_t refusePending) {
    Core::FilterReturn result;
    // A null controller returns the default result here; CheckDdffVersion is what refuses it
    // afterwards.
    if (controller == nullptr) {
        return result;
    }
    // The filters take shared pointers, so the raw controller is turned back into one.
    const Common::shared_ptr<Core::Device> shared = DriveFlash::SharedDevice(*controller);
    result = FilterControllerStatus().Evaluate(shared);
    if (result.IsAvailable()) {
        result = FilterOFAStatus(refusePending).Evaluate(shared);
    }
    return result;
}

// The drive-type step of the write: drives the controller runs as an HBA's
// cannot take a controller-kept update.
void CheckDeferredDriveType(Core::Device& controller, Core::Device& drive,
                            Core::FilterReturn& result) {
    // A drive without a type is refused, but the revision-length check below still runs, so both
    // reasons can be set.
    if (!drive.HasAttribute(PD::ATTR_NAME_DRIVE_TYPE)) {
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_UNAVAILABLE);
    } else {
        const std::string type = drive.GetAttribute(PD::ATTR_NAME_DRIVE_TYPE);
        const std::string mode = DeferredTextOr(controller, AC::ATTR_NAME_CONTROLLER_MODE,
                                                AC::ATTR_VALUE_CONTROLLER_MODE_UNKNOWN);
        const std::string pendingMode =
            DeferredTextOr(controller, AC::ATTR_NAME_PENDING_CONTROLLER_MODE,
                           AC::ATTR_VALUE_PENDING_CONTROLLER_MODE_UNKNOWN);
        // These stay UNKNOWN when the drive has no port association or its first member is null;
        // only the first port is consulted.
        std::string portMode = PT::ATTR_VALUE_PORT_MODE_UNKNOWN;
        std::string pendingPortMode = PT::ATTR_VALUE_PENDING_PORT_MODE_UNKNOWN;
        const Common::shared_ptr<Core::DeviceAssociation> ports =
            drive.FindAssociation(PT::ASSOCIATION_PORT_DEVICE);
        if (ports && ports->DevicesBegin() != ports->DevicesEnd() && *ports->DevicesBegin()) {
            Core::Device& port = **ports->DevicesBegin();
            portMode =
                DeferredTextOr(port, PT::ATTR_NAME_PORT_MODE, PT::ATTR_VALUE_PORT_MODE_UNKNOWN);
            pendingPortMode = DeferredTextOr(port, PT::ATTR_NAME_PENDING_PORT_MODE,
                                             PT::ATTR_VALUE_PENDING_PORT_MODE_UNKNOWN);
        }
        // Any one of the seven tests, on the drive type, the current or pending controller mode,
        // or the current or pending port mode, counts the drive as run by an HBA.
        const bool hba = type == PD::ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID ||
                         type == PD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE ||
                         type == PD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING ||
                         mode == AC::ATTR_VALUE_CONTROLLER_MODE_HBA ||
                         pendingMode == AC::ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA ||
                         portMode == PT::ATTR_VALUE_PORT_MODE_HBA ||
                         pendingPortMode == PT::ATTR_VALUE_PENDING_PORT_MODE_HBA;
        // An unassigned drive is refused only behind a mixed-mode port; for example, UNASSIGNED
        // behind a port whose mode is unknown is not refused.
        const bool mixedUnassigned = type == PD::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED &&
                                     (portMode == PT::ATTR_VALUE_PORT_MODE_MIXED ||
                                      pendingPortMode == PT::ATTR_VALUE_PENDING_PORT_MODE_MIXED);
        if (hba || mixedUnassigned) {
            result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA);
        }
    }
    // The packet has 4 bytes for the revision.
    if (drive.HasAttribute(PD::ATTR_NAME_FIRMWARE_REVISION) &&
        drive.GetAttribute(PD::ATTR_NAME_FIRMWARE_REVISION).size() > 4) {
        // For example, a five-character revision such as "ABCDE" is refused and "1234" passes.
        result.SetUnavailableReason(
            QM::ATTR_VALUE_UNAVAILABLE_REASON_FW_REVISION_LENGTH_NOT_SUPPORTED_BY_DDFF);
    }
}

} // namespace

bool DriveNumber(Core::Device& drive, std::uint16_t& number) {
    std::uint64_t value = 0;
    // The number must be a decimal no greater than 0xFFFF, so "70000" fails; on failure `number`
    // keeps its previous value.
    if (!drive.HasAttribute(PD::ATTR_NAME_DEVICE_NUMBER) ||
        !DriveFlash::ParseDecimal(drive.GetAttribute(PD::ATTR_NAME_DEVICE_NUMBER), 0xFFFF, value)) {
        return false;
    }
    number = static_cast<std::uint16_t>(value);
    return true;
}

Common::shared_ptr<Core::Device>
ArrayControllerBelowParent(Common::shared_ptr<Core::Device> device) {
    const Common::shared_ptr<Core::Device> parent = FindParentController(device);
    // With no parent controller the null result is passed on, and the caller treats it as a
    // missing controller.
    if (!parent) {
        return parent;
    }
    Core::DeviceFinder finder(parent);
    finder.AddCriterion(QM::ATTR_NAME_TYPE,
                        Core::AttributeValue(std::string(AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)));
    return finder.FindFirst(Core::DeviceFinder::DIRECTION_DOWN);
}

void CheckDdffVersion(Core::Device* controller, Core::Device& drive, Core::FilterReturn& result) {
    // A missing controller and a controller without a DDFF version give the same reason.
    if (controller == nullptr || !controller->HasAttribute(AC::ATTR_NAME_DDFF_VERSION)) {
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_DDFF_VERSION_NOT_AVAILABLE);
        return;
    }
    const std::string version = controller->GetAttribute(AC::ATTR_NAME_DDFF_VERSION);
    const bool sas = drive.HasAttributeValue(PD::ATTR_NAME_PROTOCOL, PD::ATTR_VALUE_PROTOCOL_SAS);
    const bool sata = drive.HasAttributeValue(PD::ATTR_NAME_PROTOCOL, PD::ATTR_VALUE_PROTOCOL_SATA);
    // SAS_ONLY accepts only SAS drives and SAS_AND_SATA accepts either protocol; any other version
    // text refuses nothing. For example, a SATA drive under SAS_ONLY is refused.
    if ((version == AC::ATTR_VALUE_DDFF_VERSION_SAS_ONLY && !sas) ||
        (version == AC::ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA && !sas && !sata)) {
        result.SetUnavailableReason(
            QM::ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_NOT_SUPPORTED_BY_DDFF);
    }
}

Core::FilterReturn EvaluateWriteFilter(Common::shared_ptr<Core::Device> drive) {
    Core::FilterReturn result;
    if (!drive) {
        // A null drive is reported with the same reason as a missing controller.
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_DDFF_VERSION_NOT_AVAILABLE);
        return result;
    }
    const Common::shared_ptr<Core::Device> controller = ArrayControllerBelowParent(drive);
    result = DeferredControllerSteps(controller.get(), 1);
    if (result.IsAvailable()) {
        CheckDdffVersion(controller.get(), *drive, result);
    }
    if (result.IsAvailable()) {
        // Reached only when CheckDdffVersion, which refuses a null controller, has left the result
        // available.
        CheckDeferredDriveType(*controller, *drive, result);
    }
    return result;
}

Core::FilterReturn EvaluateSenseFilter(Common::shared_ptr<Core::Device> drive) {
    Core::FilterReturn result;
    if (!drive) {
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_DDFF_VERSION_NOT_AVAILABLE);
        return result;
    }
    const Common::shared_ptr<Core::Device> controller = ArrayControllerBelowParent(drive);
    // Passes 0 rather than the write filter's 1 and omits the drive-type step, so a drive that
    // cannot be written may still be sensed.
    result = DeferredControllerSteps(controller.get(), 0);
    if (result.IsAvailable()) {
        CheckDdffVersion(controller.get(), *drive, result);
    }
    return result;
}

} // namespace DeferredUpdate
} // namespace Operations
