/*
 * Tests how the command entry points route SCSI, BMIC, logical I/O, SMP and CSMI requests, chosen
 * by the protocol and protocol-address lines of a device address. Each test builds an address,
 * calls an entry point, and inspects the control calls that FakeDeviceIo records: control code,
 * signature at input byte 4, and target and CDB bytes at fixed offsets. Refusal cases check that
 * no call was made and that lowLevelStatus holds the error. CollectedLog captures the trace at a
 * given mask so its text can be searched.
 */
#include "projects/SYSMOD/core/interfacesysmodcommand.h"

#include "tests/projects/SYSMOD/core/FakeDeviceIo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace Interface::SysMod;
using sysmodtest::Bytes;
using sysmodtest::FakeDeviceIo;

// INQUIRY with an allocation length of 36, matching the 36-byte buffers used below.
const std::uint8_t kInquiry[6] = {0x12, 0, 0, 0, 36, 0};

// The parent defaults to the target, so a parent line differs only when a case gives one.
DeviceAddress Address(const std::string& protocol, const std::string& target,
                      const std::string& kind = "PHYSICAL_DRIVE", const std::string& parent = "") {
    DeviceAddressLines lines;
    lines[kLineNodePath] = "\\\\.\\Scsi2:";
    lines[kLineProtocol] = protocol;
    lines[kLineProtocolAddress] = target;
    lines[kLineDeviceKind] = kind;
    lines[kLineParentProtocolAddress] = parent.empty() ? target : parent;
    return JoinAddress(lines);
}

// Returns empty when the range passes the end, so a short request fails the comparison instead of
// being read out of bounds.
Bytes Slice(const Bytes& b, std::size_t offset, std::size_t count) {
    if (offset + count > b.size())
        return Bytes();
    return Bytes(b.begin() + offset, b.begin() + offset + count);
}

Command::ScsiRequest Inquiry(std::uint8_t* data, std::uint32_t length) {
    Command::ScsiRequest r{};
    r.transferKind = 0;
    r.timeout = 30;
    r.cdb = kInquiry;
    r.cdbLength = sizeof kInquiry;
    r.data = data;
    r.dataLength = length;
    return r;
}

