/*
 * Drives the firmware paths of the storage binding against scripted devices: segmented WRITE
 * BUFFER to a SCSI drive, the echo-buffer check, ATA download microcode, NVMe flash with its
 * fall-back attempt, and SEP flash sent through the device above the SEP. FirmwareRequests
 * replaces the send operations of "sas" and "sata" with recorders. These append each send to seen
 * and answer the send numbered endingAt or endingAgainAt with the chosen Ending. Each row sets
 * ending and its positions before the call and clears seen and the log first, since both
 * accumulate. The log then shows whether the binding ignored a failed activating command.
 */
#include "tests/os_common/hal/storageApiRequestFixture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace storageapitest;

// How a scripted send ends.
enum class Ending {
    // Only DataRequest is read by the ATA recorder; the SCSI recorder reads all the others, and
    // Good leaves every send untouched.
    Good,
    // The library call returns Failure with no status or sense written into the record.
    LibraryFails,
    // The port driver's time-out: no status, no sense.
    TimedOut,
    // Differs from AbortedCommand only in the response code, 0x71 instead of 0x70.
    DeferredAbortedCommand,
    TaskAborted,
    IllegalRequest2C,
    UnitAttention,
    NotReady,
    // Current ABORTED COMMAND without additional sense: what a drive going
    // into its reset may answer.
    AbortedCommand,
    // Current ABORTED COMMAND naming the new microcode (3Fh/01h).
    AbortedByNewMicrocode,
    // Current ABORTED COMMAND naming a transfer fault: information unit
    // iuCRC error (47h/03h).
    AbortedTransfer,
    // Busy, ReservationConflict and TaskSetFull are bare SCSI statuses with no sense; DataRequest
    // is the ATA answer.
    Busy,
    ReservationConflict,
    TaskSetFull,
    DataRequest
};

// One send as the drive saw it.
struct Seen {
    // Copied when the send is seen, while data and length keep what the request gave, so tests can
    // compare data against addresses inside the caller's image.
    Bytes cdb; // the CDB, or the ATA task file
    const std::uint8_t* data;
    std::uint32_t length;
};

// seen grows by one per send across a whole call, and its size after the push is that send's
// number compared with endingAt and endingAgainAt; since numbering starts at 1, a position of 0
// never matches.
class FirmwareRequests : public Requests {
protected:
    // The direct SCSI drive "sas" and the ATA drive "sata" record every
    // send; the send numbered `endingAt` (from 1) ends as `ending`.
    void SetUp() override {
        Requests::SetUp();
        sas->op(PassThru::OPERATION_WRITE_SCSI_COMMAND).complete =
            [this](Core::DeviceOperation& op) {
                ScsiRequest* r =
                    op.GetArgumentValue(PassThru::ATTR_NAME_SCSI_REQUEST).To<ScsiRequest*>();
                seen.push_back({Bytes(r->cdb, r->cdb + r->cdbLength),
                                static_cast<const std::uint8_t*>(r->data), r->dataLength});
                // seen.size() right after the push is this send's 1-based number.
                return end(
                    seen.size(),
                    [this, r](std::uint8_t status, std::uint8_t key, std::uint8_t asc,
                              std::uint8_t ascq) {
                        // Only status 2 carries sense here, written in fixed format: response code
                        // at byte 0, key at 2, additional length 10 at 7, ASC and ASCQ at 12 and
                        // 13.
                        r->scsiStatus = status;
                        if (status == 2) {
                            // 0x71 marks the sense as deferred and 0x70 as current, as the rows of
                            // ActivatingAnswer below name them.
                            r->sense[0] = ending == Ending::DeferredAbortedCommand ? 0x71 : 0x70;
                            r->sense[2] = key;
                            r->sense[7] = 10;
                            r->sense[12] = asc;
                            r->sense[13] = ascq;
                        }
                    },
                    r);
            };
        sata->op(PassThru::OPERATION_SEND_ATA_COMMAND).complete = [this](
                                                                      Core::DeviceOperation& op) {
            ATARequest* r = op.GetArgumentValue(PassThru::ATTR_NAME_ATA_REQUEST).To<ATARequest*>();
            seen.push_back({Bytes(r->currentTaskFile, r->currentTaskFile + 8),
                            static_cast<const std::uint8_t*>(r->data), r->dataLength});
            // Every send gets status byte 0x50; the DataRequest ending turns the numbered sends to
            // 0x58, which the rows call DRQ. The call itself always succeeds.
            r->result[6] = 0x50;
            if (ending == Ending::DataRequest && endings(seen.size())) {
                r->result[6] = 0x58;
            }
            return std::string(Success);
        };
    }

