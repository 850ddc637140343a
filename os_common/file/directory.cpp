#include "os_common/file/directory.h"

#include "os_common/file/fileUtils.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace FileManager {

Directory::Directory(const char* folder)
    : path(folder != nullptr ? folder : ""), valid(false), started(false), position(0) {
    open();
}

Directory::~Directory() {
    close();
}

bool Directory::open() {
    close();
    namespace fs = std::filesystem;
    std::error_code error;
    // Like the system's search pattern (the path, "\" and "*"): an empty path
    // lists the root of the current drive.
    const fs::path folder(hostPath(normalisePath(path) + "\\"));
    if (!fs::is_directory(folder, error)) {
        return false;
    }
    std::vector<std::string> names;
    fs::directory_iterator it(folder, error);
    if (error) {
        return false;
    }
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            return false;
        }
        try {
            names.push_back(it->path().filename().string());
        } catch (const std::exception&) {
            // A name that has no narrow form cannot be handed out.
        }
    }
    if (error) {
        return false;
    }
    std::sort(names.begin(), names.end());
    entries.push_back(".");
    entries.push_back("..");
    entries.insert(entries.end(), names.begin(), names.end());
    valid = true;
    return true;
}

void Directory::close() {
    entries.clear();
    position = 0;
    started = false;
    valid = false;
}

bool Directory::next(std::string& name) {
    name.clear();
    if (!valid) {
        return false;
    }
    if (started) {
        ++position;
    }
    started = true;
    if (position >= entries.size()) {
        position = entries.size();
        return false;
    }
    name = entries[position];
    return true;
}

void Directory::restart() {
    close();
    open();
}

} // namespace FileManager
