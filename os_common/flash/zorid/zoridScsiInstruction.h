#pragma once

// SCSI instructions of the drive instruction image: the controller sends the
// CDB to the drive, with the data the record points at.

#include <cstdint>
#include <memory>

#include "os_common/flash/zorid/cvZorid.h"

namespace Corvane {

// No installer road: only CVZorid uses it (docs/roads.md#which-write-buffer-builder-runs-when).
class CVZorid::ScsiInstruction : public CVZorid::InstructionInterface {
public:
    CP_DECLARE_EXCEPTION(InvalidScsiCdbException, RuntimeExceptionBase, "Invalid cdb.");
    CP_DECLARE_EXCEPTION(InvalidScsiCdbSizeException, RuntimeExceptionBase, "Invalid cdb size.");

    static constexpr std::uint32_t kMinCdbLength = 6;
    static constexpr std::uint32_t kMaxCdbLength = 16;

    ScsiInstruction();
    ~ScsiInstruction() override;

    const std::uint8_t* getRecord() override;
    std::uint32_t getRecordSize() const override;
    void clear() override;
    // Zeroes CDB length, sense bytes, parameter flags and CDB.
    virtual void resetFields();

    // Stores a CDB of 6 to 16 bytes; the rest of the 16 bytes is zeroed.
    void setCdb(const std::uint8_t* cdb, std::uint32_t length);

    std::uint8_t bTag;
    std::uint8_t bTimeout;
    std::uint16_t wFlags;
    std::uint32_t dwSCSIParameterFlags;
    std::uint32_t dwDataOffset;
    std::uint32_t dwDataLength;
    std::uint16_t wRepeatCount;
    std::uint16_t wRepeatDelay;
    std::uint8_t bKey;
    std::uint8_t bASC;
    std::uint8_t bASCQ;
    std::uint8_t bCDBLength;
    std::uint8_t bCDB[16];

private:
    std::unique_ptr<std::uint8_t[]> record;
};

// One WRITE BUFFER(10): a data segment (data offset and length in the data
// area) or, with no data, the activation of deferred microcode.
class CVZorid::WriteBufferInstruction : public CVZorid::ScsiInstruction {
public:
    WriteBufferInstruction(const std::uint8_t* cdb, std::uint32_t cdbLength,
                           std::uint32_t dataOffset, std::uint32_t dataLength);
};

// START STOP UNIT with START set, repeated until the drive takes it.
class CVZorid::StartStopUnitInstruction : public CVZorid::ScsiInstruction {
public:
    StartStopUnitInstruction();
};

class CVZorid::TestUnitReadyInstruction : public CVZorid::ScsiInstruction {
public:
    TestUnitReadyInstruction();
};

// REQUEST SENSE with allocation length 0: clears a pending unit attention.
class CVZorid::RequestSenseInstruction : public CVZorid::ScsiInstruction {
public:
    RequestSenseInstruction();
};

} // namespace Corvane
