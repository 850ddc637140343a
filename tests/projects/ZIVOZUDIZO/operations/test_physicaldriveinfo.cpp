// The physical drive information read over hand-built identify records and
// a stub controller: identity, sizes, names and firmware rules, the marketed
// capacity and location hint, and the drive-level publishers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveidentify.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivepublishers.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"
#include "projects/ZIVOZUDIZO/operations/readphysicaldriveinfo.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/server.h"
#include "tests/fixtures/answerRecord.h"

#include <fstream>
#include <sstream>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
using Operations::AnswerView;

// A little-endian record under construction.
using DriveRecord = answertest::Record<3072>;

// A controller whose BMIC part answers from a table and records requests.
class StubController : public Schema::ArrayController {
public:
    StubController() : Schema::ArrayController("c", 32, 128, "K") {}
    bool Send(BmicCommand& command) override {
        auto& r = command.GetRequest();
        opcodes.push_back(r.opcode);
        words.push_back(r.requestWord);
        if (failing.count(r.opcode))
            return false;
        const auto given = answers.find(r.opcode);
        if (given != answers.end() && r.data)
            std::memcpy(r.data, given->second.data(),
                        std::min<std::size_t>(given->second.size(), r.dataLength));
        return true;
    }
    std::map<std::uint8_t, std::vector<std::uint8_t>> answers;
    std::set<std::uint8_t> failing;
    std::vector<int> opcodes;
    std::vector<std::uint32_t> words;
};

// A drive whose SCSI part answers VPD page 0x80 from `vpd` (fails when empty).
class StubDrive : public Schema::PhysicalDrive {
public:
    explicit StubDrive(std::uint32_t number, std::int32_t type = 0, std::uint8_t lun = 0)
        : Schema::PhysicalDrive("d", number, type, lun) {}
    bool Send(ScsiCommand& command) override {
        ++scsiSent;
        if (vpd.empty())
            return false;
        auto& r = command.GetRequest();
        std::memcpy(r.data, vpd.data(), std::min<std::size_t>(vpd.size(), r.dataLength));
        return true;
    }
    std::vector<std::uint8_t> vpd;
    int scsiSent = 0;
};

std::vector<std::uint8_t> Vpd80(const std::string& serial, int declared = -1) {
    std::vector<std::uint8_t> page(255, 0);
    page[1] = 0x80;
    page[3] = static_cast<std::uint8_t>(declared < 0 ? serial.size() : declared);
    std::memcpy(page.data() + 4, serial.data(), std::min<std::size_t>(serial.size(), 251));
    return page;
}

using answertest::Attr;

// A controller reaches its drives only as a node with a parent.
struct DriveTree {
    DevicePtr root{new Schema::Server};
    StubController* controller = new StubController;
    DevicePtr controllerNode{controller};
    StubDrive* drive;
    DevicePtr driveNode;
    explicit DriveTree(std::uint32_t number = 3, std::uint8_t lun = 0)
        : drive(new StubDrive(number, 0, lun)), driveNode(drive) {
        root->AddDevice(controllerNode);
        controllerNode->AddDevice(driveNode);
    }
    void Identify(const DriveRecord& r) { controller->answers[0x15] = r.bytes; }
    Core::OperationReturn Visit() {
        Operations::ReadPhysicalDriveInfo op;
        return op.visit(*drive);
    }
    void Set(Core::Device& d, const std::string& name, const std::string& value) {
        Core::AttributeSubscriber::SetStringAttribute(d, name, value);
    }
};

std::string Padded(const std::string& text, std::size_t width, char pad = ' ') {
    std::string out = text;
    out.resize(width, pad);
    return out;
}

