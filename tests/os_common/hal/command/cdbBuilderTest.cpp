/*
 * Checks the SCSI and ATA pass-through CDB builders: for each, a factory builds the command, and
 * its bytes, opcode, data length and buffer offset are compared with golden values. setupSegment
 * takes the offset and the remaining amount by reference and advances them, so the segment helpers
 * and coverage tests call it repeatedly to walk an image, and after each call the builder holds
 * only the latest segment. Builders not yet built must expose no CDB. Each invalid parameter set
 * must throw InvalidCDBParametersException with a fixed message and an exact detail, and a refused
 * segment must change neither the caller's counters nor the last CDB.
 */
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "os_common/hal/command/ataDownloadMicrocode.h"
#include "os_common/hal/command/ataPassThrough16.h"
#include "os_common/hal/command/ataReadLogExt.h"
#include "os_common/hal/command/ataSmartReadLog.h"
#include "os_common/hal/command/inquiry.h"
#include "os_common/hal/command/modeSense10.h"
#include "os_common/hal/command/readBuffer.h"
#include "os_common/hal/command/readI2CDevice.h"
#include "os_common/hal/command/reportSupportedOpCodes.h"
#include "os_common/hal/command/requestSense.h"
#include "os_common/hal/command/startStopUnit.h"
#include "os_common/hal/command/testUnitReady.h"
#include "os_common/hal/command/writeBuffer.h"
#include "os_common/hal/command/writeI2CDevice.h"
#include "tests/os_common/hal/command/cdbTestSupport.h"

using cdbtest::bytes;
using cdbtest::cdbOf;

