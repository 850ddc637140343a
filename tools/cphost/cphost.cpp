// A small stand-in for the update manager: loads the component library, asks
// for the interface version and every property, runs Install and prints what
// came back, then unloads the library.
//
// The component reads its host's command line, so cphost takes no arguments
// of its own; whatever follows the program name is for the component. The
// host is driven by environment variables instead:
//   CPHOST_LIBRARY       the library to load (default: the one built beside
//                        this program)
//   CPHOST_INSTALL=0     skip Install
//   CPHOST_MESSAGE_SIZE  Install's message buffer, in characters (default 4096)
//   CPHOST_LANGUAGE      the language code handed to the component (default "en")

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
using char16 = wchar_t;
#else
#include <dlfcn.h>
#include <unistd.h>
using char16 = char16_t;
#endif

namespace {

using GetInterfaceVersionFn = std::int32_t (*)(std::int32_t*);
using GetPropertyFn = std::int32_t (*)(std::uint32_t, void*, std::uint32_t, const char16*);
using InstallFn = std::int32_t (*)(std::uint32_t, std::uintptr_t, char16*, std::uint32_t,
                                   const char16*);

// Indexed directly by property type, 1 to 8; entry 0 is a blank placeholder so that the loop below
// can use the type number as the index without an offset.
const char* const propertyNames[] = {"",
                                     "name",
                                     "description",
                                     "current version",
                                     "new version",
                                     "install state",
                                     "silent install",
                                     "silent update",
                                     "downgrade"};

// An unset variable and one set to the empty string both come back empty, so every caller treats
// the two alike and falls back to its default.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// 16-bit text as UTF-8 for the console; unpaired surrogates become "?".
std::string toUtf8(const char16* text, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        // Casting through uint16_t gives each code unit a value from 0 to 0xFFFF whether char16 is
        // wchar_t or char16_t.
        std::uint32_t c = static_cast<std::uint16_t>(text[i]);
        // A high surrogate is joined only when a low surrogate follows it inside the given length;
        // a high surrogate in the last slot counts as unpaired.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length &&
            static_cast<std::uint16_t>(text[i + 1]) >= 0xDC00 &&
            static_cast<std::uint16_t>(text[i + 1]) <= 0xDFFF) {
            // Combines the pair and consumes the low unit with ++i. For example, D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(text[++i]) - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Any surrogate left over, high or low, is printed as '?' instead of being encoded.
            c = '?';
        }
        // Picks 1 to 4 UTF-8 bytes by range. For example, 0xE9 falls below 0x800 and becomes C3
        // A9: 0xC0 | (0xE9 >> 6) and 0x80 | (0xE9 & 0x3F).
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The text up to its terminating 0, never past the buffer.
std::string bufferText(const char16* text, std::size_t capacity) {
    std::size_t length = 0;
    // Stops at the capacity if the component left no terminator, so reading never runs past the
    // buffer.
    while (length < capacity && text[length] != 0) {
        ++length;
    }
    return toUtf8(text, length);
}

std::vector<char16> widen(const std::string& text) {
    // Each byte becomes one 16-bit unit, which carries ASCII codes such as "en" over unchanged;
    // the pushed 0 terminates the string for the component.
    std::vector<char16> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

#ifdef _WIN32
using Library = HMODULE;

std::string defaultLibrary() {
    wchar_t path[MAX_PATH + 1] = {};
    // Passing nullptr asks for this program's own path. The folder keeps its trailing separator,
    // and with no separator the result is the bare file name.
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    const std::size_t cut = folder.find_last_of(L"\\/");
    folder = cut == std::wstring::npos ? std::wstring() : folder.substr(0, cut + 1);
    const std::wstring full = folder + L"cpcomponent.dll";
    return toUtf8(full.c_str(), full.size());
}

Library openLibrary(const std::string& path, std::string& error) {
    // With length -1 the first call returns the size needed including the terminator. If it fails
    // with 0, a one-element buffer holding just L'\0' is passed instead.
    const int size = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> wide(size > 0 ? static_cast<std::size_t>(size) : 1, L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), size);
    }
    Library library = LoadLibraryW(wide.data());
    if (library == nullptr) {
        error = "error " + std::to_string(GetLastError());
    }
    return library;
}

void* symbol(Library library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}

void closeLibrary(Library library) {
    FreeLibrary(library);
}
#else
using Library = void*;

std::string defaultLibrary() {
    std::vector<char> path(4096, '\0');
    // readlink writes no terminator, so the length it returns bounds the string. On failure the
    // folder stays empty and only the bare file name is returned.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    std::string folder =
        length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : std::string();
    const std::size_t cut = folder.rfind('/');
    folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
    return folder + "libcpcomponent.so";
}

Library openLibrary(const std::string& path, std::string& error) {
    // RTLD_NOW resolves every symbol at load, so a library with unresolved references fails here
    // rather than at its first call.
    Library library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        // dlerror can return null, so a fixed text stands in for the message.
        error = text != nullptr ? text : "unknown error";
    }
    return library;
}

