/*
 * Checks the instruction image that CVZorid builds for a test drive. A helper turns the image's
 * 40-byte instruction records back into a one-line script, and table-driven tests compare that
 * script, the final mode and the header counts and offsets against expected values for each
 * interface, mode, activation setting and head limit. Other tests check the request fields taken
 * from drive attributes, the serial number field, the controller's head limit, and the range
 * checks of single SCSI, control and sleep records. Each case uses a fresh ZoridDrive and CVZorid,
 * except where a case shows that a fixed attribute lets the next build go further.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "os_common/hal/command/cdbInterface.h"
#include "zoridTestDrive.h"

using Corvane::CVZorid;
using zoridtest::MemoryImage;
using zoridtest::ZoridDrive;

namespace {

// The script as one line: RS, WB<mode>:<length>[/<flags>], SLEEP<value>,
// BDR, SSU, TUR.
std::string scriptOf(const CVZorid& image) {
    // Records whose first byte is 'C' are control records, and their command byte is at 24. Any
    // other record holds a CDB that starts at byte 24, so byte 24 is the SCSI opcode and byte 25
    // is the write buffer mode.
    std::string line;
    for (CVZorid::InstructionInterface* instruction : image.getInstructions()) {
        const std::uint8_t* r = instruction->getRecord();
        char word[64];
        if (r[0] == 'C') {
            // Command 1 is a sleep whose 16-bit value is stored little-endian in bytes 25 and 26.
            // For example, 0xD0 0x07 reads as SLEEP2000. Any other control command is written as
            // BDR.
            if (r[24] == 1) {
                std::snprintf(word, sizeof word, "SLEEP%u", r[25] | (r[26] << 8));
            } else {
                std::snprintf(word, sizeof word, "BDR");
            }
        } else if (r[24] == 0x3B) {
            const unsigned length = zoridtest::readLe32(r + 12);
            const unsigned flags = r[2] | (r[3] << 8);
            const unsigned parameterFlags = zoridtest::readLe32(r + 4);
            std::snprintf(word, sizeof word, "WB%02X:%u", r[25], length);
            // The flags are added as "/hex" only when they are non-zero. For example, flags of
            // 0x60 give "WB07:32768/60".
            if (flags != 0) {
                std::snprintf(word + std::strlen(word), 16, "/%X", flags);
            }
            // A parameter-flags value of 4 is left out of the word, so only other values show as
            // "+hex". For example, 0x64 gives "WB0F:0+64".
            if (parameterFlags != 4) {
                std::snprintf(word + std::strlen(word), 16, "+%X", parameterFlags);
            }
        } else {
            // Any other opcode is named by its value: 0x03 gives RS and 0x1B gives SSU. Every
            // other value falls through to TUR.
            std::snprintf(word, sizeof word, "%s",
                          r[24] == 0x03   ? "RS"
                          : r[24] == 0x1B ? "SSU"
                                          : "TUR");
        }
        // A space goes before each word except the first, so an image with no instructions gives
        // an empty line.
        line += line.empty() ? "" : " ";
        line += word;
    }
    return line;
}

} // namespace

// Each row gives drive attributes, the requested mode, the immediate flag and the head limit
// passed to build. It also gives the mode and script the build must end with.
TEST(ZoridScript, ScriptsForModesDrivesAndLimits) {
    struct Row {
        const char* name;
        const char* interfaceValue;
        const char* activateUcode;
        const char* tfwdl;
        std::int32_t mode;
        std::size_t imageSize;
        bool immediate;
        std::int32_t limit;
        std::int32_t finalMode;
        const char* script;
    };
    // In the first row, 100 KiB is 102400 bytes, which is three pieces of 32768 plus 4096. That
    // gives four WB0E writes followed by the WB0F:0 activation.
    const Row rows[] = {
        {"SAS 0x0E 100 KiB", "PhysicalDriveAttrInterfaceValueSAS", "0", "0", 0x0E, 100 * 1024,
         false, 1024, 0x0E,
         "RS WB0E:32768 WB0E:32768 WB0E:32768 WB0E:4096 WB0F:0 SLEEP2000 SSU TUR"},
        {"SATA mode 7 2 MiB becomes one mode 5 transfer", "PhysicalDriveAttrInterfaceValueSATA",
         "0", "0", 0x07, 2 * 1024 * 1024, true, 1024, 0x05, "RS WB05:2097152/60 SLEEP2000 SSU TUR"},
        {"SAS 0x0E 2 MiB keeps its mode in one transfer", "PhysicalDriveAttrInterfaceValueSAS", "0",
         "0", 0x0E, 2 * 1024 * 1024, false, 1024, 0x0E, "RS WB0E:2097152 WB0F:0 SLEEP2000 SSU TUR"},
        {"mode 5 is never rebuilt, even over the limit", "PhysicalDriveAttrInterfaceValueSAS", "0",
         "0", 0x05, 2 * 1024 * 1024, false, 300, 0x05,
         "RS WB05:2097152 SLEEP10000 BDR SLEEP2000 SSU TUR"},
        {"SPC-4 SAS mode 7 resets the drive", "PhysicalDriveAttrInterfaceValueSAS", "0", "0", 0x07,
         64 * 1024, true, 4096, 0x07,
         "RS WB07:32768 WB07:32768/60 SLEEP10000 BDR SLEEP2000 SSU TUR"},
        {"activation 2: reset without pause, no 0x60", "PhysicalDriveAttrInterfaceValueSAS", "2",
         "0", 0x07, 64 * 1024, true, 4096, 0x07, "RS WB07:32768 WB07:32768 BDR SLEEP2000 SSU TUR"},
        {"activation 1: no reset", "PhysicalDriveAttrInterfaceValueSAS", "1", "0", 0x07, 40 * 1024,
         true, 4096, 0x07, "RS WB07:32768 WB07:8192/60 SLEEP2000 SSU TUR"},
        {"drive with its own activation: no 0x60 flags", "PhysicalDriveAttrInterfaceValueSAS", "1",
         "1", 0x0E, 32 * 1024, true, 4096, 0x0E, "RS WB0E:32768 WB0F:0 SLEEP2000 SSU TUR"},
        {"immediate deferred mode activates now", "PhysicalDriveAttrInterfaceValueSAS", "1", "0",
         0x0E, 32 * 1024, true, 4096, 0x0E, "RS WB0E:32768 WB0F:0+64 SLEEP2000 SSU TUR"},
        {"empty image", "PhysicalDriveAttrInterfaceValueSAS", "0", "0", 0x0E, 0, false, 1024, 0x0E,
         "RS WB0F:0 SLEEP2000 SSU TUR"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZoridDrive drive;
        // The interface, activation and TFWDL attributes are set before build, because build reads
        // them while it chooses the script.
        drive.setInterface(row.interfaceValue);
        drive.set("PhysicalDriveAttrActivateUcode", row.activateUcode);
        drive.set("PhysicalDriveAttrTFWDL", row.tfwdl);
        MemoryImage firmware(zoridtest::inventedImage(row.imageSize));
        CVZorid image;
        drive.build(image, firmware, row.mode, row.immediate, row.limit);
        EXPECT_EQ(row.finalMode, image.getMode());
        EXPECT_EQ(row.script, scriptOf(image));

        // The header is checked against the instruction count n. The count is at offset 196, and
        // the value at offset 28 is 112 + 40n. The data offset at 36 is 204 + 40n, so each record
        // takes 40 bytes after a 204-byte header. The image length is at offset 40.
        const std::uint8_t* b = image.getBuffer();
        const std::uint32_t n = static_cast<std::uint32_t>(image.getInstructionCount());
        EXPECT_EQ(n, zoridtest::readLe32(b + 196));
        EXPECT_EQ(112 + 40 * n, zoridtest::readLe32(b + 28));
        EXPECT_EQ(204 + 40 * n, zoridtest::readLe32(b + 36));
        EXPECT_EQ(row.imageSize, zoridtest::readLe32(b + 40));
        // The whole buffer is the header, the records and then the image. For example, 8
        // instructions and 64 KiB give 204 + 320 + 65536 = 66060 bytes.
        EXPECT_EQ(204 + 40 * n + row.imageSize, static_cast<std::size_t>(image.getSize()));
    }
}

// A 4096-byte image in mode 0x0E gives RS, one WB0E, WB0F, SLEEP, SSU and TUR. With these 6
// records, 112 + 240 = 352 and 204 + 240 = 444.
TEST(ZoridScript, SixInstructionsPlaceTheDataAt444) {
    ZoridDrive drive;
    MemoryImage firmware(zoridtest::inventedImage(4096));
    CVZorid image;
    drive.build(image, firmware, 0x0E, false, 1024);
    ASSERT_EQ(6u, image.getInstructionCount());
    EXPECT_EQ(352u, zoridtest::readLe32(image.getBuffer() + 28));
    EXPECT_EQ(444u, zoridtest::readLe32(image.getBuffer() + 36));
    // The image bytes must be copied unchanged, starting exactly at the data offset.
    EXPECT_EQ(0, std::memcmp(image.getBuffer() + 444, firmware.bytes.data(), 4096));
}

// With a head limit of 1024, this 2 MiB + 100 byte image must go in one transfer, and the build
// rejects it with an invalid-CDB exception.
TEST(ZoridScript, ForcedSingleTransferOfAnOddImageFails) {
    ZoridDrive drive;
    MemoryImage firmware(zoridtest::inventedImage(2 * 1024 * 1024 + 100));
    CVZorid image;
    EXPECT_THROW(drive.build(image, firmware, 0x0E, false, 1024),
                 hal::CDBInterface::InvalidCDBParametersException);
    // Within the large limit the same image is cut into segments instead.
    EXPECT_NO_THROW(drive.build(image, firmware, 0x0E, false, 4096));
    // 2097252 bytes split into 64 pieces of 32768 and one of 100. Adding RS, WB0F, SLEEP, SSU and
    // TUR gives 70 instructions.
    EXPECT_EQ(70u, image.getInstructionCount());
}

// The request fields are checked as fixed-width text in the buffer. The old ROM field is at 76 and
// the engine at 140, both 4 bytes. The vendor is at 144 (8 bytes), the product at 152 (16 bytes)
// and the revision at 168 (4 bytes).
TEST(ZoridScript, RequestFieldsFromDriveAttributes) {
    struct Row {
        const char* name;
        const char* interfaceValue;
        const char* firmware;
        const char* model;
        const char* oldRom;
        const char* revision;
        const char* engine;
        const char* vendor;
        const char* product;
    };
    // The model is split so that its first 8 characters are the vendor and the rest is the
    // product. The product is space-padded or cut to 16 characters. An 8-character firmware string
    // puts its second half in the old ROM field and its first half in the revision.
    const Row rows[] = {
        {"SATA revision of 8", "PhysicalDriveAttrInterfaceValueSATA", "ABCD1234",
         "INVENTCOZX-1200-SATA", "1234", "ABCD", "0102", "INVENTCO", "ZX-1200-SATA    "},
        {"model of 9", "PhysicalDriveAttrInterfaceValueSSSAS", "QJ02", "INVENTCOZ", "QJ02", "QJ02",
         "0101", "INVENTCO", "Z               "},
        {"long product cut at 16", "PhysicalDriveAttrInterfaceValueSSSATA", "QJ0",
         "INVENTCO"
         "ABCDEFGHIJKLMNOPQR",
         "QJ0 ", "QJ0 ", "0102", "INVENTCO", "ABCDEFGHIJKLMNOP"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZoridDrive drive;
        drive.setInterface(row.interfaceValue);
        drive.set("PhysicalDriveAttrFirmware", row.firmware);
        drive.set("PhysicalDriveAttrModel", row.model);
        MemoryImage firmware(zoridtest::inventedImage(512));
        CVZorid image;
        drive.build(image, firmware, 0x07, false, 4096);
        const char* b = reinterpret_cast<const char*>(image.getBuffer());
        EXPECT_EQ(row.oldRom, std::string(b + 76, 4));
        EXPECT_EQ(row.revision, std::string(b + 168, 4));
        EXPECT_EQ(row.engine, std::string(b + 140, 4));
        EXPECT_EQ(row.vendor, std::string(b + 144, 8));
        EXPECT_EQ(row.product, std::string(b + 152, 16));
    }

    // One drive and image are reused here. Each set fixes the previous failure, so the next build
    // reaches a later check.
    ZoridDrive drive;
    MemoryImage firmware(zoridtest::inventedImage(512));
    CVZorid image;
    // A model of exactly 8 characters leaves no product text and is rejected.
    drive.set("PhysicalDriveAttrModel", "INVENTCO");
    EXPECT_THROW(drive.build(image, firmware, 0x07, false, 4096),
                 CVZorid::InvalidStringLengthException);
    drive.set("PhysicalDriveAttrModel", "INVENTCOZX-1");
    drive.set("PhysicalDriveAttrFirmware", "QJ021"); // five characters on a SAS drive
    EXPECT_THROW(drive.build(image, firmware, 0x07, false, 4096),
                 CVZorid::InvalidStringLengthException);
    drive.set("PhysicalDriveAttrFirmware", "QJ02");
    drive.set("PhysicalDriveAttrSPCRev", "");
    // The exception detail must name the empty attribute by its full name from the API.
    try {
        drive.build(image, firmware, 0x07, false, 4096);
        FAIL() << "an empty attribute was read";
    } catch (const CVZorid::EmptyStringException& e) {
        EXPECT_EQ("Empty value for attribute: " + drive.api.PhysicalDriveAttrSPCRev, e.getDetail());
    }
    // Calling build directly with a null disk must throw before any attribute is read.
    EXPECT_THROW(image.build(nullptr, drive.componentXml, &firmware, "QJ03", 7, false, 4096),
                 CVZorid::InvalidNullPointerException);
}

// The serial number page ends at its page length or its first zero byte;
// without a usable page the attribute is right-aligned in 16.
TEST(ZoridScript, SerialNumberFromThePageOrTheAttribute) {
    // Each row gives the bytes returned for the serial number page query and the 20 bytes expected
    // at offset 172.
    struct Row {
        const char* name;
        std::vector<std::uint8_t> page;
        std::string field; // the 20 bytes written
    };
    const std::string zeros(20, '\0');
    // Bytes 1 and 3 of the page are the page code and its length, and the serial text starts at
    // byte 4. In the first row, a length of 5 keeps "ABCDE" and drops "XYZ". The rest of the 20
    // bytes is zero.
    const Row rows[] = {
        {"text ends at the page length",
         {0, 0x80, 0, 5, 'A', 'B', 'C', 'D', 'E', 'X', 'Y', 'Z'},
         std::string("ABCDE") + zeros.substr(5)},
        {"text ends at a zero byte",
         {0, 0x80, 0, 8, 'A', 'B', 0, 'C', 'D', 'E', 'F', 'G'},
         std::string("AB") + zeros.substr(2)},
        {"long serial fills the field",
         {0,   0x80, 0,   22,  'S', 'E', 'R', 'I', 'A', 'L', '0', '1', '2',
          '3', '4',  '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'},
         "SERIAL0123456789ABCD"},
        {"page length of 64 is not taken",
         {0, 0x80, 0, 64, 'A', 'B'},
         std::string("      ATTRSERIAL") + zeros.substr(16)},
        {"another page",
         {0, 0x83, 0, 4, 'A', 'B', 'C', 'D'},
         std::string("      ATTRSERIAL") + zeros.substr(16)},
        {"no page", {}, std::string("      ATTRSERIAL") + zeros.substr(16)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZoridDrive drive;
        if (row.page.empty()) {
            drive.noSerialPage();
        } else {
            drive.serialPage(row.page);
        }
        MemoryImage firmware(zoridtest::inventedImage(512));
        CVZorid image;
        drive.build(image, firmware, 0x07, false, 4096);
        EXPECT_EQ(row.field,
                  std::string(reinterpret_cast<const char*>(image.getBuffer()) + 172, 20));
    }
}

// The test drive's controller attribute is "0", which gives a head limit of 1024. The values "1"
// and "", or having no controller at all, give 4096.
TEST(ZoridScript, HeadLimitOfTheController) {
    ZoridDrive drive;
    EXPECT_EQ(1024, CVZorid::getHeadLimit(*drive.disk));
    for (const char* value : {"1", ""}) {
        drive.api.set(ZoridDrive::kController, "CtrlAttr4KiBZorid", value);
        EXPECT_EQ(4096, CVZorid::getHeadLimit(*drive.disk)) << value;
    }
    drive.disk->controller = nullptr;
    EXPECT_EQ(4096, CVZorid::getHeadLimit(*drive.disk));
}

// A new ScsiInstruction has no record until setCdb succeeds. CDB lengths of 0, 5 and 17 are
// rejected, while 6 and 16 are accepted.
TEST(ZoridScript, InstructionRecordsAndTheirChecks) {
    CVZorid::ScsiInstruction scsi;
    EXPECT_EQ(nullptr, scsi.getRecord());
    EXPECT_EQ(0u, scsi.getRecordSize());
    EXPECT_THROW(scsi.setCdb(nullptr, 6), CVZorid::ScsiInstruction::InvalidScsiCdbException);
    const std::uint8_t cdb[17] = {0x28, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (std::uint32_t length : {0u, 5u, 17u}) {
        EXPECT_THROW(scsi.setCdb(cdb, length),
                     CVZorid::ScsiInstruction::InvalidScsiCdbSizeException)
            << length;
    }
    scsi.setCdb(cdb, 16);
    scsi.setCdb(cdb, 6); // a shorter CDB leaves no bytes of the longer one
    // The record keeps the CDB length at byte 23 and the CDB from byte 24. So r[29] is cdb[5], and
    // r[30] must be zero because the shorter CDB cleared the earlier 16-byte one.
    ASSERT_EQ(40u, scsi.getRecordSize());
    const std::uint8_t* r = scsi.getRecord();
    EXPECT_EQ(6, r[23]);
    EXPECT_EQ(5, r[29]);
    EXPECT_EQ(0, r[30]);

    CVZorid::CtrlInstruction ctrl;
    EXPECT_THROW(ctrl.setCommand(0), CVZorid::CtrlInstruction::InvalidCtrlCmdCodeException);
    ctrl.setCommand(1);
    for (int i = 0; i < 7; ++i) {
        ctrl.addParameter16(static_cast<std::uint16_t>(0x0102 + i));
    }
    // The length counts the command byte plus two bytes for each 16-bit parameter, so 1 + 7 × 2 =
    // 15. An eighth parameter is over the limit.
    EXPECT_EQ(15, ctrl.bCommandLength);
    EXPECT_THROW(ctrl.addParameter16(9), CVZorid::CtrlInstruction::MaxParametersException);
    ctrl.setCommand(2); // another command drops the parameters
    EXPECT_EQ(1, ctrl.bCommandLength);
    EXPECT_EQ(0, ctrl.getRecord()[25]);

    // The sleep value is stored little-endian after command 1, which is the layout that scriptOf
    // decodes as SLEEPnnnn.
    CVZorid::CtrlSleepInstruction sleep(0x1234);
    const std::uint8_t* s = sleep.getRecord();
    EXPECT_EQ('C', s[0]);
    EXPECT_EQ(3, s[23]);
    EXPECT_EQ(1, s[24]);
    EXPECT_EQ(0x34, s[25]);
    EXPECT_EQ(0x12, s[26]);
}
