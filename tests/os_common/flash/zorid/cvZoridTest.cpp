/*
 * Checks the image builder against bytes laid out by hand and against the storage library's
 * packet. It also covers version-flag, revision and clock handling, and the exceptions the builder
 * throws on wrong call order or missing room. `GoldenWriter` lays out the expected image
 * independently. `writeBufferCdb` builds the CDBs that the data and activation records carry.
 * Every multi-byte field is little-endian; only the CDB offsets and lengths are big-endian.
 */
#include "os_common/flash/zorid/cvZorid.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/zorid.h"
#include "projects/QUORMOD/core/device.h"
#include "zoridTestDrive.h"

using Corvane::CVZorid;
using zoridtest::MemoryImage;
using zoridtest::ZoridDrive;

namespace {

// The expected image written field by field, independent of the builder.
struct GoldenWriter {
    // Starts zero-filled, so any field a test never writes is expected to be zero in the built
    // image.
    std::vector<std::uint8_t> bytes;

    explicit GoldenWriter(std::size_t size) : bytes(size, 0) {}
    // `at()` throws `std::out_of_range` for an offset past the buffer, so a misplaced field fails
    // the test instead of writing out of bounds.
    void u8(std::size_t at, std::uint8_t value) { bytes.at(at) = value; }
    // Little-endian: `u16(at, 0x1234)` stores 0x34 then 0x12.
    void u16(std::size_t at, std::uint16_t value) {
        u8(at, static_cast<std::uint8_t>(value));
        u8(at + 1, static_cast<std::uint8_t>(value >> 8));
    }
    // Built from two `u16` calls, so `u32(at, 0x11223344)` stores 44 33 22 11.
    void u32(std::size_t at, std::uint32_t value) {
        u16(at, static_cast<std::uint16_t>(value));
        u16(at + 2, static_cast<std::uint16_t>(value >> 16));
    }
    // Writes exactly `width` bytes: shorter values are padded with `pad`, and longer ones are cut
    // at `width`.
    void text(std::size_t at, std::size_t width, const std::string& value, std::uint8_t pad) {
        for (std::size_t i = 0; i < width; ++i) {
            u8(at + i, i < value.size() ? static_cast<std::uint8_t>(value[i]) : pad);
        }
    }
    // A 40-byte SCSI record: tag 'S' at 0, 60 at 1, then flags, parameter flags, data offset and
    // length, repeat and delay. Byte 23 holds the CDB length and the CDB starts at 24; bytes 20 to
    // 22 stay zero.
    void scsi(std::size_t at, std::uint16_t flags, std::uint32_t parameterFlags,
              std::uint32_t dataOffset, std::uint32_t dataLength, std::uint16_t repeat,
              std::uint16_t delay, const std::vector<std::uint8_t>& cdb) {
        u8(at, 'S');
        u8(at + 1, 60);
        u16(at + 2, flags);
        u32(at + 4, parameterFlags);
        u32(at + 8, dataOffset);
        u32(at + 12, dataLength);
        u16(at + 16, repeat);
        u16(at + 18, delay);
        u8(at + 23, static_cast<std::uint8_t>(cdb.size()));
        for (std::size_t i = 0; i < cdb.size(); ++i) {
            u8(at + 24 + i, cdb[i]);
        }
    }
    // A 40-byte control record tagged 'C', with 3 at byte 23 and the parameters from byte 24: a 1,
    // then `value` as a little-endian 16-bit field at 25.
    void sleep(std::size_t at, std::uint16_t value) {
        u8(at, 'C');
        u8(at + 23, 3);
        u8(at + 24, 1);
        u16(at + 25, value);
    }
    // A zero length passes `Z_NULL`, so an empty range never forms a pointer into the buffer.
    std::uint32_t crc(std::size_t at, std::size_t length) const {
        return static_cast<std::uint32_t>(
            crc32(0L, length == 0 ? Z_NULL : bytes.data() + at, static_cast<uInt>(length)));
    }
};

// A 10-byte CDB with opcode 0x3B: the offset goes big-endian in bytes 3 to 5 and the length in
// bytes 6 to 8. For example, offset 32768 gives 00 80 00; only the low 24 bits of each value are
// kept.
std::vector<std::uint8_t> writeBufferCdb(std::uint8_t mode, std::uint32_t offset,
                                         std::uint32_t length) {
    return {0x3B,
            mode,
            0,
            static_cast<std::uint8_t>(offset >> 16),
            static_cast<std::uint8_t>(offset >> 8),
            static_cast<std::uint8_t>(offset),
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length),
            0};
}

