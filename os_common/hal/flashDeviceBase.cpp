#include "os_common/hal/flashDeviceBase.h"

namespace hal {

FlashDeviceBase::FlashDeviceBase(const std::string& id, StorageApiInterface* hwInterface)
    : DeviceBase(id, hwInterface), flashMode(NotChosen) {}

FlashDeviceBase::~FlashDeviceBase() = default;

bool FlashDeviceBase::supportsRuvadEzoe(std::int32_t) const {
    return false;
}

bool FlashDeviceBase::setRuvadEzoe(std::int32_t mode, bool force) {
    const bool supported = supportsRuvadEzoe(mode);
    if (supported || force) {
        flashMode = mode;
    }
    return supported;
}

} // namespace hal
