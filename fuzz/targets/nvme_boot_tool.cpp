// The NVMe boot controller's command-line tool, as the road reads its output:
// the controller and drive counts, the host adapter text, each drive's
// firmware slots and its description, then a flash of each listed drive. The
// input is the tool's output of each run in the order the road runs it,
// separated by form feeds (0x0C); once the input is used up the tool cannot
// be started. A drive is flashed only with a decimal drive number and slot.
// An input of odd length runs with an installer logger (the flash banners
// and the tool's messages go to it), one of even length without.

#include "fuzz/fuzzTarget.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "os_common/installer/roads/nvmeBootInventory.h"
#include "os_common/logging/componentLogger.h"

namespace fuzz_nvme_boot_tool {

class InputTool : public NvmeBootToolRunner {
public:
    InputTool(const std::uint8_t* data, std::size_t size)
        : text(reinterpret_cast<const char*>(data), size) {}
    std::u16string find() override { return u"C:\\tools\\hnv_cli.exe"; }
    bool run(const std::u16string&, const std::vector<std::string>& arguments, std::string& output,
             std::uint32_t& exitStatus, std::size_t outputLimit) override {
        output.clear();
        exitStatus = 0;
        if (at > text.size())
            return false;
        const std::size_t end = std::min(text.find('\f', at), text.size());
        output = text.substr(at, std::min(end - at, outputLimit));
        at = end + 1;
        if (arguments.size() > 9 && arguments[1] == "-o" && arguments[5] == "-f") {
            // A flash: its drive number and slot went through the decimal check.
            if (!decimal(arguments[4]) || !decimal(arguments[8]))
                std::abort();
            exitStatus = output.empty() ? 0 : static_cast<unsigned char>(output[0]);
        }
        return true;
    }

private:
    static bool decimal(const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    }
    std::string text;
    std::size_t at = 0;
};

} // namespace fuzz_nvme_boot_tool

CP_FUZZ_TARGET(nvme_boot_tool) {
    fuzz_nvme_boot_tool::InputTool tool(data, size);
    NvmeBootInventory* inventory = NvmeBootInventory::instance();
    inventory->setToolRunner(&tool);
    ComponentLogger logger;
    inventory->initialize(size % 2 == 1 ? &logger : nullptr);
    for (MavrelDrive& drive : inventory->drives) {
        drive.setNewFirmwareVersion("2.0");
        drive.computeAction();
        std::string listing;
        NvmeBootInventory::printDrive(drive, listing);
        (void)drive.MavrelController::getValue("Driver Version");
        inventory->beginFlash(drive);
        (void)inventory->flashDrive(drive, "image.bin");
        inventory->completeFlash(drive);
    }
    (void)inventory->controllerPresent();
    (void)NvmeBootInventory::summaryText();
    inventory->setToolRunner(nullptr);
    NvmeBootInventory::shutdown();
    return 0;
}
