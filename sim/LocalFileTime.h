#pragma once

#include <cstdint>
#include <string>

namespace sim {

// Local file times (100 ns ticks since 1601-01-01) of the simulated system.

std::uint64_t localFileTime(int year, int month, int day, int hour, int minute, int second);

// A local file time from the machine-file text "YYYY-MM-DDTHH:MM:SS"; false
// for another form.
bool parseLocalFileTime(const std::string& text, std::uint64_t& time);

struct CivilTime {
    int year, month, day, hour, minute, second;
};
CivilTime civilFromLocalFileTime(std::uint64_t time);

} // namespace sim
