#pragma once

// The fuzzer's bytes as the answers of a device: the seam the command layer
// sends through (SCSIDevice, BMICDevice, ATADevice, NVMEDevice), so that each
// command's own code fills its buffers and decodes them as it would the
// simulated machine's or a driver's answer.
//
// The input is a sequence of answers, one per command, in the order the
// commands are sent:
//   byte 0       bit 0: the command fails at the transport (no data);
//                bit 1: the answer is cut at the length below, otherwise it
//                fills the command's buffer from the following bytes
//   bytes 1..2   the answer's length, little-endian
//   then         the answer's bytes (fewer where the input ends)
// A failed controller pass-through request comes back with CHECK CONDITION
// and ILLEGAL REQUEST sense that names no additional sense code; where the
// failure's byte 0 has a high nibble or its bytes 1 and 2 are not zero, the
// sense is a whole fixed-format one instead: the nibble its key (0: ILLEGAL
// REQUEST), bytes 1 and 2 its additional sense code and qualifier. A
// recorded failure so replays as the device gave it.
// A command sent after the input ends fails at the transport, so every walk
// ends.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzzTarget.h"
#include "platform/DeviceIo.h"
#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMON/clock.h"
#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/outputstream.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/devicenode.h"
#include "projects/SYSMOD/core/discoverphysicaldevices.h"
#include "projects/SYSMOD/core/miniportbuffers.h"

namespace cpfuzz {

// A failed pass-through request's sense, as the stream above keeps it.
inline void recordCheckCondition(std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq) {
    std::vector<std::uint8_t>& out = *recordedAnswers();
    out.insert(out.end(), {static_cast<std::uint8_t>(1 | (senseKey & 15) << 4), asc, ascq});
}

// Appends one answer in the stream's format: a failure, or the bytes cut at
// their length (trailing zeros left off: the stream fills them). With
// `keepLength` the zeros stay: a driver's answer tells its length too (the
// bytes returned), which the replay gives back as the bytes it wrote.
inline void recordAnswer(bool ok, const std::uint8_t* bytes, std::uint32_t length,
                         bool keepLength = false) {
    std::vector<std::uint8_t>& out = *recordedAnswers();
    if (!ok) {
        out.insert(out.end(), {1, 0, 0});
        return;
    }
    while (!keepLength && length != 0 && bytes[length - 1] == 0)
        --length;
    if (length > 0xFFFF)
        length = 0xFFFF;
    out.push_back(2);
    out.push_back(static_cast<std::uint8_t>(length & 0xFF));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.insert(out.end(), bytes, bytes + length);
}

// A report list's length as the first, header-only read (8 bytes) answers
// it: a claim of more than `entries` entries (24 bytes each) is cut to that
// many plus its remainder, since the entries past the answer's bytes are
// zeros that cost only time (a claim at the library's maximum builds 65,536
// addresses, and a fuzzer makes such claims in most inputs). The cut of a
// claim above the library's maximum is a comparison, not worth the time of
// the walks over it.
inline void capReportListClaim(Interface::SysMod::Command::ScsiRequest& request,
                               std::uint32_t entries) {
    if (request.dataLength != 8 || request.data == nullptr)
        return;
    auto* bytes = static_cast<std::uint8_t*>(request.data);
    const std::uint32_t claim = static_cast<std::uint32_t>(bytes[0]) << 24 |
                                static_cast<std::uint32_t>(bytes[1]) << 16 |
                                static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    const std::uint32_t cap = 24u * entries;
    if (claim <= cap)
        return;
    const std::uint32_t capped = cap + claim % 24u;
    bytes[0] = static_cast<std::uint8_t>(capped >> 24);
    bytes[1] = static_cast<std::uint8_t>(capped >> 16);
    bytes[2] = static_cast<std::uint8_t>(capped >> 8);
    bytes[3] = static_cast<std::uint8_t>(capped);
}

// The address of a RAID controller at \\.\Scsi0: as adapter discovery makes
// it, speaking the given protocol line ("0" CISS, "1" PQI).
inline std::string controllerAtScsi0(const char* protocol) {
    Interface::SysMod::DeviceAddressLines lines;
    lines[Interface::SysMod::kLineBaseId] = "0";
    lines[Interface::SysMod::kLineNodePath] = "\\\\.\\Scsi0:";
    lines[Interface::SysMod::kLineProtocol] = protocol;
    lines[Interface::SysMod::kLineProtocolAddress] = "CISS:0000000000000000";
    lines[Interface::SysMod::kLineDeviceKind] = "ARRAY_CONTROLLER";
    lines[Interface::SysMod::kLineParentProtocolAddress] = "CISS:0000000000000000";
    return Interface::SysMod::JoinAddress(lines);
}

class AnswerStream {
public:
    AnswerStream(const std::uint8_t* data, std::size_t size) : data(data), size(size), at(0) {}

