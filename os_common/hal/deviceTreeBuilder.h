#pragma once

#include <string>

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/hal/deviceBase.h"
#include "os_common/hal/flashDeviceBase.h"
#include "os_common/hal/storageApiInterface.h"

namespace hal {

// Turns the storage library's device tree, as the storage API reports it,
// into the engine's tree of flashable nodes below a root the caller owns.
//
// A rebuild keeps the node object of every device that still exists (so
// pointers to it, its log and its flash mode survive), creates nodes for new
// devices and deletes the nodes of devices that disappeared or that came
// from another storage API. The builder owns no node once build returns.
class DeviceTreeBuilder {
public:
    CP_DECLARE_EXCEPTION(InvalidNullHwInterfaceException, RuntimeExceptionBase,
                         "Invalid null pointer to hardware interface");

    // Throws InvalidNullHwInterfaceException for a null interface; the
    // interface is not owned.
    explicit DeviceTreeBuilder(StorageApiInterface* hwInterface);
    virtual ~DeviceTreeBuilder();
    DeviceTreeBuilder(const DeviceTreeBuilder&) = delete;
    DeviceTreeBuilder& operator=(const DeviceTreeBuilder&) = delete;

    // Rebuilds the tree below the root, which must have no parent. When it
    // throws, the nodes linked below the root so far stay there (deleteTree
    // frees them) and every other node it made or kept is freed.
    virtual void build(FlashDeviceBase& root);

protected:
    // Links the node's children, in id order, and theirs below them.
    void addChildren(DeviceBase* node);
    // The associates of every child first, then the node's own.
    void addAssociates(DeviceBase* node);
    // The known node of the device, or a new one of the class its type asks.
    DeviceBase* createNode(const std::string& id);
    DeviceBase* findKnownNode(const std::string& id) const;
    DeviceBase* findPendingNode(const std::string& id) const;
    // Keeps only the known nodes that read through this builder's interface.
    void retainNodesOfInterface();
    // Destroys every pending node and empties the set.
    void deletePendingNodes();

private:
    // A placed node: known and not pending.
    bool isPlaced(const DeviceBase* node) const;
    // Frees every known or pending node that is not linked below the root.
    void freeUnlinkedNodes(const DeviceBase& root);

    StorageApiInterface* hwInterface;
    // Nodes that may be reused by id: the old tree's nodes of this interface
    // and every node created during this build. Not owned.
    DeviceSet knownNodes;
    // Old nodes not reused yet; owned until reused or deleted.
    DeviceSet pendingNodes;
    // Nodes whose associates this build has added already.
    DeviceSet associatesAdded;
};

} // namespace hal
