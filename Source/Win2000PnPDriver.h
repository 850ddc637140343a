#pragma once

// Updates the driver of the present devices with given hardware IDs from a
// driver package copied to a fixed folder on the system drive.

#include "Source/Str.h"

#include <vector>

class CWin2000PnPDriver {
public:
    CWin2000PnPDriver(const char16_t* infName, int force);
    virtual ~CWin2000PnPDriver();

    void SetInfName(const char16_t* name);
    void AddHardwareId(const char16_t* id);
    void AddPackageFile(const char16_t* name);
    // Copies the package (the INF, its catalogs and the files it lists) from
    // the current folder into the target folder. 1 when every copy succeeded.
    int CopyPackage(const char16_t* targetFolder);
    // 0 done, 1 nothing to update (with no-overwrite and a different driver
    // kept: 0), 4 the update failed for at least one ID.
    int UpdateDevices(int noOverwrite, int differentDriver);
    int GetRebootFlags() const { return m_nRebootFlags; }

    const std::vector<CStr>& GetHardwareIds() const { return m_vHardwareIds; }
    const std::vector<CStr>& GetPackageFiles() const { return m_vPackageFiles; }

private:
    std::vector<CStr> m_vHardwareIds;
    std::vector<CStr> m_vPackageFiles;
    CStr m_sInfName;
    int m_nRebootFlags;
    int m_bForce;
};

// Names from a package stay inside the folder they belong to.
// A plain file name: not empty, without "\", "/" or ":", not ending in a dot
// or a blank (which the system drops, reading another file, or this folder
// or its parent), and not a device's name (CON, NUL, COM1, ... with or
// without an extension).
bool IsPlainFileName(const char16_t* name);
// A relative path of plain file names separated by single backslashes.
bool IsPlainRelativePath(const char16_t* path);
