/*
 * Wraps the SetupAPI INF calls and the profile section reader behind InfHandle, InfContext and
 * RegKey. A caller opens an INF to a handle, finds lines into a context, reads fields from that
 * context, and can install sections; the handle must stay open while its contexts are in use, and
 * setupCloseInfFile closes it. A failed open returns null rather than INVALID_HANDLE_VALUE.
 */
#include "platform/InfFile.h"

#include "platform/win32/FilePath.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <setupapi.h>

#include <cstddef>
#include <vector>

namespace platform {

// These checks let an InfContext be reinterpreted in place as an INFCONTEXT; a change to either
// layout stops the build.
static_assert(sizeof(InfContext) == sizeof(INFCONTEXT), "InfContext has the INFCONTEXT shape");
static_assert(offsetof(InfContext, section) == offsetof(INFCONTEXT, Section), "Section");
static_assert(offsetof(InfContext, line) == offsetof(INFCONTEXT, Line), "Line");

namespace {

HINF h(InfHandle inf) {
    return reinterpret_cast<HINF>(inf);
}

// MinGW's SetupAPI declarations take a non-const context where the calls
// only read it.
INFCONTEXT* c(const InfContext& context) {
    return reinterpret_cast<INFCONTEXT*>(const_cast<InfContext*>(&context));
}

INFCONTEXT* c(InfContext& context) {
    return reinterpret_cast<INFCONTEXT*>(&context);
}

} // namespace

InfHandle setupOpenInfFile(const std::u16string& path, std::uint32_t style, std::uint32_t& error) {
    std::wstring file;
    if (!wide::filePath(path, file)) {
        error = wide::kErrorInvalidName;
        return nullptr;
    }
    HINF inf = SetupOpenInfFileW(file.c_str(), nullptr, style, nullptr);
    // The invalid handle becomes null so that callers and setupCloseInfFile test a single value.
    if (inf == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return nullptr;
    }
    error = 0;
    return reinterpret_cast<InfHandle>(inf);
}

void setupCloseInfFile(InfHandle inf) {
    if (inf)
        SetupCloseInfFile(h(inf));
}

bool setupFindFirstLine(InfHandle inf, const std::u16string& section, const std::u16string* key,
                        InfContext& context) {
    // A null key finds the first line of the section.
    return SetupFindFirstLineW(h(inf), wide::w(section), key ? wide::w(*key) : nullptr,
                               c(context)) != FALSE;
}

bool setupFindNextLine(const InfContext& from, InfContext& context) {
    return SetupFindNextLine(c(from), c(context)) != FALSE;
}

bool setupFindNextMatchLine(const InfContext& from, const std::u16string& key,
                            InfContext& context) {
    return SetupFindNextMatchLineW(c(from), wide::w(key), c(context)) != FALSE;
}

long setupGetLineCount(InfHandle inf, const std::u16string& section) {
    return SetupGetLineCountW(h(inf), wide::w(section));
}

std::uint32_t setupGetFieldCount(const InfContext& context) {
    return SetupGetFieldCount(c(context));
}

bool setupGetStringField(const InfContext& context, std::uint32_t field, std::u16string& value) {
    DWORD needed = 0;
    // The first call, with no buffer, gives the length needed including the terminator; a need of
    // zero is treated as failure.
    if (!SetupGetStringFieldW(c(context), field, nullptr, 0, &needed) || needed == 0)
        return false;
    std::vector<wchar_t> buffer(needed);
    if (!SetupGetStringFieldW(c(context), field, buffer.data(), needed, nullptr))
        return false;
    value = wide::u(buffer.data());
    return true;
}

bool setupGetIntField(const InfContext& context, std::uint32_t field, std::int32_t& value) {
    INT v = 0;
    if (!SetupGetIntField(c(context), field, &v))
        return false;
    value = v;
    return true;
}

std::vector<std::u16string> iniSectionNames(const std::u16string& path, std::uint32_t maxChars) {
    std::vector<std::u16string> out;
    std::wstring file;
    if (!wide::filePath(path, file))
        return out;
    // Two zeroed slots beyond maxChars keep the list double-null-terminated even when the system
    // fills everything it was given; the loop stops at the first empty name or at the returned
    // count.
    std::vector<wchar_t> buffer(maxChars + 2, 0);
    DWORD n = GetPrivateProfileSectionNamesW(buffer.data(), maxChars, file.c_str());
    size_t pos = 0;
    while (pos < n && buffer[pos]) {
        std::u16string name = wide::u(buffer.data() + pos);
        pos += name.size() + 1;
        out.push_back(name);
    }
    return out;
}

bool setupInstallFromInfSection(InfHandle inf, const std::u16string& section, std::uint32_t flags,
                                RegKey relativeKeyRoot, const std::u16string& sourceRoot,
                                std::uint32_t& error) {
    std::wstring root;
    if (!wide::filePath(sourceRoot, root)) {
        error = wide::kErrorInvalidName;
        return false;
    }
    // An empty source root is passed as null, while a non-empty root that filePath rejects fails
    // earlier with kErrorInvalidName; no owner window or progress callback is given.
    BOOL ok = SetupInstallFromInfSectionW(
        nullptr, h(inf), wide::w(section), flags, reinterpret_cast<HKEY>(relativeKeyRoot),
        root.empty() ? nullptr : root.c_str(), 0, nullptr, nullptr, nullptr, nullptr);
    error = ok ? 0 : GetLastError();
    return ok != FALSE;
}

bool setupInstallServicesFromInfSection(InfHandle inf, const std::u16string& section,
                                        std::uint32_t flags, std::uint32_t& error) {
    BOOL ok = SetupInstallServicesFromInfSectionW(h(inf), wide::w(section), flags);
    error = ok ? 0 : GetLastError();
    return ok != FALSE;
}

} // namespace platform
