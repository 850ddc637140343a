/*
 * Checks the request-record layer from outside. SCSIRequestSupport binds a CDB builder to a
 * direction, buffer and size, checks them, and fillRequest copies the pointers and lengths into a
 * ScsiRequest. ScsiDataCommand and ScsiNoDataCommand wrap that binding and send it through a
 * SCSIDevice, resending at most once. AtaRequest builds an ATA task-file record either from
 * registers or from a filled pass-through record. Table-driven cases pair each input with the
 * exact refusal message or the exact record fields expected, and ScriptedDevice stands in for a
 * drive by replaying queued answers and keeping a copy of every request sent.
 */
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "os_common/hal/command/ataPassThrough16.h"
#include "os_common/hal/command/ataReadLogExt.h"
#include "os_common/hal/command/ataRequest.h"
#include "os_common/hal/command/inquiry.h"
#include "os_common/hal/command/readBuffer.h"
#include "os_common/hal/command/reportSupportedOpCodes.h"
#include "os_common/hal/command/scsiCommandBase.h"
#include "os_common/hal/command/scsiRequestSupport.h"
#include "os_common/hal/command/testUnitReady.h"
#include "os_common/hal/command/writeBuffer.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "tests/fixtures/senseForms.h"
#include "tests/os_common/hal/command/cdbTestSupport.h"

using cdbtest::bytes;
using Request = Interface::SysMod::Command::ScsiRequest;

