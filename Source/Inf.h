#pragma once

// Installs a driver package described by an INF file: its files, registry
// sections, services and, for a driver without Plug and Play hardware, a
// root-enumerated device. Results are ints: 1 success, 0 failure.

#include "Source/Str.h"
#include "platform/DeviceSetup.h"
#include "platform/InfFile.h"
#include "platform/Registry.h"

#include <vector>

class CCmpLog2;

class CInf {
public:
    // A relative name is taken in the current folder.
    explicit CInf(const char16_t* path);
    virtual ~CInf();
    CInf(const CInf&) = delete;
    CInf& operator=(const CInf&) = delete;

    virtual int IsOpen();
    virtual int InstallAll(int* reboot);
    virtual int InstallSection(const char16_t* section, int* reboot, int value);
    virtual int InstallDevice(int* reboot);
    virtual int InstallSectionFiles(const char16_t* section, platform::RegKey rootKey);
    virtual int InstallServices(const char16_t* section);
    virtual int InstallSoftwareSettings(const char16_t* section);
    virtual int CopyFilesSection(const char16_t* section);
    virtual void OnInstallDone();
    virtual const char16_t* GetSignature();
    virtual const char16_t* GetClass();
    virtual const char16_t* GetClassGuid();
    virtual int GetServiceName(const char16_t* section, char16_t* buffer, int size);
    virtual int GetServiceStartType(const char16_t* section, int* startType);
    virtual int ProcessCopyFiles(const char16_t* section);
    virtual int ProcessDelFiles(const char16_t* section);
    virtual int ProcessRenFiles(const char16_t* section);
    virtual int DeleteFilesSection(const char16_t* section);
    virtual int RenameFilesSection(const char16_t* section);
    virtual int CreateRootDevice(platform::DevInfoSet* set, platform::DevInfoData* device,
                                 const char16_t* deviceName);
    virtual int ReadVersionSection();
    virtual int CollectCopyFilesSections();
    virtual int CollectAddServiceSections();
    virtual int CollectSoftwareSettingsSections();
    virtual int ReadDestinationDirs();
    virtual int CreateFolderForFile(const char16_t* path);
    virtual int CreateFolderTree(const char16_t* folder);
    // Copies source to a new name beside target, claimed exclusively, so that
    // the replacement at the next restart stays on the target's volume.
    virtual int CopyToTemporaryFile(const char16_t* source, const char16_t* target, CStr& newName);
    virtual int GetDestinationDir(const char16_t* section, CStr& folder);
    virtual int GetDirIdPath(int dirId, CStr& folder);

    int m_bVirtual;

    const CStr& GetInfPath() const { return m_sInfPath; }
    const CStr& GetInfFolder() const { return m_sInfFolder; }
    int IsRebootNeeded() const { return m_bRebootNeeded; }
    // Where refused entries of the INF are reported; none by default.
    void SetLog(CCmpLog2* log) { m_pLog = log; }

protected:
    int ForEachFieldOf(const char16_t* section, const char16_t* key,
                       int (CInf::*perSection)(const char16_t*));
    int DeviceExists(const CStr& upperService, bool rootName);
    std::vector<std::u16string> SectionNames();
    // Every file name the INF's CopyFiles, DelFiles and RenFiles lists name.
    std::vector<std::u16string> ListedFileNames();
    // Reports an INF entry that would reach outside the folder it belongs to.
    void LogRefused(const char16_t* what, const std::u16string& entry, const std::u16string& text);

    platform::InfHandle m_hInf;
    int m_bRebootNeeded;
    CStr m_sSignature;
    CStr m_sClass;
    CStr m_sClassGuid;
    CStr m_sInfPath;
    CStr m_sInfFolder;
    std::vector<CStr> m_vCopyFilesSections;
    std::vector<CStr> m_vAddServiceSections;
    std::vector<CStr> m_vSoftwareSettingsSections;
    // key, folder, key, folder, ...; a refused entry keeps its key with an
    // empty folder, so that its sections fail rather than fall back on another.
    std::vector<CStr> m_vDestinationDirs;
    CCmpLog2* m_pLog;
};
