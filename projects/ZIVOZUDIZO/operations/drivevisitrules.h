#pragma once

// How the drive and tape discoveries divide a controller's devices between
// its own visit and the visits of its drive cages: the controller takes the
// devices in none of its storage boxes, a cage those of its own box.

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/QUORMOD/core/device.h"

namespace Operations {

// Which map of each box the scan gathers.
enum class BoxMapKind {
    kDrives,         // the box's physical drives
    kNonDiskDevices, // the box's tape, optical and other non-disk devices
};

// The union of one map of the boxes the controller reports: box indexes 0 to
// 15 are asked while fewer than `count` boxes were found; a failed read or
// an index that holds no box is not counted, and a failure is not reported.
void ScanControllerBoxes(BMICDevice& bmic, std::uint8_t count, PhysicalDriveMap& box,
                         BoxMapKind kind);

// Whether the visited device (by its type text) takes the device number: a
// controller those not in the box map, a cage those in it, anything else
// none. A number beyond the map reads as not in it.
bool DriveVisitTakes(const std::string& type, const DriveMap& box, std::uint64_t number);

// The address text of the controller's SCSI part; empty without one.
std::string ControllerScsiAddress(Core::Device& controller);

} // namespace Operations
