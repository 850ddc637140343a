/*
 * Pauses or resumes background activity on an array controller with a controller command, or on a
 * SEP or non-Ravelin physical drive with a CSMI request. The filter decides which devices get the
 * operation. Array controllers go through the controller status and OFA status filters. SEPs and
 * drives qualify only when their parent controller is a CSMI host bus adapter. Every visit calls
 * CheckState first, so no command is sent until the state argument is known to be one of its two
 * values. GetCapabilities advertises the state argument, and the hot-plug argument only for array
 * controllers, the one path that reads it.
 */
#include "projects/RUVADEZO/operations/writebackgroundactivity.h"

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/filtercontrollerstatus.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace HB = Interface::ZivozudIzo::HostBusAdapter;
namespace SP = Interface::ZivozudIzo::SEP;
namespace NR = Interface::ZivozudIzo::NonRavelinPhysicalDrive;
namespace BA = Interface::RuvadEzo::SEP;

using PauseBackgroundActivity = NoTransferControllerCommand<PauseBackgroundActivityTrait>;
using ResumeBackgroundActivity = NoTransferControllerCommand<ResumeBackgroundActivityTrait>;

using CapabilityPtr = Common::shared_ptr<Core::Capability>;

// Every string argument here is built this way: one value per request, absolute action and a
// closed range, so only the instances added under the class are offered.
CapabilityPtr ClosedStringClass(const char* name) {
    return CapabilityPtr(new CapabilityClass(
        Core::AttributeValue(name), Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_TYPE_STRING),
        Core::AttributeValue(QM::ATTR_VALUE_CARDINALITY_SINGLE),
        Core::AttributeValue(QM::ATTR_VALUE_ACTION_ABSOLUTE),
        Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
}

// The last constructor argument is the current flag, so no instance added here is ever marked
// current; only isDefault varies.
void AddInstance(const CapabilityPtr& owner, const char* value, bool isDefault) {
    owner->AddCapability(
        CapabilityPtr(new CapabilityInstance(Core::AttributeValue(value), isDefault, false)));
}

class WriteBackgroundActivityFilter : public Core::Filter {
public:
    // An available result is the default FilterReturn; each branch below either returns the
    // chain's verdict or only adds an unavailable reason.
    Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn result;
        if (device &&
            device->HasAttributeValue(QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
            // A pending activation refuses too: the controller is about to
            // change firmware under the pause.
            return FilterChain(device)
                .Then<FilterControllerStatus>()
                .Then([] { return FilterOFAStatus(1); })
                .Result();
        }
        // A null device skips the parent lookup, so behindCsmi is false and the result below is
        // not applicable.
        const Common::shared_ptr<Core::Device> controller =
            device ? FindParentController(device) : Common::shared_ptr<Core::Device>();
        const bool ownType =
            device && (device->HasAttributeValue(QM::ATTR_NAME_TYPE, SP::ATTR_VALUE_TYPE_SEP) ||
                       device->HasAttributeValue(QM::ATTR_NAME_TYPE,
                                                 NR::ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE));
        // The parent must carry both the HBA type and the CSMI adapter type; an HBA with any other
        // adapter type leaves the device not applicable.
        const bool behindCsmi =
            controller &&
            controller->HasAttributeValue(QM::ATTR_NAME_TYPE, HB::ATTR_VALUE_TYPE_HBA) &&
            controller->HasAttributeValue(HB::ATTR_NAME_ADAPTER_TYPE,
                                          HB::ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA);
        // Example: a SEP behind a CSMI HBA passes; the same SEP behind an array controller, or a
        // device of any other type behind a CSMI HBA, gets the not-applicable reason.
        if (!ownType || !behindCsmi) {
            result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        }
        return result;
    }
};

} // namespace

WriteBackgroundActivity::WriteBackgroundActivity() : Core::DeviceOperation(7) {}

WriteBackgroundActivity::~WriteBackgroundActivity() = default;

