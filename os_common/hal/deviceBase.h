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

    DeviceBase(const std::string& id, StorageApiInterface* hwInterface);
    DeviceBase(const DeviceBase&) = delete;
    DeviceBase& operator=(const DeviceBase&) = delete;
    ~DeviceBase() override;

    std::string getId() const override;
    StorageApiInterface* getHwInterface() const { return hwInterface; }

    // What the device tells of itself. Until the storage API answers for real
    // these read as for a device the API knows nothing about.
    virtual std::int32_t getDeviceType() const;
    // The value of an engine attribute, asked of the hardware interface.
    // Throws UseOfNullInterfaceException for a device without one.
    virtual std::string getAttribute(const std::string& name) const;
    virtual std::string getFirmwareVersion() const;

private:
    std::string id;
    StorageApiInterface* hwInterface;
};

// An ordered set of devices, by id; it never holds two devices with one id.
using DeviceSet = std::set<DeviceBase*, UniqueInterface::compare_ptr>;

} // namespace hal
