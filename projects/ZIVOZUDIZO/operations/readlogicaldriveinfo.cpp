#include "projects/ZIVOZUDIZO/operations/readlogicaldriveinfo.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

ReadLogicalDriveInfo::ReadLogicalDriveInfo() : Core::DeviceOperation(15) {}

ReadLogicalDriveInfo::~ReadLogicalDriveInfo() = default;

Core::OperationReturn ReadLogicalDriveInfo::visit(Schema::LogicalDrive& /*device*/) {
    return NotSupportedYet();
}

std::string ReadLogicalDriveInfo::GetOperationName() {
    return Interface::ZivozudIzo::LogicalDrive::OPERATION_READ_LOGICAL_DRIVE_INFO;
}

int ReadLogicalDriveInfo::GetCategory() {
    return CATEGORY_READ;
}

} // namespace Operations