    // Fills `out` (capacity bytes) with the next answer; the bytes it does not
    // cover are zero. False when the command fails; `written` is how many
    // bytes the answer gave.
    bool next(void* out, std::uint32_t capacity, std::uint32_t& written) {
        written = 0;
        if (out != nullptr && capacity != 0)
            std::memset(out, 0, capacity);
        if (at + 3 > size) {
            at = size;
            return false;
        }
        const std::uint8_t flags = data[at];
        std::size_t length = data[at + 1] | static_cast<std::size_t>(data[at + 2]) << 8;
        failure[0] = flags >> 4;
        failure[1] = data[at + 1];
        failure[2] = data[at + 2];
        at += 3;
        if (flags & 1)
            return false;
        if (!(flags & 2))
            length = capacity;
        const std::size_t n = std::min<std::size_t>({length, capacity, size - at});
        if (out != nullptr && n != 0)
            std::memcpy(out, data + at, n);
        at += n;
        written = static_cast<std::uint32_t>(n);
        return true;
    }
    // The rest of the input as one answer, for a decoder that takes a buffer.
    const std::uint8_t* rest(std::size_t& length) const {
        length = size - at;
        return data + at;
    }
    bool exhausted() const { return at >= size; }
    // The sense of the latest failed answer: false for the plain one (no
    // additional sense code), else true with its key, code and qualifier.
    bool failureSense(std::uint8_t& key, std::uint8_t& asc, std::uint8_t& ascq) const {
        key = failure[0] == 0 ? 5 : failure[0];
        asc = failure[1];
        ascq = failure[2];
        return failure[0] != 0 || failure[1] != 0 || failure[2] != 0;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
    std::uint8_t failure[3] = {0, 0, 0};
};

class StreamScsi : public SCSIDevice {
public:
    explicit StreamScsi(AnswerStream& stream) : stream(stream) {}
    bool Send(ScsiCommand& command) override {
        auto& r = command.GetRequest();
        std::uint32_t written = 0;
        const bool in = r.transferKind == 0;
        const bool ok = stream.next(in ? r.data : nullptr, in ? r.dataLength : 0, written);
        r.lowLevelStatus = ok ? 0 : 1;
        r.scsiStatus = 0;
        r.commandStatus = 0;
        return ok;
    }
    bool ReservedQuery() override { return false; }
    bool RescanBus() override { return true; }
    bool SupportsSMP() override { return true; }
    bool SendSMP(SMPCommand& command) override {
        auto& r = command.GetRequest();
        std::uint32_t written = 0;
        const bool ok = stream.next(r.response, r.responseCapacity, written);
        r.lowLevelStatus = ok ? 0 : 1;
        r.functionResult = 0;
        return ok;
    }
    bool SendRORARAControl(std::uint8_t) override { return true; }

private:
    AnswerStream& stream;
};

class StreamBmic : public BMICDevice {
public:
    StreamBmic(AnswerStream& stream, std::uint16_t maxLogical, std::uint16_t maxPhysical)
        : stream(stream), maxLogical(maxLogical), maxPhysical(maxPhysical) {}
    std::uint16_t GetMaxLogicalDrives() override { return maxLogical; }
    std::uint16_t GetMaxPhysicalDrives() override { return maxPhysical; }
    bool Send(BmicCommand& command) override {
        auto& r = command.GetRequest();
        std::uint32_t written = 0;
        const bool in = r.transferKind == BmicCommand::KindIn;
        const bool ok = stream.next(in ? r.data : nullptr, in ? r.dataLength : 0, written);
        r.lowLevelStatus = ok ? 0 : 1;
        r.scsiStatus = 0;
        r.commandStatus = 0;
        return ok;
    }
    std::uint32_t GetTransferSize(const std::uint8_t& opcode) override {
        const auto found = sizes.find(opcode);
        return found == sizes.end() ? 0 : found->second;
    }
    void SetTransferSize(const std::uint8_t& opcode, const std::uint32_t& size) override {
        sizes[opcode] = size;
    }

private:
    AnswerStream& stream;
    std::uint16_t maxLogical;
    std::uint16_t maxPhysical;
    std::map<std::uint8_t, std::uint32_t> sizes;
};

class StreamAta : public ATADevice {
public:
    explicit StreamAta(AnswerStream& stream) : stream(stream) {}
    bool Send(ATACommand& command) override {
        auto& r = command.GetRequest();
        std::uint32_t written = 0;
        const bool ok = stream.next(r.transferKind == 0 ? r.data : nullptr,
                                    r.transferKind == 0 ? r.dataLength : 0, written);
        r.lowLevelStatus = ok ? 0 : 1;
        r.scsiStatus = 0;
        return ok;
    }

private:
    AnswerStream& stream;
};

class StreamNvme : public NVMEDevice {
public:
    explicit StreamNvme(AnswerStream& stream) : stream(stream) {}
    bool Send(NVMECommand& command) override {
        auto& r = command.GetRequest();
        std::uint32_t written = 0;
        const bool ok = stream.next(r.transferKind == 0 ? r.data : nullptr,
                                    r.transferKind == 0 ? r.dataLength : 0, written);
        r.lowLevelStatus = ok ? 0 : 1;
        r.nvmeStatus = 0;
        return ok;
    }

private:
    AnswerStream& stream;
};

// The driver below the device I/O seam: every control code is answered
// from the stream, written over the start of the buffer it was handed (the
// rest keeps what the caller put there), as a driver does.
class StreamDeviceIo : public platform::DeviceIo {
public:
    // With `cissData`, a controller pass-through request (the CISS
    // miniport buffer) takes its answer as the data the controller returns:
    // the request's header comes back with a good status and the answer
    // over the start of the data area, or, for an answer that fails, with
    // CHECK CONDITION and ILLEGAL REQUEST sense. Every other request is
    // answered over the start of its buffer.
    explicit StreamDeviceIo(AnswerStream& stream, bool cissData = false)
        : stream(stream), cissData(cissData), previous(platform::setDeviceIo(this)) {}
    ~StreamDeviceIo() override { platform::setDeviceIo(previous); }