// Each row starts from a fresh DriveTree and a zeroed record, so its setUp lambda is the whole
// difference from an all-zero identify answer. A value of "-" in expected means Attr reports the
// attribute as absent.
TEST(PhysicalDriveInfo, VisitTable) {
    const std::string special = Operations::kSpecialModel;
    struct Row {
        const char* what;
        std::function<void(DriveTree&, DriveRecord&)> setUp;
        std::map<std::string, std::string> expected; // "-" for absent
    };
    const Row rows[] = {
        {"4G blocks without big-drive support",
         [](DriveTree&, DriveRecord& r) {
             // Only the 32-bit count at offset 4 counts here. The total in KB is 4294967295 × 512
             // / 1024 = 2147483647.5, truncated to 2147483647. The 64-bit count at 122 is ignored
             // because the controller does not claim big-drive support.
             r.u16(2, 512).u32(4, 0xFFFFFFFFu).u64(122, 5000000000ull);
         },
         {{PD::ATTR_NAME_TOTAL_BLOCKS, "4294967295"}, {PD::ATTR_NAME_TOTAL_KB, "2147483647"}}},
        {"4G blocks with big-drive support",
         [](DriveTree& t, DriveRecord& r) {
             r.u16(2, 512).u32(4, 0xFFFFFFFFu).u64(122, 5000000000ull);
             // The record is the same as in the row above. Once the controller carries the
             // big-drive attribute, the 64-bit count at 122 wins: 5000000000 blocks, and
             // 5000000000 × 512 / 1024 = 2500000000 KB.
             t.Set(*t.controller, AC::ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED,
                   AC::ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE);
         },
         {{PD::ATTR_NAME_TOTAL_BLOCKS, "5000000000"}, {PD::ATTR_NAME_TOTAL_KB, "2500000000"}}},
        {"sizes that would wrap in 32 or 64 bits",
         [](DriveTree& t, DriveRecord& r) {
             // These are the worked numbers behind the expectations. All-ones 64-bit blocks × 4096
             // / 1024 is 18446744073709551615 × 4 = 73786976294838206460, which is past 64 bits
             // yet still expected in full. 0xFFFFFFFF at 8 × 4 gives 17179869180. 4096 shifted
             // left by the 31 at byte 1795 gives 2^43 = 8796093022208.
             r.u16(2, 4096).u32(4, 0xFFFFFFFFu).u64(122, ~0ull).u8(1795, 31).u32(8, 0xFFFFFFFFu);
             t.Set(*t.controller, AC::ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED,
                   AC::ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE);
         },
         {{PD::ATTR_NAME_TOTAL_BLOCKS, "18446744073709551615"},
          {PD::ATTR_NAME_TOTAL_KB, "73786976294838206460"},
          {PD::ATTR_NAME_RIS_KB, "17179869180"},
          {PD::ATTR_NAME_NATIVE_BLOCK_SIZE, "8796093022208"},
          {PD::ATTR_NAME_MARKETING_BLOCKS, "-"},
          {PD::ATTR_NAME_BLOCK_SIZE, "4096"}}},
        {"one LUN",
         [](DriveTree&, DriveRecord& r) { r.u8(1763, 1).u8(120, 2).u8(2015, 0xAB); },
         {{PD::ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE, "ATTR_VALUE_IS_MULTI_ACTUATOR_DRIVE_FALSE"},
          {PD::ATTR_NAME_LUN_COUNT, "1"},
          {PD::ATTR_NAME_MULTI_ACTUATOR_LUN_COUNT, "-"},
          {PD::ATTR_NAME_DRIVE_UNIQUE_ID, "AB00000000000000"}}},
        {"two LUNs",
         [](DriveTree&, DriveRecord& r) { r.u8(1763, 2).u8(120, 2).u8(2015, 0xAB).u8(2030, 0x01); },
         {{PD::ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE, "ATTR_VALUE_IS_MULTI_ACTUATOR_DRIVE_TRUE"},
          {PD::ATTR_NAME_LUN_COUNT, "2"},
          {PD::ATTR_NAME_MULTI_ACTUATOR_LUN_COUNT, "2"},
          {PD::ATTR_NAME_DRIVE_UNIQUE_ID, "AB000000000000000000000000000001"},
          {PD::ATTR_NAME_DRIVE_UNIQUE_ID_LONG, "AB000000000000000000000000000001"}}},
        {"NVMe id ending in eight zero bytes",
         [](DriveTree&, DriveRecord& r) { r.u8(120, 9).u32(116, 1).u8(2015, 0x12).u8(2022, 0x34); },
         {{PD::ATTR_NAME_INTERFACE, "ATTR_VALUE_INTERFACE_NVME_SSD"},
          {PD::ATTR_NAME_DRIVE_UNIQUE_ID, "1200000000000034"},
          {PD::ATTR_NAME_DRIVE_UNIQUE_ID_LONG, "12000000000000340000000000000000"}}},
        {"NVMe id of sixteen bytes",
         [](DriveTree&, DriveRecord& r) { r.u8(120, 9).u32(116, 1).u8(2015, 0x12).u8(2030, 0x56); },
         {{PD::ATTR_NAME_DRIVE_UNIQUE_ID, "12000000000000000000000000000056"}}},
        {"SAS id uses eight bytes",
         [](DriveTree&, DriveRecord& r) { r.u8(120, 2).u8(2015, 0x12).u8(2030, 0x56); },
         {{PD::ATTR_NAME_DRIVE_UNIQUE_ID, "1200000000000000"},
          {PD::ATTR_NAME_DRIVE_UNIQUE_ID_LONG, "12000000000000000000000000000056"}}},
        {"blank serial kept",
         [](DriveTree&, DriveRecord& r) { r.text(52, std::string(40, ' ')); },
         {{PD::ATTR_NAME_SERIAL_NUMBER, std::string(40, ' ')}}},
        {"NUL serial publishes nothing",
         [](DriveTree&, DriveRecord&) {},
         {{PD::ATTR_NAME_SERIAL_NUMBER, "-"}, {PD::ATTR_NAME_SERIAL_NUMBER_MISMATCH, "-"}}},
        {"rpm 7199",
         [](DriveTree&, DriveRecord& r) { r.u8(120, 2).u32(116, 7199); },
         {{PD::ATTR_NAME_ROTATIONAL_SPEED, "7200"},
          {PD::ATTR_NAME_MEDIA_TYPE, "ATTR_VALUE_MEDIA_TYPE_HDD"}}},
        {"rpm 15000",
         [](DriveTree&, DriveRecord& r) { r.u8(120, 2).u32(116, 15000); },
         {{PD::ATTR_NAME_ROTATIONAL_SPEED, "15000"}}},
        {"rpm 1 is a solid-state drive",
         [](DriveTree&, DriveRecord& r) { r.u8(120, 2).u32(116, 1); },
         {{PD::ATTR_NAME_ROTATIONAL_SPEED, "-"},
          {PD::ATTR_NAME_INTERFACE, "ATTR_VALUE_INTERFACE_SAS_SSD"}}},
        {"special model on QJG2 needs QJG6",
         [special](DriveTree& t, DriveRecord& r) {
             // The identify serial "S1" equals the VPD page 0x80 serial, so no mismatch is
             // expected. The firmware QJG2 is below the QJG6 minimum expected for this model.
             r.text(12, special).text(92, "QJG2").text(52, "S1");
             t.drive->vpd = Vpd80("S1");
         },
         {{PD::ATTR_NAME_MIN_GOOD_FIRMWARE_REVISION, "QJG6"},
          {PD::ATTR_NAME_DRIVE_REQUIRES_FW_UPDATE, "ATTR_VALUE_DRIVE_REQUIRES_FW_UPDATE_TRUE"},
          {PD::ATTR_NAME_SERIAL_NUMBER_MISMATCH, "ATTR_VALUE_SERIAL_NUMBER_MISMATCH_FALSE"},
          {PD::ATTR_NAME_VPD80_SERIAL_NUMBER, "S1"}}},
        {"special model on QJG6 is current",
         [special](DriveTree&, DriveRecord& r) {
             // No vpd bytes are set, so StubDrive::Send fails. With no page 0x80 serial to
             // compare, the row expects the mismatch flag TRUE rather than absent.
             r.text(12, special).text(92, "QJG6").text(52, "S1");
         },
         {{PD::ATTR_NAME_MIN_GOOD_FIRMWARE_REVISION, "-"},
          {PD::ATTR_NAME_DRIVE_REQUIRES_FW_UPDATE, "ATTR_VALUE_DRIVE_REQUIRES_FW_UPDATE_FALSE"},
          {PD::ATTR_NAME_SERIAL_NUMBER_MISMATCH, "ATTR_VALUE_SERIAL_NUMBER_MISMATCH_TRUE"}}},
        {"other model with an empty minimum",
         [](DriveTree&, DriveRecord& r) {
             // With a model other than kSpecialModel and nothing at 1764, no minimum firmware is
             // published and no update is required. The model and firmware texts are published
             // exactly as written, padding included.
             r.text(12, "ATA     OTHER").text(92, "QJG2").text(52, "S1");
         },
         {{PD::ATTR_NAME_MIN_GOOD_FIRMWARE_REVISION, "-"},
          {PD::ATTR_NAME_DRIVE_REQUIRES_FW_UPDATE, "ATTR_VALUE_DRIVE_REQUIRES_FW_UPDATE_FALSE"},
          {PD::ATTR_NAME_DRIVE_MODEL, "ATA     OTHER"},
          {PD::ATTR_NAME_FIRMWARE_REVISION, "QJG2"}}},
        {"minimum from the controller, padded",
         [](DriveTree&, DriveRecord& r) {
             // The minimum at 1764 is expected trimmed to "QJ11". The drive's own firmware keeps
             // its trailing spaces. QJ10 against QJ11 is expected to require an update.
             r.text(92, "QJ10    ").text(1764, " QJ11 ").text(52, "S1");
         },
         {{PD::ATTR_NAME_MIN_GOOD_FIRMWARE_REVISION, "QJ11"},
          {PD::ATTR_NAME_DRIVE_REQUIRES_FW_UPDATE, "ATTR_VALUE_DRIVE_REQUIRES_FW_UPDATE_TRUE"},
          {PD::ATTR_NAME_FIRMWARE_REVISION, "QJ10    "}}},
        {"VPD page length beyond its buffer",
         [](DriveTree& t, DriveRecord& r) {
             r.text(52, "S1");
             // The page declares 255 serial bytes, but only 251 fit after the 4-byte header of a
             // 255-byte page. The published serial is expected to stop at those 251.
             t.drive->vpd = Vpd80(std::string(260, 'V'), 255);
         },
         {{PD::ATTR_NAME_VPD80_SERIAL_NUMBER, std::string(251, 'V')}}},
        {"long model from the controller below P",
         [](DriveTree& t, DriveRecord& r) {
             // The text at 2560 replaces the short model at 12 only because the controller
             // advertises long product id support.
             r.text(12, "SHORT").text(2560, "LONG MODEL");
             t.Set(*t.controller, AC::ATTR_NAME_DRIVE_LONG_PRODUCT_ID_SUPPORT,
                   AC::ATTR_VALUE_DRIVE_LONG_PRODUCT_ID_SUPPORT_TRUE);
         },
         {{PD::ATTR_NAME_DRIVE_MODEL, "LONG MODEL"}}},
        {"unknown interface",
         [](DriveTree&, DriveRecord& r) { r.u8(120, 3); },
         {{PD::ATTR_NAME_INTERFACE, "ATTR_VALUE_INTERFACE_UNKNOWN"},
          {PD::ATTR_NAME_DRIVE_TYPE, "ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID"},
          {PD::ATTR_NAME_ARRAY_DRIVE, "ATTR_VALUE_ARRAY_DRIVE__HDD"}}},
        {"SAS SSD with 4K blocks",
         [](DriveTree&, DriveRecord& r) { r.u8(120, 2).u32(116, 1).u16(2, 4096); },
         {{PD::ATTR_NAME_INTERFACE, "ATTR_VALUE_INTERFACE_SAS_SSD_4K"},
          {PD::ATTR_NAME_ARRAY_DRIVE, "ATTR_VALUE_ARRAY_DRIVE_SAS_SSD_4K"}}},
        {"SATA NCQ and write-buffer modes",
         [](DriveTree&, DriveRecord& r) { r.u8(120, 1).u8(107, 0x40).u32(1932, 0x24); },
         {{PD::ATTR_NAME_NCQ_CAPABLE, "ATTR_VALUE_NCQ_CAPABLE_TRUE"},
          {PD::ATTR_NAME_NCQ_ENABLED, "ATTR_VALUE_NCQ_ENABLED_FALSE"},
          {PD::ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_D,
           "ATTR_VALUE_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_D_TRUE"},
          {PD::ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_5,
           "ATTR_VALUE_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_5_TRUE"},
          {PD::ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_7, "-"}}},
    };
    // A row failing shows its name and attribute key through the streamed messages, so one loop
    // covers every case.
    for (const Row& row : rows) {
        DriveTree t;
        DriveRecord r;
        row.setUp(t, r);
        t.Identify(r);
        // Every row expects success, including those whose records leave most fields zero.
        const Core::OperationReturn result = t.Visit();
        EXPECT_TRUE(result.IsSuccess()) << row.what;
        for (const auto& e : row.expected)
            EXPECT_EQ(e.second, Attr(*t.drive, e.first)) << row.what << ": " << e.first;
    }
}

