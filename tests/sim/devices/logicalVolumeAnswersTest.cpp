// The logical volumes of logical-drives.json as SCSI devices: each answers
// at the LUN address the logical report gives it, and none joins the
// physical report. And WRITE BUFFER mode 01h, which only an enclosure
// processor takes.

#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "sim/devices/DriveAnswers.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Interface::SysMod;

class SimLogicalVolumes : public simdevicestest::MachineTest {
protected:
    // One data-in CDB to the CISS LUN address: 0 when it succeeded, else
    // the SCSI status (-1 when none came back).
    static int Read(const std::string& lun, std::vector<std::uint8_t> cdb,
                    std::vector<std::uint8_t>& data) {
        DeviceAddressLines lines = simdevicestest::AdapterLines("\\\\.\\Scsi0:", "0");
        lines[kLineProtocolAddress] = "CISS:" + lun;
        lines[kLineParentProtocolAddress] = "CISS:" + lun;
        std::uint8_t status = 0, asc = 0;
        const bool ok = simdevicestest::SendScsi(JoinAddress(lines), cdb, data, false, status, asc);
        return ok ? 0 : status != 0 ? status : -1;
    }
};

TEST_F(SimLogicalVolumes, AnswerAtTheirLunAddressOutsideThePhysicalReport) {
    Load("logical-drives.json");
    // Volume 2: its page 0x83 ends with the 4-byte designator of its number.
    std::vector<std::uint8_t> page(64, 0xEE);
    ASSERT_EQ(0, Read("0200004000000000", {0x12, 0x01, 0x83, 0x00, 64, 0x00}, page));
    EXPECT_EQ(0x83, page[1]);
    EXPECT_EQ(8, page[3]); // no WWID in the file: the number's designator alone
    EXPECT_EQ((std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x04, 0, 0, 0, 2}),
              std::vector<std::uint8_t>(page.begin() + 4, page.begin() + 12));
    std::vector<std::uint8_t> inquiry(36, 0);
    ASSERT_EQ(0, Read("0200004000000000", {0x12, 0, 0, 0, 36, 0}, inquiry));
    EXPECT_EQ("LOGICAL VOLUME  ", simdevicestest::Text(inquiry.data() + 16, 16));
    // A number the adapter has no volume for answers no data.
    std::vector<std::uint8_t> none(36, 0);
    Read("0900004000000000", {0x12, 0, 0, 0, 36, 0}, none);
    EXPECT_EQ(std::vector<std::uint8_t>(36, 0), none);

    // The physical report lists the file's devices, no volume.
    std::vector<std::uint8_t> report(8 + 24 * 64, 0);
    ASSERT_EQ(0,
              Read("0000000000000000", {0xC3, 0x02, 0, 0, 0, 0, 0, 0, 0x06, 0x08, 0, 0}, report));
    nlohmann::json file;
    std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/logical-drives.json") >> file;
    std::size_t listed = 0;
    for (const auto& d : file["adapters"][0]["devices"])
        listed += d.contains("lunAddress") ? 1 : 0;
    const std::uint32_t bytes = std::uint32_t(report[0]) << 24 | std::uint32_t(report[1]) << 16 |
                                std::uint32_t(report[2]) << 8 | report[3];
    EXPECT_EQ(listed * 24, bytes);
}

TEST(SimVendorDownloadMode, ModeOneOnlyForAnEnclosureProcessor) {
    const nlohmann::json node =
        nlohmann::json::parse(R"({"download": {"imageSize": 8, "newRevision": "B2"}})");
    for (const std::uint8_t type : {std::uint8_t{0x0D}, std::uint8_t{0x00}}) {
        SCOPED_TRACE(int(type));
        std::uint8_t inquiry[36] = {type};
        inquiry[32] = 'A';
        sim::devices::DriveAnswers answers(sim::Fields(node, "t.json", "device"), inquiry);
        std::vector<std::uint8_t> image(4, 0x5A);
        sim::devices::ScsiOutcome o;
        for (std::uint8_t offset : {0, 4}) {
            const std::uint8_t cdb[10] = {0x3B, 0x01, 0, 0, 0, offset, 0, 0, 4, 0};
            sim::devices::ScsiCommand c;
            c.cdb = cdb;
            c.cdbLength = 10;
            c.dataOut = true;
            c.data = image.data();
            c.dataLength = 4;
            ASSERT_TRUE(answers.answer(c, o));
        }
        EXPECT_EQ(type == 0x0D ? 0 : 2, o.status);
        EXPECT_EQ(type == 0x0D ? 'B' : 'A', inquiry[32]);
    }
}

} // namespace
