/*
 * Exercises RouteSCSICommand, RouteSMPCommand, ParseSCSIAddress and RescanBus against
 * FakeDeviceIo, which records each device call's code, input and lengths and lets a test script
 * the driver's reply. RouteFixture holds one device node and sentinel values for the low-level and
 * SCSI status, so a test can tell whether the route wrote them; SmpFixture adds SAS address,
 * request and response buffers. Protocol 5 goes through the OS pass-through buffer, protocol 2
 * either to the target's own address or wrapped in a BMIC write payload to its parent, and
 * protocol 1 through a CISS pass-through. The tests compare each request byte for byte and check
 * that every count in the reply is bounded by the caller's buffers.
 */
#include "projects/SYSMOD/core/scsicommandhandler.h"

#include "projects/SYSMOD/core/deviceaddress.h"
#include "tests/projects/SYSMOD/core/FakeDeviceIo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace Interface::SysMod;
using sysmodtest::Bytes;
using sysmodtest::FakeDeviceIo;

// A six-byte INQUIRY asking for 36 bytes; Route uses it unless a test passes its own CDB.
const std::uint8_t kInquiry[6] = {0x12, 0, 0, 0, 36, 0};

// Out-of-range slices come back empty, so a short input fails the comparison rather than being
// read past its end.
Bytes Slice(const Bytes& b, std::size_t offset, std::size_t count) {
    if (offset + count > b.size())
        return Bytes();
    return Bytes(b.begin() + offset, b.begin() + offset + count);
}

struct RouteFixture : ::testing::Test {
    FakeDeviceIo io;
    sysmodtest::RecordedSleeps sleeps;
    DeviceNode node{sysmodtest::NodeLines("\\\\.\\Scsi2:"), false};
    // Sentinels that the route overwrites only on paths that report a status. Tests reset them or
    // compare against them to see whether a path reached that point.
    std::uint32_t lowLevel = 0xEEEE;
    std::uint8_t scsiStatus = 0xEE;

    // Always routes as a PHYSICAL_DRIVE with a null last argument, and takes the INQUIRY CDB
    // unless the caller supplies one.
    bool Route(std::uint16_t protocol, const std::string& target, const std::string& parent,
               std::uint8_t kind, std::uint8_t* data, std::uint32_t dataLength,
               std::uint32_t timeout, std::uint8_t* sense, std::uint32_t& senseLength,
               const std::uint8_t* cdb = kInquiry, std::uint8_t cdbLength = 6) {
        return RouteSCSICommand(node, protocol, target, parent, "PHYSICAL_DRIVE", kind, cdb,
                                cdbLength, data, dataLength, timeout, sense, senseLength, lowLevel,
                                scsiStatus, nullptr);
    }
};

TEST_F(RouteFixture, OsPassThroughCarriesTheCallersBufferAndAtLeastOneSecond) {
    std::uint8_t data[36] = {};
    std::uint32_t senseLength = 0;
    EXPECT_TRUE(Route(5, "SCSI:1:2:3", "", 0, data, sizeof data, 0, nullptr, senseLength));
    ASSERT_EQ(1u, io.calls.size());
    EXPECT_EQ(0x4D014u, io.calls[0].code);
    EXPECT_EQ(88u, io.calls[0].outLength);
    // The 88 bytes are the 56-byte pass-through header plus a 32-byte sense area. The header holds
    // its length 56, address 1:2:3 from the target, CDB length 6, sense length 32, direction 1,
    // data length 36, a timeout raised from 0 to 1, the data pointer in two halves, the sense
    // offset 56 and the CDB at 36.
    Bytes expected(88, 0);
    sysmodtest::Put16(expected, 0, 56);
    sysmodtest::PutBytes(expected, 3, {1, 2, 3, 6, 32, 1});
    sysmodtest::Put32(expected, 12, 36);
    sysmodtest::Put32(expected, 16, 1);
    const std::uint64_t pointer = reinterpret_cast<std::uintptr_t>(data);
    sysmodtest::Put32(expected, 24, static_cast<std::uint32_t>(pointer));
    sysmodtest::Put32(expected, 28, static_cast<std::uint32_t>(pointer >> 32));
    sysmodtest::Put32(expected, 32, 56);
    sysmodtest::PutBytes(expected, 36, Bytes(kInquiry, kInquiry + 6));
    EXPECT_EQ(expected, io.calls[0].in);

    // Directions of the other kinds; a target without a SIS address is 0:0:0.
    const struct { std::uint8_t kind, dataIn; } kinds[] = {{2, 0}, {4, 0}, {5, 2}, {1, 2}};
    for (const auto& k : kinds) {
        io.calls.clear();
        // A timeout of 20 passes through unchanged. Kinds 2 and 4 set direction byte 0, while
        // kinds 5 and 1 set 2.
        Route(5, "", "", k.kind, data, sizeof data, 20, nullptr, senseLength);
        ASSERT_EQ(1u, io.calls.size());
        EXPECT_EQ(k.dataIn, io.calls[0].in[8]) << int(k.kind);
        EXPECT_EQ(Bytes({0, 0, 0}), Slice(io.calls[0].in, 3, 3));
        EXPECT_EQ(20u, sysmodtest::Get32(&io.calls[0].in[16]));
    }
}

