/*
 * Builds INQUIRY CDBs. Every parameter is checked first, and the bytes change only once all the
 * checks pass, so a failed build leaves the earlier CDB as it was.
 */
#include "os_common/hal/command/inquiry.h"

#include <cstring>

namespace hal {

namespace {
constexpr char kInquirySource[] = "os_common/hal/command/inquiry";
}

// The zeroed array keeps getCdb() null if build throws.
Inquiry::Inquiry(std::uint64_t allocationLength, bool evpd, std::uint32_t pageCode) : cdb() {
    build(allocationLength, evpd, pageCode);
}

void Inquiry::build(std::uint64_t allocationLength, bool evpd, std::uint32_t pageCode) {
    if (allocationLength == 0) {
        throw InvalidCDBParametersException(kInquirySource, __LINE__)
            << "Inquiry data size must be non-0\n";
    }
    if (allocationLength > 0xFFFF) {
        throw InvalidCDBParametersException(kInquirySource, __LINE__)
            << "Inquiry data size must fit in 16 bits\n";
    }
    if (evpd && pageCode > 0xFF) {
        throw InvalidCDBParametersException(kInquirySource, __LINE__)
            << "Inquiry VPD Page Code must fit in 8 bits\n";
    }
    // Without EVPD only the standard data exists, so the page code must be 0.
    if (!evpd && pageCode != 0) {
        throw InvalidCDBParametersException(kInquirySource, __LINE__)
            << "Non-0 Page Code with clear EVPD flag\n";
    }
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = kOpcode;
    // EVPD is bit 0 of byte 1.
    cdb[1] = evpd ? 0x01 : 0x00;
    cdb[2] = static_cast<std::uint8_t>(pageCode);
    // The allocation length goes big-endian into bytes 3-4: 96 gives 00 60.
    putBigEndian(cdb + 3, allocationLength, 2);
    dataLength = allocationLength;
    bufferOffset = 0;
}

} // namespace hal
