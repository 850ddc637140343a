/*
 * Sends a controller device-management request asking for one device, or for every device under a
 * controller, to be queried again, and decides when that operation is offered. Each visit picks a
 * device number. SendRequery packs the action and the number into a zeroed buffer and runs the
 * command only on a device that is a BMICDevice. The filter looks for a parent controller, checks
 * its status and reads its support flag.
 */
#include "projects/ZIVOZUDIZO/operations/requeryphysicaldevice.h"

#include <cstdint>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

// The controller's own request covers every device it has.
constexpr std::uint32_t AllDevices = 0xFFFFFFFFu;
constexpr std::uint32_t RequeryAction = 1;

// Writes the low byte first into p[0] to p[3]; RequeryAction 1 becomes bytes 01 00 00 00 and
// AllDevices becomes four FF bytes.
void PutLittle32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The device's own number, or every device when it has none.
std::uint32_t DeviceNumberOf(Core::Device& device) {
    // Without the attribute the request covers all devices, just as it does for a controller.
    if (!device.HasAttribute(PD::ATTR_NAME_DEVICE_NUMBER)) {
        return AllDevices;
    }
    // The attribute text is read as decimal, so "12" sends device number 12.
    return static_cast<std::uint32_t>(
        Common::ParseDecimalInt(device.GetAttribute(PD::ATTR_NAME_DEVICE_NUMBER)));
}

// Asks the controller above (or of) the device to query the device again.
// A device without BMIC access sends nothing and stays successful.
Core::OperationReturn SendRequery(Core::Device& device, std::uint32_t deviceNumber) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    using Command = SetControllerCommand<PerformDeviceManagementTrait>;
    // The buffer starts zeroed, so every byte past the eight written below stays zero.
    Command::Buffer request = Command::Buffer::MakeZeroed();
    // Bytes 0 to 3 hold the action and bytes 4 to 7 hold the device number.
    PutLittle32(request.Bytes(), RequeryAction);
    PutLittle32(request.Bytes() + 4, deviceNumber);
    Command command(0, 0, 0, request);
    if (BMICDevice* bmic = dynamic_cast<BMICDevice*>(&device)) {
        // result is passed by reference, so whatever ExecuteCommand leaves in it is what the
        // caller gets.
        ExecuteCommand(command, *bmic, result);
    }
    return result;
}

} // namespace

RequeryPhysicalDevice::RequeryPhysicalDevice() : Core::DeviceOperation(7) {}

RequeryPhysicalDevice::~RequeryPhysicalDevice() = default;

// A controller never sends its own number, only the all-devices value, whatever attributes it has.
Core::OperationReturn RequeryPhysicalDevice::visit(Schema::ArrayController& device) {
    return SendRequery(device, AllDevices);
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::SEP& device) {
    return SendRequery(device, DeviceNumberOf(device));
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::Expander& device) {
    return SendRequery(device, DeviceNumberOf(device));
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::PhysicalDrive& device) {
    return SendRequery(device, DeviceNumberOf(device));
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::TapeDrive& device) {
    return SendRequery(device, DeviceNumberOf(device));
}

// All five device kinds share this one name.
std::string RequeryPhysicalDevice::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_REQUERY_PHYSICAL_DEVICE;
}

int RequeryPhysicalDevice::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> RequeryPhysicalDevice::pFilterImpl() {
    class RequeryPhysicalDeviceFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn result;
            // Availability is judged on the parent controller, not on the device itself.
            Common::shared_ptr<Core::Device> controller = FindParentController(device);
            // Nothing above the device could carry the request.
            if (!controller) {
                result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
                return result;
            }
            // Only an array-controller parent goes through FilterOFAStatus; any other parent
            // leaves result as constructed.
            if (controller->HasAttributeValue(QM::ATTR_NAME_TYPE,
                                              AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
                FilterOFAStatus activation(0);
                result = Core::Filter::Evaluate(activation, controller);
            }
            // This is checked only while the result is still available, so a reason set by the
            // status filter is kept.
            if (result.IsAvailable() &&
                !controller->IsAttributeTrue(AC::ATTR_NAME_REQUERY_COMMAND_SUPPORTED)) {
                result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED);
            }
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new RequeryPhysicalDeviceFilter());
}

} // namespace Operations
