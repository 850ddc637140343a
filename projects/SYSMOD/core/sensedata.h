#pragma once

// The one reader of SCSI sense data. Devices answer in fixed format
// (response codes 70h/71h) or descriptor format (72h/73h), and a device may
// return fewer bytes than the buffer holds or announce more than it
// returned: every field is read only from bytes that were both returned and
// announced by the additional sense length, and a field that is not there
// reads as absent (0).

#include <cstdint>

namespace Interface {
namespace SysMod {

class SenseData {
public:
    // Descriptor types.
    static constexpr std::uint8_t kInformationDescriptor = 0x00;
    static constexpr std::uint8_t kSenseKeySpecificDescriptor = 0x02;
    static constexpr std::uint8_t kAtaStatusReturnDescriptor = 0x09;

    // `returned`: the number of sense bytes the device returned.
    SenseData(const std::uint8_t* bytes, std::uint32_t returned);

    // A first byte of 0: the transport returned no sense data (a command
    // that completed without any).
    bool HoldsNoSense() const { return empty; }

    bool IsFixed() const { return fixed; }
    bool IsDescriptor() const { return descriptor; }
    // 70h-73h; 0 for anything else (no sense, or a format not known).
    std::uint8_t ResponseCode() const { return code; }

    std::uint8_t Key() const { return key; }
    // Whether ASC and ASCQ were both returned (otherwise they read as 0).
    bool HasAdditionalSenseCode() const { return hasAsc; }
    std::uint8_t Asc() const { return asc; }
    std::uint8_t Ascq() const { return ascq; }

    // INFORMATION, only where the device marks it valid: the VALID bit of
    // fixed format, the VALID bit of the information descriptor.
    bool HasInformation() const { return hasInformation; }
    std::uint64_t Information() const { return information; }

    // The progress indication of the sense-key specific field (SKSV set,
    // sense key NO SENSE or NOT READY): 0 to FFFFh of the operation done.
    bool HasProgress() const { return hasProgress; }
    std::uint16_t Progress() const { return progress; }

    // The first descriptor of a type that lies whole in the sense data and
    // has at least `minimumLength` bytes (its two header bytes included);
    // null when there is none. Descriptor format only: descriptors come in no
    // fixed order.
    const std::uint8_t* FindDescriptor(std::uint8_t type, std::uint32_t minimumLength) const;

    // Fixed format's INFORMATION field (bytes 3-6) and COMMAND-SPECIFIC
    // INFORMATION field (bytes 8-11) as raw bytes, whatever VALID says: the
    // ATA pass-through returns registers there. Null when not returned.
    const std::uint8_t* FixedInformationField() const;
    const std::uint8_t* FixedCommandSpecificField() const;

private:
    const std::uint8_t* bytes = nullptr;
    // Bytes that were returned and announced.
    std::uint32_t length = 0;
    std::uint8_t code = 0;
    bool empty = false;
    bool fixed = false;
    bool descriptor = false;
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    bool hasAsc = false;
    bool hasInformation = false;
    std::uint64_t information = 0;
    bool hasProgress = false;
    std::uint16_t progress = 0;
};

} // namespace SysMod
} // namespace Interface
