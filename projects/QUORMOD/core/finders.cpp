#include "projects/QUORMOD/core/finders.h"

#include <mutex>

#include "projects/QUORMOD/core/deviceoperation.h"

namespace Core {

namespace {

using DevicePtr = Common::shared_ptr<Device>;
using Lock = Common::Synchronization::ScopedMutexLock<Device::Mutex>;

} // namespace

DeviceFinder::DeviceFinder(DevicePtr startDevice) : start(startDevice), criteria() {}

DeviceFinder::~DeviceFinder() = default;

void DeviceFinder::AddCriterion(const Common::pair<std::string, AttributeValue>& criterion) {
    criteria.InsertOrUpdate(criterion);
}

void DeviceFinder::AddCriterion(const std::string& name, const AttributeValue& value) {
    AddCriterion(Common::pair<std::string, AttributeValue>(name, value));
}

bool DeviceFinder::Matches(Device& device) const {
    for (const auto& criterion : criteria) {
        const AttributeValue* value = device.FindAttribute(criterion.first);
        if (value == nullptr || !value->HasSameText(criterion.second)) {
            return false;
        }
    }
    return true;
}

DevicePtr DeviceFinder::FindFirst(int direction) {
    return start ? FindFirstFrom(start, direction) : DevicePtr();
}

DevicePtr DeviceFinder::FindFirstFrom(const DevicePtr& device, int direction) {
    const Common::shared_ptr<Device::Mutex> mutex = device->GetLock();
    Lock lock(*mutex);
    if (!device->IsNotDeleted()) {
        return DevicePtr();
    }
    if (Matches(*device)) {
        return device;
    }
    if (direction == DIRECTION_UP) {
        if (device->HasParent()) {
            DevicePtr parent = device->GetParent();
            if (parent) {
                return FindFirstFrom(parent, direction);
            }
        }
    } else if (direction == DIRECTION_DOWN) {
        for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
            DevicePtr child = *it;
            DevicePtr found = FindFirstFrom(child, direction);
            if (found) {
                return found;
            }
        }
    }
    return DevicePtr();
}

DeviceList DeviceFinder::FindAll(int direction) {
    DeviceList found;
    if (start) {
        Collect(start, found, direction);
    }
    return found;
}

void DeviceFinder::Collect(DevicePtr device, DeviceList& found, int direction) {
    CollectFrom(device, found, direction, true);
}

void DeviceFinder::CollectFrom(const DevicePtr& device, DeviceList& found, int direction,
                               bool skipDeleted) {
    const Common::shared_ptr<Device::Mutex> mutex = device->GetLock();
    Lock lock(*mutex);
    if (skipDeleted && !device->IsNotDeleted()) {
        return;
    }
    if (Matches(*device)) {
        found.PushBack(device);
    }
    if (direction == DIRECTION_UP) {
        DevicePtr parent = device->GetParent();
        if (parent) {
            Collect(parent, found, direction);
        }
    } else if (direction == DIRECTION_DOWN) {
        for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
            DevicePtr child = *it;
            Collect(child, found, direction);
        }
    }
}

DeletedDeviceFinder::DeletedDeviceFinder(DevicePtr startDevice) : DeviceFinder(startDevice) {}

void DeletedDeviceFinder::Collect(DevicePtr device, DeviceList& found, int direction) {
    CollectFrom(device, found, direction, false);
}

} // namespace Core
