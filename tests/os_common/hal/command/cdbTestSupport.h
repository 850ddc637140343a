#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os_common/hal/command/cdbInterface.h"

namespace cdbtest {

// "3B 0E 00" -> {0x3B, 0x0E, 0x00}
inline std::vector<std::uint8_t> bytes(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// The CDB a builder holds, as getCdb and getCdbLength give it (empty when none).
inline std::vector<std::uint8_t> cdbOf(const hal::CDBInterface& builder) {
    const std::uint8_t* cdb = builder.getCdb();
    if (cdb == nullptr) {
        return {};
    }
    return std::vector<std::uint8_t>(cdb, cdb + builder.getCdbLength());
}

} // namespace cdbtest
