#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/hal/storageApiInterface.h"
#include "os_common/hal/uniqueInterface.h"

namespace hal {

// A node of the engine's device tree, named by the storage library's unique
// id of the device. The hardware interface is not owned; it is null for the
// tree's root.
//
// Abstract: every node is of a kind derived from it (the flashable nodes and
// the kinds the tree builder makes).
class DeviceBase : public UniqueInterface {
public:
    CP_DECLARE_EXCEPTION(UseOfNullInterfaceException, RuntimeExceptionBase,
                         "Attempted to use a device without a hardware interface");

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

    DeviceBase(const std::string& id, StorageApiInterface* hwInterface);
    DeviceBase(const DeviceBase&) = delete;
    DeviceBase& operator=(const DeviceBase&) = delete;
    ~DeviceBase() override = 0;

    std::string getId() const override;
    StorageApiInterface* getHwInterface() const { return hwInterface; }

    // What the device tells of itself. Until the storage API answers for real
    // these read as for a device the API knows nothing about.
    virtual std::string getDescription() const;
    virtual std::int32_t getDeviceType() const;
    // The value of an engine attribute, asked of the hardware interface.
    // Throws UseOfNullInterfaceException for a device without one.
    virtual std::string getAttribute(const std::string& name) const;
    virtual std::string getFirmwareVersion() const;
    virtual std::string getProductId() const;
    virtual std::string getSerialNumber() const;
    // The array controller or host bus adapter above the device (the device
    // itself for those); null when it has none.
    virtual const DeviceBase* getControllerNode() const;
    // Empties the text, then writes the device's description and, indented
    // below it, those of every device under it.
    virtual void printTree(std::string& text) const;
    // The device's status text; true when it counts as good. A device the
    // storage API does not answer for has no status that counts as good.
    virtual bool getStatus(std::string& text) const;
    // The device's own status is good.
    bool checkStatus() const;
    // Every ancestor between the device and the root (the root excluded)
    // has a good status.
    bool checkParentsStatus() const;
    // Every associate has a good status.
    bool checkAssociatesStatus() const;
    // For every associate that is not a port, all of that associate's
    // associates and children have a good status.
    bool checkAssociatesTreeStatus() const;

    // The tree: a device owns its children and destroys them with itself.
    DeviceBase* getParent() const { return parent; }
    const Set& getChildren() const { return children; }
    // Takes ownership. A child whose id is already there is destroyed and the
    // one present is returned.
    DeviceBase* addChild(DeviceBase* child);
    void clearChildren();
    // Devices related to this one other than by the tree (the arrays of a
    // drive); not owned.
    const Set& getAssociates() const { return associates; }
    void addAssociate(DeviceBase* associate);

private:
    void printSubtree(std::string& text, int depth) const;

    std::string id;
    StorageApiInterface* hwInterface;
    DeviceBase* parent = nullptr;
    Set children;
    Set associates;
};

// An ordered set of devices, by id; it never holds two devices with one id.
using DeviceSet = std::set<DeviceBase*, UniqueInterface::compare_ptr>;

} // namespace hal
