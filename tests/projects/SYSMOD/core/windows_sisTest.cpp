/*
 * Tests the SIS calls by running them against FakeDeviceIo, which records each control call's
 * input bytes, lengths and buffer pointer and, when a test sets `answer`, writes a reply into the
 * output buffer. Each test builds a DeviceNode from node lines, calls one of SendSISSCSIRequest,
 * OpenSISAdapter, SendSISFib, ProbeSISAddress or SendSISControl, and compares the recorded
 * requests with byte images built by the sysmodtest helpers. The reply-driven tests check which
 * fields the code copies back to the caller and which replies it refuses. ProbeSISAddress builds
 * on the other calls: it runs the open sequence and then two FIB exchanges.
 */
#include "projects/SYSMOD/core/windows_sis.h"

#include "tests/projects/SYSMOD/core/FakeDeviceIo.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace Interface::SysMod;
using sysmodtest::Bytes;
using sysmodtest::FakeDeviceIo;

// A standard six-byte SCSI INQUIRY CDB that asks for 36 bytes, so 36 is the data length the
// requests use.
const std::uint8_t kInquiry[6] = {0x12, 0, 0, 0, 36, 0};

// The outputs start as 0xEE patterns so a test can tell a field the call left alone from one it
// wrote, even when the written value is zero.
struct SisFixture : ::testing::Test {
    FakeDeviceIo io;
    std::uint32_t transferred = 0xEEEE, senseLength = 0xEEEE, lastError = 0xEEEE;
    std::uint8_t scsiStatus = 0xEE, srbStatus = 0xEE;
};

// The SRB as the request carries it, with the data area at `dataOffset`.
Bytes ExpectedScsiRequest(std::uint32_t dataOffset, std::uint32_t dataLength,
                          std::uint8_t senseLength, std::uint32_t flags) {
    // The header's length field counts everything after the first 28 bytes. For data at 152 with
    // 36 data bytes, the buffer is 188 bytes and the length field is 160.
    Bytes b(dataOffset + dataLength, 0);
    sysmodtest::PutHeader(b, "RORARA", 180, 0x42264, dataOffset + dataLength - 28);
    sysmodtest::Put16(b, 28, 88);
    sysmodtest::Put8(b, 33, 1);
    sysmodtest::Put8(b, 34, 2);
    sysmodtest::Put8(b, 35, 3);
    // Bytes 33 to 35 take the three address arguments (1, 2, 3 in the first test), byte 38 the CDB
    // length and byte 39 the sense length.
    sysmodtest::Put8(b, 38, 6);
    sysmodtest::Put8(b, 39, senseLength);
    sysmodtest::Put32(b, 40, flags);
    sysmodtest::Put32(b, 44, dataLength);
    sysmodtest::Put32(b, 48, 60);
    // The CDB always sits at 100; only the data offset moves with the sense size.
    sysmodtest::PutBytes(b, 100, Bytes(kInquiry, kInquiry + 6));
    return b;
}

// The sense area starts at 120 and the data follows it. With 32 sense bytes the data sits at 120 +
// 32 = 152; with no sense buffer it starts right at 120.
TEST_F(SisFixture, ScsiRequestPlacesTheDataAfterTheSenseArea) {
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi3:", "2"), false);
    std::uint8_t data[36] = {};
    std::uint8_t sense[32] = {};
    SendSISSCSIRequest(node, 1, 2, 3, 6, kInquiry, transferred, data, 36, kTransferIn, senseLength,
                       sense, 32, scsiStatus, srbStatus);
    SendSISSCSIRequest(node, 1, 2, 3, 6, kInquiry, transferred, data, 36, kTransferIn, senseLength,
                       nullptr, 0, scsiStatus, srbStatus);
    ASSERT_EQ(2u, io.calls.size());
    EXPECT_EQ(ExpectedScsiRequest(152, 36, 32, 0x40), io.calls[0].in);
    // Without a sense buffer the flags gain 0x20 on top of the transfer-in bit 0x40.
    EXPECT_EQ(ExpectedScsiRequest(120, 36, 0, 0x20 | 0x40), io.calls[1].in);
}

