#pragma once

// The common base of every command descriptor block (CDB) builder. A builder
// takes a command's parameters, checks them, writes the CDB bytes and records
// how many data bytes the command moves and where in the caller's buffer they
// start. Builders are plain values kept on the caller's stack.

#include <cstdint>
#include <string>

#include "os_common/exception_handling/runtimeExceptionBase.h"

namespace hal {

class CDBInterface {
public:
    CP_DECLARE_EXCEPTION(InvalidCDBParametersException, RuntimeExceptionBase,
                         "CDB was created with invalid parameters");

    CDBInterface() : dataLength(0), bufferOffset(0) {}
    virtual ~CDBInterface() = default;

    // Null while the builder holds no valid CDB.
    virtual const std::uint8_t* getCdb() const = 0;
    virtual std::uint8_t getOpcode() const = 0;
    // 0 while the builder holds no valid CDB.
    virtual std::uint32_t getCdbLength() const = 0;
    virtual std::uint64_t getDataLength() const { return dataLength; }
    virtual std::uint64_t getBufferOffset() const { return bufferOffset; }

protected:
    CDBInterface(const CDBInterface&) = default;
    CDBInterface& operator=(const CDBInterface&) = default;

    std::uint64_t dataLength;
    std::uint64_t bufferOffset;
};

// Numbers inside detail texts: hexadecimal (upper case, no prefix) where the
// text already ends in "0x".
std::string cdbHex(std::uint64_t value);

// Writes the low `width` bytes of value most significant first.
void putBigEndian(std::uint8_t* to, std::uint64_t value, int width);

} // namespace hal
