#pragma once

#include <cstdint>
#include <string>

namespace platform {

constexpr std::uint32_t kInstallFlagForce = 0x1;
// No device present has the hardware ID.
constexpr std::uint32_t kErrorNoSuchDevInst = 0xE000020Bu;

// UpdateDriverForPlugAndPlayDevicesW with no owner window: installs the INF's
// driver on every present device with the hardware ID. On success reboot says
// whether a restart is needed; on failure error holds the system error code.
bool updateDriverForPlugAndPlayDevices(const std::u16string& hardwareId,
                                       const std::u16string& infPath, std::uint32_t flags,
                                       bool& reboot, std::uint32_t& error);

} // namespace platform
