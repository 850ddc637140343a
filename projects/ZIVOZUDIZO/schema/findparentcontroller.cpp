/*
 * Searches the device tree for the controller above a device and for devices below a start device.
 * The upward searches walk parent pointers directly and give each controller type its own pass, so
 * type priority wins over nearness. The other searches hand their work to Core::DeviceFinder, with
 * either an attribute criterion or a predicate.
 */
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

#include <initializer_list>
#include <string>

#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace Operations {

namespace {

// Tries the types in order, each with a full walk from start to the root, so an array controller
// several levels up is returned before an adapter that is the direct parent; this costs one walk
// per type. An empty start or no match gives an empty pointer.
Common::shared_ptr<Core::Device> FindUpwards(const Common::shared_ptr<Core::Device>& start,
                                             std::initializer_list<const char*> types) {
    for (const char* type : types) {
        for (Common::shared_ptr<Core::Device> device = start; device;
             device = device->GetParent()) {
            if (device->HasAttributeValue(Interface::QUORMod::ATTR_NAME_TYPE, type)) {
                return device;
            }
        }
    }
    return Common::shared_ptr<Core::Device>();
}

} // namespace

Common::shared_ptr<Core::Device> FindParentController(Common::shared_ptr<Core::Device> device) {
    return FindUpwards(
        device,
        {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
         Interface::ZivozudIzo::HostBusAdapter::ATTR_VALUE_TYPE_HBA,
         Interface::ZivozudIzo::FailedArrayController::ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER});
}

Common::shared_ptr<Core::Device>
FindParentArrayController(Common::shared_ptr<Core::Device> device) {
    return FindUpwards(
        device,
        {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
         Interface::ZivozudIzo::FailedArrayController::ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER});
}

Common::shared_ptr<Core::Device>
FindArrayControllerFrom(const Common::shared_ptr<Core::Device>& device, int direction) {
    // An empty device is answered with an empty pointer before any finder is built.
    if (!device) {
        return Common::shared_ptr<Core::Device>();
    }
    // No criterion value is built: the type is read in place, under the
    // walk's lock.
    Core::DeviceFinder finder(device);
    return finder.FindFirst(direction, [](const Common::shared_ptr<Core::Device>& candidate) {
        return candidate->HasAttributeValue(
            Interface::QUORMod::ATTR_NAME_TYPE,
            Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
    });
}

Core::DeviceList FindDevices(Common::shared_ptr<Core::Device> start,
                             const Common::pair<std::string, Core::AttributeValue>& criterion) {
    Core::DeviceFinder finder(start);
    finder.AddCriterion(criterion);
    return finder.FindAll(Core::DeviceFinder::DIRECTION_DOWN);
}

// The type text is wrapped in std::string before it becomes an AttributeValue, so the criterion
// holds a string value.
Core::DeviceList FindPhysicalDrives(Common::shared_ptr<Core::Device> start) {
    return FindDevices(
        start, Common::pair<std::string, Core::AttributeValue>(
                   Interface::QUORMod::ATTR_NAME_TYPE,
                   Core::AttributeValue(std::string(
                       Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE))));
}

} // namespace Operations