TEST_F(RouteFixture, OsPassThroughSenseIsCutToItsAreaAndTheRestCleared) {
    // Status 2 at offset 2 and a full 88-byte return put 32 sense bytes in the area. The route
    // copies all 32, zeroes the other 64 bytes of the caller's 96, and returns false with lowLevel
    // 0.
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t& returned) {
        out[2] = 2; // CHECK CONDITION
        for (int i = 0; i < 32; ++i)
            out[56 + i] = static_cast<std::uint8_t>(0xA0 + i);
        returned = 88;
        return 0u;
    };
    std::uint8_t data[36] = {};
    std::uint8_t sense[96];
    std::memset(sense, 0xCC, sizeof sense);
    std::uint32_t senseLength = sizeof sense;
    EXPECT_FALSE(Route(5, "", "", 0, data, sizeof data, 10, sense, senseLength));
    EXPECT_EQ(2, scsiStatus);
    EXPECT_EQ(0u, lowLevel);
    EXPECT_EQ(32u, senseLength);
    EXPECT_EQ(0xA0, sense[0]);
    EXPECT_EQ(0xBF, sense[31]);
    EXPECT_EQ(Bytes(64, 0), Bytes(sense + 32, sense + 96));

    // A driver that hands back no sense area leaves the buffer alone, and no
    // byte of it counts as returned.
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t*, std::uint32_t& returned) {
        returned = 56;
        return 0u;
    };
    std::memset(sense, 0xCC, sizeof sense);
    senseLength = 16;
    EXPECT_TRUE(Route(5, "", "", 0, data, sizeof data, 10, sense, senseLength));
    EXPECT_EQ(0u, senseLength);
    EXPECT_EQ(0xCC, sense[0]);

    // Sense bytes the driver returned, fewer than the area: only they count.
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t& returned) {
        out[2] = 2;
        out[7] = 18; // SenseInfoLength
        // The returned count of 74 is the 56-byte header plus the 18 sense bytes, so senseLength
        // reports 18.
        returned = 56 + 18;
        return 0u;
    };
    senseLength = sizeof sense;
    EXPECT_FALSE(Route(5, "", "", 0, data, sizeof data, 10, sense, senseLength));
    EXPECT_EQ(18u, senseLength);
}

// The port driver lowers the transfer length to the bytes that moved; the
// caller gets that count, never more than its buffer.
TEST_F(RouteFixture, OsPassThroughHandsBackTheBytesTransferred) {
    const struct {
        std::uint32_t reported, expected;
    } cases[] = {{20, 20}, {36, 36}, {0, 0}, {100, 36}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        io.answer = [&](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t& returned) {
            std::memcpy(out + 12, &c.reported, 4); // DataTransferLength
            returned = 56;
            return 0u;
        };
        std::uint8_t data[36] = {};
        std::uint32_t dataLength = sizeof data;
        std::uint32_t senseLength = 0;
        EXPECT_TRUE(RouteSCSICommand(node, 5, "", "", "PHYSICAL_DRIVE", 0, kInquiry, 6, data,
                                     dataLength, 10, nullptr, senseLength, lowLevel, scsiStatus,
                                     nullptr));
        // 100 reported against a 36-byte buffer comes back as 36; 0 comes back as 0 and still
        // counts as success.
        EXPECT_EQ(c.expected, dataLength);
    }
}

