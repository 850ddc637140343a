/*
 * Decodes the "nvmeBoot" section into drive records and flash fault settings, and keeps what
 * flashes change. The constructor fills every field from the file or from a default. The simulated
 * tool then works on drives() and takeFlashFailure() under lock(). restart() promotes each staged
 * revision, and save() writes the changed fields back into the section of the document.
 */
#include "sim/NvmeBootSection.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace sim {

// Registers the decoder during static initialisation; Machine::model<NvmeBootSection>() uses the
// slot it returns.
const std::size_t NvmeBootSection::kSlot = registerSection<NvmeBootSection>();

namespace {

constexpr std::uint64_t kMaxSlots = 7; // the slots a drive's firmware log can name
// 64 MiB, the bound for a drive's download.imageSize.
constexpr std::uint64_t kMaxImage = 64ull * 1024 * 1024;

} // namespace

NvmeBootSection::NvmeBootSection(const SectionSource& source) {
    hasSection = source.present();
    // Without the section, object() is empty, so every value below takes its default.
    const Fields f = source.object();
    tool = f.text("toolPath", "C:\\Windows\\System32\\hnv_cli.exe");
    controllerPresent = f.flag("present", true);
    controllerLines = f.texts("controller");
    const Fields faults = f.child("faults");
    exitStatus = static_cast<std::uint32_t>(faults.number("flashExitStatus", 0, 0xFFFFFFFFull));
    // has() counts a null too, and number() then rejects it, so flashFailures is either a count or
    // absent.
    countsFailures = faults.has("flashFailures");
    failuresLeft = faults.number("flashFailures", 0, 0xFFFFFFFFull);
    emptySlot = faults.flag("emptyActiveSlot", false);
    noSlotLine = faults.flag("noActiveSlot", false);

    const std::vector<Fields> entries = f.list("drives");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Fields& d = entries[i];
        Drive drive;
        // Defaults follow the index: the first drive gets pdId "1", serial "SN1" and slotId "0".
        drive.pdId = d.text("pdId", std::to_string(i + 1));
        drive.model = d.text("model", "NVME-BOOT-240");
        drive.serial = d.text("serial", "SN" + std::to_string(i + 1));
        drive.sectorSize = d.text("sectorSize", "512");
        drive.lba = d.text("lba", "468862128");
        drive.size = d.text("size", "240 GB");
        drive.slotId = d.text("slotId", std::to_string(i));
        drive.namespaceId = d.text("namespaceId", "1");
        drive.firmware = d.text("firmware", "0100");
        drive.status = d.text("status", "Idle");
        drive.assigned = d.text("assigned", "Yes");
        drive.criticalWarning = d.text("criticalWarning", "No");
        drive.slotCount = d.number("slotCount", 2, kMaxSlots);
        // number() bounds slotCount to at most 7, and zero is rejected here, which leaves 1 to 7.
        if (drive.slotCount == 0)
            d.fail("slotCount", "must be a number from 1 to " + std::to_string(kMaxSlots));
        drive.activeSlot = d.number("activeSlot", 1, kMaxSlots);
        if (drive.activeSlot == 0 || drive.activeSlot > drive.slotCount)
            d.fail("activeSlot", "must be a number from 1 to slotCount");
        const Fields download = d.child("download");
        drive.imageSize = download.number("imageSize", 512, kMaxImage);
        drive.newRevision = download.text("newRevision", "0200");
        const Fields pending = d.child("pending");
        // Bounded by this drive's slotCount; 0, the default, means nothing is staged.
        drive.pendingSlot = pending.number("slot", 0, drive.slotCount);
        drive.pendingRevision = pending.text("revision");
        drive.interruption = DownloadInterruption(d.child("faults"));
        driveList.push_back(std::move(drive));
    }
}

// There are three cases. Status 0 never fails. Without a count, every flash fails. With
// flashFailures 2, the first two calls return true and later ones return false.
bool NvmeBootSection::takeFlashFailure() {
    if (exitStatus == 0)
        return false;
    if (!countsFailures)
        return true;
    if (failuresLeft == 0)
        return false;
    --failuresLeft;
    return true;
}

void NvmeBootSection::save(nlohmann::json& document) const {
    // Without the section nothing is written, so no "nvmeBoot" object appears in the document.
    if (!hasSection)
        return;
    std::lock_guard<std::mutex> g(mutex);
    nlohmann::json& section = document[kName];
    if (countsFailures)
        section["faults"]["flashFailures"] = failuresLeft;
    for (std::size_t i = 0; i < driveList.size(); ++i) {
        const Drive& d = driveList[i];
        nlohmann::json& entry = section["drives"][i];
        entry["firmware"] = d.firmware;
        entry["activeSlot"] = d.activeSlot;
        d.interruption.save(entry);
        // Removing a stale pending entry keeps a reload from staging a revision that restart()
        // already applied.
        if (d.pendingSlot != 0)
            entry["pending"] = {{"slot", d.pendingSlot}, {"revision", d.pendingRevision}};
        else
            entry.erase("pending");
    }
}

void NvmeBootSection::restart() {
    std::lock_guard<std::mutex> g(mutex);
    for (Drive& d : driveList) {
        // Every drive's interruption restarts, including a drive with nothing staged.
        d.interruption.restart();
        if (d.pendingSlot == 0)
            continue;
        d.firmware = d.pendingRevision;
        d.activeSlot = d.pendingSlot;
        // Clearing the slot makes a second restart leave the drive as it is.
        d.pendingSlot = 0;
        d.pendingRevision.clear();
    }
}

} // namespace sim
