/*
 * Exercises the CSMI request senders against FakeDeviceIo. Each test sets io.answer to write a
 * driver reply into the out buffer and calls one sender with a DeviceNode built from NodeLines. It
 * then compares the input bytes recorded in io.calls with a buffer assembled by PutHeader and the
 * Put helpers, and checks what the sender copied back. The header's length field is always the
 * buffer size minus 28, and the reply's return code sits at offset 20. Failures come in three
 * kinds: call errors land in context.lowLevelStatus, reply counts that overrun their areas set it
 * to 13, and nonzero return codes leave it untouched.
 */
#include "projects/SYSMOD/core/csmicommandhandler.h"

#include "tests/projects/SYSMOD/core/FakeDeviceIo.h"

#include <gtest/gtest.h>

namespace {

using namespace Interface::SysMod;
using sysmodtest::Bytes;
using sysmodtest::FakeDeviceIo;

// SAS address passed to every SSP, SMP and activity request; the expected buffers hold it byte for
// byte at offset 32, or at 28 for the activity request.
const std::uint8_t kSas[8] = {0x50, 0x06, 0x05, 0xB0, 0x00, 0x02, 0x72, 0xB4};
// Six-byte INQUIRY command asking for 96 bytes, matching the 96-byte data buffers the SSP tests
// pass.
const std::uint8_t kInquiry[6] = {0x12, 0, 0, 0, 96, 0};

// Each test gets a fresh io, which records every device call in calls, and a fresh context, whose
// lowLevelStatus the failure tests read.
struct CsmiFixture : ::testing::Test {
    FakeDeviceIo io;
    MiniportContext context;
};

TEST_F(CsmiFixture, GenericRequestFillsTheHeaderAndLeavesTheReturnCodeToTheCaller) {
    // The reply's return code goes at offset 20; the sender still returns true and only hands the
    // 3 back through returnCode.
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
        out[20] = 3;
        return 0u;
    };
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi1:"), false);
    Bytes buffer(60, 0xCC);
    std::uint32_t returnCode = 0;
    EXPECT_TRUE(SendCSMIRequest(context, node, 20, buffer.data(), 60, returnCode));
    EXPECT_EQ(3u, returnCode);
    Bytes expected(60, 0xCC);
    // Header length 32 is 60 minus the 28 header bytes, and 20 is the opcode passed in.
    sysmodtest::PutHeader(expected, "CSMISAS", 60, 20, 32);
    // The sender writes a zero at offset 11 over the 0xCC fill, so the expected buffer needs that
    // byte too.
    sysmodtest::PutText(expected, 11, std::string(1, '\0'));
    ASSERT_EQ(1u, io.calls.size());
    EXPECT_EQ(expected, io.calls[0].in);
    // Both pointers equal buffer, so the request goes out in place and the reply overwrites the
    // caller's bytes.
    EXPECT_EQ(io.calls[0].inPointer, buffer.data());
    EXPECT_EQ(io.calls[0].outPointer, buffer.data());
}

