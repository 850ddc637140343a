#pragma once

// The wear and health read of solid-state drives: behind an array controller
// through the drive's SCSI or ATA access, outside them also through NVMe.
// Each path is a function of the access parts it uses, so a test can hand
// it stubs; a failed command only leaves its attributes unpublished.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

// The operating system's SMART / health log query of a device path into a
// 512-byte buffer; true on success.
using NvmeHealthLogQuery = std::function<bool(const std::string& path, std::uint8_t* log)>;

class ReadExtendedInfo : public Schema::VisitorPhysicalDrive,
                         public Schema::VisitorNonRavelinPhysicalDrive,
                         public Core::DeviceOperation {
public:
    ReadExtendedInfo();
    ~ReadExtendedInfo() override;

    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
    Core::OperationReturn visit(Schema::NonRavelinPhysicalDrive& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // Get Log Page 02h; else the operating system's query of the drive's
    // device node; else the SCSI translation of the log pages. The parent
    // controller, when given, learns that the SCSI translation was used.
    static void ReadNVMeExtendedInfo(Core::Device& drive, NVMEDevice& nvme, SCSIDevice& scsi,
                                     const NvmeHealthLogQuery& query,
                                     Core::Device* parentController);
    static void ReadSCSIExtendedInfo(Core::Device& drive, SCSIDevice& scsi);
    static void ReadATAExtendedInfo(Core::Device& drive, ATADevice& ata);
    // The query of the running system.
    static bool QuerySystemHealthLog(const std::string& path, std::uint8_t* log);
};

} // namespace Operations
