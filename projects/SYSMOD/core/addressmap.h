#pragma once

#include "projects/SYSMOD/core/discoverphysicaldevices.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Interface {
namespace SysMod {

// The devices behind one device's adapter, grouped by device type code. Built
// once, by its constructor; the list of all addresses and the index by
// device number are derived on first use. The grouping is shared with the
// pass or cache record that answered (a controller's map is asked for by
// every discovery below it) and copied only when a placeholder is added.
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
    // The address whose line 19 holds the number, or an empty text. Valid
    // until the next AddDevicesOfType.
    const std::string& FindByDeviceNumber(std::uint16_t number);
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
    const AddressList& ListOf(std::uint8_t type) const;

    std::shared_ptr<const DeviceTypeAddressMap> byType;
    AddressList all;
    // The one type holding every address, when there is one: its list is
    // the list of all, without a copy.
    const AddressList* only = nullptr;
    bool gathered = false;
    // Device number to address, sorted by number, addresses of one number in
    // their listed order (the last one answers); points into byType.
    std::vector<std::pair<std::int16_t, const std::string*>> byNumber;
    bool indexed = false;
};

// The two calls the map makes, through the command cache's fronts once the
// command layer has installed them (commandcachefronts.h); before that they
// call the discovery directly.
std::shared_ptr<const DeviceTypeAddressMap>
CacheFrontDiscoverUnmaskedPhysicalDevices(const DeviceAddress& adapter);
bool CacheFrontAddPlaceholderDeviceAddress(const DeviceAddress& adapter, std::uint16_t number,
                                           AddressList& addresses);

} // namespace SysMod
} // namespace Interface
