#pragma once

#include "Source/Str.h"
#include "platform/Registry.h"

#include <cstdint>

// One registry key of this or another computer, opened on demand and closed
// again by each read.
class CRegistryKey {
public:
    CRegistryKey(platform::RegKey root, const char16_t* subKey);
    // A key of HKEY_LOCAL_MACHINE of a computer (empty or null: this one).
    CRegistryKey(const char16_t* machine, const char16_t* subKey);
    // A key of HKEY_LOCAL_MACHINE of this computer.
    explicit CRegistryKey(const char16_t* subKey);
    ~CRegistryKey();
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // The access the key is opened with (KEY_ALL_ACCESS unless set).
    void SetAccess(uint32_t access) { m_nAccess = access; }

    // 1 when the key opens; 0 for an empty subkey or when it does not.
    int Open();
    void Close();
    int Exists();
    // 1 when the value exists as a REG_DWORD.
    int ReadDword(const char16_t* valueName, uint32_t& value);
    // 1 when the value exists as a REG_SZ of at most 129 characters.
    int ReadString(const char16_t* valueName, CStr& value);

private:
    platform::RegKey m_hRoot;
    platform::RegKey m_hKey;
    platform::RegKey m_hConnected;
    CStr m_sMachine;
    CStr m_sSubKey;
    uint32_t m_nAccess;
};
