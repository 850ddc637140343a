#pragma once

#include "os_common/flash/flashTask.h"
#include "os_common/hal/flashDevice.h"

namespace Corvane {

// A flash task for one class of flashable device: its flash refuses any
// other node before the class's own flash runs.
template <class Device> class DeviceFlashTask;

// Drives.
template <> class DeviceFlashTask<hal::FlashDevice::Disk> : public FlashTask {
public:
    using FlashTask::FlashTask;
    ~DeviceFlashTask() override = default;

    // The null check, then the class check ("... is not a flashable
    // device"), then flashDisk.
    void flash(hal::FlashDeviceBase* device) override;

protected:
    // Ends the drive's flash with its outcome exception; never returns
    // normally.
    virtual void flashDisk(hal::FlashDevice::Disk* disk) = 0;
};

} // namespace Corvane