namespace {

using BuilderPtr = std::shared_ptr<hal::CDBInterface>;

// Arguments are taken by value and passed to make_shared; the shared_ptr<B> converts to BuilderPtr
// where needed, while lambdas that call build or setup keep the concrete type.
template <class B, class... A> std::shared_ptr<B> make(A... args) {
    return std::make_shared<B>(args...);
}

// A WRITE BUFFER run over an image of two full 0x8000-byte segments plus 837
// bytes, stopped after the given number of segments.
BuilderPtr writeBufferAfter(std::uint32_t mode, int segments) {
    auto b = make<hal::WriteBuffer>(0x8000);
    std::uint64_t offset = 0;
    std::uint64_t remaining = 2 * 0x8000 + 837;
    // Each call takes one segment of at most 0x8000 bytes, so after three calls the builder holds
    // the last 837 bytes at 0x10000, with 2 * 0x8000 + 837 = 0x10345 bytes in all. Mode 5 in the
    // golden table does not split and sends all 0x10345 bytes in one call.
    for (int i = 0; i < segments; ++i) {
        b->setupSegment(mode, offset, remaining, 0);
    }
    return b;
}

// Offset and remaining here count 512-byte blocks with a default segment of 64 blocks (0x8000
// bytes), while the builder reports data length and buffer offset in bytes. With 200 blocks the
// second call covers blocks 64 to 127, offset 0x8000 bytes; mode 0x07 takes all 300 blocks at
// once, 300 * 512 bytes.
BuilderPtr downloadMicrocodeAfter(std::uint32_t mode, std::uint64_t blocks, int segments) {
    auto b = make<hal::ATADownloadMicrocode>();
    b->setDefaultSegmentBlocks(64);
    std::uint64_t offset = 0;
    for (int i = 0; i < segments; ++i) {
        b->setupSegment(mode, offset, blocks);
    }
    return b;
}

// One expected command: the factory builds it, cdb holds the expected bytes as space-separated hex
// for cdbtest::bytes, and the last three fields are what the getters must report.
struct GoldenCase {
    const char* name;
    std::function<BuilderPtr()> make;
    const char* cdb;
    std::uint8_t opcode;
    std::uint64_t dataLength;
    std::uint64_t bufferOffset;
};

// Pass-through commands report a data length of 0 even when a byte count is given; commands
// without a data phase report 0 as well.
const GoldenCase kGolden[] = {
    {"test unit ready", [] { return make<hal::TestUnitReady>(); }, "00 00 00 00 00 00", 0x00, 0, 0},
    {"start stop unit, start", [] { return make<hal::StartStopUnit>(false, true); },
     "1B 00 00 00 01 00", 0x1B, 0, 0},
    {"start stop unit, immediate start", [] { return make<hal::StartStopUnit>(true, true); },
     "1B 01 00 00 01 00", 0x1B, 0, 0},
    {"request sense", [] { return make<hal::RequestSense>(false, 0); }, "03 00 00 00 00 00", 0x03,
     0, 0},
    {"inquiry standard 96", [] { return make<hal::Inquiry>(96, false, 0); }, "12 00 00 00 60 00",
     0x12, 96, 0},
    {"inquiry vpd 83h", [] { return make<hal::Inquiry>(96, true, 0x83); }, "12 01 83 00 60 00",
     0x12, 96, 0},
    {"mode sense 10", [] { return make<hal::ModeSense10>(0x200, 0x3F, 0xFF); },
     "5A 08 3F FF 00 00 00 02 00 00", 0x5A, 0x200, 0},
    {"supported write buffer modes", [] { return make<hal::GetSupportedWriteBufferModes>(44); },
     "A3 0C 02 3B 00 01 00 00 00 2C 00 00", 0xA3, 44, 0},
    {"write buffer mode 14, third segment", [] { return writeBufferAfter(14, 3); },
     "3B 0E 00 01 00 00 00 03 45 00", 0x3B, 837, 0x10000},
    {"write buffer mode 5, one segment", [] { return writeBufferAfter(5, 1); },
     "3B 05 00 00 00 00 01 03 45 00", 0x3B, 0x10345, 0},
    {"write buffer mode 15",
     [] {
         auto b = make<hal::WriteBuffer>(0x8000);
         std::uint64_t offset = 0, remaining = 0;
         // With nothing remaining, mode 15 yields an empty transfer at offset 0.
         b->setupSegment(15, offset, remaining, 0);
         return b;
     },
     "3B 0F 00 00 00 00 00 00 00 00", 0x3B, 0, 0},
    {"write buffer mode 13, activation bits in 7-5",
     [] {
         auto b = make<hal::WriteBuffer>(0x200);
         std::uint64_t offset = 0x400, remaining = 0x1000;
         // A 0x200-byte segment size limits this call to 0x200 of the 0x1000 remaining bytes,
         // starting at 0x400; the value 5 goes into bits 7 to 5 alongside the mode.
         b->setupSegment(13, offset, remaining, 5);
         return b;
     },
     "3B AD 00 00 04 00 00 02 00 00", 0x3B, 0x200, 0x400},
    {"read buffer mode 2, second segment",
     [] {
         auto b = make<hal::ReadBuffer>(0x8000);
         std::uint64_t offset = 0x8000, remaining = 0x8000;
         // Starting at 0x8000 with 0x8000 left, the read covers exactly one full segment and
         // reports that starting offset.
         b->setupSegment(2, offset, remaining);
         return b;
     },
     "3C 02 00 00 80 00 00 80 00 00", 0x3C, 0x8000, 0x8000},
    {"download microcode 0Eh, second of 200 blocks",
     [] { return downloadMicrocodeAfter(0x0E, 200, 2); },
     "85 0A 06 00 0E 00 40 00 00 00 40 00 00 00 92 00", 0x85, 0x8000, 0x8000},
    {"download microcode 07h, 300 blocks in one",
     [] { return downloadMicrocodeAfter(0x07, 300, 1); },
     "85 0A 06 00 07 00 2C 00 01 00 00 00 00 00 92 00", 0x85, 300 * 512, 0},
    {"download microcode 0Fh", [] { return downloadMicrocodeAfter(0x0F, 0, 1); },
     "85 06 04 00 0F 00 00 00 00 00 00 00 00 00 92 00", 0x85, 0, 0},
    {"read log ext 30h page 0102h",
     [] {
         auto b = make<hal::ATAReadLogExt>();
         // Log 0x30, page 0x0102 and one block, which means 512 bytes of data.
         b->build(0x30, 0x0102, 1);
         return b;
     },
     "85 09 0E 00 00 00 01 00 30 01 02 00 00 00 2F 00", 0x85, 512, 0},
    {"smart read log E0h",
     [] {
         auto b = make<hal::ATASMARTReadLog>();
         b->build(0xE0, 0, 1);
         return b;
     },
     "85 08 0E 00 D5 00 01 00 E0 00 4F 00 C2 00 B0 00", 0x85, 512, 0},
    {"identify device",
     [] {
         auto b = make<hal::ATAIdentifyDevice>();
         b->build();
         return b;
     },
     "85 08 0E 00 00 00 01 00 00 00 00 00 00 00 EC 00", 0x85, 512, 0},
    {"device reset", [] { return make<hal::ATADeviceReset>(); },
     "85 06 00 00 00 00 00 00 00 00 00 00 00 00 08 00", 0x85, 0, 0},
    {"pass-through, 28-bit LBA bits 27-24 in DEVICE",
     [] {
         auto b = make<hal::ATAPassThrough16>();
         // The refusal cases show the roles: second the count, third the LBA, fourth the command,
         // fifth selects 48-bit limits, sixth the protocol, seventh whether the byte count must be
         // whole blocks, eighth the byte count. An LBA of 0x0A123456 fits the 28-bit limit.
         b->build(0, 1, 0x0A123456, 0x20, false, 4, true, 512);
         return b;
     },
     "85 08 0E 00 00 00 01 00 56 00 34 00 12 0A 20 00", 0x85, 0, 0},
    {"pass-through, UDMA data-out 48-bit",
     [] {
         auto b = make<hal::ATAPassThrough16>();
         // 0x0102 blocks of 512 bytes match the byte count exactly, and 0xA1B2C3D4E5F6 is below
         // 2^48.
         b->build(0x1234, 0x0102, 0xA1B2C3D4E5F6ull, 0x35, true, 11, true, 0x0102 * 512);
         return b;
     },
     "85 17 06 12 34 01 02 C3 F6 B2 E5 A1 D4 00 35 00", 0x85, 0, 0},
    {"pass-through, UDMA data-in sets T_DIR",
     [] {
         auto b = make<hal::ATAPassThrough16>();
         // 8 blocks with a byte count of 8 * 512 pass the block checks for a 28-bit command at LBA
         // 0x10.
         b->build(0, 8, 0x10, 0xC8, false, 10, true, 8 * 512);
         return b;
     },
     "85 14 0E 00 00 00 08 00 10 00 00 00 00 00 C8 00", 0x85, 0, 0},
    {"i2c read 2048",
     [] {
         auto b = make<hal::ReadI2CDevice>();
         // 2048 is the largest size accepted; 0 and 2049 are refused below.
         b->setup(2048);
         return b;
     },
     "26 00 00 00 00 00 42 00 D4 01 00 00 00 00 00 00", 0x26, 2048, 0},
    {"i2c write 1 byte at 2045",
     [] {
         auto b = make<hal::WriteI2CDevice>();
         // Offset 2045 plus one byte stays within the 2048 bytes that the refusal cases enforce.
         b->setup(2045, 1);
         return b;
     },
     "27 00 FD 07 01 00 42 00 D4 01 00 00 00 00 00 00", 0x27, 1, 0},
};

TEST(CdbBuilder, GoldenBytes) {
    // Each row builds a fresh builder, so no state carries over between cases.
    for (const GoldenCase& c : kGolden) {
        SCOPED_TRACE(c.name);
        BuilderPtr b = c.make();
        EXPECT_EQ(cdbOf(*b), bytes(c.cdb));
        EXPECT_EQ(b->getOpcode(), c.opcode);
        EXPECT_EQ(b->getDataLength(), c.dataLength);
        EXPECT_EQ(b->getBufferOffset(), c.bufferOffset);
    }
}

TEST(CdbBuilder, UnbuiltBuildersOfferNoCdb) {
    // Default-constructed or not yet built: each must offer a null CDB and a zero length, although
    // the opcode is already fixed at construction.
    const BuilderPtr unbuilt[] = {
        make<hal::Inquiry>(),
        make<hal::ModeSense10>(),
        make<hal::ReportSupportedOpCodes>(),
        make<hal::GetSupportedWriteBufferModes>(),
        make<hal::WriteBuffer>(512),
        make<hal::ReadBuffer>(512),
        make<hal::ReadI2CDevice>(),
        make<hal::WriteI2CDevice>(),
        make<hal::ATAIdentifyDevice>(),
        make<hal::ATASMARTReadLog>(),
        make<hal::ATAReadLogExt>(),
        make<hal::ATADownloadMicrocode>(),
    };
    for (const BuilderPtr& b : unbuilt) {
        EXPECT_EQ(b->getCdb(), nullptr);
        EXPECT_EQ(b->getCdbLength(), 0u);
    }
    EXPECT_EQ(make<hal::ReportSupportedOpCodes>()->getOpcode(), 0xA3);
    EXPECT_EQ(make<hal::Inquiry>()->getOpcode(), 0x12);
}

TEST(CdbBuilder, WriteBufferSegmentsCoverTheImageExactly) {
    hal::WriteBuffer b(0x8000);
    std::uint64_t offset = 0;
    std::uint64_t remaining = 2 * 0x8000 + 837;
    std::vector<std::uint64_t> lengths;
    std::vector<std::uint64_t> offsets;
    // setupSegment returns the segment length and advances both counters; the ASSERT ends the loop
    // after three segments instead of letting it spin if remaining never reaches 0.
    while (remaining != 0) {
        lengths.push_back(b.setupSegment(14, offset, remaining, 0));
        offsets.push_back(b.getBufferOffset());
        ASSERT_LE(lengths.size(), 3u);
    }
    // 0x8000 + 0x8000 + 837 bytes; each buffer offset is the start of its segment, and the builder
    // keeps the mode of the last call.
    EXPECT_EQ(lengths, (std::vector<std::uint64_t>{0x8000, 0x8000, 837}));
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 0x8000, 0x10000}));
    // The byte offset ends at 0x10345, the end of the image.
    EXPECT_EQ(offset, 0x10345u);
    EXPECT_EQ(b.getMode(), 14);
}

