#pragma once

// Binds a CDB builder, a data direction and the caller's buffer, and checks
// that they agree before anything is sent; then fills a SCSI request record
// from them.

#include <cstdint>

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"

namespace hal {

class CDBInterface;

class SCSIRequestSupport {
public:
    CP_DECLARE_EXCEPTION(NullCDBPointerException, RuntimeExceptionBase, "CDB pointer is NULL");
    CP_DECLARE_EXCEPTION(InvalidCDBSizeException, RuntimeExceptionBase,
                         "CDB size must be between 6 and 16");
    CP_DECLARE_EXCEPTION(DataBufferUnsupportedException, RuntimeExceptionBase,
                         "Command does not support a data buffer");
    CP_DECLARE_EXCEPTION(SegmentSizeNonZeroException, RuntimeExceptionBase,
                         "Non-0 segment size is unsupported");
    CP_DECLARE_EXCEPTION(SegmentOffsetNonZeroException, RuntimeExceptionBase,
                         "Non-0 segment offset is unsupported");
    CP_DECLARE_EXCEPTION(DataBufferRequiredException, RuntimeExceptionBase,
                         "Data buffer pointer required but NULL");
    CP_DECLARE_EXCEPTION(SegmentSizeZeroException, RuntimeExceptionBase,
                         "Segment size of 0 is unsupported");
    CP_DECLARE_EXCEPTION(BufferOverRunException, RuntimeExceptionBase,
                         "Segment size exceeds remaining buffer length");
    CP_DECLARE_EXCEPTION(BadSenseBufferOrSizeException, RuntimeExceptionBase,
                         "Sense buffer and size must both be non-0");
    CP_DECLARE_EXCEPTION(UnneededSenseBufferException, RuntimeExceptionBase,
                         "Sense buffer & size cannot be used");

    // Data directions of the request record.
    static constexpr std::uint32_t kDataIn = 0;
    static constexpr std::uint32_t kDataOut = 2;
    static constexpr std::uint32_t kNoData = 5;

    // Keeps the builder, direction and buffer (none owned) and checks them
    // against the builder's segment; throws before anything is sent.
    SCSIRequestSupport(const CDBInterface& cdb, std::uint32_t direction, void* buffer,
                       std::uint64_t bufferSize);
    // The builder is kept by pointer: one that dies with the statement would
    // leave freed bytes as the CDB.
    SCSIRequestSupport(const CDBInterface&& cdb, std::uint32_t direction, void* buffer,
                       std::uint64_t bufferSize) = delete;

    // Fills the record's time-out, direction, CDB and, when the builder moves
    // data, its data fields. A sense buffer, when given, must come with a
    // length and only into a record that has none yet.
    void fillRequest(Interface::SysMod::Command::ScsiRequest& request, std::uint8_t* sense,
                     std::uint32_t senseLength) const;

    const CDBInterface& getCdbInterface() const { return *cdb; }
    std::uint32_t getDirection() const { return direction; }

    static constexpr std::uint32_t kTimeoutSeconds = 30;

private:
    const CDBInterface* cdb;
    std::uint8_t* buffer;
    std::uint32_t direction;
};

} // namespace hal
