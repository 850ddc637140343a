#include "os_common/hal/deviceTreeBuilder.h"

#include <memory>
#include <set>
#include <vector>

#include "os_common/hal/flashDevice.h"
#include "os_common/hal/logStream.h"

namespace hal {

namespace {

using Identifier = std::string StorageApiInterface::*;

enum class NodeClass { Disk, Ctrl, Sep, Plain };

// AttrType values in the order they are compared; the first equal one
// decides the node's class.
struct ClassRow {
    Identifier type;
    NodeClass nodeClass;
};

const ClassRow classOrder[] = {
    {&StorageApiInterface::PhysicalDriveAttrNameType, NodeClass::Disk},
    {&StorageApiInterface::NonRavelinDriveAttrNameType, NodeClass::Disk},
    {&StorageApiInterface::PhysicalDrive4knAttrNameType, NodeClass::Disk},
    {&StorageApiInterface::CtrlAttrNameType, NodeClass::Ctrl},
    {&StorageApiInterface::HbaAttrNameType, NodeClass::Ctrl},
    {&StorageApiInterface::HbaAttrAdapterTypeValueGeneric, NodeClass::Ctrl},
    {&StorageApiInterface::HbaAttrAdapterTypeValueCsmi, NodeClass::Ctrl},
    {&StorageApiInterface::HbaAttrAdapterTypeValueNVMe, NodeClass::Ctrl},
    {&StorageApiInterface::SEPAttrNameType, NodeClass::Sep},
};

// A node that only carries an id, to look a set up by id.
class IdProbe : public DeviceBase {
public:
    explicit IdProbe(const std::string& id) : DeviceBase(id, nullptr) {}
};

DeviceBase* findById(const DeviceSet& nodes, const std::string& id) {
    IdProbe probe(id);
    const auto found = nodes.find(&probe);
    return found == nodes.end() ? nullptr : *found;
}

} // namespace

DeviceTreeBuilder::DeviceTreeBuilder(StorageApiInterface* hwInterface) : hwInterface(hwInterface) {
    if (hwInterface == nullptr) {
        throw InvalidNullHwInterfaceException(__FILE__, __LINE__);
    }
}

DeviceTreeBuilder::~DeviceTreeBuilder() = default;

void DeviceTreeBuilder::build(FlashDeviceBase& root) {
    // A root with a parent throws here, before anything changes.
    DeviceSet oldNodes = root.disassociateTree();
    knownNodes = oldNodes;
    pendingNodes = std::move(oldNodes);
    associatesAdded.clear();
    try {
        retainNodesOfInterface();
        hwInterface->reenumerateAll();
        addChildren(&root);
        addAssociates(&root);
        deletePendingNodes();
    } catch (...) {
        // Nothing outside the tree can reach the other nodes any more.
        freeUnlinkedNodes(root);
        throw;
    }
    associatesAdded.clear();
}

void DeviceTreeBuilder::retainNodesOfInterface() {
    for (auto node = knownNodes.begin(); node != knownNodes.end();) {
        if ((*node)->getHwInterface() != hwInterface) {
            node = knownNodes.erase(node);
        } else {
            ++node;
        }
    }
}

void DeviceTreeBuilder::addChildren(DeviceBase* node) {
    StorageApiInterface::IdSet ids;
    hwInterface->getChildren(node->getId(), std::string(), ids);
    for (const std::string& id : ids) {
        const std::string type = hwInterface->getAttribute(id, hwInterface->AttrType);
        const DeviceBase* placed = findKnownNode(id);
        // Expanders and SEPs may hang below several parents; another device
        // keeps the place where it was met first.
        if (placed != nullptr && isPlaced(placed) && type != hwInterface->ExpanderAttrNameType &&
            type != hwInterface->SEPAttrNameType) {
            // One device reached through two controllers (a volume on a
            // multi-path link) is still one device: the first place stands,
            // and the rest of the inventory is built as usual.
            if (logStream != nullptr) {
                logStream->printf(
                    "\nDuplicate Device: %s/%s already in tree @ %s; the first is kept\n",
                    node->getPath().c_str(), id.c_str(), placed->getPath().c_str());
            }
            continue;
        }
        if (placed != nullptr && isPlaced(placed)) {
            // Expanders that list each other would make a parent loop, and
            // nothing could walk up from below them any more.
            for (const DeviceBase* above = node; above != nullptr; above = above->getParent()) {
                if (above == placed) {
                    throw DeviceBase::RecursiveParentChildException(__FILE__, __LINE__)
                        << "Recursive loop parent<->child device " << id << " below "
                        << node->getPath();
                }
            }
        }
        DeviceBase* child = createNode(id);
        node->addChild(child);
        addChildren(child);
    }
}

void DeviceTreeBuilder::addAssociates(DeviceBase* node) {
    // A node below two parents is reached twice; its associates (and those
    // below it) are already in place after the first visit.
    if (!associatesAdded.insert(node).second) {
        return;
    }
    const DeviceSet children = node->getChildren();
    for (DeviceBase* child : children) {
        addAssociates(child);
    }
    StorageApiInterface::IdSet ids;
    hwInterface->getAssociates(node->getId(), ids);
    for (const std::string& id : ids) {
        node->addAssociate(createNode(id));
    }
}

DeviceBase* DeviceTreeBuilder::createNode(const std::string& id) {
    if (DeviceBase* known = findKnownNode(id)) {
        // Only the reused node leaves the pending set: an old node of another
        // interface with the same id is still to be deleted.
        if (findPendingNode(id) == known) {
            pendingNodes.erase(known);
        }
        return known;
    }
    const std::string type = hwInterface->getAttribute(id, hwInterface->AttrType);
    NodeClass nodeClass = NodeClass::Plain;
    for (const ClassRow& row : classOrder) {
        if (type == hwInterface->*row.type) {
            nodeClass = row.nodeClass;
            break;
        }
    }
    std::unique_ptr<DeviceBase> node;
    switch (nodeClass) {
    case NodeClass::Disk:
        node.reset(new FlashDevice::Disk(id, hwInterface));
        break;
    case NodeClass::Ctrl:
        node.reset(new FlashDevice::Ctrl(id, hwInterface));
        break;
    case NodeClass::Sep:
        node.reset(new FlashDevice::SEP(id, hwInterface));
        break;
    case NodeClass::Plain:
        node.reset(new FlashDeviceBase(id, hwInterface));
        break;
    }
    knownNodes.insert(node.get());
    return node.release();
}

DeviceBase* DeviceTreeBuilder::findKnownNode(const std::string& id) const {
    return findById(knownNodes, id);
}

DeviceBase* DeviceTreeBuilder::findPendingNode(const std::string& id) const {
    return findById(pendingNodes, id);
}

bool DeviceTreeBuilder::isPlaced(const DeviceBase* node) const {
    return findKnownNode(node->getId()) == node && findPendingNode(node->getId()) != node;
}

void DeviceTreeBuilder::deletePendingNodes() {
    const std::vector<DeviceBase*> doomed(pendingNodes.begin(), pendingNodes.end());
    pendingNodes.clear();
    for (DeviceBase* node : doomed) {
        delete node;
    }
}

void DeviceTreeBuilder::freeUnlinkedNodes(const DeviceBase& root) {
    DeviceSet linked;
    root.collectNodes(linked);
    // One node may be both known and pending: collect them by address.
    std::set<DeviceBase*> candidates(knownNodes.begin(), knownNodes.end());
    candidates.insert(pendingNodes.begin(), pendingNodes.end());
    knownNodes.clear();
    pendingNodes.clear();
    associatesAdded.clear();
    for (DeviceBase* node : candidates) {
        if (node != &root && findById(linked, node->getId()) != node) {
            delete node;
        }
    }
}

} // namespace hal