TEST_F(CsmiFixture, SspRequestMatchesTheWireLayoutAndTheLunFollowsTheProtocol) {
    // Only protocols 4, 1 and 8 copy the SAS address into the LUN field at offset 40; any other
    // text, empty included, leaves it zero.
    const struct {
        const char* protocol;
        bool lunIsSas;
    } cases[] = {{"4", true}, {"1", true}, {"8", true}, {"3", false}, {"", false}, {"x", false}};
    for (const auto& c : cases) {
        io.calls.clear();
        DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi1:", c.protocol), false);
        std::uint8_t data[96] = {};
        std::uint32_t length = sizeof data;
        std::uint8_t status = 0;
        SendCSMISSPPassThrough(context, node, kTransferIn, 7, kSas, kInquiry, 6, data, length,
                               nullptr, 0, status);
        ASSERT_EQ(1u, io.calls.size()) << c.protocol;
        // A fixed 368-byte block followed by the 96-byte data area, so the header length is 464 -
        // 28 = 436.
        Bytes expected(368 + 96, 0);
        sysmodtest::PutHeader(expected, "CSMISAS", 60, 24, 368 + 96 - 28);
        // Offset 28 holds the 7 passed after kTransferIn; offset 29 is 0xFF in every case here.
        sysmodtest::Put8(expected, 28, 7);
        sysmodtest::Put8(expected, 29, 0xFF);
        sysmodtest::PutBytes(expected, 32, Bytes(kSas, kSas + 8));
        if (c.lunIsSas)
            sysmodtest::PutBytes(expected, 40, Bytes(kSas, kSas + 8));
        // Command length 6 at 48 and the command bytes from 52; offset 68 carries the direction
        // flag, 1 for reading, and offset 96 the data length.
        sysmodtest::Put8(expected, 48, 6);
        sysmodtest::PutBytes(expected, 52, Bytes(kInquiry, kInquiry + 6));
        sysmodtest::Put32(expected, 68, 1);
        sysmodtest::Put32(expected, 96, 96);
        EXPECT_EQ(expected, io.calls[0].in) << c.protocol;
    }
}

TEST_F(CsmiFixture, SspFlagsAndOutgoingData) {
    const struct {
        std::uint8_t kind;
        std::uint32_t flags;
    } cases[] = {{kTransferIn, 1}, {kTransferOut, 2}, {kTransferInOut, 2}, {kTransferNone, 4}};
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi1:", "3"), false);
    for (const auto& c : cases) {
        io.calls.clear();
        std::uint8_t data[4] = {9, 8, 7, 6};
        std::uint32_t length = 4;
        std::uint8_t status = 0;
        SendCSMISSPPassThrough(context, node, c.kind, 0, kSas, kInquiry, 6, data, length, nullptr,
                               0, status);
        EXPECT_EQ(c.flags, sysmodtest::Get32(&io.calls[0].in[68]));
        // Bytes from 368 on are the data area: the caller's four bytes are copied there only when
        // data goes out, otherwise it stays zero.
        const Bytes area(io.calls[0].in.begin() + 368, io.calls[0].in.end());
        const bool out = c.kind == kTransferOut || c.kind == kTransferInOut;
        EXPECT_EQ(out ? Bytes({9, 8, 7, 6}) : Bytes(4, 0), area) << int(c.kind);
    }
}

// The driver's answer to an SSP INQUIRY: `transferred` data bytes, status and
// optional sense.
FakeDeviceIo::Answer SspAnswer(std::uint32_t transferred, std::uint8_t status,
                               std::uint16_t responseLength) {
    // Fills the data area from 368 with 0xD0, stores the transferred count at 364, puts 1 at 101
    // and the status at 105; with sense, it writes 2 at 104, the big-endian response length at 106
    // and 107, and fills the sense area from 108 with 0, 1, 2 and so on.
    return [=](const FakeDeviceIo::Call& call, std::uint8_t* out, std::uint32_t&) {
        for (std::uint32_t i = 368; i < call.outLength; ++i)
            out[i] = 0xD0;
        std::memcpy(out + 364, &transferred, 4);
        out[101] = 1;
        out[105] = status;
        if (responseLength) {
            out[104] = 2;
            out[106] = static_cast<std::uint8_t>(responseLength >> 8);
            out[107] = static_cast<std::uint8_t>(responseLength);
            // The sense area runs from 108 to 364, where the transferred count begins, so 256 is
            // its full size and a length of 257 lies outside it.
            for (int i = 0; i < 256; ++i)
                out[108 + i] = static_cast<std::uint8_t>(i);
        }
        return 0u;
    };
}

