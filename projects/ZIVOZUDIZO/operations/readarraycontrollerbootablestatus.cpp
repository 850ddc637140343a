/*
 * Decides whether an array controller is the one the server boots from and records the answer on
 * it. The filter rules out three kinds of device: those that are not array controllers, those on
 * platforms where the boot-order table is not supported, and controllers that lack a usable slot
 * and subsystem id or sit in a cabinet. Only the rest reach visit. visit reads the slot and
 * subsystem id attributes and trims the slot for one firmware family. It then asks the boot-order
 * table whether its first record matches and sets the boot-controller attribute to true or false.
 */
#include "projects/ZIVOZUDIZO/operations/readarraycontrollerbootablestatus.h"

#include <cstdint>

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/ipltable.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;

} // namespace

namespace BootableStatusDetail {

// Checks run in order and the first that fails names the reason. The type check comes before the
// support check, so a device that is not an array controller reads not applicable even where the
// table is unsupported. A controller that passes every check gets the default FilterReturn, with
// no reason set.
Core::FilterReturn Evaluate(const Common::shared_ptr<Core::Device>& device, bool tableSupported) {
    Core::FilterReturn result;
    if (!device ||
        !device->HasAttributeValue(QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        return result;
    }
    if (!tableSupported) {
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_EV_NOT_SUPPORTED);
        return result;
    }
    // A controller in a cabinet, or one whose slot is not known, has no place
    // in the boot order.
    if (!device->HasAttribute(AC::ATTR_NAME_SLOT) ||
        !device->HasAttribute(AC::ATTR_NAME_SUBSYSTEM_ID) ||
        device->HasAttributeValue(AC::ATTR_NAME_SLOT, AC::ATTR_VALUE_SLOT_UNKNOWN) ||
        device->HasAttribute(AC::ATTR_NAME_CABINET)) {
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
    }
    return result;
}

} // namespace BootableStatusDetail

ReadArrayControllerBootableStatus::ReadArrayControllerBootableStatus() : Core::DeviceOperation(7) {}

ReadArrayControllerBootableStatus::~ReadArrayControllerBootableStatus() = default;

// The result is success in every case; the only output is the attribute, which is rewritten on
// each visit.
Core::OperationReturn ReadArrayControllerBootableStatus::visit(Schema::ArrayController& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    std::string slot = device.GetAttribute(AC::ATTR_NAME_SLOT);
    // Decimal text of the unsigned id; the conversion wraps, so the bits come
    // back whole also above the signed range.
    const std::uint32_t subsystemId = static_cast<std::uint32_t>(
        Common::ParseDecimalInt(device.GetAttribute(AC::ATTR_NAME_SUBSYSTEM_ID)));
    // This family reports its slot with one more digit than the boot order.
    if (device.HasAttributeValue(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                                 AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TORVIK) &&
        slot.size() > 1) {
        // For example a slot of "12" becomes "1"; a one-character slot is left as it is, so it
        // never becomes empty.
        slot.erase(slot.size() - 1);
    }
    const bool boot =
        Core::SysMod::IPLTable::MatchesFirstRecord(Common::StringToInt8(slot), subsystemId);
    device.SetAttribute(
        Core::Attribute(AC::ATTR_NAME_IS_BOOT_CONTROLLER,
                        Core::AttributeValue(boot ? AC::ATTR_VALUE_IS_BOOT_CONTROLLER_TRUE
                                                  : AC::ATTR_VALUE_IS_BOOT_CONTROLLER_FALSE)));
    return result;
}

std::string ReadArrayControllerBootableStatus::GetOperationName() {
    return AC::OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS;
}

int ReadArrayControllerBootableStatus::GetCategory() {
    return CATEGORY_READ;
}

Common::shared_ptr<Core::Filter> ReadArrayControllerBootableStatus::pFilterImpl() {
    class ReadArrayControllerBootableStatus : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // The support answer is asked anew on each evaluation and handed to the shared checks.
            return BootableStatusDetail::Evaluate(device, Core::SysMod::IPLTable::IsSupported());
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadArrayControllerBootableStatus());
}

} // namespace Operations
