/*
 * Keeps the addresses found behind an adapter, grouped by device type, in a shared grouping that
 * AddressMap never changes in place. The grouping comes from the installed command cache front
 * when it has a hook, and from direct discovery otherwise. Per-type iteration reads the grouping
 * directly. The all-types list and the device number index are built on first use and reset
 * whenever AddDevicesOfType swaps in a new grouping.
 */
#include "projects/SYSMOD/core/addressmap.h"

#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/commandcachefronts.h"

#include <algorithm>
#include <utility>

namespace Interface {
namespace SysMod {

// Falls back to a new map filled by discovery when there is no cache front or it has no hook. A
// null result from the hook is replaced in the AddressMap constructor.
std::shared_ptr<const DeviceTypeAddressMap>
CacheFrontDiscoverUnmaskedPhysicalDevices(const DeviceAddress& adapter) {
    const CommandCacheFronts* fronts = GetCommandCacheFronts();
    if (fronts != nullptr && fronts->discoverUnmaskedPhysicalDevices != nullptr)
        return fronts->discoverUnmaskedPhysicalDevices(adapter);
    auto found = std::make_shared<DeviceTypeAddressMap>();
    DiscoverUnmaskedPhysicalDevices(adapter, *found);
    return found;
}

bool CacheFrontAddPlaceholderDeviceAddress(const DeviceAddress& adapter, std::uint16_t number,
                                           AddressList& addresses) {
    const CommandCacheFronts* fronts = GetCommandCacheFronts();
    if (fronts != nullptr && fronts->addPlaceholderDeviceAddress != nullptr)
        return fronts->addPlaceholderDeviceAddress(adapter, number, addresses);
    return AddPlaceholderDeviceAddress(adapter, number, addresses);
}

// Replacing a null grouping with an empty one means every other method can dereference byType
// without a check.
AddressMap::AddressMap(const DeviceAddress& device)
    : byType(CacheFrontDiscoverUnmaskedPhysicalDevices(device)) {
    if (!byType)
        byType = std::make_shared<const DeviceTypeAddressMap>();
}

AddressMap::~AddressMap() = default;

// An absent type yields a static empty list, so callers always get a reference that outlives the
// call.
const AddressList& AddressMap::ListOf(std::uint8_t type) const {
    static const AddressList kNone;
    DeviceTypeAddressMap::const_iterator it = byType->Find(type);
    return it == byType->End() ? kNone : it->second;
}

AddressMap::const_iterator AddressMap::Begin(std::uint8_t type) {
    return ListOf(type).Begin();
}

AddressMap::const_iterator AddressMap::End(std::uint8_t type) {
    return ListOf(type).End();
}

std::size_t AddressMap::Count(std::uint8_t type) const {
    return ListOf(type).size();
}

// Runs once per grouping. If exactly one type has addresses, only points at that list and nothing
// is copied. For example, types holding 0, 3 and 0 addresses set only to the three-address list.
// With no non-empty type, or with several, all becomes the concatenation in the map's order.
void AddressMap::Gather() {
    if (gathered)
        return;
    gathered = true;
    const AddressList* single = nullptr;
    std::size_t filled = 0;
    for (const auto& entry : *byType) {
        if (!entry.second.empty()) {
            single = &entry.second;
            ++filled;
        }
    }
    if (filled == 1) {
        only = single;
        return;
    }
    for (const auto& entry : *byType)
        for (const std::string& address : entry.second)
            all.push_back(address);
}

AddressMap::const_iterator AddressMap::AllBegin() {
    Gather();
    const AddressList& list = only != nullptr ? *only : all;
    return list.Begin();
}

AddressMap::const_iterator AddressMap::AllEnd() {
    Gather();
    const AddressList& list = only != nullptr ? *only : all;
    return list.End();
}

// Builds the index once: each address's device number line is parsed as a signed 16-bit key and
// paired with a pointer into the grouping, then the pairs are sorted by key. upper_bound followed
// by a step back finds the last entry with the key. For keys 3, 5, 5, 9 and number 5 it lands on
// the second 5. For number 4 it lands on 3, which differs, so the empty string is returned.
const std::string& AddressMap::FindByDeviceNumber(std::uint16_t number) {
    static const std::string kNone;
    typedef std::pair<std::int16_t, const std::string*> Entry;
    const auto byKey = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    if (!indexed) {
        indexed = true;
        for (const auto& entry : *byType) {
            for (const std::string& address : entry.second) {
                const std::int16_t key = static_cast<std::int16_t>(Common::StringToInt16(
                    std::string(AddressLineView(address, kLineDeviceNumber))));
                byNumber.emplace_back(key, &address);
            }
        }
        // Stable: of addresses sharing a number, the last listed answers.
        std::stable_sort(byNumber.begin(), byNumber.end(), byKey);
    }
    const Entry probe(static_cast<std::int16_t>(number), nullptr);
    auto it = std::upper_bound(byNumber.begin(), byNumber.end(), probe, byKey);
    if (it == byNumber.begin() || (it - 1)->first != probe.first)
        return kNone;
    return *(it - 1)->second;
}

// only and byNumber point into the old grouping, which may be freed once byType is replaced. So
// every lazy cache is reset and rebuilt on demand, and iterators taken earlier still refer to the
// old lists. The return is the address now indexed under number, or empty if none carries it.
std::string AddressMap::AddDevicesOfType(const DeviceAddress& device, std::uint16_t number,
                                         std::uint8_t type) {
    // The shared grouping is never changed: the placeholder goes into a
    // copy of its own.
    auto own = std::make_shared<DeviceTypeAddressMap>(*byType);
    CacheFrontAddPlaceholderDeviceAddress(device, number, (*own)[type]);
    byType = own;
    all = AddressList();
    only = nullptr;
    gathered = false;
    byNumber.clear();
    indexed = false;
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