TEST_F(CsmiFixture, SspReadOfFewerBytesCopiesOnlyThoseAndReportsTheSmallerLength) {
    // 36 of the 96 requested bytes come back.
    io.answer = SspAnswer(36, 0, 0);
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi1:", "3"), false);
    std::uint8_t data[96] = {};
    std::uint32_t length = sizeof data;
    std::uint8_t status = 0xEE;
    ASSERT_TRUE(SendCSMISSPPassThrough(context, node, kTransferIn, 0, kSas, kInquiry, 6, data,
                                       length, nullptr, 0, status));
    // length shrinks to 36 and only data[0..35] get the 0xD0 fill; data[36] keeps its zero.
    EXPECT_EQ(36u, length);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0xD0, data[35]);
    EXPECT_EQ(0, data[36]);
}

TEST_F(CsmiFixture, SspSenseIsCutToTheCallersCapacity) {
    // Status 2 with 18 sense bytes, which fit the 32-byte buffer: sense[0..17] hold 0 to 17 and
    // sense[18] keeps 0xEE.
    io.answer = SspAnswer(0, 2, 18);
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi1:", "3"), false);
    std::uint8_t data[96] = {};
    std::uint32_t length = sizeof data;
    std::uint8_t status = 0;
    std::uint8_t sense[32];
    std::memset(sense, 0xEE, sizeof sense);
    ASSERT_TRUE(SendCSMISSPPassThrough(context, node, kTransferIn, 0, kSas, kInquiry, 6, data,
                                       length, sense, sizeof sense, status));
    EXPECT_EQ(2, status);
    EXPECT_EQ(17, sense[17]);
    EXPECT_EQ(0xEE, sense[18]);

    // An 8-byte buffer takes only the first eight sense bytes, so small[7] is 7.
    std::uint8_t small[8];
    length = sizeof data;
    ASSERT_TRUE(SendCSMISSPPassThrough(context, node, kTransferIn, 0, kSas, kInquiry, 6, data,
                                       length, small, sizeof small, status));
    EXPECT_EQ(7, small[7]);
}

TEST_F(CsmiFixture, SspAnswerCountsBeyondTheirAreasFailTheRequest) {
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi1:", "3"), false);
    std::uint8_t sense[512];
    const struct {
        const char* name;
        std::uint32_t transferred;
        std::uint16_t responseLength;
    } cases[] = {{"more data than asked for", 97, 0}, {"sense beyond its area", 0, 257}};
    for (const auto& c : cases) {
        io.answer = SspAnswer(c.transferred, 2, c.responseLength);
        std::uint8_t data[96] = {};
        std::uint32_t length = sizeof data;
        std::uint8_t status = 0;
        EXPECT_FALSE(SendCSMISSPPassThrough(context, node, kTransferIn, 0, kSas, kInquiry, 6, data,
                                            length, sense, sizeof sense, status))
            << c.name;
        EXPECT_EQ(13u, context.lowLevelStatus) << c.name;
        EXPECT_EQ(96u, length) << c.name;
        EXPECT_EQ(0, data[0]) << c.name;
    }
}

TEST_F(CsmiFixture, SspReturnCodeFailsButHandsBackTheStatus) {
    // A nonzero return code at 20 fails the request, yet the status at 105 is still copied out
    // while length stays 96.
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
        out[20] = 1;
        out[105] = 8;
        return 0u;
    };
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi1:", "3"), false);
    std::uint8_t data[96] = {};
    std::uint32_t length = sizeof data;
    std::uint8_t status = 0;
    EXPECT_FALSE(SendCSMISSPPassThrough(context, node, kTransferIn, 0, kSas, kInquiry, 6, data,
                                        length, nullptr, 0, status));
    EXPECT_EQ(8, status);
    EXPECT_EQ(96u, length);
}

