/*
 * Shared helpers for operations that send a small image from caller memory through one controller
 * write. They read and check the image's address and size arguments into a pointer and a length,
 * test a controller's firmware family against a list, and build the one-file argument schema these
 * operations announce.
 */
#include "projects/RUVADEZO/operations/controllerimageflash.h"

#include <initializer_list>
#include <limits>
#include <string>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/driveflashsupport.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"

namespace Operations {
namespace ControllerImage {

bool ReadImageArguments(Core::DeviceOperation& operation, const char* addressName,
                        const char* sizeName, const std::uint8_t*& image, std::uint32_t& size,
                        Core::OperationReturn& result) {
    namespace QM = Interface::QUORMod;
    // Both names are checked before returning, so a call missing both arguments publishes two
    // ARGUMENT_MISSING statuses.
    for (const char* name : {addressName, sizeName}) {
        if (!operation.HasArgument(name)) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, name, result);
        }
    }
    if (!result.IsSuccess()) {
        return false;
    }
    std::uint64_t address = 0;
    // Bounding by the largest uintptr_t keeps the parsed value representable as a pointer on this
    // build.
    if (!DriveFlash::ParseDecimal(operation.GetArgument(addressName),
                                  std::numeric_limits<std::uintptr_t>::max(), address) ||
        address == 0) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, addressName, result);
        return false;
    }
    std::uint64_t length = 0;
    // For example, "65535" passes and "65536" is refused as too large.
    if (!DriveFlash::ParseDecimal(operation.GetArgument(sizeName), kMaxImageSize, length) ||
        length == 0) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, sizeName, result);
        return false;
    }
    image = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
    // Cannot truncate: length was bounded by kMaxImageSize, which fits in 32 bits.
    size = static_cast<std::uint32_t>(length);
    return true;
}

bool HasFirmwareFamily(Core::Device& device, std::initializer_list<const char*> families) {
    namespace AC = Interface::ZivozudIzo::ArrayController;
    // An empty list matches nothing and yields false.
    for (const char* family : families) {
        if (device.HasAttributeValue(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, family)) {
            return true;
        }
    }
    return false;
}

Common::shared_ptr<Core::Capability> FirmwareFileSchema(const char* name) {
    namespace QM = Interface::QUORMod;
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> file = DriveFlash::MakeClass(
        name, QM::ATTR_VALUE_INSTANCE_TYPE_FILE, QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
    file->AddCapability(DriveFlash::MakeInstance(Core::AttributeValue(""), true, false));
    root->AddCapability(file);
    return root;
}

} // namespace ControllerImage
} // namespace Operations
