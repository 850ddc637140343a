/*
 * Checks at construction that a CDB builder, a transfer direction and a caller buffer agree, and
 * later copies them into a SCSI request record. The constructor reads the builder's CDB, length,
 * data length and offset to validate them. fillRequest reads the builder again, so the builder
 * must still describe the same segment when the record is filled.
 */
#include "os_common/hal/command/scsiRequestSupport.h"

#include "os_common/hal/command/readWriteBufferBase.h"
#include "os_common/hal/command/writeBuffer.h"

namespace hal {

namespace {

constexpr char kScsiRequestSupportSource[] = "os_common/hal/command/scsiRequestSupport";

// WRITE BUFFER mode 0Fh only activates what earlier segments delivered.
bool isActivation(const CDBInterface& cdb) {
    // Builders not derived from ReadWriteBufferBase give null here, so only a WRITE BUFFER command
    // in mode 0Fh counts as activation.
    const auto* rw = dynamic_cast<const ReadWriteBufferBase*>(&cdb);
    return rw != nullptr && rw->getOpcode() == WriteBuffer::kOpcode && rw->getMode() == 0x0F;
}

} // namespace

SCSIRequestSupport::SCSIRequestSupport(const CDBInterface& c, std::uint32_t d, void* b,
                                       std::uint64_t bufferSize)
    : cdb(&c), buffer(static_cast<std::uint8_t*>(b)), direction(d) {
    if (cdb->getCdb() == nullptr) {
        throw NullCDBPointerException(kScsiRequestSupportSource, __LINE__);
    }
    const std::uint32_t cdbLength = cdb->getCdbLength();
    if (cdbLength < 6 || cdbLength > 16) {
        throw InvalidCDBSizeException(kScsiRequestSupportSource, __LINE__)
            << "CDB size must be between 6 and 16 bytes\n";
    }
    const std::uint64_t length = cdb->getDataLength();
    const std::uint64_t offset = cdb->getBufferOffset();
    // An activation is held to the no-data rules whatever direction was passed: no buffer, no
    // size, and zero segment length and offset.
    if (direction == kNoData || isActivation(*cdb)) {
        if (buffer != nullptr || bufferSize != 0) {
            throw DataBufferUnsupportedException(kScsiRequestSupportSource, __LINE__);
        }
        if (length != 0) {
            throw SegmentSizeNonZeroException(kScsiRequestSupportSource, __LINE__);
        }
        if (offset != 0) {
            throw SegmentOffsetNonZeroException(kScsiRequestSupportSource, __LINE__);
        }
        return;
    }
    if (buffer == nullptr) {
        throw DataBufferRequiredException(kScsiRequestSupportSource, __LINE__);
    }
    if (length == 0) {
        throw SegmentSizeZeroException(kScsiRequestSupportSource, __LINE__);
    }
    // Compared without forming offset + length, which could wrap. The record
    // carries a 32-bit length: a longer segment cannot be described to it.
    if (offset > bufferSize || length > bufferSize - offset || length > 0xFFFFFFFFu) {
        // Example: with bufferSize 4096 and offset 3072, a length of 1024 fits exactly and 1025
        // ends here. An offset of 5000 fails the first test before the subtraction is reached.
        throw BufferOverRunException(kScsiRequestSupportSource, __LINE__)
            << "offset " << offset << ", segment " << length << ", buffer " << bufferSize;
    }
}

void SCSIRequestSupport::fillRequest(Interface::SysMod::Command::ScsiRequest& request,
                                     std::uint8_t* sense, std::uint32_t senseLength) const {
    // A null sense pointer with a zero length leaves the record's sense fields as they were.
    if (sense != nullptr) {
        if (senseLength == 0) {
            throw BadSenseBufferOrSizeException(kScsiRequestSupportSource, __LINE__);
        }
        if (request.sense != nullptr) {
            throw UnneededSenseBufferException(kScsiRequestSupportSource, __LINE__);
        }
        request.sense = sense;
        request.senseLength = senseLength;
    } else if (senseLength != 0) {
        throw BadSenseBufferOrSizeException(kScsiRequestSupportSource, __LINE__);
    }
    request.timeout = kTimeoutSeconds;
    request.transferKind = direction;
    request.cdb = cdb->getCdb();
    // The constructor limited the length to 6 through 16, so the narrowing keeps it.
    request.cdbLength = static_cast<std::uint8_t>(cdb->getCdbLength());
    const std::uint64_t length = cdb->getDataLength();
    if (length != 0) {
        // The offset applies to the caller's buffer: a buffer at B with offset 512 sends from B +
        // 512.
        request.data = buffer + cdb->getBufferOffset();
        request.dataLength = static_cast<std::uint32_t>(length);
    }
}

} // namespace hal
