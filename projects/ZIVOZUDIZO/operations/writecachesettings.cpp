/*
 * Lets a client switch the command cache, and supplies the matching capabilities and an
 * availability filter. On the mod root the operation turns the whole cache on or off and sets the
 * default caching state of devices. On an array controller it turns that controller's caching on
 * or off and can drop its cached reads; the controller is named to the cache by its address. visit
 * dispatches on the device's type attribute to VisitRoot or VisitController. GetCapabilities
 * reports the choices with the current cache state marked, and the filter decides when the
 * operation is offered.
 */
#include "projects/ZIVOZUDIZO/operations/writecachesettings.h"

#include "projects/ZIVOZUDIZO/operations/genericfilters.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"
#include "projects/ZIVOZUDIZO/operations/readofastatus.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace MR = Interface::ZivozudIzo::ModRoot;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;
using CapabilityPtr = Common::shared_ptr<Core::Capability>;

bool IsRoot(const Core::Device& device) {
    return device.HasAttributeValue(QM::ATTR_NAME_TYPE, MR::ATTR_VALUE_TYPE_MOD_ROOT);
}

bool IsController(const Core::Device& device) {
    return device.HasAttributeValue(QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
}

// The address the command cache keys the controller's record by; empty for
// a device without a controller-command part of its own.
std::string CacheAddress(Core::Device& device) {
    const ConcreteBMICDevice* access = dynamic_cast<const ConcreteBMICDevice*>(&device);
    return access == nullptr ? std::string() : access->GetAddress();
}

// Builds a single-valued, closed-range string capability class under the given name;
// CacheSettingsAddValue then adds its allowed values one at a time.
CapabilityPtr CacheSettingsStringClass(const char* name) {
    return CapabilityPtr(new CapabilityClass(
        Core::AttributeValue(name), Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_TYPE_STRING),
        Core::AttributeValue(QM::ATTR_VALUE_CARDINALITY_SINGLE),
        Core::AttributeValue(QM::ATTR_VALUE_ACTION_ABSOLUTE),
        Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
}

// Adds one allowed value to the class, flagged as the default and as the current value as the two
// booleans say.
void CacheSettingsAddValue(const CapabilityPtr& owner, const char* value, bool isDefault,
                           bool isCurrent) {
    Core::CapabilitySubscriber::AddCapability(
        *owner,
        CapabilityPtr(new CapabilityInstance(Core::AttributeValue(value), isDefault, isCurrent)));
}

class WriteCacheSettingsFilter : public Core::Filter {
public:
    // Checks run in order and the first refusal wins. Anything other than the root or a controller
    // is not applicable, and the root has no restriction. A controller is then checked for
    // activation status, then for a disabled command cache, and last for a controller the cache
    // has no record of yet.
    Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn result;
        if (!device || (!IsRoot(*device) && !IsController(*device))) {
            result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
            return result;
        }
        // The root stays available even while the cache is disabled, so the cache can still be
        // switched on there.
        if (IsRoot(*device)) {
            return result;
        }
        // A pending activation counts as running here: the settings would
        // change the command road under the activation.
        result = FilterOFAStatus(1).Evaluate(device);
        if (!CommandCache::IsEnabled()) {
            // Replaces the activation verdict, comment included: the comment
            // belongs to the reason it was written for.
            result = Core::FilterReturn();
            result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_CACHE_DISABLED);
            return result;
        }
        // Checked only while the activation verdict still allows the operation, so a refusal from
        // that verdict keeps its own reason and comment.
        if (result.IsAvailable() && !CommandCache::IsDeviceKnown(CacheAddress(*device))) {
            result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_DEVICE_NOT_YET_CACHED);
        }
        return result;
    }
};

// Both required arguments are checked before anything changes, so a call missing either one leaves
// the cache untouched. The device default is required only when the cache is being switched on.
Core::OperationReturn VisitRoot(Core::DeviceOperation& operation) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    if (!operation.HasArgument(MR::ATTR_NAME_COMMAND_CACHE)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, MR::ATTR_NAME_COMMAND_CACHE,
                              result);
    }
    const bool cacheOn =
        operation.GetArgument(MR::ATTR_NAME_COMMAND_CACHE) == MR::ATTR_VALUE_COMMAND_CACHE_ENABLED;
    const bool hasDefault = operation.HasArgument(MR::ATTR_NAME_DEVICE_CACHE_DEFAULT);
    if (cacheOn && !hasDefault) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
                              MR::ATTR_NAME_DEVICE_CACHE_DEFAULT, result);
    }
    if (!result.IsSuccess()) {
        return result;
    }
    // Switching off also clears the device default, so the default is set
    // after the switch.
    CommandCache::SetEnabled(cacheOn);
    // The default is optional when switching off. For example, disabling with the default argument
    // set to enabled first clears the default through SetEnabled(false), then sets it back to true
    // here.
    if (hasDefault) {
        CommandCache::SetDeviceCachingDefault(
            operation.GetArgument(MR::ATTR_NAME_DEVICE_CACHE_DEFAULT) ==
            MR::ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED);
    }
    return result;
}