namespace {

// A builder whose segment and CDB length are whatever a case needs.
class FreeBuilder : public hal::CDBInterface {
public:
    // Sets the base class's dataLength and bufferOffset directly, so a case can ask for segments
    // no real builder produces, such as an offset with no length or one that wraps past 2^64. The
    // CDB is zeroed and given opcode 0x28 so getOpcode has a byte to return.
    FreeBuilder(std::uint32_t cdbLength, std::uint64_t length, std::uint64_t offset)
        : cdb(), cdbLength(cdbLength) {
        cdb[0] = 0x28;
        dataLength = length;
        bufferOffset = offset;
    }
    const std::uint8_t* getCdb() const override { return cdb; }
    std::uint8_t getOpcode() const override { return cdb[0]; }
    // Returns the length as given, with no check, so a case can ask for 5 or 17 bytes and see the
    // bind refuse it.
    std::uint32_t getCdbLength() const override { return cdbLength; }

private:
    std::uint8_t cdb[16];
    std::uint32_t cdbLength;
};

// WRITE BUFFER mode 0Fh with zero offset and nothing remaining has no data segment at all. The
// bind accepts it only with no buffer and size 0, which also lets it serve as the no-data command
// in the answer-rule test.
hal::WriteBuffer activation() {
    hal::WriteBuffer b(0x8000);
    std::uint64_t offset = 0, remaining = 0;
    b.setupSegment(15, offset, remaining, 0);
    return b;
}

// The cases below expect this segment to start at 0x8000 and run 0x8000 bytes, so a bound buffer
// must hold at least 0x10000 bytes.
hal::ReadBuffer secondReadSegment() {
    hal::ReadBuffer b(0x8000);
    std::uint64_t offset = 0x8000, remaining = 0x8000;
    b.setupSegment(2, offset, remaining);
    return b;
}

// The message of the exception a call throws, "" when it throws none.
std::string thrownMessage(const std::function<void()>& run) {
    // Only RuntimeExceptionBase is caught; any other exception escapes and fails the test. Every
    // refusal is also expected to carry exit status 0.
    try {
        run();
    } catch (const RuntimeExceptionBase& e) {
        EXPECT_EQ(e.getExitStatus(), 0);
        return e.getMessage();
    }
    return "";
}

// Shared 64 KiB target for the cases, which compare record pointers against offsets into it; its
// address is what is checked, never its contents.
std::uint8_t gBuffer[0x10000];

// builder returns a reference, so a case can name a long-lived builder without copying it.
// dataOffset and dataLength are read only when message is empty.
struct BindCase {
    const char* name;
    std::function<const hal::CDBInterface&()> builder;
    std::uint32_t direction;
    void* buffer;
    std::uint64_t size;
    const char* message;      // "" when the request is accepted
    std::uint64_t dataOffset; // where the record's data pointer lands
    std::uint32_t dataLength; // the record's data length
};

TEST(RequestRecord, BindChecksAndFilledRecord) {
    // These are static so the references handed out by the case lambdas stay valid after each
    // bind. kUnbuilt is a ReportSupportedOpCodes that is never built, and its case expects a null
    // CDB refusal.
    static const hal::WriteBuffer kActivation = activation();
    static const hal::ReadBuffer kSecond = secondReadSegment();
    static const hal::Inquiry kInquiry(96, false, 0);
    static const hal::TestUnitReady kTur;
    static const hal::ReportSupportedOpCodes kUnbuilt;
    static const FreeBuilder kFiveBytes(5, 0, 0);
    static const FreeBuilder kOffsetOnly(10, 0, 8);
    // An offset of 2^64-16 plus a length of 32 wraps to 16, which a plain sum would fit into the
    // 64-byte buffer; the case expects the bind to refuse it anyway.
    static const FreeBuilder kWrapping(10, 32, ~std::uint64_t{0} - 15);
    // Here direction 0 reads into the buffer, 2 writes from it and 5 moves no data. Traced:
    // kSecond's segment at 0x8000 for 0x8000 bytes needs 0x10000 bytes, so 0xC000 is refused and
    // 0x10000 accepted with data at gBuffer+0x8000. The 96-byte inquiry fits exactly in 96 bytes
    // and is refused in 95.
    const BindCase cases[] = {
        {"write buffer 0Fh out, no buffer", [] { return std::cref(kActivation); }, 2, nullptr, 0,
         "", 0, 0},
        {"write buffer 0Fh with a buffer", [] { return std::cref(kActivation); }, 2, gBuffer, 512,
         "Command does not support a data buffer", 0, 0},
        {"read buffer second segment in 0xC000", [] { return std::cref(kSecond); }, 0, gBuffer,
         0xC000, "Segment size exceeds remaining buffer length", 0, 0},
        {"read buffer second segment in 0x10000", [] { return std::cref(kSecond); }, 0, gBuffer,
         0x10000, "", 0x8000, 0x8000},
        {"inquiry into exactly its bytes", [] { return std::cref(kInquiry); }, 0, gBuffer, 96, "",
         0, 96},
        {"inquiry one byte short", [] { return std::cref(kInquiry); }, 0, gBuffer, 95,
         "Segment size exceeds remaining buffer length", 0, 0},
        {"inquiry without a buffer", [] { return std::cref(kInquiry); }, 0, nullptr, 96,
         "Data buffer pointer required but NULL", 0, 0},
        {"inquiry as no-data", [] { return std::cref(kInquiry); }, 5, nullptr, 0,
         "Non-0 segment size is unsupported", 0, 0},
        {"test unit ready", [] { return std::cref(kTur); }, 5, nullptr, 0, "", 0, 0},
        {"test unit ready as data-in", [] { return std::cref(kTur); }, 0, gBuffer, 512,
         "Segment size of 0 is unsupported", 0, 0},
        {"unbuilt report supported op codes", [] { return std::cref(kUnbuilt); }, 0, gBuffer, 512,
         "CDB pointer is NULL", 0, 0},
        {"five-byte CDB", [] { return std::cref(kFiveBytes); }, 5, nullptr, 0,
         "CDB size must be between 6 and 16", 0, 0},
        {"no-data with an offset", [] { return std::cref(kOffsetOnly); }, 5, nullptr, 0,
         "Non-0 segment offset is unsupported", 0, 0},
        {"offset plus length wraps", [] { return std::cref(kWrapping); }, 0, gBuffer, 64,
         "Segment size exceeds remaining buffer length", 0, 0},
    };
    for (const BindCase& c : cases) {
        SCOPED_TRACE(c.name);
        Request record{};
        // The support object is built inside the lambda, so a refusal from its constructor is
        // turned into a message just as one from fillRequest is.
        const std::string message = thrownMessage([&] {
            hal::SCSIRequestSupport support(c.builder(), c.direction, c.buffer, c.size);
            support.fillRequest(record, nullptr, 0);
        });
        EXPECT_EQ(message, c.message);
        if (message.empty()) {
            const hal::CDBInterface& b = c.builder();
            EXPECT_EQ(record.transferKind, c.direction);
            // Every accepted bind is expected to carry the default timeout of 30.
            EXPECT_EQ(record.timeout, 30u);
            // The record must point at the builder's own CDB bytes rather than at a copy, which is
            // why the builder's lifetime matters.
            EXPECT_EQ(record.cdb, b.getCdb());
            EXPECT_EQ(record.cdbLength, b.getCdbLength());
            // With no data to move, the pointer is expected to be null; otherwise it is the buffer
            // advanced by the segment offset.
            EXPECT_EQ(record.data, c.dataLength != 0 ? gBuffer + c.dataOffset : nullptr);
            EXPECT_EQ(record.dataLength, c.dataLength);
        }
    }
}

// The records keep a pointer to the builder, not a copy: a builder that dies
// with the statement would leave them pointing at freed bytes, sent to the
// drive as its CDB. Binding a temporary does not compile.
static_assert(!std::is_constructible<hal::SCSIRequestSupport, hal::Inquiry&&, std::uint32_t, void*,
                                     std::uint64_t>::value,
              "a request must not bind a temporary builder");
static_assert(
    !std::is_constructible<hal::ScsiDataCommand<0>, hal::Inquiry&&, void*, std::uint64_t>::value,
    "a data command must not bind a temporary builder");
static_assert(!std::is_constructible<hal::ScsiNoDataCommand, hal::TestUnitReady&&>::value,
              "a no-data command must not bind a temporary builder");
// This positive check shows that the negative ones fail because of the rvalue, not because the
// argument list matches no constructor at all.
static_assert(std::is_constructible<hal::ScsiDataCommand<0>, const hal::Inquiry&, void*,
                                    std::uint64_t>::value,
              "a builder that outlives the command binds");

TEST(RequestRecord, CdbSizeDetail) {
    // 17 is one past the largest allowed size, and the constructor refuses it before any fill is
    // attempted.
    const FreeBuilder seventeen(17, 0, 0);
    try {
        hal::SCSIRequestSupport support(seventeen, 5, nullptr, 0);
        ADD_FAILURE() << "accepted";
    } catch (const hal::SCSIRequestSupport::InvalidCDBSizeException& e) {
        // Unlike the shorter message checked in the bind table, the detail spells out "bytes" and
        // ends in a newline; the file tag carries no extension.
        EXPECT_EQ(e.getDetail(), "CDB size must be between 6 and 16 bytes\n");
        EXPECT_EQ(e.getFile(), "os_common/hal/command/scsiRequestSupport");
    }
}

TEST(RequestRecord, SenseBufferRules) {
    // held stands for a sense area the record already has; sense stands for one offered by the
    // caller.
    static std::uint8_t held[32];
    std::uint8_t sense[32];
    struct SenseCase {
        const char* name;
        std::uint8_t* recordSense; // what the record holds before the fill
        std::uint8_t* sense;
        std::uint32_t length;
        const char* message;
    };
    const SenseCase cases[] = {
        {"none", nullptr, nullptr, 0, ""},
        {"buffer and length", nullptr, sense, 32, ""},
        {"buffer without length", nullptr, sense, 0, "Sense buffer and size must both be non-0"},
        {"length without buffer", nullptr, nullptr, 32, "Sense buffer and size must both be non-0"},
        {"record already has one", held, sense, 32, "Sense buffer & size cannot be used"},
        {"record has one, none given", held, nullptr, 0, ""},
    };
    const hal::TestUnitReady tur;
    // fillRequest is const, so one bound support fills a fresh record for each case.
    const hal::SCSIRequestSupport support(tur, 5, nullptr, 0);
    for (const SenseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Request record{};
        record.sense = c.recordSense;
        // A record that starts with a sense area also starts with that area's 32-byte length, so
        // it holds both or neither on entry.
        record.senseLength = c.recordSense != nullptr ? 32 : 0;
        EXPECT_EQ(thrownMessage([&] { support.fillRequest(record, c.sense, c.length); }),
                  c.message);
        if (*c.message == '\0') {
            // On acceptance the record takes the offered area and length when one was offered, and
            // otherwise keeps what it had.
            EXPECT_EQ(record.sense, c.sense != nullptr ? c.sense : c.recordSense);
            EXPECT_EQ(record.senseLength, c.sense != nullptr ? c.length : record.senseLength);
        }
    }
}

// Answers each send from a script: the SCSI status and the sense bytes, and
// the sense length it reports back (which may claim more than it wrote).
class ScriptedDevice : public SCSIDevice {
public:
    // reportedSenseLength is written back after the copy, so it can differ from the bytes actually
    // copied: 13 reports a short answer and 33 one larger than the 32-byte area.
    struct Answer {
        std::uint8_t scsiStatus;
        std::vector<std::uint8_t> sense;
        std::uint32_t reportedSenseLength;
    };

