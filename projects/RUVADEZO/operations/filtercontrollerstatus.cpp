/*
 * Builds on the status check that skips the encryption lockout test, then adds two refusals read
 * from the parent array controller: an encryption-locked controller, and a managed SED waiting for
 * its controller password.
 */
#include "projects/RUVADEZO/operations/filtercontrollerstatus.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {
namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
} // namespace

Core::FilterReturn FilterControllerStatus::Evaluate(Common::shared_ptr<Core::Device> device) {
    FilterControllerStatusNoEncryptionLockoutCheck statusCheck;
    Core::FilterReturn result = Core::Filter::Evaluate(statusCheck, device);
    if (!result.IsAvailable()) {
        return result;
    }
    // The status check admitted, so the controller exists.
    Common::shared_ptr<Core::Device> controller = FindParentArrayController(device);
    if (!controller) {
        return result;
    }
    // The lock test runs first and returns, so a locked controller reports that reason even when
    // it also waits for its password.
    if (controller->HasAttributeValue(AC::ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED,
                                      AC::ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE)) {
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED);
        result.SetUnavailableReasonComment("The controller is locked due to a missing Encryption "
                                           "boot password - (pBootPasswordStatus->wStatus & BIT1)");
        return result;
    }
    // This step is reached only when both earlier steps admitted the device, and no return
    // follows, so the reason set here is the one result carries.
    if (controller->IsAttributeTrue(
            AC::ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD)) {
        result.SetUnavailableReason(
            QM::ATTR_VALUE_UNAVAILABLE_REASON_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD);
        result.SetUnavailableReasonComment(
            "The Controller is waiting for the user to input the adapter password");
    }
    return result;
}

} // namespace Operations