TEST_F(RouteFixture, OsPassThroughErrorIsLoggedAndReturned) {
    // The nonzero code from the device call becomes lowLevel and is logged in a fixed-width hex
    // field.
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t*, std::uint32_t&) { return 1u; };
    sysmodtest::CollectedLog log(0x20);
    std::uint8_t data[36] = {};
    std::uint32_t senseLength = 0;
    EXPECT_FALSE(Route(5, "", "", 0, data, sizeof data, 10, nullptr, senseLength));
    EXPECT_EQ(1u, lowLevel);
    EXPECT_NE(std::string::npos, log.text().find("Error Code: 0x   1"));
}

TEST_F(RouteFixture, CdbThatDoesNotFitIsRefusedBeforeAnyCall) {
    std::uint8_t cdb[17] = {0x12};
    std::uint8_t data[36] = {};
    std::uint32_t senseLength = 0;
    // Every protocol tried here refuses a 17-byte CDB with 87 before any device call, so io.calls
    // stays empty.
    for (std::uint16_t protocol : {0, 2, 3, 5}) {
        lowLevel = 0;
        EXPECT_FALSE(Route(protocol, "CSMI:1:5000000000000001", "SCSI:0:0:0", 0, data, 36, 10,
                           nullptr, senseLength, cdb, 17));
        EXPECT_EQ(87u, lowLevel) << protocol;
    }
    EXPECT_TRUE(io.calls.empty());
}

// A SIS controller completing the BMIC 0x68 write: the inner data, sense and
// an unterminated signature come back in the payload.
FakeDeviceIo::Answer PayloadAnswer(std::uint16_t responseLength) {
    return [=](const FakeDeviceIo::Call& call, std::uint8_t* out, std::uint32_t&) {
        out[31] = 0x01; // SRB status: success
        std::uint8_t* payload = out + 152;
        std::memcpy(payload + 4, "ABCDEFGH", 8);
        payload[104] = 2; // sense data present
        // The response length goes in big-endian at bytes 106 and 107. The 0x0FFF used below is
        // far larger than the 256-byte response area filled at 108.
        payload[106] = static_cast<std::uint8_t>(responseLength >> 8);
        payload[107] = static_cast<std::uint8_t>(responseLength);
        std::memset(payload + 108, 0x5A, 256);
        // Everything from payload offset 368 to the end of the output buffer is 'D'; the inner
        // data the caller gets back comes from here.
        std::memset(payload + 368, 'D', call.outLength - 152 - 368);
        return 0u;
    };
}

TEST_F(RouteFixture, SisDeviceBehindItsTargetTravelsInABmicPayload) {
    io.answer = PayloadAnswer(0x0FFF);
    sysmodtest::CollectedLog log(0x2000);
    std::uint8_t data[36] = {};
    std::uint8_t sense[300];
    std::memset(sense, 0xCC, sizeof sense);
    std::uint32_t senseLength = sizeof sense;
    EXPECT_TRUE(Route(2, "CISS:0000000000000301", "SCSI:1:2:0", 0, data, sizeof data, 10, sense,
                      senseLength));
    ASSERT_EQ(1u, io.calls.size());
    const Bytes& in = io.calls[0].in;
    // The SIS request to the parent target, with the BMIC write of 408 bytes.
    EXPECT_EQ(Bytes({1, 2, 0}), Slice(in, 33, 3));
    EXPECT_EQ(0xC0u, sysmodtest::Get32(&in[40]));
    EXPECT_EQ(408u, sysmodtest::Get32(&in[44]));
    // The payload length 408 appears at offset 44 and again as 0x0198 in bytes 7 and 8 of the CDB.
    EXPECT_EQ(Bytes({0x27, 0, 0, 0, 0, 0x18, 0x68, 0x01, 0x98, 0, 0, 0, 0, 0, 0, 0}),
              Slice(in, 100, 16));
    // In the payload, offset 24 holds 380, which is 408 minus 28. The LUN address ends 03 01,
    // taken from the last four hex digits of the CISS target. It is followed by the CDB length and
    // CDB, 1 at 68, and the data length 36 at 96.
    Bytes payload(408, 0);
    sysmodtest::Put32(payload, 0, 28);
    sysmodtest::Put32(payload, 12, 60);
    sysmodtest::Put32(payload, 16, 24);
    sysmodtest::Put32(payload, 24, 380);
    sysmodtest::PutBytes(payload, 40, {0, 0, 0, 0, 0, 0, 3, 1});
    sysmodtest::Put8(payload, 48, 6);
    sysmodtest::PutBytes(payload, 52, Bytes(kInquiry, kInquiry + 6));
    sysmodtest::Put32(payload, 68, 1);
    sysmodtest::Put32(payload, 96, 36);
    EXPECT_EQ(payload, Slice(in, 152, 408));

    // The 36 data bytes come from the 'D' run the fake wrote after the response area.
    EXPECT_EQ(Bytes(36, 'D'), Bytes(data, data + 36));
    // The response length is the device's word: no more than the response area.
    EXPECT_EQ(Bytes(256, 0x5A), Bytes(sense, sense + 256));
    EXPECT_EQ(Bytes(44, 0xCC), Bytes(sense + 256, sense + 300));
    EXPECT_EQ(0u, lowLevel);

    // The payload is logged before the device call, and the reply's SRB status, signature and LUN
    // address after it. The signature prints as its eight bytes even though no terminator follows
    // it.
    EXPECT_NE(std::string::npos,
              log.text().find("BMIC 0x68 Payload (before ioctl). Total Length: 408\n"));
    EXPECT_NE(std::string::npos, log.text().find("SrbStatus: 0x01\n"));
    EXPECT_NE(std::string::npos, log.text().find("   Signature   : ABCDEFGH\n"));
    EXPECT_NE(std::string::npos, log.text().find("   LUN Address : 00 00 00 00 00 00 03 01\n"));
}