// The tree is built with device number 1500. The identify request is expected to address drive 1,
// and the drive is expected to report 1 as its device number after the visit.
TEST(PhysicalDriveInfo, ActuatorNumberAddressesTheDrive) {
    DriveTree t(1500);
    t.Identify(DriveRecord().u8(1763, 2));
    t.Visit();
    // Guarding here keeps the indexing into opcodes and words from reading empty vectors when no
    // command was sent.
    ASSERT_FALSE(t.controller->words.empty());
    EXPECT_EQ(0x15, t.controller->opcodes[0]);
    EXPECT_EQ(1u, t.controller->words[0] >> 24); // drive number 1, LUN 0
    EXPECT_EQ(1u, t.drive->GetDeviceNumber());
}

// The three phases reuse one tree, so whatever the drive keeps between visits is what gets
// checked. The phases are a good identify, a second identify with a zero WWID, and a failed
// identify.
TEST(PhysicalDriveInfo, FailedIdentifyKeepsEarlierIdentityAndSucceeds) {
    DriveTree t;
    t.Identify(
        DriveRecord().u8(120, 2).u32(116, 7200).text(52, "SER").text(92, "QJ01").u8(142, 0x50));
    t.Visit();
    EXPECT_EQ("SER", Attr(*t.drive, PD::ATTR_NAME_SERIAL_NUMBER));
    // A later identify with a zero WWID keeps the old one.
    t.Identify(DriveRecord().u8(120, 2).u32(116, 7200).text(52, "SER").text(92, "QJ02"));
    t.Visit();
    // The 0x50 at byte 142 from the first record still shows as "5000000000000000" after a record
    // whose WWID bytes are all zero.
    EXPECT_EQ("5000000000000000", Attr(*t.drive, PD::ATTR_NAME_WWID));
    EXPECT_EQ("QJ02", Attr(*t.drive, PD::ATTR_NAME_FIRMWARE_REVISION));

    // From now on every 0x15 request returns false. The stored answer for that opcode is no longer
    // copied.
    t.controller->failing.insert(0x15);
    const Core::OperationReturn result = t.Visit();
    // A failed identify does not fail the visit. Interface, protocol and LUN count fall back to
    // unknown, other and 0. Serial and firmware keep their earlier values, and the unique id is
    // removed.
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ("ATTR_VALUE_INTERFACE_UNKNOWN", Attr(*t.drive, PD::ATTR_NAME_INTERFACE));
    EXPECT_EQ("ATTR_VALUE_PROTOCOL_OTHER", Attr(*t.drive, PD::ATTR_NAME_PROTOCOL));
    EXPECT_EQ("0", Attr(*t.drive, PD::ATTR_NAME_LUN_COUNT));
    EXPECT_EQ("SER", Attr(*t.drive, PD::ATTR_NAME_SERIAL_NUMBER));
    EXPECT_EQ("QJ02", Attr(*t.drive, PD::ATTR_NAME_FIRMWARE_REVISION));
    EXPECT_EQ("-", Attr(*t.drive, PD::ATTR_NAME_DRIVE_UNIQUE_ID));
}

