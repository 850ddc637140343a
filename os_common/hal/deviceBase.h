#pragma once

#include <set>
#include <string>

#include "os_common/hal/storageApiInterface.h"
#include "os_common/hal/uniqueInterface.h"

namespace hal {

// A node of the engine's device tree, named by the storage library's unique
// id of the device. The hardware interface is not owned; it is null for the
// tree's root.
class DeviceBase : public UniqueInterface {
public:
    DeviceBase(const std::string& id, StorageApiInterface* hwInterface);
    DeviceBase(const DeviceBase&) = delete;
    DeviceBase& operator=(const DeviceBase&) = delete;
    ~DeviceBase() override;

    std::string getId() const override;
    StorageApiInterface* getHwInterface() const { return hwInterface; }

private:
    std::string id;
    StorageApiInterface* hwInterface;
};

// An ordered set of devices, by id; it never holds two devices with one id.
using DeviceSet = std::set<DeviceBase*, UniqueInterface::compare_ptr>;

} // namespace hal