// Control code 0x4D008 carries pass-through requests and 0x4D014 the OS disk. The signature tells
// the CISS, SIS and CSMI paths apart. CISS and CSMI targets start at byte 28 and SIS targets at
// byte 33.
TEST(CommandRouting, ProtocolAndAddressPickTheDriverInterfaceAndTarget) {
    const struct {
        const char* name;
        const char* protocol;
        const char* target;
        const char* kind;
        const char* parent;
        std::uint32_t code; // 0: nothing is sent
        const char* signature;
        std::size_t targetOffset; // where the target bytes stand in the request
        Bytes targetBytes;
        bool logsInvalid;
    } cases[] = {
        {"CISS drive",
         "0",
         "CISS:0000004000000000",
         "PHYSICAL_DRIVE",
         "",
         0x4D008,
         "ZLKCISS",
         28,
         {0, 0, 0, 0x40, 0, 0, 0, 0},
         false},
        {"BMIC number",
         "0",
         "BMIC:5",
         "ARRAY_CONTROLLER",
         "",
         0x4D008,
         "ZLKCISS",
         28,
         {5, 0, 0, 0x40, 0, 0, 0, 0},
         false},
        {"expander takes the parent's LUN",
         "1",
         "CISS:0102030405060708",
         "EXPANDER",
         "CISS:1112131415161718",
         0x4D008,
         "ZLKCISS",
         28,
         {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18},
         false},
        {"SIS address of its own",
         "2",
         "SCSI:1:2:3",
         "PHYSICAL_DRIVE",
         "SCSI:0:0:0",
         0x4D008,
         "RORARA",
         33,
         {1, 2, 3},
         false},
        {"SIS device on the parent target",
         "2",
         "CISS:0000000000000201",
         "PHYSICAL_DRIVE",
         "SCSI:1:2:0",
         0x4D008,
         "RORARA",
         33,
         {1, 2, 0, 0, 0, 6},
         false},
        {"SIS device behind the parent target",
         "2",
         "CISS:0000000000000301",
         "PHYSICAL_DRIVE",
         "SCSI:1:2:0",
         0x4D008,
         "RORARA",
         33,
         // bus, target, LUN and the 16-byte CDB of the BMIC 0x68 write
         {1, 2, 0, 0, 0, 16},
         false},
        {"CSMI",
         "3",
         "CSMI:5:5000000000000001",
         "PHYSICAL_DRIVE",
         "",
         0x4D008,
         "CSMISAS",
         28,
         {5, 0xFF, 0, 0, 0x50, 0, 0, 0, 0, 0, 0, 1},
         false},
        {"CSMI without a SAS address", "3", "CSMI:5", "PHYSICAL_DRIVE", "", 0, "", 0, {}, true},
        {"CSMI_PQI: phy 0, the LUN as SAS address",
         "4",
         "CISS:5000000000000002",
         "PHYSICAL_DRIVE",
         "",
         0x4D008,
         "CSMISAS",
         28,
         {0, 0xFF, 0, 0, 0x50, 0, 0, 0, 0, 0, 0, 2},
         false},
        {"OS disk", "5", "", "PHYSICAL_DRIVE", "", 0x4D014, "", 0, {56, 0, 0, 0, 0, 0, 6}, false},
        {"no usable protocol",
         "9",
         "CISS:0000004000000000",
         "PHYSICAL_DRIVE",
         "",
         0,
         "",
         0,
         {},
         true},
        {"unassigned", "6", "CISS:0000004000000000", "PHYSICAL_DRIVE", "", 0, "", 0, {}, false},
        {"hypervisor", "7", "CISS:0000004000000000", "PHYSICAL_DRIVE", "", 0, "", 0, {}, false},
        {"hypervisor PQI", "8", "CISS:0000004000000000", "PHYSICAL_DRIVE", "", 0, "", 0, {}, false},
    };
    // Each case gets a fresh FakeDeviceIo and log, so the calls and text seen are its own.
    for (const auto& c : cases) {
        FakeDeviceIo io;
        sysmodtest::CollectedLog log(0x20);
        std::uint8_t data[36] = {};
        Command::ScsiRequest r = Inquiry(data, sizeof data);
        SendSCSICommand(Address(c.protocol, c.target, c.kind, c.parent), &r);
        // Only the unusable protocol and the CSMI address without a SAS address log "Invalid". The
        // unassigned and hypervisor protocols send nothing silently.
        EXPECT_EQ(std::string::npos != log.text().find("Invalid"), c.logsInvalid) << c.name;
        if (!c.code) {
            EXPECT_TRUE(io.calls.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(1u, io.calls.size()) << c.name;
        const Bytes& in = io.calls[0].in;
        EXPECT_EQ(c.code, io.calls[0].code) << c.name;
        const std::string signature(c.signature);
        if (!signature.empty()) {
            EXPECT_EQ(signature, std::string(in.begin() + 4, in.begin() + 4 + signature.size()))
                << c.name;
        }
        EXPECT_EQ(c.targetBytes, Slice(in, c.targetOffset, c.targetBytes.size())) << c.name;
    }
}

TEST(CommandRouting, ProtocolLineNamesTheParentOnlyWhenItDiffers) {
    FakeDeviceIo io;
    std::uint8_t data[36] = {};
    {
        sysmodtest::CollectedLog log(0x20);
        Command::ScsiRequest r = Inquiry(data, sizeof data);
        // Target and parent are equal here, since Address copies the target.
        SendSCSICommand(Address("3", "CSMI:1:5000000000000001"), &r);
        EXPECT_NE(std::string::npos,
                  log.text().find("Protocol (CSMI) Address: CSMI:1:5000000000000001"));
        EXPECT_EQ(std::string::npos, log.text().find("Parent"));
    }
    {
        sysmodtest::CollectedLog log(0x20);
        Command::ScsiRequest r = Inquiry(data, sizeof data);
        SendSCSICommand(Address("6", "X", "PHYSICAL_DRIVE", "Y"), &r);
        EXPECT_NE(std::string::npos, log.text().find("Protocol (Unknown) Address: X"));
        EXPECT_NE(std::string::npos, log.text().find("Parent Protocol Address: Y"));
    }
}

TEST(CommandRouting, NodeThatDidNotOpenFailsEveryEntryWithItsError) {
    FakeDeviceIo io;
    io.openError = 5;
    std::uint8_t data[512] = {};
    // With the node unopened, every entry point returns false with the open error in
    // lowLevelStatus, RescanBus fails, and no control call is made.
    Command::ScsiRequest scsi = Inquiry(data, 36);
    EXPECT_FALSE(SendSCSICommand(Address("0", "CISS:0000004000000000"), &scsi));
    EXPECT_EQ(5u, scsi.lowLevelStatus);
    Command::BmicRequest bmic{};
    bmic.data = data;
    bmic.dataLength = 512;
    EXPECT_FALSE(SendBMICCommand(Address("2", "SCSI:0:1:0"), &bmic));
    EXPECT_EQ(5u, bmic.lowLevelStatus);
    Command::LogicalIORequest io16{};
    io16.data = data;
    io16.dataLength = 512;
    EXPECT_FALSE(SendLogicalIO(Address("0", "CISS:0000004000000000"), &io16));
    EXPECT_EQ(5u, io16.lowLevelStatus);
    EXPECT_FALSE(RescanBus(Address("0", "")));
    EXPECT_TRUE(io.calls.empty());
}

TEST(BmicCommand, CdbCarriesTheRequestAndTheOverrideWinsInCdbAndTrace) {
    FakeDeviceIo io;
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
        out[78] = 2; // CISS command status: data underrun
        return 0u;
    };
    sysmodtest::CollectedLog log(0x10);
    std::uint8_t data[512] = {};
    Command::BmicRequest r{};
    r.transferKind = 2;
    r.opcode = 0x26;
    r.requestWord = 0x01020304;
    r.requestByte1 = 0x05;
    r.requestByte2 = 0x06;
    r.data = data;
    r.dataLength = sizeof data;
    r.transferLengthOverride = 3;
    EXPECT_TRUE(SendBMICCommand(Address("0", "CISS:0000000000000000", "ARRAY_CONTROLLER"), &r));
    ASSERT_EQ(1u, io.calls.size());
    // The CDB starts at input byte 40 with its length, 10, at byte 38. For a write (transfer kind
    // 2) with override 3 the bytes are: 0x27, requestByte1, requestWord big-endian, the BMIC
    // opcode 0x26, the length 3 big-endian in two bytes, then requestByte2.
    EXPECT_EQ(Bytes({0x27, 0x05, 0x01, 0x02, 0x03, 0x04, 0x26, 0x00, 0x03, 0x06}),
              Slice(io.calls[0].in, 40, 10));
    EXPECT_EQ(10, io.calls[0].in[38]);
    // Taken from reply byte 78.
    EXPECT_EQ(2u, r.commandStatus);
    EXPECT_NE(std::string::npos, log.text().find("] BMIC(26,01020304) Dir:Out,DBS:(Blocks)3\n"));
    EXPECT_NE(std::string::npos, log.text().find("] BMIC(26) Status:OK\n"));

    // A read without override: 0x26 and the data length.
    r.transferKind = 0;
    r.transferLengthOverride = 0;
    SendBMICCommand(Address("0", "CISS:0000000000000000", "ARRAY_CONTROLLER"), &r);
    ASSERT_EQ(2u, io.calls.size());
    EXPECT_EQ(0x26, io.calls[1].in[40]);
    // 512 bytes is 0x0200, big-endian in CDB bytes 7-8.
    EXPECT_EQ(Bytes({0x02, 0x00}), Slice(io.calls[1].in, 47, 2));
    EXPECT_NE(std::string::npos, log.text().find("] BMIC(26,01020304) Dir:In,DBS:512\n"));

    // Only CISS has a command status to give.
    r.commandStatus = 0xEEEE;
    SendBMICCommand(Address("4", "CISS:0000000000000000", "ARRAY_CONTROLLER"), &r);
    // Protocol 4 resets the status to 0 rather than leaving 0xEEEE.
    EXPECT_EQ(0u, r.commandStatus);
}

TEST(LogicalIO, ReadSixteenCarriesTheBlockCountAndAddress) {
    FakeDeviceIo io;
    std::vector<std::uint8_t> data(4096);
    Command::LogicalIORequest r{};
    r.transferKind = 0;
    r.logicalBlockAddress = 0x0102030405060708ull;
    r.data = data.data();
    r.dataLength = 4096;
    r.blockSize = 0;
    EXPECT_TRUE(SendLogicalIO(Address("0", "CISS:0000000000000040", "LOCAL_LOGICAL_DRIVE"), &r));
    ASSERT_EQ(1u, io.calls.size());
    // READ(16): the LBA big-endian in bytes 2-9 and the block count in bytes 10-13. With blockSize
    // 0 the count is 8, which is 4096 / 512.
    EXPECT_EQ(Bytes({0x88, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 8, 0, 0}),
              Slice(io.calls[0].in, 40, 16));
}

TEST(LogicalIO, ControllerProtocolsWriteThroughTheControllerByBmic) {
    FakeDeviceIo io;
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
        out[31] = 0x01; // SRB status: success
        return 0u;
    };
    std::vector<std::uint8_t> data(1024 * 3);
    Command::LogicalIORequest r{};
    r.transferKind = 2;
    r.logicalBlockAddress = 0x0000000A0000000Bull;
    r.data = data.data();
    r.dataLength = static_cast<std::uint32_t>(data.size());
    r.blockSize = 1024;
    EXPECT_TRUE(SendLogicalIO(
        Address("2", "CISS:3412000000000000", "LOCAL_LOGICAL_DRIVE", "SCSI:0:7:0"), &r));
    ASSERT_EQ(1u, io.calls.size());
    const Bytes& in = io.calls[0].in;
    EXPECT_EQ(7, in[34]); // the controller's SIS target
    // The BMIC CDB at byte 100: 0x27, the first LUN byte 0x34, the low LBA word 0x0B big-endian,
    // opcode 0x30, the count 3 (3072 / 1024), the second LUN byte 0x12, then the high LBA word
    // 0x0A. Target 7 comes from the parent SCSI:0:7:0.
    EXPECT_EQ(Bytes({0x27, 0x34, 0, 0, 0, 0x0B, 0x30, 0, 3, 0x12, 0, 0, 0, 0x0A, 0, 0}),
              Slice(in, 100, 16));
}

