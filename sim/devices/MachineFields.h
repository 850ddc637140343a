#pragma once

#include "sim/MachineFields.h"

namespace sim {
namespace devices {
using sim::Fields;
} // namespace devices
} // namespace sim
