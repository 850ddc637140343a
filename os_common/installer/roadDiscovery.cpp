#include "os_common/installer/roadDiscovery.h"

#include "os_common/logging/componentLogger.h"

namespace TessaroRoad {

void initialize(TessaroInventory& inventory, ComponentLogger* logger) {
    inventory.logger = logger;
    // The client library finds no controller on a machine without one.
    if (logger != nullptr) {
        logger->log(ComponentLogger::ToFile, "%s", "No Tessaro Controllers found\n");
    }
}

void shutDown() {
    TessaroInventory::shutdown();
}

void describeDrive(const TessaroDriveRecord& drive, std::string& text) {
    text += "--------------------------------------------\n";
    text += "Location: " + drive.getLocation() + "\n";
    text += "Model:    " + drive.getModel() + "\n";
    text += "ID:       " + drive.getDeviceId() + "\n";
    text += "Serial:   " + drive.getSerialNumber() + "\n";
    text += "Status:   " + drive.getState() + "\n";
    text += "Driver:   " + drive.getDriverName() + " " + drive.getDriverVersion() + "\n";
    text += "--------------------------------------------\n";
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