// With extended drive data supported and byte 2608 set, one visit is expected to issue exactly the
// identify and then 0x84, in that order. It is also expected to send one SCSI command, the VPD
// read.
TEST(PhysicalDriveInfo, OneVisitSendsEachCommandOnce) {
    DriveTree t;
    t.Set(*t.controller, AC::ATTR_NAME_EXTENDED_DRIVE_DATA_SUPPORTED,
          AC::ATTR_VALUE_EXTENDED_DRIVE_DATA_SUPPORTED_TRUE);
    t.Identify(DriveRecord().u8(120, 2).text(52, "SER").u8(2608, 1));
    t.drive->vpd = Vpd80("SER");
    t.Visit();
    EXPECT_EQ((std::vector<int>{0x15, 0x84}), t.controller->opcodes);
    EXPECT_EQ(1, t.drive->scsiSent);
}

// The drive node has no parent, so no controller can be found. The visit still succeeds and reads
// every controller capability as false.
TEST(PhysicalDriveInfo, DriveWithoutControllerReadsCapabilitiesAsFalse) {
    StubDrive* drive = new StubDrive(2);
    // The node owns the drive, and the drive is destroyed when node leaves scope.
    DevicePtr node(drive);
    Operations::ReadPhysicalDriveInfo op;
    EXPECT_TRUE(op.visit(*drive).IsSuccess());
    EXPECT_EQ("ATTR_VALUE_INTERFACE_UNKNOWN", Attr(*drive, PD::ATTR_NAME_INTERFACE));
    EXPECT_EQ("ATTR_VALUE_DRIVE_EXPOSED_TO_OS_FALSE",
              Attr(*drive, PD::ATTR_NAME_DRIVE_EXPOSED_TO_OS));
}

// The same two actuator device numbers are added three times under one controller. Each pass
// expects the controller to still hold exactly two child nodes, and the very objects first seen on
// pass 0.
TEST(PhysicalDriveInfo, TwoActuatorDriveKeepsItsNodesAcrossReenumerations) {
    DevicePtr root(new Schema::Server);
    StubController* controller = new StubController;
    DevicePtr controllerNode(controller);
    root->AddDevice(controllerNode);
    // Byte 1763 set to 2 gives a two-LUN record, as in the "two LUNs" row of VisitTable. Every
    // drive under this controller gets the same answer.
    controller->answers[0x15] = DriveRecord().u8(1763, 2).u8(120, 2).bytes;
    const std::uint32_t numbers[] = {Schema::PhysicalDrive::MakeActuatorDeviceNumber(1, 0),
                                     Schema::PhysicalDrive::MakeActuatorDeviceNumber(1, 1)};
    std::vector<Core::Device*> first;
    for (int pass = 0; pass < 3; ++pass) {
        for (std::uint32_t n : numbers)
            controllerNode->AddDevice(
                DevicePtr(new StubDrive(n, 0, static_cast<std::uint8_t>(n % 10))));
        std::vector<Core::Device*> nodes;
        for (auto it = controllerNode->ChildrenBegin(); it != controllerNode->ChildrenEnd(); ++it) {
            nodes.push_back(it->get());
            Operations::ReadPhysicalDriveInfo op;
            // Each child is visited with its own operation, as a re-enumeration would do, before
            // the next pass adds drives again.
            op.visit(static_cast<Schema::PhysicalDrive&>(**it));
        }
        ASSERT_EQ(2u, nodes.size()) << "pass " << pass;
        if (pass == 0)
            first = nodes;
        // On pass 0 this compares first with itself. From pass 1 on it compares pointers, so equal
        // values mean the same node objects and not merely equal content.
        EXPECT_EQ(first, nodes) << "pass " << pass;
    }
}

