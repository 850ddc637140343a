/*
 * Implements a named association that holds shared references to its member devices. It also
 * implements the static publisher helpers, which only forward a device or an association to a
 * subscriber's add or remove method.
 */
#include "projects/QUORMOD/core/associations.h"

#include "projects/QUORMOD/core/device.h"

namespace Core {

DeviceAssociation::DeviceAssociation(const std::string& associationName)
    : DeviceSubscriber(), name(associationName), devices() {}

DeviceAssociation::~DeviceAssociation() = default;

// Always returns true, and a device that is already listed is appended again.
bool DeviceAssociation::AddDevice(Common::shared_ptr<Device> device) {
    devices.PushBack(device);
    return true;
}

DeviceList::iterator DeviceAssociation::RemoveDevice(Common::shared_ptr<Device> device) {
    for (auto it = devices.Begin(); it != devices.End(); ++it) {
        // Matches by object address, so only the same device object counts. When a device is
        // listed twice, only its first entry is removed.
        if (it->get() == device.get()) {
            return devices.erase(it);
        }
    }
    return devices.End();
}

bool DevicePublisher::PublishDevice(DeviceSubscriber& subscriber,
                                    Common::shared_ptr<Device> device) {
    return subscriber.AddDevice(device);
}

void DevicePublisher::UnpublishDevice(DeviceSubscriber& subscriber,
                                      Common::shared_ptr<Device> device) {
    subscriber.RemoveDevice(device);
}

bool DeviceAssociationPublisher::PublishAssociation(
    DeviceAssociationSubscriber& subscriber, Common::shared_ptr<DeviceAssociation> association) {
    return subscriber.AddAssociation(association);
}

} // namespace Core
