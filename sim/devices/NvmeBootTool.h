#pragma once

#include "sim/NvmeBootSection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {
namespace devices {

// The NVMe boot controller's command-line tool, run in process: it answers
// the machine's "nvmeBoot" section (schema-nvmeBoot.md) with "key: value"
// lines and reports a flash's outcome in its exit status.
class NvmeBootTool {
public:
    explicit NvmeBootTool(NvmeBootSection& section) : section(section) {}

    // One run with these arguments (the program not included). output gets
    // what the tool prints, its errors included; the result is its exit
    // status. A flash reads the image file, named relative to the working
    // folder, from the host's file system.
    std::uint32_t run(const std::vector<std::string>& arguments, std::string& output);

private:
    std::uint32_t flash(const std::string& pdId, const std::string& file, const std::string& slot,
                        std::string& output);

    NvmeBootSection& section;
};

} // namespace devices
} // namespace sim
