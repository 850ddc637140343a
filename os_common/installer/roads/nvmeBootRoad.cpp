// The NVMe boot controller's road: its drives are listed and flashed through
// the controller's command-line tool, run as a program with an argument array.
// Text from the tool's output or from the component never reaches a command
// interpreter; the two values that go back to the tool as numbers are checked
// to be decimal first.

#include "os_common/installer/roads/nvmeBootInventory.h"

#include <algorithm>

#include "os_common/generic/stringUtils.h"
#include "os_common/logging/componentLogger.h"
#include "os_common/timing/commonTime.h"
#include "platform/ChildProcess.h"
#include "platform/WideText.h"

namespace {

// Log texts from outside (tool output, component file names) only ever go in
// as "%s" arguments.
template <typename... Arguments>
void say(ComponentLogger* logger, std::int32_t flags, const char* format, Arguments... arguments) {
    // Without a logger every message is dropped, so the inventory can run tool queries before
    // initialize sets one.
    if (logger != nullptr) {
        logger->log(flags, format, arguments...);
    }
}

// Only ASCII digits count, and empty text fails: "12" passes, while "", "-1" and " 3" fail. This
// guards the values sent back to the tool as numbers.
bool isDecimal(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Leading digits after optional white space and sign; 0 when there are none.
std::int32_t decimalValue(const std::string& text) {
    return stringToInt(text, 10);
}

// 85 equals signs that frame the flash banners in the log file.
const std::string ruleLine(85, '=');

// If this text appears anywhere in the adapter list output, there is no controller.
const char* const absentText = "No NVMe Controller is found";

// Used whenever no runner is set, so the inventory reaches the real tool without setup.
NvmeBootToolRunner platformRunner;

} // namespace

NvmeBootToolRunner::~NvmeBootToolRunner() = default;

// Finds the tool by its bare name through the platform layer; an empty path means it was not
// found.
std::u16string NvmeBootToolRunner::find() {
    return platform::findProgram(platform::textToWide(NvmeBootInventory::toolName));
}

bool NvmeBootToolRunner::run(const std::u16string& path, const std::vector<std::string>& arguments,
                             std::string& output, std::uint32_t& exitStatus,
                             std::size_t outputLimit) {
    // Each argument becomes its own wide string, so spaces or quotes in a value stay inside that
    // one argument.
    std::vector<std::u16string> wide;
    wide.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        wide.push_back(platform::textToWide(argument));
    }
    return platform::runProgram(path, wide, output, exitStatus, outputLimit);
}

void NvmeBootInventory::setToolRunner(NvmeBootToolRunner* toolRunner) {
    // The cached path is cleared so that the next run asks the new runner to find the tool.
    runner = toolRunner;
    toolPath.clear();
}

std::string NvmeBootInventory::valueOf(const std::string& text, const std::string& key) {
    // The value starts as "0", so an absent key reads as zero once decimalValue parses it, unlike
    // valueIn, which gives "".
    std::string value = "0";
    MavrelController::findValue(text, key, value);
    return value;
}

std::string NvmeBootInventory::runTool(const std::vector<std::string>& arguments,
                                       std::uint32_t* exitStatus, bool* started) {
    NvmeBootToolRunner& tool = runner != nullptr ? *runner : platformRunner;
    // The path is found once and cached; while it stays empty, every call looks it up again.
    if (toolPath.empty()) {
        toolPath = tool.find();
    }
    std::string output;
    std::uint32_t status = 0;
    // If the tool is missing, the call counts as not started and run is never called.
    const bool ran =
        !toolPath.empty() && tool.run(toolPath, arguments, output, status, outputLimit);
    if (!ran) {
        // Output from a failed start is dropped, so callers see "" whenever the tool did not run.
        output.clear();
    } else if (output.size() > outputLimit) {
        // The output is cut to outputLimit (1024 * 1024 bytes) even if the runner returned more.
        output.resize(outputLimit);
    }
    // When the tool did not run, the status stays 0, so callers must check started to tell this
    // apart from success.
    if (exitStatus != nullptr) {
        *exitStatus = status;
    }
    if (started != nullptr) {
        *started = ran;
    }
    return output;
}

