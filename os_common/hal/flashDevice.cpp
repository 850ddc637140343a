#include "os_common/hal/flashDevice.h"

namespace hal {

FlashDevice::Ctrl::Ctrl(const std::string& id, StorageApiInterface* hwInterface)
    : FlashDeviceBase(id, hwInterface) {}

FlashDevice::Ctrl::~Ctrl() = default;

bool FlashDevice::Ctrl::supportsRuvadEzoe(std::int32_t mode) const {
    return getHwInterface() != nullptr && mode == Deferred;
}

FlashDevice::SEP::SEP(const std::string& id, StorageApiInterface* hwInterface)
    : FlashDeviceBase(id, hwInterface) {}

FlashDevice::SEP::~SEP() = default;

bool FlashDevice::SEP::supportsRuvadEzoe(std::int32_t mode) const {
    return getHwInterface() != nullptr && mode == Deferred;
}

FlashDevice::Disk::Disk(const std::string& id, StorageApiInterface* hwInterface)
    : FlashDeviceBase(id, hwInterface) {}

FlashDevice::Disk::~Disk() = default;

std::int32_t FlashDevice::Disk::getInterfaceClass() const {
    return OtherInterface;
}

} // namespace hal
