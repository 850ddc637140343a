/*
 * Re-enumerates the device tree below a device in the full, logical or physical scope chosen by an
 * argument, and publishes which scopes the device offers. The logical scope passes
 * LogicalReenumeratePredicate to the device's Reenumerate, and the full scope passes the base
 * predicate. The physical scope refreshes the device, runs its enclosure discovery if it has one,
 * then fully re-enumerates each storage enclosure found below it. Every path reduces the returned
 * operation results with AreAllSuccessful into one success or failure status. The filter defers to
 * the controller status check.
 */
#include "projects/ZIVOZUDIZO/operations/writestoragereenumerate.h"

#include "projects/ZIVOZUDIZO/operations/genericfilters.h"

#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;
namespace AR = Interface::ZivozudIzo::Array;
namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace SE = Interface::ZivozudIzo::StorageEnclosure;
namespace PT = Interface::PassThru;
namespace QM = Interface::QUORMod;
using DevicePtr = Common::shared_ptr<Core::Device>;
using CapabilityPtr = Common::shared_ptr<Core::Capability>;

// A null device yields an empty string instead of being dereferenced.
std::string TypeOf(const DevicePtr& device) {
    return device ? device->GetAttribute(QM::ATTR_NAME_TYPE) : std::string();
}

bool IsLogicalSide(const std::string& type) {
    return type == AR::ATTR_VALUE_TYPE_ARRAY || type == LD::ATTR_VALUE_TYPE_LOGICAL_DRIVE;
}

// Scope values are never marked current; only the default flag varies between them.
void ReenumerateAddValue(const CapabilityPtr& owner, const char* value, bool isDefault) {
    Core::CapabilitySubscriber::AddCapability(
        *owner,
        CapabilityPtr(new CapabilityInstance(Core::AttributeValue(value), isDefault, false)));
}

// Returns false as soon as the enclosure discovery fails, skipping the enclosure re-enumeration.
// Otherwise the refresh result and every enclosure's result are combined.
bool PhysicalScope(Core::Device& device, const DevicePtr& self) {
    // A failed refresh does not stop the discovery or the enclosure step; it only makes the final
    // result false.
    bool success = AreAllSuccessful(device.Refresh());
    if (device.HasOperation(AC::OPERATION_DISCOVER_STORAGE_ENCLOSURES)) {
        // The enclosures already below are kept: the discovery matches them
        // again, and the step below re-enumerates what is there afterwards.
        const Core::OperationReturn discovered =
            device.PerformOperation(device.GetOperation(AC::OPERATION_DISCOVER_STORAGE_ENCLOSURES));
        if (!discovered.IsSuccess()) {
            return false;
        }
    }
    Core::DeviceFinder finder(self);
    finder.AddCriterion(QM::ATTR_NAME_TYPE,
                        Core::AttributeValue(SE::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE));
    // The search runs downward from this device, so only enclosures in its own subtree are
    // re-enumerated.
    const Core::DeviceList enclosures = finder.FindAll(Core::DeviceFinder::DIRECTION_DOWN);
    for (const DevicePtr& enclosure : enclosures) {
        Core::Device::ReenumeratePredicate full;
        // The re-enumeration is evaluated before success, so one enclosure's failure does not keep
        // the remaining enclosures from being re-enumerated.
        success = AreAllSuccessful(enclosure->Reenumerate(full)) && success;
    }
    return success;
}

// Refuses a controller whose status is not OK; a device with no controller
// at or above it is refused as one without a status.
class WriteStorageReenumerateFilter : public Core::Filter {
public:
    Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
        return FilterControllerStatusNoEncryptionLockoutCheck().Evaluate(device);
    }
};

} // namespace

bool LogicalReenumeratePredicate::ShouldDiscover(DevicePtr device, const std::string& name) {
    const std::string type = TypeOf(device);
    // On the controller itself only array discovery runs. On arrays and logical drives every
    // discovery runs, and on any other type none runs.
    if (type == AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER) {
        return name == AC::OPERATION_DISCOVER_ARRAYS;
    }
    return IsLogicalSide(type);
}

bool LogicalReenumeratePredicate::ShouldDescend(DevicePtr device, bool /*recursive*/) {
    const std::string type = TypeOf(device);
    return type == AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER || IsLogicalSide(type);
}

bool LogicalReenumeratePredicate::ShouldPrune(DevicePtr device) {
    return IsLogicalSide(TypeOf(device));
}

bool AreAllSuccessful(const Core::ReturnList& results) {
    for (const Core::OperationReturn& result : results) {
        if (!result.IsSuccess()) {
            return false;
        }
    }
    return true;
}

WriteStorageReenumerate::WriteStorageReenumerate() : Core::DeviceOperation(7) {}

WriteStorageReenumerate::~WriteStorageReenumerate() = default;

Core::OperationReturn WriteStorageReenumerate::visit(Core::Device& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    const DevicePtr self = device.GetSharedThis();
    const std::string scope = HasArgument(PT::ATTR_NAME_REENUMERATE_TYPE)
                                  ? GetArgument(PT::ATTR_NAME_REENUMERATE_TYPE)
                                  : std::string(PT::ATTR_VALUE_REENUMERATE_TYPE_DEFAULT);
    // The caller's perform holds the re-enumeration mutex (recursive) and then
    // the tree lock; the re-enumerations below take them again on this thread.
    bool success = false;
    if (scope == PT::ATTR_VALUE_REENUMERATE_TYPE_LOGICAL) {
        LogicalReenumeratePredicate logical;
        success = AreAllSuccessful(device.Reenumerate(logical));
    } else if (scope == PT::ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL) {
        success = PhysicalScope(device, self);
    } else {
        // An unknown scope runs the full one, as callers have come to expect.
        Core::Device::ReenumeratePredicate full;
        success = AreAllSuccessful(device.Reenumerate(full));
    }
    // Any failing result in the chosen scope turns the whole operation into a failure; the result
    // does not say which device failed.
    if (!success) {
        result = Core::OperationReturn(QM::ATTR_VALUE_STATUS_FAILURE);
    }
    return result;
}

Common::shared_ptr<Core::Capability>
WriteStorageReenumerate::GetCapabilities(Common::shared_ptr<Core::Device> device) {
    CapabilityPtr root(new Core::Capability());
    CapabilityPtr scope(
        new CapabilityClass(Core::AttributeValue(PT::ATTR_NAME_REENUMERATE_TYPE),
                            Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_TYPE_STRING),
                            Core::AttributeValue(QM::ATTR_VALUE_CARDINALITY_SINGLE),
                            Core::AttributeValue(QM::ATTR_VALUE_ACTION_ABSOLUTE),
                            Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
    // The default scope is offered on every device and is marked the default. The logical and
    // physical scopes are offered only on an array controller, and visit does not check the device
    // type.
    ReenumerateAddValue(scope, PT::ATTR_VALUE_REENUMERATE_TYPE_DEFAULT, true);
    if (TypeOf(device) == AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER) {
        ReenumerateAddValue(scope, PT::ATTR_VALUE_REENUMERATE_TYPE_LOGICAL, false);
        ReenumerateAddValue(scope, PT::ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL, false);
    }
    Core::CapabilitySubscriber::AddCapability(*root, scope);
    return root;
}

std::string WriteStorageReenumerate::GetOperationName() {
    return PT::OPERATION_WRITE_REENUMERATE;
}

int WriteStorageReenumerate::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteStorageReenumerate::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteStorageReenumerateFilter());
}

} // namespace Operations