TEST_F(SisFixture, ScsiRequestFlagsAndDataOut) {
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi3:", "2"), false);
    std::uint8_t data[4] = {1, 2, 3, 4};
    std::uint8_t sense[16] = {};
    // Each transfer kind maps to its flag bits and to the data length the request carries.
    // kTransferNone sends no data area even though the caller passes a 4-byte buffer.
    const struct {
        std::uint8_t kind;
        std::uint32_t flags, length;
    } cases[] = {{kTransferOut, 0x80, 4}, {kTransferInOut, 0xC0, 4}, {kTransferNone, 0, 0}};
    for (const auto& c : cases) {
        io.calls.clear();
        SendSISSCSIRequest(node, 0, 0, 0, 6, kInquiry, transferred, data, 4, c.kind, senseLength,
                           sense, 16, scsiStatus, srbStatus);
        ASSERT_EQ(1u, io.calls.size());
        const Bytes& in = io.calls[0].in;
        // With a 16-byte sense area the data begins at 120 + 16 = 136, so the request is 136 bytes
        // plus the data length.
        EXPECT_EQ(136u + c.length, in.size()) << int(c.kind);
        EXPECT_EQ(c.flags, sysmodtest::Get32(&in[40])) << int(c.kind);
        EXPECT_EQ(c.length, sysmodtest::Get32(&in[44])) << int(c.kind);
        if (c.length) {
            EXPECT_EQ(Bytes(data, data + 4), Bytes(in.begin() + 136, in.end()));
        }
    }
}

TEST_F(SisFixture, InvalidScsiRequestsAreRefusedWithoutACall) {
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi3:", "2"), false);
    std::uint8_t cdb[17] = {0x12};
    std::uint8_t data[36] = {};
    EXPECT_FALSE(SendSISSCSIRequest(node, 0, 0, 0, 6, cdb, transferred, nullptr, 36, kTransferIn,
                                    senseLength, nullptr, 0, scsiStatus, srbStatus, &lastError));
    // A null data pointer with a nonzero length is refused, and the code reports error 87 through
    // the optional lastError argument.
    EXPECT_EQ(87u, lastError);
    EXPECT_FALSE(SendSISSCSIRequest(node, 0, 0, 0, 6, cdb, transferred, data, 0, kTransferIn,
                                    senseLength, nullptr, 0, scsiStatus, srbStatus));
    // A zero data length for an inbound transfer is refused, and so is a 17-byte CDB. None of the
    // three refused calls reaches the device.
    EXPECT_FALSE(SendSISSCSIRequest(node, 0, 0, 0, 17, cdb, transferred, data, 36, kTransferIn,
                                    senseLength, nullptr, 0, scsiStatus, srbStatus));
    EXPECT_TRUE(io.calls.empty());
}

// A driver that completes the SRB with the given statuses, transfer count and
// sense bytes.
FakeDeviceIo::Answer SrbAnswer(std::uint8_t srb, std::uint8_t scsi, std::uint32_t count,
                               std::uint8_t senseBytes) {
    // The fake fills offsets 116 to 151 with a pattern rising from 0xB0 and every byte from 152 on
    // with 0xDA. The checks on sense[0] and data[35] therefore show which reply offsets were
    // copied into which caller buffer.
    return [=](const FakeDeviceIo::Call& call, std::uint8_t* out, std::uint32_t&) {
        out[31] = srb;
        out[32] = scsi;
        std::memcpy(out + 44, &count, 4);
        out[39] = senseBytes;
        for (std::uint32_t i = 116; i < 152 && i < call.outLength; ++i)
            out[i] = static_cast<std::uint8_t>(0xB0 + i - 116);
        for (std::uint32_t i = 152; i < call.outLength; ++i)
            out[i] = 0xDA;
        return 0u;
    };
}

TEST_F(SisFixture, ScsiRequestResultFollowsTheSrbStatus) {
    // Only 0x01, 0x84 with SCSI status 2, and 0x12 count as success. 0x04 differs from 0x84 only
    // in its top bit and fails.
    const struct {
        const char* name;
        std::uint8_t srb, scsi;
        bool result;
    } cases[] = {
        {"success", 0x01, 0, true},
        {"pending", 0x00, 0, false},
        {"check condition with sense", 0x84, 2, true},
        {"short transfer", 0x12, 0, true},
        {"no device", 0x08, 0, false},
        {"selection time-out", 0x0A, 0, false},
        {"error without a SCSI status", 0x04, 0, false},
    };
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi3:", "2"), false);
    for (const auto& c : cases) {
        io.answer = SrbAnswer(c.srb, c.scsi, 36, 18);
        std::uint8_t data[36] = {};
        std::uint8_t sense[32] = {};
        // Even when the result is false, the statuses, transfer count, sense length and both
        // buffers are handed back, and lastError stays 0. A false result here comes from the SRB
        // status, not from a failed call.
        EXPECT_EQ(c.result,
                  SendSISSCSIRequest(node, 1, 2, 3, 6, kInquiry, transferred, data, 36, kTransferIn,
                                     senseLength, sense, 32, scsiStatus, srbStatus, &lastError))
            << c.name;
        EXPECT_EQ(c.srb, srbStatus) << c.name;
        EXPECT_EQ(c.scsi, scsiStatus) << c.name;
        EXPECT_EQ(36u, transferred) << c.name;
        EXPECT_EQ(18u, senseLength) << c.name;
        EXPECT_EQ(0xB0, sense[0]) << c.name;
        EXPECT_EQ(0xDA, data[35]) << c.name;
        EXPECT_EQ(0u, lastError) << c.name;
    }
}

