#pragma once

#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/devicenode.h"
#include "projects/SYSMOD/core/miniportbuffers.h"

#include <cstdint>

namespace Interface {
namespace SysMod {

// A SCSI request block carried to bus/target/LUN behind a SIS adapter. True
// when the request was valid, the control call succeeded and the SRB status
// says the device executed the command (success, a SCSI status for the caller
// to judge, or a short transfer). The optional lastError receives the control
// call's error, or 13 (ERROR_INVALID_DATA) when the answer does not fit, or
// 87 (ERROR_INVALID_PARAMETER) for a request that cannot be built.
bool SendSISSCSIRequest(DeviceNode& node, std::uint8_t bus, std::uint8_t target, std::uint8_t lun,
                        std::uint8_t cdbLength, const std::uint8_t* cdb,
                        std::uint32_t& bytesTransferred, std::uint8_t* data,
                        std::uint32_t dataLength, std::uint8_t transferKind,
                        std::uint32_t& senseLength, std::uint8_t* sense,
                        std::uint32_t senseCapacity, std::uint8_t& scsiStatus,
                        std::uint8_t& srbStatus, std::uint32_t* lastError = nullptr);

// The adapter opening sequence; true whenever the first exchange succeeded.
bool OpenSISAdapter(DeviceNode& node, std::uint32_t& value1, std::uint32_t& value2);

// A firmware interface block: the FIB carries its size in the 16-bit field at
// its byte 10. The reply (at most replyLength bytes of it) is copied into
// reply; bytesReturned is the driver's reply size.
bool SendSISFib(DeviceNode& node, const std::uint8_t* fib, std::uint32_t extraInputLength,
                std::uint8_t* reply, std::uint32_t replyLength, std::uint32_t& bytesReturned,
                std::uint32_t& lastError);

// Gives a SIS adapter its "SCSI:" bus ":" target ":" LUN address in lines 21
// and 24. Any failure returns false and leaves the lines unchanged.
bool ProbeSISAddress(DeviceAddressLines& lines);

// The one-byte control request; true exactly when the miniport answers
// ReturnCode 1.
bool SendSISControl(const DeviceAddress& address, std::uint8_t argument);

} // namespace SysMod
} // namespace Interface
