/*
 * Measures each text and hands its bytes to the derived stream's WriteData, so derived streams
 * deal only in raw byte counts.
 */
#include "projects/COMMON/outputstream.h"

#include <cstring>

namespace Common {

OutputStream& OutputStream::Write(const char* text) {
    if (text != nullptr) {
        std::size_t length = std::strlen(text);
        WriteData(text, length);
    }
    return *this;
}

OutputStream& OutputStream::Write(const std::string& text) {
    // The size bounds the write, so embedded NUL characters go out as well.
    std::size_t length = text.size();
    WriteData(text.data(), length);
    return *this;
}

} // namespace Common
