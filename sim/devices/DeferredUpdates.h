#pragma once

#include "sim/devices/MachineFields.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {
namespace devices {

class PhysicalDriveIdentify;

// The drive updates a simulated CISS controller keeps for its next reboot
// (schema-adapters.md, "Deferred drive updates"): the packet a host hands
// over in numbered segments per drive (BMIC 0x36), the queue command that
// checks it and makes the drive's download pending (BMIC 0x37, value 2), the
// status record of each queued update (BMIC 0x27) and the queued packet
// itself read back (BMIC 0x26), saved as `controller.deferredUpdates`. Runs
// under the adapter's lock.
class DeferredUpdates {
public:
    static constexpr std::size_t kRecordSize = 156;
    // What one read-back answers: the first segment of the packet.
    static constexpr std::size_t kReadBackSize = 32768;

    // Throws MachineError naming the key.
    explicit DeferredUpdates(const Fields& controller);

    // Answers 0x36, 0x37, 0x27 and 0x26, finding the drive by its number in
    // `drives`; `headLimit` is the largest packet head the controller
    // takes. False for any other command.
    bool answer(const ScsiCommand& command, const PhysicalDriveIdentify& drives,
                std::size_t headLimit, ScsiOutcome& outcome);

    // The simulated reboot: the drives took their pending images (their own
    // restart); each record stays, marked done; the queued packets and the
    // collections under way are gone.
    void restart();

    // Writes every record, and the packet still queued for it, into
    // `controller.deferredUpdates`.
    void save(nlohmann::json& controller) const;

private:
    struct Collection {
        std::uint32_t count = 0;
        std::uint32_t received = 0;
        std::vector<std::uint8_t> bytes;
    };
    ScsiOutcome collect(const ScsiCommand& command, std::uint16_t drive, std::uint32_t word);
    ScsiOutcome queue(const ScsiCommand& command, std::uint16_t drive,
                      const PhysicalDriveIdentify& drives, std::size_t headLimit);
    ScsiOutcome readBack(const ScsiCommand& command) const;

    std::map<std::uint16_t, Collection> collections;
    std::map<std::uint16_t, std::vector<std::uint8_t>> records;
    // The packet each taken update queued, until the restart runs it.
    std::map<std::uint16_t, std::vector<std::uint8_t>> packets;
    bool hadKey = false;
};

// Why the controller refuses the bytes as an update packet that downloads
// exactly `imageSize` bytes to a drive; empty when it takes them. It takes
// the signature and layout, a head (up to the last instruction record) of at
// most `headLimit` bytes, the four CRC-32s, SCSI and controller (pause,
// reset) instructions, and one download: WRITE BUFFER mode 5 in one
// command, or modes 7, 0x0D, 0x0E or 0xEF in pieces whose image offsets
// follow one another from 0 inside the data area, 0x0D and 0x0E followed by
// a mode 0x0F activation.
std::string deferredPacketFault(const std::vector<std::uint8_t>& packet, std::uint32_t imageSize,
                                std::size_t headLimit);

} // namespace devices
} // namespace sim