// ---- marketed capacity and location hint -----------------------------------

TEST(MarketedCapacity, Table) {
    // A null field means the attribute is never set on the drive, which differs from setting it to
    // an empty string.
    struct Row {
        const char* total; // nullptr: no attribute
        const char* blockSize;
        std::string expected;
    };
    // As a worked case for the "cut to 512.1" row, 1000215216 × 512 = 512110190592 bytes, cut to
    // 512.1 (×1000³ bytes). Then 512.1 × 1024³ / 512 = 1073951539.2 blocks, and the expected value
    // is 1073951540. Any bad or missing input yields an empty string rather than a failure.
    const Row rows[] = {
        {"1953525168", "4096", "2147483648"},   // from the table, any block size
        {"644700", nullptr, "675840"},          // first row
        {"7814037168", nullptr, "8589934592"},  // last row
        {"1000000000", "512", "1073741830"},    // 512.0 × 1024³ / 512
        {"1000215216", nullptr, "1073951540"},  // cut to 512.1, no rounding
        {"5000", "1", "5130"},                  // a multiple of 10 still gains 10
        {nullptr, "512", ""},                   // no total
        {"1000000000", "0", ""},                // block size 0
        {"12a", "512", ""},                     // not a number
        {"", "512", ""},                        //
        {"99999999999999999999999", "512", ""}, // beyond 64 bits
    };
    // A fresh drive per row keeps attributes set by one row from reaching the next.
    for (const Row& row : rows) {
        StubDrive drive(1);
        if (row.total)
            Core::AttributeSubscriber::SetStringAttribute(drive, PD::ATTR_NAME_TOTAL_BLOCKS,
                                                          row.total);
        if (row.blockSize)
            Core::AttributeSubscriber::SetStringAttribute(drive, PD::ATTR_NAME_BLOCK_SIZE,
                                                          row.blockSize);
        EXPECT_EQ(row.expected, Operations::GetMarketedDriveCapacity(drive))
            << (row.total ? row.total : "(none)");
    }
}

// Only the nemble controller name yields a hint, and only for box "0" with bay "6" or "7". Box and
// bay are compared as text, so "00" or "06" give no hint. A missing bay, another controller name
// and a null controller pointer also give none.
TEST(MarketedCapacity, LocationHintTable) {
    struct Row {
        const char* name;
        const char* box;
        const char* bay;
        const char* expected;
    };
    // The name is held in a std::string so the c_str pointers stored in rows stay valid for the
    // loop.
    const std::string nemble = AC::ATTR_VALUE_CONTROLLER_NAME_NEMBLE;
    const Row rows[] = {
        {nemble.c_str(), "0", "6", "ATTR_VALUE_LOCATION_HINT_FARTHEST_FROM_MEMORY"},
        {nemble.c_str(), "0", "7", "ATTR_VALUE_LOCATION_HINT_CLOSEST_TO_MEMORY"},
        {nemble.c_str(), "00", "6", "ATTR_VALUE_LOCATION_HINT_NONE"},
        {nemble.c_str(), "0", "06", "ATTR_VALUE_LOCATION_HINT_NONE"},
        {nemble.c_str(), "0", nullptr, "ATTR_VALUE_LOCATION_HINT_NONE"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100, "0", "6", "ATTR_VALUE_LOCATION_HINT_NONE"},
    };
    for (const Row& row : rows) {
        DevicePtr controller(new StubController);
        Core::AttributeSubscriber::SetStringAttribute(*controller, AC::ATTR_NAME_CONTROLLER_NAME,
                                                      row.name);
        StubDrive drive(1);
        Core::AttributeSubscriber::SetStringAttribute(drive, PD::ATTR_NAME_BOX, row.box);
        if (row.bay)
            Core::AttributeSubscriber::SetStringAttribute(drive, PD::ATTR_NAME_BAY, row.bay);
        EXPECT_EQ(row.expected, Operations::GetLocationHint(controller, drive))
            << row.box << "/" << (row.bay ? row.bay : "-");
    }
    StubDrive drive(1);
    // An empty DevicePtr stands for a drive with no controller and is expected to give no hint,
    // not a crash.
    EXPECT_EQ("ATTR_VALUE_LOCATION_HINT_NONE", Operations::GetLocationHint(DevicePtr(), drive));
}

// ---- drive publishers --------------------------------------------------------

