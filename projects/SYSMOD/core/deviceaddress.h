#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Interface {
namespace SysMod {

// The device address text: 28 lines joined by "\r\n", one field of the
// device's address per line. Opaque outside the OS device layer and discovery.
typedef std::string DeviceAddress;

constexpr std::size_t kAddressLineCount = 28;

// The split form: the 28 address lines.
typedef std::array<std::string, kAddressLineCount> DeviceAddressLines;

// Indexes of the address lines.
enum AddressLine : std::size_t {
    kLineDeviceId = 0,
    kLineSubsystemId = 1,
    kLineBaseId = 3,
    kLineNodePath = 4,
    kLineSlot = 5,
    kLineSerialNumber = 6,
    kLineFirmwareVersion = 7,
    kLineOptionRomVersion = 8,
    kLineAdapterStatus = 9,
    kLineDriverName = 11,
    kLineDriverFile = 12,
    kLineDriverVersion = 13,
    kLineDriverMode = 14,
    kLinePciLocation = 15,
    kLineOsDiskPath = 16,
    kLineDeviceDescription = 17,
    kLineUniqueIdentifier = 18,
    kLineDeviceNumber = 19,
    kLineProtocol = 20,
    kLineProtocolAddress = 21,
    kLineOsBusType = 22,
    kLineDeviceKind = 23,
    kLineParentProtocolAddress = 24,
    kLineModel = 25,
    kLineOsDiskFlag = 26,
    kLineChannelLocation = 27,
};

// Protocol numbers (address line 20).
enum EnProtocol : std::uint16_t {
    PROTOCOL_CISS = 0,
    PROTOCOL_CISS_PQI = 1,
    PROTOCOL_SIS = 2,
    PROTOCOL_CSMI = 3,
    PROTOCOL_CSMI_PQI = 4,
    PROTOCOL_SCSI = 5,
    PROTOCOL_ESX_QJRN = 7,
    PROTOCOL_ESX_PQI = 8,
    PROTOCOL_NONE = 9,
};

// Device type codes of GetDeviceType.
constexpr std::uint8_t kDeviceTypePhysicalDrive = 0;
constexpr std::uint8_t kDeviceTypeTapeDrive = 1;
constexpr std::uint8_t kDeviceTypeExpander = 5;
constexpr std::uint8_t kDeviceTypeSep = 6;
constexpr std::uint8_t kDeviceTypeOther = 8;

// Line 0, then "\r\n" and the next line for each of lines 1 to 27.
DeviceAddress JoinAddress(const DeviceAddressLines& lines);

// Empties all 28 lines, then fills them from the text in order. Lines beyond
// the 28th are dropped.
void SplitAddress(const DeviceAddress& address, DeviceAddressLines& lines);
// The line SplitAddress gives at `index` (below kAddressLineCount), without
// splitting the others.
std::string GetAddressLine(const DeviceAddress& address, std::size_t index);
// The same line as a view into `address`, for reading it in place.
std::string_view AddressLineView(std::string_view address, std::size_t index);

std::string GetBaseIdFromAddress(const DeviceAddress& address);
std::uint16_t GetDeviceNumberFromAddress(const DeviceAddress& address);
std::uint8_t GetDeviceType(const DeviceAddress& address);
std::uint8_t GetCISSTargetNumber(const DeviceAddress& address);
std::string GetProtocolAddress(const DeviceAddress& address);
// Fills at most 8 bytes from the protocol address; bytes beyond the digits
// present keep their values.
void GetAddressBytes(const DeviceAddress& address, std::uint8_t (&bytes)[8]);
std::uint8_t GetPhyIdentifier(const DeviceAddress& address);
std::uint8_t GetParentPhyIdentifier(const DeviceAddress& address);
std::string GetParentSASAddress(const DeviceAddress& address);
bool IsSameDeviceAddress(const DeviceAddress& first, const DeviceAddress& second);

} // namespace SysMod
} // namespace Interface
