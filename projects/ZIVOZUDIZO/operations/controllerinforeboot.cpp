// The reboot-required status: every reason the controller gives, and those
// that other publishers of the same visit leave on it, gathered into one list
// so that the installer knows what a change still needs.

#include <cstdint>
#include <string>

#include "projects/COMMON/pair.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;
namespace RebootPort = Interface::ZivozudIzo::Port;

// Offset of the reboot-reason dword in the identify record.
const std::size_t kRebootReasonsAt = 527;

// Bit 0 is the least significant bit of the reason dword; for example, reasons 0x8 with bit 3
// gives true.
bool RebootBit(std::uint32_t reasons, unsigned bit) {
    return ((reasons >> bit) & 1u) != 0;
}

// A port mode changed below the controller takes effect only at a reboot
// when the controller cannot change connector modes while running.
bool RebootPortModeChanged(Schema::ArrayController& controller) {
    // Once any port reports a mode change, the loop below stops, because one changed port is
    // enough.
    bool changed = false;
    // The ports are the devices that FindDevices returns from this controller whose type attribute
    // holds the port type value.
    const Core::DeviceList ports =
        FindDevices(controller.GetSharedThis(),
                    Common::pair<std::string, Core::AttributeValue>(
                        Interface::QUORMod::ATTR_NAME_TYPE,
                        Core::AttributeValue(std::string(RebootPort::ATTR_VALUE_TYPE_PORT))));
    for (auto it = ports.Begin(); it != ports.End() && !changed; ++it) {
        changed = (*it)->IsAttributeTrue(RebootPort::ATTR_NAME_PORT_MODE_CHANGED);
    }
    // A changed port alone is not enough: the controller must also report its runtime connector
    // mode change support attribute as false.
    return changed &&
           controller.IsAttributeFalse(AC::ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED);
}

// The active and the pending out-of-band configuration differ.
bool RebootOobPendingDiffers(Schema::ArrayController& controller) {
    SenseOOBMessageInterface command;
    Core::OperationReturn own(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    // A failed send or an unsuccessful status is logged and counted as "no difference", so a
    // failed read never adds the out-of-band reason.
    if (!ExecuteCommand(command, &controller, own) || !own.IsSuccess()) {
        LogDroppedRead(0x80, 0x60000, own);
        return false;
    }
    // Each of bytes 4 to 6 is compared with the byte four places before it (0 to 2), and any one
    // differing pair counts as a difference.
    const AnswerView answer(command.dataBuffer);
    return answer.U8(4) != answer.U8(0) || answer.U8(5) != answer.U8(1) ||
           answer.U8(6) != answer.U8(2);
}

} // namespace

