// Where the drive sits: port mode, port, box, bay, paths and the creating controller; not read yet,
// so these steps publish nothing.

#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"

namespace Operations {

void PublishDrivePortMode(PhysicalDriveVisit& /*visit*/) {}

void PublishDriveLocation(PhysicalDriveVisit& /*visit*/) {}

void ReadMultiDomainPaths(PhysicalDriveVisit& /*visit*/) {}

void PublishMultiDomainStatus(PhysicalDriveVisit& /*visit*/) {}

void ReadCreatingController(PhysicalDriveVisit& /*visit*/) {}

void PublishBootTarget(PhysicalDriveVisit& /*visit*/) {}

} // namespace Operations
