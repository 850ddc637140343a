#pragma once

// The RAID levels and stripe sizes a RAID controller accepts, as the
// controller information operation's capability schema.

#include <cstdint>
#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/device.h"

namespace Operations {

// The whole schema for a controller; an empty root when the device has no
// array controller.
Common::shared_ptr<Core::Capability>
BuildRaidLevelCapability(Common::shared_ptr<Core::Device> device);
// One RAID level under the RAID class, with its stripe sizes in 512-byte
// blocks and in KiB: the minimum and its doublings up to the maximum; the
// size whose decimal text is `defaultSize` is marked default.
void AddRaidLevelInstance(const Common::shared_ptr<Core::Capability>& raidClass,
                          const std::string& raid, std::uint16_t minimum, std::uint16_t maximum,
                          const std::string& defaultSize);
// The value when it holds an unsigned 16-bit number, else 0.
std::uint16_t GetUnsignedShortValue(const Core::AttributeValue& value);

} // namespace Operations