void PublishRebootStatus(Schema::ArrayController& controller, const AnswerView& identify) {
    // Both attributes are removed first, so the values published below replace those from an
    // earlier visit.
    controller.RemoveAttribute(AC::ATTR_NAME_CONTROLLER_REBOOT_STATUS);
    controller.RemoveAttribute(AC::ATTR_NAME_CONTROLLER_COLD_REBOOT_REQUIRED);

    // Without reboot-reason support the dword is taken as 0, so only the reasons drawn from
    // attributes can appear.
    const std::uint32_t reasons =
        controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_SUPPORTS_REBOOT_REASONS)
            ? identify.U32(kRebootReasonsAt)
            : 0u;
    // Bit 31 is not itself a list member: it only selects "unknown" over "not required" for an
    // empty list and sets the cold reboot attribute.
    bool cold = RebootBit(reasons, 31);
    bool powerMode = RebootBit(reasons, 2);
    bool powerSavings = false, powerPerformance = false;
    const bool portMode = RebootPortModeChanged(controller);
    const bool backplane =
        RebootBit(reasons, 3) ||
        controller.IsAttributeTrue(AC::ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL);
    bool oob = RebootBit(reasons, 4);
    if (controller.IsAttributeTrue(AC::ATTR_NAME_OOB_MESSAGING_INTERFACE_SUPPORTED) &&
        RebootOobPendingDiffers(controller)) {
        oob = true;
    }
    // The warning text overrides bit 2. Text containing PERFORMANCE or POWER_SAVINGS swaps the
    // generic power mode reason for the specific one. Any other text except the not-required value
    // sets the generic reason. The not-required value leaves bit 2 as read. For example, a text
    // containing both "COLD_" and "PERFORMANCE" sets cold and powerPerformance and clears
    // powerMode.
    if (controller.HasAttribute(AC::ATTR_NAME_POWER_MODE_WARNING_REBOOT)) {
        const std::string t = controller.GetAttribute(AC::ATTR_NAME_POWER_MODE_WARNING_REBOOT);
        if (t.find("COLD_") != std::string::npos) {
            cold = true;
        }
        if (t.find("PERFORMANCE") != std::string::npos) {
            powerPerformance = true;
            powerMode = false;
        } else if (t.find("POWER_SAVINGS") != std::string::npos) {
            powerSavings = true;
            powerMode = false;
        } else if (t != AC::ATTR_VALUE_POWER_MODE_WARNING_REBOOT_NOT_REQUIRED) {
            powerMode = true;
        }
    }
    const bool sanitizeLock =
        RebootBit(reasons, 10) || controller.IsAttributeTrue(AC::ATTR_NAME_SANITIZE_LOCK_CHANGED);

    // The table order is the order of the published list. For example, reasons 0x3 with no
    // attribute-based reasons gives the firmware update value followed by the CPLD update value.
    const struct {
        bool on;
        const char* value;
    } members[] = {
        {RebootBit(reasons, 0), AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_FW_UPDATE},
        {RebootBit(reasons, 1), AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_CPLD_UPDATE},
        {powerMode, AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_POWER_MODE},
        {portMode, AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_PORT_MODE_CHANGE},
        {backplane, AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_BACKPLANE_DISCOVERY_PROTOCOL},
        {oob, AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_OOB_MESSAGING_CHANGE},
        {RebootBit(reasons, 5),
         AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_UNLOCKED_SED_WITH_RIS},
        {powerSavings, AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_POWER_MODE_SAVINGS},
        {powerPerformance, AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_POWER_MODE_PERFORMANCE},
        {RebootBit(reasons, 6),
         AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_PCIE_RELAXED_ORDERING},
        {sanitizeLock, AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_SANITIZE_LOCK_CHANGED},
        {RebootBit(reasons, 7), AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_MRRS_CHANGED},
        {RebootBit(reasons, 8),
         AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_UEFI_KMS_ENCRYPTION_ENABLEMENT},
        {RebootBit(reasons, 9),
         AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_UEFS_KMS_MASTER_KEY_REKEY_RESET},
        {RebootBit(reasons, 11),
         AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_MSED_ENCRYPTION_ENABLEMENT},
        {RebootBit(reasons, 12), AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_MSED_REKEY_RESET},
        {RebootBit(reasons, 13), AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_FLUSH_CACHE},
        {RebootBit(reasons, 14), AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_REENABLE_CACHE},
    };
    Core::AttributeValue::List list;
    for (const auto& member : members) {
        if (member.on) {
            list.PushBack(Core::AttributeValue(member.value));
        }
    }
    // Because of this fallback the published status list always has at least one member.
    if (list.size() == 0) {
        list.PushBack(
            Core::AttributeValue(cold ? AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_REQUIRED_UNKNOWN
                                      : AC::ATTR_VALUE_CONTROLLER_REBOOT_STATUS_NOT_REQUIRED));
    }
    Core::AttributePublisher::PublishNonEmpty(
        controller,
        Core::Attribute(AC::ATTR_NAME_CONTROLLER_REBOOT_STATUS, Core::AttributeValue(list)), true);
    // The cold attribute is always published as its TRUE or FALSE value, and is true when bit 31
    // was set or the power mode warning text contained "COLD_".
    Core::AttributePublisher::PublishNonEmpty(
        controller,
        Core::Attribute(
            AC::ATTR_NAME_CONTROLLER_COLD_REBOOT_REQUIRED,
            Core::AttributeValue(cold ? AC::ATTR_VALUE_CONTROLLER_COLD_REBOOT_REQUIRED_TRUE
                                      : AC::ATTR_VALUE_CONTROLLER_COLD_REBOOT_REQUIRED_FALSE)),
        false);
}

} // namespace Operations
