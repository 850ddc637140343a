#pragma once

#include "sim/DownloadInterruption.h"
#include "sim/Machine.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// The "nvmeBoot" section (schema-nvmeBoot.md): the NVMe boot controller, its
// drives, and where its command-line tool is found. The simulated tool
// (sim/devices/NvmeBootTool) answers from it; what a flash changes lives here,
// under the section's own lock.
class NvmeBootSection : public Section {
public:
    static constexpr const char* kName = "nvmeBoot";
    static const std::size_t kSlot;

    struct Drive {
        std::string pdId;
        std::string model;
        std::string serial;
        std::string sectorSize;
        std::string lba;
        std::string size;
        std::string slotId;
        std::string namespaceId;
        std::string firmware; // the running revision
        std::string status;
        std::string assigned;
        std::string criticalWarning;
        std::uint64_t slotCount = 1;
        std::uint64_t activeSlot = 1;
        std::uint64_t imageSize = 0;
        std::string newRevision;
        // A revision a flash staged, current after a restart; slot 0: none.
        std::uint64_t pendingSlot = 0;
        std::string pendingRevision;
        // Its `faults`: a flash is one download segment.
        DownloadInterruption interruption;
    };

    explicit NvmeBootSection(const SectionSource& source);

    // Whether the machine file has the section: without it there is no tool.
    bool given() const { return hasSection; }
    // The Windows path the tool is found at.
    const std::string& toolPath() const { return tool; }
    // Whether the tool finds a controller.
    bool present() const { return controllerPresent; }
    // The lines of the controller query.
    const std::vector<std::string>& controller() const { return controllerLines; }
    // Every flash exits with this status (0: flashes run), while flashFailures
    // lasts; without flashFailures, every flash.
    std::uint32_t flashExitStatus() const { return exitStatus; }
    bool emptyActiveSlot() const { return emptySlot; }
    bool noActiveSlotLine() const { return noSlotLine; }

    // The drives and the failure countdown change under this lock.
    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mutex); }
    std::vector<Drive>& drives() { return driveList; }
    // Takes one failing flash; true when this flash fails. Under lock().
    bool takeFlashFailure();

    void save(nlohmann::json& document) const override;
    // A staged revision becomes the running one, its slot the active one.
    void restart() override;

private:
    bool hasSection = false;
    std::string tool;
    bool controllerPresent = true;
    std::vector<std::string> controllerLines;
    std::uint32_t exitStatus = 0;
    bool countsFailures = false;
    std::uint64_t failuresLeft = 0;
    bool emptySlot = false;
    bool noSlotLine = false;
    mutable std::mutex mutex;
    std::vector<Drive> driveList;
};

} // namespace sim
