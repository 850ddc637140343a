/*
 * Builds one slot device for each SMBIOS System Slots structure and publishes it under the server
 * being visited. The visit walks the structures with the publisher's cursor and names each slot
 * from its designation string. It reads fixed offsets through byte and word helpers that only read
 * inside the formatted area, so a field that a short structure cannot hold is never published.
 */
#include "projects/ZIVOZUDIZO/operations/discoverslot.h"

#include <cstdint>

#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/serversmbiosinfopublisher.h"
#include "projects/ZIVOZUDIZO/schema/slot.h"

namespace Operations {

namespace {

namespace SL = Interface::ZivozudIzo::Slot;

// Offsets of the System Slots structure (SMBIOS type 9).
constexpr std::uint8_t kSystemSlots = 9;
// kSlotId and kSegment are word fields, so the byte at offset plus one must also lie inside the
// formatted area before either is published.
constexpr std::size_t kDesignation = 4;
constexpr std::size_t kSlotType = 5;
constexpr std::size_t kCurrentUsage = 7;
constexpr std::size_t kSlotId = 9;
constexpr std::size_t kSegment = 13;
constexpr std::size_t kBus = 15;
constexpr std::size_t kDeviceFunction = 16;
// Only this current-usage value marks a slot as in use; any other value, or a missing usage byte,
// reads as not in use.
constexpr std::uint8_t kUsageInUse = 4;

void SlotPublish(Core::Device& slot, const char* name, const Core::AttributeValue& value) {
    Core::AttributePublisher::PublishNonEmpty(slot, Core::Attribute(name, value), false);
}

// A little-endian 16-bit field, only when both bytes lie inside the
// structure's formatted area.
bool GetWord(const std::uint8_t* structure, std::size_t offset, std::uint16_t& value) {
    std::uint8_t low = 0, high = 0;
    if (!ServerSMBIOSInfoPublisher::GetByte(structure, offset, low) ||
        !ServerSMBIOSInfoPublisher::GetByte(structure, offset + 1, high)) {
        return false;
    }
    // Low byte first: bytes 0x34 then 0x12 give 0x1234.
    value = static_cast<std::uint16_t>(low | (high << 8));
    return true;
}

void PublishByte(Core::Device& slot, const char* name, const std::uint8_t* structure,
                 std::size_t offset) {
    std::uint8_t value = 0;
    if (ServerSMBIOSInfoPublisher::GetByte(structure, offset, value)) {
        // The cast picks the unsigned char AttributeValue overload explicitly.
        SlotPublish(slot, name, Core::AttributeValue(static_cast<unsigned char>(value)));
    }
}

void PublishWord(Core::Device& slot, const char* name, const std::uint8_t* structure,
                 std::size_t offset) {
    std::uint16_t value = 0;
    if (GetWord(structure, offset, value)) {
        SlotPublish(slot, name, Core::AttributeValue(static_cast<unsigned short>(value)));
    }
}

} // namespace

DiscoverSlot::DiscoverSlot() : Core::DeviceOperation(7) {}

DiscoverSlot::~DiscoverSlot() = default;

Core::OperationReturn DiscoverSlot::visit(Schema::Server& device) {
    ServerSMBIOSInfoPublisher publisher;
    const std::uint8_t* cursor = nullptr;
    // The cursor starts null and is passed back on each call; the loop stops at the first null
    // result, so a table with no type 9 structure publishes no slots.
    while (const std::uint8_t* structure = publisher.FindNextStructure(kSystemSlots, cursor)) {
        // A string number outside the string set gives the empty designation.
        const std::string designation = publisher.GetStringField(structure, kDesignation);
        Common::shared_ptr<Core::Device> slot(new Schema::Slot(designation));
        SlotPublish(*slot, SL::ATTR_NAME_SLOT_DESIGNATION, Core::AttributeValue(designation));
        std::uint8_t usage = 0;
        // Short-circuit: if the usage byte lies outside the formatted area, inUse is false and the
        // slot is still published as not in use rather than left without the attribute.
        const bool inUse = ServerSMBIOSInfoPublisher::GetByte(structure, kCurrentUsage, usage) &&
                           usage == kUsageInUse;
        SlotPublish(*slot, SL::ATTR_NAME_SLOT_IN_USE,
                    Core::AttributeValue(inUse ? SL::ATTR_VALUE_SLOT_IN_USE_TRUE
                                               : SL::ATTR_VALUE_SLOT_IN_USE_FALSE));
        // Older, shorter structures lack the later fields: those are not
        // published rather than read from the strings that follow.
        PublishByte(*slot, SL::ATTR_NAME_SLOT_TYPE, structure, kSlotType);
        PublishWord(*slot, SL::ATTR_NAME_SLOT_ID, structure, kSlotId);
        PublishByte(*slot, SL::ATTR_NAME_SLOT_BUS, structure, kBus);
        PublishByte(*slot, SL::ATTR_NAME_SLOT_DEVICE_FUNCTION, structure, kDeviceFunction);
        PublishWord(*slot, SL::ATTR_NAME_SLOT_SEGMENT_NUMBER, structure, kSegment);
        // Each slot is attached once its fields are set, one per structure, in table order.
        Core::DevicePublisher::PublishDevice(device, slot);
    }
    // Success is returned whether or not any slot was found.
    return Core::OperationReturn(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
}

std::string DiscoverSlot::GetOperationName() {
    return Interface::ZivozudIzo::Slot::OPERATION_DISCOVER_SLOTS;
}

int DiscoverSlot::GetCategory() {
    return CATEGORY_DISCOVER;
}

} // namespace Operations
