#pragma once

#include <cstdint>
#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"

namespace Operations {

// Writes a firmware image from the caller's memory into a tape drive with
// SCSI WRITE BUFFER: whole (modes 4, 5), in segments (6, 7, 14) or in mode 14
// segments followed by the mode 15 activation (239), with a caller-chosen
// buffer id. Every command's outcome is dumped to the debug log.
// No installer road: tests only (docs/roads.md#nvram-cache-module-and-carrier).
class WriteFlashTapeDrive : public Schema::VisitorTapeDrive,
                            public Core::DeviceOperation,
                            public Core::CapabilityPublisher {
public:
    WriteFlashTapeDrive();
    ~WriteFlashTapeDrive() override;

    Core::OperationReturn visit(Schema::TapeDrive& device) override;
    using Core::DeviceOperation::visit;
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // The largest transfer the drive's controller takes: small behind the
    // older RAID stack's drivers, else the 24-bit WRITE BUFFER limit. A
    // drive without a controller gets the 24-bit limit.
    static std::uint32_t GetMaximumTransferSize(Common::shared_ptr<Core::Device> device);
    static Common::shared_ptr<Core::Capability>
    BuildTransferSizeClass(Common::shared_ptr<Core::Device> device);
};

} // namespace Operations
