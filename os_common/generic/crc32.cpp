/*
 * Computes CRC-32 with one shared 256-entry table. The register starts at 0xFFFFFFFF, each byte
 * costs one table lookup, and getValue inverts the register. Data fed through several update calls
 * therefore gives the same value as a single call.
 */
#include "os_common/generic/crc32.h"

#include <mutex>

namespace {

std::uint32_t table[256];
std::once_flag tableOnce;

void buildTable() {
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        table[i] = c;
    }
}

} // namespace

Crc32::Crc32() : reg(0xFFFFFFFFu) {
    initTable();
}

Crc32::Crc32(const void* data, std::uint64_t length) : reg(0xFFFFFFFFu) {
    update(data, length);
}

void Crc32::reset() {
    reg = 0xFFFFFFFFu;
}

void Crc32::initTable() {
    // Several threads may ask first at the same moment; exactly one builds the table.
    std::call_once(tableOnce, buildTable);
}

void Crc32::update(const void* data, std::uint64_t length) {
    initTable();
    if (length == 0 || data == nullptr)
        return;
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint32_t r = reg;
    for (std::uint64_t i = 0; i < length; ++i)
        r = (r >> 8) ^ table[(p[i] ^ r) & 0xFFu];
    reg = r;
}
