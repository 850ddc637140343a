/*
 * Drives SendCISSPassThrough against a FakeDeviceIo and compares its single request byte by byte
 * with the layout the Put helpers build. That layout is a 28-byte header, then the LUN at 28,
 * timeout at 36, CDB length at 38, CDB from 40, direction at 56 and data from 148. The scripted
 * answer writes the SCSI status at 76, the command status at 78, sense from 92 and data from 148
 * into the same buffer, and the handler copies these back. The fixture's 0xEE and 0xEEEE values
 * show whether the outputs were written.
 */
#include "projects/SYSMOD/core/cisscommandhandler.h"

#include "tests/projects/SYSMOD/core/FakeDeviceIo.h"

#include <gtest/gtest.h>

namespace {

using namespace Interface::SysMod;
using sysmodtest::Bytes;
using sysmodtest::FakeDeviceIo;

const std::uint8_t kLun[8] = {0x00, 0x00, 0x00, 0x40, 0x05, 0x00, 0x00, 0x00};

struct CissFixture : ::testing::Test {
    FakeDeviceIo io;
    sysmodtest::RecordedSleeps sleeps;
    MiniportContext context;
    std::uint8_t scsiStatus = 0xEE;
    std::uint16_t commandStatus = 0xEEEE;
};

TEST_F(CissFixture, DataInRequestMatchesTheWireLayoutAndReturnsTheAnswer) {
    const std::uint8_t cdb[10] = {0x26, 0, 0, 0, 0, 0, 0x11, 0x04, 0x00, 0};
    io.answer = [](const FakeDeviceIo::Call& call, std::uint8_t* out, std::uint32_t&) {
        out[76] = 0x02;
        out[78] = 0x01;
        for (int i = 0; i < 40; ++i)
            out[92 + i] = static_cast<std::uint8_t>(0xA0 + i);
        for (std::uint32_t i = 148; i < call.outLength; ++i)
            out[i] = static_cast<std::uint8_t>(i);
        return 0u;
    };
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi0:", "0"), false);
    Bytes data(1024, 0);
    std::uint8_t sense[64];
    std::memset(sense, 0x55, sizeof sense);
    ASSERT_TRUE(SendCISSPassThrough(context, node, kLun, kTransferIn, cdb, 10, data.data(), 1024,
                                    sense, sizeof sense, scsiStatus, commandStatus));

    ASSERT_EQ(1u, io.calls.size());
    const auto& call = io.calls[0];
    EXPECT_EQ(0x4D008u, call.code);
    EXPECT_EQ(148u + 1024u, call.inLength);
    EXPECT_EQ(call.inLength, call.outLength);
    EXPECT_EQ(call.inPointer, call.outPointer);
    Bytes expected(148 + 1024, 0);
    // The header length counts everything after the 28 header bytes: 148 - 28 = 120 fixed bytes
    // plus 1024 of data.
    sysmodtest::PutHeader(expected, "ZLKCISS", 180, 2, 1024 + 120);
    sysmodtest::PutBytes(expected, 28, Bytes(kLun, kLun + 8));
    sysmodtest::Put16(expected, 36, 180);
    sysmodtest::Put8(expected, 38, 10);
    sysmodtest::PutBytes(expected, 40, Bytes(cdb, cdb + 10));
    sysmodtest::Put32(expected, 56, 1);
    EXPECT_EQ(expected, call.in);

    EXPECT_EQ(0x02, scsiStatus);
    EXPECT_EQ(0x01, commandStatus);
    // Bytes from offset 148 come back into data, so data[0] is 148 and data[1023] is (148 + 1023)
    // mod 256 = 147.
    EXPECT_EQ(static_cast<std::uint8_t>(148), data[0]);
    EXPECT_EQ(static_cast<std::uint8_t>(148 + 1023), data[1023]);
    // At most the 40 sense bytes of the request; the rest of the buffer stays.
    EXPECT_EQ(0xA0, sense[0]);
    EXPECT_EQ(0xA0 + 39, sense[39]);
    // Only the 40 sense bytes the request carries are copied, even into a 64-byte buffer.
    EXPECT_EQ(0x55, sense[40]);
    EXPECT_EQ(0u, context.lowLevelStatus);
}

TEST_F(CissFixture, NoDataRequestCarriesAnEightByteAreaAndDirectionFour) {
    const std::uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0};
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi0:"), false);
    ASSERT_TRUE(SendCISSPassThrough(context, node, kLun, kTransferNone, cdb, 6, nullptr, 0, nullptr,
                                    0, scsiStatus, commandStatus));
    ASSERT_EQ(1u, io.calls.size());
    // A no-data request still carries an eight-byte area, giving 148 + 8 = 156 bytes and a header
    // length of 156 - 28 = 128.
    EXPECT_EQ(156u, io.calls[0].inLength);
    EXPECT_EQ(128u, sysmodtest::Get32(&io.calls[0].in[24]));
    EXPECT_EQ(4u, sysmodtest::Get32(&io.calls[0].in[56]));
}

