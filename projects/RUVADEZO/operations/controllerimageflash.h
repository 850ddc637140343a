#pragma once

// Shared pieces of the operations that hand a small image, held in the
// caller's memory, to something an array controller reaches in one
// controller write: a backplane's NVRAM, the cache module, a drive carrier.

#include <cstdint>
#include <initializer_list>

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/attributesource.h"
#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperation.h"

namespace Operations {
namespace ControllerImage {

// The largest image one controller write carries: the CDB's transfer length
// is 16 bits wide, and the transport refuses a longer send without a status
// of its own, which would read as a failing device.
constexpr std::uint32_t kMaxImageSize = 0xFFFF;

// Reads the image's address and size arguments. Each one missing is
// ARGUMENT_MISSING naming it; an address that is not a non-zero decimal, or a
// size that is not a decimal from 1 to kMaxImageSize, is ARGUMENT_INVALID
// naming that argument; false then, and false without a look at the
// arguments when `result` already failed.
bool ReadImageArguments(Core::DeviceOperation& operation, const char* addressName,
                        const char* sizeName, const std::uint8_t*& image, std::uint32_t& size,
                        Core::OperationReturn& result);

// True when the device's controller firmware family is one of `families`.
bool HasFirmwareFamily(Core::Device& device, std::initializer_list<const char*> families);

// The argument schema of an operation announcing one image file: a single
// absolute FILE class of open range holding the empty text as default.
Common::shared_ptr<Core::Capability> FirmwareFileSchema(const char* name);

} // namespace ControllerImage
} // namespace Operations
