#pragma once

#include "Source/Str.h"

#include <cstdint>

// The version record of one file: its version resource, size and last-write time.
class CFileVersion {
public:
    // Reads the record of a file; a relative path is taken in the folder of
    // the process's executable.
    explicit CFileVersion(const char16_t* path);
    // A record from given numbers, as the other side of a comparison.
    CFileVersion(uint32_t productVersionMS, uint32_t productVersionLS, uint32_t fileVersionMS,
                 uint32_t fileVersionLS, uint32_t timeHigh, uint32_t timeLow,
                 const char16_t* companyName = nullptr, const char16_t* internalName = nullptr);

    void Clear();
    // 0 for an empty path or a file without a version resource, else 1.
    int ReadVersionInfo();
    // Any of the version numbers or the time is non-zero.
    int HasData() const;
    // The product version when HasData, else an empty text.
    CStr GetVersionText() const;
    // Equal file versions.
    int IsSameVersion(const CFileVersion& other) const;
    // This file version is greater: MS first, then LS, unsigned.
    int IsNewerThan(const CFileVersion& other) const;

    const CStr& GetPath() const { return m_sPath; }
    const CStr& GetProductVersion() const { return m_sProductVersion; }
    const CStr& GetFileVersion() const { return m_sFileVersion; }
    const CStr& GetCompanyName() const { return m_sCompanyName; }
    const CStr& GetInternalName() const { return m_sInternalName; }
    const CStr& GetDate() const { return m_sDate; }
    const CStr& GetTime() const { return m_sTime; }
    uint32_t GetFileVersionMS() const { return m_nFileVersionMS; }
    uint32_t GetFileVersionLS() const { return m_nFileVersionLS; }
    uint32_t GetProductVersionMS() const { return m_nProductVersionMS; }
    uint32_t GetProductVersionLS() const { return m_nProductVersionLS; }
    uint32_t GetTimeHigh() const { return m_nTimeHigh; }
    uint32_t GetTimeLow() const { return m_nTimeLow; }
    uint32_t GetFileSize() const { return m_nFileSize; }

private:
    void BuildVersionTexts();

    CStr m_sPath;
    CStr m_sProductVersion;
    CStr m_sFileVersion;
    CStr m_sCompanyName;
    CStr m_sInternalName;
    CStr m_sDate;
    CStr m_sTime;
    uint32_t m_nFileVersionMS;
    uint32_t m_nFileVersionLS;
    uint32_t m_nProductVersionMS;
    uint32_t m_nProductVersionLS;
    uint32_t m_nTimeHigh;
    uint32_t m_nTimeLow;
    uint32_t m_nFileSize;
};