// Copies the built image, so later builds into the same `CVZorid` do not change the vector.
std::vector<std::uint8_t> builtImage(const CVZorid& image) {
    return std::vector<std::uint8_t>(image.getBuffer(), image.getBuffer() + image.getSize());
}

} // namespace

TEST(CVZoridGolden, WholeHeadOfASasDriveInDeferredActivationMode) {
    ZoridDrive drive;
    MemoryImage firmware(zoridtest::inventedImage(100 * 1024));
    CVZorid image;
    drive.build(image, firmware, 0x0E, true, CVZorid::getHeadLimit(*drive.disk));
    ASSERT_EQ(0x0E, image.getMode());

    // One request record, four data segments, one activation record, one control record and two
    // repeated commands. The head is 204 + 40 * 9 = 564 bytes, and the firmware follows it.
    const std::size_t records = 9;
    const std::size_t head = 204 + 40 * records;
    GoldenWriter g(head + firmware.bytes.size());
    // header
    g.u32(0, 0x436C4272);
    g.u32(4, 48);
    g.u32(12, 48);
    g.u32(16, 44);
    g.u32(24, 92);
    g.u32(28, 112 + 40 * records);
    g.u32(36, head);
    g.u32(40, 102400);
    // status
    g.u32(48, 44);
    g.u32(56, 1);
    // Packed as a * 65536 + b * 256 + c, so the first value fills the top 16 bits and the other
    // two take one byte each.
    g.u32(60, 2026 * 65536 + 3 * 256 + 15);
    g.u32(64, 10 * 65536 + 20 * 256 + 30);
    g.text(76, 4, "QJ02", ' ');
    // request
    g.u32(92, 112);
    g.u32(96, 0x10); // an upgrade, activated now
    g.text(100, 32, "CP123456.xml", ' ');
    g.text(132, 4, "QJ03", ' ');
    g.text(136, 4, "QJ03", ' ');
    g.text(140, 4, "0101", ' ');
    g.text(144, 8, "INVENTCO", ' ');
    g.text(152, 16, "ZX-1200-SAS", ' ');
    g.text(168, 4, "QJ02", ' ');
    g.text(172, 20, "SN0123456789", 0);
    g.u32(192, 112);
    g.u32(196, records);
    g.u32(200, 40);
    // records
    g.scsi(204, 1, 0, 0, 0, 0, 0, {0x03, 0, 0, 0, 0, 0});
    // 100 KiB split into 32768-byte chunks: 3 * 32768 = 98304, leaving a last segment of 4096.
    const std::uint32_t segments[4][2] = {
        {0, 32768}, {32768, 32768}, {65536, 32768}, {98304, 4096}};
    for (std::size_t i = 0; i < 4; ++i) {
        g.scsi(244 + 40 * i, 0, 4, segments[i][0], segments[i][1], 0, 0,
               writeBufferCdb(0x0E, segments[i][0], segments[i][1]));
    }
    // A mode 0x0F CDB with zero offset and length, and parameter flags 0x64.
    g.scsi(404, 0, 0x64, 0, 0, 0, 0, writeBufferCdb(0x0F, 0, 0));
    g.sleep(444, 2000);
    // This record and the next carry repeat 120 and delay 500, unlike the data records, which
    // carry zero for both.
    g.scsi(484, 1, 0, 0, 0, 120, 500, {0x1B, 0, 0, 0, 0x01, 0});
    g.scsi(524, 1, 0, 0, 0, 120, 500, {0, 0, 0, 0, 0, 0});
    std::memcpy(g.bytes.data() + head, firmware.bytes.data(), firmware.bytes.size());
    // The order matters: the status, request and data CRCs are written first. The header CRC at 8
    // covers bytes 12 to 47, which include those three CRC fields at 20, 32 and 44.
    g.u32(20, g.crc(48, 44));
    g.u32(32, g.crc(92, 112 + 40 * records));
    g.u32(44, g.crc(head, firmware.bytes.size()));
    g.u32(8, g.crc(12, 36));

    const std::vector<std::uint8_t> actual = builtImage(image);
    ASSERT_EQ(g.bytes.size(), actual.size());
    // The head is compared byte by byte, so a mismatch names its offset. The firmware tail is
    // compared in one go, to avoid 100 KiB of failure lines.
    for (std::size_t i = 0; i < head; ++i) {
        ASSERT_EQ(g.bytes[i], actual[i]) << "image byte " << i;
    }
    EXPECT_TRUE(g.bytes == actual) << "firmware data differs";
}