    bool Send(ScsiCommand& command) override {
        Request& r = command.GetRequest();
        // The request and its CDB bytes are copied before the answer is applied, so seen keeps the
        // sense length as offered rather than as reported back.
        seen.push_back(r);
        seenCdb.emplace_back(r.cdb, r.cdb + r.cdbLength);
        // Running out of script means the command sent more often than the case allows, so the
        // send fails.
        if (script.empty()) {
            ADD_FAILURE() << "unexpected send";
            return false;
        }
        const Answer a = script.front();
        script.pop_front();
        r.scsiStatus = a.scsiStatus;
        if (r.sense != nullptr && !a.sense.empty()) {
            // No more than the area's own length is copied, so an 18- or 20-byte answer writes 18
            // or 20 bytes into the 32-byte area.
            std::memcpy(r.sense, a.sense.data(),
                        std::min<std::size_t>(a.sense.size(), r.senseLength));
        }
        // The length is overwritten last, as the amount of sense the drive claims. The 13-byte and
        // 33-byte retry cases depend on this value being read back.
        r.senseLength = a.reportedSenseLength;
        return true;
    }
    // Everything besides Send answers false.
    bool ReservedQuery() override { return false; }
    bool RescanBus() override { return false; }
    bool SupportsSMP() override { return false; }
    bool SendSMP(SMPCommand&) override { return false; }
    bool SendRORARAControl(std::uint8_t) override { return false; }

