/*
 * Holds the path and mode bits shared by file implementations and builds the calls that can rest
 * on the pure ones: streamMode turns mode bits into a stdio mode text, write(text) forwards to the
 * byte write, and read copies from readAll.
 */
#include "os_common/file/fileInterface.h"

#include "os_common/file/fileUtils.h"

#include <cstring>

namespace FileManager {

std::string streamMode(std::int32_t mode) {
    std::string result;
    const bool read = (mode & ModeRead) != 0;
    const bool write = (mode & ModeWrite) != 0;
    const bool append = (mode & ModeAppend) != 0;
    if (read && append) {
        result = "a+";
    } else if (append) {
        result = "a";
    } else if (read && write) {
        // Read with write gives "w+", which creates or truncates the file; for example
        // Read|Write|Binary (11) becomes "w+b".
        result = "w+";
    } else if (read) {
        result = "r";
    } else if (write) {
        result = "w";
    } else {
        // Without a read, write or append bit (Truncate or Binary alone, or 0) the result is ""
        // and no "b" is added.
        return result;
    }
    if ((mode & ModeBinary) != 0) {
        result += "b";
    }
    return result;
}

FileInterface::FileInterface(const char* filePath, std::int32_t openMode)
    : path(filePath != nullptr ? filePath : ""), mode(openMode) {}

FileInterface::~FileInterface() = default;

std::int32_t FileInterface::write(const char* text) {
    if (text == nullptr) {
        return -1;
    }
    return static_cast<std::int32_t>(
        write(static_cast<const void*>(text), static_cast<std::uint64_t>(std::strlen(text))));
}

void FileInterface::setPath(const char* newPath) {
    if (newPath != nullptr) {
        path = newPath;
    }
}

bool FileInterface::exists() {
    return !path.empty() && fileExists(path);
}

std::string FileInterface::getPath() {
    return path;
}

bool FileInterface::isReadable() {
    return isOpen() && (mode & ModeRead) != 0;
}

bool FileInterface::isWritable() {
    return isOpen() && (mode & (ModeWrite | ModeAppend)) != 0;
}

std::int64_t FileInterface::read(void* buffer, std::uint64_t count) {
    if (buffer == nullptr) {
        throw IOBase::InvalidNullBufferException(__FILE__, __LINE__);
    }
    const std::string all = readAll();
    const std::uint64_t copied = all.size() < count ? all.size() : count;
    std::memcpy(buffer, all.data(), static_cast<std::size_t>(copied));
    return static_cast<std::int64_t>(copied);
}

} // namespace FileManager
