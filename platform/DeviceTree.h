#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

// The Plug and Play device tree, shaped like the Configuration Manager calls.
// Results are CONFIGRET values; sizes of lists are in 16-bit characters,
// sizes of property values in bytes.

using DevInst = std::uint32_t;

// CONFIGRET values the callers and the simulated tree use.
constexpr std::uint32_t kCrSuccess = 0x00;
constexpr std::uint32_t kCrInvalidPointer = 0x03;
constexpr std::uint32_t kCrInvalidDevNode = 0x05;
constexpr std::uint32_t kCrNoSuchDevNode = 0x0D;
constexpr std::uint32_t kCrFailure = 0x13;
constexpr std::uint32_t kCrBufferSmall = 0x1A;
constexpr std::uint32_t kCrNoSuchValue = 0x25;
constexpr std::uint32_t kCrNoSuchDeviceInterface = 0x37;

// Property value types (DEVPROPTYPE).
constexpr std::uint32_t kDevPropTypeUint32 = 0x07;
constexpr std::uint32_t kDevPropTypeString = 0x12;
constexpr std::uint32_t kDevPropTypeStringList = 0x2012;

// Device interface classes the library lists.
enum class DeviceInterfaceClass {
    StoragePort, // GUID_DEVINTERFACE_STORAGEPORT
    Disk,        // GUID_DEVINTERFACE_DISK
};

// The device properties the library reads (their DEVPKEYs live in the
// Windows backend only).
enum class DevProperty {
    InstanceId,    // DEVPKEY_Device_InstanceId, text
    HardwareIds,   // DEVPKEY_Device_HardwareIds, text list
    Service,       // DEVPKEY_Device_Service, text
    DriverVersion, // DEVPKEY_Device_DriverVersion, text
    DeviceDesc,    // DEVPKEY_Device_DeviceDesc, text
    LocationInfo,  // DEVPKEY_Device_LocationInfo, text
    UINumber,      // DEVPKEY_Device_UINumber, 32-bit number
};

class DeviceTree {
public:
    virtual ~DeviceTree() = default;

    // CM_Get_Device_Interface_List_SizeW / ListW for present interfaces, no
    // device filter. The list is the raw multi-string: texts each ended by
    // 0, the whole ended by one more 0.
    virtual std::uint32_t getDeviceInterfaceListSize(DeviceInterfaceClass cls,
                                                     std::uint32_t& length) = 0;
    virtual std::uint32_t getDeviceInterfaceList(DeviceInterfaceClass cls, char16_t* buffer,
                                                 std::uint32_t length) = 0;
    // CM_Get_Device_Interface_PropertyW. With buffer null or size too small:
    // kCrBufferSmall and the needed size.
    virtual std::uint32_t getDeviceInterfaceProperty(const std::u16string& path,
                                                     DevProperty property, std::uint32_t& type,
                                                     void* buffer, std::uint32_t& size) = 0;
    // CM_Locate_DevNodeW (normal flags).
    virtual std::uint32_t locateDevNode(DevInst& node, const std::u16string& instanceId) = 0;
    // CM_Get_DevNode_PropertyW, same size rules.
    virtual std::uint32_t getDevNodeProperty(DevInst node, DevProperty property,
                                             std::uint32_t& type, void* buffer,
                                             std::uint32_t& size) = 0;
    virtual std::uint32_t getChild(DevInst& child, DevInst node) = 0;
    virtual std::uint32_t getSibling(DevInst& sibling, DevInst node) = 0;
    virtual std::uint32_t getParent(DevInst& parent, DevInst node) = 0;
    // CM_Get_Device_ID_Size (characters without the ending 0) and
    // CM_Get_Device_IDW (buffer of `length` characters).
    virtual std::uint32_t getDeviceIdSize(std::uint32_t& length, DevInst node) = 0;
    virtual std::uint32_t getDeviceId(DevInst node, char16_t* buffer, std::uint32_t length) = 0;
};

// The backend of this build.
DeviceTree& systemDeviceTree();

namespace detail {
inline std::atomic<DeviceTree*> deviceTreeOverride{nullptr};
}

// Puts another tree in place of the backend (nullptr restores it) and returns
// the one it replaced. Meant for tests.
inline DeviceTree* setDeviceTree(DeviceTree* replacement) {
    return detail::deviceTreeOverride.exchange(replacement);
}

inline DeviceTree& deviceTree() {
    DeviceTree* o = detail::deviceTreeOverride.load();
    return o ? *o : systemDeviceTree();
}

} // namespace platform