    bool endings(std::size_t send) const { return send == endingAt || send == endingAgainAt; }
    // Returns what the library call returns: Failure for LibraryFails and TimedOut, Success
    // otherwise, with the scripted answer written into the record through checkCondition. Sends at
    // other numbers succeed with the record untouched.
    template <typename Answer>
    std::string end(std::size_t send, Answer checkCondition, ScsiRequest* record) {
        if (!endings(send)) {
            return Success;
        }
        switch (ending) {
        case Ending::LibraryFails:
            return Failure;
        case Ending::TimedOut:
            // Unlike LibraryFails, the record keeps 121, which ActivatingAnswer lists as a
            // transport time-out.
            record->lowLevelStatus = 121;
            return Failure;
        case Ending::DeferredAbortedCommand:
            checkCondition(2, 0x0B, 0x00, 0x00);
            break;
        case Ending::TaskAborted:
            // 0x40 with no sense, TASK ABORTED in the rows below.
            checkCondition(0x40, 0, 0, 0);
            break;
        case Ending::IllegalRequest2C:
            checkCondition(2, 0x05, 0x2C, 0);
            break;
        case Ending::UnitAttention:
            checkCondition(2, 0x06, 0x29, 0);
            break;
        case Ending::NotReady:
            checkCondition(2, 0x02, 0x04, 0);
            break;
        case Ending::AbortedCommand:
            checkCondition(2, 0x0B, 0, 0);
            break;
        case Ending::AbortedByNewMicrocode:
            checkCondition(2, 0x0B, 0x3F, 0x01);
            break;
        case Ending::AbortedTransfer:
            checkCondition(2, 0x0B, 0x47, 0x03);
            break;
        case Ending::Busy:
            checkCondition(0x08, 0, 0, 0);
            break;
        case Ending::ReservationConflict:
            checkCondition(0x18, 0, 0, 0);
            break;
        case Ending::TaskSetFull:
            checkCondition(0x28, 0, 0, 0);
            break;
        // Good and DataRequest change nothing on a SCSI send.
        default:
            break;
        }
        return Success;
    }

    // True once the binding has logged that it ignored the failed activating command of an
    // immediate update; rows clear the log so it reflects one call.
    bool ignoreLine() const {
        return log.text_.find("Ignoring failure of last (activating) command on immediate "
                              "update\n") != std::string::npos;
    }

    std::vector<Seen> seen;
    Ending ending = Ending::Good;
    // 1-based send numbers; 0 turns the ending off.
    std::size_t endingAt = 0;
    std::size_t endingAgainAt = 0;
};

// Empty subclasses that only group the test names.
class WriteBuffer : public FirmwareRequests {};
class DownloadMicrocode : public FirmwareRequests {};
class NvmeFlash : public FirmwareRequests {};
class SepFlash : public FirmwareRequests {};

// WRITE BUFFER CDB of a segment: mode, 24-bit offset and length.
std::string writeBufferCdb(int mode, std::uint32_t offset, std::uint32_t length) {
    // Example: writeBufferCdb(0x0E, 98304, 1696) gives offset bytes 01 80 00 and length bytes 00
    // 06 A0; the casts drop anything above 24 bits.
    return hexOf(
        Bytes{0x3B, static_cast<std::uint8_t>(mode), 0, static_cast<std::uint8_t>(offset >> 16),
              static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset),
              static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
              static_cast<std::uint8_t>(length), 0});
}

// Mode 0Fh with zero offset and length, sent after the 0Eh segments; hexOf writes each byte as two
// hex digits and a space, trailing space included.
const std::string kActivation = "3B 0F 00 00 00 00 00 00 00 00 ";

// ---- WRITE BUFFER ------------------------------------------------------------------