TEST_F(RouteFixture, PayloadOutcomeIsTheOutcomeOfTheDeviceBehindTheController) {
    const struct {
        const char* name;
        std::uint32_t returnCode;
        std::uint8_t innerStatus;
        bool ok;
        std::uint32_t lowLevel;
        std::uint8_t scsiStatus;
    } cases[] = {
        {"device ran it", 0, 0, true, 0, 0},
        {"device answered CHECK CONDITION", 0, 2, true, 0, 2},
        {"no device at that LUN", 3, 0, false, 31, 0},
    };
    for (const auto& c : cases) {
        // The device behind the controller reports a return code at payload offset 20 and its SCSI
        // status at 105. Code 3 fails the route with lowLevel 31, while a CHECK CONDITION status
        // still counts as success and comes back in scsiStatus.
        io.answer = [&c](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
            out[31] = 0x01;
            std::memcpy(out + 152 + 20, &c.returnCode, 4);
            out[152 + 105] = c.innerStatus;
            return 0u;
        };
        std::uint8_t data[36] = {};
        std::uint32_t senseLength = 0;
        EXPECT_EQ(c.ok, Route(2, "CISS:0000000000000301", "SCSI:1:2:0", 0, data, sizeof data, 10,
                              nullptr, senseLength))
            << c.name;
        EXPECT_EQ(c.lowLevel, lowLevel) << c.name;
        if (c.ok) {
            EXPECT_EQ(c.scsiStatus, scsiStatus) << c.name;
        }
    }
}

TEST_F(RouteFixture, SisRouteReportsTheErrorOfItsRequest) {
    const struct {
        const char* name;
        const char* target;
        std::uint32_t dataLength;
        std::uint32_t callError;
        bool longCount; // the driver claims more data than the request holds
        std::uint32_t lowLevel;
        std::size_t calls;
    } cases[] = {
        {"own address, OS error", "SCSI:0:1:0", 36, 5, false, 5, 1},
        {"payload, OS error", "CISS:0000000000000301", 36, 5, false, 5, 1},
        {"parent target, OS error", "CISS:0000000000000201", 36, 5, false, 5, 1},
        {"answer does not fit", "SCSI:0:1:0", 36, 0, true, 13, 1},
        {"request cannot be built", "SCSI:0:1:0", 0, 0, false, 87, 0},
        {"payload size does not fit its CDB", "CISS:0000000000000301", 0xFFFFFFF0u, 0, false, 87,
         0},
    };
    for (const auto& c : cases) {
        io.calls.clear();
        // The fake either fails the call with callError or answers with SRB status success. In the
        // longCount case it also claims a data count of 0x7FFFFFFF at offset 44, which fails with
        // 13.
        io.answer = [&c](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
            if (c.callError)
                return c.callError;
            out[31] = 0x01;
            const std::uint32_t count = 0x7FFFFFFF;
            if (c.longCount)
                std::memcpy(out + 44, &count, 4);
            return 0u;
        };
        std::uint8_t data[36] = {};
        std::uint32_t senseLength = 0;
        // lowLevel is reset for each case. A result of 87 with no call means the request could not
        // be built: either a zero data length on the own-address route or a 0xFFFFFFF0 payload
        // size too large for its CDB.
        lowLevel = 0xEEEE;
        EXPECT_FALSE(
            Route(2, c.target, "SCSI:1:2:0", 0, data, c.dataLength, 10, nullptr, senseLength))
            << c.name;
        EXPECT_EQ(c.lowLevel, lowLevel) << c.name;
        EXPECT_EQ(c.calls, io.calls.size()) << c.name;
    }
}

