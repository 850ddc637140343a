/*
 * Passes each side-road call of the installer's discovery straight to the matching function of the
 * Tessaro or NVMe boot inventory, adding no logic of its own. TessaroRoad::initialize and
 * NvmeBootRoad::discoverDrives both end in the inventory's initialize, which keeps the logger it
 * is given.
 */
#include "os_common/installer/roadDiscovery.h"

#include "os_common/logging/componentLogger.h"

namespace TessaroRoad {

void initialize(TessaroInventory& inventory, ComponentLogger* logger) {
    // The installer goes on whatever the listing found.
    inventory.initialize(logger);
}

void shutDown() {
    TessaroInventory::shutdown();
}

void stopLibrary() {
    TessaroInventory::stopLibrary();
}

void describeDrive(const TessaroDriveRecord& drive, std::string& text) {
    TessaroInventory::printController(drive, text);
}

} // namespace TessaroRoad

namespace NvmeBootRoad {

bool isControllerPresent(NvmeBootInventory& inventory) {
    return inventory.controllerPresent();
}

void discoverDrives(NvmeBootInventory& inventory, ComponentLogger* logger) {
    inventory.initialize(logger);
}

void describeDrive(const MavrelDrive& drive, std::string& text) {
    NvmeBootInventory::printDrive(drive, text);
}

} // namespace NvmeBootRoad
