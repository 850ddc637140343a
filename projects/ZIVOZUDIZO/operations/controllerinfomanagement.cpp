// Management interfaces of the controller: the support flags of feature page
// (14, 3), with an I2C probe for the name codes that answer it without the
// page, and the current I2C, MCTP and out-of-band messaging settings.

#include "projects/ZIVOZUDIZO/operations/controllerinfomanagement.h"

#include <cstdint>
#include <string>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;

// Every name that starts with this text belongs to the probed family.
const char kMgmtProbeNamePrefix[] = "ATTR_VALUE_CONTROLLER_NAME_KESTO";

// Stores the flag through SetAttribute whether on is true or false, so a false flag is written as
// a value rather than left absent, and any earlier value is replaced.
void MgmtSetFlag(Core::Device& controller, const std::string& name, bool on) {
    controller.SetAttribute(Core::Attribute(name, Core::AttributeValue(YesNoValue(name, on))));
}

// Publishes the byte as an unsigned char attribute value under the given name, through
// PublishValue.
void MgmtPublishByte(Core::Device& controller, const std::string& name, std::uint8_t value) {
    PublishValue(controller, name, Core::AttributeValue(static_cast<unsigned char>(value)));
}

// The attribute names of one side (active or pending) of the out-of-band
// answer.
struct MgmtOobSide {
    const char* interfaceName;
    const char* interfaceUnknown;
    const char* interfacePbsi;
    const char* interfaceMctp;
    const char* interfaceDisable;
    const char* clockSpeed;
    const char* clockStretching;
    const char* deviceType;
    const char* vdmNotify;
    const char* staticEids;
    const char* channelEnabled;
    const char* slaveAddress;
    // The pending byte states the discovery notification inverted.
    bool vdmSetMeansTrue;
};

// Names for the active side; vdmSetMeansTrue is true, so here a set discovery bit publishes true.
const MgmtOobSide kMgmtOobActive = {
    AC::ATTR_NAME_OOB_ACTIVE_MESSAGING_INTERFACE,
    AC::ATTR_VALUE_OOB_ACTIVE_MESSAGING_INTERFACE_UNKNOWN,
    AC::ATTR_VALUE_OOB_ACTIVE_MESSAGING_INTERFACE_PBSI,
    AC::ATTR_VALUE_OOB_ACTIVE_MESSAGING_INTERFACE_MCTP,
    AC::ATTR_VALUE_OOB_ACTIVE_MESSAGING_INTERFACE_DISABLE,
    AC::ATTR_NAME_OOB_I2C_ACTIVE_PBSI_CLOCK_SPEED,
    AC::ATTR_NAME_OOB_I2C_ACTIVE_PBSI_CLOCK_STRETCHING,
    AC::ATTR_NAME_OOB_I2C_ACTIVE_MCTP_SMBUS_DEVICE_TYPE,
    AC::ATTR_NAME_OOB_I2C_ACTIVE_MCTP_VDM_DISCOVERY_NOTIFY,
    AC::ATTR_NAME_OOB_I2C_ACTIVE_MCTP_USE_STATIC_EIDS,
    AC::ATTR_NAME_OOB_I2C_ACTIVE_MCTP_SMBUS_CHANNEL_ENABLED,
    AC::ATTR_NAME_OOB_I2C_ACTIVE_SLAVE_ADDRESS,
    true,
};