    std::deque<Answer> script;
    // Copies of each request in send order; their data and sense pointers still aim at the
    // command's own buffers.
    std::vector<Request> seen;
    std::vector<std::vector<std::uint8_t>> seenCdb;
};

// Fixed-format sense: response code 0x70, the key in byte 2, additional length 10 in byte 7 for 18
// bytes in all, ASC in byte 12 and ASCQ in byte 13.
std::vector<std::uint8_t> fixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    std::vector<std::uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

TEST(RequestRecord, RetryOnceUnlessTheCdbWasRefused) {
    const ScriptedDevice::Answer good{0, {}, 0};
    struct RetryCase {
        const char* name;
        std::vector<ScriptedDevice::Answer> script;
        std::size_t sends;
        bool result;
    };
    // Status 2 is CHECK CONDITION and 8 is BUSY. Only ILLEGAL REQUEST (key 5) with ASC 0x24 or
    // 0x20 and ASCQ 0 stops after one send. A reported length of 13 reaches ASC at byte 12 but not
    // ASCQ at byte 13, and 33 overruns the 32-byte area, so neither is read as a refusal and both
    // are resent.
    const RetryCase cases[] = {
        {"good at once", {good}, 1, true},
        {"invalid field in CDB", {{2, fixedSense(5, 0x24, 0), 18}}, 1, false},
        {"invalid operation code", {{2, fixedSense(5, 0x20, 0), 18}}, 1, false},
        {"ASCQ 1 is resent", {{2, fixedSense(5, 0x24, 1), 18}, good}, 2, true},
        {"13 sense bytes are resent", {{2, fixedSense(5, 0x24, 0), 13}, good}, 2, true},
        {"sense length beyond the sense area is resent",
         {{2, fixedSense(5, 0x24, 0), 33}, good},
         2,
         true},
        {"unit attention is resent", {{2, fixedSense(6, 0x29, 0), 18}, good}, 2, true},
        {"invalid field in CDB, descriptor sense",
         {{2, SenseForms::Make(SenseForms::Form::Descriptor, 5, 0x24, 0), 20}},
         1,
         false},
        {"invalid operation code, descriptor sense",
         {{2, SenseForms::Make(SenseForms::Form::Descriptor, 5, 0x20, 0), 20}},
         1,
         false},
        {"unit attention is resent, descriptor sense",
         {{2, SenseForms::Make(SenseForms::Form::Descriptor, 6, 0x29, 0), 20}, good},
         2,
         true},
        {"busy is resent", {{8, {}, 0}, good}, 2, true},
        {"never a third send",
         {{2, fixedSense(6, 0x29, 0), 18}, {2, fixedSense(6, 0x29, 0), 18}},
         2,
         false},
    };
    const hal::Inquiry inquiry(96, false, 0);
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device;
        device.script.assign(c.script.begin(), c.script.end());
        // The buffer is 64 KiB but the inquiry asks for 96 bytes, so every send carries dataLength
        // 96, and the CDB 12 00 00 00 60 00 holds that 0x60 as its allocation length.
        hal::ScsiDataCommand<0> command(inquiry, gBuffer, sizeof gBuffer);
        // There are two sends at most: after a second failure the command returns false without
        // sending again.
        EXPECT_EQ(command.Execute(device), c.result);
        ASSERT_EQ(device.seen.size(), c.sends);
        for (std::size_t i = 0; i < device.seen.size(); ++i) {
            EXPECT_EQ(device.seenCdb[i], bytes("12 00 00 00 60 00"));
            EXPECT_EQ(device.seen[i].transferKind, 0u);
            EXPECT_EQ(device.seen[i].timeout, 30u);
            EXPECT_EQ(device.seen[i].data, gBuffer);
            EXPECT_EQ(device.seen[i].dataLength, 96u);
            // Each send offers the whole sense area again.
            EXPECT_EQ(device.seen[i].senseLength, 32u);
        }
    }
}

