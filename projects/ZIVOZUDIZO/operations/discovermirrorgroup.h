#pragma once

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/COMMON/copyptr.h"

#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"

namespace Operations {

class DiscoverMirrorGroup : public Schema::VisitorLogicalDrive, public Core::DeviceOperation {
public:
    DiscoverMirrorGroup();
    ~DiscoverMirrorGroup() override;

    Core::OperationReturn visit(Schema::LogicalDrive& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
};

// The mirror drive pair answer of a logical drive (16-bit entries by
// physical drive index) and the data-drive map of the array above it; false
// when there is no array above or the read fails.
bool ReadMirrorDrivePairs(Schema::LogicalDrive& drive, PhysicalDriveMap& dataDrives,
                          Common::copy_ptr<unsigned char>& answer);

// Entry `index` of that answer; false when it does not lie inside it.
bool MirrorDrivePairEntry(const Common::copy_ptr<unsigned char>& answer, std::uint64_t index,
                          std::uint16_t& entry);

} // namespace Operations