    platform::DeviceHandle createFileA(const std::string& path, std::uint32_t access,
                                       std::uint32_t share, std::uint32_t disposition,
                                       std::uint32_t flags, std::uint32_t& lastError) override {
        if (recordedAnswers() != nullptr)
            return below().createFileA(path, access, share, disposition, flags, lastError);
        lastError = 0;
        return 7;
    }
    bool deviceIoControl(platform::DeviceHandle handle, std::uint32_t code, void* in,
                         std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t& bytesReturned, std::uint32_t& lastError) override {
        if (recordedAnswers() != nullptr)
            return record(handle, code, in, inLength, out, outLength, bytesReturned, lastError);
        if (cissData && isCissRequest(code, out, outLength))
            return answerCiss(static_cast<std::uint8_t*>(out), outLength, bytesReturned, lastError);
        // The answer goes over the start of the buffer; the rest keeps what
        // the caller put there.
        std::vector<std::uint8_t> answer(outLength);
        std::uint32_t written = 0;
        const bool ok = stream.next(answer.data(), outLength, written);
        if (!ok) {
            bytesReturned = 0;
            lastError = platform::kDeviceErrorInvalidFunction;
            return false;
        }
        if (out != nullptr && written != 0)
            std::memcpy(out, answer.data(), written);
        bytesReturned = written;
        lastError = 0;
        return true;
    }
    bool closeHandle(platform::DeviceHandle handle) override {
        return recordedAnswers() != nullptr ? below().closeHandle(handle) : true;
    }

    static bool isCissRequest(std::uint32_t code, const void* buffer, std::uint32_t length) {
        using Interface::SysMod::CISS_PASS_THROUGH;
        if (code != Interface::SysMod::kIoctlScsiMiniport || buffer == nullptr ||
            length < sizeof(CISS_PASS_THROUGH))
            return false;
        CISS_PASS_THROUGH pt;
        std::memcpy(&pt, buffer, sizeof pt);
        return std::memcmp(pt.Header.Signature, Interface::SysMod::kCissSignature,
                           sizeof pt.Header.Signature - 1) == 0 &&
               pt.Header.ControlCode == Interface::SysMod::kCissPassThroughCode;
    }

private:
    platform::DeviceIo& below() {
        return previous != nullptr ? *previous : platform::systemDeviceIo();
    }

    // The machine's answer, recorded as the stream gives it back: a CISS
    // request's data area when its status is good, else a failure; any other
    // request's bytes returned.
    bool record(platform::DeviceHandle handle, std::uint32_t code, void* in, std::uint32_t inLength,
                void* out, std::uint32_t outLength, std::uint32_t& bytesReturned,
                std::uint32_t& lastError) {
        const bool ciss = cissData && isCissRequest(code, out, outLength);
        const bool ok = below().deviceIoControl(handle, code, in, inLength, out, outLength,
                                                bytesReturned, lastError);
        const auto* bytes = static_cast<const std::uint8_t*>(out);
        if (ciss) {
            using Interface::SysMod::CISS_PASS_THROUGH;
            CISS_PASS_THROUGH pt;
            std::memcpy(&pt, out, sizeof pt);
            const bool good = ok && pt.ScsiStatus == 0 && pt.CommandStatus == 0;
            const bool dataIn = pt.Direction == Interface::SysMod::kCissDirectionIn;
            if (!good && ok && pt.ScsiStatus == 2 && (pt.SenseData[0] & 0x7F) == 0x70)
                recordCheckCondition(pt.SenseData[2] & 15, pt.SenseData[12], pt.SenseData[13]);
            else
                recordAnswer(good, bytes + sizeof pt,
                             dataIn ? outLength - static_cast<std::uint32_t>(sizeof pt) : 0);
        } else {
            recordAnswer(ok, bytes, ok && bytes != nullptr ? std::min(bytesReturned, outLength) : 0,
                         true);
        }
        return ok;
    }

