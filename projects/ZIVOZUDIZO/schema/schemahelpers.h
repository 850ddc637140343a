#pragma once

// Small helpers shared by the device classes.

#include <cstdint>
#include <string>

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"

namespace Schema {

// Sets a text attribute on the device.
void PublishText(Core::AttributeSource& device, const char* name, std::string text);

// The unique id of the controller above the device (searched from its
// parent), or the empty text when the device has no parent or no controller
// is found: a key then starts from nothing rather than failing.
std::string ControllerKeyFromParent(Core::Device& device);
// The same with the array-controller search.
std::string ArrayControllerKeyFromParent(Core::Device& device);

// CRC-32 (the zlib polynomial) over the bytes, continued from `crc`.
std::uint32_t Crc32(std::uint32_t crc, const void* bytes, std::size_t length);

} // namespace Schema
