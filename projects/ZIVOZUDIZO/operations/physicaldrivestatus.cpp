// The drive's status and its RAID suitability; not read yet, so these steps publish nothing.

#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"

namespace Operations {

void PublishDriveStatus(PhysicalDriveVisit& /*visit*/) {}

void PublishModularStorageSupport(PhysicalDriveVisit& /*visit*/) {}

void PublishUnsupportedConfigMember(PhysicalDriveVisit& /*visit*/) {}

void PublishRapidParityInitCapable(PhysicalDriveVisit& /*visit*/) {}

void PublishRaidExclusions(PhysicalDriveVisit& /*visit*/) {}

void PublishFailedStatus(PhysicalDriveVisit& /*visit*/) {}

void PublishDriveUnsupportedReason(PhysicalDriveVisit& /*visit*/) {}

} // namespace Operations