TEST(LogicalIO, RequestsThatCannotBeCarriedWholeAreRefusedWithoutACall) {
    FakeDeviceIo io;
    std::vector<std::uint8_t> data(4096);
    const struct {
        const char* name;
        const char* protocol;
        std::uint32_t length;
        std::uint16_t blockSize;
        std::uint32_t lowLevel;
    } cases[] = {
        {"no data", "0", 0, 0, 87},
        {"a partial block", "0", 1000, 0, 87},
        {"a partial block of its own size", "2", 4096, 4000, 87},
        {"protocol without logical drives", "1", 4096, 0, 0},
        {"OS disk", "5", 4096, 0, 0},
    };
    for (const auto& c : cases) {
        Command::LogicalIORequest r{};
        r.transferKind = 2;
        r.data = data.data();
        r.dataLength = c.length;
        r.blockSize = c.blockSize;
        r.lowLevelStatus = 0xEEEE;
        EXPECT_FALSE(SendLogicalIO(
            Address(c.protocol, "CISS:0000000000000040", "LOCAL_LOGICAL_DRIVE", "SCSI:0:7:0"), &r))
            << c.name;
        EXPECT_EQ(c.lowLevel, r.lowLevelStatus) << c.name;
    }
    EXPECT_TRUE(io.calls.empty());
}

