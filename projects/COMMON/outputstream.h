#pragma once

#include <cstddef>
#include <string>

namespace Common {

// Where the storage library's diagnostic texts go (the debug log, the debug
// XML dump). A stream decides on its own what a failed write means.
class OutputStream {
public:
    virtual ~OutputStream() = default;

    // Writes `length` bytes of `data`.
    virtual void WriteData(const char* data, std::size_t& length) = 0;

    // Pass a text's bytes to WriteData; chainable. A null text writes nothing.
    OutputStream& Write(const char* text);
    OutputStream& Write(const std::string& text);
};

} // namespace Common
