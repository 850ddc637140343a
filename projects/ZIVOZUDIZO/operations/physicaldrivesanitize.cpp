// Sanitize capabilities and erase progress of the drive; not read yet, so these steps publish
// nothing.

#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"

namespace Operations {

void ReadSanitizeCapabilities(PhysicalDriveVisit& /*visit*/) {}

void ReadEraseProgress(PhysicalDriveVisit& /*visit*/) {}

} // namespace Operations
