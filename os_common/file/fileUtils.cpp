/*
 * Builds and checks the engine's backslash paths and reaches the file system only through hostPath
 * and the platform calls, so every function sees the same separator and drive mapping.
 */
#include "os_common/file/fileUtils.h"

#include "platform/FileOps.h"
#include "platform/Files.h"
#include "platform/WideText.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace FileManager {

std::string joinPath(int count, ...) {
    // With pieces, for example joinPath(3, "C:", "fw", nullptr) gives "C:\fw\": a null piece adds
    // nothing but still gets its separator.
    if (count <= 0) {
        return "\\";
    }
    std::string result;
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i) {
        const char* piece = va_arg(args, const char*);
        if (i > 0) {
            result += '\\';
        }
        if (piece != nullptr) {
            result += piece;
        }
    }
    va_end(args);
    return result;
}

std::string normalisePath(const std::string& path) {
    std::string result = path;
    for (char& c : result) {
        if (c == '/') {
            c = '\\';
        }
    }
    return result;
}

std::filesystem::path hostPath(const std::string& path) {
    // Drive letters name host folders on the simulated machine.
    return platform::systemPath(normalisePath(path));
}

bool isPlainFileName(const std::string& name) {
    // Separators and the drive colon are rejected on the narrow text before it is converted for
    // the trailing-dot and device checks.
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos) {
        return false;
    }
    const std::u16string wide = platform::fileNameToWide(name);
    return !platform::endsInDotOrBlank(wide) && !platform::isDeviceName(wide);
}

bool fileExists(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    const std::filesystem::path host = hostPath(path);
    std::error_code error;
    // A folder is excluded first, so the result is true only for a path that opens as a stream for
    // binary reading.
    if (std::filesystem::is_directory(host, error)) {
        return false;
    }
    std::ifstream stream;
    return platform::openStream(stream, host, std::ios::in | std::ios::binary);
}

bool deleteFile(const std::string& path) {
    if (!fileExists(path)) {
        return false;
    }
    return platform::removeFile(hostPath(path));
}

bool createNewFile(const std::string& path) {
    // The wide name is made here from the normalised path, not through hostPath; a platform result
    // of 0 counts as success.
    return !path.empty() &&
           platform::createNewFile(platform::fileNameToWide(normalisePath(path))) == 0;
}

std::string getBaseName(const std::string& path, const std::string& suffix) {
    const std::string normal = normalisePath(path);
    const std::string::size_type slash = normal.rfind('\\');
    std::string base = slash == std::string::npos ? normal : normal.substr(slash + 1);
    if (!suffix.empty()) {
        // Example: "C:/fw/image.bin.sig" with ".bin" gives "image": erase cuts from the last
        // occurrence to the end, so the text after the suffix goes too.
        const std::string::size_type at = base.rfind(suffix);
        if (at != std::string::npos) {
            base.erase(at);
        }
    }
    return base;
}

} // namespace FileManager
