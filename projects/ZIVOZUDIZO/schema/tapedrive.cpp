/*
 * Implements the tape-drive device, which is identified only by its device number. The constructor
 * publishes the type and the number as attributes. IsSameDevice compares numbers, and GetKey
 * appends the number to the parent controller's key. The SCSI address goes to ConcreteSCSIDevice
 * and plays no part in matching.
 */
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"

#include "projects/COMMON/stringutils.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::TapeDrive;

TapeDrive::TapeDrive(const std::string& address, unsigned short number)
    : ConcreteSCSIDevice(address), deviceNumber(number) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_TAPE_DRIVE);
    PublishText(*this, Names::ATTR_NAME_DEVICE_NUMBER, Common::UShortToString(number));
}

TapeDrive::TapeDrive(const TapeDrive& other)
    : CloneableInherit(other), BMICForwardDevice(),
      ConcreteSCSIDevice(other), DeviceOperationRegistry<TapeDrive>(),
      deviceNumber(other.deviceNumber) {}

TapeDrive::~TapeDrive() = default;

bool TapeDrive::IsSameDevice(Core::Device& other) {
    auto* tape = dynamic_cast<TapeDrive*>(&other);
    // Two drives with the same number match even when their addresses differ.
    return tape != nullptr && tape->deviceNumber == deviceNumber;
}

std::string TapeDrive::GetKey() {
    // Example: number 5 under the controller key K gives "K,TD:5".
    return ControllerKeyFromParent(*this) + ",TD:" + Common::UShortToString(deviceNumber);
}

Core::OperationReturn TapeDrive::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorTapeDrive>(*this, visitor);
}

} // namespace Schema