TEST_F(SisFixture, ScsiAnswerBeyondItsBuffersFailsTheRequest) {
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi3:", "2"), false);
    std::uint8_t data[36] = {};
    std::uint8_t sense[8] = {};
    // A transfer count beyond the data area.
    io.answer = SrbAnswer(0x01, 0, 37, 0);
    // A reported count of 37 exceeds the 36-byte data area, so the request fails with error 13.
    EXPECT_FALSE(SendSISSCSIRequest(node, 1, 2, 3, 6, kInquiry, transferred, data, 36, kTransferIn,
                                    senseLength, sense, 8, scsiStatus, srbStatus, &lastError));
    EXPECT_EQ(13u, lastError);
    // On that refusal nothing is copied out: transferred keeps its sentinel and the data buffer
    // stays zero.
    EXPECT_EQ(0xEEEEu, transferred);
    EXPECT_EQ(0, data[0]);
    // A sense count beyond the caller's buffer is cut to it.
    io.answer = SrbAnswer(0x84, 2, 0, 200);
    // A reported sense length of 200 with an 8-byte sense buffer is clamped to 8 and the request
    // still succeeds.
    EXPECT_TRUE(SendSISSCSIRequest(node, 1, 2, 3, 6, kInquiry, transferred, data, 36, kTransferIn,
                                   senseLength, sense, 8, scsiStatus, srbStatus));
    EXPECT_EQ(8u, senseLength);
    // A control call that fails: its error, nothing handed back.
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t*, std::uint32_t&) { return 1117u; };
    scsiStatus = 0xEE;
    // When the control call itself fails, its error code becomes lastError and the statuses keep
    // the values they had, as the reset to 0xEE shows.
    EXPECT_FALSE(SendSISSCSIRequest(node, 1, 2, 3, 6, kInquiry, transferred, data, 36, kTransferIn,
                                    senseLength, sense, 8, scsiStatus, srbStatus, &lastError));
    EXPECT_EQ(1117u, lastError);
    EXPECT_EQ(0xEE, scsiStatus);
}

TEST_F(SisFixture, OpenSequenceExchangesAndValues) {
    // The fake answers only information requests (code 0x42033). For the first page it sets 0x02
    // at 284, which makes the code ask for page 2. For page 2 it puts the two values at 288 and
    // 292, and those are the values the call returns.
    io.answer = [](const FakeDeviceIo::Call& call, std::uint8_t* out, std::uint32_t&) {
        if (sysmodtest::Get32(&call.in[16]) == 0x42033) {
            if (call.in[28] == 2) {
                const std::uint32_t a = 0x11223344, b = 0x55667788;
                std::memcpy(out + 288, &a, 4);
                std::memcpy(out + 292, &b, 4);
            } else {
                out[284] = 0x02;
            }
        }
        return 0u;
    };
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi3:", "2"), false);
    std::uint32_t v1 = 0, v2 = 0;
    ASSERT_TRUE(OpenSISAdapter(node, v1, v2));
    EXPECT_EQ(0x11223344u, v1);
    EXPECT_EQ(0x55667788u, v2);
    // The three calls are one open and two information pages.
    ASSERT_EQ(3u, io.calls.size());

    Bytes open(32, 0);
    sysmodtest::PutHeader(open, "RORARA", 180, 0x4203B, 1);
    sysmodtest::Put8(open, 28, 1);
    // The open request is a bare 32-byte header with 1 at byte 28, and its header length field is
    // 1.
    EXPECT_EQ(open, io.calls[0].in);
    EXPECT_EQ(32u, io.calls[0].outLength);
    Bytes info(540, 0);
    sysmodtest::PutHeader(info, "RORARA", 180, 0x42033, 512);
    EXPECT_EQ(info, io.calls[1].in);
    // The second information request differs from the first only in byte 28, which carries the
    // page number 2.
    sysmodtest::Put8(info, 28, 2);
    EXPECT_EQ(info, io.calls[2].in);
    EXPECT_EQ(540u, io.calls[2].outLength);
}

