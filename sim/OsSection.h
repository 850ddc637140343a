#pragma once

#include "sim/Machine.h"

#include <cstdint>
#include <string>

namespace sim {

// The "os" section (schema-os.md): the operating system's view, and where its
// drives lie on the host.
class OsSection : public Section {
public:
    static constexpr const char* kName = "os";
    static const std::size_t kSlot;

    explicit OsSection(const SectionSource& source);

    // The host folder that stands for drive C.
    const std::string& systemDrive() const { return drive; }
    // The host path of a Windows path: C: is the system drive, another drive
    // letter a folder of that letter beside it; "\" becomes "/".
    std::string hostPath(const std::string& windowsPath) const;
    // The form in which paths are compared: absolute host path, normalised,
    // no trailing separator, ASCII letters in upper case.
    std::string comparable(const std::string& windowsPath) const;

    std::string systemName = "Windows";
    std::uint32_t processorArchitecture = 9;
    bool hasVersion = false;
    std::uint32_t versionMajor = 0, versionMinor = 0, servicePackMajor = 0, build = 0;
    bool socketsAvailable = true;
    bool hasHostName = false;
    std::string hostName;

private:
    std::string drive;
};

} // namespace sim