TEST_F(CsmiFixture, SspTraceAndRequestLogLines) {
    // Captures the log text while it lives; the lines below must appear in this order.
    sysmodtest::CollectedLog log(0x40);
    io.answer = SspAnswer(36, 0, 0);
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi1:", "3"), false);
    std::uint8_t data[96] = {};
    std::uint32_t length = sizeof data;
    std::uint8_t status = 0;
    ASSERT_TRUE(SendCSMISSPPassThrough(context, node, kTransferIn, 10, kSas, kInquiry, 6, data,
                                       length, nullptr, 0, status));
    // First the command bytes in hex, phy 10 as 0A, the SAS address, the direction and the 96 and
    // 0 capacities; then opcode 0x18 (24) with 464 = 368 + 96, the result, the byte at 101, and
    // finally the 36 bytes transferred.
    const char* lines[] = {
        "] CSMIPT(120000006000) Address:0A,500605B0000272B4,Dir:In,DBS:96,SBS:0\n",
        "] CSMI(Opcode: 0x00000018) BS:464\n",
        "] CSMI(Opcode: 0x00000018) Status: OK, ReturnCode: 0x00000000, LLError: 0x00000000\n",
        "] BSSPStatus = 0x01\n",
        "] CSMIPT(120000006000),Status:OK,DBS:36,bStatus:0,LLCode:00000000\n",
    };
    // Each search starts where the previous line was found, so a line that appears only earlier in
    // the log fails.
    std::size_t at = 0;
    for (const char* line : lines) {
        std::size_t found = log.text().find(line, at);
        EXPECT_NE(std::string::npos, found) << line << "\nin\n" << log.text();
        if (found != std::string::npos)
            at = found;
    }
}

TEST_F(CsmiFixture, SmpRequestLayoutAndResponse) {
    // Reply: connection status 0 at 1064, response count 60 at 1068, frame type, function, result
    // and byte3 at 1072 to 1075, then payload bytes 1, 2, 3 and so on from 1076 up to the buffer's
    // end at 2092.
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
        out[1064] = 0;
        const std::uint32_t bytes = 60;
        std::memcpy(out + 1068, &bytes, 4);
        out[1072] = 0x41;
        out[1073] = 0x10;
        out[1074] = 0x00;
        out[1075] = 0x0E;
        for (int i = 0; i < 1016; ++i)
            out[1076 + i] = static_cast<std::uint8_t>(i + 1);
        return 0u;
    };
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi1:", "4"), false);
    const std::uint8_t request[8] = {0, 0, 0, 0, 0, 0, 0, 0x05};
    std::uint8_t frameType = 0x40, function = 0x10, result = 0xEE, byte3 = 0xEE, connection = 0xEE;
    std::uint8_t response[40];
    std::memset(response, 0xEE, sizeof response);
    // The response capacity 32 is smaller than the reply, so response[0..31] receive 1 to 32 and
    // response[32] keeps 0xEE.
    ASSERT_TRUE(SendCSMISMPPassThrough(context, node, 3, 1, kSas, frameType, function, request, 8,
                                       response, 32, result, byte3, connection));
    // 2092 bytes hold both the request frame from 44 and the reply from 1064; the header length is
    // 2092 - 28 = 2064.
    Bytes expected(2092, 0);
    sysmodtest::PutHeader(expected, "CSMISAS", 60, 23, 2064);
    // Offsets 28 and 29 take the 3 and 1 passed first, 40 the request length, 44 and 45 the frame
    // type and function, and 48 the request bytes.
    sysmodtest::Put8(expected, 28, 3);
    sysmodtest::Put8(expected, 29, 1);
    sysmodtest::PutBytes(expected, 32, Bytes(kSas, kSas + 8));
    sysmodtest::Put32(expected, 40, 8);
    sysmodtest::Put8(expected, 44, 0x40);
    sysmodtest::Put8(expected, 45, 0x10);
    sysmodtest::PutBytes(expected, 48, Bytes(request, request + 8));
    ASSERT_EQ(1u, io.calls.size());
    EXPECT_EQ(expected, io.calls[0].in);
    // Frame type and function are overwritten from the reply, so 0x40 becomes 0x41.
    EXPECT_EQ(0x41, frameType);
    EXPECT_EQ(0x10, function);
    EXPECT_EQ(0, result);
    EXPECT_EQ(0x0E, byte3);
    EXPECT_EQ(0, connection);
    EXPECT_EQ(32, response[31]);
    EXPECT_EQ(0xEE, response[32]);
}

