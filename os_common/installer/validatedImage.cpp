#include "os_common/installer/validatedImage.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "os_common/file/directory.h"
#include "os_common/file/fileHandler.h"
#include "os_common/file/fileUtils.h"
#include "os_common/flash/hostFlashTask.h"
#include "os_common/generic/crc32.h"
#include "os_common/image/fwImageImpl.h"
#include "platform/Files.h"

namespace Corvane {

namespace {

// The whole file; false when it cannot be opened or read.
bool readWhole(const std::string& path, std::string& bytes) {
    std::error_code error;
    const std::filesystem::path host = FileManager::hostPath(path);
    if (!std::filesystem::is_regular_file(host, error)) {
        return false;
    }
    std::ifstream in;
    if (!platform::openStream(in, host, std::ios::binary | std::ios::ate)) {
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
    FileManager::Directory listing(folder.c_str());
    std::string name;
    while (listing.next(name)) {
        if (isTaskImageName(name)) {
            found[name] = fingerprint(FileManager::joinPath(2, folder.c_str(), name.c_str()));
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
            pointAtNothing(path);
        }
        return;
    }
    if (fingerprintOf(bytes) != discovered) {
        same = false;
        return;
    }
    const std::string copy = claimCopyName(path);
    if (copy.empty()) {
        // No name of the component's own could be had beside the image:
        // nothing is flashed from a file that could change under the road.
        same = false;
        return;
    }
    copyPath = copy;
    FileManager::FileHandler out(copy.c_str(), FileManager::ModeWrite | FileManager::ModeBinary);
    if (!out.open(nullptr, -1) ||
        out.write(bytes.data(), bytes.size()) != static_cast<std::int64_t>(bytes.size()) ||
        !out.close()) {
        // No copy could be written. The file itself is no way out: it was
        // checked a moment ago, and the road reads it later. The road is
        // given the copy's name, which then holds nothing, and fails to read
        // it.
        out.close();
        FileManager::deleteFile(copy);
        copyPath.clear();
        if (FileManager::fileExists(copy)) {
            same = false;
            return;
        }
    }
    flashPath = copy;
}

std::string ValidatedImage::claimCopyName(const std::string& path) {
    // The first of these names that no file holds yet, created empty so that
    // it is the run's own: a file that has one of them already (a leftover,
    // or someone else's) is never written over or removed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            path + ".validated" + (attempt == 0 ? std::string() : "." + std::to_string(attempt));
        if (FileManager::createNewFile(name)) {
            return name;
        }
    }
    return std::string();
}

void ValidatedImage::pointAtNothing(const std::string& path) {
    // A name of the run's own, let go again: it holds nothing when the road
    // reads it.
    const std::string name = claimCopyName(path);
    if (name.empty() || !FileManager::deleteFile(name) || FileManager::fileExists(name)) {
        same = false;
        return;
    }
    flashPath = name;
}

ValidatedImage::~ValidatedImage() {
    if (!copyPath.empty()) {
        FileManager::deleteFile(copyPath);
    }
}

} // namespace Corvane
