#include "os_common/operating_system/systemRecord.h"

#include "os_common/operating_system/uname.h"

void SystemRecord::refreshKernelInfo() {
    kernelInfo.update(&unameImpl());
}
