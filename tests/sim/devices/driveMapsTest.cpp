#include "projects/SYSMOD/core/cisscommandhandler.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <cstring>
#include <fstream>

namespace {

using namespace Interface::SysMod;
using simdevicestest::AdapterLines;
using simdevicestest::Text;

const std::uint8_t kDmControllerLun[8] = {};

struct DriveMaps : simdevicestest::MachineTest {
    void SetUp() override { Load("controller-drive-maps.json"); }

    // A controller read on the adapter at `path`; the answer, or nothing
    // with the SCSI status left in `status`.
    std::vector<std::uint8_t> DmRead(const std::string& path, std::uint8_t opcode,
                                     std::uint16_t number, std::uint16_t length,
                                     std::uint8_t lun = 0) {
        const std::uint8_t cdb[10] = {0x26,
                                      0,
                                      static_cast<std::uint8_t>(number & 0xFF),
                                      lun,
                                      0,
                                      static_cast<std::uint8_t>(opcode == 0x65 ? number : 0),
                                      opcode,
                                      static_cast<std::uint8_t>(length >> 8),
                                      static_cast<std::uint8_t>(length),
                                      static_cast<std::uint8_t>(number >> 8)};
        // The box index is the request word: CDB bytes 2 to 5, big-endian.
        std::uint8_t sent[10];
        std::memcpy(sent, cdb, 10);
        if (opcode == 0x65) {
            sent[2] = 0;
            sent[9] = 0;
        }
        MiniportContext context;
        DeviceNode node(AdapterLines(path, "0"), false);
        std::vector<std::uint8_t> data(length, 0xEE);
        std::uint8_t sense[32] = {};
        std::uint16_t commandStatus = 0xEEEE;
        status = 0xEE;
        EXPECT_TRUE(SendCISSPassThrough(context, node, kDmControllerLun, kTransferIn, sent, 10,
                                        data.data(), static_cast<std::uint32_t>(data.size()), sense,
                                        sizeof sense, status, commandStatus));
        return data;
    }
    std::uint8_t status = 0;
};

std::uint32_t DmLittle(const std::vector<std::uint8_t>& d, std::size_t at, int width) {
    std::uint32_t v = 0;
    for (int i = width; i-- > 0;)
        v = v << 8 | d[at + i];
    return v;
}

std::vector<std::uint8_t> DmBytes(const std::vector<std::uint8_t>& d, std::size_t at,
                                  std::size_t n) {
    return std::vector<std::uint8_t>(d.begin() + at, d.begin() + at + n);
}

TEST_F(DriveMaps, IdentifyMapsFromTheDevicesNumbers) {
    const auto id = DmRead("\\\\.\\Scsi0:", 0x11, 0, 1024);
    ASSERT_EQ(0, status);
    // Present: 0, 3, 4, 9, 10 (the expander at 6 is no drive); non-disk: the
    // tape at 10 and the device whose own type is tape at 4.
    EXPECT_EQ((std::vector<std::uint8_t>{0x19, 0x06, 0}), DmBytes(id, 54, 3));
    EXPECT_EQ((std::vector<std::uint8_t>{0x10, 0x04, 0}), DmBytes(id, 86, 3));
    EXPECT_EQ(2, id[160]) << "box count";

    // Above 128 drives: the present map at the offset held at 162, the
    // non-disk map at the one held at 166, (300 + 7) / 8 bytes each.
    const auto wide = DmRead("\\\\.\\Scsi1:", 0x11, 0, 1024);
    const std::size_t present = DmLittle(wide, 162, 2), nonDisk = DmLittle(wide, 166, 2);
    EXPECT_EQ(700u, present);
    EXPECT_EQ(738u, nonDisk);
    EXPECT_EQ(0x04, wide[present]);      // drive 2
    EXPECT_EQ(0x21, wide[present + 32]); // 256 and 261
    EXPECT_EQ(0x01, wide[nonDisk + 32]); // the tape at 256
    EXPECT_EQ(0x00, wide[nonDisk]);
    EXPECT_EQ(0x04, wide[54]) << "the 16-byte map keeps the first 128";
}

TEST_F(DriveMaps, BoxesCarryTheirNumberBaysAndDeviceMaps) {
    const auto box = DmRead("\\\\.\\Scsi0:", 0x65, 1, 1537);
    ASSERT_EQ(0, status);
    EXPECT_EQ(2, box[105]);
    EXPECT_EQ(8, box[266]);
    EXPECT_EQ(1, box[36]);
    EXPECT_EQ(1537u, DmLittle(box, 412, 4));
    EXPECT_EQ((std::vector<std::uint8_t>{0x01, 0x02, 0}), DmBytes(box, 216, 3)); // 0 and 9
    EXPECT_EQ((std::vector<std::uint8_t>{0x00, 0x04, 0}), DmBytes(box, 232, 3)); // tape 10
    const auto second = DmRead("\\\\.\\Scsi0:", 0x65, 2, 1537);
    EXPECT_EQ(3, second[105]);
    EXPECT_EQ(0, second[36]);
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0}), DmBytes(second, 216, 2));
    EXPECT_EQ((std::vector<std::uint8_t>{0x10, 0}), DmBytes(second, 232, 2));

    // Above 128 drives the maps follow the 1537 bytes, and the record says
    // how long it has become.
    const auto wide = DmRead("\\\\.\\Scsi1:", 0x65, 1, 2048);
    EXPECT_EQ(1537u + 2 * 38, DmLittle(wide, 412, 4));
    const std::size_t drives = DmLittle(wide, 405, 2), nonDisk = DmLittle(wide, 407, 2);
    EXPECT_EQ(1537u, drives);
    EXPECT_EQ(1575u, nonDisk);
    EXPECT_EQ(0x20, wide[drives + 32]);  // 261
    EXPECT_EQ(0x01, wide[nonDisk + 32]); // the tape at 256
}