TEST(DriveHealthLogs, NVMeLogs) {
    // BytesToHexStringReversed prints the last byte first, so {1, 2, 3} becomes "030201". The log
    // fields below are read the same way.
    const unsigned char three[] = {1, 2, 3};
    EXPECT_EQ("030201", Common::BytesToHexStringReversed(three, 3, ""));

    DriveRecord answer(1024);
    // The health log sits at offset 0 and the extended log at offset 512 of one 1024-byte answer.
    // Bytes 1 and 2 at 32 make the data-units-read field. The u16 at 1 is 310. 0xAB at 512+81 and
    // 3 at 512+494 feed the extended log.
    answer.u8(32, 1).u8(33, 2).u16(1, 310).u8(512 + 81, 0xAB).u16(512 + 494, 3);
    StubDrive drive(1);
    Operations::PublishNVMeHealthLog(drive, answer.view());
    Operations::PublishNVMeExtendedHealthLog(drive, answer.view());
    // The data-units-read field is 16 bytes, printed reversed as 32 hex digits. The two set bytes
    // 01 02 end up last, as "0201".
    EXPECT_EQ(std::string(28, '0') + "0201", Attr(drive, PD::ATTR_NAME_LOG1_DATA_UNITS_READ));
    EXPECT_EQ("310", Attr(drive, PD::ATTR_NAME_LOG1_COMPOSITE_TEMP));
    // Refresh count prints 14 hex digits, 7 bytes. Its low byte 0xAB is printed last.
    EXPECT_EQ(std::string(12, '0') + "AB", Attr(drive, PD::ATTR_NAME_LOG2_REFRESH_COUNT));
    EXPECT_EQ("3", Attr(drive, PD::ATTR_NAME_LOG2_LOG_PAGE_VERSION));
    EXPECT_EQ(std::string(32, '0'), Attr(drive, PD::ATTR_NAME_LOG2_LOG_PAGE_GUID));

    // A short answer: the fields it does not hold are not published.
    DriveRecord shortAnswer(600);
    // The answer is only 600 bytes, so it holds only the first 88 bytes of the extended log at
    // 512. Fields inside that span are published even when zero, while fields past the end of the
    // answer are left absent.
    StubDrive cut(1);
    Operations::PublishNVMeExtendedHealthLog(cut, shortAnswer.view());
    EXPECT_EQ(std::string(32, '0'), Attr(cut, PD::ATTR_NAME_LOG2_PHYSICAL_MEDIA_UNITS_WRITTEN));
    EXPECT_EQ("-", Attr(cut, PD::ATTR_NAME_LOG2_PCI_LINK_RETRAINING_COUNT));
    EXPECT_EQ("-", Attr(cut, PD::ATTR_NAME_LOG2_LOG_PAGE_GUID));
}

// The stamp is byte 101 of the record handed in as a view. It decides whether command 0xA0 is sent
// at all. The answer to 0xA0 holds the statistics.
TEST(DriveHealthLogs, StatisticsTable) {
    struct Row {
        const char* what;
        std::uint8_t stamp;
        std::function<void(DriveRecord&)> answer;
        std::map<std::string, std::string> expected;
    };
    const Row rows[] = {
        {"119 minutes",
         1,
         [](DriveRecord& r) { r.u32(68, 119).u16(150, 0xFFFF).u16(152, 0xFFFE); },
         {{PD::ATTR_NAME_MNP_SERVICE_HOURS, "1"},
          {PD::ATTR_NAME_MNP_DRQ_TIME_OUTS, "-"},
          {PD::ATTR_NAME_MNP_OTHER_TIME_OUTS, "65534"},
          {PD::ATTR_NAME_MNP_PREDICTIVE_FAILURES, "0"}}},
        {"120 minutes, unavailable fields",
         1,
         [](DriveRecord& r) { r.u32(68, 120).u32(80, 0xFFFFFFFFu).u64(72, ~0ull).u32(208, ~0u); },
         {{PD::ATTR_NAME_MNP_SERVICE_HOURS, "2"},
          {PD::ATTR_NAME_MNP_HARD_READ_ERRORS, "-"},
          {PD::ATTR_NAME_MNP_SECTORS_READ, "-"},
          {PD::ATTR_NAME_MNP_PREDICTIVE_FAILURES, "4294967295"}}},
        {"not stamped",
         0,
         [](DriveRecord& r) { r.u32(68, 120); },
         {{PD::ATTR_NAME_MNP_SERVICE_HOURS, "-"}, {PD::ATTR_NAME_MNP_SEEK_COUNT, "-"}}},
    };
    for (const Row& row : rows) {
        DriveTree t;
        DriveRecord answer(512);
        row.answer(answer);
        // The answer is installed before the call. Each row's tree is new, so opcodes counts only
        // this row's request.
        t.controller->answers[0xA0] = answer.bytes;
        Operations::PublishMNPStatistics(t.controllerNode, *t.drive,
                                         DriveRecord().u8(101, row.stamp).view());
        for (const auto& e : row.expected)
            EXPECT_EQ(e.second, Attr(*t.drive, e.first)) << row.what << ": " << e.first;
        // One command when stamped, none when not. An unstamped drive is never asked.
        EXPECT_EQ(row.stamp ? 1u : 0u, t.controller->opcodes.size()) << row.what;
    }
    // When the 0xA0 command fails, nothing is published, not even the service hours.
    DriveTree failed;
    failed.controller->failing.insert(0xA0);
    Operations::PublishMNPStatistics(failed.controllerNode, *failed.drive,
                                     DriveRecord().u8(101, 1).view());
    EXPECT_EQ("-", Attr(*failed.drive, PD::ATTR_NAME_MNP_SERVICE_HOURS));
}