// An activating command's answer rule decides which of two failed answers
// the command keeps: a first answer read as possibly taken or as a refusal
// stands against a failed second send; one read as never processed leaves
// the second send's answer as the command's. The rule here reads ABORTED
// COMMAND as possibly taken and ILLEGAL REQUEST as a refusal.
TEST(RequestRecord, AnAnswerRuleKeepsAFirstAnswerThatStands) {
    using Reading = hal::ScsiCommandBase::Answer;
    const ScriptedDevice::Answer good{0, {}, 0};
    // Key 0x0B with ASC/ASCQ 29h/04h, key 5 with ASC 26h, and key 6 with ASC 29h; under the rule
    // below these read as possibly taken, refused and never processed.
    const ScriptedDevice::Answer reset{2, fixedSense(0x0B, 0x29, 0x04), 18};
    const ScriptedDevice::Answer rejected{2, fixedSense(5, 0x26, 0), 18};
    const ScriptedDevice::Answer attention{2, fixedSense(6, 0x29, 0), 18};
    struct RuleCase {
        const char* name;
        std::vector<ScriptedDevice::Answer> script;
        bool result;
        // The sense key the command keeps (0: it succeeded).
        std::uint8_t key;
        Reading first;
        Reading second;
    };
    // Traced: rejected then reset keeps key 5, because a first refusal stands. Attention then
    // reset keeps 0x0B, because a first answer read as never processed gives way to the second. A
    // single good send records Good and leaves the second reading NotSent.
    const RuleCase cases[] = {
        {"refused, then lost",
         {rejected, reset},
         false,
         5,
         Reading::Refused,
         Reading::MayHaveTaken},
        {"possibly taken, then refused",
         {reset, rejected},
         false,
         0x0B,
         Reading::MayHaveTaken,
         Reading::Refused},
        {"never processed, then possibly taken",
         {attention, reset},
         false,
         0x0B,
         Reading::NotProcessed,
         Reading::MayHaveTaken},
        {"never processed, then refused",
         {attention, rejected},
         false,
         5,
         Reading::NotProcessed,
         Reading::Refused},
        {"refused, then good", {rejected, good}, true, 0, Reading::Refused, Reading::Good},
        {"good at once", {good}, true, 0, Reading::Good, Reading::NotSent},
    };
    const hal::WriteBuffer cdb = activation();
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device;
        device.script.assign(c.script.begin(), c.script.end());
        // The activation WRITE BUFFER has no data segment, so it binds as a no-data command.
        hal::ScsiNoDataCommand command(cdb);
        // The rule maps the command's current sense key to a reading; the command reports the
        // readings through firstAnswer and secondAnswer.
        command.setAnswerRule([](hal::ScsiCommandBase& sent) {
            switch (sent.GetSenseKey()) {
            case 0x0B:
                return Reading::MayHaveTaken;
            case 5:
                return Reading::Refused;
            default:
                return Reading::NotProcessed;
            }
        });
        EXPECT_EQ(command.Execute(device), c.result);
        // GetSenseKey gives the key of the answer the command kept, and 0 after a success.
        EXPECT_EQ(command.GetSenseKey(), c.key);
        EXPECT_EQ(command.firstAnswer(), c.first);
        EXPECT_EQ(command.secondAnswer(), c.second);
    }
}

