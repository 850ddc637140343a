#include "os_common/installer/roads/nvmeBootInventory.h"

#include <memory>
#include <mutex>

#include "os_common/installer/roads/tessaroInventory.h"

MavrelController::MavrelController(const std::string& hbaText) : hbaText(hbaText) {}

MavrelDrive::MavrelDrive(const std::string& driveText, const std::string& hbaText)
    : MavrelController(hbaText), driveText(driveText) {}

std::string MavrelDrive::getDeviceId() const {
    return "NC:" + serial;
}

std::string MavrelDrive::getControllerId() const {
    return "NVME Adaptor:" + serial;
}

std::string MavrelDrive::getLocation() const {
    return "Drive:" + serial + " in Slot " + slotId;
}

std::string MavrelDrive::getVersionChange() const {
    return "Current firmware, " + firmwareVersion + " flashing to " + newFirmwareVersion;
}

void MavrelDrive::computeAction() {
    action = TessaroDriveRecord::actionFor(firmwareVersion, newFirmwareVersion);
}

namespace {

std::mutex& inventoryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<NvmeBootInventory>& inventorySlot() {
    static std::unique_ptr<NvmeBootInventory> slot;
    return slot;
}

} // namespace

NvmeBootInventory* NvmeBootInventory::instance() {
    std::lock_guard<std::mutex> hold(inventoryMutex());
    std::unique_ptr<NvmeBootInventory>& slot = inventorySlot();
    if (!slot) {
        slot.reset(new NvmeBootInventory());
    }
    return slot.get();
}

void NvmeBootInventory::shutdown() {
    std::unique_ptr<NvmeBootInventory> gone;
    {
        std::lock_guard<std::mutex> hold(inventoryMutex());
        gone.swap(inventorySlot());
    }
}
