#pragma once

#include "sim/devices/MachineFields.h"

#include <cstdint>
#include <vector>

namespace sim {
namespace devices {

// The machine file's one way of stating individual fields of a computed
// controller answer: the `fields` list of the answer's entry
// (schema-adapters.md, "Answer fields"). Each item is written over `answer`
// in list order, so a later item wins where two overlap. Runs at load; an
// item of the wrong shape, or one that runs past the answer's size, fails the
// load naming the item and its key.
void applyAnswerFields(const Fields& entry, std::vector<std::uint8_t>& answer);
// The same for a list under another key, for entries that hold the fields
// of several answers (`configFields`, `statusFields`, ...).
void applyAnswerFields(const Fields& entry, const char* key, std::vector<std::uint8_t>& answer);

} // namespace devices
} // namespace sim
