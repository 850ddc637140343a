#include "platform/ChildProcess.h"

#include "platform/WideText.h"
#include "platform/sim/Utf16Text.h"
#include "sim/Machine.h"
#include "sim/NvmeBootSection.h"
#include "sim/devices/NvmeBootTool.h"

namespace platform {

namespace {

// The simulated machine runs no program of the host: the only program there
// is the NVMe boot controller's tool, when the machine has one.
sim::NvmeBootSection* bootTool() {
    sim::NvmeBootSection& section = sim::Machine::instance().model<sim::NvmeBootSection>();
    return section.given() && !section.toolPath().empty() ? &section : nullptr;
}

std::string fileName(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::u16string findProgram(const std::u16string& name) {
    const sim::NvmeBootSection* tool = bootTool();
    if (tool == nullptr || name.empty())
        return std::u16string();
    if (simtext::upperAscii(fileName(tool->toolPath())) !=
        simtext::upperAscii(platform::wideToUtf8(name)))
        return std::u16string();
    return simtext::fromUtf8(tool->toolPath());
}

bool runProgram(const std::u16string& path, const std::vector<std::u16string>& arguments,
                std::string& output, std::uint32_t& exitStatus, std::size_t outputLimit) {
    output.clear();
    exitStatus = 0;
    sim::NvmeBootSection* tool = bootTool();
    if (tool == nullptr ||
        simtext::upperAscii(platform::wideToUtf8(path)) != simtext::upperAscii(tool->toolPath()))
        return false;
    std::vector<std::string> narrow;
    narrow.reserve(arguments.size());
    for (const std::u16string& a : arguments)
        narrow.push_back(platform::wideToUtf8(a));
    // Nothing runs on a machine without power, and a run the power cut
    // short never ends.
    if (!sim::Machine::instance().powered())
        return false;
    exitStatus = sim::devices::NvmeBootTool(*tool).run(narrow, output);
    if (!sim::Machine::instance().powered()) {
        output.clear();
        exitStatus = 0;
        return false;
    }
    if (output.size() > outputLimit)
        output.resize(outputLimit);
    return true;
}

} // namespace platform
