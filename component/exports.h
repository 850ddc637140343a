#pragma once

#include <cstdint>

// The update manager's 16-bit text: the Windows wide character there, a
// 16-bit character type elsewhere.
#ifdef _WIN32
using char16 = wchar_t;
#else
using char16 = char16_t;
#endif

extern "C" {

// Writes 100 and returns 1 (0 for a null pointer).
std::int32_t GetInterfaceVersion(std::int32_t* version);
// 1 when the property was written into the buffer, else 0.
std::int32_t GetProperty(std::uint32_t type, void* buffer, std::uint32_t size,
                         const char16* language);
// The update manager's status: 0 fatal error, 1 success, 2 reboot required,
// 3 not attempted.
std::int32_t Install(std::uint32_t value1, std::uintptr_t value2, char16* message,
                     std::uint32_t messageSize, const char16* language);
}
