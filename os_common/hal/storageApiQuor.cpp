#include "os_common/hal/storageApiQuor.h"

namespace hal {

bool StorageApiQuor::isNvmeInterface(const std::string& interfaceValue) {
    return interfaceValue == "ATTR_VALUE_INTERFACE_NVME_SSD" ||
           interfaceValue == "ATTR_VALUE_INTERFACE_NVME_SSD_4K" ||
           interfaceValue == "ATTR_VALUE_INTERFACE_NVME_HDD" ||
           interfaceValue == "ATTR_VALUE_INTERFACE_NVME_HDD_4K";
}

} // namespace hal
