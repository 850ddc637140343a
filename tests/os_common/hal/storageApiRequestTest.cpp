/*
 * Exercises StorageApiQuor through the fixture's device tree in three groups. The route tests
 * check how a device id is routed to a controller or adapter above it. The log tests check how
 * request records are judged and logged, and the request tests check what bytes each SCSI, ATA and
 * BMIC request puts on the scripted devices. Each test scripts answers through disk, controller or
 * Recorder completions, calls the API, then compares the recorded CDBs, BMIC fields, operation
 * arguments and exact log text, including the thread-id prefix from tid().
 */
#include "tests/fixtures/senseForms.h"
#include "tests/os_common/hal/storageApiRequestFixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace storageapitest;

// The empty subclasses only group tests under separate names; each test still gets a fresh tree
// from SetUp.
class RequestRoute : public Requests {};
class RequestLog : public Requests {};
class StorageApiRequests : public Requests {};

// ---- routes ------------------------------------------------------------------

TEST_F(RequestRoute, RouteTableByAdapterAbove) {
    struct Row {
        const char* device;
        hal::StorageApiQuor::RequestRoute route;
        hal::StorageApiQuor::AdapterKind kind;
    };
    using A = hal::StorageApiQuor;
    // A controller and its own drive both go through the controller, drives under known HBAs go
    // direct, and an HBA of unknown type falls back to the default route.
    const Row rows[] = {
        {"pd", A::RouteController, A::AdapterArrayController},
        {"ctrl", A::RouteController, A::AdapterArrayController},
        {"sas", A::RouteDirect, A::AdapterGeneric},
        {"sata", A::RouteDirect, A::AdapterGenericAta},
        {"csmiDrive", A::RouteDirect, A::AdapterCsmi},
        {"nvmeDrive", A::RouteDirect, A::AdapterNvme},
        {"otherDrive", A::RouteDefault, A::AdapterNone},
    };
    for (const Row& row : rows) {
        // Seeded with a kind other than none, so rows that expect AdapterNone show that
        // classifyRoute overwrote it.
        A::AdapterKind kind = A::AdapterCsmi;
        EXPECT_EQ(row.route, api->classifyRoute(row.device, kind)) << row.device;
        EXPECT_EQ(row.kind, kind) << row.device;
    }
    // Every device in the table has an adapter above it, so classification logs nothing.
    EXPECT_EQ("", log.text_);

    // Nothing above: no route and the one line that says so.
    A::AdapterKind kind = A::AdapterCsmi;
    EXPECT_EQ(A::RouteNone, api->classifyRoute("lone", kind));
    EXPECT_EQ(A::AdapterNone, kind);
    EXPECT_EQ("Failed to find a controller parent for device lone\n", log.text_);
}

// A device with no controller or adapter above has no way to its drive: the
// request fails and the device's own operations are never performed.
TEST_F(RequestRoute, NoControllerAboveFailsAndSendsNothing) {
    // lone is given read and write SCSI operations so that empty call lists show the API chose not
    // to use them, not that it failed to find them.
    auto* lone = dynamic_cast<Node*>(api->findDevice("lone").get());
    ASSERT_NE(nullptr, lone);
    lone->offer(PassThru::OPERATION_READ_SCSI_COMMAND);
    lone->offer(PassThru::OPERATION_WRITE_SCSI_COMMAND);
    Bytes inquiry(96, 0);
    std::uint64_t length = inquiry.size();
    EXPECT_FALSE(api->SCSI_Inquiry("lone", inquiry.data(), length));
    // The in-out length is zeroed on failure when the device exists.
    EXPECT_EQ(0u, length);
    Bytes page(64, 0);
    EXPECT_FALSE(api->SCSI_InquiryVPD("lone", 0x80, page.data(), page.size()));
    EXPECT_TRUE(lone->op(PassThru::OPERATION_READ_SCSI_COMMAND).calls.empty());
    EXPECT_TRUE(lone->op(PassThru::OPERATION_WRITE_SCSI_COMMAND).calls.empty());
}

