/*
 * Tests of the simulated disk's WRITE BUFFER (0x3B) and READ BUFFER (0x3C) on one drive of the
 * saved-state machine. Send wraps a CDB in a ScsiRequest and returns the SCSI status, the sense
 * key and the length the call reports. DriveRevision reads the revision through a 36-byte INQUIRY.
 * Echo mode 0x0A keeps data without touching the revision, while the deferred modes 0x0D and 0x0E
 * change it only after a mode 0x0F command.
 */
#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace Interface::SysMod;
using simdevicestest::Text;

// The third disk of the saved-state machine: a 512-byte download to C9, no
// faults.
DeviceAddress Disk() {
    DeviceAddressLines lines;
    lines[kLineNodePath] = "\\\\.\\Scsi0:";
    lines[kLineProtocol] = "0";
    lines[kLineProtocolAddress] = "CISS:0300004000000000";
    lines[kLineDeviceKind] = "PHYSICAL_DRIVE";
    lines[kLineParentProtocolAddress] = "CISS:0300004000000000";
    return JoinAddress(lines);
}

struct Sent {
    std::uint8_t status;
    std::uint8_t senseKey;
    std::uint32_t transferred;
};

Sent Send(const std::vector<std::uint8_t>& cdb, std::uint32_t kind,
          std::vector<std::uint8_t>& data) {
    std::uint8_t sense[32] = {};
    Command::ScsiRequest r{};
    r.transferKind = kind;
    r.timeout = 10;
    r.cdb = cdb.data();
    r.cdbLength = static_cast<std::uint32_t>(cdb.size());
    r.data = data.empty() ? nullptr : data.data();
    r.dataLength = static_cast<std::uint32_t>(data.size());
    r.sense = sense;
    r.senseLength = sizeof sense;
    EXPECT_TRUE(SendSCSICommand(Disk(), &r));
    // transferred is the dataLength the call leaves in r; the sense key is the low nibble of sense
    // byte 2.
    return {r.scsiStatus, static_cast<std::uint8_t>(sense[2] & 0x0F), r.dataLength};
}

std::vector<std::uint8_t> BufferCdb(std::uint8_t opcode, std::uint8_t mode, std::uint32_t length) {
    // Bytes 3..5 hold the buffer offset and stay zero; bytes 6..8 hold the length big-endian, so
    // 4096 becomes 00 10 00.
    return {opcode,
            mode,
            0,
            0,
            0,
            0,
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length),
            0};
}

std::string DriveRevision() {
    std::vector<std::uint8_t> data(36, 0);
    Send({0x12, 0, 0, 0, 36, 0}, kTransferIn, data);
    // Bytes 32..35 of standard INQUIRY data hold the product revision.
    return Text(data.data() + 32, 4);
}

class DriveBuffer : public simdevicestest::MachineTest {
protected:
    void SetUp() override { Load("saved-state.json"); }
};

TEST_F(DriveBuffer, EchoBufferKeepsWhatWasWritten) {
    std::vector<std::uint8_t> pattern(4096, 'W');
    pattern[7] = 'x';
    EXPECT_EQ(0, Send(BufferCdb(0x3B, 0x0A, 4096), kTransferOut, pattern).status);
    std::vector<std::uint8_t> back(4096, 'R');
    const Sent read = Send(BufferCdb(0x3C, 0x0A, 4096), kTransferIn, back);
    EXPECT_EQ(0, read.status);
    EXPECT_EQ(pattern, back);

    // More than the echo buffer holds, or an offset, is refused and the
    // buffer keeps what it had.
    std::vector<std::uint8_t> large(4097, 'Z');
    const Sent tooLarge = Send(BufferCdb(0x3B, 0x0A, 4097), kTransferOut, large);
    // Status 2 with sense key 5 for 4097 bytes, one past the 4096 the echo buffer takes.
    EXPECT_EQ(2, tooLarge.status);
    EXPECT_EQ(5, tooLarge.senseKey);
    std::vector<std::uint8_t> withOffset(512, 'Z');
    std::vector<std::uint8_t> cdb = BufferCdb(0x3B, 0x0A, 512);
    // An offset of 16 in the offset field's low byte.
    cdb[5] = 0x10;
    EXPECT_EQ(2, Send(cdb, kTransferOut, withOffset).status);
    back.assign(4096, 'R');
    Send(BufferCdb(0x3C, 0x0A, 4096), kTransferIn, back);
    EXPECT_EQ(pattern, back);
    // An echo write is no download: the revision stays.
    EXPECT_EQ("C3  ", DriveRevision());
}

TEST_F(DriveBuffer, DeferredModesWaitForTheActivation) {
    for (const std::uint8_t mode : {0x0D, 0x0E}) {
        // Reloaded for each mode so the second starts from revision C3 with nothing pending.
        sim::Machine::unload();
        Load("saved-state.json");
        std::vector<std::uint8_t> image(512, 0x5A);
        std::vector<std::uint8_t> none;
        // Mode 0x0D carries mode-specific bits above the mode.
        const std::uint8_t byte1 = static_cast<std::uint8_t>(mode == 0x0D ? 0x20 | mode : mode);
        EXPECT_EQ(0, Send(BufferCdb(0x3B, byte1, 512), kTransferOut, image).status) << +mode;
        EXPECT_EQ("C3  ", DriveRevision()) << +mode;
        // The activation carries no data: length 0 and no transfer.
        EXPECT_EQ(0, Send(BufferCdb(0x3B, 0x0F, 0), kTransferNone, none).status) << +mode;
        EXPECT_EQ("C9  ", DriveRevision()) << +mode;
        // Nothing pending any more: a second activation is refused.
        EXPECT_EQ(2, Send(BufferCdb(0x3B, 0x0F, 0), kTransferNone, none).status) << +mode;
    }
}

} // namespace
