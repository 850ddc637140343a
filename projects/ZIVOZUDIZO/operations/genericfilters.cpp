/*
 * Three controller-level filters that operations use. Each one finds the array controller at or
 * above the device. It returns a default FilterReturn to admit the device, or sets an unavailable
 * reason and comment to refuse it. The status check refuses a device with no controller, while the
 * OFA and HBA checks admit one. Only the OFA filter carries a setting, refuseInitiatePending,
 * which is fixed when the filter is constructed.
 */
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/readofastatus.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

} // namespace

Core::FilterReturn
FilterControllerStatusNoEncryptionLockoutCheck::Evaluate(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn result;
    Common::shared_ptr<Core::Device> controller = FindParentArrayController(device);
    // The short-circuit keeps HasAttributeValue from running on a null controller. A missing
    // controller and any status other than OK both get the same reason.
    if (!controller ||
        !controller->HasAttributeValue(QM::ATTR_NAME_STATUS, AC::ATTR_VALUE_STATUS_OK)) {
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK);
        result.SetUnavailableReasonComment("Controller attr ATTR_NAME_STATUS is not OK");
    }
    return result;
}

Core::FilterReturn FilterOFAStatus::Evaluate(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn result;
    Common::shared_ptr<Core::Device> controller = FindParentArrayController(device);
    // A controller that is not running online firmware activation admits the device.
    if (!controller || !IsOFARunning(controller)) {
        return result;
    }
    // Initiate-pending admits only under the default setting of 0. FilterOFAStatus(1) refuses it
    // along with an activation that is actually running.
    if (controller->HasAttributeValue(AC::ATTR_NAME_OFA_STATUS,
                                      AC::ATTR_VALUE_OFA_STATUS_INITIATE_PENDING) &&
        refuseInitiatePending == 0) {
        return result;
    }
    result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE);
    result.SetUnavailableReasonComment(
        "The controller is performing Online Firmware Activation or delay <= 1 minute, config "
        "changes are disabled.");
    return result;
}

Core::FilterReturn
FilterControllerStatusHBAMode::Evaluate(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn result;
    Common::shared_ptr<Core::Device> controller = FindParentArrayController(device);
    if (!controller) {
        return result;
    }
    const bool hbaModeEnabled = controller->IsAttributeTrue(AC::ATTR_NAME_HBA_MODE_ENABLED);
    const bool mixedModeSupported =
        controller->IsAttributeTrue(AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED);
    const bool modeIsHba = controller->HasAttributeValue(AC::ATTR_NAME_CONTROLLER_MODE,
                                                         AC::ATTR_VALUE_CONTROLLER_MODE_HBA);
    // HBA mode, present or pending, is refused before mixed mode is considered. So the
    // mismatched-port check runs only for a controller in neither state.
    if (modeIsHba || hbaModeEnabled) {
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE);
        result.SetUnavailableReasonComment(
            "Controller is in HBA mode, or scheduled to be in HBA mode after the next reboot");
        return result;
    }
    // Without mixed-mode support the port check is skipped and the device is admitted.
    if (!mixedModeSupported) {
        return result;
    }
    Core::DeviceList drives = FindPhysicalDrives(controller);
    for (auto it = drives.Begin(); it != drives.End(); ++it) {
        Core::Device& drive = **it;
        // Failed drives are ignored, so a failed drive with mismatched ports refuses nothing.
        if (drive.HasAttributeValue(QM::ATTR_NAME_STATUS, PD::ATTR_VALUE_STATUS_FAILED)) {
            continue;
        }
        if (drive.IsAttributeFalse(PD::ATTR_NAME_DRIVE_PORTS_MATCH)) {
            result.SetUnavailableReason(
                QM::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_HAS_MISMATCHED_PORTS);
            result.SetUnavailableReasonComment(
                "The controller has connected physical drives with mismatched port modes.");
            // The first working drive with mismatched ports decides; later drives would only set
            // the same reason again.
            break;
        }
    }
    return result;
}

} // namespace Operations
