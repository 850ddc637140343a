/*
 * Runs the SCSI command classes against the FakeScsi device, which records each request it is sent
 * and answers from a script or a fixed answer. Tables check the CDB, direction and length each
 * class sends, how Execute turns status and sense data into its results, and how answers come back
 * in host order. The firmware downloads are checked for chunk offsets and lengths, stopping at the
 * first failure, and refusing input the CDB fields cannot carry before any send. Enclosure
 * downloads are also checked for retrying unit attention and queue full, pausing between chunks,
 * keeping threads' sends apart and cutting S-record text at record boundaries.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "tests/projects/COMMANDMOD/core/CommandFakes.h"

namespace {

using namespace CommandFakes;
using Bytes = std::vector<std::uint8_t>;

struct CdbCase {
    const char* name;
    // Builds the command under test. Its argument is a 2048-byte scratch buffer for the classes
    // that take one.
    std::function<std::unique_ptr<ScsiCommand>(std::uint8_t*)> make;
    Bytes cdb;
    std::uint32_t direction;
    std::uint32_t length;
};

TEST(ScsiCommands, EachClassSendsItsCdbDirectionAndLength) {
    // These are static so the captureless factories can reach them.
    static std::uint8_t image[1024] = {};
    static VolumeIdentifierRecord record{};
    static std::uint8_t bitmap[32] = {};
    const std::vector<CdbCase> cases = {
        {"controller scan", [](std::uint8_t*) { return std::make_unique<CISSScan>(); },
         Bytes{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, 0},
        {"write buffer", [](std::uint8_t*) {
             // The length 1024 is 0x000400, big-endian in bytes 6-8. Mode 5 goes in byte 1 and the
             // last argument, 2, in byte 2.
             return std::make_unique<SCSIWriteBuffer>(5, image, 1024, 2);
         }, Bytes{0x3B, 5, 2, 0, 0, 0, 0x00, 0x04, 0x00, 0}, 2, 1024},
        {"write buffer without data", [](std::uint8_t*) {
             return std::make_unique<SCSIWriteBuffer>(0x0F, nullptr, 0, 0);
         }, Bytes{0x3B, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0}, 5, 0},
        {"download microcode sub 7", [](std::uint8_t*) {
             // 1024 bytes are two 512-byte blocks, so byte 6 holds 2; the sub-command 7 is in byte
             // 4.
             return std::make_unique<SCSIATADownloadMicrocode>(7, image, 1024);
         }, Bytes{0x85, 0x0A, 0x06, 0, 7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x92, 0}, 2, 1024},
        {"configuration page", [](std::uint8_t* b) {
             return std::make_unique<ReadEnclosureConfigurationDiagnosticPage>(b);
         }, Bytes{0x1C, 1, 1, 4, 0x0C, 0}, 0, 1032},
        {"element descriptor page", [](std::uint8_t* b) {
             return std::make_unique<ReadEnclosureSubcomponentVersions2>(b);
         }, Bytes{0x1C, 1, 7, 4, 8, 0}, 0, 1032},
        {"version buffer", [](std::uint8_t* b) {
             return std::make_unique<ReadEnclosureSubcomponentVersions>(b);
         }, Bytes{0x3C, 1, 0xD0, 0, 0, 0, 0, 0, 0xA4, 0}, 0, 164},
        {"supported log pages", [](std::uint8_t*) {
             return std::make_unique<ReadSupportedLogPages>(bitmap);
         }, Bytes{0x4D, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 0, 260},
        {"NVMe supported log pages", [](std::uint8_t*) {
             return std::make_unique<ReadNVMESupportedLogPages>(bitmap);
         }, Bytes{0x4D, 0, 0x40, 0, 0, 0, 0, 2, 0, 0}, 0, 512},
        {"background scan log", [](std::uint8_t* b) { return std::make_unique<ReadPDLogPage>(b); },
         Bytes{0x4D, 0, 0x55, 0, 0, 0, 0, 0, 0x14, 0}, 0, 20},
        {"solid state media log", [](std::uint8_t* b) { return std::make_unique<ReadSSMLogPage>(b); },
         Bytes{0x4D, 0, 0x51, 0, 0, 0, 0, 1, 0, 0}, 0, 12},
        {"vendor log", [](std::uint8_t* b) { return std::make_unique<ReadWLLPage>(b); },
         Bytes{0x4D, 0, 0x76, 0, 0, 0, 0, 0x10, 0, 0}, 0, 260},
        {"exceptions parameter 0", [](std::uint8_t* b) {
             return std::make_unique<ReadWLLSmartPageParam0>(b);
         }, Bytes{0x4D, 0, 0x6F, 0, 0, 0, 0, 0, 0x10, 0}, 0, 16},
        {"exceptions parameter 4", [](std::uint8_t* b) {
             return std::make_unique<ReadWLLSmartPageParam4>(b);
         }, Bytes{0x4D, 0, 0x6F, 0, 0, 0, 4, 1, 0, 0}, 0, 12},
        {"standard inquiry", [](std::uint8_t* b) { return std::make_unique<ReportStandardInquiry>(b); },
         Bytes{0x12, 0, 0, 0, 0x5F, 0}, 0, 95},
        {"inquiry of 300 bytes", [](std::uint8_t* b) { return std::make_unique<SCSIIdentify>(b, 300); },
         Bytes{0x12, 0, 0, 0, 0x2C, 0}, 0, 300},
        {"VPD page", [](std::uint8_t* b) { return std::make_unique<SCSIReadVPDPage>(b, 64, 0xB1); },
         Bytes{0x12, 1, 0xB1, 0, 64, 0}, 0, 64},
        {"VPD 0x80", [](std::uint8_t* b) { return std::make_unique<VPDPage80>(b); },
         Bytes{0x12, 1, 0x80, 0, 0xFF, 0}, 0, 255},
        {"VPD 0x83", [](std::uint8_t*) { return std::make_unique<VPDPage83>(); },
         Bytes{0x12, 1, 0x83, 0, 0x9D, 0}, 0, 157},
        {"VPD 0x86", [](std::uint8_t* b) { return std::make_unique<VPDPage86>(b); },
         Bytes{0x12, 1, 0x86, 0, 0x40, 0}, 0, 64},
        {"VPD 0xD0", [](std::uint8_t* b) { return std::make_unique<VPDPageD0>(b); },
         Bytes{0x12, 1, 0xD0, 0, 0x3C, 0}, 0, 60},
        {"volume identification", [](std::uint8_t*) {
             return std::make_unique<VolumeIdentification>(&record);
         }, Bytes{0x12, 1, 0x83, 0, 0x9D, 0}, 0, 157},
        {"mode sense", [](std::uint8_t* b) { return std::make_unique<SCSIModeSense>(b, 0x0120, 0x3F, 0xFF); },
         Bytes{0x5A, 8, 0x3F, 0xFF, 0, 0, 0, 0x01, 0x20, 0}, 0, 0x120},
        {"read(10) of 4096 bytes in 512", [](std::uint8_t* b) {
             // 4096 bytes in 512-byte blocks are 8 blocks, held in bytes 7-8 after the big-endian
             // block address in bytes 2-5.
             return std::make_unique<SCSIRead10>(0x01020304, b, 4096, 512);
         }, Bytes{0x28, 0, 1, 2, 3, 4, 0, 0, 8, 0}, 0, 4096},
        {"read(16)", [](std::uint8_t* b) {
             // With 4096-byte blocks the same 4096 bytes are one block, held in bytes 10-13.
             return std::make_unique<SCSIRead16>(0x0102030405060708ull, b, 4096, 4096);
         }, Bytes{0x88, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 1, 0, 0}, 0, 4096},
        {"read capacity(10)", [](std::uint8_t* b) { return std::make_unique<SCSIReadCapacity10>(7, b); },
         Bytes{0x25, 0, 0, 0, 0, 7, 0, 0, 0, 0}, 0, 8},
        {"read capacity(16)", [](std::uint8_t* b) { return std::make_unique<SCSIReadCapacity16>(9, b); },
         Bytes{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0x20, 0, 0}, 0, 32},
        {"supported operation codes", [](std::uint8_t* b) {
             // The allocation length 0x200 fills bytes 6-9, the opcode 0x3B byte 3, and 0x12 bytes
             // 4-5. The last argument shows in none of the expected bytes.
             return std::make_unique<SCSIReportSupportedOpCodes>(b, 0x200, 0x3B, 0x12, 0xFA);
         }, Bytes{0xA3, 0x0C, 2, 0x3B, 0, 0x12, 0, 0, 2, 0, 0, 0}, 0, 0x200},
        {"request sense", [](std::uint8_t* b) { return std::make_unique<SCSIRequestSense>(b, 18); },
         Bytes{0x03, 0, 0, 0, 18, 0}, 0, 18},
        {"sanitize overwrite", [](std::uint8_t* b) { return std::make_unique<SCSISanitize>(b, 0, 1, false); },
         Bytes{0x48, 0x81, 0, 0, 0, 0, 0, 0, 8, 0}, 2, 8},
        {"sanitize block erase with AUSE", [](std::uint8_t* b) {
             // Byte 1 is 0x80 plus the service action, with 0x20 added for AUSE: 2 gives 0xA2 here
             // and 0x1F gives 0x9F below. Only the overwrite case sends parameter data, 8 bytes.
             return std::make_unique<SCSISanitize>(b, 0, 2, true);
         }, Bytes{0x48, 0xA2, 0, 0, 0, 0, 0, 0, 0, 0}, 5, 0},
        {"sanitize exit failure mode", [](std::uint8_t* b) {
             return std::make_unique<SCSISanitize>(b, 0, 0x1F, false);
         }, Bytes{0x48, 0x9F, 0, 0, 0, 0, 0, 0, 0, 0}, 5, 0},
    };
    for (const CdbCase& c : cases) {
        // Each case gets a fresh device and buffer, so exactly one send is expected.
        std::vector<std::uint8_t> buffer(2048);
        FakeScsi device;
        auto command = c.make(buffer.data());
        // An empty identification page gives the volume no identifier.
        const bool found = std::string(c.name) != "volume identification";
        EXPECT_EQ(found, command->Execute(device)) << c.name;
        ASSERT_EQ(1u, device.sent.size()) << c.name;
        EXPECT_EQ(c.cdb, device.sent[0].cdb) << c.name;
        EXPECT_EQ(c.direction, device.sent[0].direction) << c.name;
        EXPECT_EQ(c.length, device.sent[0].length) << c.name;
        // Only these two cases expect the bypass and noStore flags set on the request; every other
        // case expects both clear.
        const bool uncached = std::string(c.name) == "request sense" ||
                              std::string(c.name) == "supported operation codes";
        EXPECT_EQ(uncached, device.sent[0].bypass) << c.name;
        EXPECT_EQ(uncached, device.sent[0].noStore) << c.name;
    }
}

TEST(ScsiCommands, OverwriteSanitizeCarriesOnePassOfAZeroPattern) {
    FakeScsi device;
    SCSISanitize sanitize(nullptr, 0, 1, false);
    EXPECT_TRUE(sanitize.Execute(device));
    // The parameter list for one overwrite pass: byte 0 holds the pass count 1, bytes 2-3 the
    // pattern length 4, and four zero pattern bytes follow.
    EXPECT_EQ((Bytes{0x01, 0, 0, 0x04, 0, 0, 0, 0}), device.sent.at(0).data);
}

TEST(ScsiCommands, ExecuteDecodesTheOutcome) {
    // Response code 0x72 puts the key in byte 1 and the ASC and ASCQ in bytes 2 and 3.
    ScsiAnswer descriptor;
    descriptor.status = 2;
    descriptor.sense = {0x72, 0x05, 0x24, 0x01, 0, 0, 0, 0};
    // 0x7F is not a response code the decoder reads, so bytes 12-13, which fixed format would read
    // as ASC and ASCQ, are left unread and all three stay zero.
    ScsiAnswer unknownFormat;
    unknownFormat.status = 2;
    unknownFormat.sense = {0x7F, 0x05, 0x24, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22};
    // A transport loss: no answer was delivered and only the low-level status 1117 is kept, while
    // the SCSI status and sense stay zero.
    ScsiAnswer lost;
    lost.delivered = false;
    lost.lowLevel = 1117;
    const struct {
        const char* name;
        ScsiAnswer answer;
        bool result;
        std::uint32_t lowLevel;
        std::uint8_t status, key, asc, ascq;
        bool delivered;
    } cases[] = {
        {"good", ScsiAnswer{}, true, 0, 0, 0, 0, 0, true},
        {"fixed-format sense", CheckCondition(0x03, 0x11, 0x02), false, 0, 2, 3, 0x11, 0x02, true},
        {"fixed-format sense, deferred bit",
         [] {
             // 0xF1 is 0x71 with the top bit set; it is still decoded as fixed format, giving key
             // 6 and ASC 0x29.
             ScsiAnswer a = CheckCondition(0x06, 0x29, 0x00);
             a.sense[0] = 0xF1;
             return a;
         }(),
         false, 0, 2, 6, 0x29, 0, true},
        {"descriptor sense", descriptor, false, 0, 2, 5, 0x24, 0x01, true},
        {"unknown sense format", unknownFormat, false, 0, 2, 0, 0, 0, true},
        {"task set full", Status(0x28), false, 0, 0x28, 0, 0, 0, true},
        {"transport failure", lost, false, 1117, 0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        FakeScsi device;
        device.script = {c.answer};
        // 95 bytes, the standard inquiry's transfer length in the CDB table.
        std::uint8_t buffer[95];
        ReportStandardInquiry inquiry(buffer);
        EXPECT_EQ(c.result, inquiry.Execute(device)) << c.name;
        EXPECT_EQ(c.lowLevel, inquiry.GetLowLevelStatus()) << c.name;
        EXPECT_EQ(c.status, inquiry.GetSCSIStatus()) << c.name;
        EXPECT_EQ(c.key, inquiry.GetSenseKey()) << c.name;
        EXPECT_EQ(c.asc, inquiry.GetASC()) << c.name;
        EXPECT_EQ(c.ascq, inquiry.GetASCQ()) << c.name;
        EXPECT_EQ(c.delivered, inquiry.IsDelivered()) << c.name;
    }
}

TEST(ScsiCommands, GoodAnswersComeToHostOrder) {
    FakeScsi device;
    // Bytes 0-7 are the big-endian last block address 0x12345678 and bytes 8-11 the block length
    // 0x200. Byte 12 is left as sent.
    device.answer = {0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 2, 0, 0xAA};
    std::uint8_t capacity[32] = {};
    SCSIReadCapacity16 read(0, capacity);
    ASSERT_TRUE(read.Execute(device));
    std::uint64_t lastLba;
    std::uint32_t blockLength;
    std::memcpy(&lastLba, capacity, 8);
    std::memcpy(&blockLength, capacity + 8, 4);
    EXPECT_EQ(0x12345678u, lastLba);
    EXPECT_EQ(512u, blockLength);
    EXPECT_EQ(0xAA, capacity[12]);

    // A failed command leaves the buffer as the device wrote it.
    device.script = {CheckCondition(3)};
    std::uint8_t again[32] = {};
    SCSIReadCapacity16 failed(0, again);
    EXPECT_FALSE(failed.Execute(device));
    EXPECT_EQ(0x12, again[4]);
}

TEST(ScsiCommands, SupportedLogPagesSetTheirBits) {
    FakeScsi device;
    // Byte 3 gives the page list length, 3, and pages 0x00, 0x15 and 0x2F follow.
    device.answer = {0, 0, 0, 3, 0x00, 0x15, 0x2F};
    std::uint8_t bitmap[32] = {};
    ReadSupportedLogPages pages(bitmap);
    ASSERT_TRUE(pages.Execute(device));
    // Page p sets bit p % 8 of byte p / 8: 0x15 is 21, bit 5 of byte 2, and 0x2F is 47, bit 7 of
    // byte 5.
    EXPECT_EQ(0x01, bitmap[0]);
    EXPECT_EQ(0x20, bitmap[2]); // 0x15
    EXPECT_EQ(0x80, bitmap[5]); // 0x2F
    EXPECT_EQ(0, bitmap[31]);
}

// ---- downloads ------------------------------------------------------------------

std::vector<std::uint8_t> Image(std::size_t size) {
    // Byte i is the low byte of i * 7, so a chunk's first data byte shows which offset it came
    // from.
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7);
    }
    return image;
}

// Reads the 24-bit big-endian buffer offset in CDB bytes 3-5.
std::uint32_t Offset24(const ScsiSent& s) {
    return (s.cdb[3] << 16) | (s.cdb[4] << 8) | s.cdb[5];
}
// Reads the 24-bit big-endian transfer length in CDB bytes 6-8.
std::uint32_t Length24(const ScsiSent& s) {
    return (s.cdb[6] << 16) | (s.cdb[7] << 8) | s.cdb[8];
}

TEST(FirmwareDownloads, DriveImageInChunks) {
    const auto image = Image(10000);
    FakeScsi device;
    // 10000 bytes in 4096-byte chunks give two full chunks at 0 and 4096, then 10000 - 8192 = 1808
    // bytes at 8192. Each is a WRITE BUFFER with mode 7 in byte 1.
    FlashPhysicalDriveFirmware flash(7, image.data(), 10000, 4096, 0);
    EXPECT_TRUE(flash.Execute(device));
    ASSERT_EQ(3u, device.sent.size());
    const std::uint32_t offsets[] = {0, 4096, 8192}, lengths[] = {4096, 4096, 1808};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0x3B, device.sent[i].cdb[0]);
        EXPECT_EQ(7, device.sent[i].cdb[1]);
        EXPECT_EQ(offsets[i], Offset24(device.sent[i]));
        EXPECT_EQ(lengths[i], Length24(device.sent[i]));
        EXPECT_EQ(lengths[i], device.sent[i].length);
        EXPECT_EQ(image[offsets[i]], device.sent[i].data.at(0));
    }
}

TEST(FirmwareDownloads, StopsAtTheFirstFailedChunk) {
    const auto image = Image(10000);
    FakeScsi device;
    // The first chunk succeeds and the second fails, so the third is never sent and the failing
    // sense is kept.
    device.script = {ScsiAnswer{}, CheckCondition(5, 0x26, 0)};
    FlashPhysicalDriveFirmware flash(14, image.data(), 10000, 4096, 0);
    EXPECT_FALSE(flash.Execute(device));
    EXPECT_EQ(2u, device.sent.size());
    EXPECT_EQ(5, flash.GetSenseKey());
    EXPECT_EQ(0x26, flash.GetASC());
}

TEST(FirmwareDownloads, WholeImageModesSendOnce) {
    const auto image = Image(10000);
    // These modes ignore the chunk size and send all 10000 bytes in one transfer.
    for (std::uint8_t mode : {4, 5, 15}) {
        FakeScsi device;
        FlashPhysicalDriveFirmware flash(mode, image.data(), 10000, 4096, 0);
        EXPECT_TRUE(flash.Execute(device));
        ASSERT_EQ(1u, device.sent.size());
        EXPECT_EQ(10000u, Length24(device.sent[0]));
    }
}

TEST(FirmwareDownloads, AtaSubCommandsCarryBlocksAndOffsets) {
    const auto image = Image(3 * 1024);
    FakeScsi device;
    // 3072 bytes in 1024-byte chunks: each chunk sends 2 blocks of 512, counted in byte 6, with
    // block offsets 0, 2 and 4 in byte 10.
    FlashATAPhysicalDriveFirmware flash(3, image.data(), 3 * 1024, 1024);
    EXPECT_TRUE(flash.Execute(device));
    ASSERT_EQ(3u, device.sent.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(2, device.sent[i].cdb[6]);
        EXPECT_EQ(0, device.sent[i].cdb[8]);
        EXPECT_EQ(2 * i, device.sent[i].cdb[10]);
        EXPECT_EQ(0, device.sent[i].cdb[12]);
        EXPECT_EQ(0x92, device.sent[i].cdb[14]);
        EXPECT_EQ(1024u, device.sent[i].length);
    }
    FakeScsi whole;
    // Sub-command 15 sends the image once, all 6 blocks, with 15 in byte 4.
    FlashATAPhysicalDriveFirmware once(15, image.data(), 3 * 1024, 1024);
    EXPECT_TRUE(once.Execute(whole));
    ASSERT_EQ(1u, whole.sent.size());
    EXPECT_EQ(6, whole.sent[0].cdb[6]);
    EXPECT_EQ(15, whole.sent[0].cdb[4]);
}

// Input the transfers cannot carry, or that would never finish, fails before
// anything is sent, and the failure is no success.
TEST(FirmwareDownloads, RefusedInputSendsNothingAndFails) {
    // 0x1000200 bytes, 2^24 + 512, so every length below is backed by the buffer. It is static so
    // the captureless factories can reach it.
    static std::vector<std::uint8_t> big(0x1000200);
    const struct {
        const char* name;
        std::function<std::unique_ptr<ScsiCommand>()> make;
    } cases[] = {
        {"unknown WRITE BUFFER mode",
         [] { return std::make_unique<FlashPhysicalDriveFirmware>(2, big.data(), 100, 10, 0); }},
        {"unknown DOWNLOAD MICROCODE sub-command",
         [] { return std::make_unique<FlashATAPhysicalDriveFirmware>(1, big.data(), 512, 512); }},
        {"chunk size 0",
         [] { return std::make_unique<FlashPhysicalDriveFirmware>(7, big.data(), 100, 0, 0); }},
        {"enclosure chunk size 0",
         [] { return std::make_unique<FlashSESFirmware>(7, big.data(), 100, 0, 0); }},
        {"ATA chunk size 0",
         [] { return std::make_unique<FlashATAPhysicalDriveFirmware>(3, big.data(), 1024, 0); }},
        {"whole image of 2^24 bytes",
         [] {
             return std::make_unique<FlashPhysicalDriveFirmware>(5, big.data(), 0x1000000, 0, 0);
         }},
        {"chunk offset beyond 24 bits",
         [] {
             // The last 256-byte chunk would start at 0x1000100, past the 24-bit offset field, so
             // even the chunks that fit are not sent.
             return std::make_unique<FlashPhysicalDriveFirmware>(7, big.data(), 0x1000200, 0x100,
                                                                 0);
         }},
        {"chunk of 2^24 bytes",
         [] {
             // 0x1000000 exceeds 0xFFFFFF, the most a 24-bit length field holds.
             return std::make_unique<FlashPhysicalDriveFirmware>(7, big.data(), 0x1000000,
                                                                 0x1000000, 0);
         }},
        {"write buffer of 2^24 bytes",
         [] { return std::make_unique<SCSIWriteBuffer>(5, big.data(), 0x1000000, 0); }},
        {"enclosure image of 2^24 bytes",
         [] { return std::make_unique<FlashSESFirmware>(5, big.data(), 0x1000000, 0, 0); }},
        {"ATA length not whole blocks",
         [] { return std::make_unique<SCSIATADownloadMicrocode>(7, big.data(), 1000); }},
        {"ATA chunk not whole blocks",
         [] { return std::make_unique<FlashATAPhysicalDriveFirmware>(3, big.data(), 2048, 1000); }},
        {"ATA block count above 16 bits",
         [] {
             // 0x10000 blocks of 512 do not fit a 16-bit block count.
             return std::make_unique<FlashATAPhysicalDriveFirmware>(7, big.data(), 0x10000 * 512,
                                                                    512);
         }},
        {"ATA block offset above 16 bits",
         [] {
             // With 512-byte chunks the last of 0x10001 blocks starts at block 0x10000, past a
             // 16-bit offset.
             return std::make_unique<FlashATAPhysicalDriveFirmware>(3, big.data(), 0x10001 * 512,
                                                                    512);
         }},
        {"READ(10) of 2^16 blocks",
         [] { return std::make_unique<SCSIRead10>(0, big.data(), 0x10000 * 512, 512); }},
        {"READ(10) block size 0",
         [] { return std::make_unique<SCSIRead10>(0, big.data(), 512, 0); }},
        {"READ(16) block size 0",
         [] { return std::make_unique<SCSIRead16>(0, big.data(), 512, 0); }},
    };
    for (const auto& c : cases) {
        FakeScsi device;
        auto command = c.make();
        // Every refusal must fail, send nothing and still name a status other than success.
        EXPECT_FALSE(command->Execute(device)) << c.name;
        EXPECT_TRUE(device.sent.empty()) << c.name;
        ASSERT_TRUE(command->HasStatusName()) << c.name;
        EXPECT_STRNE(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS, command->GetStatusName())
            << c.name;
    }
}

// ---- enclosure downloads ---------------------------------------------------------

struct EnclosureDownload : ::testing::Test {
    // Per-test helpers: sleeps records the pauses asked for and log counts the messages logged.
    RecordedSleeps sleeps;
    CapturedLog log;
};

TEST_F(EnclosureDownload, UnitAttentionIsRetriedTenTimes) {
    const auto image = Image(100);
    FakeScsi device;
    // Ten unit attentions are followed by a good answer, so the eleventh send succeeds, and one
    // log line carries the count 10.
    device.script.assign(10, CheckCondition(6, 0x29, 0, 0x01020304));
    device.script.push_back(ScsiAnswer{});
    FlashSESFirmware flash(5, image.data(), 100, 0, 0);
    EXPECT_TRUE(flash.Execute(device));
    EXPECT_EQ(11u, device.sent.size());
    EXPECT_EQ(1, log.Count("Unit Attention 10 Retrying Command"));

    FakeScsi stubborn;
    // A one-entry script repeats. After ten retries the command gives up on the eleventh answer
    // and keeps its status, key and INFORMATION field, with no pause between the sends.
    stubborn.script = {CheckCondition(6, 0x29, 0, 0x0A0B0C0D)};
    FlashSESFirmware gives(5, image.data(), 100, 0, 0);
    EXPECT_FALSE(gives.Execute(stubborn));
    EXPECT_EQ(11u, stubborn.sent.size());
    EXPECT_EQ(2, gives.GetSCSIStatus());
    EXPECT_EQ(6, gives.GetSenseKey());
    EXPECT_EQ(0x0A0B0C0Du, gives.GetSenseInformation());
    EXPECT_TRUE(sleeps.waits().empty()); // unit attention retries at once
}

// Descriptor-format sense: key in byte 1, ASC/ASCQ in 2-3, then the
// descriptors from byte 8 (`descriptors` gives their bytes, byte 7 counts
// them unless `announced` says otherwise).
ScsiAnswer DescriptorSense(std::uint8_t code, std::uint8_t key, std::uint8_t asc,
                           const Bytes& descriptors, int announced = -1) {
    ScsiAnswer a;
    a.status = 2;
    a.sense = {code, key, asc, 0, 0, 0, 0, 0};
    // A non-negative announced value overrides byte 7, so it can disagree with the bytes that
    // follow.
    a.sense[7] = static_cast<std::uint8_t>(announced < 0 ? descriptors.size() : announced);
    a.sense.insert(a.sense.end(), descriptors.begin(), descriptors.end());
    return a;
}

// The information descriptor (type 0, additional length 10) with VALID set.
Bytes InformationDescriptor(std::uint64_t information, std::uint8_t validByte = 0x80) {
    // Type 0, additional length 10, the VALID byte and a reserved byte, then the information in
    // eight big-endian bytes: twelve bytes in all.
    Bytes d = {0x00, 0x0A, validByte, 0};
    for (int i = 7; i >= 0; --i) {
        d.push_back(static_cast<std::uint8_t>(information >> (8 * i)));
    }
    return d;
}

// The retry decision and the INFORMATION kept on giving up read the sense
// data by its format, as every other command does.
TEST_F(EnclosureDownload, SenseIsReadByItsFormat) {
    // Eight bytes with additional length 6, so a walk that steps by each descriptor's length
    // reaches the information descriptor at sense byte 16.
    const Bytes progress = {0x0A, 0x06, 0, 0, 0x12, 0x34, 0, 0}; // sense-key specific
    ScsiAnswer fixedNotValid = CheckCondition(5, 0x26, 0x77);
    fixedNotValid.sense[3] = 0x01; // INFORMATION bytes without the VALID bit
    fixedNotValid.sense[6] = 0x02;
    ScsiAnswer shortFixed = CheckCondition(5, 0x26, 0, 0x01020304);
    shortFixed.sense.resize(5); // VALID, but the field was not all returned
    // Key 6 is retried until 11 transfers are sent, while key 5 ends after one. INFORMATION reads
    // 0 whenever VALID is clear or the field is not wholly present. Byte 7 announcing 8 cuts the
    // 12-byte descriptor short, and 5 sense bytes end before fixed-format bytes 3-6 do.
    const struct {
        const char* name;
        ScsiAnswer answer;
        std::size_t transfers;
        std::uint8_t key;
        std::uint32_t information;
    } cases[] = {
        {"descriptor unit attention with information",
         DescriptorSense(0x72, 6, 0x29, InformationDescriptor(0x12345678)), 11, 6, 0x12345678u},
        {"deferred descriptor format",
         DescriptorSense(0x73, 6, 0x29, InformationDescriptor(0x12345678)), 11, 6, 0x12345678u},
        {"information after another descriptor",
         DescriptorSense(0x72, 5, 0x26,
                         [&] {
                             Bytes d = progress;
                             const Bytes info = InformationDescriptor(0xCAFE);
                             d.insert(d.end(), info.begin(), info.end());
                             return d;
                         }()),
         1, 5, 0xCAFEu},
        {"information descriptor without VALID",
         DescriptorSense(0x72, 5, 0x26, InformationDescriptor(0x12345678, 0x00)), 1, 5, 0},
        {"information descriptor cut short by byte 7",
         DescriptorSense(0x72, 5, 0x26, InformationDescriptor(0x12345678), 8), 1, 5, 0},
        {"descriptor format without descriptors", DescriptorSense(0x72, 6, 0x29, {}), 11, 6, 0},
        {"fixed format with VALID", CheckCondition(6, 0x29, 0, 0x0A0B0C0D), 11, 6, 0x0A0B0C0Du},
        {"fixed format without VALID", fixedNotValid, 1, 5, 0},
        {"fixed format too short for INFORMATION", shortFixed, 1, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = Image(100);
        FakeScsi device;
        device.script = {c.answer};
        FlashSESFirmware flash(5, image.data(), 100, 0, 0);
        EXPECT_FALSE(flash.Execute(device));
        EXPECT_EQ(c.transfers, device.sent.size());
        EXPECT_EQ(c.key, flash.GetSenseKey());
        EXPECT_EQ(c.information, flash.GetSenseInformation());
    }
}

TEST_F(EnclosureDownload, QueueFullIsRetriedAfterAPause) {
    const auto image = Image(100);
    FakeScsi device;
    // 0x28 is the answer to every send: 12000 retries each follow a 50 ms pause, and the command
    // gives up on send 12001 with that status.
    device.script = {Status(0x28)};
    FlashSESFirmware flash(15, image.data(), 100, 0, 0);
    EXPECT_FALSE(flash.Execute(device));
    EXPECT_EQ(12001u, device.sent.size());
    EXPECT_EQ(12000u, sleeps.waits().size());
    EXPECT_EQ(50u, sleeps.waits().front());
    EXPECT_EQ(0x28, flash.GetSCSIStatus());
    EXPECT_EQ(1, log.Count("Queue Full 12000 Retrying Command"));
}

TEST_F(EnclosureDownload, OtherFailuresEndTheDownload) {
    const auto image = Image(10000);
    FakeScsi device;
    // The second chunk fails with INFORMATION 77; that ends the download, and the value is kept.
    device.script = {ScsiAnswer{}, CheckCondition(5, 0x26, 0, 77)};
    FlashSESFirmware flash(7, image.data(), 10000, 4096, 0);
    EXPECT_FALSE(flash.Execute(device)); // no longer reported as success
    EXPECT_EQ(2u, device.sent.size());
    EXPECT_EQ(77u, flash.GetSenseInformation());
}

TEST_F(EnclosureDownload, ChunksPauseBetweenFullTransfers) {
    const auto image = Image(10000);
    FakeScsi device;
    // The last argument 3 goes to CDB byte 2. Three chunks of 4096, 4096 and 1808 bytes get two 50
    // ms pauses.
    FlashSESFirmware flash(7, image.data(), 10000, 4096, 3);
    EXPECT_TRUE(flash.Execute(device));
    ASSERT_EQ(3u, device.sent.size());
    EXPECT_EQ(8192u, Offset24(device.sent[2]));
    EXPECT_EQ(1808u, Length24(device.sent[2]));
    EXPECT_EQ(3, device.sent[2].cdb[2]);
    EXPECT_EQ((std::vector<std::uint32_t>{50, 50}), sleeps.waits());
}

TEST_F(EnclosureDownload, ModeWithoutTransferFails) {
    const auto image = Image(100);
    FakeScsi device;
    // Mode 6 is refused before any send.
    FlashSESFirmware flash(6, image.data(), 100, 10, 0);
    EXPECT_FALSE(flash.Execute(device));
    EXPECT_TRUE(device.sent.empty());
}

TEST_F(EnclosureDownload, TwoThreadsNeverOverlapTheirChunks) {
    const auto image = Image(64 * 1024);
    // Counters shared by both devices' send hooks. inFlight counts sends under way on either
    // device, and overlaps counts each time a send began while another was under way.
    std::atomic<int> inFlight{0};
    std::atomic<int> overlaps{0};
    auto make = [&](FakeScsi& device) {
        device.onSend = [&](Interface::SysMod::Command::ScsiRequest&) {
            if (++inFlight > 1) {
                ++overlaps;
            }
            // Stays in the send a while, so that an unguarded second sender
            // would overlap. The while is measured in time, not in turns: on a
            // loaded machine every turn may wait long for the scheduler.
            const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
            while (std::chrono::steady_clock::now() < end) {
                std::this_thread::yield();
            }
            --inFlight;
        };
    };
    // The threads share no device or command object, yet the test expects no overlap between their
    // sends.
    FakeScsi first, second;
    make(first);
    make(second);
    bool ok1 = false, ok2 = false;
    std::thread a([&] {
        // 65536 bytes in 1000-byte chunks are 65 full chunks and one of 536, so each thread makes
        // 66 sends.
        FlashSESFirmware flash(7, image.data(), 64 * 1024, 1000, 0);
        ok1 = flash.Execute(first);
    });
    std::thread b([&] {
        FlashSESFirmware flash(14, image.data(), 64 * 1024, 1000, 0);
        ok2 = flash.Execute(second);
    });
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
    EXPECT_EQ(66u, first.sent.size());
    EXPECT_EQ(66u, second.sent.size());
    EXPECT_EQ(0, overlaps.load());
}

// S-record text: "S1" + count + body.
std::string Record(int count) {
    // The count is written as two upper-case hex digits, then 2 * count body characters follow.
    // Record(0xFF) is 4 + 510 = 514 characters, and 516 with its CRLF.
    static const char* hex = "0123456789ABCDEF";
    std::string r = "S1";
    r += hex[count >> 4];
    r += hex[count & 15];
    r += std::string(2 * count, 'A');
    return r;
}

TEST_F(EnclosureDownload, SRecordTextGoesInBlocksOfWholeRecords) {
    // The leading CRLF is not sent, so the first block starts at offset 2.
    std::string text = "\r\n";
    for (int i = 0; i < 25; ++i) {
        text += Record(0xFF) + "\r\n"; // 516 bytes each
    }
    text += std::string(3, '\0');
    FakeScsi device;
    FlashSESFirmware flash(0x107, reinterpret_cast<const std::uint8_t*>(text.data()),
                           static_cast<std::uint32_t>(text.size()), 4096, 0);
    EXPECT_TRUE(flash.Execute(device));
    // 0x107 gives mode 7 in CDB byte 1 and walks the text as S-records. The first block holds 22
    // whole records (11352 bytes) and the second the last 3 (1548 bytes), each starting on an 'S'.
    // The three trailing zero bytes are not sent, and no pause is recorded.
    ASSERT_EQ(2u, device.sent.size());
    EXPECT_EQ(7, device.sent[0].cdb[1]);
    EXPECT_EQ(2u, Offset24(device.sent[0]));
    EXPECT_EQ(22u * 516, Length24(device.sent[0]));
    EXPECT_EQ(2u + 22 * 516, Offset24(device.sent[1]));
    EXPECT_EQ(3u * 516, Length24(device.sent[1]));
    EXPECT_EQ('S', device.sent[1].data.at(0));
    EXPECT_TRUE(sleeps.waits().empty());
}

TEST_F(EnclosureDownload, SRecordWalkStopsInsideTheImage) {
    // Each text either ends inside a record, breaks a record head, or holds no record at all.
    // Record(8).substr(0, 10), for example, keeps the head and only 6 of 16 body characters. The
    // command fails without sending anything, not even the whole Record(4) that comes before the
    // damage.
    const struct {
        const char* name;
        std::string text;
        std::size_t sent;
    } cases[] = {
        {"record runs past the end", Record(4) + "\n" + Record(8).substr(0, 10), 0},
        {"head cut short", Record(4) + "\nS1", 0},
        {"no S where a record starts", Record(4) + "\nX1" + Record(2).substr(2), 0},
        {"count is no hex number", Record(4) + "\nS1ZZ", 0},
        // Not a single record: nothing downloaded is no download.
        {"one line end", "\n", 0},
        {"line ends only", "\r\n\r\n\n", 0},
        {"zeros only", std::string(4096, '\0'), 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        FakeScsi device;
        // 0x10E runs the walk with mode 14.
        FlashSESFirmware flash(0x10E, reinterpret_cast<const std::uint8_t*>(c.text.data()),
                               static_cast<std::uint32_t>(c.text.size()), 4096, 0);
        EXPECT_FALSE(flash.Execute(device)) << c.name;
        EXPECT_EQ(c.sent, device.sent.size()) << c.name;
    }
}

} // namespace
