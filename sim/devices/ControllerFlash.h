#pragma once

#include "sim/devices/MachineFields.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <string>

namespace sim {
namespace devices {

class BmicAnswers;

// The firmware flash part of a simulated CISS controller, decoded at load
// from `controller.flash` and `controller.ofa` (schema-adapters.md): the
// collect buffer that takes an image in numbered segments, the flash that
// writes the collected image into the ROM image the controller does not run
// and chooses it for the next start, the two ROM images and the toggle
// between them, the soft reset, the online activation and the restart that
// start the chosen image. One collection state serves every caller of the
// collect buffer. Runs under the adapter's lock.
class ControllerFlash {
public:
    // Throws MachineError naming the key.
    ControllerFlash(const Fields& controller, const std::string& firmware,
                    const std::string& pending);

    // Answers the controller commands this part owns (0x98, 0x99, 0xD2, 0xD3,
    // 0xE3, 0xF7, 0xFC, 0x40 and the 0xD4 activation commands), reading the
    // entries of `bmic` where the answer is the file's; false for any other
    // command.
    bool answer(const ScsiCommand& command, const BmicAnswers& bmic, ScsiOutcome& outcome);

    // Hands over the collected image: true with its byte count when every
    // segment of the count came in. The collection is discarded either way.
    bool takeCollected(std::uint64_t& size);

    // The simulated reboot: the image chosen for the next start runs.
    void restart();

    // The firmware of the image that runs, and of the image chosen for the
    // next start when that is the other one (else empty).
    const std::string& firmware() const { return images[running]; }
    std::string pendingFirmware() const;
    // Identify controller byte 133: bit 0 the image that runs is B, bit 4
    // the controller has no second (recovery) ROM image.
    std::uint8_t romFlags() const;

    // Writes the firmware versions, the ROM images and the activation state
    // where they differ from the entry's.
    void save(nlohmann::json& controller) const;

private:
    void startChosenImage();
    void discard();
    // The reasons (bits 0-7 answer byte 1, bits 8-15 byte 2) for which the
    // controller refuses an activation request; 0 when it takes it.
    std::uint16_t activationRefusal(bool softReset) const;
    bool activationActive() const;
    ScsiOutcome answerActivation(const ScsiCommand& command);

    std::uint64_t imageSize = 0;
    std::string newVersion;
    // The two ROM images (0 is A, 1 is B), the one that runs and the one
    // the next start runs.
    std::string images[2];
    int running = 0;
    int next = 0;
    bool recoveryRom = true;
    std::string loadedImages[2];
    int loadedRunning = 0;
    // The collection under way: segments 1..received of `count`, `bytes` in all.
    std::uint32_t count = 0;
    std::uint32_t received = 0;
    std::uint64_t bytes = 0;

    // The online activation, with `controller.ofa`; without it the file's
    // `controller.bmic` entries answer 0xD4.
    struct Activation {
        std::uint8_t status = 255; // the initiate status code
        std::uint8_t percent = 0;
        std::uint16_t delaySet = 0;
        std::uint16_t delayRemaining = 0;
        bool operator!=(const Activation& o) const {
            return status != o.status || percent != o.percent || delaySet != o.delaySet ||
                   delayRemaining != o.delayRemaining;
        }
    };
    bool modelsActivation = false;
    bool activationEnabled = false;  // feature page (14,6) byte 1 bits 0 and 1
    bool softResetSupported = false; // its bit 2
    std::uint16_t fileRefusal = 0;
    Activation activation;
    Activation loadedActivation;
};

} // namespace devices
} // namespace sim