TEST_F(WriteBuffer, SegmentsActivationAndTheTolerance) {
    // endingAt 0 means no send ends badly; beats is the heartbeat count, which in every row equals
    // the segment sends plus two; ignored says whether the tolerance line was logged.
    struct Row {
        const char* what;
        std::uint64_t size;
        int mode;
        bool immediate;
        bool nvme;
        Ending ending;
        std::size_t endingAt;
        bool expected;
        std::vector<std::string> cdbs;
        std::int64_t beats;
        bool ignored;
    };
    // 100000 bytes in 32768-byte segments: three full ones reach 98304, leaving 1696 for the
    // fourth.
    const std::vector<std::string> four = {
        writeBufferCdb(0x0E, 0, 32768), writeBufferCdb(0x0E, 32768, 32768),
        writeBufferCdb(0x0E, 65536, 32768), writeBufferCdb(0x0E, 98304, 1696)};
    std::vector<std::string> fourAndActivation = four;
    fourAndActivation.push_back(kActivation);
    // Mode 05h sends the whole 100000 bytes in one command.
    const std::vector<std::string> whole = {writeBufferCdb(0x05, 0, 100000)};
    // 70000 = 2 × 32768 + 4464.
    const std::vector<std::string> seven = {writeBufferCdb(0x07, 0, 32768),
                                            writeBufferCdb(0x07, 32768, 32768),
                                            writeBufferCdb(0x07, 65536, 4464)};
    // In the 0Eh rows SAS sends the activation only when immediate and NVMe always does, making it
    // send 5. Only a lost or reset-like immediate answer is tolerated: a plain library failure, a
    // refusal or a deferred error fails.
    const Row rows[] = {
        {"0Eh on SAS", 100000, 0x0E, false, false, Ending::Good, 0, true, four, 6, false},
        {"0Eh on NVMe", 100000, 0x0E, false, true, Ending::Good, 0, true, fourAndActivation, 6,
         false},
        {"0Eh on NVMe, activation fails", 100000, 0x0E, false, true, Ending::LibraryFails, 5, false,
         fourAndActivation, 6, false},
        {"0Eh immediate, activation lost", 100000, 0x0E, true, false, Ending::TimedOut, 5, true,
         fourAndActivation, 6, true},
        // A library failure with nothing in the record says nothing reached
        // the drive.
        {"0Eh immediate, activation fails without a status", 100000, 0x0E, true, false,
         Ending::LibraryFails, 5, false, fourAndActivation, 6, false},
        {"0Eh immediate, activation refused", 100000, 0x0E, true, true, Ending::IllegalRequest2C, 5,
         false, fourAndActivation, 6, false},
        {"0Eh, segment fails",
         100000,
         0x0E,
         true,
         true,
         Ending::LibraryFails,
         2,
         false,
         {four[0], four[1]},
         4,
         false},
        {"05h immediate, image refused", 100000, 0x05, true, false, Ending::IllegalRequest2C, 1,
         false, whole, 3, false},
        // Answers that say the drive did not carry the activating command
        // out: it took nothing, a failure the caller can retry.
        {"05h immediate, unit attention", 100000, 0x05, true, false, Ending::UnitAttention, 1,
         false, whole, 3, false},
        {"05h immediate, task set full", 100000, 0x05, true, false, Ending::TaskSetFull, 1, false,
         whole, 3, false},
        {"05h immediate, busy", 100000, 0x05, true, false, Ending::Busy, 1, false, whole, 3, false},
        {"05h immediate, reservation conflict", 100000, 0x05, true, false,
         Ending::ReservationConflict, 1, false, whole, 3, false},
        {"05h immediate, not ready", 100000, 0x05, true, false, Ending::NotReady, 1, false, whole,
         3, false},
        {"07h immediate, last segment finds the task set full", 70000, 0x07, true, false,
         Ending::TaskSetFull, 3, false, seven, 5, false},
        {"05h immediate, deferred error", 100000, 0x05, true, false, Ending::DeferredAbortedCommand,
         1, false, whole, 3, false},
        // An aborted command that names no cause, or the new microcode, may
        // be the drive resetting into the image; one that names a fault of
        // the transfer is a refusal.
        {"05h immediate, aborted", 100000, 0x05, true, false, Ending::AbortedCommand, 1, true,
         whole, 3, true},
        {"05h immediate, aborted by the new microcode", 100000, 0x05, true, false,
         Ending::AbortedByNewMicrocode, 1, true, whole, 3, true},
        {"05h immediate, aborted transfer", 100000, 0x05, true, false, Ending::AbortedTransfer, 1,
         false, whole, 3, false},
        {"05h immediate, task aborted", 100000, 0x05, true, false, Ending::TaskAborted, 1, true,
         whole, 3, true},
        {"05h deferred, lost", 100000, 0x05, false, false, Ending::LibraryFails, 1, false, whole, 3,
         false},
        {"07h immediate, middle segment fails",
         70000,
         0x07,
         true,
         false,
         Ending::LibraryFails,
         2,
         false,
         {seven[0], seven[1]},
         4,
         false},
        {"07h immediate, last segment lost", 70000, 0x07, true, false, Ending::TimedOut, 3, true,
         seven, 5, true},
        {"07h immediate, last segment gets a deferred error", 70000, 0x07, true, false,
         Ending::DeferredAbortedCommand, 3, false, seven, 5, false},
        {"size 0, 0Eh immediate",
         0,
         0x0E,
         true,
         false,
         Ending::Good,
         0,
         true,
         {kActivation},
         2,
         false},
    };
    // Filled with a position-dependent pattern; the loop below checks data pointers, not contents.
    Bytes image(100000);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 13);
    }
    for (const Row& row : rows) {
        seen.clear();
        log.text_.clear();
        ending = row.ending;
        endingAt = row.endingAt;
        // The interface decides whether non-immediate 0Eh ends with an activation; it is set every
        // row because the attribute stays on the device.
        sas->set("ATTR_NAME_INTERFACE",
                 row.nvme ? "ATTR_VALUE_INTERFACE_NVME_SSD" : "ATTR_VALUE_INTERFACE_SAS");
        CountingHeartbeat heartbeat;
        EXPECT_EQ(row.expected, api->SCSI_WriteBuffer("sas", image.data(), row.size, row.mode, 0,
                                                      row.immediate, heartbeat))
            << row.what;
        std::vector<std::string> cdbs;
        for (const Seen& s : seen) {
            cdbs.push_back(hexOf(s.cdb));
            // Each segment points into the caller's image at its offset.
            if (s.length != 0) {
                // Offset rebuilt from CDB bytes 3 to 5, the reverse of writeBufferCdb; the
                // activation carries no data and is skipped.
                const std::uint32_t offset = s.cdb[3] << 16 | s.cdb[4] << 8 | s.cdb[5];
                EXPECT_EQ(image.data() + offset, s.data) << row.what;
            }
        }
        EXPECT_EQ(row.cdbs, cdbs) << row.what;
        EXPECT_EQ(row.beats, heartbeat.beats) << row.what;
        EXPECT_EQ(row.ignored, ignoreLine()) << row.what << "\n" << log.text_;
    }
    // The log holds only the last row, size 0, whose single send is the activation logged as mode
    // 0xF.
    const std::string name = ": Sending SCSI Write Buffer mode 0xF request to device sas\n";
    EXPECT_NE(std::string::npos, log.text_.find(name)) << log.text_;
}