TEST(CVZoridGolden, OneFlippedDataByteChangesOnlyTheDataAndHeaderCrcs) {
    ZoridDrive drive;
    MemoryImage firmware(zoridtest::inventedImage(100 * 1024));
    CVZorid image;
    drive.build(image, firmware, 0x0E, false, 1024);
    const std::vector<std::uint8_t> before = builtImage(image);
    // Flips one bit in firmware byte 5000; the second build into the same object must produce an
    // image of the same size.
    firmware.bytes[5000] ^= 0x01;
    drive.build(image, firmware, 0x0E, false, 1024);
    const std::vector<std::uint8_t> after = builtImage(image);
    ASSERT_EQ(before.size(), after.size());

    // Reads the data start from the header field at 36, instead of assuming the deferred head size
    // of 564.
    const std::size_t dataStart = zoridtest::readLe32(&before[36]);
    std::vector<std::size_t> differing;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i]) {
            differing.push_back(i);
        }
    }
    // dwCRC, dwDataCRC and the data byte; status and request CRCs stay.
    ASSERT_FALSE(differing.empty());
    // The changed data byte is the highest differing offset, since every CRC field lies in the
    // header.
    EXPECT_EQ(dataStart + 5000, differing.back());
    for (std::size_t at : differing) {
        const bool allowed =
            (at >= 8 && at < 12) || (at >= 44 && at < 48) || at == dataStart + 5000;
        EXPECT_TRUE(allowed) << "byte " << at << " changed";
    }
    // The header CRC changes only because its range, bytes 12 to 47, contains the data CRC at 44.
    EXPECT_NE(zoridtest::readLe32(&before[8]), zoridtest::readLe32(&after[8]));
    EXPECT_NE(zoridtest::readLe32(&before[44]), zoridtest::readLe32(&after[44]));
}

// The records of both builders of this layout agree: the storage library's
// packet for the same image and mode carries the same request sense, data
// segments and activation records, and each builder's image reads whole.
TEST(CVZoridGolden, RecordsMatchTheLibraryPacketOfTheSameLayout) {
    ZoridDrive drive;
    MemoryImage firmware(zoridtest::inventedImage(100 * 1024));
    CVZorid image;
    drive.build(image, firmware, 0x0E, false, 1024);

    Zorid packet;
    // Built with an empty device pointer and 0x8000-byte segments, matching the 32768-byte chunks
    // the builder uses.
    ASSERT_TRUE(packet.Build(Common::shared_ptr<Core::Device>(), firmware.bytes.data(),
                             firmware.bytes.size(), 0x0E, false, 0x8000));
    const std::uint8_t* library = packet.GetPacket();
    const std::uint8_t* engine = image.getBuffer();
    ASSERT_EQ(6u, zoridtest::readLe32(library + 92 + ZoridPacket::Request::dwInstructionCount));
    for (std::size_t i = 0; i < 6; ++i) {
        // Records start right after the fixed packet part, at the same offsets in both buffers, so
        // a plain `memcmp` of each record suffices.
        const std::size_t at = ZoridPacket::kFixedPacketSize + ZoridPacket::kRecordSize * i;
        EXPECT_EQ(0, std::memcmp(library + at, engine + at, ZoridPacket::kRecordSize))
            << "record " << i;
    }
    EXPECT_EQ(zoridtest::readLe32(library + ZoridPacket::dwDataSize),
              zoridtest::readLe32(engine + ZoridPacket::dwDataSize));

    // Each buffer is dumped with its own size, so neither may claim more records or data than it
    // holds.
    for (const auto& bytes :
         {std::make_pair(library, packet.GetPacketSize()),
          std::make_pair(engine, static_cast<std::uint32_t>(image.getSize()))}) {
        Corvane::ZoridDump text;
        CVZorid::dump(bytes.first, bytes.second, text);
        EXPECT_EQ(std::string::npos, text.getText().find("Missing")) << text.getText();
        EXPECT_EQ(std::string::npos, text.getText().find("Truncated")) << text.getText();
        EXPECT_NE(std::string::npos, text.getText().find("DDFF_SCSI_INST (1 of "));
    }
}

