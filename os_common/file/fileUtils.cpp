#include "os_common/file/fileUtils.h"

#include "platform/HostPath.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace FileManager {

std::string joinPath(int count, ...) {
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

std::string hostPath(const std::string& path) {
    const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
    // Drive letters name host folders on the simulated machine.
    std::string result = platform::hostPath(path);
    for (char& c : result) {
        if (c == '/' || c == '\\') {
            c = separator;
        }
    }
    return result;
}

bool fileExists(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    const std::string host = hostPath(normalisePath(path));
    std::error_code error;
    if (std::filesystem::is_directory(host, error)) {
        return false;
    }
    std::ifstream stream(host, std::ios::in | std::ios::binary);
    return stream.is_open();
}

bool deleteFile(const std::string& path) {
    if (!fileExists(path)) {
        return false;
    }
    return std::remove(hostPath(normalisePath(path)).c_str()) == 0;
}

std::string getBaseName(const std::string& path, const std::string& suffix) {
    const std::string normal = normalisePath(path);
    const std::string::size_type slash = normal.rfind('\\');
    std::string base = slash == std::string::npos ? normal : normal.substr(slash + 1);
    if (!suffix.empty()) {
        const std::string::size_type at = base.rfind(suffix);
        if (at != std::string::npos) {
            base.erase(at);
        }
    }
    return base;
}

} // namespace FileManager