bool NvmeBootInventory::controllerPresent() {
    bool started = false;
    const std::string output = runTool({"adapter", "--list"}, nullptr, &started);
    // Present means the tool started and its list lacks absentText; a tool that cannot start reads
    // as no controller, not as an error.
    return started && output.find(absentText) == std::string::npos;
}

std::int32_t NvmeBootInventory::controllerCount() {
    const std::int32_t count =
        decimalValue(valueOf(runTool({"adapter", "--list"}), "Total number of NVMe Controllers:"));
    // Negative counts clamp to 0, and an absent line reads "0", so both give 0.
    return std::max(count, 0);
}

std::int32_t NvmeBootInventory::driveCount() {
    const std::int32_t count =
        decimalValue(valueOf(runTool({"info", "-o", "pd"}), "Total # of PD:"));
    // The count is clamped to 0..driveLimit: "300" gives 256 and "-2" gives 0.
    return std::min(std::max(count, 0), driveLimit);
}

std::int32_t NvmeBootInventory::queryFirmwareSlots(std::int32_t n, std::string& activeSlot,
                                                   std::string& nextActiveSlot) {
    const std::string output =
        runTool({"flash", "-o", "pd", "-i", std::to_string(n), "-q", "firmware"});
    // An absent slot-count line gives 0.
    const std::int32_t slots = decimalValue(valueOf(output, "Slot count:"));
    // An empty value names no slot, and neither does an absent line (whose
    // "0" would otherwise pass for a slot number): both stay empty, and a
    // flash of the drive is refused for want of a slot.
    std::string value;
    if (!MavrelController::findValue(output, "Active Slot:", value) || value.empty()) {
        activeSlot.clear();
        nextActiveSlot.clear();
        return slots;
    }
    // Example: "1:2" gives active slot "1" and next slot "2", while "3" has no colon and gives "3"
    // for both.
    activeSlot = value.substr(0, 1);
    const std::size_t colon = value.find(':');
    nextActiveSlot = colon == std::string::npos ? value : value.substr(colon + 1);
    return slots;
}

void NvmeBootInventory::initialize(ComponentLogger* componentLogger) {
    logger = componentLogger;
    // No command line names a controller, so a second pass could only list
    // the same drives again: one pass serves every count above 0.
    if (controllerCount() == 0) {
        return;
    }
    // Drive numbers run from 1 to the count, and the controller text is fetched once and shared by
    // every drive.
    const std::int32_t count = driveCount();
    const std::string hba = runTool({"info", "-o", "hba"});
    for (std::int32_t n = 1; n <= count; ++n) {
        std::string activeSlot;
        std::string nextActiveSlot;
        // The three slot fields are not in the drive text; they come from the firmware query and
        // are set after parse.
        const std::int32_t slots = queryFirmwareSlots(n, activeSlot, nextActiveSlot);
        MavrelDrive drive(runTool({"info", "-o", "pd", "-i", std::to_string(n)}), hba);
        drive.parse();
        drive.setActiveSlotCount(std::to_string(slots));
        drive.setActiveSlot(activeSlot);
        drive.setNextActiveSlot(nextActiveSlot);
        // Repeats are found by device ID, that is, by serial; a drive the tool reports twice keeps
        // only its first listing.
        const bool listed = std::any_of(drives.begin(), drives.end(), [&](const MavrelDrive& d) {
            return d.getDeviceId() == drive.getDeviceId();
        });
        if (listed) {
            say(logger, ComponentLogger::ToFile, "Drive %s is already listed; skipped\n",
                drive.getDeviceId().c_str());
            continue;
        }
        drives.push_back(drive);
    }
}

bool NvmeBootInventory::numberIsShared(const MavrelDrive& drive) const {
    // A number is shared when another listed drive has the same pdId but a different serial; the
    // drive itself, or a copy with its serial, never counts.
    return std::any_of(drives.begin(), drives.end(), [&drive](const MavrelDrive& other) {
        return other.getPdId() == drive.getPdId() && other.getDeviceId() != drive.getDeviceId();
    });
}

