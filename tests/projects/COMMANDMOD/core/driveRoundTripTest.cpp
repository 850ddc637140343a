// Round trips through the simulated machine: native build only.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/windowsnvme.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

using namespace Interface::SysMod;

// Builds a physical drive's address on node path Scsi0 with the given CISS LUN as both its own and
// its parent protocol address; each test picks its drive from the loaded machine by this LUN
// alone.
std::string DriveAddress(const std::string& lun) {
    DeviceAddressLines lines;
    lines[kLineNodePath] = "\\\\.\\Scsi0:";
    lines[kLineProtocol] = "0";
    lines[kLineProtocolAddress] = "CISS:" + lun;
    lines[kLineDeviceKind] = "PHYSICAL_DRIVE";
    lines[kLineParentProtocolAddress] = "CISS:" + lun;
    return JoinAddress(lines);
}

// Builds an NVMe device address for a node path; the tests use Scsi4, where commands succeed, and
// Scsi5, where the firmware commit is refused.
std::string NvmeAddress(const std::string& path) {
    DeviceAddressLines lines;
    lines[kLineNodePath] = path;
    lines[kLineSlot] = "S:3";
    lines[kLineDriverName] = "nvmini";
    lines[kLineDriverVersion] = "1.2.3";
    lines[kLineDeviceKind] = "NVME_DEVICE";
    return JoinAddress(lines);
}

// Copies exactly n bytes and does not stop at a NUL, so space padding survives: an inquiry
// revision compares as "C3  ", with its two trailing spaces.
std::string Text(const std::uint8_t* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Each test loads drive-commands.json afresh in SetUp and unloads it in TearDown, so a revision
// one test changes (C4, N1.3) is back to its start value in the next.
class DriveRoundTrips : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/drive-commands.json");
        CommandCache::ResetForTesting();
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    // Reads the product revision, bytes 32 to 35 of standard INQUIRY data. Bypassing the cache and
    // storing nothing forces a real read each time; otherwise the read after a flash could return
    // the answer remembered before it.
    std::string Revision(ConcreteSCSIDevice& device) {
        std::uint8_t inquiry[95] = {};
        ReportStandardInquiry read(inquiry);
        read.SetBypassCache(true);
        read.SetNoCacheStore(true);
        EXPECT_TRUE(read.Execute(device));
        return Text(inquiry + 32, 4);
    }
    // Collects the pauses taken while a test runs; the enclosure download checks them through
    // waits().
    CommandLayerTest::RecordedSleeps sleeps;
};

// A 10000-byte image in pieces of at most 4096 bytes goes out as 4096, 4096 and 1808 bytes; only
// once all have gone does the simulated drive report C4.
TEST_F(DriveRoundTrips, WriteBufferDownloadChangesTheRevision) {
    ConcreteSCSIDevice drive(DriveAddress("0100004000000000"));
    EXPECT_EQ("C3  ", Revision(drive));
    std::vector<std::uint8_t> image(10000, 0x5A);
    FlashPhysicalDriveFirmware flash(7, image.data(), 10000, 4096, 0);
    ASSERT_TRUE(flash.Execute(drive));
    EXPECT_EQ("C4  ", Revision(drive));
}

// The drive at LUN 04 refuses the download. The failing command keeps its sense key and ASC for
// the caller, and the revision read afterwards is still C3.
TEST_F(DriveRoundTrips, RejectedDownloadKeepsTheRevision) {
    ConcreteSCSIDevice drive(DriveAddress("0400004000000000"));
    std::vector<std::uint8_t> image(4096, 1);
    FlashPhysicalDriveFirmware flash(7, image.data(), 4096, 1024, 0);
    EXPECT_FALSE(flash.Execute(drive));
    EXPECT_EQ(5, flash.GetSenseKey());
    EXPECT_EQ(0x2C, flash.GetASC());
    EXPECT_EQ("C3  ", Revision(drive));
}

