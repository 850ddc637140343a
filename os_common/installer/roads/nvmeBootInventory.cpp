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

NvmeBootInventory* NvmeBootInventory::instance() {
    return InventoryHolder<NvmeBootInventory>::instance([] { return new NvmeBootInventory(); });
}

void NvmeBootInventory::shutdown() {
    InventoryHolder<NvmeBootInventory>::shutdown();
}
