/*
 * A mod-root operation that hands the allowed-controller setting to ControllerIdTables and reads
 * it back as capabilities. visit stores the mask-type argument and replaces the name list with
 * every controller-name action argument. GetCapabilities offers both mask values and every name
 * known to the tables, and marks a name as current when the stored list contains it.
 * IsDiscoveryAllowed passes the question straight to the same tables.
 */
#include "projects/ZIVOZUDIZO/operations/writeallowedcontrollerdiscovery.h"

#include "projects/COMMON/list.h"
#include "projects/COMMON/map.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/controlleridtables.h"

namespace Operations {

namespace {

namespace MR = Interface::ZivozudIzo::ModRoot;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;
using Interface::SysMod::ControllerIdTables;
using CapabilityPtr = Common::shared_ptr<Core::Capability>;

// A closed range of string values with the absolute action; only the cardinality differs between
// the two classes.
CapabilityPtr StringClass(const char* name, const char* cardinality) {
    return CapabilityPtr(new CapabilityClass(
        Core::AttributeValue(name), Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_TYPE_STRING),
        Core::AttributeValue(cardinality), Core::AttributeValue(QM::ATTR_VALUE_ACTION_ABSOLUTE),
        Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
}

void AddValue(const CapabilityPtr& owner, const std::string& value, bool isDefault,
              bool isCurrent) {
    Core::CapabilitySubscriber::AddCapability(
        *owner,
        CapabilityPtr(new CapabilityInstance(Core::AttributeValue(value), isDefault, isCurrent)));
}

// A linear search with exact, case-sensitive string equality.
bool AllowedDiscoveryContains(const Common::list<std::string>& names, const std::string& name) {
    for (const std::string& entry : names) {
        if (entry == name) {
            return true;
        }
    }
    return false;
}

} // namespace

WriteAllowedControllerDiscovery::WriteAllowedControllerDiscovery() : Core::DeviceOperation(7) {}

WriteAllowedControllerDiscovery::~WriteAllowedControllerDiscovery() = default;

Core::OperationReturn WriteAllowedControllerDiscovery::visit(Schema::ModRoot& /*device*/) {
    // The mask type is stored as given: a missing or unknown one allows no
    // controller, which callers may rely on to switch discovery off.
    ControllerIdTables::SetAllowedControllerMask(GetArgument(MR::ATTR_NAME_MASK_TYPE));
    Common::list<std::string> names;
    // Only action arguments for the controller-name attribute are collected, in argument order and
    // with duplicates kept; all other arguments are ignored.
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
        if (it->first == ACTION_VALUE && it->second.first == AC::ATTR_NAME_CONTROLLER_NAME) {
            names.PushBack(it->second.second.ToString());
        }
    }
    // The list is replaced even when it is empty, which clears any earlier names.
    ControllerIdTables::SetAllowedControllerNames(names);
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

Common::shared_ptr<Core::Capability>
WriteAllowedControllerDiscovery::GetCapabilities(Common::shared_ptr<Core::Device> /*device*/) {
    // Fills the identification maps before they are listed below.
    (void)ControllerIdTables::GetControllerName("", "");
    const std::string mask = ControllerIdTables::GetAllowedControllerMask();
    const Common::list<std::string> allowed = ControllerIdTables::GetAllowedControllerNames();

    CapabilityPtr root(new Core::Capability());
    CapabilityPtr maskType =
        StringClass(MR::ATTR_NAME_MASK_TYPE, QM::ATTR_VALUE_CARDINALITY_SINGLE);
    // Any stored mask other than enabled, including an empty one, marks disabled as current;
    // disabled is also the default.
    const bool enabled = mask == MR::ATTR_VALUE_MASK_TYPE_ENABLED;
    AddValue(maskType, MR::ATTR_VALUE_MASK_TYPE_DISABLED, true, !enabled);
    AddValue(maskType, MR::ATTR_VALUE_MASK_TYPE_ENABLED, false, enabled);
    Core::CapabilitySubscriber::AddCapability(*root, maskType);

    CapabilityPtr names =
        StringClass(AC::ATTR_NAME_CONTROLLER_NAME, QM::ATTR_VALUE_CARDINALITY_MULTIPLE);
    const Common::map<std::string, std::string> byId = ControllerIdTables::GetSubsystemIdNameMap();
    // Names from the subsystem-ID map come first and then names from the PCI table, so a name
    // found in both sources is added once for each.
    for (const auto& entry : byId) {
        AddValue(names, entry.second, false, AllowedDiscoveryContains(allowed, entry.second));
    }
    // The table ends at the first row with vendor 0, and a null table adds no names.
    for (const ControllerIdTables::PciIdRow* row = ControllerIdTables::GetPciTable();
         row != nullptr && row->vendor != 0; ++row) {
        // A row without a name still adds an entry, whose value is the empty string.
        const std::string name = row->controllerName == nullptr ? "" : row->controllerName;
        AddValue(names, name, false, AllowedDiscoveryContains(allowed, name));
    }
    Core::CapabilitySubscriber::AddCapability(*root, names);
    return root;
}

std::string WriteAllowedControllerDiscovery::GetOperationName() {
    return MR::OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY;
}

int WriteAllowedControllerDiscovery::GetCategory() {
    return CATEGORY_WRITE;
}

bool WriteAllowedControllerDiscovery::IsDiscoveryAllowed(const std::string& controllerName) {
    return ControllerIdTables::IsDiscoveryAllowed(controllerName);
}

} // namespace Operations