// Names for the pending side; vdmSetMeansTrue is false, so here a set discovery bit publishes
// false.
const MgmtOobSide kMgmtOobPending = {
    AC::ATTR_NAME_OOB_PENDING_MESSAGING_INTERFACE,
    AC::ATTR_VALUE_OOB_PENDING_MESSAGING_INTERFACE_UNKNOWN,
    AC::ATTR_VALUE_OOB_PENDING_MESSAGING_INTERFACE_PBSI,
    AC::ATTR_VALUE_OOB_PENDING_MESSAGING_INTERFACE_MCTP,
    AC::ATTR_VALUE_OOB_PENDING_MESSAGING_INTERFACE_DISABLE,
    AC::ATTR_NAME_OOB_I2C_PENDING_PBSI_CLOCK_SPEED,
    AC::ATTR_NAME_OOB_I2C_PENDING_PBSI_CLOCK_STRETCHING,
    AC::ATTR_NAME_OOB_I2C_PENDING_MCTP_SMBUS_DEVICE_TYPE,
    AC::ATTR_NAME_OOB_I2C_PENDING_MCTP_VDM_DISCOVERY_NOTIFY,
    AC::ATTR_NAME_OOB_I2C_PENDING_MCTP_USE_STATIC_EIDS,
    AC::ATTR_NAME_OOB_I2C_PENDING_MCTP_SMBUS_CHANNEL_ENABLED,
    AC::ATTR_NAME_OOB_I2C_PENDING_SLAVE_ADDRESS,
    false,
};

// Clock-speed codes 0 to 4 name a value under the attribute's own name;
// 5 to 7 give `unknown` (empty when there is none, and nothing is published).
std::string MgmtClockSpeedValue(const std::string& name, unsigned code, const char* unknown) {
    // Indexed by the clock code, so this table must stay in the order 0 to 4 that the controller
    // uses.
    static const char* const kSpeeds[] = {"_DISABLED", "_10KHZ", "_100KHZ", "_400KHZ", "_800KHZ"};
    if (code < 5) {
        // Drops the first ten characters of the attribute name, adds the ATTR_VALUE_ prefix and
        // then the speed suffix. For example, code 2 gives the cut name followed by _100KHZ.
        return "ATTR_VALUE_" + name.substr(10) + kSpeeds[code];
    }
    return unknown;
}

// code selects the interface, config holds packed bits, and slave is the slave address byte. Codes
// 3 to 254 publish nothing for this side: no interface value, no configuration and no slave
// address.
void MgmtPublishOobSide(Core::Device& controller, const MgmtOobSide& side, std::uint8_t code,
                        std::uint8_t config, std::uint8_t slave) {
    const char* interfaceValue = nullptr;
    switch (code) {
    case 0:
        interfaceValue = side.interfaceUnknown;
        break;
    case 1:
        interfaceValue = side.interfacePbsi;
        break;
    case 2:
        interfaceValue = side.interfaceMctp;
        break;
    case 255:
        interfaceValue = side.interfaceDisable;
        break;
    default:
        break;
    }
    if (interfaceValue) {
        PublishTextValue(controller, side.interfaceName, interfaceValue);
    }
    // PBSI: bits 0 to 2 hold the clock code and bit 3 is clock stretching.
    if (code == 1) {
        const std::string speed = side.clockSpeed;
        PublishTextValue(
            controller, speed,
            MgmtClockSpeedValue(speed, config & 0x07u,
                                ("ATTR_VALUE_" + speed.substr(10) + "_UNKNOWN").c_str()));
        PublishYesNo(controller, side.clockStretching, (config & 0x08u) != 0);
    } else if (code == 2) {
        static const char* const kTypes[] = {"_DEFAULT", "_FIXED", "_ARP", "_UNKNOWN"};
        const std::string type = side.deviceType;
        PublishTextValue(controller, type,
                         "ATTR_VALUE_" + type.substr(10) + kTypes[config & 0x03u]);
        const bool vdmBit = (config & 0x04u) != 0;
        PublishYesNo(controller, side.vdmNotify, side.vdmSetMeansTrue ? vdmBit : !vdmBit);
        PublishYesNo(controller, side.staticEids, (config & 0x08u) != 0);
        // The channel bit is inverted: the channel counts as enabled when bit 4 (0x10) is clear.
        PublishYesNo(controller, side.channelEnabled, (config & 0x10u) == 0);
    }
    if (code == 1 || code == 2) {
        MgmtPublishByte(controller, side.slaveAddress, slave);
    }
}