TEST_F(WriteBuffer, CommandObjectsBehindTheControllerAndUnknownDrives) {
    // Behind the array controller a refused image comes back as the command
    // object's sense: that too is no success.
    disk.scsiStatus = 2;
    // Status 2 with a sense of key 05h and ASC 26h, the refused image of the comment above.
    disk.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x26};
    Bytes image(4096, 0x11);
    CountingHeartbeat heartbeat;
    EXPECT_FALSE(api->SCSI_WriteBuffer("pd", image.data(), image.size(), 5, 0, true, heartbeat));
    EXPECT_FALSE(ignoreLine());
    ASSERT_FALSE(disk.sent.empty());
    EXPECT_EQ(writeBufferCdb(0x05, 0, 4096), hexOf(disk.sent[0].cdb));
    EXPECT_EQ(2u, disk.sent[0].kind);

    // An aborted command that names no cause, or the new microcode, keeps
    // the tolerance, as does a command the controller lost at the drive (its
    // time-out, 11); an aborted command naming a transfer fault, the same key
    // in a deferred error, or a controller that found no drive there (4),
    // fails.
    struct Row {
        const char* what;
        std::uint8_t responseCode;
        std::uint8_t asc;
        std::uint8_t ascq;
        std::uint8_t scsiStatus;
        std::uint32_t lowLevelStatus;
        std::uint16_t commandStatus;
        bool tolerated;
    };
    const Row rows[] = {
        {"current ABORTED COMMAND", 0x70, 0, 0, 2, 0, 1, true},
        {"current ABORTED COMMAND, microcode changed", 0x70, 0x3F, 0x01, 2, 0, 1, true},
        {"current ABORTED COMMAND, too much write data", 0x70, 0x4B, 0x02, 2, 0, 1, false},
        {"deferred ABORTED COMMAND", 0x71, 0, 0, 2, 0, 1, false},
        {"controller time-out", 0x70, 0, 0, 0, 31, 11, true},
        {"no drive at the address", 0x70, 0, 0, 0, 31, 4, false},
    };
    // Sense grows to 14 bytes so ASC and ASCQ fit at 12 and 13; key 0Bh stays for every row while
    // the loop sets response code, ASC, ASCQ and the three statuses.
    disk.sense.resize(14);
    disk.sense[2] = 0x0B;
    for (const Row& row : rows) {
        log.text_.clear();
        disk.sense[0] = row.responseCode;
        disk.sense[12] = row.asc;
        disk.sense[13] = row.ascq;
        disk.scsiStatus = row.scsiStatus;
        disk.lowLevelStatus = row.lowLevelStatus;
        disk.commandStatus = row.commandStatus;
        EXPECT_EQ(row.tolerated,
                  api->SCSI_WriteBuffer("pd", image.data(), image.size(), 5, 0, true, heartbeat))
            << row.what;
        // The tolerance line appears exactly when the result is true, so every tolerated answer is
        // logged as ignored.
        EXPECT_EQ(row.tolerated, ignoreLine()) << row.what;
    }

    // No such drive: false, no line, no beat.
    log.text_.clear();
    CountingHeartbeat none;
    // An unknown id fails before anything is sent, logged or beaten.
    EXPECT_FALSE(api->SCSI_WriteBuffer("nobody", image.data(), image.size(), 0x0E, 0, true, none));
    EXPECT_EQ("", log.text_);
    EXPECT_EQ(0, none.beats);
}

