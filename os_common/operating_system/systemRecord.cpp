/*
 * Ties the system record to its sources: kernel facts from the shared uname implementation, and
 * the device tree from a builder over a storage interface.
 */
#include "os_common/operating_system/systemRecord.h"

#include <string>

#include "os_common/hal/deviceTreeBuilder.h"
#include "os_common/operating_system/uname.h"

SystemRecord::SystemRecord() : root(std::string(), nullptr) {}

SystemRecord::~SystemRecord() {
    root.deleteTree();
}

void SystemRecord::refreshKernelInfo() {
    kernelInfo.update(&unameImpl());
}

void SystemRecord::buildDeviceTree(hal::StorageApiInterface* hwInterface) {
    // A fresh builder is made for each call.
    hal::DeviceTreeBuilder builder(hwInterface);
    builder.build(root);
}
