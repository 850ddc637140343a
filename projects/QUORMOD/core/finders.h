#pragma once

#include <functional>
#include <string>

#include "projects/COMMON/map.h"
#include "projects/COMMON/pair.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/attributevalue.h"
#include "projects/QUORMOD/core/device.h"

namespace Core {

// Finds the devices above (direction 1) or below (direction 2) a start device
// that carry given attribute texts; any other direction examines the start
// device alone. Devices marked deleted are neither returned nor searched
// through. Each device's lock is held while it is tested and its children
// are walked, so a removal cannot free a node under the search. Devices share
// their parent's lock, so a walk takes it once, at the start, and again only
// at a device guarded by another one.
class DeviceFinder {
public:
    enum Direction { DIRECTION_UP = 1, DIRECTION_DOWN = 2 };

    explicit DeviceFinder(Common::shared_ptr<Device> start);
    virtual ~DeviceFinder();

    // A second criterion of the same name replaces the first one's value.
    void AddCriterion(const Common::pair<std::string, AttributeValue>& criterion);
    void AddCriterion(const std::string& name, const AttributeValue& value);

    Common::shared_ptr<Device> FindFirst(int direction);
    // The first device, in the order FindAll lists them, that matches and
    // that `accept` takes; the walk stops there. `accept` runs under the
    // tree lock.
    Common::shared_ptr<Device>
    FindFirst(int direction, const std::function<bool(const Common::shared_ptr<Device>&)>& accept);
    DeviceList FindAll(int direction);

protected:
    // One step of FindAll. The device is an entry of the tree, alive while
    // its parent's lock is held (or the finder's start).
    virtual void Collect(const Common::shared_ptr<Device>& device, DeviceList& found,
                         int direction);
    void CollectFrom(const Common::shared_ptr<Device>& device, DeviceList& found, int direction,
                     bool skipDeleted);
    bool Matches(Device& device) const;

private:
    void CollectLocked(const Common::shared_ptr<Device>& device, DeviceList& found, int direction,
                       bool skipDeleted);
    using Accept = std::function<bool(const Common::shared_ptr<Device>&)>;
    Common::shared_ptr<Device> FindFirstFrom(const Common::shared_ptr<Device>& device,
                                             int direction, const Accept* accept);
    Common::shared_ptr<Device> FindFirstLocked(const Common::shared_ptr<Device>& device,
                                               int direction, const Accept* accept);

    Common::shared_ptr<Device> start;
    Common::map<std::string, AttributeValue> criteria;
};

// Also returns, and walks through, devices marked deleted (FindAll only).
class DeletedDeviceFinder : public DeviceFinder {
public:
    explicit DeletedDeviceFinder(Common::shared_ptr<Device> start);

protected:
    void Collect(const Common::shared_ptr<Device>& device, DeviceList& found,
                 int direction) override;
};

// The access point to the device tree.
class DeviceFactory {
public:
    // The tree root, made and refreshed (without discovery) on the first call
    // of the process, once, also when two threads ask at the same time.
    virtual Common::shared_ptr<Device> GetRoot();
    virtual ~DeviceFactory() = default;
};

} // namespace Core
