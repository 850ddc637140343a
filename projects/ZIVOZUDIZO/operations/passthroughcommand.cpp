/*
 * Provides the admission filters and the request-carrying SCSI command used by the raw
 * pass-through operations. Both filters look for an array controller from the device, one upward
 * and one downward, and evaluate the online firmware activation filter on it, built with 0 or 1.
 * BMICFilter also refuses a device that is not a BMIC device. PrivateSCSICommand copies the
 * caller's record into its own request just before sending, then hands the sense bytes and status
 * fields back to the caller.
 */
#include "projects/ZIVOZUDIZO/operations/passthroughcommand.h"

#include <cstring>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {
namespace PassThrough {

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;

} // namespace

Core::FilterReturn BMICFilter(const Common::shared_ptr<Core::Device>& device) {
    Core::FilterReturn result;
    Common::shared_ptr<Core::Device> controller =
        FindArrayControllerFrom(device, Core::DeviceFinder::DIRECTION_UP);
    // With no controller found, result keeps its default-constructed state and only the BMIC test
    // below can change it.
    if (controller) {
        FilterOFAStatus activation(0);
        result = Core::Filter::Evaluate(activation, controller);
    }
    // The BMIC test runs only while the result is still available, so an activation refusal keeps
    // its own reason.
    if (result.IsAvailable() && dynamic_cast<BMICDevice*>(device.get()) == nullptr) {
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_BMIC_DEVICE);
    }
    return result;
}

Core::FilterReturn ControllerActivationFilter(const Common::shared_ptr<Core::Device>& device) {
    Core::FilterReturn result;
    Common::shared_ptr<Core::Device> controller =
        FindArrayControllerFrom(device, Core::DeviceFinder::DIRECTION_DOWN);
    if (controller) {
        FilterOFAStatus activation(1);
        result = Core::Filter::Evaluate(activation, controller);
    }
    return result;
}

PrivateSCSICommand::PrivateSCSICommand(Interface::SysMod::Command::SCSIRequest& record,
                                       bool readForm)
    : ScsiCommand(), caller(record) {
    if (readForm) {
        // Both flags keep the answer from coming from, or being stored in, the command cache.
        SetBypassCache(true);
        SetNoCacheStore(true);
    }
}

bool PrivateSCSICommand::Send(SCSIDevice& device) {
    Interface::SysMod::Command::SCSIRequest& r = GetRequest();
    // The execution has pointed the request at its own sense buffer.
    std::uint8_t* const ownSense = r.sense;
    const std::uint32_t ownLength = r.senseLength;
    // The caller's whole record overwrites the request. The command's own sense pointer and length
    // are then restored, so the device writes sense into the command's buffer, not the caller's.
    std::memcpy(&r, &caller, sizeof r);
    r.sense = ownSense;
    r.senseLength = ownLength;
    // What the caller's record held from an earlier send is no outcome of
    // this one.
    r.lowLevelStatus = 0;
    r.commandStatus = 0;
    r.scsiStatus = 0;

    const bool result = ScsiCommand::Send(device);

    if (caller.sense != nullptr && ownSense != nullptr) {
        // Only the smaller length is copied. For example, a caller length of 18 against an own
        // length of 32 copies 18 bytes.
        const std::uint32_t count = caller.senseLength < ownLength ? caller.senseLength : ownLength;
        std::memcpy(caller.sense, ownSense, count);
    }
    // The status fields go back even when Send returns false, so the caller sees the failure in
    // its record.
    caller.lowLevelStatus = r.lowLevelStatus;
    caller.commandStatus = r.commandStatus;
    caller.scsiStatus = r.scsiStatus;
    return result;
}

} // namespace PassThrough
} // namespace Operations
