#pragma once

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/COMMON/copyptr.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"

namespace Operations {

// The nearest ancestor of the device that is an array; empty when none.
Common::shared_ptr<Core::Device> FindParentArray(Common::shared_ptr<Core::Device> device);

// The readable name of a logical drive's 64-byte name field: NULs after the
// name end it, NULs and control bytes inside it become spaces.
std::string CleanLogicalDriveName(const unsigned char* field, std::size_t width);

class ReadLogicalDriveInfo : public Schema::VisitorLogicalDrive, public Core::DeviceOperation {
public:
    using ConfigBuffer = Common::copy_ptr<_LOGICAL_DRIVE_CONFIG>;
    using StatusBuffer = Common::copy_ptr<_LOGICAL_DRIVE_STATUS>;
    using SurfaceBuffer = Common::copy_ptr<_SURFACE_STATUS>;

    ReadLogicalDriveInfo();
    ~ReadLogicalDriveInfo() override;

    Core::OperationReturn visit(Schema::LogicalDrive& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;

    // The publishers of the visit, in the order it calls them.
    void PublishConfigurationInfo(Schema::LogicalDrive& drive, const ConfigBuffer& config);
    void PublishGeometryInfo(Schema::LogicalDrive& drive, const ConfigBuffer& config);
    void PublishCacheInfo(Schema::LogicalDrive& drive, const ConfigBuffer& config);
    void PublishStripeInfo(Schema::LogicalDrive& drive, const ConfigBuffer& config);
    // `config` is the configuration answer of the same perform; only its
    // cache-volume bit is read.
    void PublishStatusInfo(Schema::LogicalDrive& drive, const StatusBuffer& status,
                           const ConfigBuffer& config);
    void PublishSpareInfo(Schema::LogicalDrive& drive, const StatusBuffer& status);
    void PublishManagedSEDInfo(Schema::LogicalDrive& drive, const StatusBuffer& status);
    void PublishSurfaceStatusInfo(Schema::LogicalDrive& drive, const SurfaceBuffer& surface);
    void PublishLogicalDriveType(Schema::LogicalDrive& drive);

    // Marks drive `rebuilding` below the controller as rebuilding and the
    // other OK drives of the map as waiting for the rebuild.
    static void MarkRebuildingMembers(Common::shared_ptr<Core::Device> controller,
                                      std::uint16_t rebuilding, DriveMap& map);

private:
    void PublishEraseProgress(Schema::LogicalDrive& drive);
    void PublishBootTarget(Schema::LogicalDrive& drive);
};

} // namespace Operations