// Clears the six configuration attributes before a republish, so a side whose interface changed
// from PBSI to MCTP keeps no PBSI values. The interface name and slave address stay in place and
// are overwritten only when they are published again.
void MgmtRemoveOobConfiguration(Core::Device& controller, const MgmtOobSide& side) {
    controller.RemoveAttribute(side.clockSpeed);
    controller.RemoveAttribute(side.clockStretching);
    controller.RemoveAttribute(side.deviceType);
    controller.RemoveAttribute(side.vdmNotify);
    controller.RemoveAttribute(side.staticEids);
    controller.RemoveAttribute(side.channelEnabled);
}

// The name test on the device itself, so that a controller not yet placed in
// a tree (it has no shared self then) is tested too.
bool MgmtIsProbeName(Core::Device& controller) {
    // A controller without a name attribute gets an empty string, which matches none of the tests
    // below.
    const std::string name = controller.HasAttribute(AC::ATTR_NAME_CONTROLLER_NAME)
                                 ? controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_NAME)
                                 : std::string();
    // find accepts the prefix at any position in the name, not only at its start.
    return name.find(kMgmtProbeNamePrefix) != std::string::npos ||
           name == AC::ATTR_VALUE_CONTROLLER_NAME_TESKA ||
           name == AC::ATTR_VALUE_CONTROLLER_NAME_MIRANDOS;
}

} // namespace

// A null pointer gives false without touching the device.
bool IsI2CProbeController(Common::shared_ptr<Core::Device> controller) {
    return controller && MgmtIsProbeName(*controller);
}