TEST_F(DriveRoundTrips, DrivePagesAndCapacity) {
    ConcreteSCSIDevice drive(DriveAddress("0100004000000000"));
    VolumeIdentifierRecord record{};
    VolumeIdentification volume(&record);
    EXPECT_TRUE(volume.Execute(drive));
    EXPECT_EQ(0x60, record.naa[0]);
    EXPECT_EQ(0x17, record.naa[15]);
    EXPECT_EQ(0x5A, record.vendor[0]);

    std::uint8_t serial[255] = {};
    VPDPage80 page80(serial);
    EXPECT_TRUE(page80.Execute(drive));
    EXPECT_EQ("SN000101", Text(serial + 4, 8));

    // The bitmap has one bit per page: page p sits at byte p / 8, bit p % 8. Pages 0x11 and 0x15
    // set bits 1 and 5 of byte 2, giving 0x22; page 0x2F sets bit 7 of byte 5, giving 0x80.
    std::uint8_t bitmap[32] = {};
    ReadSupportedLogPages pages(bitmap);
    EXPECT_TRUE(pages.Execute(drive));
    EXPECT_EQ(0x22, bitmap[2]); // 0x11 and 0x15
    EXPECT_EQ(0x80, bitmap[5]); // 0x2F

    std::uint8_t capacity[32] = {};
    SCSIReadCapacity16 read(0, capacity);
    ASSERT_TRUE(read.Execute(drive));
    // The first eight bytes hold the last block address, taken as they stand after the command
    // ran; 1999999 means blocks 0 to 1999999, that is 2000000 blocks.
    std::uint64_t last;
    std::memcpy(&last, capacity, 8);
    EXPECT_EQ(1999999u, last);

    std::vector<std::uint8_t> blocks(4096);
    // 4096 bytes of 512-byte blocks from 0x105 cover eight blocks, 0x105 to 0x10C. The expected
    // first and last bytes, 0x05 and 0x0C, are the low bytes of those two block addresses.
    SCSIRead10 read10(0x105, blocks.data(), 4096, 512);
    ASSERT_TRUE(read10.Execute(drive));
    EXPECT_EQ(0x05, blocks[0]);
    EXPECT_EQ(0x0C, blocks[4095]);

    // A page the drive does not have: CHECK CONDITION, ILLEGAL REQUEST.
    std::uint8_t d0[60];
    VPDPageD0 missing(d0);
    EXPECT_FALSE(missing.Execute(drive));
    EXPECT_EQ(5, missing.GetSenseKey());
}

// IDENTIFY data keeps the model at byte 54 (words 27 on), the serial at byte 20 (words 10 on) and
// the firmware revision at byte 46 (words 23 on).
TEST_F(DriveRoundTrips, SataIdentifyGivesTheModel) {
    ConcreteATADevice drive(DriveAddress("0200004000000000"));
    ATAIdentify identify;
    ASSERT_TRUE(identify.Execute(drive));
    EXPECT_EQ("SIMSATA 2000 SSD", Text(identify.GetData() + 54, 16));
    EXPECT_EQ("SA0001", Text(identify.GetData() + 20, 6));
}

// The microcode download goes through the SCSI object and the check through the ATA object at the
// same address. Subcommand 1 is refused and subcommand 3 is accepted, and only then does IDENTIFY
// show the new firmware.
TEST_F(DriveRoundTrips, SataDownloadMicrocodeChangesTheFirmware) {
    ConcreteSCSIDevice scsi(DriveAddress("0200004000000000"));
    ConcreteATADevice ata(DriveAddress("0200004000000000"));
    std::vector<std::uint8_t> image(1024, 9);
    FlashATAPhysicalDriveFirmware unknown(1, image.data(), 1024, 512);
    EXPECT_FALSE(unknown.Execute(scsi));
    FlashATAPhysicalDriveFirmware flash(3, image.data(), 1024, 512);
    ASSERT_TRUE(flash.Execute(scsi));
    ATAIdentify identify;
    ASSERT_TRUE(identify.Execute(ata));
    EXPECT_EQ("A2.0", Text(identify.GetData() + 46, 4));

    std::uint8_t log[512] = {};
    ATAReadLogExt read(0x30, 0, 1, log, 512);
    ASSERT_TRUE(read.Execute(ata));
    EXPECT_EQ(0x08, log[7]);
}

// A sanitize in progress (COUNT 0x4000, progress 0x1234) read through ATA
// PASS-THROUGH by a drive that returns its registers in the ATA Status
// Return descriptor and by one that returns them in fixed-format sense.
TEST_F(DriveRoundTrips, SanitizeProgressReadsTheSameInEitherSenseFormat) {
    const struct {
        const char* name;
        const char* lun;
        bool fixed;
        const char* registers;
    } cases[] = {
        // error, count 15:8, 7:0, LBA 31:24, 7:0, 39:32, 15:8, 47:40, 23:16,
        // device, status
        {"descriptor format", "0500004000000000", false, "00 40 00 00 34 00 12 00 00 00 50"},
        // Fixed format has no high-order bytes: byte 8 (EXTEND, COUNT 15:8
        // not zero) stands at LBA 47:40.
        {"fixed format", "0600004000000000", true, "00 00 00 00 34 00 12 C0 00 00 50"},
    };
    // Progress is LBA 15:8 followed by LBA 7:0, that is 0x12 and 0x34, giving 0x1234 in both rows.
    // Only COUNT 15:8 differs: 0x40 in the descriptor row, lost in the fixed-format row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConcreteATADevice drive(DriveAddress(c.lun));
        ATAGetSanitizeStatus status;
        ASSERT_TRUE(status.Execute(drive));
        EXPECT_EQ(c.fixed, status.IsFixedFormatReturn());
        EXPECT_EQ(0x1234, status.GetSanitizeProgress());
        EXPECT_FALSE(status.IsAborted());
        EXPECT_EQ(c.registers, status.GetReturnedRegistersText());
    }
}

