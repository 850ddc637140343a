// The reserved information sector reader: which areas it reads and how, and
// which records it takes as valid, over a stub drive that answers reads
// from a block map; the command pattern also through the simulated machine.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveris.h"
#include "tests/projects/ZIVOZUDIZO/operations/drivestepstubs.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

using StepBytes = DriveStepTest::Bytes;
using DriveStepTest::StepTree;
using RIS = Operations::PhysicalDriveRIS;

// What a creating controller writes; the CRC is computed last.
struct RisFields {
    // 33 blocks of 512 bytes, the count RisIdentify announces in ValidityTable, so the image fills
    // exactly the blocks read.
    std::size_t size = 33 * 512;
    std::uint8_t index = 0;
    std::uint16_t range = 100;
    std::int64_t length = -1; // -1: the whole image
    // Stores the CRC least significant byte first, which the reader rejects ("CRC stored
    // little-endian").
    bool littleEndianCrc = false;
    std::string serial = "QJC0001";
    std::uint8_t box = 2, bay = 5;
};

// Writes the low n bytes of v, most significant first. For example, v = 0x1234 with n = 2 puts 12h
// at at and 34h at at + 1.
void RisPutBigEndian(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        image[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
}

std::vector<std::uint8_t> RisImage(const RisFields& f) {
    // Zero-filled, so every byte not set below reads as zero.
    std::vector<std::uint8_t> image(f.size, 0);
    // The index byte chooses which drive entry receives box and bay.
    image[0] = f.index;
    const std::string signature = "QJRN_RIS";
    std::copy(signature.begin(), signature.end(), image.begin() + 8);
    // The range goes at 16 and the length at 24, both big-endian. ValidityTable shows that ranges
    // 9 to 259 pass and 8 and 260 fail.
    RisPutBigEndian(image, 16, f.range, 2);
    const std::uint32_t length =
        f.length < 0 ? static_cast<std::uint32_t>(f.size) : static_cast<std::uint32_t>(f.length);
    RisPutBigEndian(image, 24, length, 4);
    // The serial is written only where it fits, so an image of 8 blocks ("serial number past the
    // data") has none.
    if (RIS::kSerialNumber + f.serial.size() <= f.size)
        std::copy(f.serial.begin(), f.serial.end(), image.begin() + RIS::kSerialNumber);
    // The entry of index i starts kDriveEntrySize × i bytes after kDriveBox, and its first two
    // bytes are box and bay.
    const std::size_t entry = RIS::kDriveBox + RIS::kDriveEntrySize * f.index;
    // An entry that ends beyond the image is not written, so the record carries no box and bay.
    if (entry + 1 < f.size) {
        image[entry] = f.box;
        image[entry + 1] = f.bay;
    }
    // The CRC covers the bytes from 8 up to the stored length when that length is between 8 and
    // the image size, and otherwise the whole image from 8. Length 4300 covers 4292 bytes; length
    // 8 covers none.
    const std::size_t covered = length >= 8 && length <= f.size ? length - 8 : f.size - 8;
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, image.data() + 8, static_cast<uInt>(covered)));
    if (f.littleEndianCrc) {
        for (int i = 0; i < 4; ++i)
            image[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    } else {
        RisPutBigEndian(image, 4, crc, 4);
    }
    return image;
}

StepBytes RisIdentify(std::uint64_t first, std::uint32_t blocks, std::uint16_t blockSize = 512) {
    StepBytes r;
    // Block size goes at 2, the area's first block at 130 and its block count at 138.
    r.u16(2, blockSize).u64(130, first).u32(138, blocks);
    return r;
}

