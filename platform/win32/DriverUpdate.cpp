/*
 * Installs a driver package for the devices that match a hardware id, and reports the Win32 error
 * and whether a reboot is needed.
 */
#include "platform/DriverUpdate.h"

#include "platform/win32/FilePath.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <newdev.h>

namespace platform {

bool updateDriverForPlugAndPlayDevices(const std::u16string& hardwareId,
                                       const std::u16string& infPath, std::uint32_t flags,
                                       bool& reboot, std::uint32_t& error) {
    std::wstring inf;
    // A rejected INF path fails with kErrorInvalidName before the driver call.
    if (!wide::filePath(infPath, inf)) {
        error = wide::kErrorInvalidName;
        reboot = false;
        return false;
    }
    BOOL needReboot = FALSE;
    BOOL ok = UpdateDriverForPlugAndPlayDevicesW(nullptr, wide::w(hardwareId), inf.c_str(), flags,
                                                 &needReboot);
    error = ok ? 0 : GetLastError();
    // reboot is true only when the call succeeded and asked for one.
    reboot = ok && needReboot;
    return ok != FALSE;
}

} // namespace platform
