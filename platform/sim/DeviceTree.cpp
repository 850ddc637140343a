/*
 * Answers device-tree queries from the device-node section of the current simulated machine,
 * without changing it. Nodes are named by numbers looked up with node(), a parent of 0 marks a
 * root, and children are kept in order in the parent's list, which getChild and getSibling walk.
 * Property values are encoded as little-endian UTF-16 or 32-bit bytes and handed out by answer,
 * which always reports the byte size and copies only when the buffer is big enough. Interface
 * paths come from two lists, disk and general, each pairing a path with a node number.
 * systemDeviceTree hands every caller one shared SimDeviceTree.
 */
#include "platform/DeviceTree.h"

#include "platform/Module.h"
#include "platform/WideText.h"
#include "sim/DeviceNodesSection.h"
#include "sim/Utf16Text.h"

#include <cstring>

namespace platform {

namespace {

using sim::DeviceNodesSection;

// Looked up on every call, so each answer reflects the machine currently loaded.
const DeviceNodesSection& nodes() {
    return sim::Machine::instance().model<DeviceNodesSection>();
}

// Writes a value the way the Configuration Manager does: the size is always
// given back, the bytes only when they fit.
std::uint32_t answer(std::uint32_t valueType, const std::vector<std::uint8_t>& bytes,
                     std::uint32_t& type, void* buffer, std::uint32_t& size) {
    const auto needed = static_cast<std::uint32_t>(bytes.size());
    type = valueType;
    // size comes in as the buffer's byte capacity: with size 4 and 10 bytes needed, size becomes
    // 10 and nothing is copied.
    if (!buffer || size < needed) {
        size = needed;
        return kCrBufferSmall;
    }
    std::memcpy(buffer, bytes.data(), needed);
    size = needed;
    return kCrSuccess;
}

// Each UTF-16 unit is written low byte first, then a two-byte terminator: "ab" gives 61 00 62 00
// 00 00.
void appendText(std::vector<std::uint8_t>& bytes, const std::string& text) {
    const std::u16string wide = simtext::fromUtf8(text);
    for (char16_t c : wide) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
}

std::uint32_t textValue(bool present, const std::string& text, std::uint32_t& type, void* buffer,
                        std::uint32_t& size) {
    // An absent value leaves type and size untouched.
    if (!present)
        return kCrNoSuchValue;
    std::vector<std::uint8_t> bytes;
    appendText(bytes, text);
    return answer(kDevPropTypeString, bytes, type, buffer, size);
}

std::uint32_t property(const DeviceNodesSection::Node& node, DevProperty key, std::uint32_t& type,
                       void* buffer, std::uint32_t& size) {
    switch (key) {
    case DevProperty::InstanceId:
        return textValue(true, node.instanceId, type, buffer, size);
    case DevProperty::HardwareIds: {
        if (node.hardwareIds.empty())
            return kCrNoSuchValue;
        std::vector<std::uint8_t> bytes;
        // Each ID carries its own terminator and one more ends the list: "A", "B" give 10 bytes.
        for (const std::string& id : node.hardwareIds)
            appendText(bytes, id);
        bytes.push_back(0);
        bytes.push_back(0);
        return answer(kDevPropTypeStringList, bytes, type, buffer, size);
    }
    case DevProperty::Service:
        return textValue(node.hasService, node.service, type, buffer, size);
    case DevProperty::DriverVersion:
        return textValue(node.hasDriverVersion, node.driverVersion, type, buffer, size);
    case DevProperty::DeviceDesc:
        return textValue(node.hasDescription, node.description, type, buffer, size);
    case DevProperty::LocationInfo:
        return textValue(node.hasLocation, node.location, type, buffer, size);
    case DevProperty::UINumber: {
        if (!node.hasUiNumber)
            return kCrNoSuchValue;
        std::vector<std::uint8_t> bytes(4);
        // The four bytes are copied in the host's byte order.
        std::memcpy(bytes.data(), &node.uiNumber, 4);
        return answer(kDevPropTypeUint32, bytes, type, buffer, size);
    }
    }
    return kCrNoSuchValue;
}

const std::vector<std::pair<std::string, std::uint32_t>>& interfacesOf(DeviceInterfaceClass cls) {
    // Every class other than Disk reads the general list.
    return cls == DeviceInterfaceClass::Disk ? nodes().diskInterfaces() : nodes().interfaces();
}

class SimDeviceTree : public DeviceTree {
public:
    std::uint32_t getDeviceInterfaceListSize(DeviceInterfaceClass cls,
                                             std::uint32_t& length) override {
        // Counts UTF-16 units: 1 for the final terminator plus each path and its terminator, so
        // paths of 3 and 5 units give 11, and an empty list gives 1.
        std::uint32_t n = 1;
        for (const auto& entry : interfacesOf(cls))
            n += static_cast<std::uint32_t>(simtext::fromUtf8(entry.first).size() + 1);
        length = n;
        return kCrSuccess;
    }
    std::uint32_t getDeviceInterfaceList(DeviceInterfaceClass cls, char16_t* buffer,
                                         std::uint32_t length) override {
        if (!buffer)
            return kCrInvalidPointer;
        std::u16string list;
        for (const auto& entry : interfacesOf(cls)) {
            list += simtext::fromUtf8(entry.first);
            list.push_back(0);
        }
        list.push_back(0);
        // length is in characters, not bytes.
        if (list.size() > length)
            return kCrBufferSmall;
        std::memcpy(buffer, list.data(), list.size() * sizeof(char16_t));
        return kCrSuccess;
    }
    std::uint32_t getDeviceInterfaceProperty(const std::u16string& path, DevProperty key,
                                             std::uint32_t& type, void* buffer,
                                             std::uint32_t& size) override {
        // Paths match without regard to ASCII case; the storage-port list is searched before the
        // disk list and the first match answers.
        const std::string wanted = simtext::upperAscii(platform::wideToUtf8(path));
        for (const auto cls : {DeviceInterfaceClass::StoragePort, DeviceInterfaceClass::Disk})
            for (const auto& entry : interfacesOf(cls))
                if (simtext::upperAscii(entry.first) == wanted)
                    return property(*nodes().node(entry.second), key, type, buffer, size);
        return kCrNoSuchDeviceInterface;
    }
    std::uint32_t locateDevNode(DevInst& node, const std::u16string& instanceId) override {
        // A zero handle means the instance ID was not found.
        node = nodes().find(platform::wideToUtf8(instanceId));
        return node ? kCrSuccess : kCrNoSuchDevNode;
    }
    std::uint32_t getDevNodeProperty(DevInst node, DevProperty key, std::uint32_t& type,
                                     void* buffer, std::uint32_t& size) override {
        const auto* n = nodes().node(node);
        if (!n)
            return kCrInvalidDevNode;
        return property(*n, key, type, buffer, size);
    }
    std::uint32_t getChild(DevInst& child, DevInst node) override {
        const auto* n = nodes().node(node);
        if (!n)
            return kCrInvalidDevNode;
        if (n->children.empty())
            return kCrNoSuchDevNode;
        child = static_cast<DevInst>(n->children.front());
        return kCrSuccess;
    }
    std::uint32_t getSibling(DevInst& sibling, DevInst node) override {
        const auto* n = nodes().node(node);
        if (!n)
            return kCrInvalidDevNode;
        const auto* parent = nodes().node(static_cast<std::uint32_t>(n->parent));
        if (!parent)
            return kCrNoSuchDevNode;
        // Stops before the last child, which has no next sibling; a node not in its parent's list
        // also gives no such node.
        for (std::size_t i = 0; i + 1 < parent->children.size(); ++i)
            if (parent->children[i] == node) {
                sibling = static_cast<DevInst>(parent->children[i + 1]);
                return kCrSuccess;
            }
        return kCrNoSuchDevNode;
    }
    std::uint32_t getParent(DevInst& parent, DevInst node) override {
        const auto* n = nodes().node(node);
        if (!n)
            return kCrInvalidDevNode;
        // A parent of 0 marks a root node.
        if (n->parent == 0)
            return kCrNoSuchDevNode;
        parent = static_cast<DevInst>(n->parent);
        return kCrSuccess;
    }
    std::uint32_t getDeviceIdSize(std::uint32_t& length, DevInst node) override {
        const auto* n = nodes().node(node);
        if (!n)
            return kCrInvalidDevNode;
        // Counts UTF-16 units without the terminator.
        length = static_cast<std::uint32_t>(simtext::fromUtf8(n->instanceId).size());
        return kCrSuccess;
    }
    std::uint32_t getDeviceId(DevInst node, char16_t* buffer, std::uint32_t length) override {
        const auto* n = nodes().node(node);
        if (!n)
            return kCrInvalidDevNode;
        if (!buffer)
            return kCrInvalidPointer;
        const std::u16string id = simtext::fromUtf8(n->instanceId);
        // A buffer exactly the ID's length succeeds without a terminator; the terminator is
        // written only when room is left.
        if (id.size() > length)
            return kCrBufferSmall;
        std::memcpy(buffer, id.data(), id.size() * sizeof(char16_t));
        if (id.size() < length)
            buffer[id.size()] = 0;
        return kCrSuccess;
    }
};

} // namespace

// One tree shared by every caller.
DeviceTree& systemDeviceTree() {
    static platform::LibraryStatic<SimDeviceTree> tree;
    return *tree;
}

} // namespace platform