TEST(RequestRecord, NoDataAndDataOutCommands) {
    ScriptedDevice device;
    device.script.push_back({0, {}, 0});
    const hal::TestUnitReady tur;
    // TEST UNIT READY moves no data: direction 5, a null pointer and zero length.
    hal::ScsiNoDataCommand noData(tur);
    EXPECT_TRUE(noData.Execute(device));
    ASSERT_EQ(device.seen.size(), 1u);
    EXPECT_EQ(device.seen[0].transferKind, 5u);
    EXPECT_EQ(device.seen[0].data, nullptr);
    EXPECT_EQ(device.seen[0].dataLength, 0u);

    hal::WriteBuffer segment(0x8000);
    std::uint64_t offset = 0x8000, remaining = 0x100;
    // Mode 0Eh at offset 0x8000 with 0x100 bytes left: the segment shrinks from 0x8000 to the
    // 0x100 remaining bytes, so the transfer ends exactly at the end of the 0x8100-byte buffer.
    segment.setupSegment(14, offset, remaining, 0);
    device.script.push_back({0, {}, 0});
    hal::ScsiDataCommand<2> dataOut(segment, gBuffer, 0x8100);
    EXPECT_TRUE(dataOut.Execute(device));
    ASSERT_EQ(device.seen.size(), 2u);
    EXPECT_EQ(device.seen[1].transferKind, 2u);
    EXPECT_EQ(device.seen[1].data, gBuffer + 0x8000);
    EXPECT_EQ(device.seen[1].dataLength, 0x100u);
    // WRITE BUFFER CDB: opcode 3Bh, mode 0Eh, buffer ID 0, buffer offset 00 80 00 in bytes 3-5 and
    // parameter list length 00 01 00 in bytes 6-8.
    EXPECT_EQ(device.seenCdb[1], bytes("3B 0E 00 00 80 00 00 01 00 00"));

    // A 96-byte inquiry has a data segment, so the no-data command's constructor refuses it.
    EXPECT_EQ(thrownMessage([] {
                  const hal::Inquiry inquiry(96, false, 0);
                  hal::ScsiNoDataCommand wrong(inquiry);
              }),
              "Non-0 segment size is unsupported");
}