TEST_F(DriveMaps, SpecialInquiryByDeviceNumber) {
    // Device 0x0105: low byte in CDB byte 2, high byte in byte 9.
    const auto disk = DmRead("\\\\.\\Scsi1:", 0x92, 0x0105, 802);
    ASSERT_EQ(0, status);
    EXPECT_EQ(0, disk[14]);
    EXPECT_EQ("SIMDISK ", Text(&disk[22], 8));
    EXPECT_EQ("SD-2400 SAS     ", Text(&disk[30], 16));
    EXPECT_EQ("B1  ", Text(&disk[46], 4));
    EXPECT_EQ(0, disk[280]);
    EXPECT_EQ(std::string("SIM00261\0", 9), Text(&disk[284], 9));
    EXPECT_EQ(std::string("ZDISK\0\0\0", 8), Text(&disk[554], 8));
    EXPECT_EQ("SD-2400 SAS     ", Text(&disk[562], 16));
    EXPECT_EQ("B1  ", Text(&disk[578], 4));

    // A device in KWOV mode presents type 5 and is a tape itself.
    const auto kwov = DmRead("\\\\.\\Scsi0:", 0x92, 4, 802);
    EXPECT_EQ(5, kwov[14] & 0x1F);
    EXPECT_EQ(1, kwov[280]);
    EXPECT_EQ("KV-", Text(&kwov[58], 3));
    EXPECT_EQ(std::string("TAPE0004\0", 9), Text(&kwov[284], 9));

    // Cut to the transfer length; a number no device has: CHECK CONDITION.
    const auto cut = DmRead("\\\\.\\Scsi1:", 0x92, 0x0105, 16);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, cut[14]);
    DmRead("\\\\.\\Scsi1:", 0x92, 0x0077, 802);
    EXPECT_EQ(2, status);
}

TEST_F(DriveMaps, MultiActuatorDriveAnswersIdentifyForEachOfItsLuns) {
    // Drive 20: two LUNs, the LUN in CDB byte 3.
    const auto first = DmRead("\\\\.\\Scsi1:", 0x15, 20, 3072, 0);
    ASSERT_EQ(0, status);
    const auto second = DmRead("\\\\.\\Scsi1:", 0x15, 20, 3072, 1);
    ASSERT_EQ(0, status);
    EXPECT_EQ(2, first[1763]);
    EXPECT_EQ(2, second[1763]);
    // Each LUN its own unique id and what its entry writes; the rest, the
    // serial and the current revision included, is the drive's.
    EXPECT_EQ((std::vector<std::uint8_t>{0x50, 0x00, 0xC7, 0xA1, 0, 0, 0, 0x20, 0}),
              DmBytes(first, 2015, 9));
    EXPECT_EQ((std::vector<std::uint8_t>{0x50, 0x00, 0xC7, 0xA1, 0, 0, 0, 0x21, 0}),
              DmBytes(second, 2015, 9));
    EXPECT_EQ(1000u, DmLittle(second, 4, 4));
    EXPECT_EQ(std::string("DUAL0020\0", 9), Text(&second[52], 9));
    EXPECT_EQ("C4", Text(&second[92], 2));

    // A LUN the drive does not have, or any LUN but 0 of a one-LUN drive.
    DmRead("\\\\.\\Scsi1:", 0x15, 20, 3072, 2);
    EXPECT_EQ(2, status);
    DmRead("\\\\.\\Scsi1:", 0x15, 2, 3072, 1);
    EXPECT_EQ(2, status);
    DmRead("\\\\.\\Scsi1:", 0x15, 2, 3072, 0);
    EXPECT_EQ(0, status);
}

// A one-adapter machine with the given controller and devices (JSON).
std::string DmMachine(const std::string& name, const std::string& controller,
                      const std::string& devices) {
    const std::string path = ::testing::TempDir() + "drive-maps-" + name + ".json";
    std::ofstream(path) << R"({"adapters":[{"path":"\\\\.\\Scsi0:","interfaces":["ciss"],)"
                        << R"("controller":)" << controller << R"(,"devices":)" << devices << "}]}";
    return path;
}

