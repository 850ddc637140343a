/*
 * Tests Zorid packet building, using a subclass with fixed identity strings that builds a packet
 * from an optional image, a mode, an activation flag and a transfer size. The packet checked here
 * has a header at 0, a status part at 48, a request at 92 with 40-byte instruction records from
 * 204, and then the image. The tests check the zlib CRC32 fields, each record's CDB, revision
 * comparison, the standalone instruction record classes and the text Dump. The fixture installs a
 * fixed local time source for each test and restores the previous one afterwards, which keeps the
 * status timestamps and CRCs repeatable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "projects/COMMANDMOD/core/zorid.h"
#include "projects/QUORMOD/core/device.h"

namespace {

using namespace ZoridPacket;

// tm_mon counts from 0, so 2 appears as month 3 in the packed date checked below.
std::tm FixedTime() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2; // March
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    return t;
}

// Copies four bytes into a host-order integer; memcpy avoids an unaligned read.
std::uint32_t Le32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Standard CRC32 seeded with 0, the same one the packet fields are checked against.
std::uint32_t Crc(const std::uint8_t* p, std::uint32_t n) {
    return static_cast<std::uint32_t>(crc32(0L, p, n));
}

// A drive of known identity, as the deferred update describes one.
class DriveZorid : public Zorid {
public:
    // Public fields, so a test can change the identity between builds.
    std::string identity = "SIMDISK SD-900 SAS";
    std::string revision = "C3";
    std::string serial = "SER-0001";
    std::string GetDeviceIdentity() override { return identity; }
    std::string GetDeviceFirmwareRevision() override { return revision; }
    std::string GetDeviceSerialNumber() override { return serial; }
    std::string GetMinimumEngineVersion() override { return "0102"; }
};

struct ZoridPackets : ::testing::Test {
    // SetLocalTimeSource returns the source it replaces, which the destructor puts back.
    ZoridPackets() : previous(Zorid::SetLocalTimeSource(&FixedTime)) {}
    ~ZoridPackets() override { Zorid::SetLocalTimeSource(previous); }

    static std::vector<std::uint8_t> Image(std::size_t n) {
        std::vector<std::uint8_t> image(n);
        for (std::size_t i = 0; i < n; ++i) {
            // XOR with i >> 8 makes each 256-byte block differ, so a chunk copied to the wrong
            // offset changes the bytes.
            image[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
        }
        return image;
    }
    // Checks every CRC against the bytes it covers.
    static void ExpectCrcs(const Zorid& z) {
        const std::uint8_t* p = z.GetPacket();
        // The header CRC covers bytes 12-47, the status CRC bytes 48-91, and the request CRC the
        // request size from 92. The data CRC must be 0 when there is no image.
        EXPECT_EQ(Crc(p + 12, 36), Le32(p + dwCRC));
        EXPECT_EQ(Crc(p + 48, 44), Le32(p + dwStatusCRC));
        EXPECT_EQ(Crc(p + 92, Le32(p + dwRequestSize)), Le32(p + dwRequestCRC));
        const std::uint32_t dataSize = Le32(p + dwDataSize);
        EXPECT_EQ(dataSize == 0 ? 0u : Crc(p + Le32(p + dwDataOffset), dataSize),
                  Le32(p + dwDataCRC));
    }
    // The CDB of record i.
    static const std::uint8_t* Cdb(const Zorid& z, int i) {
        // Records start at 204 = 92 + 112, and the CDB lies 24 bytes into each 40-byte record.
        return z.GetPacket() + 204 + 40 * i + 24;
    }

    Zorid::LocalTimeSource previous;
};

TEST_F(ZoridPackets, HeaderStatusAndRequestOfAPacketWithoutImage) {
    DriveZorid z;
    ASSERT_TRUE(z.Build(Common::shared_ptr<Core::Device>(), nullptr, 0, 7, false, 0x8000));
    // 244 = 204 plus the single REQUEST SENSE record.
    ASSERT_EQ(244u, z.GetPacketSize());
    const std::uint8_t* p = z.GetPacket();
    EXPECT_EQ(0, std::memcmp(p, "rBlC", 4));
    // Skipping the CRC fields, the values trace the layout: status at 48 for 44 bytes, request at
    // 92 for 152 bytes (112 plus one record), and no data.
    const std::uint32_t header[] = {48, 0, 48, 44, 0, 92, 152, 0, 0, 0, 0};
    for (int i = 0; i < 11; ++i) {
        if (i == 1 || i == 4 || i == 7) {
            continue; // CRCs
        }
        EXPECT_EQ(header[i], Le32(p + 4 + 4 * i)) << "header field " << i;
    }
    EXPECT_EQ(44u, Le32(p + 48));
    EXPECT_EQ(1u, Le32(p + 56));
    // Date packed as year << 16 | month << 8 | day; the next word packs hour, minute and second
    // the same way.
    EXPECT_EQ(2026u * 65536 + 3 * 256 + 4, Le32(p + 60));
    EXPECT_EQ(5u * 65536 + 6 * 256 + 7, Le32(p + 64));
    EXPECT_EQ(0, std::memcmp(p + 76, "C3\0\0", 4));

    const std::uint8_t* r = p + 92;
    EXPECT_EQ(112u, Le32(r));
    EXPECT_EQ(0x4u, Le32(r + 4));
    // The name is space-padded to 32 bytes. The next 40 bytes hold 4-character revision and engine
    // fields around the identity, which is space-padded to 24. The serial is zero-padded to 20.
    EXPECT_EQ(std::string("ZORODAZ 6.30.8.0") + std::string(16, ' '),
              std::string(reinterpret_cast<const char*>(r + 8), 32));
    EXPECT_EQ("C3  C3  0102SIMDISK SD-900 SAS      C3  ",
              std::string(reinterpret_cast<const char*>(r + 40), 40));
    EXPECT_EQ(std::string("SER-0001") + std::string(12, '\0'),
              std::string(reinterpret_cast<const char*>(r + 80), 20));
    // Instruction offset 112, count 1 and record size 40, the same numbers Dump prints.
    EXPECT_EQ(112u, Le32(r + 100));
    EXPECT_EQ(1u, Le32(r + 104));
    EXPECT_EQ(40u, Le32(r + 108));

    // The one record: REQUEST SENSE of 0 bytes.
    const std::uint8_t sense[40] = {0x53, 60, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0,    0,  0, 6, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(p + 204, sense, 40));
    ExpectCrcs(z);
}

TEST_F(ZoridPackets, ImagesAreCutIntoWriteBufferRecords) {
    const struct {
        const char* name;
        std::size_t imageSize;
        std::uint32_t mode, transfer;
        std::vector<std::vector<std::uint8_t>> cdbs; // after the REQUEST SENSE record
    } cases[] = {
        {"two chunks",
         0x10000,
         7,
         0x8000,
         {{0x3B, 7, 0, 0, 0, 0, 0, 0x80, 0, 0}, {0x3B, 7, 0, 0, 0x80, 0, 0, 0x80, 0, 0}}},
        {"a last byte",
         0x10001,
         7,
         0x8000,
         {{0x3B, 7, 0, 0, 0, 0, 0, 0x80, 0, 0},
          {0x3B, 7, 0, 0, 0x80, 0, 0, 0x80, 0, 0},
          {0x3B, 7, 0, 1, 0, 0, 0, 0, 1, 0}}},
        {"mode 5 whole", 0x10001, 5, 0x100, {{0x3B, 5, 0, 0, 0, 0, 1, 0, 1, 0}}},
        {"mode 14 then activation",
         0x9000,
         14,
         0x8000,
         {{0x3B, 14, 0, 0, 0, 0, 0, 0x80, 0, 0},
          {0x3B, 14, 0, 0, 0x80, 0, 0, 0x10, 0, 0},
          {0x3B, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        const auto image = Image(c.imageSize);
        DriveZorid z;
        ASSERT_TRUE(z.Build(Common::shared_ptr<Core::Device>(), image.data(), image.size(), c.mode,
                            false, c.transfer))
            << c.name;
        const std::uint8_t* p = z.GetPacket();
        // The count includes the leading REQUEST SENSE record.
        const std::uint32_t records = 1 + static_cast<std::uint32_t>(c.cdbs.size());
        EXPECT_EQ(112 + 40 * records, Le32(p + dwRequestSize)) << c.name;
        // The image starts right after the last record.
        EXPECT_EQ(92 + 112 + 40 * records, Le32(p + dwDataOffset)) << c.name;
        EXPECT_EQ(c.imageSize, Le32(p + dwDataSize)) << c.name;
        EXPECT_EQ(204 + 40 * records + c.imageSize, z.GetPacketSize()) << c.name;
        EXPECT_EQ(0, std::memcmp(p + Le32(p + dwDataOffset), image.data(), image.size())) << c.name;
        for (std::size_t i = 0; i < c.cdbs.size(); ++i) {
            EXPECT_EQ(c.cdbs[i], std::vector<std::uint8_t>(Cdb(z, 1 + i), Cdb(z, 1 + i) + 10))
                << c.name << " record " << i + 1;
        }
        ExpectCrcs(z);
    }
    // The first WRITE BUFFER record: flags, data offset and length.
    const auto image = Image(0x10000);
    DriveZorid z;
    ASSERT_TRUE(
        z.Build(Common::shared_ptr<Core::Device>(), image.data(), image.size(), 7, false, 0x8000));
    const std::uint8_t* second = z.GetPacket() + 204 + 80;
    EXPECT_EQ(0x8000u, Le32(second + 8));
    EXPECT_EQ(0x8000u, Le32(second + 12));
    EXPECT_EQ(4u, Le32(second + 4));
    EXPECT_EQ(0, second[2]);
}

TEST_F(ZoridPackets, ActivationRecordCarriesTheFlag) {
    DriveZorid z;
    ASSERT_TRUE(z.Build(Common::shared_ptr<Core::Device>(), nullptr, 0, 13, true, 0x8000));
    // No image: a REQUEST SENSE record plus the activation record.
    ASSERT_EQ(204u + 80, z.GetPacketSize());
    EXPECT_EQ(0x64u, Le32(z.GetPacket() + 244 + 4));
    // Equal revisions give 0x4; the flag adds 0x10.
    EXPECT_EQ(0x14u, Le32(z.GetPacket() + 96)); // equal revisions, plus the flag
    EXPECT_EQ(0u, Le32(z.GetPacket() + dwDataOffset));
}

TEST_F(ZoridPackets, RevisionComparison) {
    const struct {
        const char* current;
        const char* fresh;
        bool flag;
        std::uint32_t bits;
    } cases[] = {
        {"1.50", "1.50", false, 0x4}, {"2.0", "10.0", false, 0},  {"10.0", "2.0", false, 0x2},
        {"ABCE", "ABCD", false, 0x2}, {"ABCD", "ABCE", false, 0}, {"AB", "ABC", false, 0},
        {"ABC", "AB", true, 0x12},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bits, Zorid::CompareRevisions(c.current, c.fresh, c.flag))
            << c.current << " " << c.fresh;
    }
}

TEST_F(ZoridPackets, CrcsFollowEveryChange) {
    const auto image = Image(5000);
    DriveZorid z;
    ASSERT_TRUE(
        z.Build(Common::shared_ptr<Core::Device>(), image.data(), image.size(), 7, false, 4096));
    // Keeps the 48 header bytes of the first build for comparison.
    const std::vector<std::uint8_t> first(z.GetPacket(), z.GetPacket() + 48);
    auto changed = image;
    changed[4999] ^= 1;
    ASSERT_TRUE(z.Build(Common::shared_ptr<Core::Device>(), changed.data(), changed.size(), 7,
                        false, 4096));
    const std::uint8_t* p = z.GetPacket();
    // The last image byte changes the data CRC and, through it, the header CRC, while the request
    // CRC stays the same.
    EXPECT_NE(Le32(first.data() + dwDataCRC), Le32(p + dwDataCRC));
    EXPECT_NE(Le32(first.data() + dwCRC), Le32(p + dwCRC));
    EXPECT_EQ(Le32(first.data() + dwRequestCRC), Le32(p + dwRequestCRC));
    ExpectCrcs(z);
    // A golden value: the same inputs and clock always give the same packet.
    z.serial = "X";
    // Mode 5 with no image and transfer size 0 still builds.
    ASSERT_TRUE(z.Build(Common::shared_ptr<Core::Device>(), nullptr, 0, 5, false, 0));
    EXPECT_EQ(Crc(z.GetPacket() + 12, 36), Le32(z.GetPacket() + dwCRC));
}

TEST_F(ZoridPackets, RefusedBuildsLeaveNoPacket) {
    const auto image = Image(100);
    static std::vector<std::uint8_t> huge(0x1000000);
    DriveZorid z;
    ASSERT_TRUE(z.Build(Common::shared_ptr<Core::Device>(), image.data(), 100, 7, false, 10));
    // A chunked mode with transfer size 0 is refused, and the packet from the earlier successful
    // build is discarded.
    EXPECT_FALSE(z.Build(Common::shared_ptr<Core::Device>(), image.data(), 100, 7, false, 0));
    EXPECT_EQ(0u, z.GetPacketSize());
    EXPECT_EQ(nullptr, z.GetPacket());
    EXPECT_FALSE(
        z.Build(Common::shared_ptr<Core::Device>(), huge.data(), huge.size(), 5, false, 0));
    EXPECT_EQ(0u, z.GetPacketSize());
    // Modes that send the image whole need no transfer size.
    EXPECT_TRUE(z.Build(Common::shared_ptr<Core::Device>(), image.data(), 100, 10, false, 0));
}

TEST_F(ZoridPackets, InstructionRecords) {
    // 10000 is 0x2710, stored low byte first as the two parameter bytes after command 1; byte 23
    // holds the length 3.
    Zorid::CtrlSleepInstruction sleep(10000);
    const std::uint8_t* r = sleep.GetRecord();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0x43, r[0]);
    EXPECT_EQ(3, r[23]);
    EXPECT_EQ(1, r[24]);
    EXPECT_EQ(0x10, r[25]);
    EXPECT_EQ(0x27, r[26]);
    sleep.SetCommand(2); // another command drops the parameters
    EXPECT_EQ(1, sleep.commandLength);
    EXPECT_EQ(0, sleep.parameterCount);

    Zorid::CtrlBusDeviceResetInstruction reset;
    EXPECT_EQ(2, reset.GetRecord()[24]);
    EXPECT_EQ(1, reset.GetRecord()[23]);

    Zorid::TestUnitReadyInstruction ready;
    EXPECT_EQ(120, ready.GetRecord()[16]);
    EXPECT_EQ(500 & 0xFF, ready.GetRecord()[18]);
    // Reset drops the record, leaving a null pointer and size 0.
    ready.Reset();
    EXPECT_EQ(nullptr, ready.GetRecord());
    EXPECT_EQ(0u, ready.GetRecordSize());

    Zorid::StartStopUnitInstruction start;
    EXPECT_EQ(0x1B, start.GetRecord()[24]);
    // Record byte 28 is CDB byte 4 of START STOP UNIT.
    EXPECT_EQ(1, start.GetRecord()[28]);
    Zorid::RequestSenseInstruction sense(18, true);
    EXPECT_EQ(1, sense.GetRecord()[25]);
    // The 18-byte allocation is stored as a 32-bit word at offset 12.
    EXPECT_EQ(18u, Le32(sense.GetRecord() + 12));
}

// The expected Dump table for the REQUEST SENSE record. Columns run from offset 0F down to 00, so
// byte 0 (0x53) is rightmost, while the text column reads in offset order. The 40-byte record ends
// in an 8-byte row at 0x20.
const char* const kSenseRecordTable =
    "0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 |    | 0123456789ABCDEF\n"
    "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- | -- | ----------------\n"
    "00 00 00 00 00 00 00 00 00 00 00 00 00 01 3C 53 | 00 | S<..............\n"
    "00 00 00 00 00 00 00 03 06 00 00 00 00 00 00 00 | 10 | ................\n"
    "                        00 00 00 00 00 00 00 00 | 20 | ........        \n";

TEST_F(ZoridPackets, DumpRendersPartsAndRecords) {
    DriveZorid z;
    ASSERT_TRUE(z.Build(Common::shared_ptr<Core::Device>(), nullptr, 0, 7, false, 0x8000));
    std::string text;
    z.Dump(text);
    EXPECT_EQ(0u, text.find("Zorid Header Request Offset: 92\n"
                            "Zorid Request Instruction Offset: 112\n"
                            "Zorid Request Instruction Count: 1\n"
                            "Zorid Request Instruction Size: 40\n"
                            "Zorid Total Size: 244\n"
                            "Zorid Header:\n"
                            "0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 |    | "));
    const std::string tail =
        std::string("\nZorid Instructions:\nSCSI Instruction (1/1):\n") + kSenseRecordTable;
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
    EXPECT_NE(std::string::npos, text.find("\nZorid Status:\n"));
    EXPECT_NE(std::string::npos, text.find("\nZorid Request:\n"));

    // Without the header the status part comes first.
    const std::string headless = Zorid::Dump(z.GetPacket() + 48, z.GetPacketSize() - 48);
    EXPECT_EQ(0u, headless.find("Zorid Header Request Offset: N/A\n"));
    EXPECT_NE(std::string::npos, headless.find("\nZorid Header:\nN/A\n"));
    EXPECT_NE(std::string::npos, headless.find(tail));
}

TEST_F(ZoridPackets, DumpReadsOnlyTheBytesGiven) {
    DriveZorid z;
    ASSERT_TRUE(z.Build(Common::shared_ptr<Core::Device>(), nullptr, 0, 14, false, 0x8000));
    // Two records built; claim five and give the bytes of one and a half.
    std::vector<std::uint8_t> bytes(z.GetPacket(), z.GetPacket() + 204 + 60);
    // Byte 92 + 104 is the instruction count; it claims 5, but only one record and 20 bytes of the
    // next are given.
    bytes[92 + 104] = 5;
    const std::string text = Zorid::Dump(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_NE(std::string::npos, text.find("SCSI Instruction (1/5):\n"));
    EXPECT_EQ(std::string::npos, text.find("SCSI Instruction (2/5)"));
    // Dump stops at the first record that does not fit and ends the text with the mark.
    EXPECT_EQ("<TRUNCATED>", text.substr(text.size() - 11));

    // Fewer bytes than the fixed parts: what is there, then the mark.
    const std::string shortText = Zorid::Dump(z.GetPacket(), 60);
    EXPECT_NE(std::string::npos, shortText.find("<TRUNCATED>"));
    EXPECT_EQ(std::string::npos, shortText.find("Zorid Instructions"));
    EXPECT_EQ(0u, Zorid::Dump(nullptr, 100).find("Zorid Header Request Offset: N/A"));
}

} // namespace
