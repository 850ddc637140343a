#pragma once

#include "os_common/hal/command/cdbInterface.h"

namespace hal {

// REPORT SUPPORTED OPERATION CODES for one command: WRITE BUFFER, service
// action 1. The CDB counts as built only while its allocation length is not 0.
class ReportSupportedOpCodes : public CDBInterface {
public:
    ReportSupportedOpCodes() : cdb() {}
    explicit ReportSupportedOpCodes(std::uint32_t allocationLength);

    void build(std::uint32_t allocationLength);

    const std::uint8_t* getCdb() const override { return isBuilt() ? cdb : nullptr; }
    std::uint8_t getOpcode() const override { return kOpcode; }
    std::uint32_t getCdbLength() const override { return isBuilt() ? sizeof cdb : 0; }

    static constexpr std::uint8_t kOpcode = 0xA3;

private:
    bool isBuilt() const { return (cdb[6] | cdb[7] | cdb[8] | cdb[9]) != 0; }

    std::uint8_t cdb[12];
};

// The same question as the engine asks it to learn a device's WRITE BUFFER modes.
class GetSupportedWriteBufferModes : public ReportSupportedOpCodes {
public:
    GetSupportedWriteBufferModes() = default;
    explicit GetSupportedWriteBufferModes(std::uint32_t allocationLength)
        : ReportSupportedOpCodes(allocationLength) {}
};

} // namespace hal
