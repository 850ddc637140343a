#pragma once

// A device layer that answers controller reads (CISS pass-through) with
// bytes a test gives, per opcode and request word, or fails them; it records
// every CDB sent. Runs in both builds; nothing reaches a device.

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/DeviceIo.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/miniportbuffers.h"

namespace BmicAnswer {

using Interface::SysMod::CISS_PASS_THROUGH;

// Answers a read with `answers[{opcode, request word}]`, else with
// `answer`; the rest of the buffer reads zero. `fail` fails every read with
// CHECK CONDITION, ILLEGAL REQUEST.
class AnswerDeviceIo : public platform::DeviceIo {
public:
    AnswerDeviceIo() : previous(platform::setDeviceIo(this)) {}
    ~AnswerDeviceIo() override { platform::setDeviceIo(previous); }
    platform::DeviceHandle createFileA(const std::string&, std::uint32_t, std::uint32_t,
                                       std::uint32_t, std::uint32_t,
                                       std::uint32_t& lastError) override {
        lastError = 0;
        return 7;
    }
    bool deviceIoControl(platform::DeviceHandle, std::uint32_t, void* in, std::uint32_t inLength,
                         void* out, std::uint32_t outLength, std::uint32_t& returned,
                         std::uint32_t& lastError) override {
        lastError = 0;
        returned = outLength;
        if (in == nullptr || out == nullptr || inLength < sizeof(CISS_PASS_THROUGH) ||
            outLength < sizeof(CISS_PASS_THROUGH))
            return true;
        if (out != in)
            std::memcpy(out, in, inLength < outLength ? inLength : outLength);
        CISS_PASS_THROUGH pt;
        std::memcpy(&pt, out, sizeof pt);
        cdbs.emplace_back(pt.Cdb, pt.Cdb + pt.CdbLength);
        pt.Header.ReturnCode = 0;
        const std::uint32_t word = static_cast<std::uint32_t>(pt.Cdb[2]) << 24 |
                                   static_cast<std::uint32_t>(pt.Cdb[3]) << 16 |
                                   static_cast<std::uint32_t>(pt.Cdb[4]) << 8 | pt.Cdb[5];
        const bool failed = fail || failOpcodes.count(pt.Cdb[6]) != 0 ||
                            failRequests.count({pt.Cdb[6], word}) != 0 ||
                            (failWhen && failWhen(cdbs.back()));
        pt.ScsiStatus = failed ? 2 : 0;
        pt.CommandStatus = 0;
        if (failed) {
            pt.SenseData[0] = 0x70;
            pt.SenseData[2] = 5;
            pt.SenseData[12] = 0x20;
        }
        std::memcpy(out, &pt, sizeof pt);
        auto* data = static_cast<std::uint8_t*>(out) + sizeof pt;
        const std::size_t room = outLength - sizeof pt;
        std::memset(data, 0, room);
        const auto given = answers.find({pt.Cdb[6], word});
        const std::vector<std::uint8_t>& bytes = given != answers.end() ? given->second : answer;
        if (!failed && !bytes.empty())
            std::memcpy(data, bytes.data(), bytes.size() < room ? bytes.size() : room);
        return true;
    }
    bool closeHandle(platform::DeviceHandle) override { return true; }

    std::vector<std::uint8_t> answer;
    std::map<std::pair<std::uint8_t, std::uint32_t>, std::vector<std::uint8_t>> answers;
    bool fail = false;
    // Opcodes failed the same way while the others are answered.
    std::set<std::uint8_t> failOpcodes;
    // Fails, the same way, the reads whose CDB it returns true for.
    std::function<bool(const std::vector<std::uint8_t>& cdb)> failWhen;
    // Single reads, by opcode and request word, failed the same way.
    std::set<std::pair<std::uint8_t, std::uint32_t>> failRequests;
    std::vector<std::vector<std::uint8_t>> cdbs;

private:
    platform::DeviceIo* previous;
};

using SensorDeviceIo = AnswerDeviceIo;

inline std::string ControllerAddress(const std::string& baseId) {
    Interface::SysMod::DeviceAddressLines lines;
    lines[Interface::SysMod::kLineBaseId] = baseId;
    lines[Interface::SysMod::kLineNodePath] = "\\\\.\\Scsi0:";
    lines[Interface::SysMod::kLineProtocol] = "0";
    lines[Interface::SysMod::kLineProtocolAddress] = "CISS:0000000000000000";
    lines[Interface::SysMod::kLineDeviceKind] = "ARRAY_CONTROLLER";
    lines[Interface::SysMod::kLineParentProtocolAddress] = "CISS:0000000000000000";
    return Interface::SysMod::JoinAddress(lines);
}

} // namespace BmicAnswer
