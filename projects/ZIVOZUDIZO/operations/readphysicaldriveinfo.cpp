#include "projects/ZIVOZUDIZO/operations/readphysicaldriveinfo.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

ReadPhysicalDriveInfo::ReadPhysicalDriveInfo() : Core::DeviceOperation(7) {}

ReadPhysicalDriveInfo::~ReadPhysicalDriveInfo() = default;

Core::OperationReturn ReadPhysicalDriveInfo::visit(Schema::PhysicalDrive& /*device*/) {
    return NotSupportedYet();
}

std::string ReadPhysicalDriveInfo::GetOperationName() {
    return Interface::ZivozudIzo::PhysicalDrive::OPERATION_READ_PHYSICAL_DRIVE_INFO;
}

int ReadPhysicalDriveInfo::GetCategory() {
    return CATEGORY_READ;
}

} // namespace Operations
