#pragma once

#include "sim/devices/MachineFields.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sim {
namespace devices {

// What a disk or an enclosure answers beyond the standard INQUIRY, decoded at
// load from its object of the machine file (schema-adapters.md, "Drive
// pages and downloads"): vital product data, log, mode and diagnostic pages
// as hex, its capacity, a READ pattern, and the WRITE BUFFER firmware
// download that changes the revision it reports. State changes run under the
// adapter's lock.
class DriveAnswers {
public:
    // inquiry: the device's 36-byte standard INQUIRY data, whose revision
    // (bytes 32 to 35) an accepted download changes.
    DriveAnswers(const Fields& fields, std::uint8_t* inquiry);

    // True when the command is one of these answers (outcome set).
    bool answer(const ScsiCommand& command, ScsiOutcome& outcome);

    std::uint32_t sanitizeCount() const { return sanitizes; }

    // After an accepted reset (WRITE BUFFER mode 0x0F) an enclosure processor
    // may be away from its controller's device reports for a while
    // (`download.awayAfterReset` reports) and come back with another WWID
    // (`download.wwidAfterReset`). True when the device is away from this
    // report; `counts`: the report is one of those counted (a read of the
    // list itself, not of its 8-byte header alone).
    bool takeAwayReport(bool counts);
    // The WWID the device shows since a reset changed it; null before.
    const std::uint8_t* wwidAfterResetShown() const {
        return wwidChanged ? wwidAfterReset.data() : nullptr;
    }

    // Writes the WRITE BUFFER fault countdowns left and a complete image
    // waiting for its activation into the device's entry (see
    // ScsiDevice::save).
    void save(nlohmann::json& entry) const;
    // The simulated reboot: an image waiting for its activation becomes
    // current.
    void restart();

    // The download's image size (`download.imageSize`), 0 without one.
    std::uint32_t downloadImageSize() const { return imageSize; }
    // A whole image came in another way (the controller's deferred update):
    // it waits for the restart as a mode 14 download does.
    void makePending() {
        pending = true;
        received = 0;
    }
    // Called with the new revision whenever an image becomes current (at
    // its activation or at the restart), for a device that shows its
    // firmware in more than the INQUIRY data.
    void onActivation(std::function<void(const std::string&)> hook) { activated = std::move(hook); }

private:
    ScsiOutcome writeBuffer(const ScsiCommand& command);
    bool activatesAfterReset() const;
    void activate();

    std::uint8_t* inquiry;
    std::map<std::uint8_t, std::vector<std::uint8_t>> vpd, diagnosticPages, readBuffers;
    // READ BUFFER data (mode 02h) and descriptor (mode 03h) by buffer id
    // (`pages.dataBuffer`).
    std::map<std::uint8_t, std::vector<std::uint8_t>> dataBuffers;
    // LOG SENSE pages by page code << 16 | parameter pointer (0x10000: any).
    std::map<std::uint32_t, std::vector<std::uint8_t>> logPages;
    std::vector<std::uint8_t> modeSense, requestSense, supportedOpCodes;
    // REPORT SUPPORTED OPERATION CODES, reporting option 2, by operation
    // code << 16 | service action (`pages.supportedOpCodes` as an object).
    std::map<std::uint32_t, std::vector<std::uint8_t>> oneCommand;
    std::uint64_t blocks = 0;
    std::uint32_t blockSize = 512;
    std::uint8_t exponent = 0; // logical blocks per physical block, as a power of 2
    // Blocks that READ(10) and READ(16) return as given (capacity.blockData),
    // each blockSize bytes, by block number; every other block holds the
    // LBA pattern.
    std::map<std::uint64_t, std::vector<std::uint8_t>> blockData;
    // The download: the image size and the revision it carries.
    std::uint32_t imageSize = 0;
    std::string newRevision;
    std::uint32_t received = 0; // bytes received in offset order
    // The buffer id a download must name (`download.bufferId`); -1: any.
    int bufferId = -1;
    bool pending = false; // a deferred image waits for activation
    std::uint32_t unitAttentions = 0, taskSetFulls = 0;
    // Activations (WRITE BUFFER mode 0x0F) that fail and drop the image.
    std::uint32_t activationCheckConditions = 0;
    bool rejectDownload = false;
    // The reset's effects on the device reports (takeAwayReport).
    std::uint32_t awayAfterReset = 0;
    std::uint32_t awayReportsLeft = 0;
    std::vector<std::uint8_t> wwidAfterReset;
    bool wwidChanged = false;
    // What the last WRITE BUFFER mode 0x0A left in the echo buffer; never
    // saved.
    std::vector<std::uint8_t> echo;
    std::uint32_t sanitizes = 0;
    // A sanitize that REQUEST SENSE reports in progress (`sanitize`): its
    // progress indication, moved on by the step after each REQUEST SENSE
    // until it passes FFFFh and the sanitize has ended. Never saved.
    bool sanitizing = false;
    std::uint32_t sanitizeProgress = 0;
    std::uint32_t sanitizeStep = 0;
    ScsiOutcome requestSenseAnswer(const ScsiCommand& command);
    ScsiOutcome readBuffer(const ScsiCommand& command);
    std::function<void(const std::string&)> activated;
};

} // namespace devices
} // namespace sim
