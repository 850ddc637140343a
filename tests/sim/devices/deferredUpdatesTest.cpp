// The drive updates the controller of deferred-updates.json keeps for its
// next reboot: a packet collected in numbered segments per drive (0x36),
// checked and queued (0x37), its status record (0x27), the queued packet read
// back (0x26), and what a save, a reload and the restart make of it.

#include "sim/devices/DeferredUpdates.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Interface::SysMod;
using simdevicestest::InquiryRevision;
using simdevicestest::Text;

DeviceAddress DeferredTestAddress(const std::string& target, const std::string& kind) {
    DeviceAddressLines lines;
    lines[kLineNodePath] = "\\\\.\\Scsi0:";
    lines[kLineProtocol] = "0";
    lines[kLineProtocolAddress] = "CISS:" + target;
    lines[kLineDeviceKind] = kind;
    lines[kLineParentProtocolAddress] = "CISS:" + target;
    return JoinAddress(lines);
}

// Every BMIC command below goes to the controller; the tests reach the SAS drive as drive 4 and
// kDeferredFar as drive 258.
const DeviceAddress kDeferredController =
    DeferredTestAddress("0000000000000000", "ARRAY_CONTROLLER");
const DeviceAddress kDeferredSas = DeferredTestAddress("0000000000000401", "PHYSICAL_DRIVE");
const DeviceAddress kDeferredSata = DeferredTestAddress("0000000000000501", "PHYSICAL_DRIVE");
const DeviceAddress kDeferredFar = DeferredTestAddress("0000000000000202", "PHYSICAL_DRIVE");

