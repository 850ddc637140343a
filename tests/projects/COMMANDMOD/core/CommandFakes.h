/*
 * Provides device classes for the SCSI, ATA, NVMe, CSMI and BMIC interfaces that record every
 * request a command sends and answer it from fields the test sets beforehand. The SCSI and BMIC
 * classes copy out the request, any data-out payload and the cache flags, then take the next
 * scripted answer and write its statuses and sense back into the request. The ATA, NVMe and CSMI
 * classes log what they are sent and return a fixed result, or fail at one chosen send. Helpers
 * build check-condition answers and read 32-bit fields from returned bytes.
 */
#pragma once

// Stand-in device access parts that record what the commands hand them and
// answer from a script, for tests that need no simulated machine.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <string>

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "tests/fixtures/sleepAndLogCapture.h"

namespace CommandFakes {

// A snapshot of one Send call, taken before any answer is applied, so it keeps what was sent even
// after the fake changes the request.
struct ScsiSent {
    std::vector<std::uint8_t> cdb;
    std::uint32_t direction = 0;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> data; // what a data-out transfer carried
    bool bypass = false;
    bool noStore = false;
};

// One scripted completion: SCSI status and sense bytes (empty: none).
struct ScsiAnswer {
    // False makes Send fail even when lowLevel and status both read as success.
    bool delivered = true;
    std::uint32_t lowLevel = 0;
    std::uint8_t status = 0;
    std::vector<std::uint8_t> sense;
};

class FakeScsi : public SCSIDevice {
public:
    // Records the request, runs onSend, then applies the next scripted answer. It returns true
    // only for a delivered answer with zero lowLevel and zero SCSI status. With an empty script
    // the default answer is used, and that answer succeeds.
    bool Send(ScsiCommand& command) override {
        auto& r = command.GetRequest();
        ScsiSent s;
        s.cdb.assign(r.cdb, r.cdb + r.cdbLength);
        s.direction = r.transferKind;
        s.length = r.dataLength;
        s.bypass = command.GetBypassCache();
        s.noStore = command.GetNoCacheStore();
        // Copying the payload now keeps the record intact even if the caller later reuses its
        // buffer.
        if (r.transferKind == 2 && r.data != nullptr) {
            const auto* p = static_cast<const std::uint8_t*>(r.data);
            s.data.assign(p, p + r.dataLength);
        }
        sent.push_back(s);
        if (onSend) {
            onSend(r);
        }
        ScsiAnswer a;
        if (!script.empty()) {
            // next keeps growing past the end of the script, so the last answer repeats: with two
            // answers, the third and every later send get the second.
            a = script[next < script.size() ? next : script.size() - 1];
            ++next;
        }
        r.lowLevelStatus = a.lowLevel;
        r.scsiStatus = a.status;
        // Sense is cut to the caller's senseLength, which is then lowered to the bytes written.
        // For example, 18 scripted bytes leave an 8-byte buffer at 8. An empty sense leaves
        // senseLength untouched.
        if (r.sense != nullptr && !a.sense.empty()) {
            const std::size_t n = a.sense.size() < r.senseLength ? a.sense.size() : r.senseLength;
            std::memcpy(r.sense, a.sense.data(), n);
            r.senseLength = static_cast<std::uint32_t>(n);
        }
        // Data-in bytes are copied only for kind 0, up to the request's dataLength. That length is
        // left as it was unless reportsReceived is set.
        if (r.transferKind == 0 && r.data != nullptr && !answer.empty()) {
            const std::size_t n = answer.size() < r.dataLength ? answer.size() : r.dataLength;
            std::memcpy(r.data, answer.data(), n);
            if (reportsReceived) {
                r.dataLength = static_cast<std::uint32_t>(n);
            }
        }
        return a.delivered && a.lowLevel == 0 && r.scsiStatus == 0;
    }
    // Fixed replies: the reserved query and RORARA control always fail, while the bus rescan and
    // SMP support always succeed.
    bool ReservedQuery() override { return false; }
    bool RescanBus() override { return true; }
    bool SupportsSMP() override { return true; }
    // Keeps only the SMP function and reports smpStatus as the low-level status; a status of zero
    // means success.
    bool SendSMP(SMPCommand& command) override {
        auto& r = command.GetRequest();
        smpFunctions.push_back(r.function);
        r.lowLevelStatus = smpStatus;
        return smpStatus == 0;
    }
    bool SendRORARAControl(std::uint8_t) override { return false; }