TEST_F(CsmiFixture, SmpResponseCountBeyondTheFrameFailsTheRequest) {
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
        // A count of 5000 cannot fit the 2092-byte buffer, so nothing is copied back: frameType
        // stays 0x40, response stays 0xEE and lowLevelStatus is 13.
        const std::uint32_t bytes = 5000;
        std::memcpy(out + 1068, &bytes, 4);
        out[1072] = 0x41;
        return 0u;
    };
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi1:", "4"), false);
    std::uint8_t frameType = 0x40, function = 0, result = 0, byte3 = 0, connection = 0;
    Bytes response(4096, 0xEE);
    EXPECT_FALSE(SendCSMISMPPassThrough(context, node, 0, 0, kSas, frameType, function, nullptr, 0,
                                        response.data(), 4096, result, byte3, connection));
    EXPECT_EQ(13u, context.lowLevelStatus);
    EXPECT_EQ(0x40, frameType);
    EXPECT_EQ(Bytes(4096, 0xEE), response);
}

TEST_F(CsmiFixture, SmpReturnCodeFailsButHandsBackTheConnectionStatus) {
    sysmodtest::CollectedLog log(0x40);
    // Return code 3 fails the request; only the connection status at 1064 is handed back, the
    // frame fields and response keep their values, and lowLevelStatus stays 0.
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
        out[20] = 3;
        out[1064] = 4;
        const std::uint32_t bytes = 8;
        std::memcpy(out + 1068, &bytes, 4);
        out[1072] = 0x41;
        out[1074] = 0x02;
        out[1076] = 0x99;
        return 0u;
    };
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi1:", "4"), false);
    std::uint8_t frameType = 0x40, function = 0x10, result = 0xEE, byte3 = 0xEE, connection = 0xEE;
    std::uint8_t response[8];
    std::memset(response, 0xEE, sizeof response);
    EXPECT_FALSE(SendCSMISMPPassThrough(context, node, 0, 0, kSas, frameType, function, nullptr, 0,
                                        response, sizeof response, result, byte3, connection));
    EXPECT_EQ(4, connection);
    EXPECT_EQ(0x40, frameType);
    EXPECT_EQ(0xEE, result);
    EXPECT_EQ(0xEE, response[0]);
    EXPECT_EQ(0u, context.lowLevelStatus);
    EXPECT_NE(std::string::npos, log.text().find("] CSMIPT Failed. Code 0x00000003\n"))
        << log.text();
}

TEST_F(CsmiFixture, ActivityRequestSucceedsWheneverTheCallDoes) {
    // The activity request ignores the return code at offset 20 and succeeds as long as the call
    // itself does.
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
        out[20] = 1;
        return 0u;
    };
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi1:", "3"), false);
    EXPECT_TRUE(SendCSMIActivityRequest(context, node, kSas, 1));
    EXPECT_TRUE(SendCSMIActivityRequest(context, node, kSas, 0));
    ASSERT_EQ(2u, io.calls.size());
    Bytes expected(100, 0);
    // Opcode 37 for a nonzero value and 38 for zero, in a 100-byte buffer with length 72 and the
    // SAS address at 28.
    sysmodtest::PutHeader(expected, "CSMISAS", 60, 37, 72);
    sysmodtest::PutBytes(expected, 28, Bytes(kSas, kSas + 8));
    EXPECT_EQ(expected, io.calls[0].in);
    EXPECT_EQ(38u, sysmodtest::Get32(&io.calls[1].in[16]));

    // An answer of 1 is a call error, which fails the request and lands in lowLevelStatus.
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t*, std::uint32_t&) { return 1u; };
    EXPECT_FALSE(SendCSMIActivityRequest(context, node, kSas, 1));
    EXPECT_EQ(1u, context.lowLevelStatus);
}

