#include "os_common/hal/command/reportSupportedOpCodes.h"

#include <cstring>

namespace hal {

namespace {
constexpr char kReportSupportedOpCodesSource[] = "os_common/hal/command/reportSupportedOpCodes";
}

ReportSupportedOpCodes::ReportSupportedOpCodes(std::uint32_t allocationLength) : cdb() {
    build(allocationLength);
}

void ReportSupportedOpCodes::build(std::uint32_t allocationLength) {
    if (allocationLength == 0) {
        throw InvalidCDBParametersException(kReportSupportedOpCodesSource, __LINE__)
            << "Allocation length cannot be zero\n";
    }
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = kOpcode;
    cdb[1] = 0x0C; // service action REPORT SUPPORTED OPERATION CODES
    cdb[2] = 0x02; // reporting options 010b: one operation code and service action
    cdb[3] = 0x3B; // WRITE BUFFER
    putBigEndian(cdb + 4, 0x0001, 2);
    putBigEndian(cdb + 6, allocationLength, 4);
    dataLength = allocationLength;
    bufferOffset = 0;
}

} // namespace hal