TEST_F(CissFixture, DataOutCarriesTheCallersBytes) {
    const std::uint8_t cdb[10] = {0x27, 0, 0, 0, 0, 0, 0x60, 0, 4, 0};
    std::uint8_t data[4] = {1, 2, 3, 4};
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi0:"), false);
    for (std::uint8_t kind : {kTransferOut, kTransferInOut}) {
        // Out and in-out both send direction 2 with the caller's bytes from 148; clearing calls
        // keeps index 0 on the current request.
        io.calls.clear();
        ASSERT_TRUE(SendCISSPassThrough(context, node, kLun, kind, cdb, 10, data, 4, nullptr, 0,
                                        scsiStatus, commandStatus));
        EXPECT_EQ(2u, sysmodtest::Get32(&io.calls[0].in[56]));
        EXPECT_EQ(Bytes(data, data + 4), Bytes(io.calls[0].in.begin() + 148, io.calls[0].in.end()));
    }
}

TEST_F(CissFixture, MiniportReturnCodeFailsTheRequestWithoutCopying) {
    // A nonzero byte 20 of the returned header fails the request despite status 2 at 76. Data
    // keeps 0 instead of 0x77, scsiStatus keeps its preset, and lowLevelStatus stays 0 because the
    // call itself succeeded.
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
        out[20] = 1;
        out[76] = 2;
        out[148] = 0x77;
        return 0u;
    };
    const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    std::uint8_t data[36] = {};
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi0:"), false);
    EXPECT_FALSE(SendCISSPassThrough(context, node, kLun, kTransferIn, cdb, 6, data, 36, nullptr, 0,
                                     scsiStatus, commandStatus));
    EXPECT_EQ(0, data[0]);
    EXPECT_EQ(0xEE, scsiStatus);
    EXPECT_EQ(0u, context.lowLevelStatus);
}

TEST_F(CissFixture, FailuresBeforeAndDuringTheCall) {
    const std::uint8_t cdb[17] = {0x12};
    std::uint8_t data[36] = {};
    {
        // A node that did not open: its error, no call.
        io.openError = 2;
        // The node is made while openError is 2, so its open fails; openError is reset before the
        // next node opens.
        DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi7:"), false);
        EXPECT_FALSE(SendCISSPassThrough(context, node, kLun, kTransferIn, cdb, 6, data, 36,
                                         nullptr, 0, scsiStatus, commandStatus));
        EXPECT_EQ(2u, context.lowLevelStatus);
        io.openError = 0;
    }
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi0:"), false);
    // A CDB longer than the request holds, or data without a buffer: no call.
    EXPECT_FALSE(SendCISSPassThrough(context, node, kLun, kTransferIn, cdb, 17, data, 36, nullptr,
                                     0, scsiStatus, commandStatus));
    // The CDB has 16 bytes of room, from 40 up to the direction at 56, so 17 is refused with 87.
    // The array itself is 17 bytes long, so the read stays in bounds.
    EXPECT_EQ(87u, context.lowLevelStatus);
    EXPECT_FALSE(SendCISSPassThrough(context, node, kLun, kTransferIn, cdb, 6, nullptr, 36, nullptr,
                                     0, scsiStatus, commandStatus));
    EXPECT_TRUE(io.calls.empty());
    // The control call's error becomes the low-level status.
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t*, std::uint32_t&) { return 1117u; };
    EXPECT_FALSE(SendCISSPassThrough(context, node, kLun, kTransferIn, cdb, 6, data, 36, nullptr, 0,
                                     scsiStatus, commandStatus));
    EXPECT_EQ(1117u, context.lowLevelStatus);
}

TEST_F(CissFixture, TraceLinesWhileTheDebugLogHasAReader) {
    // Mask 0x20 catches the trace lines. The first line describes the no-data request before the
    // call, and the second shows error 31 as 0x0000001F and DBS:8, the eight-byte area.
    sysmodtest::CollectedLog log(0x20);
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t*, std::uint32_t&) { return 31u; };
    const std::uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0};
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi0:"), false);
    SendCISSPassThrough(context, node, kLun, kTransferNone, cdb, 6, nullptr, 0, nullptr, 0,
                        scsiStatus, commandStatus);
    EXPECT_NE(std::string::npos, log.text().find("] SCSIPT(000000000000) Dir:None,DBS:0,SBS:0\n"))
        << log.text();
    EXPECT_NE(std::string::npos,
              log.text().find("] SCSIPT(000000000000) Status:Failed,LLCode:0x0000001F,DBS:8\n"))
        << log.text();
}

} // namespace