// current and previous are the two 8-byte task files as hex text, in the order features, count,
// LBA low, mid, high, device, command and a last byte. previous holds the upper LBA bytes of
// 48-bit commands. Both are empty where a message is expected.
struct AtaCase {
    const char* name;
    std::uint8_t command;
    std::uint16_t features;
    std::uint64_t lba;
    std::uint16_t count;
    bool withBuffer;
    std::uint32_t size;
    const char* message;
    std::uint32_t direction;
    const char* current;
    const char* previous;
};

TEST(RequestRecord, AtaRequestFromRegisters) {
    // Worked examples: LBA 0xC24FE0 splits into E0 4F C2. LBA 0x0100000230 puts 30 02 00 in the
    // current file and its byte 0x01 from bits 32-39 in the previous file's mid byte. A count of
    // 0x40 sectors of 512 bytes exactly fills the 0x8000 buffer, while a count of 1 against 511
    // bytes is refused. LBA 2^24 is refused for the 28-bit 0xEC.
    const AtaCase cases[] = {
        {"identify 512", 0xEC, 0, 0, 1, true, 512, "", 0, "00 01 00 00 00 00 EC 00",
         "00 00 00 00 00 00 00 00"},
        {"identify 511", 0xEC, 0, 0, 1, true, 511,
         "Count parameter value exceeds size parameter value", 0, "", ""},
        {"activate microcode", 0x92, 0x0F, 0, 0, false, 0, "", 5, "0F 00 00 00 00 00 92 00",
         "00 00 00 00 00 00 00 00"},
        {"download without data", 0x92, 0x0E, 0, 0, false, 0,
         "Inconsistent combination of size and direction parameter values", 0, "", ""},
        {"download segment", 0x92, 0x0E, 0x4000, 0x40, true, 0x8000, "", 2,
         "0E 40 00 40 00 00 92 00", "00 00 00 00 00 00 00 00"},
        {"count without buffer", 0x92, 0x0E, 0, 1, false, 0,
         "Inconsistent combination of count, buffer and size parameter values", 0, "", ""},
        {"buffer without count", 0x00, 0, 0, 0, true, 512,
         "Inconsistent combination of count, buffer and size parameter values", 0, "", ""},
        {"smart D0h", 0xB0, 0xD0, 0xC24F00, 1, true, 512,
         "Unsupported ATA command and/or feature values", 0, "", ""},
        {"smart read log", 0xB0, 0xD5, 0xC24FE0, 1, true, 512, "", 0, "D5 01 E0 4F C2 00 B0 00",
         "00 00 00 00 00 00 00 00"},
        {"LBA 2^24 on 28 bits", 0xEC, 0, 0x1000000, 1, true, 512,
         "Parameter value too large for a 28b command", 0, "", ""},
        {"LBA 2^48 on 48 bits", 0x2F, 0, 1ull << 48, 1, true, 512,
         "Parameter value too large for a 28b command", 0, "", ""},
        {"read log ext", 0x2F, 0, 0x0100000230ull, 2, true, 1024, "", 0, "00 02 30 02 00 00 2F 00",
         "00 00 00 01 00 00 00 00"},
        {"read sectors", 0x20, 0, 0, 1, true, 512, "Unsupported ATA command and/or feature values",
         0, "", ""},
    };
    for (const AtaCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        try {
            // The checks sit inside the try, so they run only when the constructor accepts the
            // registers; a refusal skips them and compares only the message and the file.
            hal::AtaRequest r(c.command, c.features, c.lba, c.count,
                              c.withBuffer ? gBuffer : nullptr, c.size);
            EXPECT_EQ(r.transferKind, c.direction);
            EXPECT_EQ(r.timeout, 30u);
            EXPECT_EQ(std::vector<std::uint8_t>(r.currentTaskFile, r.currentTaskFile + 8),
                      bytes(c.current));
            EXPECT_EQ(std::vector<std::uint8_t>(r.previousTaskFile, r.previousTaskFile + 8),
                      bytes(c.previous));
            EXPECT_EQ(r.data, c.withBuffer ? gBuffer : nullptr);
            EXPECT_EQ(r.dataLength, c.size);
            // The result pointer must aim at the request's own 32-byte area.
            EXPECT_EQ(r.result, r.getResultArea());
            EXPECT_EQ(r.resultLength, 32u);
        } catch (const RuntimeExceptionBase& e) {
            message = e.getMessage();
            EXPECT_EQ(e.getFile(), "os_common/hal/command/ataRequest");
        }
        EXPECT_EQ(message, c.message);
    }
}