// The answers a drive gives while it resets into new firmware, and nothing
// else, may hide an activation that took effect. A current ABORTED COMMAND
// is one only while its additional sense names no cause, or names the reset
// or the new microcode: a drive that names a fault of the transfer or a
// reason of its own did not process the piece.
TEST(ActivatingAnswer, OnlyWhatAResettingDriveAnswersMayHaveActivated) {
    // A transport time-out, a device leaving the bus, the controller's time-out at the drive, TASK
    // ABORTED and a current ABORTED COMMAND with no ASC or one of the listed 29h and 3Fh codes
    // count. Deferred or format-less sense never does, and neither does any row cut short, even
    // when the same answer counts without it.
    struct Row {
        const char* what;
        Binding::FailedAnswer answer;
        bool mayHaveActivated;
    };
    // lowLevelStatus, commandStatus, scsiStatus, responseCode, key, ASC, ASCQ,
    // cut short
    const Row rows[] = {
        {"transport time-out", {121, 0, 0, 0, 0, 0, 0, false}, true},
        {"device left the bus", {1167, 0, 0, 0, 0, 0, 0, false}, true},
        {"controller time-out at the drive", {31, 11, 0, 0, 0, 0, 0, false}, true},
        {"TASK ABORTED", {0, 0, 0x40, 0, 0, 0, 0, false}, true},
        {"current ABORTED COMMAND, fixed", {0, 0, 2, 0x70, 0x0B, 0, 0, false}, true},
        {"current ABORTED COMMAND, descriptor", {0, 1, 2, 0x72, 0x0B, 0, 0, false}, true},
        {"ABORTED COMMAND, power on, reset or bus device reset (29h/00h)",
         {0, 0, 2, 0x70, 0x0B, 0x29, 0x00, false},
         true},
        {"ABORTED COMMAND, power on (29h/01h)", {0, 0, 2, 0x72, 0x0B, 0x29, 0x01, false}, true},
        {"ABORTED COMMAND, bus reset (29h/02h)", {0, 0, 2, 0x70, 0x0B, 0x29, 0x02, false}, true},
        {"ABORTED COMMAND, bus device reset function (29h/03h)",
         {0, 0, 2, 0x70, 0x0B, 0x29, 0x03, false},
         true},
        {"ABORTED COMMAND, device internal reset (29h/04h)",
         {0, 0, 2, 0x70, 0x0B, 0x29, 0x04, false},
         true},
        {"ABORTED COMMAND, I_T nexus loss (29h/07h)",
         {0, 0, 2, 0x72, 0x0B, 0x29, 0x07, false},
         true},
        {"ABORTED COMMAND, microcode changed (3Fh/01h)",
         {0, 0, 2, 0x70, 0x0B, 0x3F, 0x01, false},
         true},
        {"ABORTED COMMAND, microcode changed without reset (3Fh/16h)",
         {0, 0, 2, 0x70, 0x0B, 0x3F, 0x16, false},
         true},
        {"ABORTED COMMAND, information unit iuCRC error (47h/03h)",
         {0, 0, 2, 0x70, 0x0B, 0x47, 0x03, false},
         false},
        {"ABORTED COMMAND, too much write data (4Bh/02h)",
         {0, 1, 2, 0x70, 0x0B, 0x4B, 0x02, false},
         false},
        {"ABORTED COMMAND, information unit too short (0Eh/01h)",
         {0, 0, 2, 0x72, 0x0B, 0x0E, 0x01, false},
         false},
        {"ABORTED COMMAND, overlapped commands (4Eh/00h)",
         {0, 0, 2, 0x70, 0x0B, 0x4E, 0x00, false},
         false},
        {"ABORTED COMMAND, logical block guard check (10h/01h)",
         {0, 0, 2, 0x70, 0x0B, 0x10, 0x01, false},
         false},
        {"ABORTED COMMAND, transceiver mode changed (29h/05h)",
         {0, 0, 2, 0x70, 0x0B, 0x29, 0x05, false},
         false},
        {"ABORTED COMMAND, other microcode event (3Fh/02h)",
         {0, 0, 2, 0x70, 0x0B, 0x3F, 0x02, false},
         false},
        {"ABORTED COMMAND, filemark detected (00h/01h)",
         {0, 0, 2, 0x70, 0x0B, 0x00, 0x01, false},
         false},
        {"ABORTED COMMAND, vendor specific (80h/00h)",
         {0, 0, 2, 0x70, 0x0B, 0x80, 0x00, false},
         false},
        {"deferred ABORTED COMMAND, fixed", {0, 0, 2, 0x71, 0x0B, 0, 0, false}, false},
        {"deferred ABORTED COMMAND, descriptor", {0, 0, 2, 0x73, 0x0B, 0, 0, false}, false},
        {"deferred ABORTED COMMAND of a reset", {0, 0, 2, 0x71, 0x0B, 0x29, 0x00, false}, false},
        {"ABORTED COMMAND without sense format", {0, 0, 2, 0, 0x0B, 0, 0, false}, false},
        {"current DATA PROTECT", {0, 0, 2, 0x70, 0x07, 0x27, 0, false}, false},
        {"current ILLEGAL REQUEST", {0, 0, 2, 0x70, 0x05, 0x24, 0, false}, false},
        {"current UNIT ATTENTION", {0, 0, 2, 0x70, 0x06, 0, 0, false}, false},
        {"UNIT ATTENTION of a reset", {0, 0, 2, 0x70, 0x06, 0x29, 0x00, false}, false},
        {"UNIT ATTENTION of changed microcode", {0, 0, 2, 0x72, 0x06, 0x3F, 0x01, false}, false},
        {"BUSY", {0, 0, 0x08, 0, 0, 0, 0, false}, false},
        {"RESERVATION CONFLICT", {0, 0, 0x18, 0, 0, 0, 0, false}, false},
        {"TASK SET FULL", {0, 0, 0x28, 0, 0, 0, 0, false}, false},
        {"ACA ACTIVE", {0, 0, 0x30, 0, 0, 0, 0, false}, false},
        {"nothing reported", {0, 0, 0, 0, 0, 0, 0, false}, false},
        {"request refused before sending", {87, 0, 0, 0, 0, 0, 0, false}, false},
        {"no drive at the address", {31, 4, 0, 0, 0, 0, 0, false}, false},
        {"time-out of a piece the controller cut short", {31, 11, 0, 0, 0, 0, 0, true}, false},
        {"ABORTED COMMAND of a piece cut short", {0, 2, 2, 0x70, 0x0B, 0, 0, true}, false},
        {"reset ABORTED COMMAND of a piece cut short",
         {0, 2, 2, 0x70, 0x0B, 0x29, 0x07, true},
         false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.mayHaveActivated, Binding::mayHaveActivated(row.answer)) << row.what;
    }
}

// An image whose later offsets the CDB cannot carry is refused before its
// first segment: a drive that took the part before the refusal could run it.
TEST_F(WriteBuffer, AnImagePastTheOffsetsSendsNothing) {
    // 0x1000000 is one past the largest 24-bit offset, so the last 32768-byte segment cannot be
    // addressed; seen must stay empty in every mode.
    sas->set("ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_SAS");
    Bytes image(0x1000000 + 32768, 0x5A);
    for (const int mode : {0x05, 0x07, 0x0E}) {
        seen.clear();
        CountingHeartbeat heartbeat;
        // The refusal is an exception, not a false result.
        EXPECT_ANY_THROW(
            api->SCSI_WriteBuffer("sas", image.data(), image.size(), mode, 0, false, heartbeat))
            << mode;
        EXPECT_TRUE(seen.empty()) << mode << ": " << seen.size() << " segments sent";
    }
}

