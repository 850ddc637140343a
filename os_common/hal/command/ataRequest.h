#pragma once

// An ATA request record filled from register values, or from an ATA
// PASS-THROUGH (16) CDB, for adapters that take ATA commands directly. The
// command decides the direction and the width (28 or 48 bits); every value
// is checked against them before the record can be sent.

#include <cstdint>

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"

namespace hal {

class AtaRequest : public Interface::SysMod::Command::ATARequest {
public:
    CP_DECLARE_EXCEPTION(UnsupportedCommandFeatureException, RuntimeExceptionBase,
                         "Unsupported ATA command and/or feature values");
    CP_DECLARE_EXCEPTION(UndefinedDataDirection, RuntimeExceptionBase,
                         "Direction of data transfer undefined for command");
    CP_DECLARE_EXCEPTION(InconsistentCountBufferSizeException, RuntimeExceptionBase,
                         "Inconsistent combination of count, buffer and size parameter values");
    CP_DECLARE_EXCEPTION(InconsistentSizeDirectionException, RuntimeExceptionBase,
                         "Inconsistent combination of size and direction parameter values");
    CP_DECLARE_EXCEPTION(CountExceedsSizeException, RuntimeExceptionBase,
                         "Count parameter value exceeds size parameter value");
    CP_DECLARE_EXCEPTION(ParameterValueTooLargeException, RuntimeExceptionBase,
                         "Parameter value too large for a 28b command");

    static constexpr std::uint32_t kResultSize = 32;

    AtaRequest(std::uint8_t command, std::uint16_t features, std::uint64_t lba, std::uint16_t count,
               void* buffer, std::uint32_t size);
    // From the ATA PASS-THROUGH (16) CDB of a SCSI request record and its
    // data buffer and length.
    explicit AtaRequest(const Interface::SysMod::Command::ScsiRequest& request);

    // The record points into this object: it is neither copied nor moved.
    AtaRequest(const AtaRequest&) = delete;
    AtaRequest& operator=(const AtaRequest&) = delete;

    const std::uint8_t* getResultArea() const { return resultArea; }

private:
    void fill(std::uint8_t command, std::uint16_t features, std::uint64_t lba, std::uint16_t count,
              void* buffer, std::uint32_t size);

    std::uint8_t resultArea[kResultSize];
};

} // namespace hal
