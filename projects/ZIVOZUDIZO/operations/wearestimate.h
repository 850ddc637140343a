#pragma once

// How long a solid-state drive has left: from the share of its rated
// endurance it has used and the hours it has been powered, the days until it
// wears out and the two warnings that go with them. The readers fetch those
// two inputs from a SATA drive's Device Statistics log.

#include <cstdint>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/device.h"

namespace Operations {

// Remaining days and both warnings, only when the drive has used some of its
// endurance and has been powered for some hours; else nothing.
void PublishWearEstimate(double utilisation, std::uint64_t powerOnHours, Core::Device& drive);
// Both warnings always (FALSE and NONE unless the estimate raises them); the
// remaining days only when both inputs are above 0.
void PublishWearWarnings(Core::Device& drive, double utilisation, double powerOnHours);
// The low 32 bits of the power-on hours statistic (log 04h page 01h), or 0.
std::uint32_t ReadATAPowerOnHours(ATADevice& ata);
// The percentage-used endurance indicator (log 04h page 07h), at most 100,
// or 0.
std::uint8_t ReadATAPercentageUsed(ATADevice& ata);

} // namespace Operations
