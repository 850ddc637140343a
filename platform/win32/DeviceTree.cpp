/*
 * Wraps the cfgmgr32 configuration manager calls behind the DeviceTree interface, one override per
 * call, each returning the raw CONFIGRET code as an unsigned integer, where zero means success. To
 * list interfaces, a caller asks for the list size and then fills a buffer of that length. A
 * caller reads properties by interface path or by device node, locates a node from an instance id,
 * and walks the tree one child, sibling or parent step at a time.
 */
#include "platform/DeviceTree.h"

#include "platform/win32/Wide.h"

#include <windows.h>

#include <initguid.h>

#include <cfgmgr32.h>
#include <devpkey.h>
#include <winioctl.h>

// Exported by cfgmgr32 since Windows Vista; not every toolchain header
// declares it.
extern "C" DECLSPEC_IMPORT CONFIGRET WINAPI CM_Get_Device_Interface_PropertyW(
    LPCWSTR pszDeviceInterface, const DEVPROPKEY* PropertyKey, DEVPROPTYPE* PropertyType,
    PBYTE PropertyBuffer, PULONG PropertyBufferSize, ULONG ulFlags);

namespace platform {

namespace {

// Maps each DevProperty to its DEVPKEY constant; a value outside the listed cases yields null,
// which is passed unchanged to the property calls.
const DEVPROPKEY* keyOf(DevProperty property) {
    switch (property) {
    case DevProperty::InstanceId:
        return &DEVPKEY_Device_InstanceId;
    case DevProperty::HardwareIds:
        return &DEVPKEY_Device_HardwareIds;
    case DevProperty::Service:
        return &DEVPKEY_Device_Service;
    case DevProperty::DriverVersion:
        return &DEVPKEY_Device_DriverVersion;
    case DevProperty::DeviceDesc:
        return &DEVPKEY_Device_DeviceDesc;
    case DevProperty::LocationInfo:
        return &DEVPKEY_Device_LocationInfo;
    case DevProperty::UINumber:
        return &DEVPKEY_Device_UINumber;
    }
    return nullptr;
}

// Any class other than Disk selects the storage port interface GUID.
GUID classOf(DeviceInterfaceClass cls) {
    return cls == DeviceInterfaceClass::Disk ? GUID_DEVINTERFACE_DISK
                                             : GUID_DEVINTERFACE_STORAGEPORT;
}

class Win32DeviceTree : public DeviceTree {
public:
    // Gives, in characters, the length of the list of present interfaces of the class; length is
    // assigned even when the call fails, and then holds whatever n was left at.
    std::uint32_t getDeviceInterfaceListSize(DeviceInterfaceClass cls,
                                             std::uint32_t& length) override {
        GUID guid = classOf(cls);
        ULONG n = 0;
        CONFIGRET rc = CM_Get_Device_Interface_List_SizeW(&n, &guid, nullptr,
                                                          CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
        length = n;
        return rc;
    }
    // length should come from getDeviceInterfaceListSize; the buffer receives paths separated by
    // nulls and closed by an extra null, and an interface arriving between the two calls can make
    // this one report a too-small buffer.
    std::uint32_t getDeviceInterfaceList(DeviceInterfaceClass cls, char16_t* buffer,
                                         std::uint32_t length) override {
        GUID guid = classOf(cls);
        return CM_Get_Device_Interface_ListW(&guid, nullptr, reinterpret_cast<PZZWSTR>(buffer),
                                             length, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    }
    std::uint32_t getDeviceInterfaceProperty(const std::u16string& path, DevProperty property,
                                             std::uint32_t& type, void* buffer,
                                             std::uint32_t& size) override {
        DEVPROPTYPE t = 0;
        // size goes in as the buffer's byte capacity and comes back as the bytes written, or the
        // bytes needed when the buffer is too small, so a sizing call can precede the real one.
        ULONG s = size;
        CONFIGRET rc = CM_Get_Device_Interface_PropertyW(wide::w(path), keyOf(property), &t,
                                                         static_cast<PBYTE>(buffer), &s, 0);
        type = t;
        size = s;
        return rc;
    }
    std::uint32_t locateDevNode(DevInst& node, const std::u16string& instanceId) override {
        DEVINST d = 0;
        CONFIGRET rc = CM_Locate_DevNodeW(&d, const_cast<wchar_t*>(wide::w(instanceId)),
                                          CM_LOCATE_DEVNODE_NORMAL);
        node = d;
        return rc;
    }
    std::uint32_t getDevNodeProperty(DevInst node, DevProperty property, std::uint32_t& type,
                                     void* buffer, std::uint32_t& size) override {
        DEVPROPTYPE t = 0;
        ULONG s = size;
        CONFIGRET rc =
            CM_Get_DevNode_PropertyW(node, keyOf(property), &t, static_cast<PBYTE>(buffer), &s, 0);
        type = t;
        size = s;
        return rc;
    }
    // Each tree step writes zero to its out-parameter when the call fails, so the out value means
    // something only with a zero return.
    std::uint32_t getChild(DevInst& child, DevInst node) override {
        DEVINST d = 0;
        CONFIGRET rc = CM_Get_Child(&d, node, 0);
        child = d;
        return rc;
    }
    std::uint32_t getSibling(DevInst& sibling, DevInst node) override {
        DEVINST d = 0;
        CONFIGRET rc = CM_Get_Sibling(&d, node, 0);
        sibling = d;
        return rc;
    }
    std::uint32_t getParent(DevInst& parent, DevInst node) override {
        DEVINST d = 0;
        CONFIGRET rc = CM_Get_Parent(&d, node, 0);
        parent = d;
        return rc;
    }
    std::uint32_t getDeviceIdSize(std::uint32_t& length, DevInst node) override {
        ULONG n = 0;
        CONFIGRET rc = CM_Get_Device_ID_Size(&n, node, 0);
        length = n;
        return rc;
    }
    std::uint32_t getDeviceId(DevInst node, char16_t* buffer, std::uint32_t length) override {
        return CM_Get_Device_IDW(node, reinterpret_cast<PWSTR>(buffer), length, 0);
    }
};

} // namespace

// A function-local static built on first use; every caller shares it, and it keeps no state
// between calls.
DeviceTree& systemDeviceTree() {
    static Win32DeviceTree tree;
    return tree;
}

} // namespace platform