TEST(DriveRis, ValidityTable) {
    struct Row {
        const char* what;
        std::function<void(RisFields&)> record;
        // Runs before t.Identify, so it can change the identify bytes or make the tree's stubs
        // fail.
        std::function<void(StepBytes&, StepTree&)> setUp; // may be empty
        bool valid;
        std::size_t reads; // READ commands sent
    };
    const std::uint64_t first = 1000;
    const Row rows[] = {
        {"valid", [](RisFields&) {}, nullptr, true, 33},
        {"range field 8", [](RisFields& f) { f.range = 8; }, nullptr, false, 33},
        {"range field 9", [](RisFields& f) { f.range = 9; }, nullptr, true, 33},
        {"range field 259", [](RisFields& f) { f.range = 259; }, nullptr, true, 33},
        {"range field 260", [](RisFields& f) { f.range = 260; }, nullptr, false, 33},
        {"CRC stored little-endian", [](RisFields& f) { f.littleEndianCrc = true; }, nullptr, false,
         33},
        {"CRC over a shorter record", [](RisFields& f) { f.length = 4300; }, nullptr, true, 33},
        {"record length 8 covers nothing", [](RisFields& f) { f.length = 8; }, nullptr, true, 33},
        {"record length 7", [](RisFields& f) { f.length = 7; }, nullptr, false, 33},
        {"record length beyond the data", [](RisFields& f) { f.length = 33 * 512 + 1; }, nullptr,
         false, 33},
        {"drive entry past the data",
         [](RisFields& f) { f.index = 17; }, // 16437 + 28 × 17 = 16913 > 16895
         nullptr, false, 33},
        {"drive entry at the data's end",
         [](RisFields& f) {
             f.size = 34 * 512; // 17408: the entry of index 34 ends at 17391
             f.index = 34;
         },
         [](StepBytes& r, StepTree&) { r.u32(138, 34); }, true, 34},
        {"serial number past the data", [](RisFields& f) { f.size = 8 * 512; },
         [](StepBytes& r, StepTree&) { r.u32(138, 8); }, false, 1},
        {"external-array code 3", [](RisFields&) {}, [](StepBytes& r, StepTree&) { r.u8(1221, 3); },
         false, 0},
        {"block size 0", [](RisFields&) {}, [](StepBytes& r, StepTree&) { r.u16(2, 0); }, false, 0},
        {"no blocks", [](RisFields&) {}, [](StepBytes& r, StepTree&) { r.u32(138, 0); }, false, 0},
        {"FFFFFFFFh blocks", [](RisFields&) {},
         [](StepBytes& r, StepTree&) { r.u32(138, 0xFFFFFFFFu); }, false, 0},
        {"just above the cap", [](RisFields&) {},
         [](StepBytes& r, StepTree&) { r.u32(138, (1u << 20) / 512 + 1); }, false, 0},
        {"past the last 64-bit block", [](RisFields&) {},
         [](StepBytes& r, StepTree&) { r.u64(130, ~0ull - 31); }, false, 0},
        {"identify fails", [](RisFields&) {},
         [](StepBytes&, StepTree& t) { t.controller->failing.insert(0x15); }, false, 0},
        {"a read fails", [](RisFields&) {},
         [](StepBytes&, StepTree& t) { t.drive->failAtRead = 5; }, false, 6},
        // The record's length and CRC end in the blocks read; box and bay
        // would come from blocks never read.
        {"a read fails past the record's end", [](RisFields& f) { f.length = 4300; },
         [](StepBytes&, StepTree& t) { t.drive->failAtRead = 20; }, false, 21},
    };
    for (const Row& row : rows) {
        StepTree t;
        RisFields fields;
        row.record(fields);
        // Every row starts from a 33-block area at block 1000, which setUp may change.
        StepBytes identify = RisIdentify(first, 33);
        if (row.setUp)
            row.setUp(identify, t);
        t.Identify(identify);
        // The image is stored at the area's first block in 512-byte blocks, so rows that change
        // the identify still find the same bytes there.
        t.drive->Store(first, RisImage(fields), 512);
        // Building the reader sends the reads; ChunksAndCommandsByBlockNumber counts them right
        // after construction with no other call.
        const RIS ris(*t.drive);
        EXPECT_EQ(row.valid, ris.IsValid()) << row.what;
        // 33 blocks are not a multiple of eight, so a full read is 33 single-block reads. A failed
        // read ends the reading: failAtRead 5 leaves six reads sent, and 20 leaves 21.
        EXPECT_EQ(row.reads, t.drive->reads.size()) << row.what;
        if (row.valid) {
            EXPECT_EQ(fields.index, ris.GetDriveIndex()) << row.what;
            // Box 2 and bay 5 are the RisFields defaults, which no row changes.
            EXPECT_EQ(2, ris.GetDriveBox()) << row.what;
            EXPECT_EQ(5, ris.GetDriveBay()) << row.what;
        }
    }
}

