#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The service control manager, shaped like OpenSCManagerW, OpenServiceW,
// EnumServicesStatusExW, QueryServiceConfigW, UnlockServiceDatabase and
// CloseServiceHandle. Error codes are Windows system error codes (0 none).

struct ScHandleObject;
using ScHandle = ScHandleObject*;
struct ScLockObject;
using ScLock = ScLockObject*;

// Service types.
constexpr uint32_t kServiceKernelDriver = 0x01;
constexpr uint32_t kServiceFileSystemDriver = 0x02;
constexpr uint32_t kServiceDriver = 0x0B;
constexpr uint32_t kServiceWin32OwnProcess = 0x10;
constexpr uint32_t kServiceWin32ShareProcess = 0x20;
constexpr uint32_t kServiceWin32 = 0x30;

// Service states and the state filter of the enumeration.
constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;
constexpr uint32_t kServicePaused = 7;
constexpr uint32_t kServiceStateAll = 3;

// Access masks.
constexpr uint32_t kScManagerAllAccess = 0xF003F;
constexpr uint32_t kServiceAllAccess = 0xF01FF;

// Error codes.
constexpr uint32_t kErrorServiceDoesNotExist = 1060;
constexpr uint32_t kRpcServerUnavailable = 1722;

// Opens the service control manager of a machine (empty: this computer), its
// active database. Null on failure, with the system error code in error; on
// success error is 0.
ScHandle openSCManager(const std::u16string& machine, uint32_t access, uint32_t& error);

// Opens a service of an open manager. Null on failure, with the error code.
ScHandle openService(ScHandle manager, const std::u16string& name, uint32_t access,
                     uint32_t& error);

bool closeServiceHandle(ScHandle handle);

struct ServiceStatusEntry {
    std::u16string serviceName;
    std::u16string displayName;
    uint32_t serviceType = 0;
    uint32_t currentState = 0;
};

// Every service of the given types and states, in the manager's order.
// Returns 0 or the error code.
uint32_t enumServicesStatus(ScHandle manager, uint32_t serviceType, uint32_t serviceState,
                            std::vector<ServiceStatusEntry>& services);

struct ServiceConfig {
    uint32_t serviceType = 0;
    uint32_t startType = 0;
    std::u16string binaryPathName;
    std::u16string displayName;
};

// The configuration of an open service. Returns 0 or the error code.
uint32_t queryServiceConfig(ScHandle service, ServiceConfig& config);

bool unlockServiceDatabase(ScLock lock);

} // namespace platform
