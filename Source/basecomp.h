#pragma once

// The framework's installer component: what stands behind the update
// manager's exported calls. It holds what the component's definition files
// say, owns the framework log, answers property queries, runs the install
// checks and carries an installation path for drivers. Results are ints:
// 0 failure, 1 success, 2 success with a reboot needed.

#include "Source/Str.h"
#include "Source/Win2000DeviceList.h"

#include <cstdint>
#include <vector>

class CCmpLog2;
class CZlkXMLReader;

// Property types of GetProperty.
enum {
    ZLKPROP_NAME = 1,
    ZLKPROP_DESCRIPTION = 2,
    ZLKPROP_VERSIONCURRENT = 3,
    ZLKPROP_VERSIONNEW = 4,
    ZLKPROP_INSTALLSTATE = 5,
    ZLKPROP_SUPPORTSILENTINSTALL = 6,
    ZLKPROP_SUPPORTSILENTUPDATE = 7,
    ZLKPROP_SUPPORTDOWNGRADE = 8,
};

// Install states of ZLKPROP_INSTALLSTATE.
enum {
    ZLK_STATE_SAME_VERSION = 1,
    ZLK_STATE_OLDER_INSTALLED = 2,
    ZLK_STATE_NEWER_INSTALLED = 3,
    ZLK_STATE_HARDWARE_ABSENT = 4,
    ZLK_STATE_NOT_INSTALLED = 5,
    ZLK_STATE_NOT_APPLICABLE = 6,
    ZLK_STATE_CANNOT_INSTALL = 7,
    ZLK_STATE_UNDECIDED = 8,
};

// The buffer of ZLKPROP_INSTALLSTATE: the state, then a message of 1024
// characters.
constexpr unsigned int ZLK_INSTALLSTATE_MIN_SIZE = 2052;

// Install types of install.xml.
enum {
    ZLK_INSTALL_UNSET = -1,
    ZLK_INSTALL_LEGACY = 1,
    ZLK_INSTALL_PNP = 2,
    ZLK_INSTALL_VIRTUAL = 3
};

// One operating system the component supports (a supported_operating_system
// element of the package definition).
struct SUPPORTED_OS_ENTRY {
    char16_t szPlatform[64] = {};
    int32_t nMajor = -1;
    int32_t nMinor = -1;
    int32_t nServicePack = -1;
    uint16_t nEdition = 0xFFFF;
    uint32_t nMinimumBuild = 0;
    uint32_t nMaximumBuild = 0xFFFFFFFFu;
};

// One entry of the present-device list: a device and one of its hardware IDs.
struct PNP_DEVICE_ENTRY {
    W2KDEVINST device;
    CStr sHardwareId;
};

class CBaseComponent {
public:
    CBaseComponent();
    virtual ~CBaseComponent();
    CBaseComponent(const CBaseComponent&) = delete;
    CBaseComponent& operator=(const CBaseComponent&) = delete;

    virtual int Initialize();
    virtual void Cleanup();
    virtual int ReadPackageDefinition(const char16_t* path);
    virtual int ReadInstallXml(const char16_t* path);
    virtual int FindPackageDefinitionFile(char16_t* buffer, int size);
    virtual int Install(int value1, intptr_t value2, char16_t* message, int messageSize,
                        const char16_t* language);
    virtual int InstallLegacy(int value1, intptr_t value2, char16_t* message, int messageSize,
                              const char16_t* language);
    virtual int InstallPnP(int value1, intptr_t value2, char16_t* message, int messageSize,
                           const char16_t* language);
    virtual int InstallVirtual(int value1, intptr_t value2, char16_t* message, int messageSize,
                               const char16_t* language);
    virtual int GetProperty(int type, void* buffer, unsigned int size, const char16_t* language);
    virtual int GetName(char16_t* buffer, unsigned int size, const char16_t* language);
    virtual int GetDescription(char16_t* buffer, unsigned int size, const char16_t* language);
    virtual int GetVersionCurrent(char16_t* buffer, unsigned int size);
    virtual int GetVersionNew(char16_t* buffer, unsigned int size);
    virtual int GetInstallState(void* buffer, unsigned int size, const char16_t* language);
    virtual int SupportsSilentInstall();
    virtual int SupportsSilentUpdate();
    virtual int SupportsDowngrade();
    virtual int IsOSSupported();
    virtual int IsDiskSpaceAvailable(const char16_t* path);
    virtual int IsHardwarePresent();
    virtual int IsComponentInstalled();
    virtual int IsMarkedForRemoval();
    virtual int CompareInstalledVersion();
    virtual int CheckDependencies(char16_t* message, int size, const char16_t* language);
    virtual int CheckSystemModel(char16_t* message, int size, const char16_t* language);
    virtual void SetSilentSupport(int supported);
    virtual void SetRequiredDiskSpace(uint32_t kilobytes);
    virtual void SetRebootRequired(int required);
    virtual void SetTargetFile(const char16_t* path);
    virtual void SetInfFile(const char16_t* path, int installType);
    virtual void AddSupportedDevice(const char16_t* hardwareId);
    virtual void AddSupportedOS(const SUPPORTED_OS_ENTRY& entry);
    virtual const char16_t* GetInfFile();
    virtual int Is64BitOS();

    // The present-device list.
    int BuildPnPDeviceList();
    int FindPnPDevice(const char16_t* hardwareId, PNP_DEVICE_ENTRY** entry);
    int AreAllDevicesUsingService(const char16_t* service);

    // The dependency.xml test of CheckSystemModel: 5 when dependency.xml
    // cannot be used, else 0; then 1 when the computer's model is listed.
    int LoadDependencyXml(CZlkXMLReader& reader);
    int IsModelInDependencyXml(CZlkXMLReader& reader);
    static uint16_t GetEditionFromName(const char16_t* name);
    static uint16_t GetWindowsEditionFromSystemValue(uint32_t productType, int serverR2);

    CCmpLog2* GetLog() const { return m_pLog; }

protected:
    void GetRuntimeOSVersion();
    int GetXlateText(const char16_t* group, const char16_t* item, bool cdata, char16_t* buffer,
                     unsigned int size, const char16_t* language);

    int m_bModelTested;
    int m_bModelSupported;
    int m_bNoOverwrite;
    int m_nOSMajor;
    int m_nOSMinor;
    int m_nOSBuild;
    CStr m_sInfFile;
    CStr m_sInfSection;
    CStr m_sServiceName;
    int m_nInstallType;
    char16_t m_szPackageFile[128];
    char16_t m_szShellExecuteFile[260];
    char16_t m_szShellExecuteDir[260];
    int m_bSilentSupported;
    int m_bRebootRequired;
    int m_b64BitOS;
    uint32_t m_nRequiredDiskSpaceKB;
    CStr m_sTargetFile;
    CZlkXMLReader* m_pPackageDefinition;
    std::vector<SUPPORTED_OS_ENTRY> m_vSupportedOS;
    std::vector<CStr> m_vSupportedDevices;
    std::vector<PNP_DEVICE_ENTRY> m_vPnPDevices;
    std::vector<CStr> m_vScsiDevices;
    int m_bOwnsLog;
    CCmpLog2* m_pLog;
};
