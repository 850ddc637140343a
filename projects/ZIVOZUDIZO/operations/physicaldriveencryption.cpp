// Controller encryption and self-encrypting drive state; not read yet, so these steps publish
// nothing.

#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"

namespace Operations {

void PublishDriveEncryptionFlags(PhysicalDriveVisit& /*visit*/) {}

void ReadSelfEncryptingDriveInfo(PhysicalDriveVisit& /*visit*/) {}

void PublishDriveSedQualification(PhysicalDriveVisit& /*visit*/) {}

} // namespace Operations