TEST(RequestRecord, AtaRequestFromPassThroughCdb) {
    hal::ATAReadLogExt log;
    // The expected task file shows 0x30 in LBA low, 0x0102 split into 0x02 as the current mid byte
    // and 0x01 as the previous mid byte, and a count of 1.
    log.build(0x30, 0x0102, 1);
    Request record{};
    hal::SCSIRequestSupport(log, 0, gBuffer, 512).fillRequest(record, nullptr, 0);
    // This constructor reads the registers back out of the pass-through CDB that the filled record
    // points at.
    hal::AtaRequest r(record);
    EXPECT_EQ(r.transferKind, 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(r.currentTaskFile, r.currentTaskFile + 8),
              bytes("00 01 30 02 00 00 2F 00"));
    EXPECT_EQ(std::vector<std::uint8_t>(r.previousTaskFile, r.previousTaskFile + 8),
              bytes("00 00 00 01 00 00 00 00"));
    EXPECT_EQ(r.data, gBuffer);
    EXPECT_EQ(r.dataLength, 512u);

    const hal::Inquiry inquiry(96, false, 0);
    Request scsi{};
    hal::SCSIRequestSupport(inquiry, 0, gBuffer, 96).fillRequest(scsi, nullptr, 0);
    // An INQUIRY CDB is not an ATA pass-through, so the conversion refuses it.
    EXPECT_THROW(hal::AtaRequest{scsi}, hal::AtaRequest::UnsupportedCommandFeatureException);

    // LBA bits 27-24 of a 28-bit command travel in the DEVICE byte: the
    // record has no room for them, so the request is refused, not sent to
    // block 0.
    hal::ATAPassThrough16 high;
    // LBA 0x01000000 has bit 24 set, beyond the 24 LBA bits the record's 28-bit task file carries.
    high.build(0, 1, 0x01000000, 0xEC, false, 4, true, 512);
    Request highRecord{};
    // The record is filled by hand, pointing at the pass-through's 16-byte CDB and a 512-byte
    // buffer.
    highRecord.cdb = high.getCdb();
    highRecord.cdbLength = 16;
    highRecord.data = gBuffer;
    highRecord.dataLength = 512;
    EXPECT_THROW(hal::AtaRequest{highRecord}, hal::AtaRequest::ParameterValueTooLargeException);
}

} // namespace
