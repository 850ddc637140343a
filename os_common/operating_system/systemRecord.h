#pragma once

#include "os_common/hal/flashDeviceBase.h"
#include "os_common/hal/storageApiInterface.h"
#include "os_common/operating_system/kernelInfo.h"

// What the installer knows of the system it runs on: the operating system's
// report and the root of the engine's device tree.
class SystemRecord {
public:
    SystemRecord();
    // Destroys the device tree below the root.
    ~SystemRecord();
    SystemRecord(const SystemRecord&) = delete;
    SystemRecord& operator=(const SystemRecord&) = delete;

    // Fills the kernel information from the process-wide uname interface.
    void refreshKernelInfo();
    // Builds the device tree below the root from what the storage API
    // enumerates. Nodes of devices that are still there (through the same
    // interface) are kept, the others go. A null interface throws
    // (hal::DeviceTreeBuilder::InvalidNullHwInterfaceException).
    void buildDeviceTree(hal::StorageApiInterface* hwInterface);

    KernelInfo kernelInfo;
    // No id, no parent, flash timing not chosen; the record deletes its tree.
    hal::FlashDeviceBase root;
};