// Every visit calls this before any branch on the state value, so afterwards "not DISABLE" can be
// read as ENABLE.
bool WriteBackgroundActivity::CheckState(Core::OperationReturn& result) {
    if (!HasArgument(BA::ATTR_NAME_BACKGROUND_ACTIVITY_STATE)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
                              BA::ATTR_NAME_BACKGROUND_ACTIVITY_STATE, result);
        return false;
    }
    // A state this operation does not know is neither a pause nor a
    // resume: guessing one would leave the device in a state the caller
    // did not ask for.
    if (!IsArgumentValue(BA::ATTR_NAME_BACKGROUND_ACTIVITY_STATE,
                         BA::ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE) &&
        !IsArgumentValue(BA::ATTR_NAME_BACKGROUND_ACTIVITY_STATE,
                         BA::ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
                              BA::ATTR_NAME_BACKGROUND_ACTIVITY_STATE, result);
        return false;
    }
    return true;
}

Core::OperationReturn WriteBackgroundActivity::visit(Schema::ArrayController& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    if (!CheckState(result)) {
        return result;
    }
    // An absent hot-plug argument counts as TRUE, matching the default instance advertised in
    // GetCapabilities; only an explicit FALSE, or any other value, leaves hot-plug events
    // untouched.
    const bool hotplug = !HasArgument(BA::ATTR_NAME_DISABLE_HOTPLUG_EVENTS) ||
                         IsArgumentValue(BA::ATTR_NAME_DISABLE_HOTPLUG_EVENTS,
                                         BA::ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE);
    // This first command word is 1 when hot-plug events are to be disabled and 0 otherwise, and it
    // is sent the same way with a pause or a resume.
    const std::uint32_t word = hotplug ? 1 : 0;
    // CheckState has passed, so the else branch is always the ENABLE case.
    if (IsArgumentValue(BA::ATTR_NAME_BACKGROUND_ACTIVITY_STATE,
                        BA::ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE)) {
        PauseBackgroundActivity command(word, 0);
        ExecuteCommand(command, &device, result);
    } else {
        ResumeBackgroundActivity command(word, 0);
        ExecuteCommand(command, &device, result);
    }
    return result;
}

// result is taken by value and the changed copy is returned, so each visit's success status passes
// through and only a refusal is added.
Core::OperationReturn WriteBackgroundActivity::SetCSMIActivity(Core::OperationReturn result,
                                                               CSMIDevice& device) {
    if (!CheckState(result)) {
        return result;
    }
    // The constructor argument is true when the state is not ENABLE, which after CheckState means
    // DISABLE, a pause.
    CSMIPauseResumeActivity command(!IsArgumentValue(
        BA::ATTR_NAME_BACKGROUND_ACTIVITY_STATE, BA::ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE));
    // A CSMI request carries no SCSI status of its own: a refusal is a
    // plain failure.
    if (!command.Execute(device)) {
        // This adds a failure status to a result that otherwise keeps the success status the visit
        // started with.
        Core::AttributePublisher::PublishNonEmpty(
            result,
            Core::Attribute(QM::ATTR_NAME_STATUS,
                            Core::AttributeValue(QM::ATTR_VALUE_STATUS_FAILURE)),
            false);
    }
    return result;
}

Core::OperationReturn WriteBackgroundActivity::visit(Schema::SEP& device) {
    return SetCSMIActivity(Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS), device);
}

Core::OperationReturn WriteBackgroundActivity::visit(Schema::NonRavelinPhysicalDrive& device) {
    return SetCSMIActivity(Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS), device);
}

// The state class lists ENABLE and DISABLE with neither as default, so a caller must always choose
// one.
Common::shared_ptr<Core::Capability>
WriteBackgroundActivity::GetCapabilities(Common::shared_ptr<Core::Device> device) {
    CapabilityPtr root(new Core::Capability());
    CapabilityPtr state = ClosedStringClass(BA::ATTR_NAME_BACKGROUND_ACTIVITY_STATE);
    AddInstance(state, BA::ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE, false);
    AddInstance(state, BA::ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE, false);
    root->AddCapability(state);
    // The hot-plug class is offered only to array controllers, the only visit that reads it; TRUE
    // is the default, matching how an absent argument is treated there.
    if (device &&
        device->HasAttributeValue(QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
        CapabilityPtr hotplug = ClosedStringClass(BA::ATTR_NAME_DISABLE_HOTPLUG_EVENTS);
        AddInstance(hotplug, BA::ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE, true);
        AddInstance(hotplug, BA::ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE, false);
        root->AddCapability(hotplug);
    }
    return root;
}

std::string WriteBackgroundActivity::GetOperationName() {
    return BA::OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE;
}

int WriteBackgroundActivity::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteBackgroundActivity::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteBackgroundActivityFilter());
}

} // namespace Operations
