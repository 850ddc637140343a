#pragma once

#include "sim/devices/MachineFields.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <vector>

namespace sim {
namespace devices {

// What a RAID controller reports of the devices behind it: the physical
// report (0xC3, extended format) from the adapter's devices that have a
// `lunAddress`, the logical report (0xC2, and 0xC4 of SIS controllers) from
// its `logicalDevices`. Built at load.
struct ReportLists {
    struct Physical {
        std::uint8_t lun[8];
        std::uint8_t wwid[8];
        std::uint8_t deviceType;
        std::uint8_t flags;
    };
    struct Logical {
        std::uint8_t lun[8];
        std::uint8_t wwid[16];
    };
    std::vector<Physical> physical;
    std::vector<Logical> logical;
};

ReportLists decodeReportLists(const Fields& adapterEntry);

// Whether the command is one of the controller's device reports.
bool isReportCommand(const ScsiCommand& command);

// The report: an 8-byte header whose first four bytes give the list length
// (big-endian), then 24 bytes per entry, cut to the allocation length. With
// `overrun` the header claims a list of 0xFFFFFFF0 bytes.
ScsiOutcome answerReport(const ReportLists& lists, const ScsiCommand& command, bool overrun);

} // namespace devices
} // namespace sim
