#pragma once

#include <string>

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"

namespace SchemaTest {

using DevicePtr = Common::shared_ptr<Core::Device>;

// A device address with the lines the device classes read: the base id
// (line 3), the device number (line 19), the protocol address (line 21),
// and a slot text (line 5) that no identity uses.
inline std::string Address(const std::string& baseId, unsigned deviceNumber,
                           const std::string& protocolAddress, const std::string& slot = "") {
    Interface::SysMod::DeviceAddressLines lines;
    lines[Interface::SysMod::kLineBaseId] = baseId;
    lines[Interface::SysMod::kLineDeviceNumber] = std::to_string(deviceNumber);
    lines[Interface::SysMod::kLineProtocolAddress] = protocolAddress;
    lines[Interface::SysMod::kLineSlot] = slot;
    return Interface::SysMod::JoinAddress(lines);
}

// A tree root with the given top-level devices below it: a device finds its
// parent through the parent's own place in the tree.
inline DevicePtr RootWith(std::initializer_list<DevicePtr> devices) {
    DevicePtr root = Schema::ModRoot::Create();
    for (const DevicePtr& device : devices) {
        root->AddDevice(device);
    }
    return root;
}

} // namespace SchemaTest
