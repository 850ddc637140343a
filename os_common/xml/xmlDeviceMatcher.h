#pragma once

#include <string>

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/generic/version.h"
#include "os_common/hal/deviceBase.h"
#include "os_common/xml/xmlBooleanExpression.h"

namespace Xml {

// A boolean expression evaluated against one device of the engine's tree.
// Operands "attr:<symbol>" give the engine attribute name of the symbol and
// "device:<symbol>" the device's value of that attribute; the firmware
// operators compare the device's current firmware with the version written as
// the node's text.
class XmlDeviceMatcher : public XmlBooleanExpression {
public:
    CP_DECLARE_EXCEPTION(InvalidAttributeSymbol, RuntimeExceptionBase,
                         "Unknown attribute symbol in expression");

    explicit XmlDeviceMatcher(const XmlHandlerElement* root);

    // Sets the device (not owned), then evaluates the root.
    bool match(hal::DeviceBase* device);

    std::string resolveOperand(const std::string& operand) override;
    ~XmlDeviceMatcher() override;

    // Compare the device's firmware with the node's text; they do not validate.
    virtual bool firmwareEq(const XmlHandlerElement& node);
    virtual bool firmwareNe(const XmlHandlerElement& node);
    virtual bool firmwareLt(const XmlHandlerElement& node);
    virtual bool firmwareLe(const XmlHandlerElement& node);
    virtual bool firmwareGt(const XmlHandlerElement& node);
    virtual bool firmwareGe(const XmlHandlerElement& node);

protected:
    // The full engine attribute name of a short symbol, from the symbol table
    // of the device's hardware interface; throws InvalidAttributeSymbol.
    std::string resolveSymbol(const std::string& symbol) const;
    // The maker's own drives carry drive revisions, everything else dotted
    // versions; both sides of a comparison are read by the same rule.
    SimpleVersion makeVersion(const std::string& text) const;
    // deviceVersion.compare(nodeVersion): negative when the device is older.
    std::int32_t compareFirmware(const XmlHandlerElement& node) const;
    const hal::DeviceBase& requireDevice() const;

    hal::DeviceBase* device = nullptr;
};

} // namespace Xml
