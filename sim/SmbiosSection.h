#pragma once

#include "sim/Machine.h"

#include <cstdint>
#include <vector>

namespace sim {

// The "smbios" section (schema-smbios.md): the raw SMBIOS record that the
// firmware-table call answers for the provider 'RSMB', table 0. Built once, at
// load, from the version and structures, or taken as written from `raw`.
class SmbiosSection : public Section {
public:
    static constexpr const char* kName = "smbios";
    static const std::size_t kSlot;

    explicit SmbiosSection(const SectionSource& source);

    // Whether the machine has a table at all.
    bool present() const { return hasTable; }
    // The whole record: calling method, major, minor, DMI revision, table
    // length (little-endian 32 bits), then the structures.
    const std::vector<std::uint8_t>& record() const { return bytes; }

private:
    bool hasTable = false;
    std::vector<std::uint8_t> bytes;
};

} // namespace sim