TEST(DriveRis, GettersFollowTheDriveIndex) {
    for (std::uint8_t index : {0, 2}) {
        StepTree t;
        RisFields fields;
        fields.index = index;
        fields.serial = "QJC-0000000000123"; // 17 characters: 16 are the field
        fields.box = static_cast<std::uint8_t>(10 + index);
        fields.bay = static_cast<std::uint8_t>(20 + index);
        std::vector<std::uint8_t> image = RisImage(fields);
        // The entry of index 0 must not be read for index 2.
        t.Identify(RisIdentify(64, 33));
        // First block 64 this time, so the area must be found through the identify rather than at
        // a fixed block.
        t.drive->Store(64, image, 512);
        const RIS ris(*t.drive);
        ASSERT_TRUE(ris.IsValid()) << int(index);
        // Only the first 16 of the 17 characters come back.
        EXPECT_EQ("QJC-000000000012", ris.GetCreatingControllerSerialNumber());
        EXPECT_EQ(index, ris.GetDriveIndex());
        EXPECT_EQ(10 + index, ris.GetDriveBox());
        EXPECT_EQ(20 + index, ris.GetDriveBay());
    }
    // Index 2 lies 56 bytes further: at 16493 and 16494.
    EXPECT_EQ(16493u, RIS::kDriveBox + 2 * RIS::kDriveEntrySize);
}

TEST(DriveRis, ChunksAndCommandsByBlockNumber) {
    struct Row {
        const char* what;
        std::uint64_t first;
        std::uint32_t blocks;
        // 28h and 88h are the SCSI READ(10) and READ(16) opcodes.
        std::vector<std::uint8_t> opcodes;
        std::vector<std::uint64_t> lbas;
        std::uint32_t blocksPerRead;
    };
    const Row rows[] = {
        {"12 blocks one by one",
         100,
         12,
         std::vector<std::uint8_t>(12, 0x28),
         {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111},
         1},
        {"16 blocks in two reads", 100, 16, {0x28, 0x28}, {100, 108}, 8},
        {"above 32 bits", 0x100000000ull, 16, {0x88, 0x88}, {0x100000000ull, 0x100000008ull}, 8},
        {"across 32 bits",
         0xFFFFFFF0ull,
         32,
         {0x28, 0x28, 0x88, 0x88},
         {0xFFFFFFF0ull, 0xFFFFFFF8ull, 0x100000000ull, 0x100000008ull},
         8},
        {"a single block ending at the boundary", 0xFFFFFFFFull, 1, {0x28}, {0xFFFFFFFFull}, 1},
    };
    for (const Row& row : rows) {
        StepTree t;
        // No image is stored, because only the commands matter here.
        t.Identify(RisIdentify(row.first, row.blocks));
        const RIS ris(*t.drive);
        // The rows show reads of eight blocks when the count is a multiple of eight (16, 32) and
        // single-block reads otherwise (12, 1).
        ASSERT_EQ(row.opcodes.size(), t.drive->reads.size()) << row.what;
        for (std::size_t i = 0; i < row.opcodes.size(); ++i) {
            const DriveStepTest::SentRead& s = t.drive->reads[i];
            // READ(10) is used while the chunk fits in 32-bit block numbers and READ(16) above
            // that. In "across 32 bits", the chunk at FFFFFFF8h ends at FFFFFFFFh and still goes
            // as 28h.
            EXPECT_EQ(row.opcodes[i], s.opcode) << row.what << " #" << i;
            EXPECT_EQ(row.lbas[i], s.lba) << row.what << " #" << i;
            EXPECT_EQ(row.blocksPerRead, s.blocks) << row.what << " #" << i;
            // Every read must bypass the command cache and must not be stored in it.
            EXPECT_TRUE(s.bypassCache && s.noCacheStore) << row.what << " #" << i;
        }
    }
}

} // namespace


