#include "projects/SYSMOD/core/osdisks.h"

#include "projects/SYSMOD/core/scsicommandhandler.h"
#include "tests/projects/SYSMOD/core/FakeDeviceIo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using namespace Interface::SysMod;
using sysmodtest::FakeDeviceIo;

// The disk answers only READ CAPACITY(16): last LBA 1048575, block length
// 512, exponent `exponent`, at PathId 1, TargetId 2, Lun 3, claiming
// `transferred` data bytes; the driver returns `returned` bytes of the record.
struct CapacityAnswer {
    std::uint32_t transferred;
    std::uint32_t returned;
    std::uint8_t exponent;
};

DiskGeometry GeometryOf(const CapacityAnswer& answer) {
    FakeDeviceIo io;
    io.answer = [answer](const FakeDeviceIo::Call& call, std::uint8_t* out,
                         std::uint32_t& returned) -> std::uint32_t {
        if (call.code != 0x4D014u)
            return 1;
        SCSI_PASS_THROUGH_DIRECT s;
        std::memcpy(&s, out, sizeof s);
        std::uint8_t data[32] = {0, 0, 0, 0, 0, 0x0F, 0xFF, 0xFF, 0, 0, 0x02, 0};
        data[13] = answer.exponent;
        std::memcpy(reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(s.DataBuffer)),
                    data, std::min<std::uint32_t>(s.DataTransferLength, sizeof data));
        s.ScsiStatus = 0;
        s.PathId = 1;
        s.TargetId = 2;
        s.Lun = 3;
        s.DataTransferLength = answer.transferred;
        std::memcpy(out, &s, sizeof s);
        returned = answer.returned;
        return 0;
    };
    DiskGeometry g;
    EXPECT_TRUE(GetDiskGeometry(JoinAddress(sysmodtest::NodeLines("\\\\.\\PhysicalDrive1")), g));
    return g;
}

TEST(OsDiskGeometry, ReadCapacityFieldsNeedTheirBytes) {
    struct Case {
        CapacityAnswer answer;
        std::uint16_t valid;
        std::uint64_t blockCount;
        std::uint64_t physical;
    };
    const Case cases[] = {
        {{32, 56, 3}, 0x1C5, 1048576, 4096},
        // The block length and byte 13 end at 14 bytes.
        {{14, 56, 3}, 0x1C5, 1048576, 4096},
        {{13, 56, 3}, 0x1C1, 1048576, 0},
        {{8, 56, 3}, 0x1C1, 1048576, 0},
        // Less than the last LBA: nothing, not even the unit's address.
        {{7, 56, 3}, 0, 0, 0},
        {{0, 56, 3}, 0, 0, 0},
        // A count past the buffer reads only the buffer.
        {{4096, 56, 3}, 0x1C5, 1048576, 4096},
        // A record cut short carries no trustworthy count or address.
        {{32, 12, 3}, 0, 0, 0},
        // Exponent 0 gives no physical sector size of its own.
        {{32, 56, 0}, 0x1C1, 1048576, 0},
    };
    for (const Case& c : cases) {
        const DiskGeometry g = GeometryOf(c.answer);
        const std::string which = "transferred " + std::to_string(c.answer.transferred) +
                                  ", returned " + std::to_string(c.answer.returned);
        EXPECT_EQ(c.valid, g.valid) << which;
        if (g.valid & kGeometryBlockCount) {
            EXPECT_EQ(c.blockCount, g.blockCount) << which;
            EXPECT_EQ(3u, g.lun) << which;
        }
        if (g.valid & kGeometryPhysicalSectorSize) {
            EXPECT_EQ(c.physical, g.physicalSectorSize) << which;
        }
    }
}

} // namespace