// Every flag starts false, so a missing page, or one shorter than 2, leaves all of them false
// unless the I2C probe below succeeds.
void PublishManagementInterfaceSupport(Schema::ArrayController& controller,
                                       const AnswerView& /*identify*/,
                                       const AnswerView& featurePages, bool hasFeaturePages) {
    bool i2cSet = false, i2cGet = false, mctpGet = false, mctpSet = false, oob = false;
    bool i2cEnabled = false, mctpEnabled = false;
    if (hasFeaturePages) {
        const FeaturePage page = FindFeaturePage(featurePages, 14, 3);
        if (page && page.length >= 2) {
            // Bits 0 to 4 of byte 1 carry the support flags; bits 0 and 1 of byte 2 carry the
            // enabled states.
            i2cSet = page.Bit(1, 0);
            i2cGet = page.Bit(1, 1);
            mctpGet = page.Bit(1, 2);
            mctpSet = page.Bit(1, 3);
            oob = page.Bit(1, 4);
            i2cEnabled = page.Bit(2, 0);
            mctpEnabled = page.Bit(2, 1);
        }
    }
    // The probe runs only when the page did not report I2C get support. Its own result object
    // keeps a failed probe separate from other calls. On success it turns on only the three I2C
    // flags, and the MCTP and out-of-band flags keep their page values.
    if (!i2cGet && MgmtIsProbeName(controller)) {
        SenseI2CInfo probe;
        Core::OperationReturn own(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
        if (ExecuteCommand(probe, &controller, own) && own.IsSuccess()) {
            i2cSet = true;
            i2cGet = true;
            i2cEnabled = true;
        }
    }
    // All seven flags are rewritten on every call, so a flag that was true earlier becomes false
    // when neither the page nor the probe supports it.
    MgmtSetFlag(controller, AC::ATTR_NAME_CONTROLLER_I2C_SET_SUPPORTED, i2cSet);
    MgmtSetFlag(controller, AC::ATTR_NAME_CONTROLLER_I2C_GET_SUPPORTED, i2cGet);
    MgmtSetFlag(controller, AC::ATTR_NAME_CONTROLLER_MCTP_GET_SUPPORTED, mctpGet);
    MgmtSetFlag(controller, AC::ATTR_NAME_CONTROLLER_MCTP_SET_SUPPORTED, mctpSet);
    MgmtSetFlag(controller, AC::ATTR_NAME_CONTROLLER_I2C_ENABLED, i2cEnabled);
    MgmtSetFlag(controller, AC::ATTR_NAME_CONTROLLER_MCTP_ENABLED, mctpEnabled);
    MgmtSetFlag(controller, AC::ATTR_NAME_OOB_MESSAGING_INTERFACE_SUPPORTED, oob);
}

// Decides from the flags that PublishManagementInterfaceSupport stored, so it must run after that
// function. Before then, every read except the probe-name I2C read is skipped.
void PublishManagementInterfaceSettings(Schema::ArrayController& controller) {
    const bool i2cGet = controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_I2C_GET_SUPPORTED);
    const bool i2cEnabled = controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_I2C_ENABLED);
    const bool mctpGet = controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_MCTP_GET_SUPPORTED);
    const bool mctpEnabled = controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_MCTP_ENABLED);
    const bool oob = controller.IsAttributeTrue(AC::ATTR_NAME_OOB_MESSAGING_INTERFACE_SUPPORTED);

    // One result for the three reads: after a failed one the later reads of
    // this call are not sent.
    Core::OperationReturn shared(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    if (oob) {
        SenseOOBMessageInterface command;
        // On success the answer carries the active side in bytes 0 to 2 and the pending side in
        // bytes 4 to 6, each as interface code, configuration and slave address.
        if (ExecuteCommand(command, &controller, shared) && shared.IsSuccess()) {
            const AnswerView answer(command.dataBuffer);
            MgmtRemoveOobConfiguration(controller, kMgmtOobActive);
            MgmtRemoveOobConfiguration(controller, kMgmtOobPending);
            MgmtPublishOobSide(controller, kMgmtOobActive, answer.U8(0), answer.U8(1),
                               answer.U8(2));
            MgmtPublishOobSide(controller, kMgmtOobPending, answer.U8(4), answer.U8(5),
                               answer.U8(6));
        } else {
            // Only this failed read is logged; failures of the I2C and MCTP reads below are not
            // logged.
            LogDroppedRead(0x80, 0x60000, shared);
        }
    }
    // Controllers with a probe name read I2C settings even when the flags are false.
    if ((i2cGet && i2cEnabled) || MgmtIsProbeName(controller)) {
        SenseI2CInfo command;
        if (ExecuteCommand(command, &controller, shared) && shared.IsSuccess()) {
            const AnswerView answer(command.dataBuffer);
            // Passing an empty unknown means clock codes 5 to 7 publish no clock speed. The
            // address and stretching values are still published.
            PublishTextValue(controller, AC::ATTR_NAME_CONTROLLER_I2C_CLOCK_SPEED,
                             MgmtClockSpeedValue(AC::ATTR_NAME_CONTROLLER_I2C_CLOCK_SPEED,
                                                 answer.U8(1) & 0x07u, ""));
            MgmtPublishByte(controller, AC::ATTR_NAME_CONTROLLER_I2C_ADDRESS, answer.U8(0));
            PublishTextValue(controller, AC::ATTR_NAME_CONTROLLER_I2C_CLOCK_STRETCHING,
                             (answer.U8(1) & 0x08u) != 0
                                 ? AC::ATTR_VALUE_CONTROLLER_I2C_CLOCK_STRETCHING_ENABLED
                                 : AC::ATTR_VALUE_CONTROLLER_I2C_CLOCK_STRETCHING_DISABLED);
        }
    }
    // EID, bus, device and function are taken from answer bytes 0 to 3, in that order.
    if (mctpGet && mctpEnabled) {
        SenseMCTPInfo command;
        if (ExecuteCommand(command, &controller, shared) && shared.IsSuccess()) {
            const AnswerView answer(command.dataBuffer);
            MgmtPublishByte(controller, AC::ATTR_NAME_CONTROLLER_MCTP_EID, answer.U8(0));
            MgmtPublishByte(controller, AC::ATTR_NAME_CONTROLLER_MCTP_BUS, answer.U8(1));
            MgmtPublishByte(controller, AC::ATTR_NAME_CONTROLLER_MCTP_DEVICE, answer.U8(2));
            MgmtPublishByte(controller, AC::ATTR_NAME_CONTROLLER_MCTP_FUNCTION, answer.U8(3));
        }
    }
}

} // namespace Operations
