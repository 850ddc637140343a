/*
 * Checks how an ATA request becomes a 16-byte ATA PASS-THROUGH CDB, how the ATA status is read
 * from fixed and descriptor sense data, and which control call SendATACommand makes for each
 * address. Each routing test installs a FakeDeviceIo whose answer plays the adapter, writing SCSI
 * status and sense bytes at the offsets the handler reads. The test then checks the recorded
 * request bytes, the request's scsiStatus, returnedTaskFile and senseResponseCode, and how far the
 * 0xCC-filled result buffer was written.
 */
#include "projects/SYSMOD/core/atacommandhandler.h"

#include "tests/fixtures/senseForms.h"
#include "tests/projects/SYSMOD/core/FakeDeviceIo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace Interface::SysMod;
using sysmodtest::Bytes;
using sysmodtest::FakeDeviceIo;

// Returns an empty vector when the range runs past the end, so a too-short buffer makes the
// comparison fail instead of reading out of bounds; offset 11 and count 11 on 22 bytes end exactly
// at the end and succeed.
Bytes Slice(const Bytes& b, std::size_t offset, std::size_t count) {
    if (offset + count > b.size())
        return Bytes();
    return Bytes(b.begin() + offset, b.begin() + offset + count);
}

// The protocol line together with the target, or with busType for protocol "5", decides which
// pass-through SendATACommand takes.
DeviceAddress Address(const std::string& protocol, const std::string& target,
                      const std::string& busType = "") {
    DeviceAddressLines lines;
    lines[kLineNodePath] = "\\\\.\\Scsi2:";
    lines[kLineProtocol] = protocol;
    lines[kLineProtocolAddress] = target;
    lines[kLineOsBusType] = busType;
    lines[kLineDeviceKind] = "PHYSICAL_DRIVE";
    lines[kLineParentProtocolAddress] = target;
    return JoinAddress(lines);
}

// IDENTIFY DEVICE: 512 bytes in, both sector counts 0.
Command::ATARequest Identify(std::uint8_t* data, std::uint32_t length) {
    // Value-initialisation zeroes every task-file byte and both counts, so only indexes 5 and 6
    // are set; they land in CDB bytes 13 and 14.
    Command::ATARequest r{};
    r.transferKind = 0;
    r.timeout = 0;
    r.currentTaskFile[5] = 0xA0;
    r.currentTaskFile[6] = 0xEC;
    r.data = data;
    r.dataLength = length;
    return r;
}

TEST(AtaPassThroughCdb, TaskFilesAndLengthFillTheSixteenBytes) {
    std::uint8_t data[1024];
    Command::ATARequest r = Identify(data, 1024);
    r.previousTaskFile[0] = 0x11;
    r.previousTaskFile[2] = 0x12;
    r.previousTaskFile[3] = 0x13;
    r.previousTaskFile[4] = 0x14;
    r.currentTaskFile[0] = 0x21;
    r.currentTaskFile[2] = 0x22;
    r.currentTaskFile[3] = 0x23;
    r.currentTaskFile[4] = 0x24;
    std::uint8_t cdb[16];
    // From byte 3 on, previous and current task-file bytes alternate (0x11, 0x21, counts, 0x12,
    // 0x22, ...), ending with 0xA0, 0xEC and a zero. With both counts zero, byte 6 comes out as 2
    // for the 1024-byte buffer and byte 5 as 0.
    ASSERT_TRUE(BuildAtaPassThroughCdb(&r, cdb, 16));
    EXPECT_EQ(Bytes({0x85, 0x09, 0x2E, 0x11, 0x21, 0, 2, 0x12, 0x22, 0x13, 0x23, 0x14, 0x24, 0xA0,
                     0xEC, 0}),
              Bytes(cdb, cdb + 16));

    // Given counts win; protocol and T_DIR follow the transfer kind.
    const struct {
        std::uint32_t kind;
        std::uint8_t byte1, byte2;
    } kinds[] = {{2, 0x0B, 0x26}, {4, 0x0B, 0x26}, {5, 0x07, 0x26}};
    // Nonzero counts must reach bytes 5 and 6 unchanged for every kind, while bytes 1 and 2 follow
    // the kind.
    r.previousTaskFile[1] = 0x01;
    r.currentTaskFile[1] = 0x02;
    for (const auto& k : kinds) {
        r.transferKind = k.kind;
        ASSERT_TRUE(BuildAtaPassThroughCdb(&r, cdb, 16));
        EXPECT_EQ(Bytes({0x85, k.byte1, k.byte2, 0x11, 0x21, 0x01, 0x02}), Bytes(cdb, cdb + 7));
    }
    // A 12-byte buffer cannot hold the CDB, so the build reports failure.
    EXPECT_FALSE(BuildAtaPassThroughCdb(&r, cdb, 12));
}

