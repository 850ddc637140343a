#include "sim/devices/NvmeInterface.h"

#include "platform/DeviceIo.h"
#include "projects/SYSMOD/core/nvmecommandhandler.h"
#include "projects/SYSMOD/core/windowsnvme.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace devices {

using namespace Interface::SysMod;

namespace {

constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint8_t kFirmwareImageDownload = 0x11;

// The NVMe miniport ("NvmeMini"): the pass-through of one admin command.
class NvmeInterface : public DriverInterface {
public:
    explicit NvmeInterface(const NvmeDrive& d) : drive(d) {}

    std::vector<std::string> signatures() const override { return {kNvmeSignature}; }

    std::uint32_t miniport(MiniportRequest& r) override {
        // No miniport takes the pass-through; the storage query still answers.
        if (drive.passThroughFails)
            return platform::kDeviceErrorInvalidFunction;
        const std::uint32_t fixed = sizeof(NVME_PASS_THROUGH);
        if (r.header.ControlCode != kNvmePassThroughCode)
            return platform::kDeviceErrorInvalidFunction;
        const std::uint32_t end =
            static_cast<std::uint32_t>(sizeof(SRB_IO_CONTROL)) + r.header.Length;
        if (end < fixed)
            return platform::kDeviceErrorInvalidParameter;
        NVME_PASS_THROUGH pt;
        std::memcpy(&pt, r.buffer, fixed);
        if (pt.ReturnBufferLength > end || pt.DataBufferLength > end - fixed)
            return platform::kDeviceErrorInvalidParameter;
        // The driver writes data back only into what it may return.
        const std::uint32_t room =
            pt.ReturnBufferLength > fixed ? pt.ReturnBufferLength - fixed : 0;
        std::uint8_t entry[64];
        std::memcpy(entry, pt.Command, sizeof entry);
        if (const std::uint32_t error = nvmeDriveReach(drive, entry[0] == kFirmwareImageDownload))
            return error;
        pt.Completion[3] = answerNvmeAdmin(drive, entry, r.buffer + fixed, room);
        std::memcpy(r.buffer, &pt, fixed);
        r.returned = std::max(pt.ReturnBufferLength, fixed);
        r.setReturnCode(0);
        return 0;
    }

private:
    const NvmeDrive& drive;
};

} // namespace

// The drive is decoded by the adapter, which also answers its storage query.
std::unique_ptr<DriverInterface> makeNvmeInterface(Adapter& adapter, const Fields&) {
    return std::unique_ptr<DriverInterface>(new NvmeInterface(*adapter.nvme()));
}

std::uint32_t nvmeDriveReach(const NvmeDrive& drive, bool segment) {
    switch (drive.interruption.command(segment)) {
    case DownloadInterruption::Effect::none:
        return 0;
    case DownloadInterruption::Effect::absent:
        return kErrorDeviceNotConnected;
    case DownloadInterruption::Effect::noAnswer:
    case DownloadInterruption::Effect::powerLost:
        // The command in flight never completes; with the power gone the
        // machine fails the call before its caller sees this.
        return kErrorSemTimeout;
    }
    return 0;
}

std::uint32_t answerStorageQuery(const NvmeDrive& drive, std::uint8_t* buffer, std::uint32_t size,
                                 std::uint32_t& returned) {
    returned = 0;
    const std::uint32_t head = offsetof(STORAGE_PROTOCOL_QUERY_BUFFER, ProtocolData);
    if (size < head)
        return platform::kDeviceErrorInvalidParameter;
    STORAGE_PROTOCOL_QUERY_BUFFER q;
    std::memcpy(&q, buffer, head);
    const STORAGE_PROTOCOL_SPECIFIC_DATA& s = q.ProtocolSpecific;
    if (q.PropertyId != kStorageAdapterProtocolSpecificProperty ||
        q.QueryType != kPropertyStandardQuery || s.ProtocolType != kProtocolTypeNvme ||
        s.ProtocolDataOffset != sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA) ||
        s.ProtocolDataLength > size - head)
        return platform::kDeviceErrorInvalidParameter;
    std::vector<std::uint8_t> answer;
    if (s.DataType == kNvmeDataTypeIdentify && s.ProtocolDataRequestValue == 1)
        answer = nvmeIdentifyController(drive);
    else if (s.DataType == kNvmeDataTypeIdentify && s.ProtocolDataRequestValue == 0 &&
             s.ProtocolDataRequestSubValue == 1)
        answer = nvmeIdentifyNamespace(drive);
    else if (s.DataType == kNvmeDataTypeLogPage && s.ProtocolDataRequestValue == 2)
        answer = nvmeHealthLog(drive);
    else
        return platform::kDeviceErrorInvalidParameter;
    // A fault aimed at one opcode hits that pass-through alone; the
    // storage query still answers.
    if ((drive.faultType || drive.faultCode) && drive.faultAnyOpcode)
        return kErrorGenFailure;
    const std::uint32_t n =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(answer.size()), s.ProtocolDataLength);
    // The answer is a protocol data descriptor: version and size, then the
    // record as it came in.
    q.PropertyId = kProtocolDataDescriptorSize;
    q.QueryType = kProtocolDataDescriptorSize;
    q.ProtocolSpecific.ProtocolDataLength = n;
    std::memcpy(buffer, &q, head);
    std::memcpy(buffer + head, answer.data(), n);
    returned = head + n;
    return 0;
}

} // namespace devices
} // namespace sim
