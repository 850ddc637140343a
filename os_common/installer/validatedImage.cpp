#include "os_common/installer/validatedImage.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <filesystem>

#include "os_common/flash/hostFlashTask.h"
#include "os_common/generic/crc32.h"
#include "os_common/image/fwImageImpl.h"
#include "platform/HostPath.h"

namespace Corvane {

namespace {

// The whole file; false when it cannot be opened or read.
bool readWhole(const std::string& path, std::string& bytes) {
    std::error_code error;
    const std::filesystem::path host = platform::hostPath(path);
    if (!std::filesystem::is_regular_file(host, error)) {
        return false;
    }
    std::ifstream in(host, std::ios::binary | std::ios::ate);
    if (!in) {
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(&bytes[0], size);
    // A file that grew or shrank while it was read reads as another file.
    return in.gcount() == size && in.peek() == std::char_traits<char>::eof();
}

std::string fingerprintOf(const std::string& bytes) {
    return ValidatedImage::fingerprint(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       bytes.size());
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A file a flash task may read its image from: the engine's file choice
// looks at firmware image names, and a controller behind a given enclosure
// takes an image of its own name.
bool isTaskImageName(const std::string& name) {
    if (isFirmwareFileName(name)) {
        return true;
    }
    for (const auto& row : hostFlashSpecialImages) {
        if (lowerCase(row.second.second) == lowerCase(name)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string ValidatedImage::fingerprint(const std::string& path) {
    std::string bytes;
    return readWhole(path, bytes) ? fingerprintOf(bytes) : std::string();
}

std::string ValidatedImage::fingerprint(const std::uint8_t* data, std::uint64_t size) {
    const Crc32 crc(data, size);
    char text[32];
    std::snprintf(text, sizeof text, ":%08X", static_cast<unsigned>(crc.getValue()));
    return std::to_string(size) + text;
}

std::map<std::string, std::string> ValidatedImage::folderFingerprints(const std::string& folder) {
    std::map<std::string, std::string> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(platform::hostPath(folder), error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (isTaskImageName(name)) {
            found[name] = fingerprint(it->path().string());
        }
    }
    return found;
}

bool ValidatedImage::sameAsDiscovered(const std::map<std::string, std::string>& discovered,
                                      const std::string& name, const std::uint8_t* data,
                                      std::uint64_t size) {
    auto entry = discovered.find(name);
    if (entry == discovered.end()) {
        // Windows names files in any case: the task may spell the name of a
        // listed file otherwise.
        const std::string lower = lowerCase(name);
        entry = std::find_if(discovered.begin(), discovered.end(),
                             [&lower](const std::pair<const std::string, std::string>& each) {
                                 return lowerCase(each.first) == lower;
                             });
    }
    return entry != discovered.end() && !entry->second.empty() &&
           entry->second == fingerprint(data, size);
}

ValidatedImage::ValidatedImage(const std::string& path, const std::string& discovered)
    : flashPath(path) {
    std::string bytes;
    const bool readable = readWhole(path, bytes);
    if (!readable) {
        // Unreadable now: the road says so, reading a name that holds
        // nothing. Given the file's own name it would read whatever the file
        // holds by then, never checked. Readable at discovery and not now
        // counts as changed.
        same = discovered.empty();
        if (same) {
            pointAtNothing(path + ".validated");
        }
        return;
    }
    if (fingerprintOf(bytes) != discovered) {
        same = false;
        return;
    }
    const std::string copy = path + ".validated";
    {
        std::ofstream out(platform::hostPath(copy), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            // No copy could be written. The file itself is no way out: it was
            // checked a moment ago, and the road reads it later. The road is
            // given the copy's name, which holds nothing, and fails to read it.
            out.close();
            pointAtNothing(copy);
            return;
        }
    }
    copyPath = copy;
    flashPath = copy;
}

void ValidatedImage::pointAtNothing(const std::string& name) {
    const std::filesystem::path host = platform::hostPath(name);
    std::error_code error;
    std::filesystem::remove(host, error);
    error.clear();
    // Something that stays under that name (a leftover the process may not
    // remove, or a name that cannot even be looked at) could be read by the
    // road: then nothing is flashed at all.
    if (std::filesystem::exists(host, error) || error) {
        same = false;
        return;
    }
    flashPath = name;
}

ValidatedImage::~ValidatedImage() {
    if (!copyPath.empty()) {
        std::error_code ignored;
        std::filesystem::remove(platform::hostPath(copyPath), ignored);
    }
}

} // namespace Corvane
