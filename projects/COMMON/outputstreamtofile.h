#pragma once

#include <cstdio>
#include <filesystem>

#include "projects/COMMON/outputstream.h"

namespace Common {

// A stream into a file: every write goes out as one block and is flushed at
// once, so an interrupted writer leaves everything up to its last write.
// When the file cannot be opened, writes do nothing.
class OutputStreamToFile : public OutputStream {
public:
    // Appends to the file when `append` is set, else creates or empties it.
    OutputStreamToFile(const std::filesystem::path& path, bool append);
    ~OutputStreamToFile() override;
    OutputStreamToFile(const OutputStreamToFile&) = delete;
    OutputStreamToFile& operator=(const OutputStreamToFile&) = delete;

    void WriteData(const char* data, std::size_t& length) override;
    bool IsOpen() const { return file != nullptr; }

private:
    std::FILE* file;
};

} // namespace Common
