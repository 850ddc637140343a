/*
 * Walks the device tree from a start device, either up through its parents or depth-first down
 * through its children, and tests each device's attribute texts against every criterion. Each step
 * goes through a From function and then a Locked function. The From function takes the device's
 * lock unless this thread's walk already holds that same mutex. The Locked function tests the
 * device and recurses. FindFirst stops at the first hit, while FindAll gathers every hit through
 * the virtual Collect, which a subclass overrides to keep deleted devices.
 */
#include "projects/QUORMOD/core/finders.h"

#include <mutex>

#include "projects/QUORMOD/core/deviceoperation.h"

namespace Core {

namespace {

using DevicePtr = Common::shared_ptr<Device>;
using Lock = Common::Synchronization::ScopedMutexLock<Device::Mutex>;

// Whether the calling thread's walk already holds the device's lock.
bool HeldByThisThread(const Device& device) {
    // Current() names the mutex this thread declared through HeldLock, and UsesLock checks whether
    // this device is guarded by that very mutex, so a walk does not take again a lock it already
    // holds.
    const Device::Mutex* held = Device::HeldLock::Current();
    return held != nullptr && device.UsesLock(held);
}

} // namespace

DeviceFinder::DeviceFinder(DevicePtr startDevice) : start(startDevice), criteria() {}

DeviceFinder::~DeviceFinder() = default;

void DeviceFinder::AddCriterion(const Common::pair<std::string, AttributeValue>& criterion) {
    criteria.InsertOrUpdate(criterion);
}

void DeviceFinder::AddCriterion(const std::string& name, const AttributeValue& value) {
    AddCriterion(Common::pair<std::string, AttributeValue>(name, value));
}

// Every criterion must match. A missing attribute or a different text fails at once, and with no
// criteria every device matches.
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
    return start ? FindFirstFrom(start, direction, nullptr) : DevicePtr();
}

DevicePtr DeviceFinder::FindFirst(int direction, const Accept& accept) {
    return start ? FindFirstFrom(start, direction, &accept) : DevicePtr();
}

DevicePtr DeviceFinder::FindFirstFrom(const DevicePtr& device, int direction,
                                      const Accept* accept) {
    if (HeldByThisThread(*device)) {
        return FindFirstLocked(device, direction, accept);
    }
    // The copy keeps the mutex alive should the device be given another lock
    // while the walk holds this one.
    const Common::shared_ptr<Device::Mutex> mutex = device->GetLock();
    Lock lock(*mutex);
    // Declares the mutex as held for this thread so that nested From calls on devices sharing it
    // skip locking; being built after the lock, it is destroyed before the lock is released.
    const Device::HeldLock declared(*mutex);
    return FindFirstLocked(device, direction, accept);
}

DevicePtr DeviceFinder::FindFirstLocked(const DevicePtr& device, int direction,
                                        const Accept* accept) {
    // A deleted device ends this branch: neither it nor anything beyond it is tested.
    if (!device->IsNotDeleted()) {
        return DevicePtr();
    }
    // Example: with criteria {A: x}, a device whose A is x but which accept rejects does not stop
    // the walk, which goes on to its parent or children.
    if (Matches(*device) && (accept == nullptr || (*accept)(device))) {
        return device;
    }
    if (direction == DIRECTION_UP) {
        if (device->HasParent()) {
            const DevicePtr parent = device->GetParent();
            if (parent) {
                return FindFirstFrom(parent, direction, accept);
            }
        }
    } else if (direction == DIRECTION_DOWN) {
        // Children are searched in list order, each subtree in full before the next sibling, and
        // the first non-empty result ends the loop.
        for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
            DevicePtr found = FindFirstFrom(*it, direction, accept);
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

void DeviceFinder::Collect(const DevicePtr& device, DeviceList& found, int direction) {
    CollectFrom(device, found, direction, true);
}

void DeviceFinder::CollectFrom(const DevicePtr& device, DeviceList& found, int direction,
                               bool skipDeleted) {
    if (HeldByThisThread(*device)) {
        CollectLocked(device, found, direction, skipDeleted);
        return;
    }
    // The copy keeps the mutex alive should the device be given another lock
    // while the walk holds this one.
    const Common::shared_ptr<Device::Mutex> mutex = device->GetLock();
    Lock lock(*mutex);
    const Device::HeldLock declared(*mutex);
    CollectLocked(device, found, direction, skipDeleted);
}

void DeviceFinder::CollectLocked(const DevicePtr& device, DeviceList& found, int direction,
                                 bool skipDeleted) {
    if (skipDeleted && !device->IsNotDeleted()) {
        return;
    }
    if (Matches(*device)) {
        found.PushBack(device);
    }
    if (direction == DIRECTION_UP) {
        const DevicePtr parent = device->GetParent();
        if (parent) {
            // Recursion goes through the virtual Collect, so the finder's choice about deleted
            // devices holds at every level and not only at the start.
            Collect(parent, found, direction);
        }
    } else if (direction == DIRECTION_DOWN) {
        for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
            Collect(*it, found, direction);
        }
    }
}

DeletedDeviceFinder::DeletedDeviceFinder(DevicePtr startDevice) : DeviceFinder(startDevice) {}

void DeletedDeviceFinder::Collect(const DevicePtr& device, DeviceList& found, int direction) {
    CollectFrom(device, found, direction, false);
}

} // namespace Core