TEST(LogicalIO, ReadTheDriveRefusedIsAFailure) {
    FakeDeviceIo io;
    io.answer = [](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
        out[76] = 2; // CHECK CONDITION
        return 0u;
    };
    std::vector<std::uint8_t> data(512);
    Command::LogicalIORequest r{};
    r.data = data.data();
    r.dataLength = 512;
    // A CHECK CONDITION in the reply makes the read fail even though the call itself returned 0.
    EXPECT_FALSE(SendLogicalIO(Address("0", "CISS:0000000000000040"), &r));
}

// An expander answering on the SMP paths of the two controller kinds and a
// CSMI adapter.
TEST(SmpCommand, FailureAlwaysLeavesAStatus) {
    const struct {
        const char* name;
        const char* protocol;
        std::uint32_t openError;
        std::uint32_t returnCode; // of a CSMI request
        std::uint32_t callError;
        bool ok;
        std::uint32_t lowLevel;
        std::size_t calls;
    } cases[] = {
        {"served", "4", 0, 0, 0, true, 0, 1},
        {"node did not open", "4", 2, 0, 0, false, 2, 0},
        {"CSMI return code", "4", 0, 1, 0, false, 31, 1},
        {"OS error of the call", "4", 0, 0, 5, false, 5, 1},
        {"protocol not served", "3", 0, 0, 0, false, 31, 0},
        {"SIS error", "2", 0, 0, 5, false, 5, 1},
    };
    for (const auto& c : cases) {
        FakeDeviceIo io;
        io.openError = c.openError;
        // Byte 20 holds the CSMI return code and byte 31 the SIS SRB status. A nonzero callError
        // stands for the call failing.
        io.answer = [&c](const FakeDeviceIo::Call&, std::uint8_t* out, std::uint32_t&) {
            if (c.callError)
                return c.callError;
            std::memcpy(out + 20, &c.returnCode, 4);
            out[31] = 0x01; // SRB status of the SIS request
            return 0u;
        };
        std::uint8_t request[8] = {}, response[64] = {};
        Command::SmpRequest r{};
        r.frameType = 0x40;
        r.request = request;
        r.requestLength = sizeof request;
        r.response = response;
        r.responseCapacity = sizeof response;
        r.lowLevelStatus = 0xEEEE;
        // A CSMI return code and an unserved protocol both give 31. Operating system errors pass
        // through as they are, and a failed open makes no call.
        EXPECT_EQ(c.ok,
                  SendSMPCommand(
                      Address(c.protocol, "CISS:0000000000000001", "EXPANDER", "SCSI:0:1:0"), &r))
            << c.name;
        EXPECT_EQ(c.lowLevel, r.lowLevelStatus) << c.name;
        EXPECT_EQ(c.calls, io.calls.size()) << c.name;
    }
}

