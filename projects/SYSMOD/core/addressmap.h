#pragma once

#include "projects/SYSMOD/core/discoverphysicaldevices.h"

#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {

// The devices behind one device's adapter, grouped by device type code. Built
// once, by its constructor; the list of all addresses and the index by
// device number are derived on first use.
class AddressMap {
public:
    typedef AddressList::const_iterator const_iterator;

    // Asks for the devices behind the adapter that the address names.
    explicit AddressMap(const DeviceAddress& device);
    ~AddressMap();
    AddressMap(const AddressMap&) = delete;
    AddressMap& operator=(const AddressMap&) = delete;

    const_iterator Begin(std::uint8_t type);
    const_iterator End(std::uint8_t type);
    std::size_t Count(std::uint8_t type) const;
    const_iterator AllBegin();
    const_iterator AllEnd();
    // The address whose line 19 holds the number, or an empty text.
    std::string FindByDeviceNumber(std::uint16_t number);
    // Adds a placeholder address for the number under the type (behind an
    // array controller only) and looks the number up again.
    std::string AddDevicesOfType(const DeviceAddress& device, std::uint16_t number,
                                 std::uint8_t type);

    std::uint8_t GetDeviceType(const DeviceAddress& address) const;
    std::uint8_t GetPhyIdentifier(const DeviceAddress& address) const;
    std::string GetProtocolAddress(const DeviceAddress& address) const;
    std::uint8_t GetParentPhyIdentifier(const DeviceAddress& address) const;
    std::string GetParentSASAddress(const DeviceAddress& address) const;

private:
    void Gather();

    DeviceTypeAddressMap byType;
    AddressList all;
    Common::map<std::int16_t, std::string> byNumber;
};

// The two calls the map makes, through the command cache's fronts once the
// command layer has installed them (commandcachefronts.h); before that they
// call the discovery directly.
void CacheFrontDiscoverUnmaskedPhysicalDevices(const DeviceAddress& adapter,
                                               DeviceTypeAddressMap& result);
bool CacheFrontAddPlaceholderDeviceAddress(const DeviceAddress& adapter, std::uint16_t number,
                                           AddressList& addresses);

} // namespace SysMod
} // namespace Interface