namespace {

namespace PD = Interface::ZivozudIzo::PhysicalDrive;
using DriveStepTest::DevicePtr;

std::string RisHex(const std::vector<std::uint8_t>& bytes) {
    // Upper-case hex, two digits per byte, as the machine file's bytes text is written.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string RisDriveAddress(const std::string& lun) {
    using namespace Interface::SysMod;
    DeviceAddressLines lines;
    // Protocol address and parent protocol address carry the same LUN text.
    lines[kLineNodePath] = "\\\\.\\Scsi0:";
    lines[kLineProtocol] = "0";
    lines[kLineProtocolAddress] = "CISS:" + lun;
    lines[kLineDeviceKind] = "PHYSICAL_DRIVE";
    lines[kLineParentProtocolAddress] = "CISS:" + lun;
    return JoinAddress(lines);
}

// The drive-information machine with drive 0's reserved area placed at
// `first` and, when given, its bytes.
class DriveRisSim : public ::testing::Test {
protected:
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
        Operations::SetCapabilityMask(Operations::CapabilityMask::READ_PDRIVE_CONTROLLER_INFO,
                                      false);
    }
    void Load(std::uint64_t first, std::uint32_t blocks, const std::vector<std::uint8_t>& image) {
        nlohmann::json machine;
        std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/drive-info.json") >> machine;
        nlohmann::json& drive = machine["adapters"][0]["devices"][0];
        // Gives the drive room above 32-bit block numbers, so the rows' 64-bit first blocks lie
        // inside it.
        drive["capacity"]["blocks"] = 0x200000000ull;
        if (!image.empty())
            drive["capacity"]["blockData"] = {{{"lba", first}, {"bytes", RisHex(image)}}};
        // The appended identify fields announce the area's first block and count at the offsets
        // RisIdentify uses.
        drive["identifyPhysical"]["fields"].push_back({{"at", 130}, {"u64", first}});
        drive["identifyPhysical"]["fields"].push_back({{"at", 138}, {"u32", blocks}});
        const std::string file = ::testing::TempDir() + "/drive-ris.json";
        // Written to a temporary file because sim::Machine::load takes a path.
        std::ofstream(file) << machine.dump();
        sim::Machine::load(file);
    }
    struct Nodes {
        DevicePtr root{new Schema::Server};
        DevicePtr controller{new Schema::ArrayController(
            CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "0"), 32, 128, "K")};
        // drive is declared before driveNode, so it is already set when driveNode is built from
        // it. The raw pointer keeps the PhysicalDrive type for the reader and the visit.
        Schema::PhysicalDrive* drive =
            new Schema::PhysicalDrive(RisDriveAddress("0000000000000001"), 0, 0, 0);
        DevicePtr driveNode{drive};
        Nodes() {
            root->AddDevice(controller);
            controller->AddDevice(driveNode);
        }
    };
};

