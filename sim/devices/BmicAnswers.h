#pragma once

#include "sim/devices/MachineFields.h"
#include "sim/devices/PhysicalDriveIdentify.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <vector>

namespace sim {
namespace devices {

// The controller's answers to its controller (BMIC) commands other than
// identify controller, and the faults that hit every controller command;
// decoded at load from `controller.bmic` and `controller.faults`
// (schema-adapters.md). Runs under the adapter's lock.
class BmicAnswers {
public:
    explicit BmicAnswers(const Fields& controller);

    // True when the CDB is a controller command (0x26 or 0x27).
    static bool isControllerCommand(const ScsiCommand& command);

    // The data of the controller's `featurePages` entry of that page and
    // subpage; false when the controller reports none. What the controller
    // reports about itself there also says what it does.
    static bool featurePage(const Fields& controller, std::uint8_t page, std::uint8_t subpage,
                            std::vector<std::uint8_t>& data);

    // A pending fault, used up by this command; false when none is left.
    bool fault(ScsiOutcome& outcome);

    // The answer to a controller command that identify controller does not
    // cover: the matching entry's bytes for a read (and for a write whose
    // buffer comes back), GOOD for a write or no-data command, CHECK
    // CONDITION ILLEGAL REQUEST 0x20 for a read no entry matches.
    ScsiOutcome answer(const ScsiCommand& command) const;
    // Whether an entry of the file answers this command.
    bool matches(const ScsiCommand& command) const { return find(command) != nullptr; }

    // A write whose opcode an entry names as `writtenBy` replaces that
    // entry's bytes by the data it carries (cut to the CDB transfer length),
    // so that the entry's next read answers what was written; true with the
    // write's outcome (GOOD) when one did.
    bool store(const ScsiCommand& command, ScsiOutcome& outcome);

    // The number of `controller.boxes` entries: identify controller's box
    // count when the file gives none.
    std::size_t boxCount() const { return boxes.size(); }

    // Rebuilds each box's record with the drive and non-disk maps of the
    // devices whose `boxIndex` names it (`controller` is the controller's
    // entry, `maxPhysical` its drive limit). Above 128 drives the maps follow
    // the 1537 bytes and the record reports its larger size. Throws
    // MachineError for a device number beyond the limit.
    void placeBoxDevices(const Fields& controller,
                         const std::vector<PhysicalDriveIdentify::Placement>& devices,
                         std::size_t maxPhysical);

    // Writes the fault countdowns left into the controller's entry (see
    // ScsiDevice::save), after the controller's device has written its own,
    // and the bytes of every entry a write replaced.
    void save(nlohmann::json& controller) const;

private:
    struct Entry {
        std::uint8_t opcode = 0;
        bool matchWord = false;
        std::uint32_t requestWord = 0;
        bool matchDriveByte = false;
        std::uint8_t driveByte = 0;
        bool matchRequestByte = false;
        std::uint8_t requestByte = 0;
        std::vector<std::uint8_t> bytes; // zero-filled to its size
        std::uint32_t blockSize = 0;     // the CDB length counts blocks of this size
        std::uint16_t commandStatus = 0; // 2 or 3: the CISS underrun / overrun
        bool writable = false;           // `writtenBy` given
        std::uint8_t writtenBy = 0;      // the write opcode that replaces `bytes`
        bool written = false;            // replaced since load: saved back
    };
    const Entry* find(const ScsiCommand& command) const;
    // The sense bus parameters record (0x65) of one box, by its request word.
    struct Box {
        std::uint32_t index = 0;
        std::vector<std::uint8_t> record;
    };
    ScsiOutcome answerBox(const ScsiCommand& command) const;

    std::vector<Box> boxes;

    std::vector<Entry> entries;
    std::uint64_t unitAttention = 0;
    std::uint64_t notReady = 0;
};

} // namespace devices
} // namespace sim
