#pragma once

// Where the fields of a drive's IDENTIFY PHYSICAL DRIVE answer lie: the
// 3072-byte little-endian record a controller keeps for every drive number.
// Readers take the record through an AnswerView, so a field outside the
// answer reads 0; text fields are fixed-width and end at their width or the
// first NUL.

#include <cstddef>

namespace Operations {
namespace PhysicalDriveIdentify {

constexpr std::size_t kSize = 3072;

constexpr std::size_t kBlockSize = 2;   // 16 bits; 4096 marks a 4K drive
constexpr std::size_t kTotalBlocks = 4; // 32 bits; FFFFFFFFh: see kTotalBlocks64
constexpr std::size_t kRisBlocks = 8;   // 32 bits reserved by the controller
constexpr std::size_t kModel = 12;      // 40 characters: vendor and product
constexpr std::size_t kModelWidth = 40;
constexpr std::size_t kSerialNumber = 52; // 40 characters
constexpr std::size_t kSerialNumberWidth = 40;
constexpr std::size_t kFirmwareRevision = 92; // 8 characters
constexpr std::size_t kFirmwareRevisionWidth = 8;
constexpr std::size_t kStamp = 101; // 0: not stamped
constexpr std::size_t kLastFailureReason = 102;
constexpr std::size_t kDriveStateFlags = 103;  // bits 0 and 1
constexpr std::size_t kDriveStateFlags2 = 104; // bits 0-3
constexpr std::size_t kNcqFlags = 107;         // bit 6 capable, bit 7 enabled
constexpr std::size_t kConnectorName = 112;    // 2 characters
constexpr std::size_t kBox = 114;              // FFh unknown
constexpr std::size_t kBay = 115;              // FFh unknown
constexpr std::size_t kRotationalSpeed = 116;  // 32 bits, rpm; 1 marks a solid-state drive
constexpr std::size_t kDeviceType = 120;       // 1 SATA, 2 SAS, 9 NVMe
constexpr std::size_t kTotalBlocks64 = 122;    // 64 bits, drives over 2 TiB
constexpr std::size_t kRisFirstBlock = 130;    // 64 bits
constexpr std::size_t kRisLength = 138;        // 32 bits, blocks
constexpr std::size_t kWwid = 142;             // 8 bytes
constexpr std::size_t kWwidWidth = 8;
constexpr std::size_t kPhyCount = 194; // 16 bits
constexpr std::size_t kExternalArraySupport = 1221;
constexpr std::size_t kExtraDriveFlags = 1222; // 16 bits
constexpr std::size_t kPathsPresent = 1736;
constexpr std::size_t kPathsFailed = 1737;
constexpr std::size_t kActivePath = 1738;
constexpr std::size_t kAlternateConnectors = 1739; // 8 × 2 characters
constexpr std::size_t kAlternateBoxes = 1755;      // 8 × 1
constexpr std::size_t kLunCount = 1763;            // above 1: multi-actuator drive
constexpr std::size_t kMinGoodFirmware = 1764;     // 8 characters
constexpr std::size_t kMinGoodFirmwareWidth = 8;
constexpr std::size_t kCurrentTemperature = 1792;
constexpr std::size_t kTemperatureThreshold = 1793;
constexpr std::size_t kMaximumTemperature = 1794;
constexpr std::size_t kPhysicalBlockExponent = 1795; // low 5 bits
constexpr std::size_t kPowerOnHours = 1858;          // 16 bits
constexpr std::size_t kEnduranceUsed = 1860;         // 16 bits; bit 15 wear log full
constexpr std::size_t kDriveAuthentication = 1862;
constexpr std::size_t kCarrierAuthentication = 1863;
constexpr std::size_t kCarrierApplicationVersion = 1864;
constexpr std::size_t kCarrierBootloaderVersion = 1865;
constexpr std::size_t kSanitizeCapabilities = 1866;
constexpr std::size_t kEncryptionKeyFlags = 1867;
constexpr std::size_t kEncryptionKeyName = 1868; // 64 characters
constexpr std::size_t kDriveFlags = 1932;        // 32 bits
constexpr std::size_t kDataKeyFlags = 1938;
constexpr std::size_t kOverwriteTime = 1940; // 16 bits each
constexpr std::size_t kBlockEraseTime = 1942;
constexpr std::size_t kCryptoEraseTime = 1944;
constexpr std::size_t kPortMode = 1946;
constexpr std::size_t kConnectorPhys = 1947;      // 4 × 1, FFh none
constexpr std::size_t kLongConnectorNames = 1951; // 8 × 8 characters
constexpr std::size_t kUniqueId = 2015;           // 16 bytes (8 or 16 used)
constexpr std::size_t kUniqueIdWidth = 16;
constexpr std::size_t kLongBoxConnector = 2543; // 8 characters
constexpr std::size_t kSanitizeLocks = 2552;
constexpr std::size_t kSedFlags = 2554;          // 32 bits
constexpr std::size_t kUnsupportedReason = 2558; // 16 bits
constexpr std::size_t kLongModel = 2560;         // 48 characters
constexpr std::size_t kLongModelWidth = 48;
constexpr std::size_t kExtendedDataAvailable = 2608; // 1: BMIC 0x84 answers

// Bits of the drive flags at kDriveFlags.
constexpr unsigned kFlagWriteBufferModeD = 2;
constexpr unsigned kFlagWriteBufferModeE = 3;
constexpr unsigned kFlagWriteBufferMode7 = 4;
constexpr unsigned kFlagWriteBufferMode5 = 5;
constexpr unsigned kFlagMaskedFromHba = 7;
constexpr unsigned kFlagExposed = 8;
constexpr unsigned kFlagBit14Exposed = 14;

} // namespace PhysicalDriveIdentify
} // namespace Operations