TEST_F(SisFixture, OpenSequenceIsTrueOnceTheFirstExchangeSucceeded) {
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi3:", "2"), false);
    std::uint32_t v1 = 7, v2 = 8;
    // No second page: two exchanges, values untouched.
    EXPECT_TRUE(OpenSISAdapter(node, v1, v2));
    // The default fake writes nothing, so byte 284 stays 0. The code then stops after the first
    // information page and leaves v1 and v2 as they were.
    EXPECT_EQ(2u, io.calls.size());
    EXPECT_EQ(7u, v1);
    // The information request fails.
    io.calls.clear();
    io.answer = [&](const FakeDeviceIo::Call& call, std::uint8_t*, std::uint32_t&) {
        return sysmodtest::Get32(&call.in[16]) == 0x42033 ? 1u : 0u;
    };
    // Only the open decides the result: a failed information request still returns true.
    EXPECT_TRUE(OpenSISAdapter(node, v1, v2));
    // The open itself fails.
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t*, std::uint32_t&) { return 1u; };
    EXPECT_FALSE(OpenSISAdapter(node, v1, v2));
}

TEST_F(SisFixture, FibRequestLayoutAndReply) {
    // The fake reports 228 bytes returned, which is the 28-byte header plus 200 reply bytes.
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t& returned) {
        out[28 + 100] = 0x5A;
        returned = 28 + 200;
        return 0u;
    };
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi3:", "2"), false);
    std::uint8_t fib[300] = {};
    fib[0] = 0x77;
    fib[10] = 300 & 0xFF;
    fib[11] = 300 >> 8;
    fib[299] = 0x99;
    std::uint8_t reply[256];
    std::memset(reply, 0xEE, sizeof reply);
    std::uint32_t returned = 0;
    ASSERT_TRUE(SendSISFib(node, fib, 16, reply, 250, returned, lastError));
    // The header is subtracted from the reported count, so returned is 228 - 28 = 200. The reply
    // is copied from offset 28 of the output, so out[128] lands in reply[100].
    EXPECT_EQ(200u, returned);
    EXPECT_EQ(0x5A, reply[100]);
    EXPECT_EQ(0xEE, reply[250]); // never more than the reply length

    ASSERT_EQ(1u, io.calls.size());
    // The in length is the given FIB length plus 60, and the out length is the reply length plus
    // 60.
    EXPECT_EQ(16u + 60u, io.calls[0].inLength);
    EXPECT_EQ(250u + 60u, io.calls[0].outLength);
    Bytes expected(76, 0);
    sysmodtest::PutHeader(expected, "RORARA", 180, 0x42260, 250 + 32);
    // Bytes 28 to 75 carry the first 48 FIB bytes, which is the given length 16 plus 32. The size
    // field value 300 in fib[10..11] does not lengthen the copy, so fib[299] is never sent.
    sysmodtest::PutBytes(expected, 28, Bytes(fib, fib + 48));
    EXPECT_EQ(expected, io.calls[0].in);
}

TEST_F(SisFixture, FibRequestsThatCannotFitAndRepliesTooShort) {
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi3:", "2"), false);
    std::uint8_t fib[16] = {};
    std::uint8_t reply[64] = {};
    std::uint32_t returned = 5;
    fib[10] = 0x01;
    fib[11] = 0x08; // 2049 bytes: more than the request buffer holds
    // A size field of 2049 (0x0801) is refused with error 87 before any call.
    EXPECT_FALSE(SendSISFib(node, fib, 4, reply, 64, returned, lastError));
    EXPECT_EQ(87u, lastError);
    fib[10] = 16;
    fib[11] = 0;
    // A length argument of 2017 is also refused; neither case reaches the device.
    EXPECT_FALSE(SendSISFib(node, fib, 2017, reply, 64, returned, lastError));
    EXPECT_TRUE(io.calls.empty());

    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t*, std::uint32_t& r) {
        r = 20;
        return 0u;
    };
    // A reply shorter than the 28-byte header fails with error 13 and sets returned to 0, not to
    // the earlier 5.
    EXPECT_FALSE(SendSISFib(node, fib, 4, reply, 64, returned, lastError));
    EXPECT_EQ(13u, lastError);
    EXPECT_EQ(0u, returned);
}