// Sense data with the ATA Status Return descriptor (status 0x50 or 0x51).
Bytes DescriptorSense(std::uint8_t status) {
    // 22 bytes are the 8 header bytes plus the additional length 14 at byte 7. The one descriptor
    // starts at byte 8, with type 0x09 and length 0x0C. Bytes 11 to 20 hold the markers 0xE0 to
    // 0xE9 and byte 21 holds the status, so returnedTaskFile should equal bytes 11 to 21.
    Bytes s(22, 0);
    s[0] = 0x72;
    s[7] = 14;
    s[8] = 0x09;
    s[9] = 0x0C;
    for (int i = 0; i < 10; ++i)
        s[11 + i] = static_cast<std::uint8_t>(0xE0 + i);
    s[21] = status;
    return s;
}

// 0x50 and 0x51 differ only in bit 0, so each pair isolates the error bit. Any length that stops
// before the status byte reads as not good: 21 of 22 for descriptor sense, and 4 for fixed sense,
// whose status is byte 4. A single zero byte reads as good, and zero length does not.
TEST(AtaStatus, ErrorBitOfEitherSenseFormatDecides) {
    Bytes fixedGood(18, 0), fixedError(18, 0);
    fixedGood[0] = 0x70;
    fixedGood[4] = 0x50;
    fixedError[0] = 0x71;
    fixedError[4] = 0x51;
    Bytes otherDescriptor = DescriptorSense(0x50);
    // Without type 0x09 at byte 8 there is no status descriptor, so the result is not good
    // although byte 21 holds 0x50.
    otherDescriptor[8] = 0x00;
    const struct {
        const char* name;
        Bytes sense;
        std::uint32_t length;
        bool good;
    } cases[] = {
        {"descriptor, status 0x50", DescriptorSense(0x50), 22, true},
        {"descriptor, status 0x51", DescriptorSense(0x51), 22, false},
        {"descriptor cut before the status", DescriptorSense(0x50), 21, false},
        {"descriptor of another type", otherDescriptor, 22, false},
        {"fixed, status 0x50", fixedGood, 18, true},
        {"fixed, status 0x51", fixedError, 18, false},
        {"fixed cut before the status", fixedGood, 4, false},
        {"no sense data", Bytes(1, 0), 1, true},
        {"empty", Bytes(1, 0), 0, false},
        {"unknown response code", Bytes(1, 0x7F), 1, false},
        // No order of descriptors is fixed: the ATA Status Return may follow
        // an information descriptor.
        {"descriptor after another descriptor, status 0x50",
         SenseForms::AtaStatusReturnAfterAnotherDescriptor(0, 0x50), 26, true},
        {"descriptor after another descriptor, status 0x51",
         SenseForms::AtaStatusReturnAfterAnotherDescriptor(0x04, 0x51), 26, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.good, IsAtaStatusGood(c.sense.data(), c.length)) << c.name;
}

// A CSMI adapter completing the ATA PASS-THROUGH with the given SCSI status
// and sense data.
FakeDeviceIo::Answer CsmiAnswer(std::uint8_t scsiStatus, const Bytes& sense) {
    // Status goes to byte 105 of the returned buffer. Given sense adds 2 at byte 104, its length
    // at byte 107 and the bytes from 108. The lambda copies sense by value, so it outlives the
    // caller's temporaries.
    return [=](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
        out[105] = scsiStatus;
        if (!sense.empty()) {
            out[104] = 2;
            out[107] = static_cast<std::uint8_t>(sense.size());
            std::memcpy(out + 108, sense.data(), sense.size());
        }
        return 0u;
    };
}

TEST(AtaRoute, CheckConditionWithGoodStatusIsTheOnlySuccessOnTheScsiWays) {
    const struct {
        const char* name;
        std::uint8_t scsiStatus;
        Bytes sense;
        bool ok;
    } cases[] = {
        {"ATA status 0x50", 2, DescriptorSense(0x50), true},
        {"ATA status 0x51", 2, DescriptorSense(0x51), false},
        {"GOOD status returns no registers", 0, Bytes(), false},
    };
    // A fresh FakeDeviceIo per case gives exactly one recorded call, whose CDB starts at byte 52.
    // Only CHECK CONDITION (2) with status 0x50 succeeds, because GOOD brings no sense and
    // therefore no registers.
    for (const auto& c : cases) {
        FakeDeviceIo io;
        io.answer = CsmiAnswer(c.scsiStatus, c.sense);
        std::uint8_t data[512] = {};
        std::uint8_t result[80];
        std::memset(result, 0xCC, sizeof result);
        Command::ATARequest r = Identify(data, sizeof data);
        r.result = result;
        r.resultLength = sizeof result;
        EXPECT_EQ(c.ok, SendATACommand(Address("3", "CSMI:2:5000000000000002"), &r)) << c.name;
        ASSERT_EQ(1u, io.calls.size());
        EXPECT_EQ(0x85, io.calls[0].in[52]) << c.name;
        EXPECT_EQ(c.scsiStatus, r.scsiStatus) << c.name;
        // At most the 64 sense bytes reach the result buffer.
        EXPECT_EQ(0xCC, result[64]) << c.name;
        if (!c.sense.empty()) {
            EXPECT_EQ(c.sense, Bytes(result, result + c.sense.size())) << c.name;
            EXPECT_EQ(0x72, r.senseResponseCode) << c.name;
            EXPECT_EQ(Slice(c.sense, 11, 11), Bytes(r.returnedTaskFile, r.returnedTaskFile + 11))
                << c.name;
        }
    }
}

TEST(AtaRoute, StatusReturnAfterAnotherDescriptorKeepsItsRegisters) {
    const Bytes sense = SenseForms::AtaStatusReturnAfterAnotherDescriptor(0x00, 0x50);
    FakeDeviceIo io;
    io.answer = CsmiAnswer(2, sense);
    std::uint8_t data[512] = {};
    Command::ATARequest r = Identify(data, sizeof data);
    EXPECT_TRUE(SendATACommand(Address("3", "CSMI:2:5000000000000002"), &r));
    // The first descriptor fills bytes 8 to 11, so the status descriptor starts at 12 and its
    // registers at 15. Finding them there shows the handler walks the descriptor list rather than
    // assuming byte 8.
    EXPECT_EQ(Slice(sense, 15, 11), Bytes(r.returnedTaskFile, r.returnedTaskFile + 11));
    EXPECT_EQ(0x50, r.returnedTaskFile[10]);
}

TEST(AtaRoute, FixedSenseFillsTheRegistersItHolds) {
    FakeDeviceIo io;
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
        out[76] = 2; // CHECK CONDITION on the CISS pass-through
        const std::uint8_t sense[12] = {0x70, 0, 0, 0x04, 0x51, 0x40, 0x08, 4, 1, 2, 3, 4};
        std::memcpy(out + 92, sense, sizeof sense);
        return 0u;
    };
    std::uint8_t data[512] = {};
    Command::ATARequest r = Identify(data, sizeof data);
    // The 0xEE fill shows that the slots fixed sense cannot hold (count 15:8, LBA 31:24 and 39:32)
    // are written as 0, not left.
    std::memset(r.returnedTaskFile, 0xEE, sizeof r.returnedTaskFile);
    // Additional length 4 ends the sense at byte 11. The error comes from byte 3, count 7:0 from
    // byte 6, LBA 7:0, 15:8 and 23:16 from bytes 9, 10 and 11, device from byte 5 and status 0x51
    // from byte 4, and that status fails the request.
    EXPECT_FALSE(SendATACommand(Address("0", "CISS:0000004000000000"), &r));
    // error, count 15:8, count 7:0, LBA 31:24, 7:0, 39:32, 15:8, 47:40, 23:16, device, status
    // Byte 9 is LBA 7:0 and byte 11 LBA 23:16; byte 8 (the flags) stands at
    // LBA 47:40.
    EXPECT_EQ(Bytes({0x04, 0, 0x08, 0, 2, 0, 3, 1, 4, 0x40, 0x51}),
              Bytes(r.returnedTaskFile, r.returnedTaskFile + 11));
    EXPECT_EQ(0x70, r.senseResponseCode);
}

