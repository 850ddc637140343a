/*
 * Builds the simulated Plug and Play device tree from the "pnp" section's device list, in two
 * passes. The first pass numbers each entry from 1, fills its node, indexes its instance id in
 * upper case and collects its interface paths. The second pass resolves each named parent through
 * find and links child and parent in both directions. A duplicate instance id, or a parent that is
 * missing or is the entry itself, is reported through fail.
 */
#include "sim/DeviceNodesSection.h"

#include "sim/Utf16Text.h"

namespace sim {

const std::size_t DeviceNodesSection::kSlot = registerSection<DeviceNodesSection>();

namespace {

std::string upper(const std::string& text) {
    return platform::simtext::upperAscii(text);
}

} // namespace

DeviceNodesSection::DeviceNodesSection(const SectionSource& source) {
    const Fields pnp = source.object();
    const std::vector<Fields> entries = pnp.list("devices");
    std::vector<std::string> parents;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Fields& d = entries[i];
        Node node;
        // The same default the device-setup calls give a device without one.
        node.instanceId = d.text("instanceId");
        if (node.instanceId.empty())
            node.instanceId = "PCI\\SIMDEV_" + std::to_string(i) + "\\0";
        node.hardwareIds = d.texts("hardwareIds");
        if ((node.hasService = d.given("service")))
            node.service = d.text("service");
        if ((node.hasDescription = d.given("description")))
            node.description = d.text("description");
        if ((node.hasLocation = d.given("location")))
            node.location = d.text("location");
        if ((node.hasDriverVersion = d.given("driverVersion")))
            node.driverVersion = d.text("driverVersion");
        if ((node.hasUiNumber = d.given("uiNumber")))
            node.uiNumber = static_cast<std::uint32_t>(d.number("uiNumber", 0, 0xFFFFFFFFu));
        node.interfaces = d.texts("interfaces");
        node.diskInterfaces = d.texts("diskInterfaces");
        // Parent names are only recorded here, because a parent may be listed after its child; the
        // second loop resolves them.
        parents.push_back(d.text("parent"));
        // The number is the node's 1-based position, taken before the push, so the first entry
        // gets 1.
        const std::uint32_t number = static_cast<std::uint32_t>(nodes.size() + 1);
        // Keys are stored in upper case, so ids that differ only in letter case count as
        // duplicates.
        if (!byInstanceId.emplace(upper(node.instanceId), number).second)
            d.fail("instanceId", "names a device listed before");
        for (const std::string& path : node.interfaces)
            paths.emplace_back(path, number);
        for (const std::string& path : node.diskInterfaces)
            diskPaths.emplace_back(path, number);
        nodes.push_back(std::move(node));
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (parents[i].empty())
            continue;
        const std::uint32_t parent = find(parents[i]);
        // A result of 0 means no listed device has that id; i + 1 means the entry names itself.
        if (parent == 0 || parent == i + 1)
            entries[i].fail("parent", "names no other listed device");
        nodes[i].parent = parent;
        // Children are appended in the listing order of the children.
        nodes[parent - 1].children.push_back(i + 1);
    }
}

const DeviceNodesSection::Node* DeviceNodesSection::node(std::uint32_t number) const {
    // Any number outside 1 to the node count, including 0, gives null.
    return number >= 1 && number <= nodes.size() ? &nodes[number - 1] : nullptr;
}

std::uint32_t DeviceNodesSection::find(const std::string& instanceId) const {
    // The lookup is upper-cased to match the stored keys, so any letter case finds the node.
    auto it = byInstanceId.find(upper(instanceId));
    return it == byInstanceId.end() ? 0 : it->second;
}

} // namespace sim