TEST_F(RequestRoute, AtaOnlyAdapterTakesPassThroughCdbsAsDirectAtaRequests) {
    // INQUIRY cannot be sent as an ATA request: false, silently.
    Bytes inquiry(96, 0xEE);
    std::uint64_t length = inquiry.size();
    EXPECT_FALSE(api->SCSI_Inquiry("sata", inquiry.data(), length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ("", log.text_);
    EXPECT_TRUE(sata->op(PassThru::OPERATION_WRITE_SCSI_COMMAND).calls.empty());
    EXPECT_TRUE(sata->op(PassThru::OPERATION_SEND_ATA_COMMAND).calls.empty());

    // SMART READ LOG goes as an ATA record with the CDB's registers, and the
    // page the drive returns lands in the buffer.
    Bytes page(1024, 0);
    Bytes registers;
    // The completion plays the drive: it captures the eight task-file registers sent and fills the
    // data with 5Ah. It then echoes the registers into the result with error 0 and status 50h,
    // which the ATA evaluation treats as success.
    sata->op(PassThru::OPERATION_SEND_ATA_COMMAND).complete = [&](Core::DeviceOperation& op) {
        ATARequest* r = op.GetArgumentValue(PassThru::ATTR_NAME_ATA_REQUEST).To<ATARequest*>();
        registers.assign(r->currentTaskFile, r->currentTaskFile + 8);
        EXPECT_EQ(1024u, r->dataLength);
        std::memset(r->data, 0x5A, r->dataLength);
        std::memcpy(r->result, r->currentTaskFile, 8);
        r->result[0] = 0;
        r->result[6] = 0x50;
        return std::string(Success);
    };
    length = page.size();
    EXPECT_TRUE(api->ATA_SMARTReadLog("sata", 0x30, 1, page.data(), length));
    EXPECT_EQ(1024u, length);
    EXPECT_EQ(0x5A, page[1023]);
    // Features D5h, two blocks, log 30h, signature 4Fh/C2h, command B0h.
    EXPECT_EQ((Bytes{0xD5, 0x02, 0x30, 0x4F, 0xC2, 0x00, 0xB0, 0x00}), registers);
    // Three consecutive lines are expected: the send, the register dump, and the success line
    // ending in two spaces.
    const std::string t = tid();
    EXPECT_NE(std::string::npos,
              log.text_.find("\n" + t +
                             ": Sending direct ATA SMARTReadLog 0x30/0x1 request to "
                             "device sata\n" +
                             t + ": CurrentTaskFile[00:07] D5 02 30 4F C2 00 B0 00 \n" + t +
                             ": ATA SMARTReadLog 0x30/0x1 command succeeded  \n"))
        << log.text_;
}

// ---- success tests and log lines ----------------------------------------------

TEST_F(RequestLog, ScsiRecordEvaluationTable) {
    struct Row {
        const char* what;
        bool library;
        std::uint8_t scsiStatus;
        Bytes sense;
        bool expected;
    };
    // Descriptor-format sense (72h) whose additional length 0Eh gives 8 + 14 = 22 bytes. Its first
    // descriptor at byte 8 has type 09h and length 0Ch, the ATA status return, which puts the ATA
    // error at byte 11 and the status at byte 21.
    Bytes ataReturn(22, 0);
    ataReturn[0] = 0x72;
    ataReturn[7] = 0x0E;
    ataReturn[8] = 0x09;
    ataReturn[9] = 0x0C;
    Bytes aborted = ataReturn;
    aborted[11] = 0x04;
    Bytes good = ataReturn;
    good[21] = 0x50;
    Bytes errBit = good;
    errBit[21] = 0x51;
    // An additional length of 0Dh leaves the descriptor one byte short, so the status byte falls
    // outside it and the record fails despite status 50h.
    Bytes shortDescriptor = good;
    shortDescriptor[7] = 0x0D;
    // Library success alone is not enough. CHECK CONDITION, fixed-format sense, or an ATA status
    // return with ABRT, the ERR bit or a short descriptor all fail. A status of 50h passes, also
    // when the ATA descriptor follows another one.
    const Row rows[] = {
        {"clean", true, 0, {}, true},
        {"library failed", false, 0, {}, false},
        {"check condition", true, 2, {}, false},
        {"fixed sense with library success", true, 0, {0x70, 0, 5}, false},
        {"ATA status return, ABRT", true, 0, aborted, false},
        {"ATA status return, status 50h", true, 0, good, true},
        {"ATA status return, ERR", true, 0, errBit, false},
        {"descriptor too short", true, 0, shortDescriptor, false},
        {"ATA status return after another descriptor", true, 0,
         SenseForms::AtaStatusReturnAfterAnotherDescriptor(0, 0x50), true},
        {"ATA status return after another descriptor, ABRT", true, 0,
         SenseForms::AtaStatusReturnAfterAnotherDescriptor(0x04, 0x51), false},
    };
    for (const Row& row : rows) {
        // The sense is copied into a zeroed 32-byte area, so rows without sense give an all-zero
        // area, which the clean row shows is accepted.
        std::uint8_t sense[32] = {};
        std::copy(row.sense.begin(), row.sense.end(), sense);
        ScsiRequest r{};
        r.sense = sense;
        r.senseLength = 32;
        r.scsiStatus = row.scsiStatus;
        EXPECT_EQ(row.expected, Binding::evaluateScsiRequest(row.library, r)) << row.what;
    }

    // Through a send: the library says SUCCESS, the record says otherwise.
    sas->op(PassThru::OPERATION_WRITE_SCSI_COMMAND).complete = [](Core::DeviceOperation& op) {
        ScsiRequest* r = op.GetArgumentValue(PassThru::ATTR_NAME_SCSI_REQUEST).To<ScsiRequest*>();
        // Only the response code 70h is written, and that alone turns the library's SUCCESS into a
        // failed request.
        r->sense[0] = 0x70;
        return std::string(Success);
    };
    Bytes page(64, 0);
    EXPECT_FALSE(api->SCSI_InquiryVPD("sas", 0x83, page.data(), page.size()));
    EXPECT_NE(std::string::npos, log.text_.find(": SCSI Inquiry VPD page 0x83 request failed *\n"))
        << log.text_;
}

TEST_F(RequestLog, AtaRecordEvaluationTable) {
    struct Row {
        const char* what;
        Bytes result;
        std::uint32_t lowLevel;
        bool expected;
        bool dataRequest;
    };
    // The same ATA status return layout as the SCSI table, already carrying status 50h; setting
    // byte 11 to 10h puts an error bit in the ATA error field.
    Bytes descriptor(22, 0);
    descriptor[0] = 0x72;
    descriptor[7] = 0x0E;
    descriptor[8] = 0x09;
    descriptor[9] = 0x0C;
    descriptor[21] = 0x50;
    Bytes anyErrorBit = descriptor;
    anyErrorBit[11] = 0x10;
    // Each row is either an eight-byte task-file result or a sense record in the same area. Status
    // 58h has DRQ set: it fails and reports through the out flag that the drive wanted data. A
    // non-zero transport status fails even a clean task file, and fixed sense fails when bit 0 of
    // byte 4 is set.
    const Row rows[] = {
        {"task file, status 50h", {0, 0, 0, 0, 0, 0, 0x50, 0}, 0, true, false},
        {"task file, status 58h (DRQ)", {0, 0, 0, 0, 0, 0, 0x58, 0}, 0, false, true},
        {"task file, error 04h", {0x04, 0, 0, 0, 0, 0, 0x51, 0}, 0, false, false},
        {"task file clean, transport failed", {0, 0, 0, 0, 0, 0, 0x50, 0}, 5, false, false},
        {"fixed sense, bit 0 of byte 4", {0x70, 0, 0, 0, 0x01}, 0, false, false},
        {"descriptor, clean", descriptor, 0, true, false},
        {"descriptor, any error bit", anyErrorBit, 0, false, false},
        {"descriptor after another descriptor, clean",
         SenseForms::AtaStatusReturnAfterAnotherDescriptor(0, 0x50), 0, true, false},
        {"descriptor after another descriptor, error",
         SenseForms::AtaStatusReturnAfterAnotherDescriptor(0x10, 0x51), 0, false, false},
    };
    for (const Row& row : rows) {
        hal::AtaRequest request(0x08, 0, 0, 0, nullptr, 0);
        std::copy(row.result.begin(), row.result.end(), request.result);
        request.lowLevelStatus = row.lowLevel;
        // The flag starts opposite to the expected value, so a row passes only if
        // evaluateAtaRequest writes it.
        bool dataRequest = !row.dataRequest;
        EXPECT_EQ(row.expected, Binding::evaluateAtaRequest(request, &dataRequest)) << row.what;
        EXPECT_EQ(row.dataRequest, dataRequest) << row.what;
    }

    // No result area: no success by itself, the transport status decides.
    ATARequest bare{};
    bare.lowLevelStatus = 1;
    EXPECT_FALSE(Binding::evaluateAtaRequest(bare, nullptr));
    bare.lowLevelStatus = 0;
    EXPECT_TRUE(Binding::evaluateAtaRequest(bare, nullptr));

    // A request the library did not carry out leaves a zeroed record: false.
    sata->op(PassThru::OPERATION_SEND_ATA_COMMAND).complete = [](Core::DeviceOperation&) {
        return std::string(Failure);
    };
    Bytes data(512);
    // Unlike the bare ATARequest above, hal::AtaRequest supplies a result area, so this request
    // gets past the check and reaches the failing operation.
    hal::AtaRequest request(0xEC, 0, 0, 1, data.data(), 512);
    EXPECT_FALSE(api->sendAtaRequest(api->findDevice("sata"), &request, "ATA Identify Device"));
    EXPECT_NE(std::string::npos, log.text_.find(": ATA Identify Device command failed  \n"));

    // A record without result area is refused before anything is sent.
    ATARequest noResult{};
    EXPECT_FALSE(api->sendAtaRequest(api->findDevice("sata"), &noResult, "ATA Identify Device"));
    EXPECT_NE(std::string::npos,
              log.text_.find("NULL ATARequest structure, cannot issue request\n"));
    // Only the first of the two sends reached the ATA operation.
    EXPECT_EQ(1u, sata->op(PassThru::OPERATION_SEND_ATA_COMMAND).calls.size());
}

TEST_F(RequestLog, FailedRequestBlockIsGolden) {
    // The drive ends MODE SENSE with CHECK CONDITION; the library reports
    // SUCCESS for the send itself.
    sas->op(PassThru::OPERATION_WRITE_SCSI_COMMAND).complete = [](Core::DeviceOperation& op) {
        ScsiRequest* r = op.GetArgumentValue(PassThru::ATTR_NAME_SCSI_REQUEST).To<ScsiRequest*>();
        // Fixed sense with sense key 05h and additional length 0Ah.
        const std::uint8_t sense[] = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A};
        std::memcpy(r->sense, sense, sizeof sense);
        r->scsiStatus = 2;
        // A length beyond the area offered is not believed.
        r->senseLength = 4096;
        return std::string(Success);
    };
    Bytes page(0x40, 0);
    EXPECT_FALSE(api->SCSI_ModeSense10("sas", 0x1C, 0, page.data(), page.size()));
    const std::string t = tid();
    // The expected block is the send line, the ten-byte MODE SENSE(10) CDB with page 1Ch and
    // allocation length 40h, the failure line, then the three statuses. After them comes the sense
    // area as little-endian 32-bit words, four bytes per line. Only two sense words appear
    // although the completion claimed 4096 bytes; the rest of the area is zero and is not dumped.
    EXPECT_EQ("\n" + t + ": Sending SCSI Mode Sense, page 0x1C request to device sas\n" + t +
                  ": CDB[00:09] 5A 08 1C 00 00 00 00 00 40 00 \n" + t +
                  ": SCSI Mode Sense, page 0x1C request failed *\n"
                  "    i32LowLevelStatus ... 0x00000000\n"
                  "    wCommandStatus ...... 0x00000000\n"
                  "    bScsiStatus ......... 0x00000002\n"
                  "    senseData 03:00 ..... 0x00050070\n"
                  "    senseData 07:04 ..... 0x0A000000\n",
              log.text_);

    // A zeroed sense area adds no sense lines.
    log.text_.clear();
    Binding::logSenseWords(Bytes(32, 0).data(), 32);
    EXPECT_EQ("", log.text_);
}

TEST_F(RequestLog, OperationResultReport) {
    // A plain failure with no attributes logs the failed line and then a fixed fallback sentence.
    Core::OperationReturn failed(Failure);
    api->reportOperationResult(failed, "ctrl Ravelin Flash");
    EXPECT_EQ(tid() + ": ctrl Ravelin Flash request failed\nNo status information is available.\n",
              log.text_);

    log.text_.clear();
    // A return list with one failed entry: each attribute of the entry is logged as name = value,
    // and ASC 38 is followed by its explanation, indented further.
    Core::OperationReturn entry(Failure);
    entry.SetAttribute(Core::Attribute(Names::ATTR_NAME_SCSI_ASC, Core::AttributeValue("38")));
    Common::list<Core::OperationReturn> entries;
    entries.PushBack(entry);
    Core::OperationReturn listed("ATTR_VALUE_STATUS_OPERATION_RETURN_LIST");
    listed.SetAttribute(
        Core::Attribute(Names::ATTR_NAME_OPERATION_RETURN_LIST, Core::AttributeValue(entries)));
    api->reportOperationResult(listed, "ctrl Ravelin Flash");
    EXPECT_EQ(tid() + ": ctrl Ravelin Flash request failed\n"
                      "   ATTR_NAME_SCSI_ASC = 38\n"
                      "      Invalid ROM image.\n"
                      "   ATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILURE\n",
              log.text_);

    // An empty list says there is nothing more to tell.
    log.text_.clear();
    listed.SetAttribute(
        Core::Attribute(Names::ATTR_NAME_OPERATION_RETURN_LIST,
                        Core::AttributeValue(Common::list<Core::OperationReturn>())));
    api->reportOperationResult(listed, "x");
    EXPECT_EQ(tid() + ": x request failed\n   No additional status information is available.\n",
              log.text_);
}

TEST_F(RequestLog, UnsetLogChangesNothingButTheLog) {
    // TearDown resets the pointer anyway, so clearing it here affects only this test.
    hal::logStream = nullptr;
    disk.data.assign(95, 0x41);
    Bytes inquiry(95, 0);
    std::uint64_t length = inquiry.size();
    EXPECT_TRUE(api->SCSI_Inquiry("pd", inquiry.data(), length));
    EXPECT_EQ(95u, length);
    EXPECT_EQ(0x41, inquiry[94]);
    EXPECT_EQ("", log.text_);
}

// ---- SCSI and ATA requests -------------------------------------------------------

TEST_F(StorageApiRequests, InquiryBehindTheControllerAndItsLength) {
    // Each answer byte holds its own index, so inquiry[94] == 94 proves the last byte arrived.
    disk.data.assign(95, 0);
    for (std::size_t i = 0; i < disk.data.size(); ++i) {
        disk.data[i] = static_cast<std::uint8_t>(i);
    }
    Bytes inquiry(128, 0xEE);
    std::uint64_t length = inquiry.size();
    // The CDB asks for 5Fh = 95 bytes although the caller offers 128; the length is cut to 95, and
    // bytes beyond it keep their EEh fill.
    EXPECT_TRUE(api->SCSI_Inquiry("pd", inquiry.data(), length));
    EXPECT_EQ(95u, length);
    ASSERT_EQ(1u, disk.sent.size());
    EXPECT_EQ("12 00 00 00 5F 00 ", hexOf(disk.sent[0].cdb));
    EXPECT_EQ(30u, disk.sent[0].timeout);
    EXPECT_EQ(95u, disk.sent[0].length);
    EXPECT_EQ(94, inquiry[94]);
    EXPECT_EQ(0xEE, inquiry[95]);
    // The log carries a hex dump of the first 64 answer bytes on a line of its own.
    EXPECT_NE(std::string::npos, log.text_.find("\n" + hexDump(inquiry.data(), 64) + "\n"));
    EXPECT_NE(std::string::npos,
              log.text_.find(tid() + ": Sending SCSI Inquiry command to device pd\n"));

    // 94 bytes cannot take the answer: nothing is sent.
    length = 94;
    EXPECT_FALSE(api->SCSI_Inquiry("pd", inquiry.data(), length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(1u, disk.sent.size());

    // No device of that id: false, no line, the length untouched.
    log.text_.clear();
    length = 128;
    EXPECT_FALSE(api->SCSI_Inquiry("nobody", inquiry.data(), length));
    EXPECT_EQ(128u, length);
    EXPECT_EQ("", log.text_);
}

TEST_F(StorageApiRequests, RequestNames) {
    Bytes page(64, 0);
    std::uint64_t length = 512;
    Bytes block(512, 0);
    // Each log name encodes its parameters: Mode Sense adds the subpage only when it is non-zero,
    // and Read Log Ext shows log and page as 0x30/0x108.
    api->SCSI_ModeSense10("pd", 0x1C, 0, page.data(), page.size());
    api->SCSI_ModeSense10("pd", 0x1C, 0x2, page.data(), page.size());
    api->SCSI_InquiryVPD("pd", 0x83, page.data(), page.size());
    api->ATA_ReadLogExt("pd", 0x30, 0x108, block.data(), length);
    api->ATA_DeviceReset("pd");
    for (const char* name :
         {"Sending SCSI Mode Sense, page 0x1C command",
          "Sending SCSI Mode Sense, page 0x1C "
          "subpage 0x2 command",
          "Sending SCSI Inquiry VPD page 0x83 command", "Sending ATA ReadLogExt 0x30/0x108 command",
          "Sending ATA Device Reset command"}) {
        EXPECT_NE(std::string::npos, log.text_.find(name)) << name;
    }
    ASSERT_EQ(5u, disk.sent.size());
    // The fifth request, the ATA device reset, goes as ATA PASS-THROUGH(16) (85h) with 06h in byte
    // 1 and command 08h in byte 14. It carries the same transfer kind 5 as the no-data BMIC
    // commands in the last test.
    EXPECT_EQ("85 06 00 00 00 00 00 00 00 00 00 00 00 00 08 00 ", hexOf(disk.sent[4].cdb));
    EXPECT_EQ(5u, disk.sent[4].kind);
}

TEST_F(StorageApiRequests, ReadBufferStopsAtTheFirstFailedSegment) {
    // 70000 bytes are read in 32768-byte segments of 32768, 32768 and 4464 bytes, at offsets 0,
    // 8000h and 10000h. The offset sits in CDB bytes 3..5 and the length in bytes 6..8.
    Bytes buffer(70000, 0);
    std::uint64_t length = buffer.size();
    // The second perform fails before reaching the disk, so only one CDB is recorded while the
    // second is still logged; length reports the 32768 bytes actually read.
    failPerform = 2;
    EXPECT_FALSE(api->SCSI_ReadBuffer("pd", 2, buffer.data(), length));
    EXPECT_EQ(32768u, length);
    // The first segment reached the drive; the second failed in the library
    // and the third was never asked for.
    ASSERT_EQ(1u, disk.sent.size());
    EXPECT_EQ("3C 02 00 00 00 00 00 80 00 00 ", hexOf(disk.sent[0].cdb));
    EXPECT_EQ(2u, performs);
    EXPECT_NE(std::string::npos, log.text_.find("CDB[00:09] 3C 02 00 00 80 00 00 80 00 00 \n"));

    // All three segments when none fails; a length of 0 sends nothing.
    failPerform = 0;
    length = buffer.size();
    // failPerform is now 0, so performs stops advancing; disk.sent grows from 1 to 4.
    EXPECT_TRUE(api->SCSI_ReadBuffer("pd", 2, buffer.data(), length));
    EXPECT_EQ(70000u, length);
    ASSERT_EQ(4u, disk.sent.size());
    EXPECT_EQ("3C 02 00 01 00 00 00 11 70 00 ", hexOf(disk.sent[3].cdb));
    length = 0;
    EXPECT_TRUE(api->SCSI_ReadBuffer("pd", 2, buffer.data(), length));
    EXPECT_EQ(4u, disk.sent.size());
}

TEST_F(StorageApiRequests, LogReadArgumentChecks) {
    struct Row {
        const char* what;
        bool smart;
        bool buffer;
        std::uint64_t length;
        int page;
        std::string expected;
    };
    // substr(5) below drops five leading characters, after which the extended read's messages
    // start with this prefix.
    const std::string prefix = "os_common/hal/storageApiQuor:hal::StorageApiQuor::ATA_ReadLogExt ";
    // Sizes must be whole 512-byte blocks, and the extended read also refuses a null buffer. SMART
    // READ LOG needs room for pages 0 through page: 1024 bytes hold two blocks, fewer than the
    // three pages 0..2.
    const Row rows[] = {
        {"READ LOG EXT of 1000 bytes", false, true, 1000, 0,
         prefix + "size (1000) is not an integral number of 512-byte blocks\n"},
        {"READ LOG EXT into no buffer", false, false, 1024, 0,
         prefix + "buffer address of 0 is not supported\n"},
        {"SMART READ LOG of 1000 bytes", true, true, 1000, 0,
         "size (1000) is not an integral number of 512-byte blocks"},
        {"SMART READ LOG of 1024 bytes, pages 0 to 2", true, true, 1024, 2,
         "size (1024) is not large enough for pages 0 to 2"},
    };
    Bytes block(1024, 0);
    for (const Row& row : rows) {
        log.text_.clear();
        std::uint64_t length = row.length;
        std::uint8_t* buffer = row.buffer ? block.data() : nullptr;
        const bool result = row.smart ? api->ATA_SMARTReadLog("pd", 0x30, row.page, buffer, length)
                                      : api->ATA_ReadLogExt("pd", 0x30, row.page, buffer, length);
        EXPECT_FALSE(result) << row.what;
        // The messages of the extended read begin with the source line.
        const std::string text = row.smart ? log.text_ : log.text_.substr(5);
        EXPECT_EQ(row.expected, text) << row.what;
    }
    EXPECT_TRUE(disk.sent.empty());

    // SMART READ LOG asks for every block the buffer holds.
    std::uint64_t length = 1024;
    EXPECT_TRUE(api->ATA_SMARTReadLog("pd", 0xA0, 1, block.data(), length));
    ASSERT_EQ(1u, disk.sent.size());
    EXPECT_EQ(1024u, disk.sent[0].length);
    // Through the controller, SMART READ LOG becomes ATA PASS-THROUGH(16) with features D5h and
    // count 2 (1024 / 512). The log address A0h goes in LBA low, followed by the 4Fh/C2h signature
    // and command B0h.
    EXPECT_EQ("85 08 0E 00 D5 00 02 00 A0 00 4F 00 C2 00 B0 00 ", hexOf(disk.sent[0].cdb));
}

TEST_F(StorageApiRequests, SupportedWriteBufferModesAreNeverClaimed) {
    // A sentinel value that shows the out parameter is left untouched.
    std::uint8_t modes = 0x33;
    EXPECT_FALSE(api->SCSI_ReportSupportedOpCodes("pd", modes));
    EXPECT_NE(std::string::npos,
              log.text_.find("Report Supported Operation Codes for Write Buffer mode field "
                             "skipped & failed\n"));
    EXPECT_TRUE(disk.sent.empty());
    EXPECT_EQ(0x33, modes);

    // Directly attached, the question is asked but the answer still false.
    EXPECT_FALSE(api->SCSI_ReportSupportedOpCodes("sas", modes));
    EXPECT_EQ(1u, sas->op(PassThru::OPERATION_WRITE_SCSI_COMMAND).calls.size());
    EXPECT_EQ(0x33, modes);
}

// ---- controller requests -------------------------------------------------------

TEST_F(StorageApiRequests, DeferredUpdateChunks) {
    struct Row {
        std::uint64_t size;
        std::vector<std::string> sizes; // the label's size of each chunk
    };
    // Chunks are 8000h bytes. A short last chunk is labelled with its remainder rounded up to a
    // multiple of 200h, so 1 byte is labelled 0x200, and 8001h bytes give a full chunk plus a
    // 0x200 one.
    const Row rows[] = {
        {1, {"0x200"}},
        {0x8000, {"0x8000"}},
        {0x8001, {"0x8000", "0x200"}},
        {0x10000, {"0x8000", "0x8000"}},
    };
    for (const Row& row : rows) {
        controller.sent.clear();
        log.text_.clear();
        Bytes image(row.size);
        for (std::size_t i = 0; i < image.size(); ++i) {
            // Values run from 1 to 251 and are never zero, so zero padding cannot be mistaken for
            // image bytes.
            image[i] = static_cast<std::uint8_t>(i % 251 + 1);
        }
        CountingHeartbeat heartbeat;
        EXPECT_TRUE(api->BMIC_WriteDeferredUpdate("pd", image.data(), image.size(), heartbeat));
        const std::size_t count = row.sizes.size();
        ASSERT_EQ(count, controller.sent.size()) << row.size;
        // One heartbeat per chunk plus one more.
        EXPECT_EQ(static_cast<std::int64_t>(count + 1), heartbeat.beats);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& sent = controller.sent[i];
            EXPECT_EQ(0x36, sent.opcode);
            // Drive 257: low byte 01h on top, then count and chunk number.
            EXPECT_EQ(0x01000000u | count << 16 | (i + 1) << 8, sent.word);
            EXPECT_EQ(1, sent.byte);
            // Every chunk is sent at the full 8000h size, even when its label says 0x200.
            ASSERT_EQ(0x8000u, sent.data.size());
            const std::size_t start = i * 0x8000;
            const std::size_t bytes = std::min<std::size_t>(0x8000, row.size - start);
            EXPECT_TRUE(
                std::equal(sent.data.begin(), sent.data.begin() + bytes, image.begin() + start));
            // Padding and the rest of the chunk are zero, never old bytes.
            EXPECT_TRUE(std::all_of(sent.data.begin() + bytes, sent.data.end(),
                                    [](std::uint8_t b) { return b == 0; }))
                << row.size << " chunk " << i + 1;
            const std::string label = "Write Deferred Update (disk 257, chunk " +
                                      std::to_string(i + 1) + " of " + std::to_string(count) +
                                      ", size " + row.sizes[i] + ")";
            EXPECT_NE(std::string::npos, log.text_.find(label)) << label;
        }
    }
}

TEST_F(StorageApiRequests, DeferredUpdateStopsAtAFailedChunkAndRefusesTooManyChunks) {
    Bytes image(3 * 0x8000, 0x11);
    CountingHeartbeat heartbeat;
    // The second send fails and the third chunk is never sent; two beats mean one per chunk
    // attempted, with no extra one after the failure.
    controller.failSend = 2;
    EXPECT_FALSE(api->BMIC_WriteDeferredUpdate("pd", image.data(), image.size(), heartbeat));
    EXPECT_EQ(2u, controller.sent.size());
    EXPECT_EQ(2, heartbeat.beats);

    // 255 chunks at most: the count and number fields are 8 bits.
    controller.sent.clear();
    controller.failSend = 0;
    log.text_.clear();
    // 255 * 8000h + 1 = 8355841 bytes needs a 256th chunk, which is refused before any send.
    Bytes large(255 * 0x8000 + 1, 0x22);
    EXPECT_FALSE(api->BMIC_WriteDeferredUpdate("pd", large.data(), large.size(), heartbeat));
    EXPECT_TRUE(controller.sent.empty());
    EXPECT_EQ("Deferred update of 8355841 bytes needs 256 chunks, more than 255\n", log.text_);

    log.text_.clear();
    EXPECT_FALSE(api->BMIC_WriteDeferredUpdate("pd", nullptr, 10, heartbeat));
    EXPECT_FALSE(api->BMIC_WriteDeferredUpdate("pd", image.data(), 0, heartbeat));
    // Both messages are logged without a newline, so they run together.
    EXPECT_EQ("buffer == 0size <= 0", log.text_);
}

TEST_F(StorageApiRequests, DriveNumberAddressesTheDrive) {
    Bytes buffer(3072);
    std::uint64_t length = 156;
    // Identify, set status, sense status and read-back are sent in that order, giving opcodes 15h,
    // 37h, 27h and 26h.
    ASSERT_TRUE(api->BMIC_IdentifyPhysicalDrive("pd", buffer.data()));
    ASSERT_TRUE(api->BMIC_SetDeferredUpdateStatus("pd", 0x12345678));
    ASSERT_TRUE(api->BMIC_SenseDeferredUpdateStatus("pd", buffer.data(), &length));
    std::uint8_t* readBack = nullptr;
    ASSERT_TRUE(api->BMIC_ReadDeferredUpdate("pd", &readBack, &length));
    // The read-back buffer is released as an array.
    delete[] readBack;
    ASSERT_EQ(4u, controller.sent.size());
    const std::uint8_t opcodes[] = {0x15, 0x37, 0x27, 0x26};
    // The first three commands carry drive 257 as 0x01000000, with its low byte 01h in the word's
    // top byte, and 1 in the byte field.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(opcodes[i], controller.sent[i].opcode);
        EXPECT_EQ(0x01000000u, controller.sent[i].word) << i;
        EXPECT_EQ(1, controller.sent[i].byte) << i;
    }
    // The status value is sent little-endian.
    EXPECT_EQ((Bytes{0x78, 0x56, 0x34, 0x12}), controller.sent[1].data);
    EXPECT_EQ(0x26, controller.sent[3].opcode);
    // The read-back puts 257 itself in the word instead.
    EXPECT_EQ(257u, controller.sent[3].word);
    EXPECT_EQ(1, controller.sent[3].byte);
    // The read-back asks for a transfer length of 1 in the command block.
    EXPECT_EQ(1u, controller.sent[3].lengthOverride);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0u, controller.sent[i].lengthOverride) << i;
    }
    EXPECT_EQ(0x8000u, length);
    EXPECT_NE(std::string::npos, log.text_.find("returning 32768 bytes"));

    // Leading zeros name the same drive.
    controller.sent.clear();
    pd->set("ATTR_NAME_DEVICE_NUMBER", "000257");
    ASSERT_TRUE(api->BMIC_IdentifyPhysicalDrive("pd", buffer.data()));
    EXPECT_EQ(0x01000000u, controller.sent.at(0).word);

    // Texts that are no 16-bit decimal number address no drive.
    for (const char* text : {"abc", "70000", "65536", "12a", "-1", "99999999999"}) {
        controller.sent.clear();
        log.text_.clear();
        pd->set("ATTR_NAME_DEVICE_NUMBER", text);
        EXPECT_FALSE(api->BMIC_IdentifyPhysicalDrive("pd", buffer.data())) << text;
        EXPECT_FALSE(api->BMIC_SetDeferredUpdateStatus("pd", 1)) << text;
        EXPECT_TRUE(controller.sent.empty()) << text;
        // Only the length is compared, equal to two copies of the message.
        EXPECT_EQ(2u * (std::string("Device number \"") + text +
                        "\" of device pd is not a 16-bit decimal number\n")
                           .size(),
                  log.text_.size())
            << log.text_;
    }
}