// One ATA command from its current task file, as the engine's pass-through
// builds it.
class RawAtaCommand : public ATACommand {
public:
    // Lays out the task file as features, count, LBA low, mid and high, a zero device byte, the
    // command, and a zero final byte. A null buffer selects transfer kind 5, the kind the
    // data-less device reset below uses; a buffer selects kind 0.
    RawAtaCommand(std::uint8_t features, std::uint8_t count, std::uint8_t lbaLow,
                  std::uint8_t lbaMid, std::uint8_t lbaHigh, std::uint8_t command, void* buffer,
                  std::uint32_t length) {
        ataRequest.transferKind = buffer != nullptr ? 0 : 5;
        const std::uint8_t registers[8] = {features, count, lbaLow, lbaMid, lbaHigh, 0, command, 0};
        std::memcpy(ataRequest.currentTaskFile, registers, sizeof registers);
        ataRequest.data = buffer;
        ataRequest.dataLength = length;
    }
};

// D5 in features with command B0 is a SMART log read, and LBA mid and high must carry 4F and C2.
// The second command below keeps the signature but asks for log 0x30, which this drive lacks; the
// third has the right log but a zero signature.
TEST_F(DriveRoundTrips, SataSmartReadLogAndDeviceReset) {
    ConcreteATADevice ata(DriveAddress("0200004000000000"));
    std::uint8_t log[512] = {};
    RawAtaCommand smart(0xD5, 1, 0xA0, 0x4F, 0xC2, 0xB0, log, sizeof log);
    ASSERT_TRUE(smart.Execute(ata));
    EXPECT_EQ(0xA4, log[3]);
    EXPECT_EQ(0x00, log[4]);

    // A log the drive does not have, and a read without the SMART signature,
    // are aborted.
    RawAtaCommand missing(0xD5, 1, 0x30, 0x4F, 0xC2, 0xB0, log, sizeof log);
    EXPECT_FALSE(missing.Execute(ata));
    RawAtaCommand noSignature(0xD5, 1, 0xA0, 0x00, 0x00, 0xB0, log, sizeof log);
    EXPECT_FALSE(noSignature.Execute(ata));

    RawAtaCommand reset(0, 0, 0, 0, 0, 0x08, nullptr, 0);
    EXPECT_TRUE(reset.Execute(ata));
}

// Order matters: ParseVersions reads the configuration page fetched first, so the element versions
// can only be matched to subcomponents after both pages are in.
TEST_F(DriveRoundTrips, EnclosureVersionsOfTheNewerLayout) {
    ConcreteSCSIDevice enclosure(DriveAddress("0300004000000000"));
    std::vector<std::uint8_t> configuration(1032), elements(1032);
    ReadEnclosureConfigurationDiagnosticPage config(configuration.data());
    ASSERT_TRUE(config.Execute(enclosure));
    EXPECT_EQ("2.5", config.GetProductRevision());
    ReadEnclosureSubcomponentVersions2 versions(elements.data());
    ASSERT_TRUE(versions.Execute(enclosure));
    versions.ParseVersions(configuration.data());
    EXPECT_EQ("(1) 3.10", versions.GetVersionText(3));
    EXPECT_EQ("(1) 2.05, (2) 2.06", versions.GetVersionText(4));
}

// 6000 bytes in pieces of at most 4096 are two sends, 4096 then 1904. The enclosure answers queue
// full once, so the recorded pauses come to exactly two of 50.
TEST_F(DriveRoundTrips, EnclosureDownloadRetriesThroughItsFaults) {
    ConcreteSCSIDevice enclosure(DriveAddress("0300004000000000"));
    std::vector<std::uint8_t> image(6000, 3);
    FlashSESFirmware flash(7, image.data(), 6000, 4096, 0);
    EXPECT_TRUE(flash.Execute(enclosure));
    EXPECT_EQ("2.6 ", Revision(enclosure));
    // One queue-full pause, one pause after the full chunk.
    EXPECT_EQ((std::vector<std::uint32_t>{50, 50}), sleeps.waits());
}

