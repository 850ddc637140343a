/*
 * Sends a controller command without data transfer that switches which ROM image of an array
 * controller is active, and ExecuteCommand writes its outcome into the returned status. The filter
 * offers the toggle only when the controller status and activation filters, chained in that order,
 * leave it available. It is also refused when the controller reports that recovery ROM is
 * unsupported.
 */
#include "projects/RUVADEZO/operations/writetoggleactiveromimage.h"

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/filtercontrollerstatus.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;

} // namespace

WriteToggleActiveRomImage::WriteToggleActiveRomImage() : Core::DeviceOperation(7) {}

WriteToggleActiveRomImage::~WriteToggleActiveRomImage() = default;

Core::OperationReturn WriteToggleActiveRomImage::visit(Schema::ArrayController& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    // The command carries no data; its trait alone decides what is sent.
    NoTransferControllerCommand<ToggleActiveRomTrait> command;
    ExecuteCommand(command, &device, result);
    return result;
}

std::string WriteToggleActiveRomImage::GetOperationName() {
    return Interface::RuvadEzo::ArrayController::OPERATION_WRITE_TOGGLE_ACTIVE_ROM_IMAGE;
}

int WriteToggleActiveRomImage::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteToggleActiveRomImage::pFilterImpl() {
    class WriteToggleActiveRomImageFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // Controller status is evaluated first, then the activation filter the lambda builds.
            // The recovery ROM check after the chain can only turn an available result into a
            // refused one.
            Core::FilterReturn result = FilterChain(device)
                                            .Then<FilterControllerStatus>()
                                            .Then([] { return FilterOFAStatus(1); })
                                            .Result();
            // A controller that does not say is offered the toggle.
            if (result.IsAvailable() &&
                device->HasAttributeValue(AC::ATTR_NAME_RECOVERY_ROM_SUPPORTED,
                                          AC::ATTR_VALUE_RECOVERY_ROM_SUPPORTED_FALSE)) {
                result.SetUnavailableReason(
                    QM::ATTR_VALUE_UNAVAILABLE_REASON_RECOVERY_ROM_NOT_SUPPORTED);
            }
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteToggleActiveRomImageFilter());
}

} // namespace Operations
