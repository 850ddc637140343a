#include "projects/SYSMOD/core/ipltable.h"
#include "platform/Module.h"

#include <cstring>

namespace Core {
namespace SysMod {

namespace {

const char* const kRecordSource = "XWHORD";
// Bytes of the first record that are compared: subsystem id and slot.
constexpr std::int32_t kFirstRecordBytes = 5;

std::uint8_t recordBuffer[IPLTable::kRecordBufferSize] = {};
std::int32_t recordLength = IPLTable::kRecordBufferSize;
bool loaded = false;
IPLTable::RecordReader recordReader = &IPLTable::ReadRecords;

} // namespace

bool IPLTable::IsSupported() {
    return false;
}

bool IPLTable::ReadRecords(const char*, std::uint8_t*, std::int32_t&) {
    return false;
}

void IPLTable::Load() {
    if (loaded) {
        return;
    }
    recordLength = kRecordBufferSize;
    // A reader that finds nothing leaves the buffer as it was; its answer
    // adds nothing to that.
    (void)recordReader(kRecordSource, recordBuffer, recordLength);
    if (recordLength > kRecordBufferSize) {
        recordLength = kRecordBufferSize;
    }
    loaded = true;
}

bool IPLTable::MatchesFirstRecord(std::uint8_t slot, std::uint32_t subsystemId) {
    Load();
    // A record too short to hold the compared bytes names nothing.
    if (recordLength < kFirstRecordBytes) {
        return false;
    }
    const std::uint32_t recordId = (std::uint32_t(recordBuffer[0]) << 24) |
                                   (std::uint32_t(recordBuffer[1]) << 16) |
                                   (std::uint32_t(recordBuffer[2]) << 8) | recordBuffer[3];
    return slot == recordBuffer[4] && subsystemId == recordId;
}

IPLTable::Table& IPLTable::GetTable() {
    static platform::LibraryStatic<Table> table;
    return *table;
}

IPLTable::RecordReader IPLTable::SetRecordReader(RecordReader reader) {
    RecordReader previous = recordReader;
    recordReader = reader != nullptr ? reader : &IPLTable::ReadRecords;
    return previous;
}

void IPLTable::Reset() {
    std::memset(recordBuffer, 0, sizeof recordBuffer);
    recordLength = kRecordBufferSize;
    loaded = false;
}

} // namespace SysMod
} // namespace Core
