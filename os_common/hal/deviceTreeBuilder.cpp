#include "os_common/hal/deviceTreeBuilder.h"

namespace hal {

DeviceTreeBuilder::DeviceTreeBuilder(StorageApiInterface* hwInterface) : hwInterface(hwInterface) {
    if (hwInterface == nullptr) {
        throw NullHwInterfaceException(__FILE__, __LINE__);
    }
}

DeviceTreeBuilder::~DeviceTreeBuilder() = default;

void DeviceTreeBuilder::build(FlashDeviceBase& root) {
    root.deleteTree();
    // The storage library enumerates no device yet: the tree stays empty, as
    // on a machine without supported hardware.
}

} // namespace hal