TEST(AtaRoute, DeviceThatRefusesTheCommandFailsWhateverItsSenseBytesHold) {
    FakeDeviceIo io;
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
        out[76] = 2;
        // ILLEGAL REQUEST, invalid command operation code; byte 4 is 0.
        const std::uint8_t sense[14] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0};
        std::memcpy(out + 92, sense, sizeof sense);
        return 0u;
    };
    std::uint8_t data[512] = {};
    Command::ATARequest r = Identify(data, sizeof data);
    // Byte 4 reads as status 0 with the error bit clear, yet the request must fail. The error bit
    // alone cannot decide once the sense reports a refusal.
    EXPECT_FALSE(SendATACommand(Address("0", "CISS:0000004000000000"), &r));
}

TEST(AtaRoute, OsDisksUseThePassThroughOfTheirBusType) {
    {
        FakeDeviceIo io;
        // The eight bytes at 40 to 47 of the returned buffer must reach result unchanged and stop
        // there, so result[8] keeps 0xCC; the 0xEE preset shows that scsiStatus is set to 0.
        io.answer = [](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
            const std::uint8_t returned[8] = {0, 1, 0, 0, 0, 0xA0, 0x50, 0};
            std::memcpy(out + 40, returned, sizeof returned);
            return 0u;
        };
        std::uint8_t data[512] = {};
        std::uint8_t result[16];
        std::memset(result, 0xCC, sizeof result);
        Command::ATARequest r = Identify(data, sizeof data);
        r.result = result;
        r.resultLength = sizeof result;
        r.scsiStatus = 0xEE;
        EXPECT_TRUE(SendATACommand(Address("5", "", "ATA"), &r));
        ASSERT_EQ(1u, io.calls.size());
        EXPECT_EQ(0x4D030u, io.calls[0].code);
        // The request holds length 48 at 0, 0x0B at 2, data length 512 at 8, 1 at 12, the buffer
        // address as low and high 32-bit halves at 24 and 28, and the task file at 40.
        Bytes expected(48, 0);
        sysmodtest::Put16(expected, 0, 48);
        sysmodtest::Put16(expected, 2, 0x0B);
        sysmodtest::Put32(expected, 8, 512);
        sysmodtest::Put32(expected, 12, 1);
        const std::uint64_t pointer = reinterpret_cast<std::uintptr_t>(data);
        sysmodtest::Put32(expected, 24, static_cast<std::uint32_t>(pointer));
        sysmodtest::Put32(expected, 28, static_cast<std::uint32_t>(pointer >> 32));
        sysmodtest::PutBytes(expected, 40, {0, 0, 0, 0, 0, 0xA0, 0xEC, 0});
        EXPECT_EQ(expected, io.calls[0].in);
        EXPECT_EQ(Bytes({0, 1, 0, 0, 0, 0xA0, 0x50, 0, 0xCC}), Bytes(result, result + 9));
        EXPECT_EQ(0, r.scsiStatus);
    }
    {
        FakeDeviceIo io;
        std::uint8_t data[512] = {};
        Command::ATARequest r = Identify(data, sizeof data);
        // Bus type SCSI takes the other control code with the CDB at byte 36. The result is
        // unchecked because no answer is scripted.
        SendATACommand(Address("5", "", "SCSI"), &r);
        ASSERT_EQ(1u, io.calls.size());
        EXPECT_EQ(0x4D014u, io.calls[0].code);
        EXPECT_EQ(0x85, io.calls[0].in[36]);
    }
}