TEST(CVZoridGolden, VersionFlagsOldRevisionAndClock) {
    struct Row {
        const char* drive;
        const char* component;
        bool immediate;
        std::uint32_t flags;
    };
    // The drive equal to the component gives 0x04, a newer drive gives 0x02 and an older one gives
    // 0x00. Immediate activation adds 0x10, as in QJB1 against QJA9 giving 0x02 | 0x10.
    const Row rows[] = {
        {"QJ03", "QJ03", false, 0x04},
        {"QJ04", "QJ03", false, 0x02},
        {"QJ02", "QJ03", false, 0x00},
        {"QJB1", "QJA9", true, 0x12},
    };
    for (const Row& row : rows) {
        CVZorid image;
        image.allocateHeader();
        image.setVersionFlags(row.drive, row.component, row.immediate);
        EXPECT_EQ(row.flags, zoridtest::readLe32(image.getBuffer() + 96))
            << row.drive << " against " << row.component;
    }

    CVZorid image;
    // Calling this before `allocateHeader` throws instead of writing, and so does a second
    // `allocateHeader` or an empty drive revision.
    EXPECT_THROW(image.setVersionFlags("QJ01", "QJ02", false),
                 CVZorid::InvalidNullPointerException);
    image.allocateHeader();
    EXPECT_THROW(image.allocateHeader(), CVZorid::FailedAllocMemoryException);
    EXPECT_THROW(image.setVersionFlags("", "QJ02", false), CVZorid::EmptyStringException);
    // Revisions shorter than 4 are space-padded, as the golden status field is.
    image.setOldRomVersion("AB");
    EXPECT_EQ(0, std::memcmp(image.getBuffer() + 76, "AB  ", 4));
    try {
        image.setOldRomVersion("ABCDE");
        FAIL() << "a five-character revision was stored";
    } catch (const CVZorid::InvalidStringLengthException& e) {
        EXPECT_EQ("Expected valid string length for OldRomVersion (ABCDE): (5/4)", e.getDetail());
    }

    // A clock that fails sets both the date and time fields to all ones, instead of leaving them
    // zero.
    image.setClock([](std::tm&) { return false; });
    image.setRequestDateTime();
    EXPECT_EQ(0xFFFFFFFFu, zoridtest::readLe32(image.getBuffer() + 60));
    EXPECT_EQ(0xFFFFFFFFu, zoridtest::readLe32(image.getBuffer() + 64));
}

TEST(CVZoridGolden, SerialisingRefusesWhatDoesNotFit) {
    CVZorid image;
    EXPECT_THROW(image.queue(nullptr), CVZorid::InvalidNullPointerException);
    image.allocateHeader();
    image.setHeaderConstants();
    // No room was grown for a record.
    auto* reset = new CVZorid::CtrlBusDeviceResetInstruction();
    image.queue(reset);
    EXPECT_THROW(image.serialiseInstructions(), CVZorid::ZoridOverflowException);
    reset->clear(); // an empty instruction has no record
    EXPECT_THROW(image.serialiseInstructions(), CVZorid::InvalidNullPointerException);
    EXPECT_THROW(image.copyFirmware(nullptr), CVZorid::InvalidNullPointerException);
    MemoryImage firmware(zoridtest::inventedImage(16));
    // A header-only image has no data room either, so even 16 firmware bytes overflow.
    EXPECT_THROW(image.copyFirmware(&firmware), CVZorid::ZoridOverflowException);
}
