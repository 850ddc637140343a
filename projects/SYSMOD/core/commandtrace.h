#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {

// Debug log categories of the OS device layer.
constexpr std::uint32_t kLogDiscovery = 0x8;
constexpr std::uint32_t kLogBmicTrace = 0x10;
constexpr std::uint32_t kLogScsiTrace = 0x20;
constexpr std::uint32_t kLogCsmi = 0x40;
constexpr std::uint32_t kLogPayload = 0x2000;
constexpr std::uint32_t kLogNodeOpen = 0x11F0;

// The command trace lines are built only while the debug log has a reader.
bool TraceEnabled();

// One time-stamped trace line.
void TraceLine(std::uint32_t category, const std::string& text);

// "In", "Out", "InOut", "None" for the transfer kinds 0, 2, 4, 5; else empty.
std::string TraceDirection(std::uint8_t transferKind);

// Upper-case digit pairs without separators.
std::string TraceHex(const std::uint8_t* bytes, std::size_t count);

} // namespace SysMod
} // namespace Interface
