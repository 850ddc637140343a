#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "tesslib/tesslib.h"

// What the listing and the drive flash both hand the Tessaro client library.
namespace TessaroCommandBlock {

// A zero-filled buffer, or null when memory is short (the callers report it).
inline std::unique_ptr<std::uint8_t[]> zeroedBuffer(std::size_t size) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]());
}

// One library command block; every field the command does not name is zero.
inline SLLibCommandBlock commandBlock(std::uint8_t type, std::uint8_t code,
                                      std::uint32_t controllerId, void* data, std::uint32_t size) {
    SLLibCommandBlock block;
    std::memset(&block, 0, sizeof block);
    block.cmdType = type;
    block.cmd = code;
    block.ctrlId = controllerId;
    block.dataSize = size;
    block.pData = data;
    return block;
}

} // namespace TessaroCommandBlock