TEST(SisAddress, ReadingStopsAtTheFirstMissingColon) {
    const struct {
        const char* text;
        std::uint8_t bus, target, lun;
    } cases[] = {
        {"SCSI:1:2:3", 1, 2, 3},      {"SCSI:10:20:30", 10, 20, 30}, {"SCSI:1:2", 1, 0xFF, 0xFF},
        {"SCSI:7", 0xFF, 0xFF, 0xFF}, {"", 0xFF, 0xFF, 0xFF},
    };
    for (const auto& c : cases) {
        // Each field starts at 0xFF and keeps that value unless the parser reaches it. 'SCSI:1:2'
        // sets bus 1 but leaves target and lun at 0xFF, and a single value or empty text leaves
        // all three.
        std::uint8_t bus = 0xFF, target = 0xFF, lun = 0xFF;
        ParseSCSIAddress(c.text, bus, target, lun);
        EXPECT_EQ(c.bus, bus) << c.text;
        EXPECT_EQ(c.target, target) << c.text;
        EXPECT_EQ(c.lun, lun) << c.text;
    }
}

struct SmpFixture : RouteFixture {
    // The 8-byte SAS address, which is copied into the payload after the two one-byte arguments 1
    // and 2.
    std::uint8_t sas[8] = {0x50, 0, 0, 0, 0, 0, 0, 9};
    std::uint8_t request[4] = {1, 2, 3, 4};
    std::uint8_t response[8];
    // frameType and function go out in the request frame. frameType and byte3 are overwritten from
    // the response, which is why result and byte3 start as 0xEE sentinels.
    std::uint8_t frameType = 0x40, function = 0x00, result = 0xEE, byte3 = 0xEE;

    SmpFixture() { std::memset(response, 0xCC, sizeof response); }

    // Sends to parent SCSI:0:3:0 with frame bytes 0x22 and 0x33, a 4-byte request, and a default
    // capacity of 4, half of the 8-byte response buffer.
    bool Smp(std::uint16_t protocol, const std::string& target, const std::string& kind,
             std::uint32_t requestLength = 4, std::uint32_t capacity = 4) {
        return RouteSMPCommand(lowLevel, node, protocol, target, "SCSI:0:3:0", kind, 1, 2, sas,
                               frameType, function, 0x22, 0x33, request, requestLength, result,
                               byte3, response, capacity);
    }
};

// The CSMI SMP frame in the payload, from the response side.
FakeDeviceIo::Answer SmpAnswer(std::size_t payloadOffset, std::uint32_t responseBytes) {
    return [=](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
        out[31] = 0x01; // SRB status, for the SIS path
        std::uint8_t* p = out + payloadOffset;
        // The response byte count sits at payload offset 1068 and the response frame at 1072; 1016
        // bytes of 0x77 follow the frame's first four bytes.
        std::memcpy(p + 1068, &responseBytes, 4);
        p[1072] = 0x41;
        p[1073] = 0x00;
        p[1074] = 0x00;
        p[1075] = 0x07;
        std::memset(p + 1076, 0x77, 1016);
        return 0u;
    };
}