TEST(CsmiCommand, ActivityFlagChoosesTheControlCode) {
    const struct {
        const char* target;
        std::uint8_t activity;
        std::uint32_t code; // 0: nothing is sent
    } cases[] = {
        {"CSMI:2:5000000000000001", 1, 37},
        {"CSMI:2:5000000000000001", 0, 38},
        {"CSMI:2", 1, 0},
        {"CISS:0000000000000001", 1, 0},
        {"", 1, 0},
    };
    for (const auto& c : cases) {
        FakeDeviceIo io;
        Command::CsmiRequest r{};
        r.activity = c.activity;
        // Activity 1 sends code 37 and activity 0 sends 38. Without a CSMI SAS address nothing is
        // sent and the call returns false. The SAS address is expected at input byte 28.
        EXPECT_EQ(c.code != 0, SendCSMICommand(Address("3", c.target), &r)) << c.target;
        if (!c.code) {
            EXPECT_TRUE(io.calls.empty()) << c.target;
            continue;
        }
        ASSERT_EQ(1u, io.calls.size());
        EXPECT_EQ(c.code, sysmodtest::Get32(&io.calls[0].in[16]));
        EXPECT_EQ(Bytes({0x50, 0, 0, 0, 0, 0, 0, 1}), Slice(io.calls[0].in, 28, 8));
    }
}

TEST(ExpanderKind, PqiAndSisExpandersAreRecognisedWithoutACall) {
    FakeDeviceIo io;
    const struct {
        const char* protocol;
        const char* kind;
        bool expected;
    } cases[] = {{"2", "EXPANDER", true}, {"1", "EXPANDER", true},  {"4", "EXPANDER", true},
                 {"8", "EXPANDER", true}, {"3", "EXPANDER", false}, {"0", "EXPANDER", false},
                 {"2", "SEP", false}};
    // Protocols 1, 2, 4 and 8 with kind EXPANDER count; protocols 3 and 0, or another kind, do
    // not. The decision is taken from the address alone, with no node opened.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, IsPqiOrSisExpander(Address(c.protocol, "", c.kind)))
            << c.protocol << c.kind;
    EXPECT_TRUE(io.opens.empty());
}

} // namespace
