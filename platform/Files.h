#pragma once

// The file helpers of the engine and the framework: every file they open,
// list, remove or create goes through these, so that a name means one file
// in both builds. Paths in the engine's narrow text become system paths by
// the file-name rule of platform/WideText.h (systemPath); the framework's
// 16-bit paths by platform::hostPath. The calls are the wide ones on Windows.
//
// Windows reworks a path before it opens anything: a name that ends in a dot
// or a blank loses them ("fw.bin." and "fw.bin " both open "fw.bin"), unless
// the whole path is in the "\\?\" form. Such a name cannot reach its own file
// through any ordinary call or tool, so on Windows a listing leaves it out
// and hostPath gives nothing for a path with one: a name never opens another
// file than the one it names. The simulated machine's host takes every name
// as written.
//
// Header only: the framework and the engine use it without a library of
// their own, and it differs between the builds only in the name of the C
// runtime's wide open.

#include "platform/HostPath.h"
#include "platform/WideText.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

// The system path of a path in the engine's narrow text, "\" or "/"
// separated, drive letters mapped as hostPath maps them.
inline std::filesystem::path systemPath(const std::string& path) {
    return hostPath(fileNameToWide(path));
}

// The engine's narrow text of the last element of a system path; false when
// the name has none (WideText.h).
inline bool narrowFileName(const std::filesystem::path& path, std::string& name) {
    try {
        return fileNameFromWide(path.filename().u16string(), name);
    } catch (const std::exception&) {
        // A host name that is no text of the system (bytes that are not
        // UTF-8 on the simulated machine).
        name.clear();
        return false;
    }
}

// Whether the name ends in a dot or a blank, which Windows drops (above).
inline bool endsInDotOrBlank(const std::u16string& name) {
    return !name.empty() && (name.back() == u'.' || name.back() == u' ');
}

// Whether Windows takes every name of the path as written: always for a path
// in the "\\?\" form, which the system passes on untouched; otherwise not when
// a name other than "." and ".." ends in a dot or a blank ("\" and "/" both
// separate). Narrow (code page) or 16-bit text: a dot or a blank is never
// part of another character in either.
template <class Text> bool namesKeptAsWritten(const Text& path) {
    if (path.size() >= 4 && path[0] == '\\' && path[1] == '\\' && path[2] == '?' &&
        path[3] == '\\') {
        return true;
    }
    std::size_t start = 0;
    for (std::size_t end = 0; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '\\' && path[end] != '/') {
            continue;
        }
        const std::size_t length = end - start;
        const bool dotsOnly = (length == 1 && path[start] == '.') ||
                              (length == 2 && path[start] == '.' && path[start + 1] == '.');
        if (length > 0 && !dotsOnly && (path[end - 1] == '.' || path[end - 1] == ' ')) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Whether the system reads the name, in any folder and with any extension,
// as one of its devices (the console, a serial or printer port): no file of
// the folder is meant, so a name from outside that is one is no plain file
// name.
inline bool isDeviceName(const std::u16string& name) {
    std::u16string stem = name.substr(0, name.find(u'.'));
    while (!stem.empty() && (stem.back() == u' ' || stem.back() == u'.')) {
        stem.pop_back();
    }
    for (auto& c : stem) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
        if (stem == device) {
            return true;
        }
    }
    if (stem.size() == 4 && (stem.compare(0, 3, u"COM") == 0 || stem.compare(0, 3, u"LPT") == 0)) {
        const char16_t digit = stem[3];
        return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
               digit == u'\u00B3';
    }
    return false;
}

// The one order of a listing: the order the system lists a folder in, by
// the 16-bit characters of the names with letter case aside; two names that
// differ only in case (possible on the simulated machine's host) by their
// characters, so that the order is the same on every run.
inline bool listedBefore(const std::u16string& a, const std::u16string& b) {
    const auto fold = [](char16_t c) {
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
    };
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return fold(a[i]) < fold(b[i]);
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    return a < b;
}

// The names (last elements only) of the entries of a folder, in listing
// order; false when the folder cannot be listed. A name that is no text of
// the system is left out, and on Windows one that ends in a dot or a blank
// (opened, it would be another file).
inline bool listFolder(const std::filesystem::path& folder,
                       std::vector<std::filesystem::path>& names) {
    names.clear();
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        return false;
    }
    std::vector<std::u16string> wide;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            return false;
        }
        try {
            std::u16string name = it->path().filename().u16string();
#ifdef _WIN32
            if (endsInDotOrBlank(name)) {
                continue;
            }
#endif
            wide.push_back(std::move(name));
        } catch (const std::exception&) {
        }
    }
    if (error) {
        return false;
    }
    std::sort(wide.begin(), wide.end(), listedBefore);
    for (const std::u16string& name : wide) {
        names.emplace_back(name);
    }
    return true;
}

// The C runtime's stream of the file (fopen's modes); null when it cannot be
// opened.
inline std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return ::_wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// Opens a stream of the file (the stream's own modes; on Windows by the wide
// name as well).
template <class Stream>
bool openStream(Stream& stream, const std::filesystem::path& path, std::ios::openmode mode) {
    stream.open(path, mode);
    return stream.is_open();
}

// Removes the file; false when there is none left to remove or it stays.
inline bool removeFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::remove(path, error) && !error;
}

// Makes the folder; false when it was not made (it may exist already).
inline bool makeFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::create_directory(path, error) && !error;
}

} // namespace platform
