#pragma once

#include "Source/Str.h"
#include "platform/Services.h"

// The service control manager of one computer.
class CServiceManager {
public:
    explicit CServiceManager(const char16_t* machine = nullptr);
    ~CServiceManager();
    CServiceManager(const CServiceManager&) = delete;
    CServiceManager& operator=(const CServiceManager&) = delete;

    // 1 when the manager is open (opening it when it is not).
    int Open();
    void Close();
    // Releases the database lock if one is held; 1 when none is held afterwards.
    int Unlock();

    // The executable of the first service, drivers and processes in every
    // state, whose executable path holds name (with case) and, with the
    // environment variables expanded, names an existing file: that expanded
    // path. 1 found, 0 not.
    int FindServiceExecutablePath(const char16_t* name, CStr& path);
    // The executable path of a service from its configuration; a path that
    // begins with "\SystemRoot" begins with "%systemroot%" instead. 1 when the
    // configuration was read.
    int GetServiceExecutablePath(const char16_t* serviceName, CStr& path);

    platform::ScHandle GetHandle() const { return m_hManager; }
    int GetLastError() const { return m_nLastError; }

private:
    int ReadExecutablePath(platform::ScHandle manager, const char16_t* serviceName, CStr& path);

    platform::ScHandle m_hManager;
    platform::ScLock m_hLock;
    CStr m_sMachine;
    int m_nLastError;
};

// One service of this computer, and its state as the registry records it.
class CServiceInfo {
public:
    explicit CServiceInfo(const char16_t* name);
    ~CServiceInfo();
    CServiceInfo(const CServiceInfo&) = delete;
    CServiceInfo& operator=(const CServiceInfo&) = delete;

    int Open();
    void Close();
    // The service opens and its registry key exists.
    int Exists();
    // It exists and its Start value is 4.
    int IsDisabled();
    // It exists with DeleteFlag 1, or its legacy device node is started and
    // to be removed (StatusFlags 0x40008).
    int IsMarkedForDeletion();

private:
    CStr ServiceKey() const;

    CStr m_sName;
    platform::ScHandle m_hService;
    CServiceManager m_Manager;
    platform::ScHandle m_hManagerCopy;
    CStr m_sMachine;
};

// The device node "Root\LEGACY_<NAME>\0000" of a service exists.
int LegacyDeviceExists(const char16_t* serviceName);
// The device node "Root\<NAME>\0000" exists.
int RootDeviceExists(const char16_t* serviceName);
