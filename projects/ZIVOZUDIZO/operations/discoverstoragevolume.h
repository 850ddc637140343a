#pragma once

#include <string>

#include "projects/COMMON/list.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/SYSMOD/core/osdisks.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"

namespace Operations {

// The geometry of one operating-system disk; the default asks the operating
// system, tests pass their own.
using DiskGeometryRead = bool (*)(const std::string& diskAddress,
                                  Interface::SysMod::DiskGeometry& geometry);
bool ReadDiskGeometryFromOs(const std::string& diskAddress,
                            Interface::SysMod::DiskGeometry& geometry);
// Creates and publishes under `parent` one storage volume per disk address.
void PublishStorageVolumesOf(Core::Device& parent, const Common::list<std::string>& disks,
                             DiskGeometryRead readGeometry);

class DiscoverStorageVolume : public Schema::VisitorArrayController,
                              public Schema::VisitorHostBusAdapter,
                              public Core::DeviceOperation {
public:
    DiscoverStorageVolume();
    ~DiscoverStorageVolume() override;

    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::HostBusAdapter& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
