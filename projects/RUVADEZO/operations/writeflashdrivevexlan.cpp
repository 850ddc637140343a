/*
 * Flashes a physical drive's carrier with an image in caller memory, sending it through an array
 * controller found from the drive. The filter and visit share CarrierController to find it. visit
 * also needs the drive's device number, which it splits between the command word and the command's
 * second argument. The filter refuses a drive when the activation status filter refuses its
 * controller, when no controller is found or its family is neither QUENDAL nor TORVIK, or when the
 * carrier authentication status is not OK.
 */
#include "projects/RUVADEZO/operations/writeflashdrivevexlan.h"

#include <cstring>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/controllerimageflash.h"
#include "projects/RUVADEZO/operations/driveflashsupport.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace DC = Interface::RuvadEzo::DriveCarrier;

using FlashCarrier = SetControllerCommand<FlashDriveVexlanTrait>;

const char* const kCarrierFamilyComment =
    "The operation is only supported for FW families QUENDAL and TORVIK";
const char* const kCarrierAuthenticationComment =
    "The carrier authentication status is not OK - pPhysicalDriveStatus->bDriveAuthenticati";
// Sets bit 16 of the command word, just below the byte that holds the device number's low byte.
constexpr std::uint32_t kCarrierFlag = 0x00010000;

// The array controller that flashes the drive's carrier: the drive's
// controller, or the first array controller at or below it.
Common::shared_ptr<Core::Device> CarrierController(const Common::shared_ptr<Core::Device>& drive) {
    const Common::shared_ptr<Core::Device> parent = FindParentController(drive);
    // With no parent the null handle is passed back, and callers treat it as no controller.
    if (!parent) {
        return parent;
    }
    Core::DeviceFinder finder(parent);
    finder.AddCriterion(QM::ATTR_NAME_TYPE,
                        Core::AttributeValue(AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER));
    return finder.FindFirst(Core::DeviceFinder::DIRECTION_DOWN);
}

// The drive's device number: digits only, 0-65535. A drive without one is
// never flashed as device 0, whose carrier is another drive's.
bool CarrierDeviceNumber(Core::Device& drive, std::uint16_t& number) {
    std::uint64_t value = 0;
    if (!drive.HasAttribute(PD::ATTR_NAME_DEVICE_NUMBER) ||
        !DriveFlash::ParseDecimal(drive.GetAttribute(PD::ATTR_NAME_DEVICE_NUMBER), 0xFFFF, value)) {
        return false;
    }
    number = static_cast<std::uint16_t>(value);
    return true;
}

class WriteFlashDriveVexlanFilter : public Core::Filter {
public:
    Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn result;
        if (!device) {
            result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE);
            return result;
        }
        const Common::shared_ptr<Core::Device> controller = CarrierController(device);
        // The activation check runs only when a controller is found; without one the family
        // refusal below applies, with the same comment.
        if (controller) {
            FilterOFAStatus ofa(1);
            result = Core::Filter::Evaluate(ofa, controller);
            if (!result.IsAvailable()) {
                return result;
            }
        }
        if (!controller || !ControllerImage::HasFirmwareFamily(
                               *controller, {AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDAL,
                                             AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TORVIK})) {
            result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED);
            result.SetUnavailableReasonComment(kCarrierFamilyComment);
        } else if (!device->HasAttributeValue(PD::ATTR_NAME_CARRIER_AUTHENTICATION_STATUS,
                                              PD::ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK)) {
            result.SetUnavailableReason(
                QM::ATTR_VALUE_UNAVAILABLE_REASON_CARRIER_AUTHENTICATION_STATUS_NOT_OK);
            result.SetUnavailableReasonComment(kCarrierAuthenticationComment);
        }
        return result;
    }
};

} // namespace

WriteFlashDriveVexlan::WriteFlashDriveVexlan() : Core::DeviceOperation(7) {}

WriteFlashDriveVexlan::~WriteFlashDriveVexlan() = default;

Core::OperationReturn WriteFlashDriveVexlan::visit(Schema::PhysicalDrive& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    const std::uint8_t* image = nullptr;
    std::uint32_t size = 0;
    // ReadImageArguments reports through result; when it returns false that result is returned as
    // it is.
    if (!ControllerImage::ReadImageArguments(*this, DC::ATTR_NAME_BUFFER_ADDRESS,
                                             DC::ATTR_NAME_BUFFER_SIZE, image, size, result)) {
        return result;
    }
    std::uint16_t number = 0;
    const Common::shared_ptr<Core::Device> found =
        CarrierController(DriveFlash::SharedDevice(device));
    auto* controller = dynamic_cast<Schema::ArrayController*>(found.get());
    // A drive with no usable number or no array controller is reported as not reachable rather
    // than as a failure.
    if (!CarrierDeviceNumber(device, number) || controller == nullptr) {
        return Core::OperationReturn(QM::ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    }
    // The image is copied into the command's own buffer before sending.
    FlashCarrier::Buffer copy = FlashCarrier::Buffer::MakeRaw(size);
    std::memcpy(copy.Bytes(), image, size);
    // The number is split: its low byte goes in the top byte of the word and its high byte is the
    // second argument. Device 291 (0x0123) gives word 0x23010000 and 0x01.
    FlashCarrier command(static_cast<std::uint32_t>(number & 0xFF) << 24 | kCarrierFlag,
                         static_cast<std::uint8_t>(number >> 8), size, copy);
    ExecuteCommand(command, controller, result);
    return result;
}

Common::shared_ptr<Core::Capability>
WriteFlashDriveVexlan::GetCapabilities(Common::shared_ptr<Core::Device> /*device*/) {
    // Publishes the shared firmware-file schema under the carrier's file-name attribute; the
    // device is not consulted.
    return ControllerImage::FirmwareFileSchema(DC::ATTR_NAME_FIRMWARE_FILE_NAME);
}

std::string WriteFlashDriveVexlan::GetOperationName() {
    return DC::OPERATION_WRITE_FLASH_DRIVE_VEXLAN;
}

int WriteFlashDriveVexlan::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashDriveVexlan::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashDriveVexlanFilter());
}

} // namespace Operations