// Bytes 64 to 71 of the controller identify data hold the firmware revision. With commit action 1
// it still reads N1.2 after the commit and only N1.3 after the simulated machine restarts.
TEST_F(DriveRoundTrips, NvmeDownloadAndCommitChangeTheRevision) {
    ConcreteNVMEDevice drive(NvmeAddress("\\\\.\\Scsi4:"));
    NVMEIdentifyController before;
    ASSERT_TRUE(before.Execute(drive));
    EXPECT_EQ("N1.2    ", Text(before.GetData() + 64, 8));

    std::uint32_t image[10] = {};
    NVMEFirmwareDownload download(reinterpret_cast<std::uint8_t*>(image), 10, 4);
    ASSERT_TRUE(download.Execute(drive));
    NVMEFirmwareCommit commit(1, 1, 60);
    ASSERT_TRUE(commit.Execute(drive));
    // Action 1 activates at the next reset.
    NVMEIdentifyController waiting;
    ASSERT_TRUE(waiting.Execute(drive));
    EXPECT_EQ("N1.2    ", Text(waiting.GetData() + 64, 8));
    sim::Machine::instance().restart();
    NVMEIdentifyController after;
    ASSERT_TRUE(after.Execute(drive));
    EXPECT_EQ("N1.3    ", Text(after.GetData() + 64, 8));

    NVMEGetSmartHealthLog log;
    EXPECT_TRUE(log.Execute(drive));
    EXPECT_EQ(100, log.GetBuffer().Bytes()[3]);
}

// A fault aimed at one opcode leaves the storage query answering.
TEST_F(DriveRoundTrips, NvmeOpcodeFaultLeavesTheStorageQuery) {
    Interface::SysMod::NvmeDataBuffer log(512);
    EXPECT_TRUE(log.ReadHealthLog("\\\\.\\Scsi5:"));
    EXPECT_EQ(100, log.Data()[3]);
}

// On Scsi5 the download succeeds but the commit fails, and the command keeps the controller's
// status, 0x111, for the caller.
TEST_F(DriveRoundTrips, NvmeCommitFailureKeepsItsStatus) {
    ConcreteNVMEDevice drive(NvmeAddress("\\\\.\\Scsi5:"));
    std::uint32_t image[10] = {};
    NVMEFirmwareDownload download(reinterpret_cast<std::uint8_t*>(image), 10, 4);
    ASSERT_TRUE(download.Execute(drive));
    NVMEFirmwareCommit commit(1, 1, 60);
    EXPECT_FALSE(commit.Execute(drive));
    EXPECT_EQ(0x111, commit.GetCommandStatus());
}

TEST_F(DriveRoundTrips, SystemFirmwareInterfaceDownloadsAndActivates) {
    ConcreteNVMEDevice drive(NvmeAddress("\\\\.\\Scsi4:"));
    std::uint32_t image[10] = {};
    WindowsSDK10NVMEFirmwareDownload download(
        "\\\\.\\Scsi4:", reinterpret_cast<std::uint8_t*>(image), 10, 4);
    ASSERT_TRUE(download.Execute(drive));
    WindowsSDK10NVMEFirmwareCommit commit("\\\\.\\Scsi4:", 1, 0);
    ASSERT_TRUE(commit.Execute(drive));
    NVMEIdentifyController after;
    ASSERT_TRUE(after.Execute(drive));
    EXPECT_EQ("N1.3    ", Text(after.GetData() + 64, 8));

    WindowsSDK10NVMEFirmwareDownload other("\\\\.\\Scsi5:", reinterpret_cast<std::uint8_t*>(image),
                                           10, 4);
    ASSERT_TRUE(other.Execute(drive));
    WindowsSDK10NVMEFirmwareCommit needsReset("\\\\.\\Scsi5:", 1, 0);
    EXPECT_FALSE(needsReset.Execute(drive));
    EXPECT_EQ(0x111, needsReset.GetCommandStatus());
}

// With 129 drives, a one-bit-per-drive map needs 129 / 8 rounded up, 17 bytes; a map limited to
// 128 drives would fit in 16, so the size shows the extended form is in use.
TEST_F(DriveRoundTrips, ControllerAbove128DrivesGivesTheExtendedMap) {
    ConcreteBMICDevice controller(CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "PCI\\SIM0"),
                                  64, 129);
    SenseControllerCommand<IdentifyControllerTrait> identify;
    ASSERT_TRUE(identify.Execute(controller));
    IdentifyControllerPresentDrives present(controller, identify.dataBuffer);
    EXPECT_EQ(17u, present.GetSize());
    EXPECT_EQ(129u, present.Count());
}

} // namespace