TEST(CdbBuilder, DownloadMicrocodeSegmentsCoverTheImageExactly) {
    hal::ATADownloadMicrocode b;
    b.setDefaultSegmentBlocks(64);
    std::uint64_t offset = 0;
    std::uint64_t remaining = 200;
    std::vector<std::uint64_t> lengths;
    std::vector<std::uint64_t> offsets;
    // Counters count blocks: 200 = 64 + 64 + 64 + 8 gives four segments, whose lengths and buffer
    // offsets come back in bytes, 64 * 512 = 0x8000 per full segment.
    while (remaining != 0) {
        lengths.push_back(b.setupSegment(0x0E, offset, remaining));
        offsets.push_back(b.getBufferOffset());
        ASSERT_LE(lengths.size(), 4u);
    }
    EXPECT_EQ(lengths, (std::vector<std::uint64_t>{0x8000, 0x8000, 0x8000, 8 * 512}));
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 0x8000, 0x10000, 0x18000}));
    // The block offset ends at 200, the end of the image.
    EXPECT_EQ(offset, 200u);
    // The last segment: 8 blocks at block offset C0h.
    EXPECT_EQ(cdbOf(b), bytes("85 0A 06 00 0E 00 08 00 00 00 C0 00 00 00 92 00"));
}

struct RefusalCase {
    // run must throw; detail is the exact expected text, line breaks included.
    const char* name;
    std::function<void()> run;
    const char* detail;
};