TEST_F(WriteBuffer, EchoBufferTest) {
    // A drive with an echo buffer: what mode 0Ah writes, mode 0Ah reads.
    Bytes echo;
    // Counts mode 0Ah READ BUFFER sends.
    std::size_t reads = 0;
    // Keeps what a mode 0Ah WRITE BUFFER (3Bh) carries and copies it back into a mode 0Ah READ
    // BUFFER (3Ch); every other command succeeds unchanged.
    sas->op(PassThru::OPERATION_WRITE_SCSI_COMMAND).complete = [&](Core::DeviceOperation& op) {
        ScsiRequest* r = op.GetArgumentValue(PassThru::ATTR_NAME_SCSI_REQUEST).To<ScsiRequest*>();
        seen.push_back({Bytes(r->cdb, r->cdb + r->cdbLength),
                        static_cast<const std::uint8_t*>(r->data), r->dataLength});
        auto* data = static_cast<std::uint8_t*>(r->data);
        if (r->cdb[0] == 0x3B && r->cdb[1] == 0x0A) {
            echo.assign(data, data + r->dataLength);
        } else if (r->cdb[0] == 0x3C && r->cdb[1] == 0x0A) {
            ++reads;
            std::copy(echo.begin(), echo.end(), data);
        }
        return std::string(Success);
    };
    std::uint64_t length = 5000;
    // length is in and out: 5000 asked, 4096 used for both commands.
    EXPECT_TRUE(api->SCSI_EchoBufferTest("sas", length));
    EXPECT_EQ(4096u, length);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(writeBufferCdb(0x0A, 0, 4096), hexOf(seen[0].cdb));
    // READ BUFFER with the length 0x001000, 4096, in bytes 6 to 8.
    EXPECT_EQ("3C 0A 00 00 00 00 00 10 00 00 ", hexOf(seen[1].cdb));
    // The check writes 4096 'W' bytes.
    EXPECT_EQ(Bytes(4096, 'W'), echo);
    EXPECT_EQ(1u, reads);

    // A drive that loses the last byte fails the test.
    sas->op(PassThru::OPERATION_WRITE_SCSI_COMMAND).complete = [&](Core::DeviceOperation& op) {
        ScsiRequest* r = op.GetArgumentValue(PassThru::ATTR_NAME_SCSI_REQUEST).To<ScsiRequest*>();
        if (r->cdb[0] == 0x3C) {
            // All but the last byte become 'W'; that byte keeps whatever the buffer held.
            std::fill_n(static_cast<std::uint8_t*>(r->data), r->dataLength - 1, 'W');
        }
        return std::string(Success);
    };
    length = 512;
    EXPECT_FALSE(api->SCSI_EchoBufferTest("sas", length));

    // Below one block nothing is sent.
    seen.clear();
    length = 300;
    EXPECT_FALSE(api->SCSI_EchoBufferTest("sas", length));
    // The in-out length comes back as 0.
    EXPECT_EQ(0u, length);
    EXPECT_TRUE(seen.empty());
}

// ---- DOWNLOAD MICROCODE ------------------------------------------------------------

TEST_F(DownloadMicrocode, ArgumentChecks) {
    // Argument errors are logged with this location prefix; substr(5) drops the first five
    // characters of the line.
    const std::string where = "os_common/hal/storageApiQuor:hal::StorageApiQuor::"
                              "ATA_DownloadMicrocode ";
    Bytes image(1024, 0x11);
    CountingHeartbeat heartbeat;
    // 1000 is not a multiple of 512, so the call fails before any send.
    EXPECT_FALSE(api->ATA_DownloadMicrocode("sata", image.data(), 1000, 3, false, heartbeat));
    EXPECT_EQ(where + "size (1000) is not an integral number of 512-byte blocks\n",
              log.text_.substr(5));
    log.text_.clear();
    EXPECT_FALSE(api->ATA_DownloadMicrocode("sata", nullptr, 1024, 3, false, heartbeat));
    EXPECT_EQ(where + "buffer address of 0 is not supported\n", log.text_.substr(5));
    // A size beyond 32 bits is printed whole.
    log.text_.clear();
    EXPECT_FALSE(
        api->ATA_DownloadMicrocode("sata", image.data(), 0x100000001ull, 3, false, heartbeat));
    EXPECT_NE(std::string::npos, log.text_.find("size (4294967297) is not an integral"));
    // None of the refused calls sent anything or beat the heartbeat.
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(0, heartbeat.beats);
}

