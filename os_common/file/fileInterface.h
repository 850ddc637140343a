#pragma once

#include "os_common/file/ioInterfaces.h"

#include <cstdint>
#include <string>

namespace FileManager {

// Open mode bits. The stream mode is chosen from them, first match wins:
// read and append "a+", append "a", read and write "w+", read "r", write "w",
// otherwise none (the file cannot be opened); binary adds "b". Truncate
// changes nothing in the choice.
enum OpenMode : std::int32_t {
    ModeRead = 1,
    ModeWrite = 2,
    ModeAppend = 4,
    ModeBinary = 8,
    ModeTruncate = 32,
};

// The stream mode for the bits; "" when they allow no open.
std::string streamMode(std::int32_t mode);

// A file: a writer with printf-style output, and a reader.
class FileInterface : public OutputInterface, public InputStreamableInterface {
public:
    FileInterface(const char* path, std::int32_t mode);
    ~FileInterface() override;

    std::int64_t write(const void* data, std::uint64_t length) override = 0;
    // -1 for a null text, else write(data, length) with the text's length.
    std::int32_t write(const char* text) override;
    using PrintInterface::write;

    // A null path changes nothing.
    virtual void setPath(const char* newPath);
    // True when the path is not empty and a file of that path exists.
    virtual bool exists();
    virtual std::string getPath();
    virtual bool isOpen() = 0;
    virtual bool open(const char* newPath, std::int32_t newMode) = 0;
    virtual bool reopen(std::int32_t newMode) = 0;
    virtual bool close() = 0;
    virtual std::int32_t tell() = 0;
    // Origin 0 from the current position, 1 from the start, 2 from the end.
    virtual std::int32_t seek(std::int32_t offset, std::int32_t origin) = 0;
    virtual void rewind() = 0;
    virtual std::int64_t size() = 0;
    virtual bool isReadable();
    virtual bool isWritable();

    // Reads everything with readAll and copies at most count bytes of it.
    // Throws IOBase::InvalidNullBufferException for a null buffer.
    std::int64_t read(void* buffer, std::uint64_t count) override;
    std::string readAll() override = 0;

    std::int32_t getMode() const { return mode; }

protected:
    std::string path;
    std::int32_t mode;
};

} // namespace FileManager
