#pragma once

#include "platform/Registry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// An INF file opened through SetupAPI: SetupOpenInfFileW, the line look-ups,
// the field reads and the two section installers. Errors are Windows error
// codes (SetupAPI's own codes have the top bits 0xE0000000).

struct InfObject;
using InfHandle = InfObject*; // null: the file did not open

constexpr std::uint32_t kInfStyleWin4 = 2;

// Flags of setupInstallFromInfSection.
constexpr std::uint32_t kSpinstLogConfig = 0x1;
constexpr std::uint32_t kSpinstIniFiles = 0x2;
constexpr std::uint32_t kSpinstRegistry = 0x4;
constexpr std::uint32_t kSpinstIni2Reg = 0x8;
constexpr std::uint32_t kSpinstFiles = 0x10;
constexpr std::uint32_t kSpinstProfileItems = 0x100;

constexpr std::uint32_t kErrorSectionNotFound = 0xE0000101u;
constexpr std::uint32_t kErrorLineNotFound = 0xE0000102u;
constexpr std::uint32_t kErrorServiceExists = 1073;
constexpr std::uint32_t kErrorDuplicateServiceName = 1078;

// A position in an open INF (the shape of INFCONTEXT).
struct InfContext {
    void* inf = nullptr;
    void* currentInf = nullptr;
    std::uint32_t section = 0;
    std::uint32_t line = 0;
};

InfHandle setupOpenInfFile(const std::u16string& path, std::uint32_t style, std::uint32_t& error);
void setupCloseInfFile(InfHandle inf);

// The first line of a section, or the first whose key equals key (any case)
// when key is given.
bool setupFindFirstLine(InfHandle inf, const std::u16string& section, const std::u16string* key,
                        InfContext& context);
// The next line of the same section.
bool setupFindNextLine(const InfContext& from, InfContext& context);
// The next line of the same section whose key equals key (any case).
bool setupFindNextMatchLine(const InfContext& from, const std::u16string& key, InfContext& context);
// Lines of a section; -1 when the section does not exist.
long setupGetLineCount(InfHandle inf, const std::u16string& section);
// The count of fields after the key.
std::uint32_t setupGetFieldCount(const InfContext& context);
// Field 0 is the key. Strings substituted and quotes removed; false past the
// last field.
bool setupGetStringField(const InfContext& context, std::uint32_t field, std::u16string& value);
// A field read as a number (decimal, or hexadecimal after "0x").
bool setupGetIntField(const InfContext& context, std::uint32_t field, std::int32_t& value);

// The section names of a file read as an INI file
// (GetPrivateProfileSectionNamesW into maxChars characters).
std::vector<std::u16string> iniSectionNames(const std::u16string& path, std::uint32_t maxChars);

// SetupInstallFromInfSectionW without a window, file queue or callback: the
// registry, INI, log-config and profile items of a section.
bool setupInstallFromInfSection(InfHandle inf, const std::u16string& section, std::uint32_t flags,
                                RegKey relativeKeyRoot, const std::u16string& sourceRoot,
                                std::uint32_t& error);
// SetupInstallServicesFromInfSectionW: the section's AddService and
// DelService lines.
bool setupInstallServicesFromInfSection(InfHandle inf, const std::u16string& section,
                                        std::uint32_t flags, std::uint32_t& error);

} // namespace platform