// Stores v little-endian in b[at..at+3] with no bounds check; 0x01020304 becomes 04 03 02 01.
void DeferredTestPut32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Bitwise reflected CRC-32 with polynomial 0xEDB88320, an all-ones start and a final inversion;
// the ASCII bytes 123456789 give 0xCBF43926.
std::uint32_t DeferredTestCrc(const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// The four CRC-32s again, after a change to the packet.
void DeferredTestReseal(std::vector<std::uint8_t>& p) {
    // The header CRC covers bytes 12 to 47, which hold the other three CRCs at 20, 32 and 44, so
    // it is set last; the request and data lengths come from header words 28 and 40.
    const std::uint32_t requestSize = p[28] | p[29] << 8 | p[30] << 16 | std::uint32_t(p[31]) << 24;
    const std::uint32_t dataSize = p[40] | p[41] << 8 | p[42] << 16 | std::uint32_t(p[43]) << 24;
    DeferredTestPut32(p, 20, DeferredTestCrc(&p[48], 44));
    DeferredTestPut32(p, 32, DeferredTestCrc(&p[92], requestSize));
    DeferredTestPut32(p, 44, DeferredTestCrc(&p[92 + requestSize], dataSize));
    DeferredTestPut32(p, 8, DeferredTestCrc(&p[12], 36));
}

// One WRITE BUFFER record of a packet: mode, image offset and length, and
// where its data lies in the data area.
struct DeferredTestWrite {
    std::uint8_t mode;
    // Only the low 24 bits of offset and length reach the CDB; length and dataOffset also go to
    // record bytes 12 and 8 and point into the data area.
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t dataOffset;
};

// A packet as the host builds it: header, status and request parts, a
// REQUEST SENSE, the writes, and `dataSize` bytes of data; `spoil` changes it
// before the CRCs are set (or after, for `spoilAfter`).
std::vector<std::uint8_t>
DeferredTestPacket(const std::vector<DeferredTestWrite>& writes, std::uint32_t dataSize,
                   const std::function<void(std::vector<std::uint8_t>&)>& spoilAfter = nullptr) {
    // One record more than the writes, for the leading REQUEST SENSE; two writes give count 3,
    // requestSize 112 + 3 * 40 = 232 and data from byte 324.
    const std::uint32_t count = static_cast<std::uint32_t>(writes.size()) + 1;
    const std::uint32_t requestSize = 112 + 40 * count;
    // A 92-byte lead (the 48-byte header and the 44-byte status part), then the request, then the
    // data; every byte not set below stays zero.
    std::vector<std::uint8_t> p(92 + requestSize + dataSize, 0);
    DeferredTestPut32(p, 0, 0x436C4272);
    DeferredTestPut32(p, 4, 48);
    DeferredTestPut32(p, 12, 48);
    DeferredTestPut32(p, 16, 44);
    DeferredTestPut32(p, 24, 92);
    DeferredTestPut32(p, 28, requestSize);
    DeferredTestPut32(p, 36, 92 + requestSize);
    DeferredTestPut32(p, 40, dataSize);
    DeferredTestPut32(p, 48, 44);
    // Status word at byte 56; after the update runs, the record's bytes 8..11, which are these
    // packet bytes, read back as zero.
    DeferredTestPut32(p, 56, 1);
    DeferredTestPut32(p, 60, 2026u << 16 | 12 << 8 | 13);
    std::memcpy(&p[76], "QJ01", 4);
    DeferredTestPut32(p, 92, 112);
    DeferredTestPut32(p, 96, 4);
    std::memcpy(&p[92 + 76], "QJ01", 4);
    DeferredTestPut32(p, 92 + 100, 112);
    DeferredTestPut32(p, 92 + 104, count);
    DeferredTestPut32(p, 92 + 108, 40);
    // The first record starts at 92 + 112; the REQUEST SENSE keeps 6 at byte 23 and opcode 0x03 at
    // byte 24, where each write record puts 10 and its 10-byte CDB.
    std::size_t at = 204;
    p[at] = 'S';
    p[at + 23] = 6;
    p[at + 24] = 0x03;
    for (const DeferredTestWrite& w : writes) {
        at += 40;
        p[at] = 'S';
        p[at + 1] = 60;
        DeferredTestPut32(p, at + 4, 4);
        DeferredTestPut32(p, at + 8, w.dataOffset);
        DeferredTestPut32(p, at + 12, w.length);
        p[at + 23] = 10;
        const std::uint8_t cdb[10] = {0x3B,
                                      w.mode,
                                      0,
                                      static_cast<std::uint8_t>(w.offset >> 16),
                                      static_cast<std::uint8_t>(w.offset >> 8),
                                      static_cast<std::uint8_t>(w.offset),
                                      static_cast<std::uint8_t>(w.length >> 16),
                                      static_cast<std::uint8_t>(w.length >> 8),
                                      static_cast<std::uint8_t>(w.length),
                                      0};
        std::memcpy(&p[at + 24], cdb, sizeof cdb);
    }
    for (std::uint32_t i = 0; i < dataSize; ++i)
        p[92 + requestSize + i] = static_cast<std::uint8_t>(i * 7);
    DeferredTestPut32(p, 20, DeferredTestCrc(&p[48], 44));
    DeferredTestPut32(p, 32, DeferredTestCrc(&p[92], requestSize));
    DeferredTestPut32(p, 44, DeferredTestCrc(&p[92 + requestSize], dataSize));
    DeferredTestPut32(p, 8, DeferredTestCrc(&p[12], 36));
    // spoilAfter sees the sealed packet, so its change stays a CRC mismatch unless it reseals, as
    // some rows below do.
    if (spoilAfter)
        spoilAfter(p);
    return p;
}

// A mode 7 packet for `size` bytes in 32768-byte pieces.
std::vector<std::uint8_t> DeferredTestMode7(std::uint32_t size) {
    std::vector<DeferredTestWrite> writes;
    // Data offset equals image offset, so the data area holds the image in order; 40000 gives
    // writes of 32768 and 7232, and 70000 gives 32768, 32768 and 4464.
    for (std::uint32_t off = 0; off < size; off += 32768)
        writes.push_back({7, off, std::min<std::uint32_t>(32768, size - off), off});
    return DeferredTestPacket(writes, size);
}

// 0 when GOOD, else sense key << 8 | ASC.
int DeferredTestBmic(bool write, std::uint8_t opcode, std::uint32_t word, std::uint8_t high,
                     std::vector<std::uint8_t>& data, std::uint32_t lengthOverride = 0) {
    // Zeroed sense, so a GOOD answer leaves nothing to read. The result puts the sense key (low
    // nibble of byte 2) over the ASC (byte 12): 0x0526 is key 5 with ASC 0x26.
    std::uint8_t sense[32] = {};
    Command::BmicRequest r{};
    r.transferKind = write ? kTransferOut : kTransferIn;
    r.timeout = 10;
    r.opcode = opcode;
    r.requestWord = word;
    r.requestByte2 = high;
    r.data = data.data();
    r.dataLength = static_cast<std::uint32_t>(data.size());
    r.sense = sense;
    r.senseLength = sizeof sense;
    r.transferLengthOverride = lengthOverride;
    // A send that fails outright fails the test, yet the status is still read from r.
    EXPECT_TRUE(SendBMICCommand(kDeferredController, &r));
    return r.scsiStatus == 0 ? 0 : (sense[2] & 0x0F) << 8 | sense[12];
}

// The packet in 32768-byte segments (the last padded with zeros), then the
// queue command with `value`; the first outcome that is not GOOD.
int DeferredTestQueue(std::uint16_t drive, const std::vector<std::uint8_t>& packet,
                      std::uint32_t value = 2) {
    // A 40324-byte packet gives n = 2. The word carries the drive's low byte in bits 24-31, n in
    // 16-23 and the 1-based index in 8-15, so n must stay below 256; the high byte goes in
    // requestByte2.
    const std::uint32_t n = static_cast<std::uint32_t>((packet.size() + 32767) / 32768);
    for (std::uint32_t i = 1; i <= n; ++i) {
        std::vector<std::uint8_t> segment(32768, 0);
        const std::size_t from = (i - 1) * 32768u;
        std::copy(packet.begin() + from,
                  packet.begin() + std::min<std::size_t>(packet.size(), from + 32768),
                  segment.begin());
        const int outcome = DeferredTestBmic(true, 0x36, (drive & 0xFFu) << 24 | n << 16 | i << 8,
                                             static_cast<std::uint8_t>(drive >> 8), segment);
        // A refused segment ends the run, so neither the later segments nor the queue command are
        // sent.
        if (outcome != 0)
            return outcome;
    }
    std::vector<std::uint8_t> queued(4, 0);
    // The value is copied in host byte order; on a little-endian host 2 becomes 2, 0, 0, 0, as the
    // hand-built command further down spells out.
    std::memcpy(queued.data(), &value, 4);
    return DeferredTestBmic(true, 0x37, (drive & 0xFFu) << 24,
                            static_cast<std::uint8_t>(drive >> 8), queued);
}

std::vector<std::uint8_t> DeferredTestRecord(std::uint16_t drive) {
    // The 0xEE fill keeps a byte the controller leaves unwritten from passing for zero or for the
    // record; the read must answer GOOD even with nothing queued.
    std::vector<std::uint8_t> record(156, 0xEE);
    EXPECT_EQ(0, DeferredTestBmic(false, 0x27, (drive & 0xFFu) << 24,
                                  static_cast<std::uint8_t>(drive >> 8), record));
    return record;
}

// What the controller holds for the drive, read back as the host asks for
// it: the whole drive number in the request word, 1 in CDB byte 9 and a
// transfer length of 1.
std::vector<std::uint8_t> DeferredTestReadBack(std::uint16_t drive) {
    std::vector<std::uint8_t> held(32768, 0xEE);
    // Unlike 0x36, 0x37 and 0x27, the drive number is not shifted into the top byte; a missing
    // override or a 0 in byte 9 is refused with 0x0524, as the first test shows.
    EXPECT_EQ(0, DeferredTestBmic(false, 0x26, drive, 1, held, 1));
    return held;
}

std::vector<std::uint8_t> DeferredTestPadded(std::vector<std::uint8_t> packet) {
    // resize cuts a longer packet to its first 32768 bytes and zero-fills a shorter one, which is
    // what the read-back answers.
    packet.resize(32768, 0);
    return packet;
}

class SimDeferredUpdates : public simdevicestest::MachineTest {
protected:
    // Each test works on its own copy of the fixture, in a folder named after the test plus a
    // random number, so no save touches the fixture or another test's file.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder =
            std::filesystem::temp_directory_path() / ("sim-deferred-" + std::string(info->name()) +
                                                      "-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder);
        path = folder / "machine.json";
        std::filesystem::copy_file(
            std::string(CP_TEST_FIXTURES) + "/machines/deferred-updates.json", path);
        sim::Machine::load(path.string());
    }
    void TearDown() override {
        simdevicestest::MachineTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // Saves first, because a load alone starts again from the file and would drop what the
    // commands changed; the JSON returned is the first adapter as written to disk.
    nlohmann::json SaveAndReload() {
        sim::Machine::instance().save();
        sim::Machine::load(path.string());
        nlohmann::json j;
        std::ifstream(path) >> j;
        return j["adapters"][0];
    }
    std::filesystem::path folder, path;
};

TEST_F(SimDeferredUpdates, QueuedDeferredUpdateWaitsForTheRestart) {
    const std::vector<std::uint8_t> packet = DeferredTestMode7(40000);
    ASSERT_GT(packet.size(), 32768u);
    EXPECT_EQ(0, DeferredTestQueue(4, packet));
    // The status record is packet bytes 48 to 203, the 44-byte status part plus the 112-byte
    // request head.
    const std::vector<std::uint8_t> record(packet.begin() + 48, packet.begin() + 204);
    EXPECT_EQ(record, DeferredTestRecord(4));
    EXPECT_EQ(std::vector<std::uint8_t>(156, 0), DeferredTestRecord(5)) << "no record: zeros";
    EXPECT_EQ("QJ01", InquiryRevision(kDeferredSas));
    // The read-back answers the packet's first 32 KiB; a drive with nothing
    // queued reads zeros; a read with another transfer length is refused.
    const std::vector<std::uint8_t> head(packet.begin(), packet.begin() + 32768);
    EXPECT_EQ(head, DeferredTestReadBack(4));
    EXPECT_EQ(std::vector<std::uint8_t>(32768, 0), DeferredTestReadBack(5));
    std::vector<std::uint8_t> wrong(32768, 0);
    EXPECT_EQ(0x0524, DeferredTestBmic(false, 0x26, 4, 1, wrong));
    EXPECT_EQ(0x0524, DeferredTestBmic(false, 0x26, 4, 0, wrong, 1));

    nlohmann::json saved = SaveAndReload();
    // devices[0] is the drive reached as 4; the controller keeps its queued packet under drive 4
    // in the saved file.
    EXPECT_EQ(true, saved["devices"][0]["download"]["pending"]);
    EXPECT_EQ(4, saved["controller"]["deferredUpdates"][0]["drive"]);
    EXPECT_EQ(record, DeferredTestRecord(4));
    EXPECT_EQ(head, DeferredTestReadBack(4));
    EXPECT_EQ("QJ01", InquiryRevision(kDeferredSas));

    sim::Machine::instance().restart();
    EXPECT_EQ("QJ02", InquiryRevision(kDeferredSas));
    std::vector<std::uint8_t> done = record;
    // Record bytes 8..11 are packet bytes 56..59, built as 1; once the update has run they read 0
    // and the rest stays as queued.
    std::fill(done.begin() + 8, done.begin() + 12, 0); // dwStatus: ran
    EXPECT_EQ(done, DeferredTestRecord(4));
    EXPECT_EQ(std::vector<std::uint8_t>(32768, 0), DeferredTestReadBack(4)) << "it ran";
    saved = SaveAndReload();
    EXPECT_FALSE(saved["controller"]["deferredUpdates"][0].contains("packet"));
    EXPECT_EQ("QJ02", saved["devices"][0]["inquiry"]["revision"]);
    EXPECT_EQ(false, saved["devices"][0]["download"]["pending"]);
    EXPECT_EQ("QJ02", InquiryRevision(kDeferredSas));
    EXPECT_EQ(done, DeferredTestRecord(4));
}

TEST_F(SimDeferredUpdates, SataModeFourteenAndAFarDriveNumber) {
    // A SATA drive's image size is its ATA download's; mode 14 needs the
    // activation record after it.
    EXPECT_EQ(0x0526, DeferredTestQueue(5, DeferredTestPacket({{14, 0, 8192, 0}}, 8192)));
    EXPECT_EQ(
        0, DeferredTestQueue(5, DeferredTestPacket({{14, 0, 8192, 0}, {0x0F, 0, 0, 8192}}, 8192)));
    // Drive 258: the low byte in the word, the high byte in CDB byte 9.
    EXPECT_EQ(0, DeferredTestQueue(258, DeferredTestMode7(70000)));
    // Drive 2 shares the low byte but stays empty, so the high byte keeps the two apart.
    EXPECT_EQ(std::vector<std::uint8_t>(156, 0), DeferredTestRecord(2));
    const nlohmann::json saved = SaveAndReload();
    // devices[1], the drive reached as 5, keeps its download under its ata object; devices[2] is
    // the drive reached as 258.
    EXPECT_EQ(true, saved["devices"][1]["ata"]["download"]["pending"]);
    EXPECT_EQ(true, saved["devices"][2]["download"]["pending"]);
    sim::Machine::instance().restart();
    EXPECT_EQ("QJ03", InquiryRevision(kDeferredFar));
    EXPECT_EQ("QJA2", SaveAndReload()["devices"][1]["ata"]["firmware"]);
}

TEST_F(SimDeferredUpdates, EveryDownloadTheControllerRuns) {
    struct Row {
        const char* what;
        std::vector<DeferredTestWrite> writes;
    };
    // Each row's writes cover the 40000-byte image in offset order; 0x2D is mode 0x0D with bit 5
    // set, and each 0x0F record has length 0.
    const Row rows[] = {
        {"mode 5 in one command", {{5, 0, 40000, 0}}},
        {"mode 7 in pieces", {{7, 0, 32768, 0}, {7, 32768, 7232, 32768}}},
        {"mode 0x0D with activation events, then 0x0F",
         {{0x2D, 0, 32768, 0}, {0x2D, 32768, 7232, 32768}, {0x0F, 0, 0, 40000}}},
        {"mode 0x0E, then 0x0F", {{14, 0, 20000, 0}, {14, 20000, 20000, 20000}, {0x0F, 0, 0, 0}}},
        // Activated by the controller itself: no 0x0F follows.
        {"mode 239", {{0xEF, 0, 32768, 0}, {0xEF, 32768, 7232, 32768}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row loads the unsaved file again, so the previous row's update is gone and the
        // drive starts from QJ01.
        sim::Machine::load(path.string());
        const std::vector<std::uint8_t> packet = DeferredTestPacket(row.writes, 40000);
        ASSERT_EQ(0, DeferredTestQueue(4, packet));
        EXPECT_EQ(DeferredTestPadded(packet), DeferredTestReadBack(4));
        EXPECT_EQ("QJ01", InquiryRevision(kDeferredSas));
        sim::Machine::instance().restart();
        EXPECT_EQ("QJ02", InquiryRevision(kDeferredSas));
    }
}

TEST_F(SimDeferredUpdates, HeadLimitFollowsTheControllersFlashFeatures) {
    // 41 instructions: a head of 1844 bytes.
    std::vector<DeferredTestWrite> writes;
    for (std::uint32_t off = 0; off < 40000; off += 1000)
        writes.push_back({7, off, 1000, off});
    const std::vector<std::uint8_t> packet = DeferredTestPacket(writes, 40000);
    EXPECT_EQ(0x0526, DeferredTestQueue(4, packet));
    EXPECT_EQ("a head of 1844 bytes, more than the controller's 1024",
              sim::devices::deferredPacketFault(packet, 40000, 1024));
    // Bit 8 of the flash features at 286 of identify: room for 4 KiB.
    nlohmann::json file;
    std::ifstream(path) >> file;
    // Replaces the identify fields with one u32 of 0x100 at byte 286, written straight to the file
    // and loaded without a save.
    file["adapters"][0]["controller"]["identify"]["fields"] = {{{"at", 286}, {"u32", 0x100}}};
    std::ofstream(path) << file.dump();
    sim::Machine::load(path.string());
    EXPECT_EQ(0, DeferredTestQueue(4, packet));
    // The largest head a 4 KiB controller takes: 97 instructions.
    writes.clear();
    // 96 writes plus the REQUEST SENSE give 92 + 112 + 97 * 40 = 4084, within 4096; one more write
    // makes 4124.
    for (std::uint32_t off = 0; off < 9600; off += 100)
        writes.push_back({7, off, 100, off});
    EXPECT_EQ("", sim::devices::deferredPacketFault(DeferredTestPacket(writes, 9600), 9600, 4096));
    writes.push_back({7, 9600, 100, 9600});
    EXPECT_NE("", sim::devices::deferredPacketFault(DeferredTestPacket(writes, 9700), 9700, 4096));
}

TEST_F(SimDeferredUpdates, RefusedDeferredUpdatesChangeNothing) {
    using Spoil = std::function<void(std::vector<std::uint8_t>&)>;
    const std::vector<DeferredTestWrite> whole = {{7, 0, 32768, 0}, {7, 32768, 7232, 32768}};
    struct Row {
        const char* what;
        std::vector<DeferredTestWrite> writes;
        std::uint32_t dataSize;
        Spoil spoil;
    };
    // The first four spoils each flip one byte inside one CRC's range (header 12..47, status
    // 48..91, request from 92, data at the end); byte 0 lies outside every CRC, so only the
    // signature check sees it. Rows without a spoil are sealed correctly and fail on their
    // content.
    const Row rows[] = {
        {"header CRC", whole, 40000, [](std::vector<std::uint8_t>& p) { p[8] ^= 1; }},
        {"status CRC", whole, 40000, [](std::vector<std::uint8_t>& p) { p[60] ^= 1; }},
        {"request CRC", whole, 40000, [](std::vector<std::uint8_t>& p) { p[92 + 40] ^= 1; }},
        {"data CRC", whole, 40000, [](std::vector<std::uint8_t>& p) { p[p.size() - 1] ^= 1; }},
        {"signature", whole, 40000, [](std::vector<std::uint8_t>& p) { p[0] = 0; }},
        {"short of the image", {{7, 0, 32768, 0}}, 32768, nullptr},
        {"out of offset order", {{7, 32768, 7232, 32768}, {7, 0, 32768, 0}}, 40000, nullptr},
        {"mode 6", {{6, 0, 40000, 0}}, 40000, nullptr},
        {"mode 5 in two pieces", {{5, 0, 32768, 0}, {5, 32768, 7232, 32768}}, 40000, nullptr},
        {"mode 0x0D without its activation",
         {{13, 0, 32768, 0}, {13, 32768, 7232, 32768}},
         40000,
         nullptr},
        {"mode 239 and mode 7 in one packet",
         {{0xEF, 0, 32768, 0}, {7, 32768, 7232, 32768}},
         40000,
         nullptr},
        {"an activation after mode 7", {{7, 0, 40000, 0}, {0x0F, 0, 0, 40000}}, 40000, nullptr},
        {"an activation that carries data", {{14, 0, 40000, 0}, {0x0F, 0, 16, 0}}, 40000, nullptr},
        {"a head of 1844 bytes for a controller of 1 KiB",
         [] {
             std::vector<DeferredTestWrite> w;
             for (std::uint32_t off = 0; off < 40000; off += 1000)
                 w.push_back({7, off, 1000, off});
             return w;
         }(),
         40000, nullptr},
        {"controller instruction 0", whole, 40000,
         [](std::vector<std::uint8_t>& p) {
             // Turns the leading REQUEST SENSE into a 'C' record and reseals, so only the record's
             // content can be refused.
             p[204] = 'C';
             p[204 + 23] = 1;
             p[204 + 24] = 0;
             DeferredTestReseal(p);
         }},
        {"an instruction of neither kind", whole, 40000,
         [](std::vector<std::uint8_t>& p) {
             p[204] = 'X';
             DeferredTestReseal(p);
         }},
        {"data beyond the packet", {{7, 0, 32768, 0}, {7, 32768, 7232, 40000}}, 40000, nullptr},
        {"record count beyond the request", whole, 40000,
         [](std::vector<std::uint8_t>& p) {
             // The request CRC is redone over the real 232 bytes (112 + 3 * 40), then the header
             // CRC, since word 32 lies inside 12..47.
             DeferredTestPut32(p, 92 + 104, 0x10000000);
             DeferredTestPut32(p, 32, DeferredTestCrc(&p[92], 112 + 120));
             DeferredTestPut32(p, 8, DeferredTestCrc(&p[12], 36));
         }},
        {"data size beyond the packet", whole, 40000,
         [](std::vector<std::uint8_t>& p) {
             // Only the header CRC is redone; the data CRC at 44 still matches the 40000 real
             // bytes, so the size alone is wrong.
             DeferredTestPut32(p, 40, 0xFFFFFFF0u);
             DeferredTestPut32(p, 8, DeferredTestCrc(&p[12], 36));
         }},
    };
    // All rows use drive 4 with no reload, so a refused packet must also leave nothing behind for
    // the next row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(0x0526,
                  DeferredTestQueue(4, DeferredTestPacket(row.writes, row.dataSize, row.spoil)));
        EXPECT_EQ(std::vector<std::uint8_t>(156, 0), DeferredTestRecord(4));
        EXPECT_EQ(std::vector<std::uint8_t>(32768, 0), DeferredTestReadBack(4));
    }
    // Another value than 2 is taken and does nothing.
    EXPECT_EQ(0, DeferredTestQueue(4, DeferredTestMode7(40000), 1));
    EXPECT_EQ(std::vector<std::uint8_t>(156, 0), DeferredTestRecord(4));
    // A segment out of order starts the collection over; the queue then has
    // nothing whole.
    std::vector<std::uint8_t> segment(32768, 0);
    // Segment 1 of 2 is taken and segment 3 of 2 refused; segment 2 is then refused too, as the
    // collection has started over and waits for segment 1.
    EXPECT_EQ(0, DeferredTestBmic(true, 0x36, 4u << 24 | 2 << 16 | 1 << 8, 0, segment));
    EXPECT_EQ(0x0526, DeferredTestBmic(true, 0x36, 4u << 24 | 2 << 16 | 3 << 8, 0, segment));
    EXPECT_EQ(0x0526, DeferredTestBmic(true, 0x36, 4u << 24 | 2 << 16 | 2 << 8, 0, segment));
    std::vector<std::uint8_t> two = {2, 0, 0, 0};
    EXPECT_EQ(0x0526, DeferredTestBmic(true, 0x37, 4u << 24, 0, two));

    // A restart with nothing queued keeps the revision, and the saved file gets neither a
    // deferredUpdates entry nor a pending flag.
    sim::Machine::instance().restart();
    EXPECT_EQ("QJ01", InquiryRevision(kDeferredSas));
    const nlohmann::json saved = SaveAndReload();
    EXPECT_FALSE(saved["controller"].contains("deferredUpdates"));
    EXPECT_FALSE(saved["devices"][0]["download"].contains("pending"));
}

} // namespace