    std::vector<ScsiSent> sent;
    std::vector<ScsiAnswer> script; // the last answer repeats
    // Counts the sends that took a scripted answer. It is never clamped, so it can run past the
    // end of the script.
    std::size_t next = 0;
    std::vector<std::uint8_t> answer; // data-in bytes
    // Lowers the request's data length to the bytes answered, as the
    // transports that report a short transfer do.
    bool reportsReceived = false;
    // Called after the request is recorded but before any answer is written, so it sees the
    // request exactly as the command built it.
    std::function<void(Interface::SysMod::Command::ScsiRequest&)> onSend;
    std::uint32_t smpStatus = 0;
    std::vector<std::uint8_t> smpFunctions; // the function of every SMP request sent
};

// Builds a status-2 (CHECK CONDITION) answer with 18 bytes of fixed-format sense. The sense key
// goes in byte 2, INFORMATION in bytes 3 to 6 in big-endian order, the additional length 10 in
// byte 7, and ASC and ASCQ in bytes 12 and 13. For example, information 0x01020304 gives bytes 01
// 02 03 04.
inline ScsiAnswer CheckCondition(std::uint8_t key, std::uint8_t asc = 0, std::uint8_t ascq = 0,
                                 std::uint32_t information = 0) {
    ScsiAnswer a;
    a.status = 2;
    a.sense.assign(18, 0);
    // A device that reports INFORMATION marks it valid.
    a.sense[0] = information != 0 ? 0xF0 : 0x70;
    a.sense[2] = key;
    a.sense[3] = static_cast<std::uint8_t>(information >> 24);
    a.sense[4] = static_cast<std::uint8_t>(information >> 16);
    a.sense[5] = static_cast<std::uint8_t>(information >> 8);
    a.sense[6] = static_cast<std::uint8_t>(information);
    a.sense[7] = 10;
    a.sense[12] = asc;
    a.sense[13] = ascq;
    return a;
}

// An answer carrying only a SCSI status, with no sense and a zero low-level status.
inline ScsiAnswer Status(std::uint8_t status) {
    ScsiAnswer a;
    a.status = status;
    return a;
}

class FakeAta : public ATADevice {
public:
    // The request is copied into requests before fill runs, so the log shows what the command sent
    // rather than what fill wrote back. The return value is result, whatever fill does.
    bool Send(ATACommand& command) override {
        auto& r = command.GetRequest();
        requests.push_back(r);
        if (fill) {
            fill(r);
        }
        return result;
    }
    std::vector<Interface::SysMod::Command::ATARequest> requests;
    std::function<void(Interface::SysMod::Command::ATARequest&)> fill;
    bool result = true;
};

class FakeNvme : public NVMEDevice {
public:
    // Keeps the 64-byte submission entry, data length and transfer kind of every send. Only the
    // send whose 1-based count equals failAt gets an NVMe status and returns false. For example,
    // failAt 2 fails the second send, while the first and any later sends succeed.
    bool Send(NVMECommand& command) override {
        auto& r = command.GetRequest();
        entries.push_back(std::vector<std::uint8_t>(r.submissionEntry, r.submissionEntry + 64));
        lengths.push_back(r.dataLength);
        kinds.push_back(r.transferKind);
        if (failAt == entries.size()) {
            r.nvmeStatus = 0x0106;
            return false;
        }
        return true;
    }
    std::vector<std::vector<std::uint8_t>> entries;
    std::vector<std::uint32_t> lengths;
    std::vector<std::uint32_t> kinds;
    std::size_t failAt = 0; // 1-based send that fails; 0: none
};

class FakeCsmi : public CSMIDevice {
public:
    // Logs the activity of each request and returns result without changing the request.
    bool Send(Interface::SysMod::Command::CsmiRequest& request) override {
        activities.push_back(request.activity);
        return result;
    }
    std::vector<std::uint8_t> activities;
    bool result = true; // false: the adapter refuses every request
};

// What one controller command carried.
struct BmicSent {
    Interface::SysMod::Command::BmicRequest request;
    std::vector<std::uint8_t> data; // what a data-out transfer carried
    bool bypass = false;
};

// A controller's BMIC part that records every command and answers from a
// script; sense bytes are written only within the request's sense length.
class FakeBmic : public BMICDevice {
public:
    // Fixed drive limits returned to every caller.
    std::uint16_t GetMaxLogicalDrives() override { return 32; }
    std::uint16_t GetMaxPhysicalDrives() override { return 128; }
    // Works like FakeScsi's Send with its own script and counter, but records the whole request
    // and sets commandStatus to 1 for any nonzero scripted status. It leaves senseLength unchanged
    // after copying the sense.
    bool Send(BmicCommand& command) override {
        auto& r = command.GetRequest();
        BmicSent s;
        s.request = r;
        s.bypass = command.GetBypassCache();
        if (r.transferKind == 2 && r.data != nullptr) {
            const auto* p = static_cast<const std::uint8_t*>(r.data);
            s.data.assign(p, p + r.dataLength);
        }
        sent.push_back(s);
        ScsiAnswer a;
        if (!script.empty()) {
            a = script[next < script.size() ? next : script.size() - 1];
            ++next;
        }
        r.lowLevelStatus = a.lowLevel;
        r.commandStatus = a.status != 0 ? 1 : 0;
        r.scsiStatus = a.status;
        if (r.sense != nullptr && !a.sense.empty()) {
            const std::size_t n = a.sense.size() < r.senseLength ? a.sense.size() : r.senseLength;
            std::memcpy(r.sense, a.sense.data(), n);
        }
        return a.delivered && a.lowLevel == 0 && a.status == 0;
    }
    // Transfer size is not tracked: every get returns 0 and every set is ignored.
    std::uint32_t GetTransferSize(const std::uint8_t&) override { return 0; }
    void SetTransferSize(const std::uint8_t&, const std::uint32_t&) override {}

    std::vector<BmicSent> sent;
    std::vector<ScsiAnswer> script; // the last answer repeats
    std::size_t next = 0;
};

using CommandLayerTest::CapturedLog;
using CommandLayerTest::RecordedSleeps;

// Copies four bytes into a 32-bit value in host byte order; using memcpy lets p have any
// alignment.
inline std::uint32_t Le32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace CommandFakes
