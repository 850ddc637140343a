#pragma once

#include <cstdint>
#include <list>
#include <set>
#include <string>

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/hal/storageApiInterface.h"
#include "os_common/hal/uniqueInterface.h"

namespace hal {

// A node of the engine's device tree, named by the storage library's unique
// id of the device (empty for the root). Everything the node tells of the
// device (kind, firmware, status, texts) is read through its hardware
// interface whenever asked; nothing is cached here. The interface is not
// owned; it is null for the root.
//
// Nodes do not own one another: a tree is destroyed as a whole by deleteTree
// on its root, so a node is never deleted while another still lists it.
class DeviceBase : public UniqueInterface {
public:
    CP_DECLARE_EXCEPTION(InvalidNullPointerException, RuntimeExceptionBase,
                         "Invalid null pointer to device node");
    CP_DECLARE_EXCEPTION(RecursiveParentChildException, RuntimeExceptionBase,
                         "Device added as a child of itself");
    CP_DECLARE_EXCEPTION(DuplicateChildException, RuntimeExceptionBase,
                         "Trying to add duplicate child device");
    CP_DECLARE_EXCEPTION(UseOfNullInterfaceException, RuntimeExceptionBase,
                         "Tried to get attribute from null HW interface");
    CP_DECLARE_EXCEPTION(NonRootTreeDeleteException, RuntimeExceptionBase,
                         "Invalid destruction of device tree from non-root node");

    // Device kinds of getDeviceType.
    enum DeviceType : std::int32_t {
        Unknown = 0,
        Expander = 1,
        Sep = 2,
        Enclosure = 3,
        PhysicalDrive = 4,
        PhysicalDrive4K = 5,
        DriveCage = 6,
        GenericHba = 7,
        CsmiHba = 8,
        NvmeHba = 9,
        Controller = 10,
        NonArrayPhysicalDrive = 11,
        Array = 12,
        LogicalDrive = 13,
        MirrorGroup = 14,
        ParityGroup = 15,
        Port = 16,
    };

    using Set = std::set<DeviceBase*, UniqueInterface::compare_ptr>;

    class DeviceFinder;
    class OrDeviceFinder;
    using AndDeviceFinder = DeviceFinder;
    using FinderList = std::list<DeviceFinder*>;

    // The controller node is the node itself for a controller or host bus
    // adapter kind (read through the interface now), else none until linked.
    DeviceBase(const std::string& id, StorageApiInterface* hwInterface);
    DeviceBase(const DeviceBase&) = delete;
    DeviceBase& operator=(const DeviceBase&) = delete;
    // Touches no other node.
    ~DeviceBase() override = 0;

    std::string getId() const override;
    StorageApiInterface* getHwInterface() const { return hwInterface; }

    // One line naming the device, escaped; empty without an interface.
    virtual std::string getDescription() const;
    // The description and, for a known kind, the kind's detail block; escaped.
    virtual std::string print() const;
    // The union of every finder's matches in this node's subtree.
    virtual Set find(const FinderList& finders);
    // The finder's matches in this node's subtree.
    virtual Set find(DeviceFinder& finder);

    // The value of an attribute identifier's text for this device. Throws
    // UseOfNullInterfaceException for a node without an interface.
    virtual std::string getAttribute(const std::string& attribute) const;
    // The same; the identifier is taken up to its first zero byte.
    std::string getAttributeByName(const std::string& attribute) const;
    std::string getAttributeByName(const char* attribute) const;
    // The value read as a signed decimal number; 0 when none can be read.
    std::int32_t getAttributeAsInt(const std::string& attribute) const;

    // Kind and per-kind values, read through the interface. A node without
    // one is Unknown and has empty values.
    virtual std::int32_t getDeviceType() const;
    bool isOfType(std::int32_t kind) const { return getDeviceType() == kind; }
    // Controllers and the three host bus adapter kinds.
    bool isController() const { return isControllerKind(getDeviceType()); }
    static bool isControllerKind(std::int32_t kind);
    virtual std::string getFirmwareVersion() const;
    virtual std::string getModelName() const;
    virtual std::string getProductId() const;
    virtual std::string getSerialNumber() const;
    // The verdict on the device's own status and, in the text, that status.
    // False with an empty text for a node without an interface.
    virtual bool getStatus(std::string& text) const;
    // A controller's status with its state lines when it is not OK; empty
    // for other kinds.
    std::string getControllerStatusText() const;

    bool checkStatus() const;
    // Every ancestor from the parent up, the topmost excluded, is good. The
    // text holds the status of the first bad one (or of the last asked).
    bool checkParentsStatus() const;
    bool checkParentsStatus(std::string& text) const;
    // Every associate is good.
    bool checkAssociatesStatus() const;
    bool checkAssociatesStatus(std::string& text) const;
    // For every associate that is not a port, its associates and children are
    // good (the associate itself is not asked).
    bool checkAssociatesTreeStatus() const;
    bool checkAssociatesTreeStatus(std::string& text) const;

    // Refreshes every descendant and the associates of each visited node
    // through the interface; not the node itself.
    void refreshSubtree();
    // refreshSubtree, then re-enumerates the node's own device.
    void refreshTree();

    // Empties the text, then writes this node's print and those of every node
    // below it, one tab deeper per level, each with its associates.
    void printTree(std::string& text) const;
    // This node and every node below it through children.
    std::size_t countNodes() const;
    // The ids from the topmost node down, joined by "/".
    std::string getPath() const;
    // Adds every node reachable through associates and children, each once.
    void collectNodes(Set& nodes) const;
    // Root only: unlinks every node of the tree and hands them to the caller.
    Set disassociateTree();
    // Root only: destroys every node of the tree but the root itself.
    void deleteTree();

    // The linked tree. The sets order by id.
    DeviceBase* getParent() const { return parent; }
    Set getChildren() const { return children; }
    Set getAssociates() const { return associates; }
    bool hasChild(const std::string& id) const;
    bool hasAssociate(const std::string& id) const;
    // Links the child below this node; throws before any link on a null
    // pointer, the node itself or its id, or an id already among the
    // children. Returns the child.
    DeviceBase* addChild(DeviceBase* child);
    // Takes the node as an associate, with the same checks against the
    // associates; the node gets this one as parent only when it has none.
    DeviceBase* addAssociate(DeviceBase* associate);
    // The controller or host bus adapter the device belongs to (itself for
    // those); null when there is none.
    virtual const DeviceBase* getControllerNode() const { return controllerNode; }

    // Replaces every byte that is neither white space nor printable (C
    // locale) by "<", its signed decimal value and ">".
    static std::string escape(const std::string& text);

private:
    void link(DeviceBase* node, bool asChild);
    // The kind's detail block, each line ending in "\n".
    std::string printDetails(std::int32_t kind) const;
    std::string describe(std::int32_t kind) const;
    void printSubtree(std::string& text, std::string& indent) const;
    bool checkNode(const DeviceBase* node, std::string& text) const;

    std::string id;
    StorageApiInterface* hwInterface;
    Set children;
    Set associates;
    DeviceBase* parent = nullptr;
    DeviceBase* controllerNode = nullptr;
};

// An ordered set of devices, by id; it never holds two devices with one id.
using DeviceSet = DeviceBase::Set;

} // namespace hal
