/*
 * Answers the command lines of an NVMe boot-drive tool from an NvmeBootSection: run() takes the
 * section's lock, matches the argument list against each form it knows, appends the tool's printed
 * text to `out` and returns 0 or a failure status. Listing adapters succeeds even with no
 * controller, while every other form first needs one present. The info and firmware-query forms
 * number drives from 1, but the flash form finds its drive by PD ID and hands off to flash(),
 * which checks the slot and the image size, runs the drive's download interruption and then stages
 * the new revision in the chosen slot.
 */
#include "sim/devices/NvmeBootTool.h"

#include <filesystem>
#include <fstream>

#include "platform/WideText.h"

namespace sim {
namespace devices {

namespace {

// The exit status of each refusal here; a flash failure the section reports returns
// section.flashExitStatus() instead.
constexpr std::uint32_t kFailed = 1;

// A drive number or slot: decimal digits only, at most 9 of them.
bool decimal(const std::string& text, std::uint64_t& value) {
    // The cap of 9 digits keeps value below 10^9, so the multiply never overflows; "007" gives 7,
    // while "" and "1a" fail.
    if (text.empty() || text.size() > 9)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

void describe(const NvmeBootSection::Drive& d, std::string& out) {
    out += "PD ID: " + d.pdId + "\n";
    out += "Model: " + d.model + "\n";
    out += "Serial: " + d.serial + "\n";
    // The sector size comes first, as the tool prints it.
    out += "Sector Size: " + d.sectorSize + "\n";
    out += "LBA: " + d.lba + "\n";
    out += "Size: " + d.size + "\n";
    out += "Slot ID: " + d.slotId + "\n";
    out += "Namespace ID: " + d.namespaceId + "\n";
    out += "Firmware version: " + d.firmware + "\n";
    out += "Status: " + d.status + "\n";
    out += "Assigned: " + d.assigned + "\n";
    out += "SMART Critical Warning: " + d.criticalWarning + "\n";
}

// True when `a` starts with `words`, so callers check a.size() themselves to keep extra arguments
// from still matching.
bool is(const std::vector<std::string>& a, std::initializer_list<const char*> words) {
    if (a.size() < words.size())
        return false;
    std::size_t i = 0;
    for (const char* w : words)
        if (a[i++] != w)
            return false;
    return true;
}

} // namespace

std::uint32_t NvmeBootTool::run(const std::vector<std::string>& a, std::string& out) {
    auto hold = section.lock();
    std::vector<NvmeBootSection::Drive>& drives = section.drives();
    if (a.size() == 2 && is(a, {"adapter", "--list"})) {
        if (!section.present()) {
            out += "No NVMe Controller is found\n";
            return 0;
        }
        out += "Total number of NVMe Controllers: 1\n";
        return 0;
    }
    if (!section.present()) {
        out += "No NVMe Controller is found\n";
        return kFailed;
    }
    if (a.size() == 3 && is(a, {"info", "-o", "hba"})) {
        for (const std::string& line : section.controller())
            out += line + "\n";
        return 0;
    }
    if (a.size() == 3 && is(a, {"info", "-o", "pd"})) {
        out += "Total # of PD: " + std::to_string(drives.size()) + "\n";
        return 0;
    }
    std::uint64_t n = 0;
    // Computed once for every form; the && order reads a[4] only when it exists, and n - 1 indexes
    // drives only when numbered holds, so "0" or a number past drives.size() leaves it false.
    const bool numbered = a.size() >= 5 && decimal(a[4], n) && n >= 1 && n <= drives.size();
    if (a.size() == 5 && is(a, {"info", "-o", "pd", "-i"})) {
        if (!numbered || drives[n - 1].interruption.absent()) {
            out += "Error: no physical drive " + a[4] + "\n";
            return kFailed;
        }
        // The query counts as a non-download command (false), so a drive whose interruption has
        // taken effect refuses it.
        if (drives[n - 1].interruption.command(false) != DownloadInterruption::Effect::none) {
            out += "Error: physical drive " + a[4] + " does not answer\n";
            return kFailed;
        }
        describe(drives[n - 1], out);
        return 0;
    }
    if (a.size() == 7 && is(a, {"flash", "-o", "pd", "-i"}) && a[5] == "-q" && a[6] == "firmware") {
        if (!numbered || drives[n - 1].interruption.absent()) {
            out += "Error: no physical drive " + a[4] + "\n";
            return kFailed;
        }
        NvmeBootSection::Drive& d = drives[n - 1];
        if (d.interruption.command(false) != DownloadInterruption::Effect::none) {
            out += "Error: physical drive " + a[4] + " does not answer\n";
            return kFailed;
        }
        out += "Slot count: " + std::to_string(d.slotCount) + "\n";
        if (section.noActiveSlotLine()) {
            // The line is left out altogether.
        } else if (section.emptyActiveSlot()) {
            out += "Active Slot:\n";
        } else {
            // A staged image shows as the slot that runs next.
            out += "Active Slot: " + std::to_string(d.activeSlot);
            // A pendingSlot of 0 means nothing is staged; with slot 1 active and slot 2 staged the
            // line reads "Active Slot: 1: 2".
            if (d.pendingSlot != 0)
                out += ": " + std::to_string(d.pendingSlot);
            out += "\n";
        }
        return 0;
    }
    if (a.size() == 11 && is(a, {"flash", "-o", "pd", "-i"}) && a[5] == "-f" && a[7] == "-s" &&
        a[9] == "-c" && a[10] == "1")
        return flash(a[4], a[6], a[8], out);
    out += "Error: unknown command\n";
    return kFailed;
}

std::uint32_t NvmeBootTool::flash(const std::string& pdId, const std::string& file,
                                  const std::string& slotText, std::string& out) {
    std::vector<NvmeBootSection::Drive>& drives = section.drives();
    NvmeBootSection::Drive* drive = nullptr;
    // There is no break, so when PD IDs repeat the last present drive with that ID is the one
    // flashed.
    for (auto& d : drives)
        if (d.pdId == pdId && !d.interruption.absent())
            drive = &d;
    if (drive == nullptr) {
        out += "Error: no physical drive with PD ID " + pdId + "\n";
        return kFailed;
    }
    std::uint64_t slot = 0;
    if (!decimal(slotText, slot) || slot < 1 || slot > drive->slotCount) {
        out += "Error: slot " + slotText + " is not a firmware slot of the drive\n";
        return kFailed;
    }
    // The name as the tool was handed it, in the system's wide form: on
    // Windows a narrow open would read it in the ANSI code page.
    std::ifstream in(std::filesystem::path(platform::textToWide(file)),
                     std::ios::binary | std::ios::ate);
    if (!in) {
        out += "Error: cannot open " + file + "\n";
        return kFailed;
    }
    // The file was opened at its end (ate), so tellg gives its size in bytes, which must equal
    // imageSize exactly.
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) != drive->imageSize) {
        out += "Error: image " + file + " has " + std::to_string(size) +
               " bytes, the drive takes " + std::to_string(drive->imageSize) + "\n";
        return kFailed;
    }
    // The image goes to the drive as one segment.
    switch (drive->interruption.command(true)) {
    case DownloadInterruption::Effect::none:
        break;
    case DownloadInterruption::Effect::absent:
        out += "Error: physical drive with PD ID " + pdId + " was removed during the download\n";
        return kFailed;
    case DownloadInterruption::Effect::noAnswer:
        out += "Error: firmware download timed out\n";
        return kFailed;
    case DownloadInterruption::Effect::powerLost:
        return kFailed; // nobody sees it: the run ends with the power
    }
    // Only after the interruption passes is a configured flash failure checked; on one, the
    // drive's pending slot and revision stay as they were.
    if (section.takeFlashFailure()) {
        out += "Error: firmware download failed\n";
        return section.flashExitStatus();
    }
    // Staging records only the slot and the revision; activeSlot is left as it is, and the query
    // above shows the staged slot after it.
    drive->pendingSlot = slot;
    drive->pendingRevision = drive->newRevision;
    out += "Firmware staged in slot " + std::to_string(slot) + "; it runs after a restart\n";
    return 0;
}

} // namespace devices
} // namespace sim
