#pragma once

#include "sim/devices/MachineFields.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <map>
#include <vector>

namespace sim {
namespace devices {

class PhysicalDriveIdentify;

// The drive updates a simulated CISS controller keeps for its next reboot
// (schema-adapters.md, "Deferred drive updates"): the packet a host hands
// over in numbered segments per drive (BMIC 0x36), the queue command that
// checks it and makes the drive's download pending (BMIC 0x37, value 2), and
// the status record of each queued update (BMIC 0x27), saved as
// `controller.deferredUpdates`. Runs under the adapter's lock.
class DeferredUpdates {
public:
    static constexpr std::size_t kRecordSize = 156;

    // Throws MachineError naming the key.
    explicit DeferredUpdates(const Fields& controller);

    // Answers 0x36, 0x37 and 0x27, finding the drive by its number in
    // `drives`; false for any other command.
    bool answer(const ScsiCommand& command, const PhysicalDriveIdentify& drives,
                ScsiOutcome& outcome);

    // The simulated reboot: the drives took their pending images (their own
    // restart); each record stays, marked done, and collections under way
    // are gone.
    void restart();

    // Writes every record into `controller.deferredUpdates`.
    void save(nlohmann::json& controller) const;

private:
    struct Collection {
        std::uint32_t count = 0;
        std::uint32_t received = 0;
        std::vector<std::uint8_t> bytes;
    };
    ScsiOutcome collect(const ScsiCommand& command, std::uint16_t drive, std::uint32_t word);
    ScsiOutcome queue(const ScsiCommand& command, std::uint16_t drive,
                      const PhysicalDriveIdentify& drives);

    std::map<std::uint16_t, Collection> collections;
    std::map<std::uint16_t, std::vector<std::uint8_t>> records;
    bool hadKey = false;
};

// Whether the bytes are a whole update packet that downloads exactly
// `imageSize` bytes to a drive: signature, sizes, the four CRC-32s, and
// WRITE BUFFER records (modes 5, 7, 14 and 0x0F) whose data comes in offset
// order and lies inside the packet.
bool checkDeferredPacket(const std::vector<std::uint8_t>& packet, std::uint32_t imageSize);

} // namespace devices
} // namespace sim
