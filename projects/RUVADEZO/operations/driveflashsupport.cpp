/*
 * Helpers for the drive flash operations. They cover a strict decimal parser bounded by a caller's
 * maximum, a transfer ceiling picked from the drive's array controller, a check that segment
 * offsets fit 24 bits, a one-entry debug dump of a WRITE BUFFER command's status, builders for
 * argument-schema nodes, and a shared handle on a visited device. None of them keeps state, so
 * they may be called in any order.
 */
#include "projects/RUVADEZO/operations/driveflashsupport.h"

#include "projects/COMMON/debuglog.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/limitedcontrollerdrivers.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {
namespace DriveFlash {

bool ParseDecimal(const std::string& text, std::uint64_t maximum, std::uint64_t& value) {
    // Twenty characters is the digit count of the largest 64-bit value, and leading zeros count
    // toward it.
    if (text.empty() || text.size() > 20) {
        return false;
    }
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // The test runs before multiplying so v*10+digit can never pass maximum or wrap. With
        // maximum 255, "25" then '5' tests 25 against (255-5)/10 = 25, is not above it, and keeps
        // 255. "26" then '3' tests 26 against 25 and is refused.
        if (digit > maximum || v > (maximum - digit) / 10) {
            return false;
        }
        v = v * 10 + digit;
    }
    // value is written only on success, so a refused text leaves the caller's variable untouched.
    value = v;
    return true;
}

std::uint32_t MaximumTransferSize(Common::shared_ptr<Core::Device> drive) {
    if (!drive) {
        return kMax24;
    }
    Common::shared_ptr<Core::Device> controller = FindParentArrayController(drive);
    // The limited size applies only when that check answers true; every other case keeps the full
    // 24-bit size.
    return IsBehindLimitedControllerDriver(controller.get()) ? kLimitedTransferSize : kMax24;
}

bool SegmentsFit24(std::uint32_t size, std::uint32_t transfer) {
    if (transfer == 0 || transfer > kMax24) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    // Only the last piece's starting offset is tested. With size 20 and transfer 8 the pieces
    // start at 0, 8 and 16, and (19/8)*8 = 16.
    const std::uint64_t lastOffset = (std::uint64_t(size - 1) / transfer) * transfer;
    return lastOffset <= kMax24;
}

void LogCommandDump(FlashPhysicalDriveFirmware& command) {
    // Each byte field is masked to its low 8 bits so %02X prints exactly two digits.
    Common::DebugLog::Printf(2,
                             "\nLowLevelStatus...%d"
                             "\nCommandStatus....0x%X"
                             "\nScsiStatus.......0x%02X"
                             "\nSenseKey.........0x%02X"
                             "\nASC..............0x%02X"
                             "\nASCQ.............0x%02X\n",
                             static_cast<int>(command.GetLowLevelStatus()),
                             static_cast<unsigned int>(command.GetCommandStatus()),
                             static_cast<unsigned int>(command.GetSCSIStatus() & 0xFF),
                             static_cast<unsigned int>(command.GetSenseKey() & 0xFF),
                             static_cast<unsigned int>(command.GetASC() & 0xFF),
                             static_cast<unsigned int>(command.GetASCQ() & 0xFF));
}

CapabilityNode MakeClass(const char* name, const char* type, const char* range) {
    namespace QM = Interface::QUORMod;
    return CapabilityNode(new CapabilityClass(
        Core::AttributeValue(name), Core::AttributeValue(type),
        Core::AttributeValue(QM::ATTR_VALUE_CARDINALITY_SINGLE),
        Core::AttributeValue(QM::ATTR_VALUE_ACTION_ABSOLUTE), Core::AttributeValue(range)));
}

CapabilityNode MakeInstance(const Core::AttributeValue& value, bool isDefault, bool isCurrent) {
    return CapabilityNode(new CapabilityInstance(value, isDefault, isCurrent));
}

void PublishMaximum(Core::Capability& node, const std::string& text) {
    node.SetAttribute(
        Core::Attribute(Interface::QUORMod::ATTR_NAME_MAXIMUM_VALUE, Core::AttributeValue(text)));
}

Common::shared_ptr<Core::Device> SharedDevice(Core::Device& device) {
    Common::shared_ptr<Core::Device> self = device.GetSharedThis();
    // Without an existing shared handle the caller gets the object Clone returns, not the visited
    // device itself.
    return self ? self : device.Clone();
}

} // namespace DriveFlash
} // namespace Operations
