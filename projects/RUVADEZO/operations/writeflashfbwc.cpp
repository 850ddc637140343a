/*
 * Flashes the cache module of an array controller with an image in caller memory, sent in one
 * command to that controller. The filter refuses a null device, then runs the controller status
 * and activation status filters. After those it requires the QUENDAL or TORVIK family, cache
 * support and an installed cache, in that order, each with its own reason and no comment text.
 * visit reads the buffer arguments through ControllerImage, copies the image and sends it.
 */
#include "projects/RUVADEZO/operations/writeflashfbwc.h"

#include <cstring>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/controllerimageflash.h"
#include "projects/RUVADEZO/operations/filtercontrollerstatus.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace FB = Interface::RuvadEzo::FBWC;

using FlashCacheModule = SetControllerCommand<FlashFBWCTrait>;

class WriteFlashFBWCFilter : public Core::Filter {
public:
    Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn result;
        if (!device) {
            result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE);
            return result;
        }
        // An unavailable result from this chain is returned as it is, before the family and cache
        // checks run.
        result = FilterChain(device)
                     .Then<FilterControllerStatus>()
                     .Then([] { return FilterOFAStatus(1); })
                     .Result();
        if (!result.IsAvailable()) {
            return result;
        }
        // Each later check runs only when the earlier ones pass, so a controller of another family
        // reports only that reason.
        if (!ControllerImage::HasFirmwareFamily(
                *device, {AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDAL,
                          AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TORVIK})) {
            result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED);
        } else if (!device->HasAttributeValue(AC::ATTR_NAME_QUENDAL_CACHE_SUPPORTED,
                                              AC::ATTR_VALUE_QUENDAL_CACHE_SUPPORTED_TRUE)) {
            result.SetUnavailableReason(
                QM::ATTR_VALUE_UNAVAILABLE_REASON_WRITE_CACHE_NOT_SUPPORTED);
        } else if (!device->HasAttributeValue(AC::ATTR_NAME_QUENDAL_CACHE_INSTALLED,
                                              AC::ATTR_VALUE_QUENDAL_CACHE_INSTALLED_TRUE)) {
            result.SetUnavailableReason(
                QM::ATTR_VALUE_UNAVAILABLE_REASON_WRITE_CACHE_NOT_INSTALLED);
        }
        return result;
    }
};

} // namespace

WriteFlashFBWC::WriteFlashFBWC() : Core::DeviceOperation(7) {}

WriteFlashFBWC::~WriteFlashFBWC() = default;

Core::OperationReturn WriteFlashFBWC::visit(Schema::ArrayController& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    const std::uint8_t* image = nullptr;
    std::uint32_t size = 0;
    // When ReadImageArguments returns false, the result it filled is returned unchanged and
    // nothing is sent.
    if (!ControllerImage::ReadImageArguments(*this, FB::ATTR_NAME_BUFFER_ADDRESS,
                                             FB::ATTR_NAME_BUFFER_SIZE, image, size, result)) {
        return result;
    }
    // The image is copied into the command's own buffer before sending.
    FlashCacheModule::Buffer copy = FlashCacheModule::Buffer::MakeRaw(size);
    std::memcpy(copy.Bytes(), image, size);
    // Unlike the backplane and carrier commands, no box or device number is encoded, and both
    // leading arguments are 0.
    FlashCacheModule command(0, 0, size, copy);
    ExecuteCommand(command, &device, result);
    return result;
}

Common::shared_ptr<Core::Capability>
WriteFlashFBWC::GetCapabilities(Common::shared_ptr<Core::Device> /*device*/) {
    // Publishes the shared firmware-file schema under the cache module's file-name attribute; the
    // device is not consulted.
    return ControllerImage::FirmwareFileSchema(FB::ATTR_NAME_FIRMWARE_FILE_NAME);
}

std::string WriteFlashFBWC::GetOperationName() {
    return FB::OPERATION_WRITE_FLASH_FBWC;
}

int WriteFlashFBWC::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashFBWC::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashFBWCFilter());
}

} // namespace Operations
