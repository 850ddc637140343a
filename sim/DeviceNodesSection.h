#pragma once

#include "sim/Machine.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

// The Plug and Play device nodes of the "pnp" section's `devices` list
// (schema-deviceNodes.md): the keys the device-tree calls read. The same
// entries carry the device-setup keys of schema-pnp.md.
class DeviceNodesSection : public Section {
public:
    static constexpr const char* kName = "pnp";
    static const std::size_t kSlot;

    struct Node {
        std::string instanceId;
        std::vector<std::string> hardwareIds;
        bool hasService = false, hasDescription = false, hasLocation = false;
        bool hasDriverVersion = false, hasUiNumber = false;
        std::string service, description, location, driverVersion;
        std::uint32_t uiNumber = 0;
        std::vector<std::string> interfaces;     // storage-port interface paths
        std::vector<std::string> diskInterfaces; // disk interface paths
        std::size_t parent = 0;                  // 1-based; 0: none listed
        std::vector<std::size_t> children;       // 1-based, in listing order
    };

    explicit DeviceNodesSection(const SectionSource& source);

    // Nodes are numbered from 1 in listing order.
    const Node* node(std::uint32_t number) const;
    // The number of the node with the instance id (any letter case); 0: none.
    std::uint32_t find(const std::string& instanceId) const;
    // Every interface path, in listing order, with its node's number.
    const std::vector<std::pair<std::string, std::uint32_t>>& interfaces() const { return paths; }
    // Every disk interface path, likewise.
    const std::vector<std::pair<std::string, std::uint32_t>>& diskInterfaces() const {
        return diskPaths;
    }

private:
    std::vector<Node> nodes;
    std::map<std::string, std::uint32_t> byInstanceId; // upper case
    std::vector<std::pair<std::string, std::uint32_t>> paths;
    std::vector<std::pair<std::string, std::uint32_t>> diskPaths;
};

} // namespace sim
