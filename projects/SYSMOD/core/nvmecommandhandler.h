#pragma once

// NVMe admin commands through the NVMe miniport's pass-through: one
// submission entry in, the completion entry and the data back, in one
// IOCTL_SCSI_MINIPORT buffer with the signature "NvmeMini".

#include "projects/SYSMOD/core/devicenode.h"
#include "projects/SYSMOD/core/miniportbuffers.h"

#include <cstddef>
#include <cstdint>

namespace Interface {
namespace SysMod {

constexpr char kNvmeSignature[] = "NvmeMini";
constexpr std::uint32_t kNvmePassThroughCode = 0xE0002000u;

// Values of NVME_PASS_THROUGH::Direction.
constexpr std::uint32_t kNvmeNoData = 0;
constexpr std::uint32_t kNvmeToDevice = 1;
constexpr std::uint32_t kNvmeFromDevice = 2;
constexpr std::uint32_t kNvmeBothWays = 3;

#pragma pack(push, 1)

// The fixed part of the pass-through; the data follows it.
struct NVME_PASS_THROUGH {
    SRB_IO_CONTROL Header;
    std::uint32_t VendorSpecific[6];
    std::uint32_t Command[16];   // the submission entry
    std::uint32_t Completion[4]; // written by the driver
    std::uint32_t Direction;
    std::uint32_t QueueId;
    std::uint32_t DataBufferLength; // bytes of data sent to the device
    std::uint32_t MetaDataLength;
    std::uint32_t ReturnBufferLength; // bytes the driver may write back
};

#pragma pack(pop)

static_assert(sizeof(NVME_PASS_THROUGH) == 152, "NVMe pass-through size");
static_assert(offsetof(NVME_PASS_THROUGH, VendorSpecific) == 28, "NVMe pass-through layout");
static_assert(offsetof(NVME_PASS_THROUGH, Command) == 52, "NVMe pass-through layout");
static_assert(offsetof(NVME_PASS_THROUGH, Completion) == 116, "NVMe pass-through layout");
static_assert(offsetof(NVME_PASS_THROUGH, Direction) == 132, "NVMe pass-through layout");
static_assert(offsetof(NVME_PASS_THROUGH, QueueId) == 136, "NVMe pass-through layout");
static_assert(offsetof(NVME_PASS_THROUGH, DataBufferLength) == 140, "NVMe pass-through layout");
static_assert(offsetof(NVME_PASS_THROUGH, MetaDataLength) == 144, "NVMe pass-through layout");
static_assert(offsetof(NVME_PASS_THROUGH, ReturnBufferLength) == 148, "NVMe layout");

// The completion status of dword 3: status code and status code type.
inline std::uint16_t NvmeCompletionStatus(std::uint32_t dword3) {
    return static_cast<std::uint16_t>((dword3 >> 17) & 0x7FF);
}

// One admin command. True when the control call succeeded and the completion
// status is 0; a status that is not 0 goes to nvmeStatus (status code | type
// << 8). Data comes back for the transfer kinds 0 and 4.
bool SendNVMECommandEx(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint8_t transferKind,
                       const std::uint8_t* submissionEntry, std::uint32_t queueId,
                       std::uint8_t* data, std::uint32_t dataLength, std::uint32_t timeout,
                       std::uint16_t& nvmeStatus);

} // namespace SysMod
} // namespace Interface
