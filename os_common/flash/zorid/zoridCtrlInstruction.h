#pragma once

// Controller instructions of the drive instruction image: steps the
// controller itself takes between the drive's commands.

#include <cstdint>
#include <memory>

#include "os_common/flash/zorid/cvZorid.h"

namespace Corvane {

// No installer road: only CVZorid uses it (docs/roads.md#which-write-buffer-builder-runs-when).
class CVZorid::CtrlInstruction : public CVZorid::InstructionInterface {
public:
    CP_DECLARE_EXCEPTION(InvalidCtrlCmdCodeException, RuntimeExceptionBase,
                         "Invalid Controller command code");
    CP_DECLARE_EXCEPTION(MaxParametersException, RuntimeExceptionBase,
                         "Will exceed maximum parameters limit");

    static constexpr std::uint8_t kSleep = 1;
    static constexpr std::uint8_t kBusDeviceReset = 2;

    CtrlInstruction();
    ~CtrlInstruction() override;

    const std::uint8_t* getRecord() override;
    std::uint32_t getRecordSize() const override;
    void clear() override;
    // Code 0 is refused. Changing the command drops its parameters.
    virtual void setCommand(std::uint8_t code);
    // Zeroes length, command and parameters.
    virtual void resetCommand();
    virtual void clearParameters();

    // Appends a 16-bit little-endian parameter.
    void addParameter16(std::uint16_t value);

    std::uint8_t bTag;
    std::uint8_t bTimeout;
    std::uint16_t wFlags;
    std::uint32_t dwDataOffset;
    std::uint32_t dwDataLength;
    std::uint16_t wRepeatCount;
    std::uint16_t wRepeatDelay;
    std::uint8_t bCommandLength;
    std::uint8_t bCommand;
    std::uint8_t bParameters[15];
    std::uint8_t parameterCount;

private:
    std::unique_ptr<std::uint8_t[]> record;
};

// The controller waits the given value before the next instruction.
class CVZorid::CtrlSleepInstruction : public CVZorid::CtrlInstruction {
public:
    explicit CtrlSleepInstruction(std::uint16_t value);
};

class CVZorid::CtrlBusDeviceResetInstruction : public CVZorid::CtrlInstruction {
public:
    CtrlBusDeviceResetInstruction();
};

} // namespace Corvane