// An OS disk of bus type SCSI carries the same CDB through the OS's SCSI
// pass-through: a drive that obeys it answers CHECK CONDITION, which must
// read as success when the ATA status is good.
TEST(AtaRoute, OsScsiDiskIsJudgedByTheAtaStatusNotByGood) {
    const struct {
        const char* name;
        const char* busType;
        std::uint8_t scsiStatus;
        Bytes sense;
        std::uint32_t error;
        bool ok;
    } cases[] = {
        {"check condition, ATA status 0x50", "SCSI", 2, DescriptorSense(0x50), 0, true},
        {"the same on SCSIPT", "SCSIPT", 2, DescriptorSense(0x50), 0, true},
        {"check condition, ATA status 0x51", "SCSI", 2, DescriptorSense(0x51), 0, false},
        {"GOOD returns no registers", "SCSI", 0, Bytes(), 0, false},
        {"refused by a disk that does not translate ATA", "SCSI", 2,
         Bytes({0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0}), 0, false},
        {"the control call fails", "SCSI", 0, Bytes(), 31, false},
    };
    for (const auto& c : cases) {
        FakeDeviceIo io;
        // SCSI status goes to byte 2 and sense to byte 56, and c.error becomes the call's error.
        // With 31, FakeDeviceIo reports failure and zero bytes, and lowLevelStatus must still show
        // 31.
        io.answer = [&c](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
            out[2] = c.scsiStatus;
            if (!c.sense.empty())
                std::memcpy(out + 56, c.sense.data(), c.sense.size());
            return c.error;
        };
        std::uint8_t data[512] = {};
        std::uint8_t result[80];
        std::memset(result, 0xCC, sizeof result);
        Command::ATARequest r = Identify(data, sizeof data);
        r.result = result;
        r.resultLength = sizeof result;
        EXPECT_EQ(c.ok, SendATACommand(Address("5", "", c.busType), &r)) << c.name;
        ASSERT_EQ(1u, io.calls.size()) << c.name;
        EXPECT_EQ(0x4D014u, io.calls[0].code) << c.name;
        EXPECT_EQ(c.scsiStatus, r.scsiStatus) << c.name;
        EXPECT_EQ(c.error, r.lowLevelStatus) << c.name;
        if (!c.sense.empty()) {
            EXPECT_EQ(c.sense, Bytes(result, result + c.sense.size())) << c.name;
        }
        // The pass-through returns 32 sense bytes; the rest of the first 64
        // is cleared, beyond them the buffer is untouched.
        EXPECT_EQ(0, result[40]) << c.name;
        EXPECT_EQ(0xCC, result[64]) << c.name;
    }
}

// Neither address has an ATA route, so both return false before any control call.
TEST(AtaRoute, OtherProtocolAddressesAreRefusedWithoutACall) {
    FakeDeviceIo io;
    std::uint8_t data[512] = {};
    Command::ATARequest r = Identify(data, sizeof data);
    EXPECT_FALSE(SendATACommand(Address("0", "BMIC:3"), &r));
    EXPECT_FALSE(SendATACommand(Address("2", "SCSI:0:1:0"), &r));
    EXPECT_TRUE(io.calls.empty());
}

} // namespace
