// The IPL table record the system firmware returns: the input's first four
// bytes are the length the reader reports (little-endian, signed, as the
// firmware variable call gives it), the rest the record's bytes.

#include "fuzz/fuzzTarget.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "projects/SYSMOD/core/ipltable.h"

namespace fuzz_ipl_table {

const std::uint8_t* iplInput = nullptr;
std::size_t iplInputSize = 0;

bool readIplRecord(const char*, std::uint8_t* buffer, std::int32_t& length) {
    if (iplInputSize < 4)
        return false;
    std::int32_t reported = 0;
    std::memcpy(&reported, iplInput, 4);
    const std::size_t n = std::min<std::size_t>(iplInputSize - 4, length > 0 ? length : 0);
    if (n != 0)
        std::memcpy(buffer, iplInput + 4, n);
    length = reported;
    return true;
}

} // namespace fuzz_ipl_table

CP_FUZZ_TARGET(ipl_table) {
    using Core::SysMod::IPLTable;
    fuzz_ipl_table::iplInput = data;
    fuzz_ipl_table::iplInputSize = size;
    IPLTable::Reset();
    IPLTable::SetRecordReader(&fuzz_ipl_table::readIplRecord);
    (void)IPLTable::IsSupported();
    for (unsigned slot = 0; slot < 4; ++slot)
        (void)IPLTable::MatchesFirstRecord(static_cast<std::uint8_t>(slot), 0x12345678u);
    (void)IPLTable::GetTable().size();
    IPLTable::SetRecordReader(nullptr);
    IPLTable::Reset();
    return 0;
}