TEST_F(DownloadMicrocode, SegmentsRetryAndActivation) {
    // sends counts task files, including the activation and any retry.
    struct Row {
        const char* what;
        int mode;
        bool immediate;
        std::size_t dataRequestAt;      // 0: none
        std::size_t dataRequestAgainAt; // 0: none
        bool expected;
        std::size_t sends;
    };
    // 137 blocks go as 64, 64 and 9. A DRQ on mode 03h restarts from block 0, one block per send:
    // 2 sends then 137. A second DRQ at send 4, the retry's second block, fails it. Mode 07h fails
    // on the first DRQ without a retry, and only immediate 0Eh adds the 0Fh activation.
    const Row rows[] = {
        {"03h, DRQ on the second segment", 3, false, 2, 0, true, 2 + 137},
        {"03h, DRQ again on the retry", 3, false, 2, 4, false, 2 + 2},
        {"07h, DRQ: no retry", 7, false, 1, 0, false, 1},
        {"0Eh immediate ends with 0Fh", 0x0E, true, 0, 0, true, 3 + 1},
        {"03h immediate: no activation", 3, true, 0, 0, true, 3},
    };
    Bytes image(137 * 512);
    for (const Row& row : rows) {
        seen.clear();
        // DataRequest applies only at the given positions; 0 in either never matches.
        ending = row.dataRequestAt != 0 ? Ending::DataRequest : Ending::Good;
        endingAt = row.dataRequestAt;
        endingAgainAt = row.dataRequestAgainAt;
        CountingHeartbeat heartbeat;
        EXPECT_EQ(row.expected, api->ATA_DownloadMicrocode("sata", image.data(), image.size(),
                                                           row.mode, row.immediate, heartbeat))
            << row.what;
        ASSERT_EQ(row.sends, seen.size()) << row.what;
        for (const Seen& s : seen) {
            // Byte 6 of the task file holds 0x92 on every send, activation and retries included.
            EXPECT_EQ(0x92, s.cdb[6]) << row.what;
        }
    }

    // The first attempt: 64, 64 and 9 blocks at block offsets 0, 64, 128
    // (count low byte, count high byte in LBA low, offset in LBA mid/high).
    seen.clear();
    ending = Ending::Good;
    CountingHeartbeat heartbeat;
    EXPECT_TRUE(
        api->ATA_DownloadMicrocode("sata", image.data(), image.size(), 0x0E, true, heartbeat));
    ASSERT_EQ(4u, seen.size());
    // Task-file bytes 0 to 4: mode, count low, count high, offset low, offset high in blocks; the
    // third segment is 9 blocks at block 128 and the 0Fh activation carries zeros.
    const std::uint8_t expected[][5] = {
        {0x0E, 64, 0, 0, 0}, {0x0E, 64, 0, 64, 0}, {0x0E, 9, 0, 128, 0}, {0x0F, 0, 0, 0, 0}};
    const std::uint32_t lengths[] = {32768, 32768, 9 * 512, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Bytes(expected[i], expected[i] + 5),
                  Bytes(seen[i].cdb.begin(), seen[i].cdb.begin() + 5))
            << i;
        EXPECT_EQ(lengths[i], seen[i].length) << i;
    }
    EXPECT_EQ(image.data() + 128 * 512, seen[2].data);
    // Five beats: three segment sends plus two, as in the WRITE BUFFER rows.
    EXPECT_EQ(5, heartbeat.beats);
    EXPECT_NE(std::string::npos,
              log.text_.find("Sending direct ATA Download Microcode mode 0xF request"));

    // The retry sends the image again from its start, one block at a time.
    seen.clear();
    ending = Ending::DataRequest;
    endingAt = 2;
    endingAgainAt = 0;
    EXPECT_TRUE(
        api->ATA_DownloadMicrocode("sata", image.data(), image.size(), 3, false, heartbeat));
    // 139 = the 2 sends of the first attempt plus 137 one-block sends; the retry starts at
    // seen[2].
    ASSERT_EQ(139u, seen.size());
    for (std::size_t i = 2; i < seen.size(); ++i) {
        const std::size_t block = i - 2;
        EXPECT_EQ(1, seen[i].cdb[1]);
        // Offset low byte equals block & 0xFF; blocks here stay below 256.
        EXPECT_EQ(block & 0xFF, seen[i].cdb[3]);
        EXPECT_EQ(image.data() + block * 512, seen[i].data);
    }
}

// ---- NVMe flash --------------------------------------------------------------------

TEST_F(NvmeFlash, OneFallBackAttempt) {
    // flash.calls collects one argument list per perform of the flash operation on sas.
    Recorder& flash = sas->offer("OPERATION_WRITE_FLASH_PHYSICAL_DRIVE");
    int performs = 0;
    int failures = 1;
    // The first `failures` performs fail and the rest succeed.
    flash.complete = [&](Core::DeviceOperation&) {
        return std::string(++performs <= failures ? Failure : Success);
    };
    // An address the recorder never reads through; the binding passes it on as its decimal text,
    // 1234567.
    const auto* image = reinterpret_cast<const std::uint8_t*>(std::uintptr_t{1234567});
    const std::string lines = "Performing the NVME Firmware flash.... \n"
                              "Failed to flash the NVME Drive\n"
                              "Performing the NVME Firmware flash using fall back mode.... \n";
    EXPECT_TRUE(api->NVME_FlashFirmware("sas", image, 65536));
    EXPECT_EQ(lines, log.text_);
    using Args = std::vector<std::pair<std::string, std::string>>;
    const Args args = {{"ATTR_NAME_BUFFER_ADDRESS", "1234567"}, {"ATTR_NAME_BUFFER_SIZE", "65536"}};
    // Two identical performs: the normal attempt and one fall-back.
    EXPECT_EQ((std::vector<Args>{args, args}), flash.calls);

    // Both failing: the same lines, no third attempt.
    flash.calls.clear();
    log.text_.clear();
    performs = 0;
    failures = 2;
    EXPECT_FALSE(api->NVME_FlashFirmware("sas", image, 65536));
    EXPECT_EQ(lines, log.text_);
    EXPECT_EQ(2u, flash.calls.size());

    // A drive without the operation, and no drive at all.
    log.text_.clear();
    // pd lacks the flash operation: a different second line and no attempt.
    EXPECT_FALSE(api->NVME_FlashFirmware("pd", image, 65536));
    EXPECT_EQ("Performing the NVME Firmware flash.... \n"
              "NVME Drive Won't Support Write flash operation \n",
              log.text_);
    log.text_.clear();
    EXPECT_FALSE(api->NVME_FlashFirmware("nobody", image, 65536));
    EXPECT_EQ("Performing the NVME Firmware flash.... \n", log.text_);
}

