/*
 * Wraps the service control manager and the registry records of services and their device nodes.
 * CServiceManager opens one manager handle on first use, reuses it until Close, and reads
 * executable paths from service configurations. FindServiceExecutablePath opens a separate manager
 * and searches every driver and process service. CServiceInfo owns a CServiceManager and opens its
 * named service through it. Its Exists, IsDisabled and IsMarkedForDeletion tests read the
 * service's Services key and its legacy Enum\Root node through CRegistryKey.
 */
#include "Source/ServiceManager.h"

#include "Source/RegistryKey.h"
#include "Source/SysUtil.h"
#include "platform/EnvironmentVariables.h"

#include <vector>

namespace {

constexpr char16_t kServicesKey[] = u"System\\CurrentControlSet\\Services\\";
constexpr char16_t kEnumRootKey[] = u"System\\CurrentControlSet\\Enum\\Root\\";
constexpr uint32_t kStatusStartedAndToBeRemoved = 0x40008;

// "\SystemRoot" is how driver paths name the Windows folder.
constexpr char16_t kSystemRootPrefix[] = u"\\SystemRoot";
// The character count of "\SystemRoot": a backslash and ten letters.
constexpr size_t kSystemRootPrefixLength = 11;

} // namespace

CServiceManager::CServiceManager(const char16_t* machine)
    : m_hManager(nullptr), m_hLock(nullptr), m_sMachine(machine), m_nLastError(0) {}

CServiceManager::~CServiceManager() {
    Close();
}

int CServiceManager::Open() {
    // Once a handle is held, later calls reuse it and leave m_nLastError as it was.
    if (!m_hManager) {
        uint32_t error = 0;
        m_hManager = platform::openSCManager(m_sMachine.GetStdString(),
                                             platform::kScManagerAllAccess, error);
        m_nLastError = static_cast<int>(error);
    }
    return m_hManager ? 1 : 0;
}

void CServiceManager::Close() {
    // The lock is released before the manager handle it belongs to.
    Unlock();
    if (m_hManager) {
        platform::closeServiceHandle(m_hManager);
        m_hManager = nullptr;
    }
}

int CServiceManager::Unlock() {
    if (m_hLock) {
        // When the release fails, the lock handle is kept, so a later Unlock or Close tries again.
        if (!platform::unlockServiceDatabase(m_hLock))
            return 0;
        m_hLock = nullptr;
    }
    return 1;
}

int CServiceManager::ReadExecutablePath(platform::ScHandle manager, const char16_t* serviceName,
                                        CStr& path) {
    if (!manager || !serviceName || !*serviceName)
        return 0;
    uint32_t error = 0;
    platform::ScHandle service =
        platform::openService(manager, serviceName, platform::kServiceAllAccess, error);
    if (!service) {
        m_nLastError = static_cast<int>(error);
        return 0;
    }
    platform::ServiceConfig config;
    error = platform::queryServiceConfig(service, config);
    // The service handle is released before the result is checked, so both exits leave it closed.
    platform::closeServiceHandle(service);
    if (error) {
        m_nLastError = static_cast<int>(error);
        return 0;
    }
    std::u16string p = config.binaryPathName;
    // Only a driver path that names the Windows folder as "\SystemRoot" is
    // made expandable; any other path is already usable as it stands.
    if (p.size() >= kSystemRootPrefixLength &&
        FindNoCase(p.substr(0, kSystemRootPrefixLength).c_str(), kSystemRootPrefix) == 0)
        p = u"%systemroot%" + p.substr(kSystemRootPrefixLength);
    path = CStr(p);
    return 1;
}

int CServiceManager::GetServiceExecutablePath(const char16_t* serviceName, CStr& path) {
    if (!Open())
        return 0;
    return ReadExecutablePath(m_hManager, serviceName, path);
}

