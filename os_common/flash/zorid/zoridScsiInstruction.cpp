/*
 * Serialises SCSI instructions into the record that CVZorid copies into the image, and builds the
 * fixed instructions of a drive script from ready-made CDBs. Each derived constructor runs after
 * the ScsiInstruction one, so it starts from zeroed fields and the SCSI tag. It then stores its
 * CDB with setCdb and sets timeout, flags and repeat fields. An instruction with CDB length 0
 * counts as empty and produces no record.
 */
#include "os_common/flash/zorid/zoridScsiInstruction.h"

#include <cstring>
#include <new>

#include "projects/COMMANDMOD/core/zorid.h"

namespace Corvane {

namespace {

namespace ScsiField = ZoridPacket::Record;

// Writes the low byte of value first. With bytes set to 2 only the low 16 bits are written, so
// 0x1234 becomes 0x34 0x12.
void putScsiLe(std::uint8_t* at, std::uint32_t value, std::uint32_t bytes) {
    for (std::uint32_t i = 0; i < bytes; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Each constructor in this file puts this value in bTimeout.
constexpr std::uint8_t kScsiTimeout = 60;

} // namespace

CVZorid::ScsiInstruction::ScsiInstruction()
    : bTag(ScsiField::kScsiTag), bTimeout(0), wFlags(0), dwSCSIParameterFlags(0), dwDataOffset(0),
      dwDataLength(0), wRepeatCount(0), wRepeatDelay(0), bKey(0), bASC(0), bASCQ(0), bCDBLength(0),
      bCDB() {}

CVZorid::ScsiInstruction::~ScsiInstruction() = default;

const std::uint8_t* CVZorid::ScsiInstruction::getRecord() {
    // An empty instruction yields no record, matching the 0 from getRecordSize.
    if (bCDBLength == 0) {
        return nullptr;
    }
    // The buffer is allocated once on first use and owned by the instruction. Each call zeroes it
    // and rewrites it from the current fields, so the returned pointer always reflects the latest
    // call.
    if (!record) {
        record.reset(new (std::nothrow) std::uint8_t[ZoridPacket::kRecordSize]);
        if (!record) {
            throw InstructionInterface::FailedAllocMemoryException(__FILE__, __LINE__)
                << "Memory allocation for Zorid scsi instruction failed.\n";
        }
    }
    std::uint8_t* r = record.get();
    std::memset(r, 0, ZoridPacket::kRecordSize);
    r[ScsiField::bTag] = bTag;
    r[ScsiField::bTimeout] = bTimeout;
    putScsiLe(r + ScsiField::wFlags, wFlags, 2);
    putScsiLe(r + ScsiField::dwSCSIParameterFlags, dwSCSIParameterFlags, 4);
    putScsiLe(r + ScsiField::dwDataOffset, dwDataOffset, 4);
    putScsiLe(r + ScsiField::dwDataLength, dwDataLength, 4);
    putScsiLe(r + ScsiField::wRepeatCount, wRepeatCount, 2);
    putScsiLe(r + ScsiField::wRepeatDelay, wRepeatDelay, 2);
    r[ScsiField::bKey] = bKey;
    r[ScsiField::bASC] = bASC;
    r[ScsiField::bASCQ] = bASCQ;
    r[ScsiField::bCDBLength] = bCDBLength;
    // Copies the whole CDB area. Bytes past bCDBLength are already zero from setCdb, resetFields
    // or the constructor.
    std::memcpy(r + ScsiField::bCDB, bCDB, ScsiField::kCdbSize);
    return r;
}

std::uint32_t CVZorid::ScsiInstruction::getRecordSize() const {
    return bCDBLength == 0 ? 0 : ZoridPacket::kRecordSize;
}

// Keeps bTag. resetFields zeroes bCDBLength, which makes the instruction empty.
void CVZorid::ScsiInstruction::clear() {
    bTimeout = 0;
    wFlags = 0;
    dwDataOffset = 0;
    dwDataLength = 0;
    wRepeatCount = 0;
    wRepeatDelay = 0;
    resetFields();
}

void CVZorid::ScsiInstruction::resetFields() {
    bCDBLength = 0;
    bKey = 0;
    bASC = 0;
    bASCQ = 0;
    dwSCSIParameterFlags = 0;
    std::memset(bCDB, 0, sizeof bCDB);
}

void CVZorid::ScsiInstruction::setCdb(const std::uint8_t* cdb, std::uint32_t length) {
    // A null pointer or a length outside 6 to 16 throws before any field changes, so a failed call
    // keeps the previous CDB.
    if (cdb == nullptr) {
        throw InvalidScsiCdbException(__FILE__, __LINE__) << "Non-null scsi cdb expected\n";
    }
    if (length < kMinCdbLength || length > kMaxCdbLength) {
        throw InvalidScsiCdbSizeException(__FILE__, __LINE__)
            << "scsi cdb length should be between " << kMinCdbLength << " and " << kMaxCdbLength
            << "\n";
    }
    // Zeroing all 16 bytes first drops bytes left by a longer earlier CDB. A 10-byte CDB stored
    // after a 16-byte one leaves bytes 10 to 15 at 0.
    std::memset(bCDB, 0, sizeof bCDB);
    std::memcpy(bCDB, cdb, length);
    bCDBLength = static_cast<std::uint8_t>(length);
}

// The caller supplies the CDB. The data offset and length are stored as given, for the record to
// point into the data area.
CVZorid::WriteBufferInstruction::WriteBufferInstruction(const std::uint8_t* cdb,
                                                        std::uint32_t cdbLength,
                                                        std::uint32_t dataOffset,
                                                        std::uint32_t dataLength) {
    setCdb(cdb, cdbLength);
    bTimeout = kScsiTimeout;
    dwSCSIParameterFlags = 4;
    dwDataOffset = dataOffset;
    dwDataLength = dataLength;
}

// This constructor and TestUnitReady set the repeat count and delay; RequestSense does not. None
// of the three carries data, so dwDataOffset and dwDataLength stay 0.
CVZorid::StartStopUnitInstruction::StartStopUnitInstruction() {
    const std::uint8_t cdb[6] = {0x1B, 0, 0, 0, 0x01, 0};
    setCdb(cdb, sizeof cdb);
    bTimeout = kScsiTimeout;
    wFlags = 1;
    wRepeatCount = 120;
    wRepeatDelay = 500;
}

CVZorid::TestUnitReadyInstruction::TestUnitReadyInstruction() {
    // An all-zero six-byte CDB is TEST UNIT READY, opcode 0x00.
    const std::uint8_t cdb[6] = {0, 0, 0, 0, 0, 0};
    setCdb(cdb, sizeof cdb);
    bTimeout = kScsiTimeout;
    wFlags = 1;
    wRepeatCount = 120;
    wRepeatDelay = 500;
}

CVZorid::RequestSenseInstruction::RequestSenseInstruction() {
    const std::uint8_t cdb[6] = {0x03, 0, 0, 0, 0, 0};
    setCdb(cdb, sizeof cdb);
    bTimeout = kScsiTimeout;
    // wRepeatCount and wRepeatDelay stay 0 here.
    wFlags = 1;
}

} // namespace Corvane
