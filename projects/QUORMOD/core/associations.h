#pragma once

#include <string>

#include "projects/COMMON/list.h"
#include "projects/COMMON/sharedptr.h"

namespace Core {

class Device;
class DeviceAssociation;

using DeviceList = Common::list<Common::shared_ptr<Device>>;
using AssociationList = Common::list<Common::shared_ptr<DeviceAssociation>>;

// Receives devices: a parent its discovered children, an association its
// members, a device-event listener the device being re-enumerated.
class DeviceSubscriber {
public:
    virtual ~DeviceSubscriber() = default;
    // True when the device was taken as a new member.
    virtual bool AddDevice(Common::shared_ptr<Device> device) = 0;
    // Removes the device; returns the position that followed it.
    virtual DeviceList::iterator RemoveDevice(Common::shared_ptr<Device> device) = 0;
};

// Receives named associations.
class DeviceAssociationSubscriber {
public:
    virtual ~DeviceAssociationSubscriber() = default;
    virtual bool AddAssociation(Common::shared_ptr<DeviceAssociation> association) = 0;
    virtual AssociationList::iterator
    RemoveAssociation(Common::shared_ptr<DeviceAssociation> association) = 0;
};

// A named list of member devices. Members are owned references: an
// association keeps its members alive, also after they left the tree. It has
// no lock of its own; it is filled and read under the tree lock.
class DeviceAssociation : public DeviceSubscriber {
public:
    explicit DeviceAssociation(const std::string& name);
    ~DeviceAssociation() override;

    std::string GetName() const { return name; }

    // Appends without looking for duplicates.
    bool AddDevice(Common::shared_ptr<Device> device) override;
    // Removes the first entry of that object; the end position when none.
    DeviceList::iterator RemoveDevice(Common::shared_ptr<Device> device) override;

    DeviceList::iterator DevicesBegin() { return devices.Begin(); }
    DeviceList::iterator DevicesEnd() { return devices.End(); }

private:
    std::string name;
    DeviceList devices;
};

// Marker of what creates devices and hands them to a parent.
class DevicePublisher {
public:
    virtual ~DevicePublisher() = default;
    // The subscriber's AddDevice with a copy of the pointer.
    static bool PublishDevice(DeviceSubscriber& subscriber, Common::shared_ptr<Device> device);
    // The subscriber's RemoveDevice: detaches a device that a discovery did
    // not find again.
    static void UnpublishDevice(DeviceSubscriber& subscriber, Common::shared_ptr<Device> device);
};

// Marker of what creates associations.
class DeviceAssociationPublisher {
public:
    virtual ~DeviceAssociationPublisher() = default;
    static bool PublishAssociation(DeviceAssociationSubscriber& subscriber,
                                   Common::shared_ptr<DeviceAssociation> association);
};

} // namespace Core
