#include "projects/SYSMOD/core/addressmap.h"

#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/commandcachefronts.h"

namespace Interface {
namespace SysMod {

void CacheFrontDiscoverUnmaskedPhysicalDevices(const DeviceAddress& adapter,
                                               DeviceTypeAddressMap& result) {
    const CommandCacheFronts* fronts = GetCommandCacheFronts();
    if (fronts != nullptr && fronts->discoverUnmaskedPhysicalDevices != nullptr)
        fronts->discoverUnmaskedPhysicalDevices(adapter, result);
    else
        DiscoverUnmaskedPhysicalDevices(adapter, result);
}

bool CacheFrontAddPlaceholderDeviceAddress(const DeviceAddress& adapter, std::uint16_t number,
                                           AddressList& addresses) {
    const CommandCacheFronts* fronts = GetCommandCacheFronts();
    if (fronts != nullptr && fronts->addPlaceholderDeviceAddress != nullptr)
        return fronts->addPlaceholderDeviceAddress(adapter, number, addresses);
    return AddPlaceholderDeviceAddress(adapter, number, addresses);
}

AddressMap::AddressMap(const DeviceAddress& device) {
    CacheFrontDiscoverUnmaskedPhysicalDevices(device, byType);
}

AddressMap::~AddressMap() = default;

AddressMap::const_iterator AddressMap::Begin(std::uint8_t type) {
    const AddressList& list = byType[type];
    return list.Begin();
}

AddressMap::const_iterator AddressMap::End(std::uint8_t type) {
    const AddressList& list = byType[type];
    return list.End();
}

std::size_t AddressMap::Count(std::uint8_t type) const {
    DeviceTypeAddressMap::const_iterator it = byType.Find(type);
    return it == byType.End() ? 0 : it->second.size();
}

void AddressMap::Gather() {
    if (!all.empty())
        return;
    for (const auto& entry : byType)
        for (const std::string& address : entry.second)
            all.push_back(address);
}

AddressMap::const_iterator AddressMap::AllBegin() {
    Gather();
    const AddressList& list = all;
    return list.Begin();
}

AddressMap::const_iterator AddressMap::AllEnd() {
    Gather();
    const AddressList& list = all;
    return list.End();
}

std::string AddressMap::FindByDeviceNumber(std::uint16_t number) {
    if (byNumber.empty()) {
        Gather();
        for (const std::string& address : all) {
            const std::int16_t key = static_cast<std::int16_t>(
                Common::StringToInt16(GetAddressLine(address, kLineDeviceNumber)));
            byNumber.Insert(Common::map<std::int16_t, std::string>::value_type(key, address));
        }
    }
    Common::map<std::int16_t, std::string>::iterator it =
        byNumber.Find(static_cast<std::int16_t>(number));
    return it == byNumber.End() ? std::string() : it->second;
}

std::string AddressMap::AddDevicesOfType(const DeviceAddress& device, std::uint16_t number,
                                         std::uint8_t type) {
    AddressList& list = byType[type];
    CacheFrontAddPlaceholderDeviceAddress(device, number, list);
    all = AddressList();
    byNumber = Common::map<std::int16_t, std::string>();
    return FindByDeviceNumber(number);
}

std::uint8_t AddressMap::GetDeviceType(const DeviceAddress& address) const {
    return SysMod::GetDeviceType(address);
}

std::uint8_t AddressMap::GetPhyIdentifier(const DeviceAddress& address) const {
    return SysMod::GetPhyIdentifier(address);
}

std::string AddressMap::GetProtocolAddress(const DeviceAddress& address) const {
    return SysMod::GetProtocolAddress(address);
}

std::uint8_t AddressMap::GetParentPhyIdentifier(const DeviceAddress& address) const {
    return SysMod::GetParentPhyIdentifier(address);
}

std::string AddressMap::GetParentSASAddress(const DeviceAddress& address) const {
    return SysMod::GetParentSASAddress(address);
}

} // namespace SysMod
} // namespace Interface
