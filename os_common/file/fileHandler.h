#pragma once

#include "os_common/file/fileInterface.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace FileManager {

// A file over a buffered stream of the runtime library. It counts as open only
// while it holds a stream and the file at its path can still be read, so a
// file deleted behind its back is no longer open. Operations on a file that is
// not open return -1, false or "" and never throw.
class FileHandler : public FileInterface {
public:
    explicit FileHandler(const char* path = nullptr, std::int32_t mode = 0);
    ~FileHandler() override;

    // The bytes written, 0 when the flush that follows fails (none of them is
    // known to be in the file), -1 for null data or a file that is not open.
    std::int64_t write(const void* data, std::uint64_t length) override;
    // Writes the text as one item: its length when written and flushed, 0 when
    // not, -1
    // for a null text or a file that is not open.
    std::int32_t write(const char* text) override;
    using PrintInterface::write;

    bool isOpen() override;
    // False when already open or the mode allows no open. A mode of -1 keeps
    // the stored one; a null path keeps the stored path. Append starts at the
    // end.
    bool open(const char* newPath, std::int32_t newMode) override;
    bool reopen(std::int32_t newMode) override;
    bool close() override;
    std::int32_t tell() override;
    std::int32_t seek(std::int32_t offset, std::int32_t origin) override;
    void rewind() override;
    std::int64_t size() override;

    // Throws IOBase::InvalidNullBufferException for a null buffer.
    std::int64_t read(void* buffer, std::uint64_t count) override;
    std::string readAll() override;

private:
    // Flushes the stream; false, with the error state cleared, on failure.
    bool flushed();

    std::FILE* stream;
    bool noStream;
};

} // namespace FileManager