int CServiceManager::FindServiceExecutablePath(const char16_t* name, CStr& path) {
    if (!name || !*name)
        return 0;
    uint32_t error = 0;
    // An empty machine name opens the manager of this computer, apart from m_hManager, and both
    // exits below close it.
    platform::ScHandle manager =
        platform::openSCManager(std::u16string(), platform::kScManagerAllAccess, error);
    if (!manager) {
        m_nLastError = static_cast<int>(error);
        return 0;
    }
    std::vector<platform::ServiceStatusEntry> services;
    error =
        platform::enumServicesStatus(manager, platform::kServiceDriver | platform::kServiceWin32,
                                     platform::kServiceStateAll, services);
    if (error) {
        m_nLastError = static_cast<int>(error);
        platform::closeServiceHandle(manager);
        return 0;
    }
    int found = 0;
    const std::u16string wanted(name);
    for (const auto& s : services) {
        CStr candidate;
        // A service whose configuration cannot be read is skipped, but its error stays in
        // m_nLastError.
        if (!ReadExecutablePath(manager, s.serviceName.c_str(), candidate))
            continue;
        // The match is case-sensitive and may fall anywhere in the unexpanded path.
        if (candidate.GetStdString().find(wanted) == std::u16string::npos)
            continue;
        std::u16string expanded = platform::expandEnvironmentStrings(candidate.GetStdString());
        if (expanded.size() >= 260)
            continue; // longer than any path the framework handles
        if (FileExists(expanded.c_str())) {
            path = CStr(expanded);
            found = 1;
            break;
        }
    }
    platform::closeServiceHandle(manager);
    return found;
}

CServiceInfo::CServiceInfo(const char16_t* name)
    : m_sName(name), m_hService(nullptr), m_hManagerCopy(nullptr) {
    // The manager is opened at once; Open reopens it after Close has released it.
    m_Manager.Open();
    m_hManagerCopy = m_Manager.GetHandle();
}

CServiceInfo::~CServiceInfo() {
    Close();
}

CStr CServiceInfo::ServiceKey() const {
    CStr key(kServicesKey);
    key += m_sName.GetString();
    return key;
}

int CServiceInfo::Open() {
    if (m_hService)
        return 1;
    if (!m_Manager.Open() || m_sName.IsEmpty())
        return 0;
    uint32_t error = 0;
    m_hService = platform::openService(m_Manager.GetHandle(), m_sName.GetStdString(),
                                       platform::kServiceAllAccess, error);
    return m_hService ? 1 : 0;
}

void CServiceInfo::Close() {
    if (m_hService) {
        platform::closeServiceHandle(m_hService);
        m_hService = nullptr;
    }
    m_Manager.Close();
}

int CServiceInfo::Exists() {
    if (!Open())
        return 0;
    // Close also closes the manager, which the next Open reopens.
    Close();
    CRegistryKey key(m_sMachine.GetString(), ServiceKey().GetString());
    return key.Exists();
}

int CServiceInfo::IsDisabled() {
    if (!Exists())
        return 0;
    CRegistryKey key(m_sMachine.GetString(), ServiceKey().GetString());
    uint32_t start = 0;
    // Only a Start value of exactly 4 counts; a missing value or any other number gives 0.
    return key.ReadDword(u"Start", start) && start == 4 ? 1 : 0;
}

int CServiceInfo::IsMarkedForDeletion() {
    // The legacy node is still checked when the service does not exist or its DeleteFlag is not 1.
    if (Exists()) {
        CRegistryKey key(m_sMachine.GetString(), ServiceKey().GetString());
        uint32_t deleteFlag = 0;
        if (key.ReadDword(u"DeleteFlag", deleteFlag) && deleteFlag == 1)
            return 1;
    }
    CStr legacy(kEnumRootKey);
    legacy += u"LEGACY_";
    legacy += m_sName.GetString();
    legacy += u"\\0000";
    CRegistryKey node(m_sMachine.GetString(), legacy.GetString());
    node.SetAccess(platform::kKeyRead);
    uint32_t flags = 0;
    // StatusFlags must equal the constant as a whole, so a value with further bits set gives 0.
    return node.ReadDword(u"StatusFlags", flags) && flags == kStatusStartedAndToBeRemoved ? 1 : 0;
}

namespace {

int DeviceNodeExists(const char16_t* prefix, const char16_t* serviceName) {
    if (!serviceName || !*serviceName)
        return 0;
    CStr name(serviceName);
    // The name is upper-cased for the node key: "mydrv" with the prefix "LEGACY_" gives
    // "System\CurrentControlSet\Enum\Root\LEGACY_MYDRV\0000".
    name.MakeUpper();
    CStr path(kEnumRootKey);
    path += prefix;
    path += name.GetString();
    path += u"\\0000";
    CRegistryKey key(platform::regLocalMachine(), path.GetString());
    // Read access is enough for an existence test.
    key.SetAccess(platform::kKeyRead);
    return key.Exists();
}

} // namespace

int LegacyDeviceExists(const char16_t* serviceName) {
    return DeviceNodeExists(u"LEGACY_", serviceName);
}

int RootDeviceExists(const char16_t* serviceName) {
    return DeviceNodeExists(u"", serviceName);
}