// Several details span more than one line, one rule of the mode per line, and some end with a line
// feed, so the text must match byte for byte. Constructors can refuse too: a WriteBuffer or
// ReadBuffer segment size must be a non-zero multiple of 512, and Inquiry, ModeSense10 and
// ReportSupportedOpCodes check their arguments when made.
const RefusalCase kRefusals[] = {
    {"write buffer mode 6",
     [] {
         hal::WriteBuffer b(0x8000);
         std::uint64_t o = 0, r = 100;
         b.setupSegment(6, o, r, 0);
     },
     "Unknown WriteBuffer mode 6"},
    {"write buffer mode 10 at offset 4",
     [] {
         hal::WriteBuffer b(0x8000);
         // Mode 10 accepts only offset 0.
         std::uint64_t o = 4, r = 100;
         b.setupSegment(10, o, r, 0);
     },
     "Size for mode 10 must fit in 24 bits\nOffset for mode 10 must be 0\n"
     "Mode specific bits for mode 10 must be zero"},
    {"write buffer mode 5 with mode-specific bits",
     [] {
         hal::WriteBuffer b(0x8000);
         std::uint64_t o = 0, r = 100;
         // Mode 5 refuses any non-zero mode-specific value.
         b.setupSegment(5, o, r, 1);
     },
     "Size for mode 5 must fit in 24 bits\nOffset for mode 5 must fit in 24 bits\n"
     "Mode specific bits for mode 5 should be zero"},
    {"write buffer mode 13 with bits 8",
     [] {
         hal::WriteBuffer b(0x8000);
         std::uint64_t o = 0, r = 100;
         // Mode 13 holds mode-specific values up to 7 in 3 bits, so 8 is refused.
         b.setupSegment(13, o, r, 8);
     },
     "Offset for mode 13 must fit in 24 bits\nMode specific bits for mode 13 must fit in 3 bits"},
    {"write buffer mode 15 with data",
     [] {
         hal::WriteBuffer b(0x8000);
         std::uint64_t o = 0, r = 1;
         // Mode 15 carries no data, so even one remaining byte is refused.
         b.setupSegment(15, o, r, 0);
     },
     "Size for mode 15 should be zero\nOffset for mode 15 should be zero\n"
     "Mode specific bits for mode 15 should be zero"},
    {"write buffer mode 14 segment of 2^24",
     [] {
         hal::WriteBuffer b(1ull << 24);
         // A 2^24-byte segment is one past what a 24-bit length holds.
         std::uint64_t o = 0, r = 1ull << 25;
         b.setupSegment(14, o, r, 0);
     },
     "Size for mode 14 must fit in 24 bits\nOffset for mode 14 must fit in 24 bits\n"},
    {"segment size 1000", [] { hal::WriteBuffer b(1000); },
     "Read/Write Buffer segment size must be an integral number of 512-byte blocks"},
    {"segment size 0", [] { hal::ReadBuffer b(0); },
     "Read/Write Buffer segment size must be non-zero"},
    {"read buffer mode 4",
     [] {
         hal::ReadBuffer b(0x8000);
         std::uint64_t o = 0, r = 100;
         b.setupSegment(4, o, r);
     },
     "Unsupported ReadBuffer mode 4\n"},
    {"read buffer mode 2 offset 2^24",
     [] {
         hal::ReadBuffer b(0x8000);
         std::uint64_t o = 1ull << 24, r = 100;
         // 2^24 is the first offset that no longer fits 24 bits.
         b.setupSegment(2, o, r);
     },
     "Size for mode 2 must fit in 24 bits\nOffset for mode 2 must fit in 24 bits\n"},
    {"read buffer mode 10 at offset 512",
     [] {
         hal::ReadBuffer b(0x8000);
         std::uint64_t o = 512, r = 100;
         // As with WriteBuffer, mode 10 needs offset 0.
         b.setupSegment(10, o, r);
     },
     "Offset for mode 10 must be 0\nSize for mode 10 must fit in 24 bits\n"},
    {"pass-through protocol 3 with 512 bytes",
     [] { hal::ATAPassThrough16().build(0, 0, 0, 0xEC, false, 3, false, 512); },
     "Non-zero byte count with protocol that does not transfer data"},
    {"pass-through protocol 4 without bytes",
     [] { hal::ATAPassThrough16().build(0, 0, 0, 0xEC, false, 4, false, 0); },
     "Zero byte count with protocol that transfers data"},
    {"pass-through protocol 6",
     [] { hal::ATAPassThrough16().build(0, 0, 0, 0xEC, false, 6, false, 0); },
     "Unrecognized eProtocol value"},
    {"pass-through 28-bit count 100h",
     [] { hal::ATAPassThrough16().build(0, 0x100, 0, 0x20, false, 4, true, 0x20000); },
     "Count value out of range for a 28b ATA command"},
    {"pass-through 28-bit LBA 2^28",
     [] { hal::ATAPassThrough16().build(0, 1, 1ull << 28, 0x20, false, 4, true, 512); },
     "LBA value out of range for a 28b ATA command"},
    {"pass-through 48-bit LBA 2^48",
     [] { hal::ATAPassThrough16().build(0, 1, 1ull << 48, 0x24, true, 4, true, 512); },
     "LBA value out of range for a 48b ATA command"},
    {"pass-through 500 bytes block-oriented",
     [] { hal::ATAPassThrough16().build(0, 1, 0, 0x20, false, 4, true, 500); },
     "Block-oriented command byte count not an integral number of 512-byte blocks"},
    {"pass-through 2 blocks in 512 bytes",
     [] { hal::ATAPassThrough16().build(0, 2, 0, 0x20, false, 4, true, 512); },
     "Block-oriented command byte count less than value calculated from block count"},
    {"i2c read 0", [] { hal::ReadI2CDevice().setup(0); }, "Size must be between 1 to 2048\n"},
    {"i2c read 2049", [] { hal::ReadI2CDevice().setup(2049); }, "Size must be between 1 to 2048\n"},
    {"i2c write at 2048", [] { hal::WriteI2CDevice().setup(2048, 1); },
     "Offset must be between 0 to 2047\n"},
    {"i2c write 2 bytes at 2047", [] { hal::WriteI2CDevice().setup(2047, 2); },
     "Offset plus size must not exceed 2048\n"},
    {"inquiry 0 bytes", [] { hal::Inquiry(0, false, 0); }, "Inquiry data size must be non-0\n"},
    {"inquiry 10000h bytes", [] { hal::Inquiry(0x10000, false, 0); },
     "Inquiry data size must fit in 16 bits\n"},
    {"inquiry vpd page 100h", [] { hal::Inquiry(96, true, 0x100); },
     "Inquiry VPD Page Code must fit in 8 bits\n"},
    {"inquiry page without evpd", [] { hal::Inquiry(96, false, 0x80); },
     "Non-0 Page Code with clear EVPD flag\n"},
    {"mode sense page 64", [] { hal::ModeSense10(0x200, 64, 0); },
     "Mode Sense 10 page code must fit in 6 bits\n"},
    {"mode sense subpage 256", [] { hal::ModeSense10(0x200, 0x3F, 256); },
     "Mode Sense 10 subpage code must fit in 8 bits\n"},
    {"report supported op codes 0", [] { hal::ReportSupportedOpCodes(0); },
     "Allocation length cannot be zero\n"},
    {"smart log 100h", [] { hal::ATASMARTReadLog().build(0x100, 0, 1); },
     "Bad logAddress value (0x100) - must fit into 8 bits"},
    {"smart page beyond blocks", [] { hal::ATASMARTReadLog().build(0xE0, 1, 1); },
     "Page number exceeds 0-based block count"},
    {"smart 0 blocks", [] { hal::ATASMARTReadLog().build(0xE0, 0, 0); },
     "Block count must be non-0"},
    {"read log ext page 10000h", [] { hal::ATAReadLogExt().build(0x30, 0x10000, 1); },
     "Bad pageNum value (0x10000) - must fit into 16 bits"},
    {"read log ext 1FFh blocks", [] { hal::ATAReadLogExt().build(0x30, 0, 0x1FF); },
     "Bad block count value (0x1FF) - must fit into 8 bits"},
    {"download default segment 0", [] { hal::ATADownloadMicrocode().setDefaultSegmentBlocks(0); },
     "Default segment size in blocks must be non-zero"},
    {"download default segment 10000h",
     [] { hal::ATADownloadMicrocode().setDefaultSegmentBlocks(0x10000); },
     "Default segment size in blocks must fit into 16 bits"},
    {"download mode 7 at offset 1",
     [] {
         hal::ATADownloadMicrocode b;
         std::uint64_t o = 1, r = 10;
         // Mode 0x07 takes the whole image in one call and must start at block 0.
         b.setupSegment(0x07, o, r);
     },
     "Block offset for mode 0x7 must be zero"},
    {"download mode E without blocks",
     [] {
         hal::ATADownloadMicrocode b;
         b.setDefaultSegmentBlocks(64);
         std::uint64_t o = 0, r = 0;
         // Mode 0x0E needs at least one block left to send.
         b.setupSegment(0x0E, o, r);
     },
     "Block count for mode 0xE must be non-zero"},
    {"download mode 3 of 10000h blocks",
     [] {
         hal::ATADownloadMicrocode b;
         b.setDefaultSegmentBlocks(64);
         std::uint64_t o = 0, r = 0x10000;
         // Mode 0x03 caps the block count at 0xFFFF, so 0x10000 blocks are refused.
         b.setupSegment(0x03, o, r);
     },
     "Block count for mode 0x3 must fit into 16 bits"},
    {"download mode E without a segment size",
     [] {
         hal::ATADownloadMicrocode b;
         std::uint64_t o = 0, r = 10;
         // No default segment size was set, and mode 0x0E refuses with the same detail as setting
         // it to 0.
         b.setupSegment(0x0E, o, r);
     },
     "Default segment size in blocks must be non-zero"},
    {"download mode F with blocks",
     [] {
         hal::ATADownloadMicrocode b;
         std::uint64_t o = 0, r = 1;
         // Mode 0x0F carries no data, so any block count is refused.
         b.setupSegment(0x0F, o, r);
     },
     "Block count for mode 0xF must be zero"},
    {"download mode 5",
     [] {
         hal::ATADownloadMicrocode b;
         std::uint64_t o = 0, r = 1;
         b.setupSegment(0x05, o, r);
     },
     "Unsupported DownloadMicrocode mode 0x5"},
};