// Without the device-cache argument nothing changes. Otherwise caching for the address is set, and
// the cached reads are flushed only when switching on with the clear argument set to true.
Core::OperationReturn VisitController(Core::DeviceOperation& operation, Core::Device& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    const std::string address = CacheAddress(device);
    if (!operation.HasArgument(AC::ATTR_NAME_DEVICE_CACHE)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, AC::ATTR_NAME_DEVICE_CACHE,
                              result);
        return result;
    }
    const bool on =
        operation.GetArgument(AC::ATTR_NAME_DEVICE_CACHE) == AC::ATTR_VALUE_DEVICE_CACHE_ENABLED;
    CommandCache::SetDeviceCaching(address, on);
    // Switching off has dropped the cached reads already.
    if (on && operation.GetArgument(AC::ATTR_NAME_CLEAR_DEVICE_CACHE) ==
                  AC::ATTR_VALUE_CLEAR_DEVICE_CACHE_TRUE) {
        CommandCache::FlushDevice(address);
    }
    return result;
}

} // namespace

WriteCacheSettings::WriteCacheSettings() : Core::DeviceOperation(7) {}

WriteCacheSettings::~WriteCacheSettings() = default;

// Root and controller are told apart by the type attribute; any other device gets success without
// any change to the cache.
Core::OperationReturn WriteCacheSettings::visit(Core::Device& device) {
    if (IsRoot(device)) {
        return VisitRoot(*this);
    }
    if (IsController(device)) {
        return VisitController(*this, device);
    }
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

Common::shared_ptr<Core::Capability>
WriteCacheSettings::GetCapabilities(Common::shared_ptr<Core::Device> device) {
    // A null device gets an empty root capability with no argument classes.
    CapabilityPtr root(new Core::Capability());
    if (!device) {
        return root;
    }
    if (IsRoot(*device)) {
        const bool cacheOn = CommandCache::IsEnabled();
        // ENABLED is always the default choice, and whichever value matches the live state is
        // marked current. For example, with the cache off, DISABLED is current while ENABLED stays
        // the default.
        CapabilityPtr cache = CacheSettingsStringClass(MR::ATTR_NAME_COMMAND_CACHE);
        CacheSettingsAddValue(cache, MR::ATTR_VALUE_COMMAND_CACHE_DISABLED, false, !cacheOn);
        CacheSettingsAddValue(cache, MR::ATTR_VALUE_COMMAND_CACHE_ENABLED, true, cacheOn);
        Core::CapabilitySubscriber::AddCapability(*root, cache);
        const bool defaultOn = CommandCache::GetDeviceCachingDefault();
        CapabilityPtr deviceDefault = CacheSettingsStringClass(MR::ATTR_NAME_DEVICE_CACHE_DEFAULT);
        CacheSettingsAddValue(deviceDefault, MR::ATTR_VALUE_DEVICE_CACHE_DEFAULT_DISABLED, false,
                              !defaultOn);
        CacheSettingsAddValue(deviceDefault, MR::ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED, true,
                              defaultOn);
        Core::CapabilitySubscriber::AddCapability(*root, deviceDefault);
    } else if (IsController(*device)) {
        const std::string address = CacheAddress(*device);
        const bool on = CommandCache::IsDeviceCachingOn(address);
        CapabilityPtr caching = CacheSettingsStringClass(AC::ATTR_NAME_DEVICE_CACHE);
        CacheSettingsAddValue(caching, AC::ATTR_VALUE_DEVICE_CACHE_DISABLED, false, !on);
        CacheSettingsAddValue(caching, AC::ATTR_VALUE_DEVICE_CACHE_ENABLED, true, on);
        Core::CapabilitySubscriber::AddCapability(*root, caching);
        // Clearing is offered only while the controller has cached reads. FALSE is the default,
        // and neither value is marked current because clearing is an action, not a state.
        if (CommandCache::HasCachedReads(address)) {
            CapabilityPtr clear = CacheSettingsStringClass(AC::ATTR_NAME_CLEAR_DEVICE_CACHE);
            CacheSettingsAddValue(clear, AC::ATTR_VALUE_CLEAR_DEVICE_CACHE_FALSE, true, false);
            CacheSettingsAddValue(clear, AC::ATTR_VALUE_CLEAR_DEVICE_CACHE_TRUE, false, false);
            Core::CapabilitySubscriber::AddCapability(*root, clear);
        }
    }
    return root;
}

std::string WriteCacheSettings::GetOperationName() {
    return AC::OPERATION_WRITE_CACHE_SETTINGS;
}

int WriteCacheSettings::GetCategory() {
    return CATEGORY_WRITE;
}

// Each call returns a new filter; the filter holds no state between evaluations.
Common::shared_ptr<Core::Filter> WriteCacheSettings::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteCacheSettingsFilter());
}

} // namespace Operations