TEST_F(SmpFixture, ControllerPathsCarryTheFrameInABmicWrite) {
    const struct {
        const char* name;
        std::uint16_t protocol;
        const char* target;
        const char* kind;
        std::size_t payloadOffset, cdbOffset;
    } cases[] = {
        {"CISS_PQI through the CISS pass-through", 1, "CISS:0000000000000001", "EXPANDER", 148, 40},
        {"SIS to the parent's address", 2, "CISS:0000000000000001", "EXPANDER", 152, 100},
        {"SIS controller itself", 2, "SCSI:0:3:0", "ARRAY_CONTROLLER", 152, 100},
    };
    for (const auto& c : cases) {
        io.calls.clear();
        io.answer = SmpAnswer(c.payloadOffset, 8);
        frameType = 0x40;
        std::memset(response, 0xCC, sizeof response);
        EXPECT_TRUE(Smp(c.protocol, c.target, c.kind)) << c.name;
        ASSERT_EQ(1u, io.calls.size()) << c.name;
        const Bytes& in = io.calls[0].in;
        // The CDB length bytes 0x08 0x2C give 2092, which is the 28-byte header plus the 2064 at
        // offset 24. The CISS route puts the CDB at 40 and the payload at 148; the SIS routes put
        // them at 100 and 152.
        EXPECT_EQ(Bytes({0x27, 0, 0, 0, 0, 0x17, 0x68, 0x08, 0x2C, 0}), Slice(in, c.cdbOffset, 10))
            << c.name;
        Bytes head(52, 0);
        sysmodtest::Put32(head, 0, 28);
        sysmodtest::Put32(head, 12, 60);
        sysmodtest::Put32(head, 16, 23);
        sysmodtest::Put32(head, 24, 2064);
        sysmodtest::PutBytes(head, 28, {1, 2, 0, 0, 0x50, 0, 0, 0, 0, 0, 0, 9});
        sysmodtest::Put32(head, 40, 4);
        sysmodtest::PutBytes(head, 44, {0x40, 0x00, 0x22, 0x33, 1, 2, 3, 4});
        EXPECT_EQ(head, Slice(in, c.payloadOffset, 52)) << c.name;
        // Both SIS requests address target 3 of SCSI:0:3:0, whether the target named is the
        // parent's CISS address or the controller itself.
        if (c.protocol == 2) {
            EXPECT_EQ(3, in[34]) << c.name;
        }
        EXPECT_EQ(0x41, frameType) << c.name;
        EXPECT_EQ(7, byte3) << c.name;
        // The copy stops at the caller's capacity.
        EXPECT_EQ(Bytes({0x77, 0x77, 0x77, 0x77, 0xCC, 0xCC, 0xCC, 0xCC}),
                  Bytes(response, response + 8))
            << c.name;
    }
}

TEST_F(SmpFixture, RequestsAndAnswersThatDoNotFitFail) {
    const struct {
        const char* name;
        std::uint16_t protocol;
        const char* target;
        std::uint32_t requestLength, responseBytes;
        std::uint32_t lowLevel;
        std::size_t calls;
    } cases[] = {
        {"request over 1016 bytes", 1, "CISS:0000000000000001", 1017, 8, 87, 0},
        {"response count beyond the frame", 1, "CISS:0000000000000001", 4, 2000, 13, 1},
        {"hypervisor PQI is refused by the SCSI route", 8, "CISS:0000000000000001", 4, 8, 0, 0},
        {"CISS_PQI needs a CISS address", 1, "SCSI:0:1:0", 4, 8, 0, 0},
        {"CSMI adapter", 3, "CSMI:1:5000000000000001", 4, 8, 0, 0},
    };
    // A 1017-byte request, over the 1016-byte limit, fails with 87 before any call. A response
    // count of 2000 fails with 13 after the call. The other three cases are refused without a call
    // and leave lowLevel at its reset value of 0.
    for (const auto& c : cases) {
        io.calls.clear();
        io.answer = SmpAnswer(148, c.responseBytes);
        lowLevel = 0;
        // 1017 bytes so that the longest request case has storage behind it.
        std::uint8_t big[1017] = {};
        const bool ok = RouteSMPCommand(lowLevel, node, c.protocol, c.target, "", "EXPANDER", 1, 2,
                                        sas, frameType, function, 0, 0, big, c.requestLength,
                                        result, byte3, response, sizeof response);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(c.lowLevel, lowLevel) << c.name;
        EXPECT_EQ(c.calls, io.calls.size()) << c.name;
    }
}

TEST_F(RouteFixture, RescanAsksTheAdapterOnceAndLogsWhateverTheOutcome) {
    for (std::uint32_t error : {0u, 1u}) {
        io.calls.clear();
        io.answer = [error](const FakeDeviceIo::Call&, std::uint8_t*, std::uint32_t&) {
            return error;
        };
        sysmodtest::CollectedLog log(0x1000);
        // The rescan sends no input or output buffer and returns true only when the call's error
        // is 0; the log line is written in both cases.
        EXPECT_EQ(error == 0, RescanBus(node));
        ASSERT_EQ(1u, io.calls.size());
        EXPECT_EQ(0x4101Cu, io.calls[0].code);
        EXPECT_EQ(0u, io.calls[0].inLength);
        EXPECT_EQ(0u, io.calls[0].outLength);
        EXPECT_NE(std::string::npos, log.text().find("Sent IOCTL_SCSI_RESCAN_BUS to controller"));
    }
}

} // namespace