TEST_F(DriveRisSim, ReadsSentThroughTheController) {
    struct Row {
        const char* what;
        std::uint64_t first;
        std::uint32_t blocks;
        std::vector<std::uint8_t> opcodes;
    };
    const Row rows[] = {
        {"12 blocks", 100, 12, std::vector<std::uint8_t>(12, 0x28)},
        {"16 blocks", 100, 16, {0x28, 0x28}},
        {"first block 100000000h", 0x100000000ull, 16, {0x88, 0x88}},
        {"FFFFFFF0h and 32 blocks", 0xFFFFFFF0ull, 32, {0x28, 0x28, 0x88, 0x88}},
    };
    for (const Row& row : rows) {
        Load(row.first, row.blocks, {});
        Nodes n;
        // Counts the commands that reach the device layer while it lives, so it must exist before
        // the reader is built.
        CommandLayerTest::CountingDeviceIo io;
        const Operations::PhysicalDriveRIS ris(*n.drive);
        std::vector<std::uint8_t> reads;
        for (const auto& s : io.sent)
            if (!s.cdb.empty() && (s.cdb[0] == 0x28 || s.cdb[0] == 0x88))
                reads.push_back(s.cdb[0]);
        EXPECT_EQ(row.opcodes, reads) << row.what;
        // The LBA pattern holds no signature.
        EXPECT_FALSE(ris.IsValid()) << row.what;
        // Each row reloads the machine, so the cache and the machine are dropped before the next
        // Load.
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
}

TEST_F(DriveRisSim, CreatingControllerOfAStoredArea) {
    // Above 32 bits, and with 33 blocks it ends at 1FFFFFF21h, inside the 200000000h blocks set in
    // Load.
    const std::uint64_t first = 0x1FFFFFF00ull;
    RisFields fields;
    fields.index = 1;
    fields.serial = "QJC7700";
    std::vector<std::uint8_t> image = RisImage(fields);
    const struct {
        const char* what;
        bool corrupt;
    } rows[] = {{"valid", false}, {"corrupted CRC", true}};
    for (const auto& row : rows) {
        std::vector<std::uint8_t> stored = image;
        if (row.corrupt)
            stored[5] ^= 0x01;
        Load(first, 33, stored);
        Nodes n;
        // Global switch; TearDown turns it off again even when an expectation fails.
        Operations::SetCapabilityMask(Operations::CapabilityMask::READ_PDRIVE_CONTROLLER_INFO,
                                      true);
        Operations::ReadPhysicalDriveInfo op;
        op.visit(*n.drive);
        const auto get = [&n](const char* name) { return StepTree::Get(*n.drive, name); };
        // Port, box and bay come from the fixture's identify data in both rows; the area only
        // feeds the creating-controller attributes.
        EXPECT_EQ("1I", get(PD::ATTR_NAME_PORT)) << row.what;
        EXPECT_EQ("1", get(PD::ATTR_NAME_BOX)) << row.what;
        EXPECT_EQ("1", get(PD::ATTR_NAME_BAY)) << row.what;
        if (row.corrupt) {
            EXPECT_EQ("ATTR_VALUE_RIS_VALID_FALSE", get(PD::ATTR_NAME_RIS_VALID));
            EXPECT_EQ("-", get(PD::ATTR_NAME_CREATING_CONTROLLER_SERIAL_NUMBER));
            EXPECT_EQ("-", get(PD::ATTR_NAME_CREATING_CONTROLLER_DRIVE_INDEX));
        } else {
            EXPECT_EQ("ATTR_VALUE_RIS_VALID_TRUE", get(PD::ATTR_NAME_RIS_VALID));
            EXPECT_EQ("QJC7700", get(PD::ATTR_NAME_CREATING_CONTROLLER_SERIAL_NUMBER));
            // Box 2 and bay 5 are the RisFields defaults, written into the entry of index 1 that
            // the row sets.
            EXPECT_EQ("2", get(PD::ATTR_NAME_CREATING_CONTROLLER_DRIVE_BOX));
            EXPECT_EQ("5", get(PD::ATTR_NAME_CREATING_CONTROLLER_DRIVE_BAY));
            EXPECT_EQ("1", get(PD::ATTR_NAME_CREATING_CONTROLLER_DRIVE_INDEX));
        }
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
}

TEST_F(DriveRisSim, DrivesCarryTheirLocation) {
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/drive-info.json");
    Nodes n;
    Schema::PhysicalDrive* nvme =
        new Schema::PhysicalDrive(RisDriveAddress("0000000000000201"), 2, 0, 0);
    n.controller->AddDevice(DevicePtr(nvme));
    Operations::ReadPhysicalDriveInfo op;
    op.visit(*n.drive);
    op.visit(*nvme);
    EXPECT_EQ("1I", StepTree::Get(*n.drive, PD::ATTR_NAME_PORT));
    EXPECT_EQ("1", StepTree::Get(*n.drive, PD::ATTR_NAME_BOX));
    EXPECT_EQ("1", StepTree::Get(*n.drive, PD::ATTR_NAME_BAY));
    // No connector name and unknown box and bay; the switch is off.
    EXPECT_EQ("-", StepTree::Get(*nvme, PD::ATTR_NAME_PORT));
    EXPECT_EQ("ATTR_VALUE_BOX_UNKNOWN", StepTree::Get(*nvme, PD::ATTR_NAME_BOX));
    EXPECT_EQ("ATTR_VALUE_BAY_UNKNOWN", StepTree::Get(*nvme, PD::ATTR_NAME_BAY));
    // With the switch off, no RIS validity is published for either drive.
    EXPECT_EQ("-", StepTree::Get(*n.drive, PD::ATTR_NAME_RIS_VALID));
}

} // namespace

