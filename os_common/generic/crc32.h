#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 as zlib, PKZIP and Ethernet compute it (reflected 0x04C11DB7, initial
// and final value 0xFFFFFFFF). The firmware image decoder and the drive-script
// packet builder share one process-wide lookup table.
class Crc32 {
public:
    Crc32();
    Crc32(const void* data, std::uint64_t length);
    virtual ~Crc32() = default;

    virtual void reset();
    virtual void update(const void* data, std::uint64_t length);

    std::uint32_t getValue() const { return ~reg; }

    static void initTable();

private:
    std::uint32_t reg;
};
