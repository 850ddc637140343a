#pragma once

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"

namespace Operations {

// The operating system's NVMe identify query on a disk's node path: the
// controller data (or namespace 1's when `controller` is false) into 4096
// bytes. The default goes to the operating system; tests pass their own.
using NvmeOsIdentifyQuery = bool (*)(const std::string& nodePath, bool controller,
                                     std::uint8_t* data4096);
bool QueryNvmeIdentifyThroughOs(const std::string& nodePath, bool controller,
                                std::uint8_t* data4096);

// The identifications of a drive outside the RAID controllers, through the
// access parts given; each sets the drive's first attributes and says
// whether it is identified well enough to be published.
bool IdentifyScsiDriveThrough(Core::Device& drive, SCSIDevice& scsi, bool nvme);
bool IdentifyAtaDriveThrough(Core::Device& drive, ATADevice& ata);
bool IdentifyNvmeDriveThrough(Core::Device& adapter, Core::Device& drive, NVMEDevice& nvme,
                              const std::string& diskAddress, NvmeOsIdentifyQuery osQuery);

class DiscoverNonRavelinPhysicalDrive : public Schema::VisitorHostBusAdapter,
                                        public Schema::VisitorStorageEnclosure,
                                        public Core::DeviceOperation {
public:
    DiscoverNonRavelinPhysicalDrive();
    ~DiscoverNonRavelinPhysicalDrive() override;

    Core::OperationReturn visit(Schema::HostBusAdapter& device) override;
    Core::OperationReturn visit(Schema::StorageEnclosure& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    Core::OperationReturn DiscoverOsDisks(Core::Device& adapter, const std::string& adapterAddress,
                                          bool nvme);
    void DiscoverOsDisk(Core::Device& adapter, const std::string& diskAddress, bool nvme,
                        const std::string& adapterAddress);
    bool IdentifyScsiDrive(Common::shared_ptr<Core::Device> drive, bool nvme);
    bool IdentifyAtaDrive(Common::shared_ptr<Core::Device> drive);
    bool IdentifyNvmeDrive(Common::shared_ptr<Core::Device> adapter,
                           Common::shared_ptr<Core::Device> drive, const std::string& diskAddress);

private:
    void WalkCsmiAdapter(Core::Device& adapter, const std::string& adapterAddress);
};

} // namespace Operations
