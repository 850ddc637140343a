#pragma once

// The process-wide name maps through which devices get readable names, the
// drive capacity map and the drive models that may be sanitized. Each map is
// empty until its owner fills it on first use; afterwards it is only read.
// The controller identification maps and the allowed-controller state live
// with the controller identification (Interface::SysMod::ControllerIdTables),
// which the allowed-controller operation writes and discovery reads.

#include <string>

#include "projects/COMMON/map.h"

namespace Schema {

using NameMap = Common::map<std::string, std::string>;

// Key: decimal text of (subsystem vendor × 65536 + subsystem device).
NameMap& HostBusAdapterModels();
// Key: the 16-character, blank-padded INQUIRY product identification.
NameMap& SepAndSwitchModels();
// Key: the controller name code.
NameMap& ControllerModels();
// Key: the 16-character, blank-padded INQUIRY product identification.
NameMap& EnclosureModels();
// Filled and read by the physical-drive information operation.
NameMap& DriveCapacities();

// The rows the owners put in on first use; each leaves a filled map alone.
void FillHostBusAdapterModels();
void FillSepAndSwitchModels();
void FillControllerModels();
void FillEnclosureModels();
// Drive capacities: filled once, safely when several threads ask at once.
void FillDriveCapacities();

// The drive models that may be sanitized, ended by an empty text.
const char* const* SanitizeAllowedDriveModels();
// Whether the drive's model text names one of them; a model beginning with
// the maker prefix "QJ " is compared without it and without the blanks
// around the rest.
bool IsSanitizeAllowedDriveModel(const std::string& model);

} // namespace Schema
