/*
 * Lets a drive's flash task run flashDisk only for a device that is a drive, refusing every other
 * node with InternalErrorException.
 */
#include "os_common/flash/deviceFlashTask.h"

namespace Corvane {

void DeviceFlashTask<hal::FlashDevice::Disk>::flash(hal::FlashDeviceBase* device) {
    checkDevice(device, __FILE__, __LINE__);
    auto* disk = dynamic_cast<hal::FlashDevice::Disk*>(device);
    if (disk == nullptr) {
        throw InternalErrorException(__FILE__, __LINE__)
            << "Device " << device->getDescription() << " of type " << device->getDeviceType()
            << " is not a flashable device";
    }
    flashDisk(disk);
}

} // namespace Corvane
