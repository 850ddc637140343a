#pragma once

#include <cstdint>
#include <vector>

namespace sim {
namespace devices {

// An SMP target (an expander) as the machine file describes it (`smp`).
struct SmpTarget {
    std::uint8_t phyCount = 0;
};

// The response frame (header bytes 0 to 3 included) to one request frame
// (frame type 0x40, function, then the request bytes). REPORT GENERAL
// (0x00) reports the phys at byte 9; other functions are answered with
// function result 0x01 (unknown SMP function).
std::vector<std::uint8_t> answerSmp(const SmpTarget& target, const std::uint8_t* request,
                                    std::uint32_t length);

} // namespace devices
} // namespace sim
