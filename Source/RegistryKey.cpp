/*
 * Reads single values from one registry key, on this computer or another, with each call opening
 * and closing the key again. Open connects to the root on the chosen computer and opens the subkey
 * below it, and Close releases both handles. Exists, ReadDword and ReadString each wrap one Open
 * and one Close, so no handle outlives a call.
 */
#include "Source/RegistryKey.h"

CRegistryKey::CRegistryKey(platform::RegKey root, const char16_t* subKey)
    : m_hRoot(root), m_hKey(nullptr), m_hConnected(nullptr), m_sSubKey(subKey),
      m_nAccess(platform::kKeyAllAccess) {}

CRegistryKey::CRegistryKey(const char16_t* machine, const char16_t* subKey)
    : m_hRoot(platform::regLocalMachine()), m_hKey(nullptr), m_hConnected(nullptr),
      m_sMachine(machine), m_sSubKey(subKey), m_nAccess(platform::kKeyAllAccess) {}

CRegistryKey::CRegistryKey(const char16_t* subKey)
    : m_hRoot(platform::regLocalMachine()), m_hKey(nullptr), m_hConnected(nullptr),
      m_sSubKey(subKey), m_nAccess(platform::kKeyAllAccess) {}

CRegistryKey::~CRegistryKey() {
    Close();
}

int CRegistryKey::Open() {
    // Closing first lets Open be called again without leaving the earlier handles open.
    Close();
    if (m_sSubKey.IsEmpty())
        return 0;
    // The subkey is opened from the connected root handle, not from m_hRoot itself, and Close
    // releases that handle.
    if (platform::regConnectRegistry(m_sMachine.GetStdString(), m_hRoot, m_hConnected) !=
        platform::kErrorSuccess) {
        m_hConnected = nullptr;
        return 0;
    }
    if (platform::regOpenKey(m_hConnected, m_sSubKey.GetStdString(), m_nAccess, m_hKey) !=
        platform::kErrorSuccess) {
        m_hKey = nullptr;
        // Releases the connected root as well, so a failed open leaves no handle behind.
        Close();
        return 0;
    }
    return 1;
}

void CRegistryKey::Close() {
    if (m_hKey) {
        platform::regCloseKey(m_hKey);
        m_hKey = nullptr;
    }
    if (m_hConnected) {
        platform::regCloseKey(m_hConnected);
        m_hConnected = nullptr;
    }
}

int CRegistryKey::Exists() {
    int result = Open();
    Close();
    return result;
}

int CRegistryKey::ReadDword(const char16_t* valueName, uint32_t& value) {
    if (!Open())
        return 0;
    uint32_t type = 0;
    unsigned char data[4] = {0, 0, 0, 0};
    uint32_t size = sizeof data;
    int32_t rc = platform::regQueryValue(m_hKey, valueName ? valueName : u"", type, data, size);
    Close();
    if (rc != platform::kErrorSuccess || type != platform::kRegDword || size != sizeof data)
        return 0;
    // The four bytes are read low byte first: 01 00 00 00 gives 1, and 04 00 00 00 gives 4.
    value = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
            static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    return 1;
}

int CRegistryKey::ReadString(const char16_t* valueName, CStr& value) {
    if (!Open())
        return 0;
    uint32_t type = 0;
    unsigned char data[260];
    uint32_t size = sizeof data;
    int32_t rc = platform::regQueryValue(m_hKey, valueName ? valueName : u"", type, data, size);
    Close();
    if (rc != platform::kErrorSuccess || type != platform::kRegSz)
        return 0;
    // A stored text need not be terminated: it ends at the first zero within
    // the bytes returned.
    std::u16string text;
    // Bytes pair up low byte first, so the 260-byte buffer gives at most 130 units, and an odd
    // last byte is dropped.
    for (uint32_t i = 0; i + 1 < size && i + 1 < sizeof data; i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (!c)
            break;
        text += c;
    }
    value = CStr(text);
    return 1;
}
