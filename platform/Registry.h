#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The registry, shaped like RegConnectRegistryW, RegOpenKeyExW,
// RegQueryValueExW and RegCloseKey. Results are Windows error codes (0 success).
// Keys are opened in the 64-bit view of the registry.

struct RegKeyObject;
using RegKey = RegKeyObject*;

// The predefined root keys carry the values Windows gives them.
inline RegKey regPredefinedKey(uint32_t id) {
    return reinterpret_cast<RegKey>(
        static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(id))));
}
inline RegKey regClassesRoot() {
    return regPredefinedKey(0x80000000u);
}
inline RegKey regCurrentUser() {
    return regPredefinedKey(0x80000001u);
}
inline RegKey regLocalMachine() {
    return regPredefinedKey(0x80000002u);
}
inline RegKey regUsers() {
    return regPredefinedKey(0x80000003u);
}
inline RegKey regCurrentConfig() {
    return regPredefinedKey(0x80000005u);
}

// Value types.
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegQword = 11;

// Access masks.
constexpr uint32_t kKeyQueryValue = 0x0001;
constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeyAllAccess = 0xF003F;

// Error codes that the registry calls give.
constexpr int32_t kErrorSuccess = 0;
constexpr int32_t kErrorFileNotFound = 2;
constexpr int32_t kErrorInvalidHandle = 6;
constexpr int32_t kErrorBadNetPath = 53;
constexpr int32_t kErrorInvalidParameter = 87;
constexpr int32_t kErrorMoreData = 234;

// The root key of a computer's registry; an empty machine name is this computer.
int32_t regConnectRegistry(const std::u16string& machine, RegKey root, RegKey& result);

// Opens a subkey of an open key with the given access (the 64-bit view is added).
int32_t regOpenKey(RegKey key, const std::u16string& subKey, uint32_t access, RegKey& result);

// Reads a value (empty name: the key's default value). With data null only
// type and size are given. size is in bytes, in and out; a value larger than
// size gives kErrorMoreData with the needed size.
int32_t regQueryValue(RegKey key, const std::u16string& valueName, uint32_t& type, void* data,
                      uint32_t& size);

// Creates a subkey of an open key, or opens it when it exists
// (RegCreateKeyExW, non-volatile, no class, 64-bit view added).
int32_t regCreateKey(RegKey key, const std::u16string& subKey, uint32_t access, RegKey& result);

// Closes a key; a predefined root key needs no closing and gives 0.
int32_t regCloseKey(RegKey key);

} // namespace platform