// Only the exact TRUE value counts; a missing attribute, FALSE, empty text and an unknown drive
// all read false.
TEST_F(NvmeFlash, ActivationWithoutResetOnlyWhenTheDriveSaysSo) {
    const std::string name = "ATTR_NAME_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT";
    EXPECT_FALSE(api->supportsActivationWithoutReset("sas")); // missing
    sas->set(name, "ATTR_VALUE_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT_TRUE");
    EXPECT_TRUE(api->supportsActivationWithoutReset("sas"));
    sas->set(name, "ATTR_VALUE_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT_FALSE");
    EXPECT_FALSE(api->supportsActivationWithoutReset("sas"));
    sas->set(name, "");
    EXPECT_FALSE(api->supportsActivationWithoutReset("sas"));
    EXPECT_FALSE(api->supportsActivationWithoutReset("nobody"));
}

// ---- SEP flash ---------------------------------------------------------------------

TEST_F(SepFlash, ThroughTheControllerAboveTheSep) {
    // sep1 sits in an enclosure under ctrl and sep2 directly under hba; the binding is built anew
    // from root after the nodes are added.
    const std::map<std::string, std::string> sepType = {{"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_SEP"}};
    NodePtr enclosure =
        add(ctrl, "encl", {{"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE"}});
    add(enclosure, "sep1", sepType);
    add(hba, "sep2", sepType);
    api.reset(new Binding(root));
    // At first only ctrl offers the operation.
    Recorder& raid = ctrl->offer("OPERATION_WRITE_FLASH_SEP_FIRMWARE");
    Bytes image(2048, 0x33);
    const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
    using Args = std::vector<std::pair<std::string, std::string>>;
    // The five arguments each SEP flash passes: image address and size, the SEP's id, serial flash
    // type and no SEP reset.
    const auto args = [&](const std::string& sep) {
        return Args{{"ATTR_NAME_BUFFER_ADDRESS", address},
                    {"ATTR_NAME_BUFFER_SIZE", "2048"},
                    {"ATTR_NAME_UNIQUE_ID", sep},
                    {"ATTR_NAME_FLASH_TYPE", "ATTR_VALUE_FLASH_TYPE_SERIAL"},
                    {"ATTR_NAME_RESET_SEP", "ATTR_VALUE_RESET_SEP_FALSE"}};
    };
    EXPECT_TRUE(api->SEP_Flash("sep1", image.size(), image.data()));
    ASSERT_EQ(1u, raid.calls.size());
    EXPECT_EQ(args("sep1"), raid.calls[0]);
    // The log starts with a newline, and each following line carries the tid() prefix.
    const std::string t = tid();
    // sep1 is reached through ctrl, the controller above its enclosure.
    EXPECT_EQ("\n" + t + ": Sendingsep1 SEP Flash request to device sep1 via ctrl\n" + t +
                  ": sep1 SEP Flash request succeeded\n",
              log.text_);

    // Behind a host bus adapter: the adapter's operation; a failure is
    // reported with the operation's result.
    Recorder& adapter = hba->offer("OPERATION_WRITE_FLASH_SEP_FIRMWARE");
    adapter.complete = [](Core::DeviceOperation&) { return std::string(Failure); };
    log.text_.clear();
    // The Failure result makes SEP_Flash false and logs the failure line after the sending line.
    EXPECT_FALSE(api->SEP_Flash("sep2", image.size(), image.data()));
    ASSERT_EQ(1u, adapter.calls.size());
    EXPECT_EQ(args("sep2"), adapter.calls[0]);
    EXPECT_NE(std::string::npos, log.text_.find(t + ": sep2 SEP Flash request failed\n"));

    // The adapter without the operation.
    hba->operations.erase("OPERATION_WRITE_FLASH_SEP_FIRMWARE");
    log.text_.clear();
    EXPECT_FALSE(api->SEP_Flash("sep2", image.size(), image.data()));
    // Without the operation the second line has no tid() prefix and nothing is performed.
    EXPECT_EQ("\n" + t + ": Sendingsep2 SEP Flash request to device sep2 via hba\n" +
                  "Device hba does not support OPERATION_WRITE_FLASH_SEP_FIRMWARE\n",
              log.text_);

    // An id no device carries: false without a line.
    log.text_.clear();
    // An unknown id fails without logging.
    EXPECT_FALSE(api->SEP_Flash("nobody", image.size(), image.data()));
    EXPECT_EQ("", log.text_);
}

} // namespace
