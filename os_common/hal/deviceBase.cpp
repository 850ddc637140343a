#include "os_common/hal/deviceBase.h"

namespace hal {

DeviceBase::DeviceBase(const std::string& id, StorageApiInterface* hwInterface)
    : id(id), hwInterface(hwInterface) {}

DeviceBase::~DeviceBase() = default;

std::string DeviceBase::getId() const {
    return id;
}

std::int32_t DeviceBase::getDeviceType() const {
    return Unknown;
}

std::string DeviceBase::getAttribute(const std::string& name) const {
    if (hwInterface == nullptr) {
        throw UseOfNullInterfaceException(__FILE__, __LINE__) << "device <" << id << ">";
    }
    return hwInterface->getAttribute(id, name);
}

std::string DeviceBase::getFirmwareVersion() const {
    return std::string();
}

} // namespace hal
