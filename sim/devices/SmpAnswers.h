#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {
namespace devices {

// An SMP target (an expander) as the machine file describes it (`smp`).
struct SmpTarget {
    std::uint8_t phyCount = 0;
    // REPORT GENERAL's response bytes after the 4-byte header, as the file
    // gives them; when empty the answer is built from phyCount.
    std::vector<std::uint8_t> reportGeneral;
};

// The most a response frame carries after its 4-byte header.
constexpr std::size_t kSmpResponseBytesMax = 1016;

// The response frame (header bytes 0 to 3 included) to one request frame
// (frame type 0x40, function, then the request bytes). REPORT GENERAL
// (0x00) answers the file's bytes, or the phys at byte 9; other functions are answered with
// function result 0x01 (unknown SMP function).
std::vector<std::uint8_t> answerSmp(const SmpTarget& target, const std::uint8_t* request,
                                    std::uint32_t length);

} // namespace devices
} // namespace sim
