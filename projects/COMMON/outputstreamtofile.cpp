/*
 * Opens the file once at construction and sends each block out with fwrite and an immediate flush.
 * The handle stays null after an empty path or a failed open, and then every write returns at
 * once.
 */
#include "projects/COMMON/outputstreamtofile.h"

namespace Common {

OutputStreamToFile::OutputStreamToFile(const std::filesystem::path& path, bool append)
    : file(nullptr) {
    if (path.empty()) {
        return;
    }
#if defined(_WIN32)
    // Windows paths are wide, hence the wide open call.
    file = _wfopen(path.c_str(), append ? L"ab" : L"wb");
#else
    file = std::fopen(path.c_str(), append ? "ab" : "wb");
#endif
}

OutputStreamToFile::~OutputStreamToFile() {
    if (file != nullptr) {
        std::fclose(file);
    }
}

void OutputStreamToFile::WriteData(const char* data, std::size_t& length) {
    if (file == nullptr || data == nullptr || length == 0) {
        return;
    }
    std::fwrite(data, 1, length, file);
    std::fflush(file);
}

} // namespace Common
