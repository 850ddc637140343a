#pragma once

#include <string>

#include "os_common/installer/roads/nvmeBootInventory.h"
#include "os_common/installer/roads/tessaroInventory.h"

class ComponentLogger;

// What the installer's discovery asks of the two side roads; each answers
// through its own inventory.
namespace TessaroRoad {

// Starts the Tessaro client library and lists the controllers and their
// drives into the inventory; logs its own progress and failures.
void initialize(TessaroInventory& inventory, ComponentLogger* logger);
// Closes the client library when it was started, then deletes the
// inventory; the next use creates a new one.
void shutDown();
// Closes the client library when it was started; the inventory stays, so
// that its drives still answer for the install state.
void stopLibrary();
// Appends the framed controller and drive block of one drive.
void describeDrive(const TessaroDriveRecord& drive, std::string& text);

} // namespace TessaroRoad

namespace NvmeBootRoad {

// Whether the NVMe boot controller answers.
bool isControllerPresent(NvmeBootInventory& inventory);
// Fills the inventory's drive lists from the controller's tool.
void discoverDrives(NvmeBootInventory& inventory, ComponentLogger* logger);
// Appends the framed block of one drive, for the device listing.
void describeDrive(const MavrelDrive& drive, std::string& text);

} // namespace NvmeBootRoad