// The record's port mode at 1946 and flags at 1932 decide exposure only when the controller
// supports mixed mode. Without it the last row expects not exposed and not masked.
TEST(DriveHealthLogs, ExposureTable) {
    struct Row {
        const char* what;
        bool mixed; // the controller supports mixed mode: the record's port mode counts
        std::uint8_t portMode;
        std::uint32_t flags;
        std::int32_t driveType;
        bool exposed, masked;
    };
    // Read from the rows: bit 7 of the flags masks the drive, and a masked drive is never exposed.
    // Bit 8 exposes the drive under port modes 0 and 2 but not 3. Port mode 1 exposes an unmasked
    // drive. Under port mode 2 the drive type 5 exposes it even without bit 8.
    const Row rows[] = {
        {"port mode 1, masked", true, 1, 1u << 7, 0, false, true},
        {"port mode 1", true, 1, 0, 0, true, false},
        {"port mode 2, type 5", true, 2, 0, 5, true, false},
        {"port mode 2, type 0", true, 2, 0, 0, false, false},
        {"port mode 2, listed", true, 2, 1u << 8, 0, true, false},
        {"port mode 0, listed", true, 0, 1u << 8, 0, true, false},
        {"port mode 0, listed but masked", true, 0, (1u << 8) | (1u << 7), 0, false, true},
        {"port mode 3", true, 3, 1u << 8, 5, false, false},
        {"record ignored without mixed mode", false, 1, 0, 0, false, false},
    };
    for (const Row& row : rows) {
        DevicePtr controller(new StubController);
        if (row.mixed)
            Core::AttributeSubscriber::SetStringAttribute(
                *controller, AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED,
                AC::ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
        // The drive type comes from the StubDrive constructor, since the record carries only port
        // mode and flags.
        StubDrive drive(1, row.driveType);
        Operations::PublishDriveExposure(
            DriveRecord().u8(1946, row.portMode).u32(1932, row.flags).view(), controller, drive);
        EXPECT_EQ(row.exposed ? "ATTR_VALUE_DRIVE_EXPOSED_TO_OS_TRUE"
                              : "ATTR_VALUE_DRIVE_EXPOSED_TO_OS_FALSE",
                  Attr(drive, PD::ATTR_NAME_DRIVE_EXPOSED_TO_OS))
            << row.what;
        EXPECT_EQ(row.masked ? "ATTR_VALUE_MASKED_FROM_HBA_HAS_RIS_TRUE"
                             : "ATTR_VALUE_MASKED_FROM_HBA_HAS_RIS_FALSE",
                  Attr(drive, PD::ATTR_NAME_MASKED_FROM_HBA_HAS_RIS))
            << row.what;
    }
}

TEST(DriveHealthLogs, ExtendedDriveDataTable) {
    struct Row {
        const char* what;
        bool supported;
        bool fails;
        std::string answer;
        std::string sku, part;
    };
    // The 26-byte answer holds two 13-byte texts: the SKU at 0 and the part number at 13. Each
    // text stops at its first NUL or at the end of its 13 bytes.
    std::string nulTerminated(26, '\0');
    nulTerminated.replace(0, 3, "ABC");
    nulTerminated.replace(13, 4, "P123");
    const Row rows[] = {
        {"NUL-terminated texts", true, false, nulTerminated, "ABC", "P123"},
        {"texts filling their fields", true, false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLM",
         "NOPQRSTUVWXYZ"},
        {"empty texts are set", true, false, std::string(26, '\0'), "", ""},
        {"command fails", true, true, nulTerminated, "-", "-"},
        {"not supported", false, false, nulTerminated, "-", "-"},
    };
    for (const Row& row : rows) {
        DriveTree t;
        if (row.supported)
            t.Set(*t.controller, AC::ATTR_NAME_EXTENDED_DRIVE_DATA_SUPPORTED,
                  AC::ATTR_VALUE_EXTENDED_DRIVE_DATA_SUPPORTED_TRUE);
        if (row.fails)
            t.controller->failing.insert(0x84);
        // The answer is installed even in the failing and unsupported rows, so absence there comes
        // from the failure or from support, not from a missing answer.
        t.controller->answers[0x84] =
            std::vector<std::uint8_t>(row.answer.begin(), row.answer.end());
        // Byte 2608 of the identify record is set in every row, so only support and failure vary.
        Operations::PublishExtendedDriveData(*t.drive, DriveRecord().u8(2608, 1).view(),
                                             t.controllerNode);
        EXPECT_EQ(row.sku, Attr(*t.drive, PD::ATTR_NAME_PHYSICAL_DRIVE_OEM_ID_1_SKU)) << row.what;
        EXPECT_EQ(row.part, Attr(*t.drive, PD::ATTR_NAME_PHYSICAL_DRIVE_OEM_ID_1_PART_NUMBER))
            << row.what;
    }
}

} // namespace


namespace {

// The drives of the simulated array controller, in a tree built by hand as
// discovery would build it.
class PhysicalDriveInfoSim : public ::testing::Test {
protected:
    // The command cache is reset before and after each test. Results kept by an earlier test or
    // machine then cannot answer this one.
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override {
        CommandCache::ResetForTesting();
        // The simulated machine is unloaded after each test, so the next load starts from its own
        // file.
        sim::Machine::unload();
    }
    // The drive's own protocol address and its parent protocol address are both built from the
    // same LUN text.
    static std::string DriveAddress(const std::string& lun) {
        using namespace Interface::SysMod;
        DeviceAddressLines lines;
        lines[kLineNodePath] = "\\\\.\\Scsi0:";
        lines[kLineProtocol] = "0";
        lines[kLineProtocolAddress] = "CISS:" + lun;
        lines[kLineDeviceKind] = "PHYSICAL_DRIVE";
        lines[kLineParentProtocolAddress] = "CISS:" + lun;
        return JoinAddress(lines);
    }
    // This Machine builds a server, one controller and three drives numbered 0 to 2 in the tree.
    // sim::Machine::load must be called before Reenumerate, so that commands have a simulated
    // machine to answer them.
    struct Machine {
        DevicePtr root{new Schema::Server};
        DevicePtr controller{new Schema::ArrayController(
            CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "0"), 32, 128, "K")};
        std::vector<DevicePtr> drives;
        Machine() {
            root->AddDevice(controller);
            const char* luns[] = {"0000000000000001", "0000000000000101", "0000000000000201"};
            for (std::uint32_t n = 0; n < 3; ++n) {
                drives.emplace_back(new Schema::PhysicalDrive(DriveAddress(luns[n]), n, 0, 0));
                controller->AddDevice(drives.back());
            }
        }
        // A fresh operation visits each drive in vector order, as discovery would on each pass.
        void Reenumerate() {
            for (const DevicePtr& d : drives) {
                Operations::ReadPhysicalDriveInfo op;
                op.visit(static_cast<Schema::PhysicalDrive&>(*d));
            }
        }
    };
};

