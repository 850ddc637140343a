#pragma once

// The caching algorithm slots behind the largest cacheable data volume.

#include <array>
#include <cstdint>

#include "projects/QUORMOD/core/device.h"

namespace Operations {

// Maximum data volume bits per algorithm slot (types 1 to 4 take slots 0 to
// 3, any other non-zero type slot 1; 0 where no descriptor fills it), read
// from the controller's own published algorithm descriptors.
std::array<std::uint8_t, 4> LoadSSDCachingAlgorithms(const Core::Device& controller);

} // namespace Operations
