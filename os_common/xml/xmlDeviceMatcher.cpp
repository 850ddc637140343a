/*
 * Binds one device at a time to a boolean expression and supplies the operand lookup and firmware
 * operators that the expression calls while it is evaluated. match() stores the device and then
 * runs evaluate(). Every device-dependent step goes through requireDevice(), which throws when no
 * device is set. Operands starting with "attr:" are mapped through the hardware interface's symbol
 * table, "device:" operands also read that attribute from the device, and any other operand is a
 * literal. The firmware operators read both sides with the same device-dependent version rule and
 * differ only in how they test the sign of the comparison.
 */
#include "os_common/xml/xmlDeviceMatcher.h"

namespace Xml {

namespace {

const std::string attrPrefix = "attr:";
const std::string devicePrefix = "device:";

// An empty prefix matches every text.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// Each operator name is bound to a member function of this object, so evaluating the expression
// calls back into this matcher.
XmlDeviceMatcher::XmlDeviceMatcher(const XmlHandlerElement* root) : XmlBooleanExpression(root) {
    registerOperator("firmware_eq", this, &XmlDeviceMatcher::firmwareEq);
    registerOperator("firmware_ne", this, &XmlDeviceMatcher::firmwareNe);
    registerOperator("firmware_lt", this, &XmlDeviceMatcher::firmwareLt);
    registerOperator("firmware_le", this, &XmlDeviceMatcher::firmwareLe);
    registerOperator("firmware_gt", this, &XmlDeviceMatcher::firmwareGt);
    registerOperator("firmware_ge", this, &XmlDeviceMatcher::firmwareGe);
}

XmlDeviceMatcher::~XmlDeviceMatcher() = default;

bool XmlDeviceMatcher::match(hal::DeviceBase* matched) {
    // The device stays set after the call, so a later resolveOperand uses the last matched device;
    // match(nullptr) makes every "attr:", "device:" and firmware operand throw, while literal
    // operands still resolve.
    device = matched;
    return evaluate();
}

// Worked cases: "attr:fw" gives table["fw"], "device:fw" gives the device's value of the attribute
// named table["fw"], and "5" or "other:x" is returned unchanged.
std::string XmlDeviceMatcher::resolveOperand(const std::string& operand) {
    if (startsWith(operand, attrPrefix)) {
        return resolveSymbol(operand.substr(attrPrefix.size()));
    }
    if (startsWith(operand, devicePrefix)) {
        const std::string name = resolveSymbol(operand.substr(devicePrefix.size()));
        return requireDevice().getAttribute(name);
    }
    return operand;
}

const hal::DeviceBase& XmlDeviceMatcher::requireDevice() const {
    if (device == nullptr) {
        throw hal::DeviceBase::UseOfNullInterfaceException(__FILE__, __LINE__)
            << "no device to match";
    }
    return *device;
}

// Fails in three ways: no device or no hardware interface throws UseOfNullInterfaceException, and
// a symbol missing from the table throws InvalidAttributeSymbol. The lookup uses find, so the
// symbol must match a key exactly.
std::string XmlDeviceMatcher::resolveSymbol(const std::string& symbol) const {
    const hal::DeviceBase& matched = requireDevice();
    const hal::StorageApiInterface* hwInterface = matched.getHwInterface();
    if (hwInterface == nullptr) {
        // The symbol table is the hardware interface's: without one there is
        // nothing to look the symbol up in.
        throw hal::DeviceBase::UseOfNullInterfaceException(__FILE__, __LINE__)
            << "device <" << matched.getId() << ">";
    }
    const hal::StorageApiInterface::SymbolTable& table = hwInterface->getSymbolTable();
    const auto found = table.find(symbol);
    if (found == table.end()) {
        throw InvalidAttributeSymbol(__FILE__, __LINE__) << "Attribute symbol: " << symbol;
    }
    return found->second;
}

// Only a physical drive, arrayed or not, that has a hardware interface and whose vendor attribute
// equals the interface's QJ value takes the QJDriveVersion branch. Every other device, including a
// drive without an interface, gets SimpleVersion.
SimpleVersion XmlDeviceMatcher::makeVersion(const std::string& text) const {
    const hal::DeviceBase& matched = requireDevice();
    const std::int32_t type = matched.getDeviceType();
    if (type == hal::DeviceBase::PhysicalDrive || type == hal::DeviceBase::NonArrayPhysicalDrive) {
        // A drive's kind is only known through its interface, which also
        // holds the identifiers' current texts.
        const hal::StorageApiInterface* api = matched.getHwInterface();
        if (api == nullptr) {
            return SimpleVersion(text);
        }
        const std::string vendor = matched.getAttribute(api->PhysicalDriveAttrVendor);
        if (vendor == api->PhysicalDriveAttrVendorValueQJ) {
            return QJDriveVersion(text);
        }
    }
    return SimpleVersion(text);
}

std::int32_t XmlDeviceMatcher::compareFirmware(const XmlHandlerElement& node) const {
    // Both texts go through makeVersion for the same device, so the node's text is read by the
    // same rule as the device's firmware.
    const SimpleVersion nodeVersion = makeVersion(node.getText());
    const SimpleVersion deviceVersion = makeVersion(requireDevice().getFirmwareVersion());
    // A negative result means the device's firmware is below the node's version, so firmware_lt
    // holds for a device older than the version written in the node.
    return deviceVersion.compare(nodeVersion);
}

bool XmlDeviceMatcher::firmwareEq(const XmlHandlerElement& node) {
    return compareFirmware(node) == 0;
}

bool XmlDeviceMatcher::firmwareNe(const XmlHandlerElement& node) {
    return compareFirmware(node) != 0;
}

bool XmlDeviceMatcher::firmwareLt(const XmlHandlerElement& node) {
    return compareFirmware(node) < 0;
}

bool XmlDeviceMatcher::firmwareLe(const XmlHandlerElement& node) {
    return compareFirmware(node) <= 0;
}

bool XmlDeviceMatcher::firmwareGt(const XmlHandlerElement& node) {
    return compareFirmware(node) > 0;
}

bool XmlDeviceMatcher::firmwareGe(const XmlHandlerElement& node) {
    return compareFirmware(node) >= 0;
}

} // namespace Xml
