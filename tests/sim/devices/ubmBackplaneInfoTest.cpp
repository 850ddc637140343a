// BACKPLANE INFO (controller read 0x5C) of an enclosure processor: the
// records of its `ubmBackplanes` list, addressed by its device number.

#include "projects/SYSMOD/core/cisscommandhandler.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <fstream>

namespace {

using namespace Interface::SysMod;
using simdevicestest::AdapterLines;
using simdevicestest::Text;

const std::uint8_t kUbControllerLun[8] = {};

// A controller with processor 26 (two backplanes), processor 27 (no list)
// and a `controller.bmic` entry for 0x5C to device number 30; `processor`
// is spliced into processor 26's entry.
std::string UbMachine(const std::string& name, const std::string& processor) {
    const std::string path = ::testing::TempDir() + "ubm-backplanes-" + name + ".json";
    std::ofstream(path)
        << R"({"adapters":[{"path":"\\\\.\\Scsi0:","interfaces":["ciss"],)"
        << R"("controller":{"bmic":[{"opcode":92,"requestWord":30,"data":"00010000"}]},)"
        << R"("devices":[)"
        << R"({"lunAddress":"0000000000001A01","reportDeviceType":6,)" << processor << "},"
        << R"({"lunAddress":"0000000000001B01","reportDeviceType":6}]}]})";
    return path;
}

const char kUbTwoBackplanes[] = R"("ubmBackplanes":[
    {"versionMajor":1,"versionMinor":2,"programmingCaps":1,"box":3,"bays":8,
     "pciVendorId":51105,"deviceCode":305419896,"productId":"QJ-UBM-BP8",
     "productPartNumber":"QJP-1","boardPartNumber":"QJB-2","flashStatus":4},
    {"instance":7,"fields":[{"at":116,"u8":9}]}])";

// A controller read of 0x5C with the request word `word` (CDB bytes 2 to 5);
// the SCSI status is left in `status`.
std::vector<std::uint8_t> UbRead(std::uint32_t word, std::uint16_t length, std::uint8_t& status) {
    const std::uint8_t cdb[10] = {0x26,
                                  0,
                                  static_cast<std::uint8_t>(word >> 24),
                                  static_cast<std::uint8_t>(word >> 16),
                                  static_cast<std::uint8_t>(word >> 8),
                                  static_cast<std::uint8_t>(word),
                                  0x5C,
                                  static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length),
                                  0};
    MiniportContext context;
    DeviceNode node(AdapterLines("\\\\.\\Scsi0:", "0"), false);
    std::vector<std::uint8_t> data(4096, 0xEE);
    std::uint8_t sense[32] = {};
    std::uint16_t commandStatus = 0xEEEE;
    status = 0xEE;
    EXPECT_TRUE(SendCISSPassThrough(context, node, kUbControllerLun, kTransferIn, cdb, 10,
                                    data.data(), length, sense, sizeof sense, status,
                                    commandStatus));
    return data;
}

TEST(SimUbmBackplaneInfo, TheProcessorsRecordsByItsDeviceNumber) {
    sim::Machine::load(UbMachine("good", kUbTwoBackplanes));
    std::uint8_t status = 0;
    const std::vector<std::uint8_t> answer = UbRead(26, 4096, status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(2, answer[1]) << "the record count";
    const std::uint8_t* first = &answer[4];
    EXPECT_EQ((std::vector<std::uint8_t>{0, 1, 2, 1, 3, 8, 0xA1, 0xC7, 0x78, 0x56, 0x34, 0x12}),
              std::vector<std::uint8_t>(first, first + 12));
    // The texts are blank-padded to their whole width.
    EXPECT_EQ("QJ-UBM-BP8" + std::string(30, ' '), Text(first + 12, 40));
    EXPECT_EQ("QJP-1" + std::string(27, ' '), Text(first + 52, 32));
    EXPECT_EQ("QJB-2" + std::string(27, ' '), Text(first + 84, 32));
    EXPECT_EQ(4, first[116]);
    // The second record: its own instance, `fields` written over it.
    const std::uint8_t* second = &answer[4 + 117];
    EXPECT_EQ(7, second[0]);
    EXPECT_EQ(std::string(40, ' '), Text(second + 12, 40));
    EXPECT_EQ(9, second[116]);
    EXPECT_EQ(0, answer[4 + 2 * 117]) << "nothing after the records";

    // Cut to the transfer length.
    const std::vector<std::uint8_t> cut = UbRead(26, 6, status);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0xEE, cut[6]);

    // A file's own entry answers first; a processor without a list, a
    // number no device has and a word beyond 16 bits are not answered.
    EXPECT_EQ(1, UbRead(30, 4, status)[1]);
    EXPECT_EQ(0, status);
    for (std::uint32_t word : {27u, 28u, 0x1001Au}) {
        SCOPED_TRACE(word);
        UbRead(word, 4096, status);
        EXPECT_EQ(2, status);
    }
    sim::Machine::unload();
}

TEST(SimUbmBackplaneInfo, BadListsFailTheLoadNamingTheKey) {
    std::string many = R"("ubmBackplanes":[)";
    for (int i = 0; i < 256; ++i)
        many += std::string(i ? "," : "") + "{}";
    many += "]";
    struct Case {
        const char* name;
        std::string processor;
        const char* named;
    } cases[] = {
        {"long-product", R"("ubmBackplanes":[{"productId":")" + std::string(41, 'X') + R"("}])",
         "ubmBackplanes[0].productId"},
        {"long-board", R"("ubmBackplanes":[{"boardPartNumber":")" + std::string(33, 'X') + R"("}])",
         "ubmBackplanes[0].boardPartNumber"},
        {"vendor-too-big", R"("ubmBackplanes":[{"pciVendorId":65536}])",
         "ubmBackplanes[0].pciVendorId"},
        {"field-past-record", R"("ubmBackplanes":[{"fields":[{"at":116,"u16":1}]}])",
         "ubmBackplanes[0].fields[0]"},
        {"too-many", many, "ubmBackplanes"},
    };
    for (const Case& c : cases) {
        try {
            sim::Machine::load(UbMachine(c.name, c.processor));
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const sim::MachineError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.named))
                << c.name << ": " << e.what();
        }
        sim::Machine::unload();
    }
}

} // namespace
