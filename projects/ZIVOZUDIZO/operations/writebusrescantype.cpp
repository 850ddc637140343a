/*
 * A mod-root operation that maps one bus rescan type argument onto the two bus-scan switches in
 * the library settings. GetCapabilities reports the three choices and marks as current the one
 * that matches the switches as they now stand. Each visit that has the argument, valid or not,
 * logs the resulting switches.
 */
#include "projects/ZIVOZUDIZO/operations/writebusrescantype.h"

#include "projects/COMMON/debuglog.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"

namespace Operations {

namespace {

namespace MR = Interface::ZivozudIzo::ModRoot;
namespace QM = Interface::QUORMod;
using CapabilityPtr = Common::shared_ptr<Core::Capability>;

void BusRescanAddValue(const CapabilityPtr& owner, const char* value, bool isDefault,
                       bool isCurrent) {
    Core::CapabilitySubscriber::AddCapability(
        *owner,
        CapabilityPtr(new CapabilityInstance(Core::AttributeValue(value), isDefault, isCurrent)));
}

// Text used only in the log line.
const char* OnOff(bool on) {
    return on ? "Enabled" : "Disabled";
}

} // namespace

WriteBusRescanType::WriteBusRescanType() : Core::DeviceOperation(7) {}

WriteBusRescanType::~WriteBusRescanType() = default;

Core::OperationReturn WriteBusRescanType::visit(Schema::ModRoot& /*device*/) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    // When the argument is missing, the switches are left untouched and nothing is logged.
    if (!HasArgument(MR::ATTR_NAME_BUS_RESCAN_TYPE)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, MR::ATTR_NAME_BUS_RESCAN_TYPE,
                              result);
        return result;
    }
    const std::string type = GetArgument(MR::ATTR_NAME_BUS_RESCAN_TYPE);
    if (type == MR::ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED) {
        SetBusScansAllowed(true, true);
    } else if (type == MR::ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED) {
        SetBusScansAllowed(false, false);
    } else if (type == MR::ATTR_VALUE_BUS_RESCAN_TYPE_DISCOVERY_DISABLED) {
        // The pair (true, false) is the one that GetCapabilities reports as discovery-disabled.
        SetBusScansAllowed(true, false);
    } else {
        // An unknown value changes neither switch.
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, MR::ATTR_NAME_BUS_RESCAN_TYPE,
                              result);
    }
    // Also after an invalid value: the line then shows the switches kept.
    Common::DebugLog::Printf(Common::DebugLog::General,
                             "Rescan flags updated. AllowBusScans: %s, AllowDiscoveryBusScans: %s",
                             OnOff(IsBusScanAllowed()), OnOff(IsDiscoveryBusScanAllowed()));
    return result;
}

Common::shared_ptr<Core::Capability>
WriteBusRescanType::GetCapabilities(Common::shared_ptr<Core::Device> /*device*/) {
    // The fourth combination, discovery scans on with bus scans off, matches none of the three
    // values, so then no value is marked current.
    const bool busScans = IsBusScanAllowed();
    const bool discoveryScans = IsDiscoveryBusScanAllowed();
    CapabilityPtr root(new Core::Capability());
    CapabilityPtr type(
        new CapabilityClass(Core::AttributeValue(MR::ATTR_NAME_BUS_RESCAN_TYPE),
                            Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_TYPE_STRING),
                            Core::AttributeValue(QM::ATTR_VALUE_CARDINALITY_SINGLE),
                            Core::AttributeValue(QM::ATTR_VALUE_ACTION_ABSOLUTE),
                            Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
    BusRescanAddValue(type, MR::ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED, false,
                      !busScans && !discoveryScans);
    // All-enabled is the only value flagged as the default.
    BusRescanAddValue(type, MR::ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED, true,
                      busScans && discoveryScans);
    BusRescanAddValue(type, MR::ATTR_VALUE_BUS_RESCAN_TYPE_DISCOVERY_DISABLED, false,
                      busScans && !discoveryScans);
    Core::CapabilitySubscriber::AddCapability(*root, type);
    return root;
}

std::string WriteBusRescanType::GetOperationName() {
    return MR::OPERATION_WRITE_BUS_RESCAN_TYPE;
}

int WriteBusRescanType::GetCategory() {
    return CATEGORY_WRITE;
}

} // namespace Operations