TEST_F(CsmiFixture, ProbesUseTheirSignatureLengthAndBufferSize) {
    using Probe = bool (*)(MiniportContext&, DeviceNode&);
    // flag is passed to MiniportContext: it picks CSMIALL or ZLKCSMI for status and driver info,
    // while each config probe keeps its own signature whatever the flag; vendor driver info
    // declares 172 instead of 176 in the same 204 bytes.
    const struct {
        const char* name;
        Probe probe;
        std::uint8_t flag;
        const char* signature;
        std::uint32_t code, length, size;
    } cases[] = {
        {"status", GetCSMIControllerStatus, 0, "CSMIALL", 3, 36, 64},
        {"status, vendor", GetCSMIControllerStatus, 1, "ZLKCSMI", 3, 36, 64},
        {"driver info", GetCSMIDriverInfo, 0, "CSMIALL", 1, 176, 204},
        {"driver info, vendor", GetCSMIDriverInfo, 1, "ZLKCSMI", 1, 172, 204},
        {"config", GetCSMIControllerConfig, 1, "CSMIALL", 2, 180, 208},
        {"config, vendor", GetCSMIControllerConfigVendor, 0, "ZLKCSMI", 2, 168, 196},
    };
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi1:"), false);
    for (const auto& c : cases) {
        io.calls.clear();
        MiniportContext probeContext(c.flag);
        // The 0xCC fill shows the probe clears the context buffer, since everything after the
        // header is expected to be zero.
        std::memset(probeContext.buffer, 0xCC, sizeof probeContext.buffer);
        EXPECT_TRUE(c.probe(probeContext, node)) << c.name;
        ASSERT_EQ(1u, io.calls.size()) << c.name;
        Bytes expected(c.size, 0);
        sysmodtest::PutHeader(expected, c.signature, 60, c.code, c.length);
        EXPECT_EQ(expected, io.calls[0].in) << c.name;
        EXPECT_EQ(c.size, io.calls[0].outLength) << c.name;
        // The probe sends from the context's own buffer, and the reply length equals the request
        // size.
        EXPECT_EQ(io.calls[0].inPointer, probeContext.buffer) << c.name;
    }
}

TEST_F(CsmiFixture, RequestsOnANodeThatDidNotOpenSendNothing) {
    sysmodtest::CollectedLog log(0x40);
    // Opening the node fails with 2, so every sender must return false before any call and leave
    // the open error in lowLevelStatus.
    io.openError = 2;
    DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi1:"), false);
    std::uint8_t data[8] = {};
    std::uint32_t length = 8, returnCode = 0;
    std::uint8_t status = 0, ft = 0, fn = 0, r = 0, b3 = 0, cs = 0;
    EXPECT_FALSE(GetCSMIDriverInfo(context, node));
    EXPECT_FALSE(SendCSMIRequest(context, node, 1, context.buffer, 204, returnCode));
    EXPECT_FALSE(SendCSMISSPPassThrough(context, node, kTransferIn, 0, kSas, kInquiry, 6, data,
                                        length, nullptr, 0, status));
    EXPECT_FALSE(
        SendCSMISMPPassThrough(context, node, 0, 0, kSas, ft, fn, nullptr, 0, data, 8, r, b3, cs));
    EXPECT_FALSE(SendCSMIActivityRequest(context, node, kSas, 1));
    EXPECT_EQ(2u, context.lowLevelStatus);
    EXPECT_TRUE(io.calls.empty());
    EXPECT_NE(std::string::npos,
              log.text().find("] CSMI(Opcode: 0x00000001) Failed. LLError: 0x00000002\n"))
        << log.text();
}

} // namespace
