#pragma once

#include <cstdint>
#include <string>

#include "projects/COMMON/map.h"

namespace Core {
namespace SysMod {

// The server's boot order, as far as the controller operations ask it: is
// this controller (slot and subsystem id) the first boot device? The records
// come from the firmware's "XWHORD" record source, which this system cannot
// read: the store is reported as unsupported and the reader delivers nothing.
//
// The record buffer, its length and the loaded flag are library-wide and
// loaded at most once; no lock (controller operations run one at a time).
class IPLTable {
public:
    struct _IPL_TABLE_ENTRY {
        unsigned long long key = 0;
        std::string first;
        std::string second;
    };
    using Table = Common::map<unsigned long long, _IPL_TABLE_ENTRY>;

    static constexpr std::int32_t kRecordBufferSize = 256;

    // Whether the record store can be read: never in this system.
    static bool IsSupported();
    // Whether the first record names this slot and subsystem id (bytes 0-3
    // the subsystem id, most significant first; byte 4 the slot).
    static bool MatchesFirstRecord(std::uint8_t slot, std::uint32_t subsystemId);
    // Fills the record buffer once per library life.
    static void Load();
    // The platform reader: reads nothing, leaves buffer and length as they
    // are and returns false.
    static bool ReadRecords(const char* source, std::uint8_t* buffer, std::int32_t& length);

    // The declared table of entries; it stays empty.
    static Table& GetTable();

    // Tests put another reader in place of ReadRecords (nullptr restores it)
    // and forget what was loaded; each returns the reader it replaced.
    using RecordReader = bool (*)(const char* source, std::uint8_t* buffer, std::int32_t& length);
    static RecordReader SetRecordReader(RecordReader reader);
    static void Reset();
};

} // namespace SysMod
} // namespace Core
