#pragma once

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/hal/flashDeviceBase.h"
#include "os_common/hal/storageApiInterface.h"

namespace hal {

// Builds the engine's device tree from what the storage API enumerates.
class DeviceTreeBuilder {
public:
    CP_DECLARE_EXCEPTION(NullHwInterfaceException, RuntimeExceptionBase,
                         "Pointer to hardware interface null");

    // Throws NullHwInterfaceException for a null interface.
    explicit DeviceTreeBuilder(StorageApiInterface* hwInterface);
    virtual ~DeviceTreeBuilder();

    // Deletes whatever tree the root holds, then adds the devices the storage
    // API enumerates below it.
    virtual void build(FlashDeviceBase& root);

private:
    StorageApiInterface* hwInterface;
};

} // namespace hal
