#pragma once

#include <cstdint>
#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

// Writes a firmware image from the caller's memory into a disk drive. SAS and
// SATA drives, and every drive behind an array controller, take SCSI WRITE
// BUFFER or, when the caller names a sub-command, ATA DOWNLOAD MICROCODE in
// ATA PASS-THROUGH; an NVMe drive outside the RAID controllers takes the NVMe
// firmware download and commit.
class WriteFlashPhysicalDrive : public Schema::VisitorPhysicalDrive,
                                public Schema::VisitorNonRavelinPhysicalDrive,
                                public Core::DeviceOperation,
                                public Core::CapabilityPublisher {
public:
    WriteFlashPhysicalDrive();
    ~WriteFlashPhysicalDrive() override;

    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
    Core::OperationReturn visit(Schema::NonRavelinPhysicalDrive& device) override;
    using Core::DeviceOperation::visit;
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    Core::OperationReturn FlashScsiAta(Common::shared_ptr<Core::Device> drive);
    Core::OperationReturn FlashNvme(Common::shared_ptr<Core::Device> drive);

    static Common::shared_ptr<Core::Capability>
    BuildNvmeCapabilities(Common::shared_ptr<Core::Device> drive);
    // 512 (replace and activate) when the drive's controller reaches NVMe
    // drives through the operating system's firmware interface, else 0.
    static std::uint32_t GetDefaultCommitAction(Common::shared_ptr<Core::Device> drive);
    // Any other text gives 0; any other code gives the text of 0.
    static std::uint32_t CommitActionFromText(const std::string& text);
    static std::string CommitActionToText(std::uint32_t code);
    // The 8-bit value of the argument's text; 0 when absent.
    static std::uint8_t GetInt8Argument(Core::DeviceOperation& operation, const char* name);

    static Common::shared_ptr<Core::Capability>
    BuildScsiAtaCapabilities(Common::shared_ptr<Core::Device> drive);
    static Common::shared_ptr<Core::Capability>
    BuildTransferSizeClass(Common::shared_ptr<Core::Device> drive, const char* name);
    // A drive outside the RAID controllers, or one whose controller runs
    // neither of the older RAID stack's drivers: the 24-bit limit; else
    // 258048.
    static std::uint32_t GetMaximumTransferSize(Common::shared_ptr<Core::Device> drive);
};

} // namespace Operations
