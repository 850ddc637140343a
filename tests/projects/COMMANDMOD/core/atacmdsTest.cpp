/*
 * Checks the ATA, NVMe, CSMI and SMP command objects against the fakes of CommandFakes, and the
 * Windows firmware download and activate commands against FirmwareIo, a local DeviceIo
 * replacement. Most tests build a command, run Execute on a fake device and compare, byte by byte,
 * the request or submission entry the fake recorded with the expected layout. FirmwareIo installs
 * itself as the process's device I/O while it lives, so the most recently built one takes every
 * call. The last test drives publishCommandStatus through a chain of commands that share one
 * OperationReturn.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"
#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "tests/projects/COMMANDMOD/core/CommandFakes.h"

namespace {

using namespace CommandFakes;
using Bytes = std::vector<std::uint8_t>;
using Interface::SysMod::Command::ATARequest;

// The fake fills the 512-byte buffer so that each byte equals its index, which makes any swapped
// pair show as two neighbours traded: with word 10 swapped, byte 20 reads 21 and byte 21 reads 20.
TEST(AtaCommands, IdentifySwapsTheBytesOfItsTextWords) {
    FakeAta device;
    device.fill = [](ATARequest& r) {
        auto* data = static_cast<std::uint8_t*>(r.data);
        for (int i = 0; i < 512; ++i) {
            data[i] = static_cast<std::uint8_t>(i);
        }
    };
    ATAIdentify identify;
    ASSERT_TRUE(identify.Execute(device));
    ASSERT_EQ(1u, device.requests.size());
    // Byte 6 of the current task file carries the command opcode, and 0xEC is the ATA IDENTIFY
    // DEVICE opcode. Transfer kind 0 is the data-in kind these tests use for reads.
    EXPECT_EQ(0xEC, device.requests[0].currentTaskFile[6]);
    EXPECT_EQ(0u, device.requests[0].transferKind);
    EXPECT_EQ(512u, device.requests[0].dataLength);
    const std::uint8_t* d = identify.GetData();
    EXPECT_EQ(21, d[20]);
    EXPECT_EQ(20, d[21]);
    EXPECT_EQ(38, d[39]);
    // Bytes 40, 45, 94 and 215 lie in words that are not swapped (words 20, 22, 47 and 107), so
    // each keeps its own index.
    for (int i : {40, 45, 94, 215}) {
        EXPECT_EQ(i, d[i]) << i;
    }
    // These check the first and last words of each swapped range: bytes 46 and 93 bound words
    // 23-46, bytes 216 and 223 bound words 108-111, and byte 224 (word 112) stays as it was.
    EXPECT_EQ(47, d[46]); // words 23-46
    EXPECT_EQ(92, d[93]);
    EXPECT_EQ(217, d[216]); // words 108-111
    EXPECT_EQ(222, d[223]);
    EXPECT_EQ(224, d[224]);
}

TEST(AtaCommands, TaskFilesAndSanitizeStatus) {
    std::uint8_t buffer[512];
    // Each case gives the eight current and eight previous task-file bytes and the transfer kind
    // of the command's one request. The read log arguments are split with the low byte in the
    // current file and the high byte in the previous one: 0x0201 becomes 0x01 at current[1] and
    // 0x02 at previous[1], and 0x0108 becomes 0x08 at current[3] and 0x01 at previous[3]. 0x2F and
    // 0xB4 at byte 6 are the ATA READ LOG EXT and SANITIZE DEVICE opcodes.
    const struct {
        const char* name;
        std::function<std::unique_ptr<ATACommand>()> make;
        Bytes current;
        Bytes previous;
        std::uint32_t kind;
    } cases[] = {
        {"read log ext",
         [&] { return std::make_unique<ATAReadLogExt>(0x30, 0x0108, 0x0201, buffer, 512); },
         {0, 0x01, 0x30, 0x08, 0, 0, 0x2F, 0},
         {0, 0x02, 0, 0x01, 0, 0, 0, 0},
         0},
        {"sanitize status",
         [] { return std::make_unique<ATAGetSanitizeStatus>(); },
         {0, 0, 0, 0, 0, 0, 0xB4, 0},
         {0, 0, 0, 0, 0, 0, 0, 0},
         5},
        {"clear failed sanitize",
         [] { return std::make_unique<ATAClearFailedSanitize>(); },
         {0, 1, 0, 0, 0, 0, 0xB4, 0},
         {0, 0, 0, 0, 0, 0, 0, 0},
         5},
    };
    // The two sanitize commands differ only by the 1 in current[1]. Both use transfer kind 5, the
    // kind the tests here give to sends that move no data.
    for (const auto& c : cases) {
        FakeAta device;
        auto command = c.make();
        EXPECT_TRUE(command->Execute(device)) << c.name;
        EXPECT_EQ(c.current,
                  Bytes(device.requests[0].currentTaskFile, device.requests[0].currentTaskFile + 8))
            << c.name;
        EXPECT_EQ(c.previous, Bytes(device.requests[0].previousTaskFile,
                                    device.requests[0].previousTaskFile + 8))
            << c.name;
        EXPECT_EQ(c.kind, device.requests[0].transferKind) << c.name;
        // After executing, none of the three commands reports a status name.
        EXPECT_FALSE(command->HasStatusName());
    }

    FakeAta device;
    // The fake answers with eleven returned registers and response code 0x72. The flags, progress
    // and three booleans checked below are all taken from these, and the register text lists the
    // eleven bytes as upper-case two-digit hex separated by spaces.
    device.fill = [](ATARequest& r) {
        const std::uint8_t registers[11] = {0x04, 0x80, 0x01, 0,    0x34, 0,
                                            0x12, 0x40, 0,    0xA0, 0x51};
        std::memcpy(r.returnedTaskFile, registers, 11);
        r.senseResponseCode = 0x72;
    };
    ATAGetSanitizeStatus status;
    EXPECT_TRUE(status.Execute(device));
    EXPECT_EQ(0x8001, status.GetSanitizeFlags());
    EXPECT_EQ(0x1234, status.GetSanitizeProgress());
    EXPECT_TRUE(status.HasCountUpper());
    EXPECT_TRUE(status.IsAborted());
    EXPECT_FALSE(status.IsFixedFormatReturn());
    EXPECT_EQ("04 80 01 00 34 00 12 40 00 A0 51", status.GetReturnedRegistersText());
}

// Reads the little-endian 32-bit word at a byte offset of a recorded NVMe submission entry: byte 4
// holds the namespace id, and bytes 40 and 44 hold command dwords 10 and 11.
std::uint32_t Cdw(const std::vector<std::uint8_t>& entry, int at) {
    return Le32(entry.data() + at);
}

// A ten-dword image sent in four-dword chunks gives three Firmware Image Download (opcode 0x11)
// entries of 4, 4 and 2 dwords. Dword 10 holds each chunk's dword count minus one (3, 3, 1), dword
// 11 holds its dword offset (0, 4, 8), and the pointer at byte 24 points at image plus that
// offset.
TEST(NvmeCommands, FirmwareDownloadByDwordOffset) {
    std::uint32_t image[10] = {};
    FakeNvme device;
    NVMEFirmwareDownload download(reinterpret_cast<std::uint8_t*>(image), 10, 4);
    EXPECT_TRUE(download.Execute(device));
    ASSERT_EQ(3u, device.entries.size());
    const std::uint32_t cdw10[] = {3, 3, 1}, cdw11[] = {0, 4, 8}, lengths[] = {16, 16, 8};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0x11, device.entries[i][0]);
        EXPECT_EQ(cdw10[i], Cdw(device.entries[i], 40));
        EXPECT_EQ(cdw11[i], Cdw(device.entries[i], 44));
        // Byte 36 of each entry and the length the fake recorded both carry the chunk's byte
        // length (16, 16 and 8), and transfer kind 2 is the data-out kind.
        EXPECT_EQ(lengths[i], Cdw(device.entries[i], 36));
        EXPECT_EQ(lengths[i], device.lengths[i]);
        EXPECT_EQ(2u, device.kinds[i]);
        std::uint64_t address;
        std::memcpy(&address, device.entries[i].data() + 24, 8);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image + cdw11[i]), address);
    }

    FakeNvme failing;
    // The fake fails its second entry, so the download stops after two entries and reports 0x0106
    // as its command status, with the low byte 0x06 as the SCSI status.
    failing.failAt = 2;
    NVMEFirmwareDownload stops(reinterpret_cast<std::uint8_t*>(image), 10, 4);
    EXPECT_FALSE(stops.Execute(failing));
    EXPECT_EQ(2u, failing.entries.size());
    EXPECT_EQ(0x0106, stops.GetCommandStatus());
    EXPECT_EQ(0x06, stops.GetSCSIStatus());

    // Each execution starts from a clean outcome.
    FakeNvme good;
    // The command that failed is run again on a fake that succeeds, and the earlier status must be
    // gone.
    EXPECT_TRUE(stops.Execute(good));
    EXPECT_EQ(0, stops.GetCommandStatus());

    FakeNvme none;
    // With a chunk size of zero, Execute fails before any entry is built.
    NVMEFirmwareDownload zeroChunk(reinterpret_cast<std::uint8_t*>(image), 10, 0);
    EXPECT_FALSE(zeroChunk.Execute(none));
    EXPECT_TRUE(none.entries.empty());
}

TEST(NvmeCommands, IdentifyCommitAndLogPageEntries) {
    FakeNvme device;
    NVMEIdentifyController controller;
    NVMEIdentifyNamespace ns;
    NVMEFirmwareCommit commit(1, 2, 120);
    NVMEGetSmartHealthLog log;
    // Before any execution, the last byte of the 4096-byte controller identify buffer and of the
    // 512-byte log buffer already reads 0x55, so the buffers hold a fill pattern before the device
    // answers.
    EXPECT_EQ(0x55, controller.GetData()[4095]);
    EXPECT_EQ(0x55, log.GetBuffer().Bytes()[511]);
    EXPECT_EQ(512u, log.GetBuffer().Size());
    EXPECT_TRUE(controller.Execute(device));
    EXPECT_TRUE(ns.Execute(device));
    EXPECT_TRUE(commit.Execute(device));
    EXPECT_TRUE(log.Execute(device));
    ASSERT_EQ(4u, device.entries.size());
    // Identify (opcode 0x06) puts its CNS value in dword 10: 1 with namespace id 0 for the
    // controller, and 0 with namespace id 1 for the namespace.
    EXPECT_EQ(0x06, device.entries[0][0]);
    EXPECT_EQ(0u, Cdw(device.entries[0], 4));
    EXPECT_EQ(1u, Cdw(device.entries[0], 40));
    EXPECT_EQ(4096u, device.lengths[0]);
    EXPECT_EQ(1u, Cdw(device.entries[1], 4));
    EXPECT_EQ(0u, Cdw(device.entries[1], 40));
    EXPECT_EQ(0x10, device.entries[2][0]);
    // Firmware Commit (0x10) is built as commit(1, 2, 120). The 2 lands in bits 0-2 of dword 10
    // and the 1 starts at bit 3, giving 10. The 120 becomes the request timeout, and the entry
    // moves no data (kind 5).
    EXPECT_EQ(2u | (1u << 3), Cdw(device.entries[2], 40));
    EXPECT_EQ(5u, device.kinds[2]);
    EXPECT_EQ(120u, commit.GetRequest().timeout);
    EXPECT_EQ(0x02, device.entries[3][0]);
    // Get Log Page (0x02) goes to namespace 0xFFFFFFFF. Dword 10, 0x007F0002, holds log id 0x02 in
    // its low byte and 0x7F from bit 16 up: a zero-based count of 128 dwords, which is the 512
    // bytes of the log buffer.
    EXPECT_EQ(0xFFFFFFFFu, Cdw(device.entries[3], 4));
    EXPECT_EQ(0x007F0002u, Cdw(device.entries[3], 40));
    EXPECT_EQ(512u, device.lengths[3]);
}

// The storage firmware interface of the operating system, answered here.
class FirmwareIo : public platform::DeviceIo {
public:
    // The constructor installs this object as the process's device I/O and the destructor puts the
    // earlier one back, so when several are alive the last one built takes the calls.
    FirmwareIo() : previous(platform::setDeviceIo(this)) {}
    ~FirmwareIo() override { platform::setDeviceIo(previous); }
    // Every path is recorded. When openable is false the open fails with error 2 and an invalid
    // handle; otherwise one more open handle is counted and 42 is handed out.
    platform::DeviceHandle createFileA(const std::string& path, std::uint32_t, std::uint32_t,
                                       std::uint32_t, std::uint32_t,
                                       std::uint32_t& error) override {
        paths.push_back(path);
        if (!openable) {
            error = 2;
            return platform::kInvalidDeviceHandle;
        }
        ++open;
        return 42;
    }
    // Records the code and a copy of the input, and expects the command to use one buffer for both
    // directions. The return code is written at byte 20 of that buffer; with failFlagged set, any
    // request whose flags word at byte 40 has the value 2 or 4 set gets return code 1 instead.
    bool deviceIoControl(platform::DeviceHandle, std::uint32_t code, void* in,
                         std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t& returned, std::uint32_t& error) override {
        codes.push_back(code);
        const auto* p = static_cast<const std::uint8_t*>(in);
        buffers.push_back(Bytes(p, p + inLength));
        EXPECT_EQ(in, out);
        EXPECT_EQ(inLength, outLength);
        // The leading header is 28 bytes long (its first word, checked below, says so), so the
        // flags sit 12 bytes after it.
        const std::uint32_t flags = Le32(p + 28 + 12);
        std::uint32_t rc = returnCode;
        if (failFlagged && (flags & 6) != 0) {
            rc = 1;
        }
        std::memcpy(static_cast<std::uint8_t*>(out) + 20, &rc, 4);
        returned = outLength;
        error = 0;
        return true;
    }
    // Each close undoes one open, so open is back at 0 only when every handle that was opened has
    // been closed.
    bool closeHandle(platform::DeviceHandle) override {
        --open;
        return true;
    }
    std::vector<std::string> paths;
    std::vector<std::uint32_t> codes;
    std::vector<Bytes> buffers;
    std::uint32_t returnCode = 0;
    bool failFlagged = false;
    bool openable = true;
    int open = 0;

private:
    platform::DeviceIo* previous;
};

// Block i of the 12288-byte image is filled with i + 1, so the first data byte of each sent
// segment shows which block it carries. The download is given 3*1024 and 1024, and each of the
// three segments carries 4096 bytes.
TEST(NvmeCommands, SystemFirmwareDownloadInFlaggedSegments) {
    std::vector<std::uint8_t> image(3 * 4096);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i / 4096 + 1);
    }
    FirmwareIo io;
    FakeNvme unused;
    WindowsSDK10NVMEFirmwareDownload download("\\\\.\\Scsi4:", image.data(), 3 * 1024, 1024);
    EXPECT_TRUE(download.Execute(unused));
    EXPECT_TRUE(unused.entries.empty());
    ASSERT_EQ(3u, io.buffers.size());
    EXPECT_EQ(0, io.open);
    const std::uint32_t flags[] = {5, 1, 3};
    for (int i = 0; i < 3; ++i) {
        const Bytes& b = io.buffers[i];
        // 0x4D008 is the Windows IOCTL_SCSI_MINIPORT code. Each buffer starts with a 28-byte
        // header tagged FIRMWARE, whose length field at byte 24 counts everything after that
        // header: 4096 + 52 bytes.
        EXPECT_EQ(0x4D008u, io.codes[i]);
        ASSERT_EQ(80u + 4096, b.size()); // as long as its headers say
        EXPECT_EQ(28u, Le32(b.data()));
        EXPECT_EQ(0, std::memcmp(b.data() + 4, "FIRMWARE", 8));
        EXPECT_EQ(30u, Le32(b.data() + 12));
        EXPECT_EQ(0x1B0780u, Le32(b.data() + 16));
        EXPECT_EQ(b.size() - 28, Le32(b.data() + 24));
        EXPECT_EQ(1u, Le32(b.data() + 28));
        EXPECT_EQ(24u, Le32(b.data() + 32));
        EXPECT_EQ(2u, Le32(b.data() + 36));
        // The flags word is 5 for the first segment, 1 for the middle one and 3 for the last: 1 is
        // always set, 4 is added on the first segment and 2 on the last.
        EXPECT_EQ(flags[i], Le32(b.data() + 40));
        EXPECT_EQ(56u, Le32(b.data() + 44));
        EXPECT_EQ(4096u + 24, Le32(b.data() + 48));
        // Byte 64 holds the segment's byte offset in the image (0, 4096 and 8192), byte 72 holds
        // its length, and the data starts at byte 80.
        EXPECT_EQ(4096u * i, Le32(b.data() + 64));
        EXPECT_EQ(4096u, Le32(b.data() + 72));
        EXPECT_EQ(i + 1, b[80]);
    }
}

TEST(NvmeCommands, SystemFirmwareDownloadFallsBackWithoutSegmentFlags) {
    std::vector<std::uint8_t> image(8192, 7);
    FirmwareIo io;
    // The fake refuses any segment whose flags carry 2 or 4, so the first segment (flags 5) comes
    // back with return code 1. The download then sends both segments again with flags 1 alone,
    // three calls in all.
    io.failFlagged = true;
    FakeNvme unused;
    WindowsSDK10NVMEFirmwareDownload download("\\\\.\\Scsi4:", image.data(), 2048, 1024);
    EXPECT_TRUE(download.Execute(unused));
    ASSERT_EQ(3u, io.buffers.size()); // one refused, then two without flags
    EXPECT_EQ(1u, Le32(io.buffers[1].data() + 40));
    EXPECT_EQ(1u, Le32(io.buffers[2].data() + 40));

    // Built after io, this fake is the one installed. It cannot open the path, so Execute fails
    // and no buffer is ever sent.
    FirmwareIo closed;
    closed.openable = false;
    WindowsSDK10NVMEFirmwareDownload unopened("\\\\.\\Scsi9:", image.data(), 2048, 1024);
    EXPECT_FALSE(unopened.Execute(unused));
    EXPECT_TRUE(closed.buffers.empty());

    FirmwareIo tiny;
    // With a chunk of 1, Execute fails without a send. tiny, built last, is the installed fake and
    // would have seen any buffer.
    WindowsSDK10NVMEFirmwareDownload roundsToZero("\\\\.\\Scsi4:", image.data(), 2048, 1);
    EXPECT_FALSE(roundsToZero.Execute(unused));
    EXPECT_TRUE(tiny.buffers.empty());
}

TEST(NvmeCommands, SystemFirmwareActivate) {
    const struct {
        std::uint32_t returnCode;
        bool result;
        std::uint16_t status;
    } cases[] = {{0, true, 0}, {32, false, 0x111}, {5, false, 0}};
    for (const auto& c : cases) {
        FirmwareIo io;
        io.returnCode = c.returnCode;
        FakeNvme unused;
        // Slot 3 shows up twice in the 68-byte buffer, at byte 36 and at byte 64. The length field
        // at byte 24 is 68 - 28 = 40.
        WindowsSDK10NVMEFirmwareCommit commit("\\\\.\\Scsi4:", 3, 0);
        EXPECT_EQ(c.result, commit.Execute(unused)) << c.returnCode;
        EXPECT_EQ(c.status, commit.GetCommandStatus()) << c.returnCode;
        ASSERT_EQ(1u, io.buffers.size());
        const Bytes& b = io.buffers[0];
        ASSERT_EQ(68u, b.size());
        EXPECT_EQ(40u, Le32(b.data() + 24));
        EXPECT_EQ(3u, Le32(b.data() + 36));
        EXPECT_EQ(1u, Le32(b.data() + 40));
        EXPECT_EQ(56u, Le32(b.data() + 44));
        EXPECT_EQ(12u, Le32(b.data() + 48));
        EXPECT_EQ(1u, Le32(b.data() + 56));
        EXPECT_EQ(12u, Le32(b.data() + 60));
        EXPECT_EQ(3, b[64]);
    }
}

TEST(CsmiAndSmpCommands, PauseFlagAndSmpStatus) {
    FakeCsmi csmi;
    // Pause and resume record 1 and 0, in the order they were sent.
    CSMIPauseResumeActivity pause(true), resume(false);
    EXPECT_TRUE(pause.Execute(csmi));
    EXPECT_TRUE(resume.Execute(csmi));
    EXPECT_EQ((std::vector<std::uint8_t>{1, 0}), csmi.activities);

    FakeScsi expander;
    SMPCommand smp;
    EXPECT_TRUE(smp.Execute(expander));
    // A nonzero SMP status makes Execute fail and is kept as the request's low-level status.
    expander.smpStatus = 31;
    EXPECT_FALSE(smp.Execute(expander));
    EXPECT_EQ(31u, smp.GetRequest().lowLevelStatus);
}

// A failed SCSI command of an operation's chain publishes its values.
TEST(CommandStatusPublishing, ScsiFailuresPublishTheirSense) {
    namespace QM = Interface::QUORMod;
    // CheckCondition(5, 0x24, 0) is published in decimal: sense key 5, ASC 0x24 as 36, and SCSI
    // status 2, which is CHECK CONDITION.
    FakeScsi device;
    device.script = {CheckCondition(5, 0x24, 0)};
    std::uint8_t buffer[95];
    ReportStandardInquiry inquiry(buffer);
    Core::OperationReturn result;
    EXPECT_FALSE(publishCommandStatus(inquiry, device, result));
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ("5", result.GetAttribute(QM::ATTR_NAME_SCSI_SENSE_KEY));
    EXPECT_EQ("36", result.GetAttribute(QM::ATTR_NAME_SCSI_ASC));
    EXPECT_EQ("2", result.GetAttribute(QM::ATTR_NAME_SCSI_STATUS));

    // Later commands of the same visit are not sent.
    ReportStandardInquiry next(buffer);
    // Once the shared result holds a failure, the next command of the chain is skipped:
    // publishCommandStatus returns true and the fake still holds one send.
    EXPECT_TRUE(publishCommandStatus(next, device, result));
    EXPECT_EQ(1u, device.sent.size());

    // A refused download is a failure, not a success without status.
    FakeScsi quiet;
    Core::OperationReturn refused;
    // The download is refused before anything is sent, yet the result still gets the failure
    // status.
    FlashPhysicalDriveFirmware flash(2, buffer, 95, 10, 0);
    EXPECT_FALSE(publishCommandStatus(flash, quiet, refused));
    EXPECT_EQ(QM::ATTR_VALUE_STATUS_FAILURE, refused.GetAttribute(QM::ATTR_NAME_STATUS));
    EXPECT_TRUE(quiet.sent.empty());

    // Undelivered: only the low-level status (signed) and the status name of
    // the low-level table; no SCSI values.
    const struct {
        std::uint32_t lowLevel;
        const char* text;
    } undelivered[] = {{170, "170"}, {0xFFFFFFFFu, "-1"}};
    for (const auto& c : undelivered) {
        FakeScsi lost;
        ScsiAnswer a;
        a.delivered = false;
        a.lowLevel = c.lowLevel;
        lost.script = {a};
        Core::OperationReturn failed;
        ReportStandardInquiry again(buffer);
        EXPECT_FALSE(publishCommandStatus(again, lost, failed)) << c.text;
        EXPECT_EQ(c.text, failed.GetAttribute(QM::ATTR_NAME_LOW_LEVEL_STATUS));
        EXPECT_EQ("ATTR_VALUE_STATUS_COMMUNICATION_ERROR",
                  failed.GetAttribute(QM::ATTR_NAME_STATUS))
            << c.text;
        EXPECT_FALSE(failed.HasAttribute(QM::ATTR_NAME_SCSI_STATUS)) << c.text;
        EXPECT_FALSE(failed.HasAttribute(QM::ATTR_NAME_SCSI_SENSE_KEY)) << c.text;
    }

    // A command that succeeds on a fresh result leaves that result successful.
    FakeScsi good;
    Core::OperationReturn fine;
    ReportStandardInquiry ok(buffer);
    EXPECT_TRUE(publishCommandStatus(ok, good, fine));
    EXPECT_TRUE(fine.IsSuccess());
}

} // namespace
