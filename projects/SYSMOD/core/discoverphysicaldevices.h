#pragma once

#include "projects/COMMON/list.h"
#include "projects/COMMON/map.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Core {
namespace SysMod {

// One device found by the CSMI walk.
struct CSMIPhysicalDeviceInfo {
    std::uint8_t deviceType; // 0x10 disk, 0x1D SES, 0x20 edge and 0x30 fanout expander
    std::uint8_t phyIdentifier;
    std::uint8_t sasAddress[8];
    std::uint8_t parentPhyIdentifier;
    std::uint8_t parentSasAddress[8];
    std::uint8_t phyIndex;
};
static_assert(sizeof(CSMIPhysicalDeviceInfo) == 20, "CSMI device record size");

} // namespace SysMod
} // namespace Core

namespace Interface {
namespace SysMod {

typedef Common::list<std::string> AddressList;
// Device type code (0 physical drive, 1 tape drive, 5 expander, 6 SEP, 7
// external array controller) to the addresses of that type, in the order found.
// The key is 16 bits wide, as the command cache keeps these results.
typedef Common::map<std::uint16_t, AddressList> DeviceTypeAddressMap;
// Logical drive number to address.
typedef Common::map<std::uint16_t, std::string> LogicalDeviceAddressMap;

constexpr std::uint8_t kDeviceTypeExternalArrayController = 7;

// The devices behind an adapter: the CISS report of an "ARRAY_CONTROLLER",
// else the CSMI walk. The result is emptied first.
unsigned DiscoverUnmaskedPhysicalDevices(const DeviceAddress& adapter,
                                         DeviceTypeAddressMap& result);
unsigned DiscoverCISSPhysicalDevices(const DeviceAddress& adapter, DeviceTypeAddressMap& result);
unsigned DiscoverCSMIPhysicalDevices(const DeviceAddress& adapter, DeviceTypeAddressMap& result);

// The controller's logical devices; both outputs are emptied first. Returns
// the number of report entries read.
unsigned DiscoverCISSLogicalDevices(const DeviceAddress& controller, AddressList& external,
                                    LogicalDeviceAddressMap& local);

// 1 when an address for the number was added, 0 when the map held it already.
unsigned AddLogicalDriveAddress(const DeviceAddress& controller, std::uint16_t number,
                                LogicalDeviceAddressMap& addresses);

// An address carrying only the number (protocol 9), for a drive the
// controller did not report; only behind an "ARRAY_CONTROLLER".
bool AddPlaceholderDeviceAddress(const DeviceAddress& adapter, std::uint16_t number,
                                 AddressList& addresses);

// The addresses of the devices of one type behind the adapter, in the order
// found; the list is emptied first. Returns how many.
unsigned DiscoverDevicesOfType(const DeviceAddress& adapter, std::uint16_t type,
                               AddressList& addresses);

// The subsystem id of the one controller whose external logical devices
// report their world-wide id with each 4-byte group reversed.
constexpr char kReversedWwidSubsystemId[] = "C7A11100";

// The largest report list the reads accept: 65536 entries of 24 bytes.
constexpr std::uint32_t kMaxReportListLength = 24u * 65536u;
// At most this many phy entries fit the phy information buffer.
constexpr unsigned kMaxCsmiPhys = 32;
// The CSMI walk records expanders this many levels below the adapter, and
// walks the phys of all but the deepest.
constexpr unsigned kMaxExpanderDepth = 64;

// The report sends go to SendSCSICommand; tests put a script in its place
// (an empty function restores it). Returns the one it replaced.
typedef std::function<bool(const DeviceAddress&, Command::ScsiRequest*)> ReportSendFunction;
ReportSendFunction SetReportSend(ReportSendFunction send);

// The pause before every SMP DISCOVER; tests record it instead (nullptr
// restores the real sleep). Returns the one it replaced.
typedef void (*DiscoverWaitFunction)(std::uint32_t milliseconds);
DiscoverWaitFunction SetDiscoverWait(DiscoverWaitFunction wait);

} // namespace SysMod
} // namespace Interface
