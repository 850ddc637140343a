#include "os_common/hal/deviceBase.h"

namespace hal {

DeviceBase::DeviceBase(const std::string& id, StorageApiInterface* hwInterface)
    : id(id), hwInterface(hwInterface) {}

DeviceBase::~DeviceBase() = default;

std::string DeviceBase::getId() const {
    return id;
}

} // namespace hal
