/*
 * Builds the text identities of a Tessaro drive record and picks its firmware action. getDeviceId
 * joins getControllerId and getAddress, and getLocation reuses the same address with the
 * controller's model and slot. computeAction passes the running and the new firmware version
 * through compareVersions and maps the order to an action word. The inventory is handed out by a
 * holder that builds it with the factory given here.
 */
#include "os_common/installer/roads/tessaroInventory.h"

#include <memory>
#include <mutex>

#include "os_common/generic/version.h"

std::string TessaroControllerRecord::statusText(std::int32_t status) {
    switch (status) {
    case 0:
        return "ATTR_VALUE_STATUS_OPTIMAL";
    case 1:
        return "ATTR_VALUE_STATUS_NEED_ATTENTION";
    default:
        return "ATTR_VALUE_STATUS_UNKNOWN";
    }
}

std::int32_t TessaroDriveRecord::compareVersions(const std::string& runningVersion,
                                                 const std::string& newVersion) {
    return driveRevision(runningVersion).compare(driveRevision(newVersion));
}

std::string TessaroDriveRecord::actionFor(const std::string& runningVersion,
                                          const std::string& newVersion) {
    const std::int32_t order = compareVersions(runningVersion, newVersion);
    if (order < 0) {
        return "upgrade";
    }
    // Only a positive order, the running revision ranking after the new one, gives "downgrade"; an
    // equal pair gives "rewrite".
    return order == 0 ? "rewrite" : "downgrade";
}

std::string TessaroDriveRecord::getControllerId() const {
    return "MC:" + controllerSerial;
}

std::string TessaroDriveRecord::getAddress() const {
    return std::to_string(controllerId) + ":" + std::to_string(enclosureId) + ":" +
           std::to_string(slotNumber);
}

std::string TessaroDriveRecord::getDeviceId() const {
    // For example serial ABC, controller 0, enclosure 252 and slot 3 give "MC:ABC,PD:0:252:3".
    return getControllerId() + ",PD:" + getAddress();
}

std::string TessaroDriveRecord::getLocation() const {
    return "Drive " + getAddress() + "(" + controllerModel + " in Slot " +
           std::to_string(controllerSlot) + ")";
}

void TessaroDriveRecord::computeAction() {
    action = actionFor(firmwareVersion, newFirmwareVersion);
}

TessaroInventory* TessaroInventory::instance() {
    return InventoryHolder<TessaroInventory>::instance([] { return new TessaroInventory(); });
}
