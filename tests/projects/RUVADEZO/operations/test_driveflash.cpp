/*
 * Runs WriteFlashPhysicalDrive against drives that record each command they are sent, in two small
 * trees: a drive directly under the root, or a drive behind an array controller identified by its
 * driver name. Each sequence test supplies buffer address, size and mode or subcommand texts,
 * calls visit, then decodes the recorded CDBs into mode, offset and length and compares them,
 * together with the timeout and data pointer, with the expected list. Other tests check that bad
 * arguments are refused before any command is sent, that the filter gives a reason for each drive
 * it rejects, and that GetCapabilities lists the modes, the default and the size limits for each
 * kind of drive.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/writeflashphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "tests/projects/RUVADEZO/operations/scsiFlashTestSupport.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace QM = Interface::QUORMod;
namespace RP = Interface::RuvadEzo::PhysicalDrive;

using DriveFlashSent = ScsiFlashTest::Received;

// Sends that fail end in sense 5/2C/00.
using RecordingOuterDrive = ScsiFlashTest::Recording<Schema::NonRavelinPhysicalDrive, 0x2C>;
using RecordingInnerDrive = ScsiFlashTest::Recording<Schema::PhysicalDrive, 0x2C>;

// Sets a string attribute directly on a device. The trees use it to give controllers and drives
// the type, status, driver and protocol that the operation and its filter read.
void DriveFlashSet(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

// A drive outside the RAID controllers with the given protocol, in a tree.
struct DriveFlashOuter {
    // The protocol is set before the drive joins the tree. The tree keeps the root so the drive
    // stays attached while the test runs.
    explicit DriveFlashOuter(const char* protocol)
        : root(Schema::ModRoot::Create()), drive(new RecordingOuterDrive("CSMI0:1", "")) {
        DriveFlashSet(*drive, PD::ATTR_NAME_PROTOCOL, protocol);
        root->AddDevice(drive);
    }
    DevicePtr root;
    Common::shared_ptr<RecordingOuterDrive> drive;
};

// A drive behind an array controller that runs `driver`.
struct DriveFlashInner {
    // Marks the controller as an OK array controller running the given driver and the drive as OK
    // with the given protocol, then links root, controller and drive in that order.
    explicit DriveFlashInner(const char* driver, const char* protocol = PD::ATTR_VALUE_PROTOCOL_SAS)
        : root(Schema::ModRoot::Create()),
          controller(new Schema::ArrayController("c", 32, 128, "K")),
          drive(new RecordingInnerDrive("d", 1, 0, 0)) {
        DriveFlashSet(*controller, QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        DriveFlashSet(*controller, QM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK");
        DriveFlashSet(*controller, AC::ATTR_NAME_DRIVER_NAME, driver);
        DriveFlashSet(*drive, QM::ATTR_NAME_STATUS, PD::ATTR_VALUE_STATUS_OK);
        DriveFlashSet(*drive, PD::ATTR_NAME_PROTOCOL, protocol);
        root->AddDevice(controller);
        controller->AddDevice(drive);
    }
    DevicePtr root;
    Common::shared_ptr<Schema::ArrayController> controller;
    Common::shared_ptr<RecordingInnerDrive> drive;
};

// (opcode/sub-command byte, offset, length) of one CDB, read by its kind:
// WRITE BUFFER in bytes, ATA PASS-THROUGH in 512-byte blocks turned to bytes.
std::vector<std::uint32_t> DriveFlashDecode(const DriveFlashSent& s) {
    // WRITE BUFFER(10): byte 1 is taken as the mode, bytes 3 to 5 as the 24-bit offset and bytes 6
    // to 8 as the length, all in bytes.
    if (s.cdb.size() == 10 && s.cdb[0] == 0x3B) {
        return {s.cdb[1], ScsiFlashTest::Get24(s.cdb, 3), ScsiFlashTest::Get24(s.cdb, 6)};
    }
    // ATA PASS-THROUGH(16): byte 4 is the subcommand, bytes 6 and 8 are the low and high bytes of
    // the block count, and bytes 10 and 12 the same for the block offset. For example, a
    // 32768-byte segment at offset 98304 reads as 64 blocks at block 192.
    if (s.cdb.size() == 16 && s.cdb[0] == 0x85) {
        const std::uint32_t blocks = s.cdb[6] | (std::uint32_t(s.cdb[8]) << 8);
        const std::uint32_t offset = s.cdb[10] | (std::uint32_t(s.cdb[12]) << 8);
        return {s.cdb[4], offset * 512, blocks * 512};
    }
    // Any other CDB decodes to an empty vector, which never equals an expected row.
    return {};
}

TEST(DriveFlashSequence, WriteBufferAndDownloadMicrocodeCommandsPerMode) {
    struct Row {
        const char* protocol;
        std::vector<std::pair<const char*, std::string>> args;
        std::uint32_t size;
        std::vector<std::vector<std::uint32_t>> cdbs;
        const char* startLine;
    };
    // Worked numbers: mode 239 over 100000 bytes in 32768-byte segments gives three full segments
    // up to 98304, then 1696 bytes, then a 0x0F with no data. 99840 bytes is 195 whole blocks, so
    // the last ATA segment is 1536 bytes. Subcommand 3 with 1024-byte transfers splits 2560 into
    // 1024, 1024 and 512. Mode 5 sends all 70000 bytes in one command.
    const Row rows[] = {
        {PD::ATTR_VALUE_PROTOCOL_SAS,
         {{RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "239"},
          {RP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "32768"}},
         100000,
         {{0x0E, 0, 32768},
          {0x0E, 32768, 32768},
          {0x0E, 65536, 32768},
          {0x0E, 98304, 1696},
          {0x0F, 0, 0}},
         "Flash started SCSI WRITE BUFFER - mode:0xEF"},
        {PD::ATTR_VALUE_PROTOCOL_SAS,
         {{RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "7"},
          {RP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "32768"}},
         65536,
         {{0x07, 0, 32768}, {0x07, 32768, 32768}},
         "mode:0x07"},
        {PD::ATTR_VALUE_PROTOCOL_SAS,
         {{RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "5"}},
         70000,
         {{0x05, 0, 70000}},
         "mode:0x05"},
        // No mode on a SAS drive: the procedure's 239.
        {PD::ATTR_VALUE_PROTOCOL_SAS,
         {},
         40000,
         {{0x0E, 0, 32768}, {0x0E, 32768, 7232}, {0x0F, 0, 0}},
         "mode:0xEF"},
        // ATA DOWNLOAD MICROCODE, also on a SAS drive when asked for.
        {PD::ATTR_VALUE_PROTOCOL_SATA,
         {{RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND, "239"},
          {RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE, "32768"}},
         99840,
         {{0x0E, 0, 32768},
          {0x0E, 32768, 32768},
          {0x0E, 65536, 32768},
          {0x0E, 98304, 1536},
          {0x0F, 0, 0}},
         "Flash started ATA DOWNLOAD UCODE - mode:0xEF"},
        {PD::ATTR_VALUE_PROTOCOL_SAS,
         {{RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND, "7"}},
         4096,
         {{0x07, 0, 4096}},
         "ATA DOWNLOAD UCODE - mode:0x07"},
        {PD::ATTR_VALUE_PROTOCOL_SATA,
         {{RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND, "3"},
          {RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE, "1024"}},
         2560,
         {{0x03, 0, 1024}, {0x03, 1024, 1024}, {0x03, 2048, 512}},
         "mode:0x03"},
    };
    for (const Row& row : rows) {
        // The argument chooses between WRITE BUFFER and ATA DOWNLOAD MICROCODE, not the protocol:
        // one ATA row runs on a SAS drive.
        DriveFlashOuter tree(row.protocol);
        std::vector<std::uint8_t> image(row.size, 0x3C);
        Operations::WriteFlashPhysicalDrive op;
        ScsiFlashTest::AddArg(op, RP::ATTR_NAME_BUFFER_ADDRESS, ScsiFlashTest::ImageAddress(image));
        ScsiFlashTest::AddArg(op, RP::ATTR_NAME_BUFFER_SIZE, std::to_string(row.size));
        for (const auto& arg : row.args) {
            ScsiFlashTest::AddArg(op, arg.first, arg.second);
        }
        SCOPED_TRACE(row.startLine);
        ScsiFlashTest::FlashLog log;
        Core::OperationReturn result = op.visit(*tree.drive);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_SUCCESS);
        // The result carries the unique ID of the drive that was flashed.
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_UNIQUE_ID),
                  tree.drive->GetAttribute(QM::ATTR_NAME_UNIQUE_ID));
        const auto& sent = tree.drive->sent;
        // The count is asserted first so the loop below never indexes past the expected rows.
        ASSERT_EQ(sent.size(), row.cdbs.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(DriveFlashDecode(sent[i]), row.cdbs[i]) << i;
            // Saving and activating take longer than the OS layer's default.
            EXPECT_EQ(sent[i].timeout, 60u) << i;
            // Zero-length commands such as the 0x0F activation carry no data, so their pointer is
            // not checked. Every other command must point into the image itself at its own offset.
            if (row.cdbs[i][2] != 0) {
                EXPECT_EQ(sent[i].data, image.data() + row.cdbs[i][1]) << i;
            }
            if (sent[i].cdb[0] == 0x3B) {
                EXPECT_EQ(sent[i].cdb[2], 0) << "buffer id";
            }
        }
        // The start line names the command kind and the mode in hex, for example mode:0xEF for
        // 239.
        EXPECT_TRUE(log.Has(row.startLine)) << log.Text();
        EXPECT_TRUE(log.Has("Flash succeeded"));
    }
}

// Runs the same failing case once through WRITE BUFFER and once through ATA, on a SATA drive.
TEST(DriveFlashSequence, AFailingSegmentStopsTheRunWithItsStatus) {
    for (bool ata : {false, true}) {
        SCOPED_TRACE(ata ? "ATA" : "SCSI");
        DriveFlashOuter tree(PD::ATTR_VALUE_PROTOCOL_SATA);
        // The recording drive fails its second send. The run must stop there, so exactly two
        // commands are recorded.
        tree.drive->failAt = 1;
        std::vector<std::uint8_t> image(99840, 1);
        Operations::WriteFlashPhysicalDrive op;
        ScsiFlashTest::AddArg(op, RP::ATTR_NAME_BUFFER_ADDRESS, ScsiFlashTest::ImageAddress(image));
        ScsiFlashTest::AddArg(op, RP::ATTR_NAME_BUFFER_SIZE, "99840");
        ScsiFlashTest::AddArg(op,
                              ata ? RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND
                                  : RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE,
                              "239");
        ScsiFlashTest::FlashLog log;
        Core::OperationReturn result = op.visit(*tree.drive);
        EXPECT_EQ(tree.drive->sent.size(), 2u);
        EXPECT_NE(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_SUCCESS);
        // The 0x2C ASC given to RecordingOuterDrive comes back as the decimal text "44", along
        // with sense key 5 and SCSI status 2.
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_STATUS), "2");
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_SENSE_KEY), "5");
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_ASC), "44");
        // The run never reaches the activation step, and the log records the failure.
        EXPECT_FALSE(log.Has("Activating firmware"));
        EXPECT_TRUE(log.Has("Flash failed"));
        // Even a failed run reports a unique ID.
        EXPECT_FALSE(result.GetAttribute(QM::ATTR_NAME_UNIQUE_ID).empty());
    }
}

// Without resolving, a SAS drive takes 239 (segments under 0x0E plus a 0x0F) and an NVMe drive
// takes 7. After ResolveArguments, SAS and SATA drives get 7 and the NVMe drive gets 239, so the
// default depends on whether resolving ran.
TEST(DriveFlashDefaults, ModeAndTransferSizeWithAndWithoutResolving) {
    struct Row {
        const char* protocol;
        bool resolve;
        std::uint32_t firstMode;
        std::size_t commands;
    };
    // 40000 bytes: two segments of 32768, plus an activation for 239.
    const Row rows[] = {
        {PD::ATTR_VALUE_PROTOCOL_SAS, false, 0x0E, 3},
        {PD::ATTR_VALUE_PROTOCOL_SAS, true, 0x07, 2},
        {PD::ATTR_VALUE_PROTOCOL_SATA, true, 0x07, 2},
        {PD::ATTR_VALUE_PROTOCOL_NVME, false, 0x07, 2},
        {PD::ATTR_VALUE_PROTOCOL_NVME, true, 0x0E, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.protocol) + (row.resolve ? " resolved" : ""));
        // NVMe drives take this road only behind an array controller.
        DriveFlashInner tree("qjraid.sys", row.protocol);
        std::vector<std::uint8_t> image(40000, 2);
        Operations::WriteFlashPhysicalDrive op;
        ScsiFlashTest::AddArg(op, RP::ATTR_NAME_BUFFER_ADDRESS, ScsiFlashTest::ImageAddress(image));
        ScsiFlashTest::AddArg(op, RP::ATTR_NAME_BUFFER_SIZE, "40000");
        if (row.resolve) {
            op.ResolveArguments(tree.drive);
            // Resolving fills in 32768 as the transfer size, the same segment length the
            // unresolved runs use.
            EXPECT_EQ(op.GetArgument(RP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE), "32768");
        }
        Core::OperationReturn result = op.visit(*tree.drive);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_SUCCESS);
        ASSERT_EQ(tree.drive->sent.size(), row.commands);
        EXPECT_EQ(DriveFlashDecode(tree.drive->sent[0]),
                  (std::vector<std::uint32_t>{row.firstMode, 0, 32768}));
    }
}

// Each row is refused with the given status and argument name. Nothing is sent in any row and a
// unique ID is still reported; the start and failure lines are both logged or both absent.
TEST(DriveFlashArguments, RefusalsBeforeAnythingIsSent) {
    struct Row {
        const char* driver;
        std::vector<std::pair<const char*, std::string>> args; // "@": the image's address
        const char* status;
        const char* argument; // "" for none
        bool startLogged;
    };
    const char* ataSub = RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND;
    const char* ataSize = RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE;
    const char* invalid = QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID;
    // Worked numbers for the rows: 263 is 256 plus 7, so a reader keeping 8 bits would see mode 7.
    // 258049 is one above the 258048 that the capabilities report for kelvraid. 33554432 bytes is
    // 65536 blocks, one more than 0xFFFF. 1000 is not a multiple of 512.
    const Row rows[] = {
        {"qjraid.sys",
         {},
         QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
         RP::ATTR_NAME_BUFFER_SIZE,
         false},
        {"qjraid.sys",
         {{RP::ATTR_NAME_BUFFER_SIZE, "512"}},
         QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
         RP::ATTR_NAME_BUFFER_ADDRESS,
         false},
        // Mode 15 needs no buffer; it and other unhandled modes are refused
        // after the start line, without an argument name.
        {"qjraid.sys", {{RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "15"}}, invalid, "", true},
        {"qjraid.sys", {{ataSub, "15"}}, invalid, "", true},
        {"qjraid.sys",
         {{RP::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {RP::ATTR_NAME_BUFFER_SIZE, "512"},
          {RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "4"}},
         invalid,
         "",
         true},
        {"qjraid.sys",
         {{RP::ATTR_NAME_BUFFER_ADDRESS, "@"}, {RP::ATTR_NAME_BUFFER_SIZE, "512"}, {ataSub, "5"}},
         invalid,
         "",
         true},
        // No 8-bit wrap.
        {"qjraid.sys",
         {{RP::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {RP::ATTR_NAME_BUFFER_SIZE, "512"},
          {RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "263"}},
         invalid,
         RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE,
         false},
        {"qjraid.sys",
         {{RP::ATTR_NAME_BUFFER_ADDRESS, "@"}, {RP::ATTR_NAME_BUFFER_SIZE, "512"}, {ataSub, "x"}},
         invalid,
         ataSub,
         false},
        {"qjraid.sys",
         {{RP::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {RP::ATTR_NAME_BUFFER_SIZE, "512"},
          {RP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "0"}},
         invalid,
         RP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE,
         false},
        {"vavove.sys",
         {{RP::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {RP::ATTR_NAME_BUFFER_SIZE, "512"},
          {RP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "258049"}},
         invalid,
         RP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE,
         false},
        {"kelvraid",
         {{RP::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {RP::ATTR_NAME_BUFFER_SIZE, "258049"},
          {RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "5"}},
         invalid,
         RP::ATTR_NAME_BUFFER_SIZE,
         false},
        {"qjraid.sys",
         {{RP::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {RP::ATTR_NAME_BUFFER_SIZE, "4294967295"},
          {RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "7"}},
         invalid,
         RP::ATTR_NAME_BUFFER_SIZE,
         false},
        {"qjraid.sys",
         {{RP::ATTR_NAME_BUFFER_ADDRESS, "@"}, {RP::ATTR_NAME_BUFFER_SIZE, "0"}},
         invalid,
         RP::ATTR_NAME_BUFFER_SIZE,
         false},
        {"qjraid.sys",
         {{RP::ATTR_NAME_BUFFER_ADDRESS, "0"}, {RP::ATTR_NAME_BUFFER_SIZE, "512"}},
         invalid,
         RP::ATTR_NAME_BUFFER_ADDRESS,
         false},
        // ATA: whole blocks, at most 0xFFFF of them, block-sized segments.
        {"qjraid.sys",
         {{RP::ATTR_NAME_BUFFER_ADDRESS, "@"}, {RP::ATTR_NAME_BUFFER_SIZE, "1000"}, {ataSub, "7"}},
         invalid,
         RP::ATTR_NAME_BUFFER_SIZE,
         false},
        {"qjraid.sys",
         {{RP::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {RP::ATTR_NAME_BUFFER_SIZE, "33554432"},
          {ataSub, "14"}},
         invalid,
         RP::ATTR_NAME_BUFFER_SIZE,
         false},
        {"qjraid.sys",
         {{RP::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {RP::ATTR_NAME_BUFFER_SIZE, "1024"},
          {ataSub, "3"},
          {ataSize, "1000"}},
         invalid,
         ataSize,
         false},
    };
    // Rows that give "@" receive this vector's address as decimal text.
    std::vector<std::uint8_t> image(16, 3);
    for (const Row& row : rows) {
        DriveFlashInner tree(row.driver);
        Operations::WriteFlashPhysicalDrive op;
        std::string trace = row.driver;
        for (const auto& arg : row.args) {
            ScsiFlashTest::AddArg(
                op, arg.first, arg.second == "@" ? ScsiFlashTest::ImageAddress(image) : arg.second);
            trace += std::string(" ") + arg.first + "=" + arg.second;
        }
        SCOPED_TRACE(trace);
        ScsiFlashTest::FlashLog log;
        Core::OperationReturn result = op.visit(*tree.drive);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), row.argument);
        EXPECT_TRUE(tree.drive->sent.empty());
        EXPECT_FALSE(result.GetAttribute(QM::ATTR_NAME_UNIQUE_ID).empty());
        // Only the modes refused after the start line log it, and each of those also logs a
        // failure.
        EXPECT_EQ(log.Has("Flash started"), row.startLogged);
        EXPECT_EQ(log.Has("Flash failed"), row.startLogged);
    }
}

TEST(DriveFlashFilter, RefusalsByDriveKind) {
    Operations::WriteFlashPhysicalDrive op;
    // Returns an empty string when the filter allows the device, and otherwise its unavailable
    // reason.
    const auto reason = [&op](DevicePtr device) {
        Core::FilterReturn verdict = op.pFilterImpl()->Evaluate(device);
        return verdict.IsAvailable() ? std::string()
                                     : verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON);
    };
    {
        DriveFlashInner tree("qjraid.sys");
        EXPECT_EQ(reason(tree.drive), "");
        // The same drive becomes unavailable once its controller has an OFA initiate pending.
        DriveFlashSet(*tree.controller, AC::ATTR_NAME_OFA_STATUS,
                      AC::ATTR_VALUE_OFA_STATUS_INITIATE_PENDING);
        EXPECT_EQ(reason(tree.drive), QM::ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE);
    }
    {
        DriveFlashInner tree("qjraid.sys");
        // A failed drive is rejected with the has-failed reason.
        DriveFlashSet(*tree.drive, QM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_FAILED");
        EXPECT_EQ(reason(tree.drive), "ATTR_VALUE_UNAVAILABLE_REASON_HAS_FAILED_PHYSICAL_DRIVE");
    }
    {
        DriveFlashOuter tree(PD::ATTR_VALUE_PROTOCOL_SAS);
        EXPECT_EQ(reason(tree.drive), "");
        // A drive outside the controllers is rejected once its SED security status reads locked.
        DriveFlashSet(*tree.drive, PD::ATTR_NAME_DRIVE_SED_SECURITY_STATUS,
                      PD::ATTR_VALUE_DRIVE_SED_SECURITY_STATUS_LOCKED);
        EXPECT_EQ(reason(tree.drive), QM::ATTR_VALUE_UNAVAILABLE_REASON_PHYSICAL_DRIVE_SED_LOCKED);
    }
    // Neither the root nor a null pointer is a drive, so the operation does not apply to either.
    EXPECT_EQ(reason(Schema::ModRoot::Create()),
              QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE);
    EXPECT_EQ(reason(DevicePtr()), QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE);
}

// Returns the first child whose attribute-name value equals name, or an empty pointer when none
// does; callers test the result before using it.
Common::shared_ptr<Core::Capability> DriveFlashClass(Core::Capability& node, const char* name) {
    for (auto it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        if ((*it)->GetAttribute(QM::ATTR_NAME_ATTRIBUTE_NAME) == name) {
            return *it;
        }
    }
    return Common::shared_ptr<Core::Capability>();
}

// For each mode, the buffer size limit is the row's limit only for mode 5; other modes allow
// 4294967295 but cap the transfer size at the limit. Mode 5 has no transfer size entry because it
// sends the whole image at once. The ATA subcommands 3, 7, 14 and 239 each allow 130560 bytes,
// which is 255 blocks of 512.
TEST(DriveFlashCapabilities, ModesSubCommandsAndLimits) {
    struct Row {
        bool inner;
        const char* driver;
        const char* protocol;
        std::vector<std::string> modes;
        std::string defaultMode;
        bool ata;
        std::string limit;
    };
    const Row rows[] = {
        {true,
         "kelvraid",
         PD::ATTR_VALUE_PROTOCOL_SAS,
         {"5", "7", "14", "239"},
         "7",
         false,
         "258048"},
        {true, "qjraid.sys", PD::ATTR_VALUE_PROTOCOL_NVME, {"239"}, "239", false, "16777215"},
        {false, "", PD::ATTR_VALUE_PROTOCOL_SATA, {"5", "7", "14", "239"}, "7", true, "16777215"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.protocol);
        DevicePtr drive;
        // Both trees are built in every row, but only the one the row selects is inspected.
        DriveFlashInner inner(row.driver, row.protocol);
        DriveFlashOuter outer(row.protocol);
        drive = row.inner ? DevicePtr(inner.drive) : DevicePtr(outer.drive);
        Operations::WriteFlashPhysicalDrive op;
        auto root = op.GetCapabilities(drive);
        auto modes = DriveFlashClass(*root, RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE);
        ASSERT_TRUE(modes);
        std::vector<std::string> names;
        std::string marked;
        for (auto it = modes->ChildrenBegin(); it != modes->ChildrenEnd(); ++it) {
            const std::string mode = (*it)->GetAttribute(RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE);
            names.push_back(mode);
            // The mode that carries the default-value attribute is recorded as the default, and
            // the row's expected default is compared against it.
            if ((*it)->HasAttribute(QM::ATTR_NAME_DEFAULT_VALUE)) {
                marked = mode;
            }
            auto size = DriveFlashClass(**it, RP::ATTR_NAME_BUFFER_SIZE);
            ASSERT_TRUE(size);
            EXPECT_EQ(size->GetAttribute(QM::ATTR_NAME_MAXIMUM_VALUE),
                      mode == "5" ? row.limit : std::string("4294967295"));
            auto transfer = DriveFlashClass(**it, RP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE);
            EXPECT_EQ(static_cast<bool>(transfer), mode != "5");
            if (transfer) {
                EXPECT_EQ(transfer->GetAttribute(QM::ATTR_NAME_MAXIMUM_VALUE), row.limit);
            }
        }
        EXPECT_EQ(names, row.modes);
        EXPECT_EQ(marked, row.defaultMode);
        auto subs =
            DriveFlashClass(*root, RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND);
        EXPECT_EQ(static_cast<bool>(subs), row.ata);
        if (subs) {
            std::vector<std::string> values;
            for (auto it = subs->ChildrenBegin(); it != subs->ChildrenEnd(); ++it) {
                values.push_back(
                    (*it)->GetAttribute(RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND));
                EXPECT_EQ(DriveFlashClass(**it, RP::ATTR_NAME_BUFFER_SIZE)
                              ->GetAttribute(QM::ATTR_NAME_MAXIMUM_VALUE),
                          "130560");
            }
            // The ATA list offers 3 where the WRITE BUFFER list offers 5.
            EXPECT_EQ(values, (std::vector<std::string>{"3", "7", "14", "239"}));
        }
    }
}

} // namespace
