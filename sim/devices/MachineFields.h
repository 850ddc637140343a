#pragma once

#include "sim/MachineFields.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {
namespace devices {
using sim::Fields;

// For Machine::save(): the state the calls change is written back into an
// entry of the machine document (an adapter, a controller, a device), which
// holds what the file had.

// Writes a fault countdown into the "faults" object of an entry: where the
// file had the key, or where some of it is left.
void saveFaultCount(nlohmann::json& entry, const char* key, std::uint64_t left);

// The text at entry[object][key]; empty where the entry has none.
std::string savedText(const nlohmann::json& entry, const char* object, const char* key);

// Writes a firmware revision into entry[object][key] where it differs from
// what the file had there (a download made it current).
void saveRevision(nlohmann::json& entry, const char* object, const char* key,
                  const std::string& revision);

// Writes a memory that calls changed into parent[key], as hex digit pairs
// without its trailing zero bytes (the load fills them in again); nothing
// where the bytes are still those the file had.
void saveMemory(nlohmann::json& parent, const std::string& key,
                const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& loaded);

// Writes whether a complete image waits for its activation into
// parent["download"]["pending"]: where one waits, or where the file had the
// key (a restart or an activation used the image up).
void savePendingImage(nlohmann::json& parent, bool pending);

} // namespace devices
} // namespace sim
