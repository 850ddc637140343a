// Online firmware activation support, whose status the flash operations read
// before they touch a controller, and the SPDM commands the controller takes.

#include <cstdint>
#include <string>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/operations/readofastatus.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;

void OfaSetFlag(Core::Device& controller, const std::string& name, bool on) {
    controller.SetAttribute(Core::Attribute(name, Core::AttributeValue(YesNoValue(name, on))));
}

} // namespace

void PublishOFASupport(Schema::ArrayController& controller, const AnswerView& /*identify*/,
                       const AnswerView& featurePages, bool hasFeaturePages) {
    controller.RemoveAttribute(AC::ATTR_NAME_OFA_DELAY_TIME_SET);
    controller.RemoveAttribute(AC::ATTR_NAME_OFA_DELAY_TIME_REMAINING);
    controller.RemoveAttribute(AC::ATTR_NAME_OFA_STATUS);
    bool supported = false, enabled = false, softReset = false;
    std::uint8_t version = 0;
    if (hasFeaturePages) {
        const FeaturePage page = FindFeaturePage(featurePages, 14, 6);
        if (page && page.length >= 3) {
            supported = page.Bit(1, 0);
            enabled = page.Bit(1, 1);
            softReset = page.Bit(1, 2);
            version = page.Byte(2);
        }
    }
    OfaSetFlag(controller, AC::ATTR_NAME_CONTROLLER_OFA_SUPPORTED, supported);
    if (!supported) {
        return;
    }
    OfaSetFlag(controller, AC::ATTR_NAME_CONTROLLER_OFA_ENABLED, enabled);
    OfaSetFlag(controller, AC::ATTR_NAME_CONTROLLER_OFA_SOFT_RESET_SUPPORTED, softReset);
    controller.SetAttribute(
        Core::Attribute(AC::ATTR_NAME_CONTROLLER_OFA_VERSION,
                        Core::AttributeValue(static_cast<unsigned char>(version))));
    // A failed status read leaves the status for the flash filter to judge;
    // it does not fail the visit.
    Core::OperationReturn own(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    PublishOFAStatus(controller, own);
}

void PublishSPDMSupport(Schema::ArrayController& controller, const AnswerView& /*identify*/,
                        const AnswerView& featurePages, bool hasFeaturePages) {
    std::uint8_t bits = 0;
    if (hasFeaturePages) {
        // The flags are read whatever the entry's length says; a byte the
        // entry does not hold reads 0.
        const FeaturePage page = FindFeaturePage(featurePages, 14, 13);
        if (page) {
            bits = page.Byte(0);
        }
    }
    OfaSetFlag(controller, AC::ATTR_NAME_SPDM_GET_CONTROLLER_INFO_SUPPORTED, (bits & 0x01u) != 0);
    OfaSetFlag(controller, AC::ATTR_NAME_SPDM_GET_SLOT_INFO_SUPPORTED, (bits & 0x02u) != 0);
    OfaSetFlag(controller, AC::ATTR_NAME_SPDM_GET_CERT_CHAIN_SUPPORTED, (bits & 0x04u) != 0);
    OfaSetFlag(controller, AC::ATTR_NAME_SPDM_GET_AUTHORITY_KEY_ID_SUPPORTED, (bits & 0x20u) != 0);
    OfaSetFlag(controller, AC::ATTR_NAME_SPDM_SET_SECURITY_CERT_SUPPORTED, (bits & 0x08u) != 0);
    OfaSetFlag(controller, AC::ATTR_NAME_SPDM_SET_INVALIDATE_SLOT_SUPPORTED, (bits & 0x10u) != 0);
}

} // namespace Operations