void* symbol(Library library, const char* name) {
    return dlsym(library, name);
}

void closeLibrary(Library library) {
    dlclose(library);
}
#endif

std::int32_t readInt32(const unsigned char* bytes) {
    std::int32_t value = 0;
    // memcpy reads the value in native byte order without relying on the buffer's alignment.
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

} // namespace

int main() {
    // Unbuffered output keeps stdout in order with stderr, and each line is already written if the
    // component ends the process.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    std::string path = environment("CPHOST_LIBRARY");
    if (path.empty()) {
        path = defaultLibrary();
    }
    // Only the exact value "0" skips Install; an unset variable or any other value runs it.
    const bool runInstall = environment("CPHOST_INSTALL") != "0";
    std::uint32_t messageSize = 4096;
    const std::string sizeText = environment("CPHOST_MESSAGE_SIZE");
    if (!sizeText.empty()) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(sizeText.c_str(), &end, 10);
        // Rejects text with no digits, trailing characters such as "4096x", and values above
        // 1048576.
        if (end == sizeText.c_str() || *end != '\0' || value > 1048576UL) {
            std::fprintf(stderr,
                         "cphost: CPHOST_MESSAGE_SIZE must be a number from 0 to 1048576\n");
            return 2;
        }
        messageSize = static_cast<std::uint32_t>(value);
    }
    std::string languageText = environment("CPHOST_LANGUAGE");
    if (languageText.empty()) {
        languageText = "en";
    }
    const std::vector<char16> language = widen(languageText);

    std::printf("cphost: loading %s\n", path.c_str());
    std::string error;
    Library library = openLibrary(path, error);
    if (library == nullptr) {
        std::fprintf(stderr, "cphost: cannot load %s: %s\n", path.c_str(), error.c_str());
        return 2;
    }

    auto getInterfaceVersion =
        reinterpret_cast<GetInterfaceVersionFn>(symbol(library, "GetInterfaceVersion"));
    auto getProperty = reinterpret_cast<GetPropertyFn>(symbol(library, "GetProperty"));
    auto install = reinterpret_cast<InstallFn>(symbol(library, "Install"));
    // All three exports are required; the library is unloaded before the error return.
    if (getInterfaceVersion == nullptr || getProperty == nullptr || install == nullptr) {
        std::fprintf(stderr,
                     "cphost: %s does not export GetInterfaceVersion, GetProperty and "
                     "Install\n",
                     path.c_str());
        closeLibrary(library);
        return 2;
    }

    std::int32_t version = 0;
    const std::int32_t versionResult = getInterfaceVersion(&version);
    std::printf("GetInterfaceVersion: result %d, version %d\n", versionResult, version);

    for (std::uint32_t type = 1; type <= 8; ++type) {
        // Large enough for every property; the install state needs 2052 bytes.
        const std::size_t characters = 4096;
        std::vector<char16> buffer(characters, 0);
        // Types 1 to 4 are text and are given their size in characters (4096). Types 5 and up are
        // given bytes, which is 8192 with a 2-byte char16.
        const std::uint32_t size =
            static_cast<std::uint32_t>(type >= 5 ? characters * sizeof(char16) : characters);
        const std::int32_t result = getProperty(type, buffer.data(), size, language.data());
        std::printf("GetProperty %u (%s): result %d", type, propertyNames[type], result);
        // A nonzero result is the case in which the buffer is printed; with 0 only the result
        // number appears.
        if (result != 0 && type < 5) {
            std::printf(", \"%s\"", bufferText(buffer.data(), characters).c_str());
        } else if (result != 0) {
            // For types 5 to 8, the first four bytes are read as a 32-bit value.
            const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
            std::printf(", value %d", readInt32(bytes));
            if (type == 5) {
                // For the install state, text follows the 4-byte value, so it starts 2 units in
                // and its capacity shrinks by the same 2. The 2052 bytes in the comment above are
                // those 4 bytes plus 1024 units.
                const std::string text =
                    bufferText(buffer.data() + 4 / sizeof(char16), characters - 4 / sizeof(char16));
                if (!text.empty()) {
                    std::printf(", \"%s\"", text.c_str());
                }
            }
        }
        std::printf("\n");
    }

    if (runInstall) {
        // One element more than Install is told about, so a terminator remains even if Install
        // fills all messageSize units; with a size of 0, the buffer holds only that terminator.
        std::vector<char16> message(messageSize + 1, 0);
        const std::int32_t status = install(0, 0, message.data(), messageSize, language.data());
        std::printf("Install: status %d\n", status);
        std::printf("Install message:\n%s\n", bufferText(message.data(), message.size()).c_str());
    } else {
        std::printf("Install: skipped\n");
    }

    // Unloads only after every call into the library has returned.
    closeLibrary(library);
    std::printf("cphost: unloaded\n");
    return 0;
}