// The expectations come from the loaded machine file. The three drives are expected to read as a
// SAS disk, a SATA SSD on older firmware and an NVMe SSD.
TEST_F(PhysicalDriveInfoSim, IdentityOfEachDrive) {
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/drive-info.json");
    Machine m;
    m.Reenumerate();
    struct Row {
        std::size_t drive;
        std::map<std::string, std::string> expected;
    };
    const Row rows[] = {
        {0,
         {{PD::ATTR_NAME_DRIVE_MODEL, Padded("QJ", 8) + Padded("QJ-HDD-S1200", 16)},
          {PD::ATTR_NAME_SERIAL_NUMBER, "QJS0001"},
          {PD::ATTR_NAME_VPD80_SERIAL_NUMBER, "QJS0001"},
          {PD::ATTR_NAME_FIRMWARE_REVISION, "QJ01"},
          {PD::ATTR_NAME_INTERFACE, "ATTR_VALUE_INTERFACE_SAS"},
          {PD::ATTR_NAME_WWID, "5C7A100000000001"},
          {PD::ATTR_NAME_TOTAL_BLOCKS, "2344225968"},
          {PD::ATTR_NAME_BLOCK_SIZE, "512"},
          {PD::ATTR_NAME_ROTATIONAL_SPEED, "10000"},
          {PD::ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_5,
           "ATTR_VALUE_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_5_TRUE"},
          {PD::ATTR_NAME_ARRAY_DRIVE, "ATTR_VALUE_ARRAY_DRIVE_SAS_HDD"}}},
        {1,
         {{PD::ATTR_NAME_DRIVE_MODEL, "ATA     QJ-SSD-S4800"},
          {PD::ATTR_NAME_SERIAL_NUMBER, "QJA0002"},
          {PD::ATTR_NAME_FIRMWARE_REVISION, "QJG2"},
          {PD::ATTR_NAME_INTERFACE, "ATTR_VALUE_INTERFACE_SATA_SSD"},
          {PD::ATTR_NAME_WWID, "5C7A100000000002"},
          {PD::ATTR_NAME_TOTAL_BLOCKS, "937703088"},
          {PD::ATTR_NAME_DRIVE_REQUIRES_FW_UPDATE, "ATTR_VALUE_DRIVE_REQUIRES_FW_UPDATE_TRUE"},
          {PD::ATTR_NAME_MIN_GOOD_FIRMWARE_REVISION, "QJG6"}}},
        {2,
         {{PD::ATTR_NAME_DRIVE_MODEL, Padded("NVMe", 8) + Padded("QJ-NVM-P3200", 16)},
          {PD::ATTR_NAME_SERIAL_NUMBER, "QJN0003"},
          {PD::ATTR_NAME_FIRMWARE_REVISION, "QJN1"},
          {PD::ATTR_NAME_INTERFACE, "ATTR_VALUE_INTERFACE_NVME_SSD"},
          {PD::ATTR_NAME_DRIVE_UNIQUE_ID, "5C7A100000000003"},
          {PD::ATTR_NAME_TOTAL_BLOCKS, "4294967295"}}},
    };
    // Each failure names the drive index and attribute key.
    for (const Row& row : rows)
        for (const auto& e : row.expected)
            EXPECT_EQ(e.second, Attr(*m.drives[row.drive], e.first))
                << "drive " << row.drive << ": " << e.first;

    // With big-drive support the 64-bit count applies.
    Core::AttributeSubscriber::SetStringAttribute(
        *m.controller, AC::ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED,
        AC::ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE);
    // The same machine is re-read after the controller gains big-drive support. Drive 2 is
    // expected to move from the 32-bit 4294967295 to its 64-bit count.
    m.Reenumerate();
    EXPECT_EQ("6251233968", Attr(*m.drives[2], PD::ATTR_NAME_TOTAL_BLOCKS));
}

// The fixture is copied to a temp file first, so save() writes to the copy and leaves the shared
// fixture unchanged for other tests.
TEST_F(PhysicalDriveInfoSim, DownloadShowsInTheNextIdentifyAlsoAfterSave) {
    const std::string copy = ::testing::TempDir() + "/drive-info-saved.json";
    {
        std::ifstream in(std::string(CP_TEST_FIXTURES) + "/machines/drive-info.json");
        std::ofstream out(copy);
        out << in.rdbuf();
    }
    sim::Machine::load(copy);
    {
        Machine m;
        m.Reenumerate();
        EXPECT_EQ("QJ01", Attr(*m.drives[0], PD::ATTR_NAME_FIRMWARE_REVISION));
        std::vector<std::uint8_t> image(4096, 0x5A);
        // The image content is never checked. The test relies only on the flash succeeding and on
        // the next identify reporting a changed revision for drive 0 alone.
        FlashPhysicalDriveFirmware flash(5, image.data(), 4096, 4096, 0);
        ASSERT_TRUE(flash.Execute(
            static_cast<SCSIDevice&>(static_cast<Schema::PhysicalDrive&>(*m.drives[0]))));
        m.Reenumerate();
        EXPECT_EQ("QJ02", Attr(*m.drives[0], PD::ATTR_NAME_FIRMWARE_REVISION));
        EXPECT_EQ("QJG2", Attr(*m.drives[1], PD::ATTR_NAME_FIRMWARE_REVISION));
        // The machine is saved while m still exists, inside the scope that flashed it, so the
        // saved copy holds the flashed revision.
        sim::Machine::instance().save();
    }
    // The cache is reset before the reload, so the last check reads the revision from the reloaded
    // copy. Without this, results kept from the first session could answer it.
    CommandCache::ResetForTesting();
    sim::Machine::load(copy);
    Machine again;
    again.Reenumerate();
    EXPECT_EQ("QJ02", Attr(*again.drives[0], PD::ATTR_NAME_FIRMWARE_REVISION));
}

} // namespace

