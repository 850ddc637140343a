/*
 * Serialises controller instructions into the 40-byte record that CVZorid copies into the image,
 * and keeps the command length in step with the command and parameter bytes. bCommandLength counts
 * the command byte once a command is set, plus every parameter byte, so setCommand,
 * addParameter16, clearParameters and resetCommand each adjust it. A zero bCommand marks the
 * instruction empty.
 */
#include "os_common/flash/zorid/zoridCtrlInstruction.h"

#include <cstring>
#include <new>

#include "projects/COMMANDMOD/core/zorid.h"

namespace Corvane {

namespace CtrlField = ZoridPacket::Record;

// Only this constructor writes bTag; clear and resetCommand leave it alone.
CVZorid::CtrlInstruction::CtrlInstruction()
    : bTag(CtrlField::kCtrlTag), bTimeout(0), wFlags(0), dwDataOffset(0), dwDataLength(0),
      wRepeatCount(0), wRepeatDelay(0), bCommandLength(0), bCommand(0), bParameters(),
      parameterCount(0) {}

CVZorid::CtrlInstruction::~CtrlInstruction() = default;

const std::uint8_t* CVZorid::CtrlInstruction::getRecord() {
    // An empty instruction yields no record, matching the 0 from getRecordSize.
    if (bCommand == 0) {
        return nullptr;
    }
    // The buffer is allocated on the first call and owned by the instruction. Later calls rewrite
    // the same bytes, so a pointer from an earlier call shows the latest fields.
    if (!record) {
        record.reset(new (std::nothrow) std::uint8_t[ZoridPacket::kRecordSize]);
        if (!record) {
            throw InstructionInterface::FailedAllocMemoryException(__FILE__, __LINE__)
                << "Memory allocation for Zorid controller instruction failed.\n";
        }
    }
    std::uint8_t* r = record.get();
    // Zeroing first leaves every byte not written below at 0. Multi-byte fields are stored low
    // byte first: wFlags 0x0102 gives 0x02 then 0x01.
    std::memset(r, 0, ZoridPacket::kRecordSize);
    r[CtrlField::bTag] = bTag;
    r[CtrlField::bTimeout] = bTimeout;
    r[CtrlField::wFlags] = static_cast<std::uint8_t>(wFlags);
    r[CtrlField::wFlags + 1] = static_cast<std::uint8_t>(wFlags >> 8);
    for (std::uint32_t i = 0; i < 4; ++i) {
        r[CtrlField::dwDataOffset + i] = static_cast<std::uint8_t>(dwDataOffset >> (8 * i));
        r[CtrlField::dwDataLength + i] = static_cast<std::uint8_t>(dwDataLength >> (8 * i));
    }
    r[CtrlField::wRepeatCount] = static_cast<std::uint8_t>(wRepeatCount);
    r[CtrlField::wRepeatCount + 1] = static_cast<std::uint8_t>(wRepeatCount >> 8);
    r[CtrlField::wRepeatDelay] = static_cast<std::uint8_t>(wRepeatDelay);
    r[CtrlField::wRepeatDelay + 1] = static_cast<std::uint8_t>(wRepeatDelay >> 8);
    r[CtrlField::bCommandLength] = bCommandLength;
    r[CtrlField::bCommand] = bCommand;
    std::memcpy(r + CtrlField::bParameters, bParameters, CtrlField::kParameterSize);
    return r;
}

std::uint32_t CVZorid::CtrlInstruction::getRecordSize() const {
    return bCommand == 0 ? 0 : ZoridPacket::kRecordSize;
}

// Keeps bTag. resetCommand leaves bCommand at 0, so the instruction becomes empty.
void CVZorid::CtrlInstruction::clear() {
    bTimeout = 0;
    wFlags = 0;
    dwDataOffset = 0;
    dwDataLength = 0;
    wRepeatCount = 0;
    wRepeatDelay = 0;
    resetCommand();
}

void CVZorid::CtrlInstruction::setCommand(std::uint8_t code) {
    if (code == 0) {
        throw InvalidCtrlCmdCodeException(__FILE__, __LINE__) << "Nonzero command code expected\n";
    }
    // The command byte is counted only once. The first code adds 1, a different code keeps that 1
    // and drops the parameter bytes, and the same code again keeps its parameters.
    if (bCommand == 0) {
        ++bCommandLength;
    } else if (bCommand != code) {
        clearParameters();
    }
    bCommand = code;
}

void CVZorid::CtrlInstruction::resetCommand() {
    bCommandLength = 0;
    bCommand = 0;
    std::memset(bParameters, 0, sizeof bParameters);
    parameterCount = 0;
}

// Subtracts only the parameter bytes, so the command byte stays counted.
void CVZorid::CtrlInstruction::clearParameters() {
    if (parameterCount != 0) {
        std::memset(bParameters, 0, sizeof bParameters);
        bCommandLength = static_cast<std::uint8_t>(bCommandLength - parameterCount);
        parameterCount = 0;
    }
}

void CVZorid::CtrlInstruction::addParameter16(std::uint16_t value) {
    // Two bytes must fit in the 15-byte parameter area. With 14 bytes used, free is 1 and the call
    // throws without changing anything.
    const std::uint32_t free = sizeof bParameters - parameterCount;
    if (free < 2) {
        throw MaxParametersException(__FILE__, __LINE__)
            << "Cannot add " << 2 << "bytes. Only" << free << " bytes left\n";
    }
    bParameters[parameterCount] = static_cast<std::uint8_t>(value);
    bParameters[parameterCount + 1] = static_cast<std::uint8_t>(value >> 8);
    parameterCount = static_cast<std::uint8_t>(parameterCount + 2);
    bCommandLength = static_cast<std::uint8_t>(bCommandLength + 2);
}

// With value 500 this gives command 1, parameters 0xF4 0x01 and bCommandLength 3.
CVZorid::CtrlSleepInstruction::CtrlSleepInstruction(std::uint16_t value) {
    setCommand(kSleep);
    addParameter16(value);
}

CVZorid::CtrlBusDeviceResetInstruction::CtrlBusDeviceResetInstruction() {
    setCommand(kBusDeviceReset);
}

} // namespace Corvane
