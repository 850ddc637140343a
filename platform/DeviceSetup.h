#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The SetupDi* device-information sets: enumeration of present devices, their
// install parameters, driver lists and details, registry properties, and the
// creation of a root-enumerated device. The records here are plain data of
// our own; the Windows structures stay in the win32 backend. Errors are
// Windows error codes.

struct DevInfoSetObject;
using DevInfoSet = DevInfoSetObject*; // null: no set

struct DeviceGuid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0, data3 = 0;
    std::uint8_t data4[8] = {};
};
bool operator==(const DeviceGuid& a, const DeviceGuid& b);

// One device of a set (SP_DEVINFO_DATA).
struct DevInfoData {
    DeviceGuid classGuid;
    std::uint32_t devInst = 0;
    std::uintptr_t reserved = 0;
};

// One driver of a driver list (SP_DRVINFO_DATA_V2_W).
struct DriverInfoData {
    std::uint32_t driverType = 0;
    std::uintptr_t reserved = 0;
    char16_t description[256] = {};
    char16_t mfgName[256] = {};
    char16_t providerName[256] = {};
    std::uint64_t driverDate = 0;
    std::uint64_t driverVersion = 0;
};

// The fixed part of a driver's details (SP_DRVINFO_DETAIL_DATA_W) and its
// first hardware ID.
struct DriverInfoDetail {
    char16_t sectionName[256] = {};
    char16_t infFileName[260] = {};
    char16_t drvDescription[256] = {};
    char16_t hardwareId[256] = {};
};

// A driver's install parameters (SP_DRVINSTALL_PARAMS).
struct DriverInstallParams {
    std::uint32_t rank = 0;
    std::uint32_t flags = 0;
};
constexpr std::uint32_t kDnfInboxDriver = 0x100000;

// A device's install parameters (SP_DEVINSTALL_PARAMS_W).
struct DeviceInstallParams {
    std::uint32_t flags = 0;
    std::uint32_t flagsEx = 0;
    std::u16string driverPath;
};

constexpr std::uint32_t kDigcfPresent = 0x2;
constexpr std::uint32_t kDigcfAllClasses = 0x4;
constexpr std::uint32_t kSpditCompatDriver = 0x2;
constexpr std::uint32_t kSpditClassDriver = 0x1;
constexpr std::uint32_t kDicdGenerateId = 0x1;
constexpr std::uint32_t kDicdInheritClassDrvs = 0x2;
constexpr std::uint32_t kSprdiFindDups = 0x1;
constexpr std::uint32_t kDifInstallDevice = 0x2;
constexpr std::uint32_t kDiNeedRestart = 0x80;
constexpr std::uint32_t kDiNeedReboot = 0x100;
constexpr std::uint32_t kDiNoFileCopy = 0x1000000;
constexpr std::uint32_t kDiEnumSingleInf = 0x10000;
constexpr std::uint32_t kDiDoNotCallConfigMg = 0x20000;
constexpr std::uint32_t kDiFlagsExInstalledDriver = 0x4000000;
constexpr std::uint32_t kSpdrpHardwareId = 0x1;
constexpr std::uint32_t kErrorNoMoreItems = 259;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorInvalidData = 13;

// SetupDiGetClassDevsW without enumerator and window; class null: all classes.
DevInfoSet setupDiGetClassDevs(const DeviceGuid* classGuid, std::uint32_t flags,
                               std::uint32_t& error);
// SetupDiCreateDeviceInfoList, empty, for a class.
DevInfoSet setupDiCreateDeviceInfoList(const DeviceGuid* classGuid, std::uint32_t& error);
bool setupDiDestroyDeviceInfoList(DevInfoSet set);
bool setupDiEnumDeviceInfo(DevInfoSet set, std::uint32_t index, DevInfoData& device,
                           std::uint32_t& error);

bool setupDiGetDeviceInstallParams(DevInfoSet set, const DevInfoData* device,
                                   DeviceInstallParams& params, std::uint32_t& error);
bool setupDiSetDeviceInstallParams(DevInfoSet set, const DevInfoData* device,
                                   const DeviceInstallParams& params, std::uint32_t& error);

bool setupDiBuildDriverInfoList(DevInfoSet set, DevInfoData* device, std::uint32_t driverType,
                                std::uint32_t& error);
bool setupDiDestroyDriverInfoList(DevInfoSet set, DevInfoData* device, std::uint32_t driverType);
bool setupDiEnumDriverInfo(DevInfoSet set, DevInfoData* device, std::uint32_t driverType,
                           std::uint32_t index, DriverInfoData& driver, std::uint32_t& error);
bool setupDiGetDriverInstallParams(DevInfoSet set, DevInfoData* device,
                                   const DriverInfoData& driver, DriverInstallParams& params,
                                   std::uint32_t& error);
// The details; when they need more room than the fixed part the call still
// fills it and fails with kErrorInsufficientBuffer.
bool setupDiGetDriverInfoDetail(DevInfoSet set, DevInfoData* device, const DriverInfoData& driver,
                                DriverInfoDetail& detail, std::uint32_t& error);
bool setupDiSetSelectedDriver(DevInfoSet set, DevInfoData* device, DriverInfoData* driver,
                              std::uint32_t& error);

// SetupDiGetDeviceRegistryPropertyW into size bytes; required gets the size
// the property needs (kErrorInsufficientBuffer when it is larger than size).
bool setupDiGetDeviceRegistryProperty(DevInfoSet set, const DevInfoData& device,
                                      std::uint32_t property, std::uint32_t& type, void* buffer,
                                      std::uint32_t size, std::uint32_t& required,
                                      std::uint32_t& error);

// The first class GUID of a class name (SetupDiClassGuidsFromNameW).
bool setupDiClassGuidFromName(const std::u16string& className, DeviceGuid& guid,
                              std::uint32_t& error);
// SetupDiCreateDeviceInfoW without description and window.
bool setupDiCreateDeviceInfo(DevInfoSet set, const std::u16string& deviceName,
                             const DeviceGuid& classGuid, std::uint32_t flags, DevInfoData& device,
                             std::uint32_t& error);
bool setupDiRegisterDeviceInfo(DevInfoSet set, DevInfoData& device, std::uint32_t flags,
                               std::uint32_t& error);
bool setupDiCallClassInstaller(std::uint32_t installFunction, DevInfoSet set, DevInfoData* device,
                               std::uint32_t& error);

} // namespace platform