std::int32_t NvmeBootInventory::flashDrive(const MavrelDrive& drive, const std::string& imageFile) {
    say(logger, ComponentLogger::ToFile, "Firmware File : %s ", imageFile.c_str());
    // The result stays -1 for each refusal and when the tool cannot start.
    std::int32_t result = -1;
    // Both values go back to the tool as arguments, so anything but plain digits is refused before
    // any run; an empty active slot from queryFirmwareSlots is refused here.
    if (!isDecimal(drive.getPdId()) || !isDecimal(drive.getActiveSlot())) {
        say(logger, ComponentLogger::ToFunction | ComponentLogger::ToFile,
            "Refusing to flash %s: its drive number \"%s\" or active slot \"%s\" is not a decimal "
            "number\n",
            drive.getLocation().c_str(), drive.getPdId().c_str(), drive.getActiveSlot().c_str());
    } else if (numberIsShared(drive)) {
        // The tool names a drive by this number only: the command could
        // reach the other drive.
        say(logger, ComponentLogger::ToFunction | ComponentLogger::ToFile,
            "Refusing to flash %s: drive number %s is listed for more than one drive\n",
            drive.getLocation().c_str(), drive.getPdId().c_str());
    } else {
        std::uint32_t status = 0;
        bool started = false;
        // The image file name goes to the tool as a single argument, whatever characters it holds.
        runTool({"flash", "-o", "pd", "-i", drive.getPdId(), "-f", imageFile, "-s",
                 drive.getActiveSlot(), "-c", "1"},
                &status, &started);
        if (started) {
            // The unsigned exit status is cast to signed: 0 is success, and any other value is
            // reported as a failure with that number.
            result = static_cast<std::int32_t>(status);
        } else {
            say(logger, ComponentLogger::ToFunction | ComponentLogger::ToFile,
                "The %s tool could not be started\n", toolName);
        }
    }
    if (result != 0) {
        say(logger, ComponentLogger::ToFunction | ComponentLogger::ToFile,
            "Failed to flash : %d \n", result);
    } else {
        say(logger, ComponentLogger::ToFunction | ComponentLogger::ToFile,
            "Flashed successfully : %d \n", result);
    }
    return result;
}

void NvmeBootInventory::beginFlash(const MavrelDrive& drive) {
    std::string device;
    // The unframed drive block goes to the log file between rule lines, while the console gets
    // only the one-line summary.
    describeDrive(drive, device);
    say(logger, ComponentLogger::ToFirst, "Flashing %s [ %s -> %s ]\n", drive.getLocation().c_str(),
        drive.getFirmwareVersion().c_str(), drive.getNewFirmwareVersion().c_str());
    say(logger, ComponentLogger::ToFile, "\n%s\n%s\nFlashing device: %s%s\n", ruleLine.c_str(),
        ruleLine.c_str(), device.c_str(), ruleLine.c_str());
    // The timestamp is taken when the banner is written; the location field is fixed text, not the
    // drive's slot.
    const CommonTime now;
    say(logger, ComponentLogger::ToFunction, "%s Begin flash\nModel: %s\nLocation: %s\n%s\n",
        now.toString().c_str(), drive.getModel().c_str(), "ATTR_VALUE_SLOT_UNKNOWN",
        drive.getVersionChange().c_str());
}

void NvmeBootInventory::completeFlash(const MavrelDrive& drive) {
    std::string device;
    describeDrive(drive, device);
    // The message is trimmed and gets one trailing newline only when it is non-empty, so an empty
    // message adds no blank line.
    std::string message = trim(drive.getFlashMessage());
    if (!message.empty()) {
        message += "\n";
    }
    const CommonTime now;
    // A drive whose status was never set prints unsetFlashStatus, -1.
    say(logger, ComponentLogger::ToFunction | ComponentLogger::ToFile,
        "%s Complete flash, status %d\n%s\n", now.toString().c_str(), drive.getFlashStatus(),
        message.c_str());
    say(logger, ComponentLogger::ToFile, "\n%s\nCompleted flash of device: %s %s%s\n%s\n",
        ruleLine.c_str(), device.c_str(), message.c_str(), ruleLine.c_str(), ruleLine.c_str());
    say(logger, ComponentLogger::ToFirst, "%s", message.c_str());
}

std::string NvmeBootInventory::summaryText() {
    // instance() creates the inventory if it is absent; the returned text is always empty.
    instance();
    return std::string();
}