TEST(CdbBuilder, RefusedParameters) {
    // A call that returns is a failure; an exception of another type escapes the try and fails the
    // test.
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.name);
        try {
            c.run();
            ADD_FAILURE() << "accepted";
        } catch (const hal::CDBInterface::InvalidCDBParametersException& e) {
            EXPECT_EQ(e.getMessage(), "CDB was created with invalid parameters");
            EXPECT_EQ(e.getDetail(), c.detail);
            EXPECT_EQ(e.getExitStatus(), 0);
            // rfind from position 0 checks that the recorded source path begins with the command
            // directory.
            EXPECT_EQ(e.getFile().rfind("os_common/hal/command/", 0), 0u) << e.getFile();
        }
    }
}

TEST(CdbBuilder, RefusedSegmentLeavesCallerAndCdbAsTheyWere) {
    hal::WriteBuffer b(0x8000);
    std::uint64_t offset = 0;
    std::uint64_t remaining = 0x9000;
    // The first valid call sets up 0x8000 of the 0x9000 bytes, leaving the counters at 0x8000 and
    // 0x1000.
    b.setupSegment(14, offset, remaining, 0);
    const auto before = cdbOf(b);
    std::uint64_t badOffset = 1ull << 24;
    std::uint64_t left = 0x1000;
    // Offset 2^24 does not fit 24 bits, so the call throws.
    EXPECT_THROW(b.setupSegment(14, badOffset, left, 0),
                 hal::CDBInterface::InvalidCDBParametersException);
    // The refused call must leave both counters and the previously built CDB and data length
    // untouched.
    EXPECT_EQ(badOffset, 1ull << 24);
    EXPECT_EQ(left, 0x1000u);
    EXPECT_EQ(cdbOf(b), before);
    EXPECT_EQ(b.getDataLength(), 0x8000u);
}

} // namespace