TEST(DriveMapsLoad, CountsOfOlderFilesStayAndBadPlacementsFailTheLoad) {
    // `physicalDriveCount` keeps its present map; the devices still give the
    // non-disk map.
    sim::Machine::load(
        DmMachine("count", R"({"identify":{"physicalDriveCount":2}})",
                  R"([{"lunAddress":"0000000000000701","inquiry":{"deviceType":1}}])"));
    {
        MiniportContext context;
        DeviceNode node(AdapterLines("\\\\.\\Scsi0:", "0"), false);
        const std::uint8_t cdb[10] = {0x26, 0, 0, 0, 0, 0, 0x11, 0x04, 0x00, 0};
        std::vector<std::uint8_t> id(1024, 0xEE);
        std::uint8_t sense[32] = {}, status = 0xEE;
        std::uint16_t commandStatus = 0;
        ASSERT_TRUE(SendCISSPassThrough(context, node, kDmControllerLun, kTransferIn, cdb, 10,
                                        id.data(), 1024, sense, sizeof sense, status,
                                        commandStatus));
        EXPECT_EQ(0x03, id[54]);
        EXPECT_EQ(0x80, id[86]);
    }
    sim::Machine::unload();

    struct Case {
        const char* name;
        const char* controller;
        const char* devices;
        const char* named;
    };
    const Case cases[] = {
        {"box-beyond-128", R"({"boxes":[{"index":1}]})",
         R"([{"lunAddress":"0000000000000002","boxIndex":1}])", "boxes[0].index"},
        {"no-room-for-non-disk", R"({"identify":{"maxPhysicalDrives":2000}})",
         R"([{"lunAddress":"0000000000000001","inquiry":{"deviceType":1}}])",
         "identify.maxPhysicalDrives"},
        {"type-too-big", "{}",
         R"([{"lunAddress":"0000000000000001","specialInquiry":{"deviceType":128}}])",
         "specialInquiry.deviceType"},
        {"field-past-record", "{}",
         R"([{"lunAddress":"0000000000000001","specialInquiry":{"fields":[{"at":800,"u32":1}]}}])",
         "specialInquiry.fields[0].u32"},
        {"more-luns-than-the-drive-has", "{}",
         R"([{"lunAddress":"0000000000000001","identifyPhysical":{"lunCount":2,)"
         R"("luns":[{"serial":"A"},{"serial":"B"}]}}])",
         "identifyPhysical.luns"},
        {"more-phys-than-the-tables-hold", "{}", nullptr, "identifyPhysical.phys"},
    };
    for (const Case& c : cases) {
        try {
            // 257 phys, one more than the record's tables hold.
            std::string phys =
                R"([{"lunAddress":"0000000000000001","identifyPhysical":{"phys":[{})";
            for (int i = 1; i < 257; ++i)
                phys += ",{}";
            phys += "]}}]";
            sim::Machine::load(DmMachine(c.name, c.controller, c.devices ? c.devices : phys));
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const sim::MachineError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.named))
                << c.name << ": " << e.what();
        }
        sim::Machine::unload();
    }
}

// A drive whose vendor field is padded with NULs keeps them in what it
// says of itself, while the controller's identify record shows blanks.
TEST(DriveMapsLoad, NulPaddedVendorReadsAsBlanksInTheIdentifyModel) {
    sim::Machine::load(DmMachine(
        "nul-vendor", "{}",
        R"([{"lunAddress":"0000000000000301","inquiry":{"vendor":"QJ\u0000\u0000\u0000\u0000\u0000\u0000",)"
        R"("product":"EX0900JFAKE","revision":"QJD1"}}])"));
    auto read = [](std::uint8_t opcode, std::uint16_t length) {
        MiniportContext context;
        DeviceNode node(AdapterLines("\\\\.\\Scsi0:", "0"), false);
        const std::uint8_t cdb[10] = {0x26,   0, 3, 0, 0, 0, opcode,
                                      static_cast<std::uint8_t>(length >> 8),
                                      static_cast<std::uint8_t>(length), 0};
        std::vector<std::uint8_t> data(length, 0xEE);
        std::uint8_t sense[32] = {}, status = 0xEE;
        std::uint16_t commandStatus = 0;
        EXPECT_TRUE(SendCISSPassThrough(context, node, kDmControllerLun, kTransferIn, cdb, 10,
                                        data.data(), length, sense, sizeof sense, status,
                                        commandStatus));
        EXPECT_EQ(0, status) << int(opcode);
        return data;
    };
    const auto identify = read(0x15, 3072);
    EXPECT_EQ("QJ      EX0900JFAKE     ", Text(&identify[12], 24));
    const auto special = read(0x92, 802);
    EXPECT_EQ(std::string("QJ\0\0\0\0\0\0", 8), Text(&special[22], 8));
    EXPECT_EQ(std::string("QJ\0\0\0\0\0\0", 8), Text(&special[554], 8));
    sim::Machine::unload();
}

} // namespace
