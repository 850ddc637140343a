#pragma once

// Shared pieces of the drive flash operations: strict argument texts, the
// largest transfer a drive's controller takes, and the status dump of one
// WRITE BUFFER command.

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/attributevalue.h"
#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/device.h"

namespace Operations {
namespace DriveFlash {

constexpr std::uint32_t kMax24 = 0xFFFFFF;
constexpr std::uint32_t kLimitedTransferSize = 0x3F000;
// Seconds every flash command may take; the NVMe commit's value serves them
// all.
constexpr std::uint32_t kFlashCommandTimeout = kFirmwareCommandTimeout;

// A decimal text of digits only whose value is at most `maximum`; a text that
// would wrap (such as "263" for an 8-bit field) is refused, not truncated.
bool ParseDecimal(const std::string& text, std::uint64_t maximum, std::uint64_t& value);

// 258048 when the drive's array controller runs one of the older RAID stack's
// drivers; else 16777215, also for a drive without a controller.
std::uint32_t MaximumTransferSize(Common::shared_ptr<Core::Device> drive);

// True when every offset and length of the segments of an image of `size`
// bytes in `transfer`-byte pieces fits the 24-bit WRITE BUFFER fields.
bool SegmentsFit24(std::uint32_t size, std::uint32_t transfer);

// Writes the command's low-level status, command status, SCSI status and
// sense bytes to the debug log in one entry.
void LogCommandDump(FlashPhysicalDriveFirmware& command);

// Pieces of the operations' argument schemas: a single absolute class, one
// of its instances, and the largest value a numeric class takes.
using CapabilityNode = Common::shared_ptr<Core::Capability>;
CapabilityNode MakeClass(const char* name, const char* type, const char* range);
CapabilityNode MakeInstance(const Core::AttributeValue& value, bool isDefault, bool isCurrent);
void PublishMaximum(Core::Capability& node, const std::string& text);

// The visited device's shared handle; a device that has none yet is copied.
Common::shared_ptr<Core::Device> SharedDevice(Core::Device& device);

} // namespace DriveFlash
} // namespace Operations