// A SIS firmware that knows its address (features bit) or not.
FakeDeviceIo::Answer AddressFirmware(bool hasAddress) {
    return [=](const FakeDeviceIo::Call& call, std::uint8_t* out, std::uint32_t&) {
        // Only FIB exchanges (code 0x42260) get an answer; the command number is the little-endian
        // word at in[32..33].
        if (sysmodtest::Get32(&call.in[16]) != 0x42260)
            return 0u;
        const std::uint16_t command = static_cast<std::uint16_t>(call.in[32] | call.in[33] << 8);
        if (command == 703 && hasAddress)
            out[28 + 114] = 0x01; // bit 16 of the value at 112
        if (command == 706) {
            // Command 706 reports the three address parts 1, 5 and 0 at reply offsets 232, 234 and
            // 236, which the probe formats as "SCSI:1:5:0".
            out[28 + 232] = 1;
            out[28 + 234] = 5;
            out[28 + 236] = 0;
        }
        return 0u;
    };
}

TEST_F(SisFixture, AddressProbeWritesTheScsiAddressIntoLines21And24) {
    io.answer = AddressFirmware(true);
    DeviceAddressLines lines = sysmodtest::NodeLines("\\\\.\\Scsi3:", "2");
    // Both address lines receive the same text.
    ASSERT_TRUE(ProbeSISAddress(lines));
    EXPECT_EQ("SCSI:1:5:0", lines[kLineProtocolAddress]);
    EXPECT_EQ("SCSI:1:5:0", lines[kLineParentProtocolAddress]);
    // Open, information, FIB 703, FIB 706.
    ASSERT_EQ(4u, io.calls.size());
    Bytes fib(64, 0);
    sysmodtest::PutHeader(fib, "RORARA", 180, 0x42260, 512);
    sysmodtest::Put32(fib, 28, 1);
    sysmodtest::Put16(fib, 32, 703);
    sysmodtest::Put8(fib, 34, 4);
    // The 703 and 706 requests differ only in their command word. Their out length is 540, which
    // is the header length field 512 plus 28.
    sysmodtest::Put32(fib, 36, 0x2000004);
    EXPECT_EQ(fib, io.calls[2].in);
    EXPECT_EQ(540u, io.calls[2].outLength);
    sysmodtest::Put16(fib, 32, 706);
    EXPECT_EQ(fib, io.calls[3].in);
    // The probe opens the node once and closes it once.
    EXPECT_EQ(1u, io.closes.size());
}

TEST_F(SisFixture, AddressProbeWithoutTheFeatureLeavesTheLines) {
    io.answer = AddressFirmware(false);
    DeviceAddressLines lines = sysmodtest::NodeLines("\\\\.\\Scsi3:", "2");
    // Without the feature bit the probe returns false after three calls, with no 706 exchange, and
    // leaves the lines empty.
    EXPECT_FALSE(ProbeSISAddress(lines));
    EXPECT_EQ("", lines[kLineProtocolAddress]);
    EXPECT_EQ("", lines[kLineParentProtocolAddress]);
    EXPECT_EQ(3u, io.calls.size());

    // When opening the device fails, no control call is made at all.
    io.openError = 2;
    EXPECT_FALSE(ProbeSISAddress(lines));
    EXPECT_EQ(3u, io.calls.size());
}

TEST_F(SisFixture, AddressProbeWhoseAddressRequestFailsLeavesTheLines) {
    const FakeDeviceIo::Answer firmware = AddressFirmware(true);
    io.answer = [&](const FakeDeviceIo::Call& call, std::uint8_t* out, std::uint32_t& returned) {
        // Failing only the 706 exchange (matched on the low byte of its command) leaves the lines
        // as they were, including a preset address, and still closes the handle once.
        if (sysmodtest::Get32(&call.in[16]) == 0x42260 && call.in[32] == (706 & 0xFF))
            return 31u;
        return firmware(call, out, returned);
    };
    DeviceAddressLines lines = sysmodtest::NodeLines("\\\\.\\Scsi3:", "2");
    lines[kLineProtocolAddress] = "SCSI:9:9:9";
    EXPECT_FALSE(ProbeSISAddress(lines));
    EXPECT_EQ("SCSI:9:9:9", lines[kLineProtocolAddress]);
    EXPECT_EQ("", lines[kLineParentProtocolAddress]);
    EXPECT_EQ(4u, io.calls.size());
    EXPECT_EQ(1u, io.closes.size());
}

