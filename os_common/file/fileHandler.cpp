/*
 * Implements FileInterface over a C stdio stream: open turns the mode bits into a stream mode with
 * streamMode, opens the host path through platform::openFile and holds the FILE*, and each later
 * call first asks isOpen, which also requires the file to still exist at its path. Every write is
 * flushed at once, so its result reports what is known to have reached the file. After a failed
 * call the stream's error flag is cleared so that it does not carry into later calls.
 */
#include "os_common/file/fileHandler.h"

#include "os_common/file/fileUtils.h"
#include "platform/FileStream.h"
#include "platform/Files.h"

#include <cstring>
#include <limits>
#include <vector>

namespace FileManager {

FileHandler::FileHandler(const char* filePath, std::int32_t openMode)
    : FileInterface(filePath, openMode), stream(nullptr), noStream(true) {}

FileHandler::~FileHandler() {
    if (stream != nullptr) {
        std::fclose(stream);
        stream = nullptr;
    }
}

bool FileHandler::isOpen() {
    // Each call checks the file system through exists(), so a stream whose file was deleted or
    // renamed reports not open.
    return stream != nullptr && exists();
}

bool FileHandler::open(const char* newPath, std::int32_t newMode) {
    // Only a file that is not open can be opened; reopen closes the stream first for this reason.
    if (isOpen()) {
        return false;
    }
    if (newMode != -1) {
        mode = newMode;
    }
    const std::string modeText = streamMode(mode);
    if (modeText.empty()) {
        return false;
    }
    setPath(newPath);
    if (stream != nullptr) {
        // Held for a file that has gone: let it go before opening anew.
        std::fclose(stream);
        stream = nullptr;
        noStream = true;
    }
    if (path.empty()) {
        return false;
    }
    std::FILE* opened = platform::openFile(hostPath(path), modeText.c_str());
    if (opened == nullptr) {
        return false;
    }
    stream = opened;
    noStream = false;
    if ((mode & ModeAppend) != 0) {
        platform::seekStream(stream, 0, SEEK_END);
    }
    return true;
}

bool FileHandler::reopen(std::int32_t newMode) {
    if (stream != nullptr) {
        std::fclose(stream);
        stream = nullptr;
        noStream = true;
    }
    // A null path makes open keep the stored path, so reopen changes at most the mode, and with -1
    // it keeps that too.
    return open(nullptr, newMode);
}

bool FileHandler::close() {
    const bool wasOpen = isOpen();
    bool closed = false;
    if (stream != nullptr) {
        closed = std::fclose(stream) == 0;
    }
    stream = nullptr;
    noStream = true;
    // The stream is let go even when fclose fails; a stream held for a deleted file is closed but
    // reports false, because isOpen was already false.
    return wasOpen && closed;
}

// A text shorter than the stream's buffer is only copied into it by the
// write; it reaches the file in the flush. When the flush fails (a full
// volume) the runtime drops what it held, so none of the text is known to be
// in the file, and a later close succeeds all the same.
bool FileHandler::flushed() {
    if (std::fflush(stream) == 0) {
        return true;
    }
    std::clearerr(stream);
    return false;
}

std::int64_t FileHandler::write(const void* data, std::uint64_t length) {
    if (data == nullptr || !isOpen()) {
        return -1;
    }
    // A short write clears the error flag, and the flush still runs so that the bytes fwrite did
    // take are pushed to the file.
    const std::size_t written = std::fwrite(data, 1, static_cast<std::size_t>(length), stream);
    if (written != length) {
        std::clearerr(stream);
    }
    if (!flushed()) {
        return 0;
    }
    return static_cast<std::int64_t>(written);
}

std::int32_t FileHandler::write(const char* text) {
    if (text == nullptr || !isOpen()) {
        return -1;
    }
    const std::size_t length = std::strlen(text);
    if (length == 0) {
        return 0;
    }
    // One item of the whole length: a partial write counts as no item, so the result is the full
    // length or 0.
    const std::size_t items = std::fwrite(text, length, 1, stream);
    if (items != 1) {
        std::clearerr(stream);
    }
    if (!flushed()) {
        return 0;
    }
    return items == 1 ? static_cast<std::int32_t>(length) : 0;
}

std::int32_t FileHandler::tell() {
    if (!isOpen()) {
        return -1;
    }
    // A position this interface cannot hold is no position, never a wrapped
    // one.
    const std::int64_t position = platform::tellStream(stream);
    if (position < 0 || position > std::numeric_limits<std::int32_t>::max()) {
        return -1;
    }
    return static_cast<std::int32_t>(position);
}

std::int32_t FileHandler::seek(std::int32_t offset, std::int32_t origin) {
    // Negative offsets are refused for every origin, so from the end a seek can reach only the end
    // itself or beyond it.
    if (!isOpen() || offset < 0) {
        return -1;
    }
    int whence = 0;
    switch (origin) {
    case 0:
        whence = SEEK_CUR;
        break;
    case 1:
        whence = SEEK_SET;
        break;
    case 2:
        whence = SEEK_END;
        break;
    default:
        return -1;
    }
    if (!platform::seekStream(stream, offset, whence)) {
        std::clearerr(stream);
        return -1;
    }
    return 0;
}

void FileHandler::rewind() {
    if (isOpen()) {
        std::rewind(stream);
    }
}

std::int64_t FileHandler::size() {
    if (!isOpen()) {
        return -1;
    }
    return platform::streamLength(stream);
}

std::int64_t FileHandler::read(void* buffer, std::uint64_t count) {
    if (buffer == nullptr) {
        throw IOBase::InvalidNullBufferException(__FILE__, __LINE__)
            << "When reading from " << path;
    }
    if (!isOpen()) {
        return -1;
    }
    return static_cast<std::int64_t>(
        std::fread(buffer, 1, static_cast<std::size_t>(count), stream));
}

std::string FileHandler::readAll() {
    if (!isOpen()) {
        return std::string();
    }
    const std::int64_t total = size();
    const std::int64_t position = platform::tellStream(stream);
    // Reads from the current position to the end, not from the start; at or past the end, or when
    // the size or position is unknown, the result is empty.
    if (total < 0 || position < 0 || position >= total) {
        return std::string();
    }
    std::vector<char> data(static_cast<std::size_t>(total - position), '\0');
    const std::size_t got = std::fread(data.data(), 1, data.size(), stream);
    if (got != data.size()) {
        std::clearerr(stream);
    }
    std::fflush(stream);
    return std::string(data.data(), got);
}

} // namespace FileManager
