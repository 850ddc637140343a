/*
 * Helpers used by the schema device classes. They set text attributes, take a key prefix from the
 * controller found above a device's parent, and run a CRC-32 through zlib over a buffer of any
 * size_t length.
 */
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

#include <zlib.h>

#include <utility>

#include "projects/QUORMOD/core/attributevalue.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Schema {

void PublishText(Core::AttributeSource& device, const char* name, std::string text) {
    device.SetAttribute(Core::Attribute(name, Core::AttributeValue(std::move(text))));
}

std::string ControllerKeyFromParent(Core::Device& device) {
    Common::shared_ptr<Core::Device> controller =
        Operations::FindParentController(device.GetParent());
    // The id is empty when the device has no parent or no controller is found, so a key built on
    // it starts with its own separator.
    return controller ? controller->GetUniqueId() : std::string();
}

std::string ArrayControllerKeyFromParent(Core::Device& device) {
    Common::shared_ptr<Core::Device> controller =
        Operations::FindParentArrayController(device.GetParent());
    return controller ? controller->GetUniqueId() : std::string();
}

std::uint32_t Crc32(std::uint32_t crc, const void* bytes, std::size_t length) {
    uLong value = crc;
    const Bytef* next = static_cast<const Bytef*>(bytes);
    // zlib takes lengths of at most 32 bits per call.
    while (length > 0) {
        // Each call gets at most 0x40000000 bytes, each continuing from the previous value. 3 GiB
        // takes three calls and gives the same CRC as a single pass.
        uInt chunk = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        value = crc32(value, next, chunk);
        next += chunk;
        length -= chunk;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace Schema
