// Health logs, wear, authentication and temperatures of the drive; not read yet, so these steps
// publish nothing.

#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"

namespace Operations {

void ReadDriveHealthLogs(PhysicalDriveVisit& /*visit*/) {}

void ReadDriveAuthentication(PhysicalDriveVisit& /*visit*/) {}

void ReadSolidStateWear(PhysicalDriveVisit& /*visit*/) {}

void PublishDriveTemperatures(PhysicalDriveVisit& /*visit*/) {}

} // namespace Operations
