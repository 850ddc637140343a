#pragma once

#include "sim/Machine.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace sim {

// The "files" section (schema-files.md): files the system sees, with their
// size, time and version resource, by path.
class FilesSection : public Section {
public:
    static constexpr const char* kName = "files";
    static const std::size_t kSlot;

    struct File {
        std::uint64_t size = 0;
        bool hasLastWrite = false;
        std::uint64_t lastWrite = 0; // local file time
        bool hasFileVersion = false, hasProductVersion = false;
        std::uint32_t fileVersionMS = 0, fileVersionLS = 0;
        std::uint32_t productVersionMS = 0, productVersionLS = 0;
        bool hasCompanyName = false, hasInternalName = false;
        std::string companyName, internalName;
        // The version block's "FileVersion" text (first translation).
        bool hasFileVersionText = false;
        std::string fileVersionText;
    };

    explicit FilesSection(const SectionSource& source);

    // The file at a path in OsSection::comparable() form; null when not listed.
    const File* find(const std::string& comparablePath) const;

private:
    std::unordered_map<std::string, File> files;
};

// The "freeSpace" section (schema-freeSpace.md): bytes free per folder.
class FreeSpaceSection : public Section {
public:
    static constexpr const char* kName = "freeSpace";
    static const std::size_t kSlot;

    explicit FreeSpaceSection(const SectionSource& source);

    // The entry of the longest listed folder that holds the folder (in
    // OsSection::comparable() form); false when none does.
    bool find(const std::string& comparableFolder, std::uint64_t& freeBytes) const;

private:
    std::unordered_map<std::string, std::uint64_t> folders;
};

// A path of the "files" and "freeSpace" sections in OsSection::comparable()
// form: without a drive letter or leading separator it is taken from the
// machine file's folder.
std::string comparableMachinePath(Machine& machine, const std::string& written);

} // namespace sim