    bool answerCiss(std::uint8_t* buffer, std::uint32_t length, std::uint32_t& bytesReturned,
                    std::uint32_t& lastError) {
        using Interface::SysMod::CISS_PASS_THROUGH;
        CISS_PASS_THROUGH pt;
        std::memcpy(&pt, buffer, sizeof pt);
        const std::uint32_t room = length - static_cast<std::uint32_t>(sizeof pt);
        std::vector<std::uint8_t> answer(room);
        std::uint32_t written = 0;
        const bool ok = stream.next(answer.data(), room, written);
        pt.Header.ReturnCode = 0;
        std::memset(pt.SenseData, 0, sizeof pt.SenseData);
        if (ok) {
            pt.ScsiStatus = 0;
            pt.CommandStatus = 0;
            if (pt.Direction == Interface::SysMod::kCissDirectionIn && written != 0)
                std::memcpy(buffer + sizeof pt, answer.data(), written);
        } else {
            pt.ScsiStatus = 2;
            pt.CommandStatus = 1;
            pt.SenseData[0] = 0x70;
            pt.SenseData[2] = 5;
            pt.SenseData[12] = 0x20;
            std::uint8_t key = 0;
            std::uint8_t asc = 0;
            std::uint8_t ascq = 0;
            if (stream.failureSense(key, asc, ascq)) {
                pt.SenseData[2] = key;
                pt.SenseData[7] = 10;
                pt.SenseData[12] = asc;
                pt.SenseData[13] = ascq;
            }
        }
        std::memcpy(buffer, &pt, sizeof pt);
        bytesReturned = length;
        lastError = 0;
        return true;
    }

    AnswerStream& stream;
    bool cissData;
    platform::DeviceIo* previous;
};

// While it lives, the waits of the command layer (retry pauses, the pause
// between phys of a discovery walk, Common::Sleep) take no time: a fuzzer's
// answers ask for retries far more often than a device does.
class NoWaits {
public:
    NoWaits()
        : sleep(Common::SetSleepFunction(&skip)),
          discoverWait(Interface::SysMod::SetDiscoverWait(&skip)),
          retrySleep(Interface::SysMod::SetRetrySleep(&skip)) {}
    ~NoWaits() {
        Common::SetSleepFunction(sleep);
        Interface::SysMod::SetDiscoverWait(discoverWait);
        Interface::SysMod::SetRetrySleep(retrySleep);
    }
    NoWaits(const NoWaits&) = delete;
    NoWaits& operator=(const NoWaits&) = delete;

private:
    static void skip(std::uint32_t) {}
    Common::SleepFunction sleep;
    Interface::SysMod::DiscoverWaitFunction discoverWait;
    Interface::SysMod::RetrySleepFunction retrySleep;
};

// While it lives, and for an input of odd length (about half of what a
// fuzzer tries), the debug log is on for every category: the dumps and traces
// that print lengths and bytes taken from an answer format the fuzzed
// answers. Its text goes nowhere, but every byte of it is read. A seed has a
// twin one byte longer (a trailing byte too short to be an answer) to replay
// the same answers with the log on.
class DebugLogShare {
public:
    explicit DebugLogShare(std::size_t inputSize) {
        if (inputSize % 2 == 1) {
            sink = Common::shared_ptr<Common::OutputStream>(new Sink);
            Common::DebugLog::AddOutputStream(0xFFFFFFFFu, sink);
        }
    }
    ~DebugLogShare() {
        if (sink)
            Common::DebugLog::RemoveOutputStream(sink);
    }
    DebugLogShare(const DebugLogShare&) = delete;
    DebugLogShare& operator=(const DebugLogShare&) = delete;

private:
    class Sink : public Common::OutputStream {
    public:
        void WriteData(const char* data, std::size_t& length) override {
            for (std::size_t i = 0; i < length; ++i)
                sum += static_cast<unsigned char>(data[i]);
        }
        unsigned sum = 0;
    };
    Common::shared_ptr<Common::OutputStream> sink;
};

} // namespace cpfuzz