TEST_F(SisFixture, AddressProbeWhoseReplyIsTooShortForTheAddressLeavesTheLines) {
    // The firmware claims success but hands back fewer reply bytes than the
    // address fields need; what lies behind them is the request, not an
    // address.
    const FakeDeviceIo::Answer firmware = AddressFirmware(true);
    // Each reported reply length stops short of the three address fields. Even 237 bytes, which
    // reaches offset 236 but not past it, makes the probe refuse rather than read the request
    // bytes left behind.
    for (std::uint32_t replyBytes : {0u, 100u, 237u}) {
        io.calls.clear();
        io.answer = [&](const FakeDeviceIo::Call& call, std::uint8_t* out,
                        std::uint32_t& returned) {
            const std::uint32_t error = firmware(call, out, returned);
            if (sysmodtest::Get32(&call.in[16]) == 0x42260 && call.in[32] == (706 & 0xFF))
                returned = 28 + replyBytes;
            return error;
        };
        DeviceAddressLines lines = sysmodtest::NodeLines("\\\\.\\Scsi3:", "2");
        EXPECT_FALSE(ProbeSISAddress(lines)) << replyBytes;
        EXPECT_EQ("", lines[kLineProtocolAddress]) << replyBytes;
        EXPECT_EQ("", lines[kLineParentProtocolAddress]) << replyBytes;
        EXPECT_EQ(4u, io.calls.size());
    }
    // A features reply too short to hold the feature bits ends the probe.
    io.calls.clear();
    io.answer = [&](const FakeDeviceIo::Call& call, std::uint8_t* out, std::uint32_t& returned) {
        const std::uint32_t error = firmware(call, out, returned);
        // A features reply of 112 bytes does not reach the feature word at 112, so the probe stops
        // before the 706 exchange, after 3 calls.
        if (sysmodtest::Get32(&call.in[16]) == 0x42260 && call.in[32] == (703 & 0xFF))
            returned = 28 + 112;
        return error;
    };
    DeviceAddressLines lines = sysmodtest::NodeLines("\\\\.\\Scsi3:", "2");
    EXPECT_FALSE(ProbeSISAddress(lines));
    EXPECT_EQ("", lines[kLineProtocolAddress]);
    EXPECT_EQ(3u, io.calls.size());
}

TEST_F(SisFixture, ControlRequestCarriesItsOwnAddressAndWantsReturnCodeOne) {
    std::uint32_t returnCode = 1;
    // The fake writes the return code at out+20. Only 1 counts as success; 0 and 2 both fail.
    io.answer = [&](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
        std::memcpy(out + 20, &returnCode, 4);
        return 0u;
    };
    const DeviceAddress address = JoinAddress(sysmodtest::NodeLines("\\\\.\\Scsi3:", "2"));
    EXPECT_TRUE(SendSISControl(address, 0x5C));
    ASSERT_EQ(1u, io.calls.size());
    const auto& call = io.calls[0];
    // The device path comes from the first node line of the joined address.
    EXPECT_EQ("\\\\.\\Scsi3:", io.opens[0].path);
    EXPECT_EQ(118u, call.inLength);
    EXPECT_EQ(118u, call.outLength);
    Bytes expected(118, 0);
    sysmodtest::PutHeader(expected, "RORARA", 180, 0x4203F, 2);
    sysmodtest::Put8(expected, 28, 0x5C);
    sysmodtest::Put16(expected, 30, 88);
    sysmodtest::Put8(expected, 32, 2);
    sysmodtest::Put32(expected, 46, 30);
    // The request carries its own buffer address, split into low and high 32-bit halves at 54 and
    // 58. The expected image can therefore only be built after the call, from the recorded
    // pointer.
    const std::uint64_t self = reinterpret_cast<std::uintptr_t>(call.inPointer);
    sysmodtest::Put32(expected, 54, static_cast<std::uint32_t>(self));
    sysmodtest::Put32(expected, 58, static_cast<std::uint32_t>(self >> 32));
    EXPECT_EQ(expected, call.in);

    returnCode = 0;
    EXPECT_FALSE(SendSISControl(address, 0x5C));
    returnCode = 2;
    EXPECT_FALSE(SendSISControl(address, 0x5C));
}

} // namespace
