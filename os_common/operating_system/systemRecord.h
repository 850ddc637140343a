#pragma once

#include "os_common/operating_system/kernelInfo.h"

// What the installer knows of the system it runs on. (The root of the device
// tree joins it with the hardware abstraction layer.)
class SystemRecord {
public:
    // Fills the kernel information from the process-wide uname interface.
    void refreshKernelInfo();

    KernelInfo kernelInfo;
};