TEST_F(StorageApiRequests, ControllerAnswersAreCopiedWithinTheCallersRoom) {
    // Answer bytes follow (i * 7 + 3) mod 256, so any misplaced copy shows.
    controller.answer.assign(2048, 0);
    for (std::size_t i = 0; i < controller.answer.size(); ++i) {
        controller.answer[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    // Sense status into room for 100 bytes: 100 copied, 100 reported.
    Bytes status(101, 0xEE);
    std::uint64_t length = 100;
    EXPECT_TRUE(api->BMIC_SenseDeferredUpdateStatus("pd", status.data(), &length));
    EXPECT_EQ(100u, length);
    EXPECT_TRUE(std::equal(status.begin(), status.begin() + 100, controller.answer.begin()));
    EXPECT_EQ(0xEE, status[100]);

    // A controller that reports a longer identify record fills no more than
    // the 1024 bytes the caller has.
    controller.sizes[0x11] = 2048;
    Bytes identify(1025, 0xEE);
    EXPECT_TRUE(api->BMIC_IdentifyController("ctrl", identify.data()));
    EXPECT_EQ(2048u, controller.sent.back().data.size());
    EXPECT_TRUE(std::equal(identify.begin(), identify.begin() + 1024, controller.answer.begin()));
    EXPECT_EQ(0xEE, identify[1024]);
}

TEST_F(StorageApiRequests, BootStrapDescriptors) {
    Bytes cdb;
    // The completion takes either form: a raw record, whose CDB is copied, or a command object,
    // which is executed against disk so that its CDB is read from disk.sent.
    ctrl->op(PassThru::OPERATION_WRITE_SCSI_COMMAND).complete = [&](Core::DeviceOperation& op) {
        const ScsiRequest* r =
            op.GetArgumentValue(PassThru::ATTR_NAME_SCSI_REQUEST).To<ScsiRequest*>();
        if (r != nullptr) {
            cdb.assign(r->cdb, r->cdb + r->cdbLength);
            return std::string(Success);
        }
        // A command object fills its record when it is executed.
        ScsiCommand* command =
            op.GetArgumentValue(PassThru::ATTR_NAME_SCSI_COMMAND).To<ScsiCommand*>();
        const bool sent = command->Execute(disk);
        cdb = disk.sent.back().cdb;
        return std::string(sent ? Success : Failure);
    };
    const std::uint8_t one = 0x5A;
    EXPECT_TRUE(api->I2C_WriteBootStrap("ctrl", &one, 1, 2045));
    // The one-byte write at offset 2045 has opcode 27h, 07FDh in little-endian bytes 2..3, and
    // byte 4 set to 1; the read of the whole area has zeros there.
    EXPECT_EQ("27 00 FD 07 01 00 42 00 D4 01 00 00 00 00 00 00 ", hexOf(cdb));
    Bytes area(2048);
    EXPECT_TRUE(api->I2C_ReadBootStrap("ctrl", area.data(), 2048));
    EXPECT_EQ("26 00 00 00 00 00 42 00 D4 01 00 00 00 00 00 00 ", hexOf(cdb));
    EXPECT_NE(std::string::npos,
              log.text_.find(": Sendingctrl Ravelin Read Boot Strap request to device ctrl\n"));
    // A size of 0, over 2048 or past 10000h, and a write offset past 10000h, throw
    // InvalidCDBParametersException instead of returning false.
    for (const std::uint32_t size : {0u, 2049u, 0x10000u + 16}) {
        EXPECT_THROW(api->I2C_ReadBootStrap("ctrl", area.data(), size),
                     hal::CDBInterface::InvalidCDBParametersException)
            << size;
    }
    EXPECT_THROW(api->I2C_WriteBootStrap("ctrl", &one, 1, 0x10000u + 5),
                 hal::CDBInterface::InvalidCDBParametersException);
}

TEST_F(StorageApiRequests, LibraryOperationsAndTheirArguments) {
    Bytes image(4096, 0x11);
    // Flash, pause, resume and requery reach the controller's library operations, and their
    // recorded arguments are compared as text.
    EXPECT_TRUE(api->BMIC_FlashController("ctrl", image.size(), image.data()));
    EXPECT_TRUE(api->PauseBackgroundActivityAndHotplug("ctrl"));
    EXPECT_TRUE(api->ResumeBackgroundActivityAndHotplug("ctrl"));
    EXPECT_TRUE(api->RequeryDevice("ctrl"));
    using Args = std::vector<std::pair<std::string, std::string>>;
    // The buffer address is passed as its decimal integer value.
    const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
    EXPECT_EQ((Args{{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "4096"}}),
              ctrl->op("OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE").calls.at(0));
    const auto& activity = ctrl->op("OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE").calls;
    ASSERT_EQ(2u, activity.size());
    EXPECT_EQ(
        (Args{
            {"ATTR_NAME_BACKGROUND_ACTIVITY_STATE", "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE"},
            {"ATTR_NAME_DISABLE_HOTPLUG_EVENTS", "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE"}}),
        activity[0]);
    EXPECT_EQ(
        (Args{
            {"ATTR_NAME_BACKGROUND_ACTIVITY_STATE", "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE"},
            {"ATTR_NAME_DISABLE_HOTPLUG_EVENTS", "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE"}}),
        activity[1]);
    EXPECT_EQ((Args{{"ATTR_NAME_REQUERY_COMMAND_SUPPORTED",
                     "ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_TRUE"}}),
              ctrl->op("OPERATION_REQUERY_PHYSICAL_DEVICE").calls.at(0));
    const std::string t = tid();
    // The request name ends in a space, which gives the double space in both the send and the
    // success line.
    EXPECT_NE(std::string::npos,
              log.text_.find("\n" + t +
                             ": Sendingctrl Pausing Background Activity and Hotplug Events "
                             " request to device ctrl\n" +
                             t +
                             ": ctrl Pausing Background Activity and Hotplug Events  request "
                             "succeeded\n"))
        << log.text_;

    // A controller without the background-activity operation.
    ctrl->operations.erase("OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE");
    log.text_.clear();
    EXPECT_FALSE(api->ResumeBackgroundActivityAndHotplug("ctrl"));
    EXPECT_NE(std::string::npos, log.text_.find("Device ctrl does not support "
                                                "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE\n"));

    // BMIC pause and resume go as no-data commands.
    EXPECT_TRUE(api->BMIC_PauseBackgroundActivity("ctrl"));
    EXPECT_TRUE(api->BMIC_ResumeBackgroundActivity("ctrl"));
    // Only these two BMIC commands reach controller in this test, so its sent list starts empty
    // here.
    ASSERT_EQ(2u, controller.sent.size());
    // Pause goes as opcode 98h and resume as 99h.
    EXPECT_EQ(0x98, controller.sent[0].opcode);
    EXPECT_EQ(0x99, controller.sent[1].opcode);
    EXPECT_EQ(5u, controller.sent[1].kind);
}

} // namespace
