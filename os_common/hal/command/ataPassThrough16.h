#pragma once

#include "os_common/hal/command/cdbInterface.h"

namespace hal {

// ATA PASS-THROUGH (16): one ATA command in a SCSI CDB. The constructor
// builds ATA DEVICE RESET; build() makes any other command after validate()
// has accepted its registers.
class ATAPassThrough16 : public CDBInterface {
public:
    // The protocols the engine uses.
    enum Protocol : std::uint8_t {
        NonData = 3,
        PioDataIn = 4,
        PioDataOut = 5,
        UdmaDataIn = 10,
        UdmaDataOut = 11,
    };

    ATAPassThrough16();

    const std::uint8_t* getCdb() const override { return isBuilt() ? cdb : nullptr; }
    std::uint8_t getOpcode() const override { return cdb[0]; }
    std::uint32_t getCdbLength() const override { return isBuilt() ? sizeof cdb : 0; }

    virtual void validate(std::uint16_t features, std::uint16_t count, std::uint64_t lba,
                          std::uint8_t command, bool extend, std::uint8_t protocol, bool byteBlock,
                          std::uint32_t byteCount) const;
    // Leaves the data length and buffer offset to the caller.
    virtual void build(std::uint16_t features, std::uint16_t count, std::uint64_t lba,
                       std::uint8_t command, bool extend, std::uint8_t protocol, bool byteBlock,
                       std::uint32_t byteCount);

    static constexpr std::uint8_t kOpcode = 0x85;

protected:
    // The derived builders start without a CDB.
    void clear();

private:
    bool isBuilt() const { return cdb[0] == kOpcode; }

    std::uint8_t cdb[16];
};

// ATA DEVICE RESET, as the base constructor builds it; no data.
class ATADeviceReset : public ATAPassThrough16 {
public:
    ATADeviceReset() = default;
};

// IDENTIFY DEVICE: one 512-byte block in by PIO.
class ATAIdentifyDevice : public ATAPassThrough16 {
public:
    ATAIdentifyDevice() { clear(); }

    using ATAPassThrough16::build;
    void build();
};

} // namespace hal
