#pragma once

#include "os_common/exception_handling/printInterface.h"

#include <cstdint>
#include <string>

// The writing side of the engine's streams.
class WriteInterface : public virtual IOBase {
public:
    ~WriteInterface() override = default;
    // Returns the number of bytes written, or -1.
    virtual std::int64_t write(const void* data, std::uint64_t length) = 0;
    // -1 for a null text.
    virtual std::int32_t write(const char* text) = 0;
};

class OutputStreamableInterface : public WriteInterface {
public:
    ~OutputStreamableInterface() override = default;
};

// A writer that also takes printf-style output: every printf ends in one
// write(text) with the whole formatted text.
class OutputInterface : public OutputStreamableInterface, public PrintInterface {
public:
    ~OutputInterface() override = default;
    std::int32_t write(const char* text) override = 0;
    std::int64_t write(const void* data, std::uint64_t length) override = 0;
    using PrintInterface::write;
};

// The reading side.
class ReadInterface : public virtual IOBase {
public:
    ~ReadInterface() override = default;
    // Reads up to count bytes into the buffer; returns the number read or -1.
    virtual std::int64_t read(void* buffer, std::uint64_t count) = 0;
    virtual std::string readAll() = 0;
};

class InputStreamableInterface : public ReadInterface {
public:
    ~InputStreamableInterface() override = default;
};
