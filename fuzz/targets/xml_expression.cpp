// The boolean expressions of the component XML and the device matcher that
// evaluates them against a device: the input is the expression's XML.

#include "fuzz/fuzzTarget.h"

#include <exception>
#include <string>

#include "os_common/hal/flashDevice.h"
#include "os_common/xml/xmlBooleanExpression.h"
#include "os_common/xml/xmlDeviceMatcher.h"
#include "os_common/xml/xmlHandlerParser.h"
#include "tests/fixtures/testDevices.h"

namespace fuzz_xml_expression {

// A drive whose vendor and firmware the matcher's symbols read.
class MatchedDrive : public hal::FlashDeviceBase {
public:
    MatchedDrive(devicetest::TestStorageApi* api) : FlashDeviceBase("drive", api) {
        api->set("drive", "PhysicalDriveAttrVendor",
                 "::hal::STORAGE_API::PhysicalDriveAttrVendorValueQJ");
    }
    std::int32_t getDeviceType() const override { return hal::DeviceBase::PhysicalDrive; }
    std::string getFirmwareVersion() const override { return "QJB1"; }
};

} // namespace fuzz_xml_expression

CP_FUZZ_TARGET(xml_expression) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Xml::XmlHandlerElement root("", "");
    try {
        Xml::XmlHandlerParser parser;
        parser.parse(text, root);
    } catch (const std::exception&) {
        root.clear();
        return 0;
    }
    try {
        Xml::XmlBooleanExpression expression(&root);
        (void)expression.evaluate();
    } catch (const std::exception&) {
    }
    try {
        devicetest::TestStorageApi api;
        fuzz_xml_expression::MatchedDrive drive(&api);
        Xml::XmlDeviceMatcher matcher(&root);
        (void)matcher.match(&drive);
    } catch (const std::exception&) {
    }
    root.clear();
    return 0;
}
