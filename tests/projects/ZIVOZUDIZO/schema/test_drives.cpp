/*
 * Unit tests for the drive schema helpers. They cover naming RAID levels and logical-drive status
 * from raw codes, counting data drives, reading block counts from identify answers, matching
 * counterpart logical drives, physical-drive interface, media and link-rate tables, actuator
 * device numbers, identify failures and keys of long addresses. Small helpers build little-endian
 * byte buffers and set text attributes, and most tests are tables of cases fed to one schema
 * function. Some tests link devices into a tree with RootWith and AddDevice so that a drive can
 * read attributes from its array or controller; attributes set on a parent after linking still
 * change later results.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "tests/projects/ZIVOZUDIZO/schema/schemafixture.h"

namespace {

using SchemaTest::Address;
using SchemaTest::DevicePtr;
namespace Z = Interface::ZivozudIzo;
namespace LD = Interface::ZivozudIzo::LogicalDrive;

using Buffer = Common::copy_ptr<unsigned char>;

Buffer Bytes(std::size_t size) {
    return Buffer::MakeRaw(size);
}

// Writes the low width bytes of value at offset, least significant first. For example, 1000
// (0x3E8) with width 4 becomes E8 03 00 00. The caller must keep offset + width within the
// buffer's size.
void Put(Buffer& buffer, std::size_t offset, std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) {
        buffer.Bytes()[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// The value is always stored as text, so numeric settings such as a group count of "2" are passed
// as strings.
void Set(Core::Device& device, const char* name, const std::string& text) {
    device.SetAttribute(Core::Attribute(name, Core::AttributeValue(text)));
}

// The same level code names different RAID levels depending on layout and count. Level 2 with
// count 1 gives RAID_1, while count 2 or 0 gives RAID_10. Level 3 with layout 2 gives RAID_5 and
// with layout 1 gives RAID_50. Combinations with no name give an empty string.
TEST(LogicalDrive, RaidLevelNames) {
    struct Case {
        std::uint8_t level, layout;
        std::uint16_t count;
        const char* name;
    };
    const Case cases[] = {
        {0, 0, 0, "ATTR_VALUE_RAID_0"},
        {1, 0, 0, "ATTR_VALUE_RAID_4"},
        {2, 0, 1, "ATTR_VALUE_RAID_1"},
        {2, 0, 2, "ATTR_VALUE_RAID_10"},
        {2, 0, 0, "ATTR_VALUE_RAID_10"},
        {3, 2, 0, "ATTR_VALUE_RAID_5"},
        {3, 1, 0, "ATTR_VALUE_RAID_50"},
        {4, 0, 0, "ATTR_VALUE_RAID_51"},
        {5, 2, 0, "ATTR_VALUE_RAID_6"},
        {5, 3, 0, "ATTR_VALUE_RAID_60"},
        {6, 2, 2, "ATTR_VALUE_RAID_1ZEV"},
        {6, 2, 3, "ATTR_VALUE_RAID_10ZEV"},
        {6, 7, 2, ""},
        {9, 2, 2, ""},
    };
    for (const Case& c : cases) {
        // The level and layout are printed through int because a uint8_t would stream as a
        // character.
        EXPECT_EQ(Schema::GetRaidLevelName(c.level, c.layout, c.count), c.name)
            << int(c.level) << "/" << int(c.layout) << "/" << c.count;
    }
}

// Byte 0 holds the status code and bit 0x80 of byte 538 is the erase flag. The flag turns code 0
// into erase-in-progress, but code 1 with the flag set stays failed. Codes 16 and 32 fall outside
// the named codes, while 31 is named.
TEST(LogicalDrive, StatusNames) {
    struct Case {
        std::uint8_t code;
        bool eraseBit;
        std::size_t size;
        const char* name;
    };
    const Case cases[] = {
        {0, false, 1024, "ATTR_VALUE_STATUS_OK"},
        {0, true, 1024, "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS"},
        {1, true, 1024, "ATTR_VALUE_STATUS_FAILED"},
        {16, false, 1024, "ATTR_VALUE_STATUS_UNKNOWN"},
        {31, false, 1024, "ATTR_VALUE_STATUS_MANAGED_SED_LOCKED"},
        {32, false, 1024, "ATTR_VALUE_STATUS_UNKNOWN"},
        // An answer too short for the erase flag reads it as clear.
        {0, false, 538, "ATTR_VALUE_STATUS_OK"},
    };
    for (const Case& c : cases) {
        Buffer status = Bytes(c.size);
        status.Bytes()[0] = c.code;
        if (c.eraseBit) {
            // The flag is written only in cases whose buffer has 1024 bytes. In the 538-byte case
            // the last index is 537, so byte 538 lies past the end.
            status.Bytes()[538] = 0x80;
        }
        EXPECT_EQ(Schema::GetLogicalDriveStatusName(status), c.name) << int(c.code);
    }
    // No status byte at all is no status: unknown, not OK.
    EXPECT_EQ(Schema::GetLogicalDriveStatusName(Buffer()), "ATTR_VALUE_STATUS_UNKNOWN");
}

// The two counts work differently. For RAID_50 with 8 drives in 2 groups, the plain count is 3
// (8/2 = 4 per group, less one) and the validated count is 6 (3 × 2). For RAID_60 the plain count
// is 4 − 2 = 2 and the validated count is 4. Uneven splits, such as 8 drives in 3 groups, still
// give a plain number but a validated 0. Some levels, such as RAID_61 and RAID_4, yield only a
// validated count.
TEST(LogicalDrive, DataDriveCounts) {
    struct Case {
        const char* raid;
        std::uint16_t drives, groups;
        std::int64_t plain;
        std::uint16_t validated;
    };
    const Case cases[] = {
        {"ATTR_VALUE_RAID_50", 8, 2, 3, 6},
        {"ATTR_VALUE_RAID_50", 8, 3, 1, 0},
        {"ATTR_VALUE_RAID_60", 8, 2, 2, 4},
        {"ATTR_VALUE_RAID_60", 6, 2, 1, 0},
        {"ATTR_VALUE_RAID_5", 3, 0, 2, 2},
        {"ATTR_VALUE_RAID_1", 2, 0, 1, 1},
        {"ATTR_VALUE_RAID_1ZEV", 3, 0, 1, 1},
        {"ATTR_VALUE_RAID_61", 8, 0, 0, 2},
        {"ATTR_VALUE_RAID_4", 4, 0, 0, 3},
        {"ATTR_VALUE_RAID_1E", 4, 0, 0, 0},
        {"ATTR_VALUE_RAID_50", 8, 0, 0, 0},
        // Too few drives for the level: no data drives, never a negative or
        // wrapped count.
        {"ATTR_VALUE_RAID_6", 1, 0, 0, 0},
        {"ATTR_VALUE_RAID_51", 1, 0, 0, 0},
        {"ATTR_VALUE_RAID_61", 2, 0, 0, 0},
    };
    // One drive serves every case because the explicit drive count, RAID name and group count
    // passed in take the place of its own attributes.
    Schema::LogicalDrive drive(1, "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.raid) + " " + std::to_string(c.drives));
        EXPECT_EQ(drive.GetDataDriveCount(c.drives, c.raid, c.groups), c.plain);
        EXPECT_EQ(drive.GetValidatedDataDriveCount(c.drives, c.raid, c.groups), c.validated);
    }
}

// With a drive count of 0, an empty RAID name and a group count of 65535, the inputs are taken
// from the drive's RAID and parity-group attributes and from the parent array's data-drive map.
// RAID_50 with 2 groups over 8 drives then gives the same 3 and 6 as the table above.
TEST(LogicalDrive, CountInputsComeFromTheDriveAndItsArray) {
    DevicePtr array(new Schema::Array(0, LogicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(),
                                      PhysicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(),
                                      Schema::Array::AddressList(), 0, false));
    // The array must sit under a root before the drive is added, so that the drive can reach the
    // array as its parent.
    DevicePtr root = SchemaTest::RootWith({array});
    auto* arrayPart = dynamic_cast<Schema::Array*>(array.get());
    arrayPart->GetDataDriveMap().GetData()[0] = 0xFF; // 8 data drives
    Schema::LogicalDrive* drive = new Schema::LogicalDrive(1, "x");
    // The DevicePtr owns the drive; the raw pointer is kept only to call LogicalDrive methods
    // without a cast.
    DevicePtr drivePtr(drive);
    array->AddDevice(drivePtr);
    Set(*drive, LD::ATTR_NAME_RAID, "ATTR_VALUE_RAID_50");
    Set(*drive, LD::ATTR_NAME_PARITY_GROUP_COUNT, "2");
    EXPECT_EQ(drive->GetDataDriveCount(0, "", 65535), 3);
    EXPECT_EQ(drive->GetValidatedDataDriveCount(0, "", 65535), 6);
    // A given group count of 0 stays 0.
    EXPECT_EQ(drive->GetDataDriveCount(0, "", 0), 0);
    // RAID 5 with no data drives is 0, not 65535 or -1.
    Set(*drive, LD::ATTR_NAME_RAID, "ATTR_VALUE_RAID_5");
    // Clearing the only set byte leaves the map with zero data drives.
    arrayPart->GetDataDriveMap().GetData()[0] = 0;
    EXPECT_EQ(drive->GetDataDriveCount(0, "", 65535), 0);
    EXPECT_EQ(drive->GetValidatedDataDriveCount(0, "", 65535), 0);
}

// The device chain runs from controller to array to drive, because GetBlockCounts reads the
// large-drive support attribute from the controller above the drive.
TEST(LogicalDrive, BlockCounts) {
    DevicePtr controller(new Schema::ArrayController("c", 32, 128, "K"));
    DevicePtr root = SchemaTest::RootWith({controller});
    DevicePtr array(new Schema::Array(0, LogicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(),
                                      PhysicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(),
                                      Schema::Array::AddressList(), 0, false));
    controller->AddDevice(array);
    Schema::LogicalDrive* drive = new Schema::LogicalDrive(1, "x");
    array->AddDevice(DevicePtr(drive));

    Buffer identify = Bytes(512);
    // The 4-byte fields sit at 66 and 78, and the 8-byte fields sit at 234 and 242.
    Put(identify, 66, 0xFFFFFFFFu, 4);
    Put(identify, 78, 1000, 4);
    Put(identify, 234, 0x123456789ull, 8);
    Put(identify, 242, 0x987654321ull, 8);
    // Both values are outputs and are overwritten on each call.
    std::uint64_t offset = 0, blocks = 0;
    drive->GetBlockCounts(identify, offset, blocks);
    EXPECT_EQ(offset, 0xFFFFFFFFu); // no 2-TiB support reported
    EXPECT_EQ(blocks, 1000u);

    // With support on, the offset comes from the 8-byte field at 234. The block count keeps the
    // 4-byte value 1000 rather than the 8-byte value at 242.
    Set(*controller, Z::ArrayController::ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED,
        "ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE");
    drive->GetBlockCounts(identify, offset, blocks);
    EXPECT_EQ(offset, 0x123456789ull);
    EXPECT_EQ(blocks, 1000u);

    // An answer that ends before the large fields: those read as not there.
    Buffer shortAnswer = Bytes(240);
    Put(shortAnswer, 66, 0xFFFFFFFFu, 4);
    Put(shortAnswer, 78, 0xFFFFFFFFu, 4);
    // Only 6 bytes fit in 234 to 239. The 8-byte fields at 234 and 242 still reach past byte 239,
    // so with support on neither is read, and both results are 0 even though the 4-byte block
    // field holds 0xFFFFFFFF.
    Put(shortAnswer, 234, 77, 6);
    drive->GetBlockCounts(shortAnswer, offset, blocks);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(blocks, 0u);
}

// AddStateValue appends to a list attribute in call order instead of replacing the earlier value.
TEST(LogicalDrive, StateValuesAccumulate) {
    Schema::LogicalDrive drive(1, "x");
    Schema::LogicalDrive::AddStateValue(drive, "A");
    Schema::LogicalDrive::AddStateValue(drive, "B");
    Core::AttributeValue::List values = drive.GetAttributeValue(LD::ATTR_NAME_STATE).ToList();
    std::vector<std::string> texts;
    for (const Core::AttributeValue& v : values) {
        texts.push_back(v.ToString());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"A", "B"}));
}

// The make helper gives every drive the same stripe size, sectors, accelerator and data offset, so
// only the number, RAID level, size, signatures and controller settings vary between cases. The
// controller is passed in directly and is not linked into a tree.
TEST(LogicalDrive, CounterpartMatching) {
    DevicePtr controller(new Schema::ArrayController("c", 32, 128, "K"));
    auto make = [](unsigned number, const char* raid, const char* total) {
        Schema::LogicalDrive* d = new Schema::LogicalDrive(static_cast<std::uint16_t>(number), "x");
        Set(*d, LD::ATTR_NAME_RAID, raid);
        Set(*d, LD::ATTR_NAME_TOTAL_BLOCKS, total);
        Set(*d, LD::ATTR_NAME_STRIPE_SIZE, "256");
        Set(*d, LD::ATTR_NAME_SECTORS, "32");
        Set(*d, LD::ATTR_NAME_ARRAY_ACCELERATOR, "on");
        Set(*d, LD::ATTR_NAME_DATA_OFFSET, "0");
        return DevicePtr(d);
    };
    // The helper cross-links the two drives: each drive's other-signature names the partner's
    // signature.
    auto pair = [](Core::Device& a, Core::Device& b) {
        Set(a, LD::ATTR_NAME_SIGNATURE, "SA");
        Set(a, LD::ATTR_NAME_SIGNATURE_OTHER, "SB");
        Set(b, LD::ATTR_NAME_SIGNATURE, "SB");
        Set(b, LD::ATTR_NAME_SIGNATURE_OTHER, "SA");
    };
    DevicePtr a = make(1, "ATTR_VALUE_RAID_0", "1000");
    DevicePtr b = make(2, "ATTR_VALUE_RAID_0", "1000");
    pair(*a, *b);
    EXPECT_TRUE(Schema::LogicalDrive::MatchesLogicalDrive(*a, controller, *b));

    DevicePtr same = make(1, "ATTR_VALUE_RAID_0", "1000");
    // This re-pairs a with the same SA/SB values, so a stays paired with b as well. The match
    // fails here only because both drives share number 1.
    pair(*a, *same);
    EXPECT_FALSE(Schema::LogicalDrive::MatchesLogicalDrive(*a, controller, *same));

    DevicePtr m1 = make(1, "ATTR_VALUE_RAID_1", "2000");
    DevicePtr m2 = make(2, "ATTR_VALUE_RAID_1", "2000");
    pair(*m1, *m2);
    // Two RAID_1 drives of equal size do not match, even though they are paired.
    EXPECT_FALSE(Schema::LogicalDrive::MatchesLogicalDrive(*m1, controller, *m2));

    DevicePtr striped = make(1, "ATTR_VALUE_RAID_0", "1000");
    DevicePtr mirrored = make(2, "ATTR_VALUE_RAID_10", "2000");
    pair(*striped, *mirrored);
    // A RAID_0 drive of 1000 blocks and a RAID_10 drive of 2000 blocks match only once the
    // controller reports n-way mirroring enabled.
    EXPECT_FALSE(Schema::LogicalDrive::MatchesLogicalDrive(*striped, controller, *mirrored));
    Set(*controller, Z::ArrayController::ATTR_NAME_NWAY_MIRRORING_ENABLED,
        "ATTR_VALUE_NWAY_MIRRORING_ENABLED_TRUE");
    EXPECT_TRUE(Schema::LogicalDrive::MatchesLogicalDrive(*striped, controller, *mirrored));

    // Encryption attributes count only with encryption on the controller.
    Set(*a, LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION, "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON");
    // Encryption set on just one drive makes no difference while the controller's encryption is
    // off.
    EXPECT_TRUE(Schema::LogicalDrive::MatchesLogicalDrive(*a, controller, *b));
    Set(*controller, Z::ArrayController::ATTR_NAME_ENCRYPTION_ENABLED,
        "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE");
    EXPECT_FALSE(Schema::LogicalDrive::MatchesLogicalDrive(*a, controller, *b));
}

// Builds a 3072-byte identify answer with the block size at 2 (2 bytes), a flag byte at 103, the
// rotation value at 116 (4 bytes), the interface code at 120 and one more byte at 1222.
Buffer Identify(std::uint8_t interfaceCode, std::uint32_t rotation, std::uint16_t blockSize,
                std::uint8_t flags103 = 0, std::uint8_t byte1222 = 0) {
    Buffer data = Bytes(3072);
    Put(data, 2, blockSize, 2);
    data.Bytes()[103] = flags103;
    Put(data, 116, rotation, 4);
    data.Bytes()[120] = interfaceCode;
    data.Bytes()[1222] = byte1222;
    return data;
}

// The same interface code gives different texts depending on the other fields. For code 2,
// rotation 0 alone gives SAS_UNKNOWN with media OTHER, while rotation 7200 or flag byte 1 gives
// SAS with HDD. For code 9, byte 1222 set to 0x20 turns NVME_UNKNOWN into NVME_SSD. A 4096 block
// size adds the 4K suffix. Code 3 is unknown even with rotation 1.
TEST(PhysicalDrive, InterfaceAndMediaTexts) {
    struct Case {
        Buffer identify;
        const char* interfaceText;
        const char* media;
    };
    const std::vector<Case> cases = {
        {Identify(1, 1, 4096), "ATTR_VALUE_INTERFACE_SATA_SSD_4K", "ATTR_VALUE_MEDIA_TYPE_SSD"},
        {Identify(2, 0, 512), "ATTR_VALUE_INTERFACE_SAS_UNKNOWN", "ATTR_VALUE_MEDIA_TYPE_OTHER"},
        {Identify(2, 7200, 512), "ATTR_VALUE_INTERFACE_SAS", "ATTR_VALUE_MEDIA_TYPE_HDD"},
        {Identify(2, 0, 512, 1), "ATTR_VALUE_INTERFACE_SAS", "ATTR_VALUE_MEDIA_TYPE_HDD"},
        {Identify(9, 0, 512, 0, 0x20), "ATTR_VALUE_INTERFACE_NVME_SSD",
         "ATTR_VALUE_MEDIA_TYPE_SSD"},
        {Identify(9, 0, 512), "ATTR_VALUE_INTERFACE_NVME_UNKNOWN", "ATTR_VALUE_MEDIA_TYPE_OTHER"},
        {Identify(6, 0, 4096), "ATTR_VALUE_INTERFACE_SEP_4K", "ATTR_VALUE_MEDIA_TYPE_OTHER"},
        {Identify(3, 1, 512), "ATTR_VALUE_INTERFACE_UNKNOWN", "ATTR_VALUE_MEDIA_TYPE_OTHER"},
        {Identify(255, 0, 512), "ATTR_VALUE_INTERFACE_PHY_NOT_CONNECTED",
         "ATTR_VALUE_MEDIA_TYPE_OTHER"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Schema::GetDriveInterfaceName(c.identify), c.interfaceText);
        EXPECT_EQ(Schema::GetDriveInterfaceAndMediaType(c.identify), c.media) << c.interfaceText;
    }
    // Interface code 9 maps to the NVMe protocol, and code 5 maps to OTHER.
    EXPECT_EQ(Schema::GetDriveProtocolName(Identify(9, 0, 512)), "ATTR_VALUE_PROTOCOL_NVME");
    EXPECT_EQ(Schema::GetDriveProtocolName(Identify(5, 0, 512)), "ATTR_VALUE_PROTOCOL_OTHER");
}

TEST(PhysicalDrive, ShortIdentifyBufferReadsAsNotReported) {
    // The buffer ends before the media, flag and recording fields.
    Buffer shortData = Bytes(121);
    // Bytes 116 to 120 fit in 121 bytes, so the interface code and rotation still give SAS_SSD.
    shortData.Bytes()[120] = 2;
    Put(shortData, 116, 1, 4);
    EXPECT_EQ(Schema::GetDriveInterfaceName(shortData), "ATTR_VALUE_INTERFACE_SAS_SSD");
    Buffer tiny = Bytes(100);
    // At 100 bytes the interface byte at 120 is out of range, so the name falls back to UNKNOWN.
    EXPECT_EQ(Schema::GetDriveInterfaceName(tiny), "ATTR_VALUE_INTERFACE_UNKNOWN");
    // The recording field spans 1932 to 1935, so a 1935-byte buffer ends one byte short and reads
    // as NONE.
    EXPECT_EQ(Schema::GetShingledMagneticRecordingName(Bytes(1935)),
              "ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_NONE");
    EXPECT_EQ(Schema::GetDriveInterfaceAndMediaType(Buffer()), "ATTR_VALUE_MEDIA_TYPE_OTHER");
}

TEST(PhysicalDrive, CodeTables) {
    Buffer smr = Bytes(3072);
    // With bits 11 and 13 both set the result is HA, and with bit 13 alone it is DM.
    Put(smr, 1932, (1u << 11) | (1u << 13), 4);
    EXPECT_EQ(Schema::GetShingledMagneticRecordingName(smr),
              "ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_HA");
    Put(smr, 1932, 1u << 13, 4);
    EXPECT_EQ(Schema::GetShingledMagneticRecordingName(smr),
              "ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_DM");

    EXPECT_EQ(Schema::GetLastFailureReasonName(0x00), "ATTR_VALUE_LAST_FAILURE_REASON_NO_FAILURE");
    EXPECT_EQ(Schema::GetLastFailureReasonName(0x52),
              "ATTR_VALUE_LAST_FAILURE_REASON_PD_SED_LOCKOUT");
    EXPECT_EQ(Schema::GetLastFailureReasonName(0x83),
              "ATTR_VALUE_LAST_FAILURE_REASON_OFFLINE_ERASE_COMPLETE");
    // 0x2C and 0xFF fall outside the named failure codes and read as UNKNOWN.
    EXPECT_EQ(Schema::GetLastFailureReasonName(0x2C), "ATTR_VALUE_LAST_FAILURE_REASON_UNKNOWN");
    EXPECT_EQ(Schema::GetLastFailureReasonName(0xFF), "ATTR_VALUE_LAST_FAILURE_REASON_UNKNOWN");

    struct Rate {
        std::uint8_t code;
        bool pcie;
        const char* suffix;
    };
    // The PCIe flag changes the name for the same code. Code 1 is PHY_DISABLED without PCIe but
    // UNKNOWN with it, and code 10 is 6_0_GBPS without PCIe but PCIE_GEN3 with it. Code 7 without
    // PCIe and code 13 with it have no name.
    const Rate rates[] = {{0, false, "UNKNOWN"},   {1, false, "PHY_DISABLED"},
                          {1, true, "UNKNOWN"},    {3, false, "SATA_SPIN_UP_HOLD"},
                          {8, false, "1_5_GBPS"},  {10, false, "6_0_GBPS"},
                          {10, true, "PCIE_GEN3"}, {12, true, "PCIE_GEN5"},
                          {7, false, "UNKNOWN"},   {13, true, "UNKNOWN"}};
    for (const Rate& r : rates) {
        EXPECT_EQ(Schema::GetNegotiatedLinkRateName(r.code, r.pcie),
                  std::string("ATTR_VALUE_NEGOTIATED_LINK_RATE_") + r.suffix);
    }
    EXPECT_EQ(Schema::GetMaximumLinkRateName(11, false), "ATTR_VALUE_MAXIMUM_LINK_RATE_12_0_GBPS");
    EXPECT_EQ(Schema::GetNegotiatedPhysicalLinkRateName(9, true),
              "ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_PCIE_GEN2");
    EXPECT_EQ(Schema::GetInterfaceTypeName(8), "ATTR_VALUE_INTERFACE_SMP");
}

TEST(PhysicalDrive, TypeCodesActuatorsAndUpdate) {
    Schema::PhysicalDrive eight(Address("b", 1, "P"), 1, 8, 0);
    // Type code 8 has no name, so no attribute is set, but GetDriveType still returns the raw
    // code.
    EXPECT_FALSE(eight.HasAttribute(Z::PhysicalDrive::ATTR_NAME_DRIVE_TYPE));
    EXPECT_EQ(eight.GetDriveType(), 8);
    // Type codes 0 and 5 both name DATA, and codes 1 and 6 both name SPARE.
    const char* expected[] = {"ATTR_VALUE_DRIVE_TYPE_DATA",
                              "ATTR_VALUE_DRIVE_TYPE_SPARE",
                              "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED",
                              "ATTR_VALUE_DRIVE_TYPE_HBA_MODE",
                              "ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING",
                              "ATTR_VALUE_DRIVE_TYPE_DATA",
                              "ATTR_VALUE_DRIVE_TYPE_SPARE",
                              "ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID"};
    for (int code = 0; code < 8; ++code) {
        Schema::PhysicalDrive drive("x", 1, code, 0);
        EXPECT_EQ(drive.GetAttribute(Z::PhysicalDrive::ATTR_NAME_DRIVE_TYPE), expected[code]);
    }

    // Drive 3 with actuator 1 gives 3501, which maps back to drive 3. Numbers from 500 upward
    // count as actuator numbers.
    EXPECT_EQ(Schema::PhysicalDrive::MakeActuatorDeviceNumber(3, 1), 3501u);
    EXPECT_EQ(Schema::PhysicalDrive::GetDriveNumberFromActuatorNumber(3501), 3u);
    EXPECT_FALSE(Schema::PhysicalDrive::IsActuatorDeviceNumber(499));
    EXPECT_TRUE(Schema::PhysicalDrive::IsActuatorDeviceNumber(500));

    Schema::PhysicalDrive old("x", 3501, 0, 1);
    Set(old, "ATTR_NAME_READ_ONLY_EARLIER", "x");
    // Changing the device number leaves the stored device-number attribute at "3501".
    old.SetDeviceNumber(3);
    EXPECT_EQ(old.GetAttribute(Z::PhysicalDrive::ATTR_NAME_DEVICE_NUMBER), "3501");
    // UpdateFrom removes every attribute, including the one set by name above, and takes the type
    // code 2 and device number 3 from the new drive.
    old.UpdateFrom(DevicePtr(new Schema::PhysicalDrive("x", 3, 2, 1)));
    EXPECT_EQ(old.AttributeCount(), 0u);
    EXPECT_EQ(old.GetDriveType(), 2);
    EXPECT_EQ(old.GetDeviceNumber(), 3u);
}

// A controller part that answers no command.
class SilentController : public ConcreteBMICDevice {
public:
    SilentController() : ConcreteBMICDevice("", 32, 128) {}
    // Send returns false for every command, so any identify request through this controller fails.
    bool Send(BmicCommand&) override { return false; }
};

TEST(PhysicalDrive, IdentifyFailureIsReportedAndTheBufferStillHandedOver) {
    SilentController controller;
    Buffer data;
    // A null device and a controller that answers nothing still leave data sized at 3072 bytes,
    // the same size the Identify helper above builds.
    Core::OperationReturn result =
        Schema::IdentifyPhysicalDrive(DevicePtr(), controller, 4, data, 0);
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ(data.Size(), 3072u);
}

TEST(NonRavelinPhysicalDrive, KeysOfLongAddresses) {
    // Two drives whose joined addresses differ only after 1023 characters.
    const std::string longSlot(1100, 'a');
    const std::string first = Address("b", 1, "P", longSlot + "1");
    const std::string second = Address("b", 1, "P", longSlot + "2");
    Schema::NonRavelinPhysicalDrive a(first, first);
    Schema::NonRavelinPhysicalDrive b(second, second);
    // The keys must keep the characters past position 1023, because otherwise these two drives
    // would collide and be taken for the same device.
    EXPECT_NE(a.GetKey(), b.GetKey());
    EXPECT_FALSE(a.IsSameDevice(b));
    Schema::NonRavelinPhysicalDrive again(first, first);
    EXPECT_TRUE(again.IsSameDevice(a));

    // A short address counts in its 28-line form.
    Schema::NonRavelinPhysicalDrive shortForm("line0", "");
    Interface::SysMod::DeviceAddressLines lines;
    lines[0] = "line0";
    const std::string full = Interface::SysMod::JoinAddress(lines);
    Interface::SysMod::DeviceAddressLines empty;
    Schema::NonRavelinPhysicalDrive fullForm(full, Interface::SysMod::JoinAddress(empty));
    EXPECT_EQ(shortForm.GetKey(), fullForm.GetKey());
}

} // namespace
