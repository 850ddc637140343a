#include "os_common/file/directory.h"

#include "os_common/file/fileUtils.h"

#include "platform/Files.h"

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
    std::error_code error;
    // Like the system's search pattern (the path, "\" and "*"): an empty path
    // lists the root of the current drive.
    const std::filesystem::path folder = hostPath(path + "\\");
    if (!std::filesystem::is_directory(folder, error)) {
        return false;
    }
    std::vector<std::filesystem::path> listed;
    if (!platform::listFolder(folder, listed)) {
        return false;
    }
    entries.push_back(".");
    entries.push_back("..");
    for (const std::filesystem::path& each : listed) {
        std::string name;
        // A name that has no narrow form cannot be handed out.
        if (platform::narrowFileName(each, name)) {
            entries.push_back(name);
        }
    }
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
