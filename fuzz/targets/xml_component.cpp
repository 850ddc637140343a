// The component XML shipped beside the library: parsed, checked, and every
// text the installer reads from it taken out.

#include "fuzz/fuzzTarget.h"

#include <exception>
#include <string>

#include "os_common/xml/file/componentXmlHandler.h"

CP_FUZZ_TARGET(xml_component) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Corvane::ComponentXmlHandler handler;
    try {
        handler.parseString(text.c_str());
        handler.check();
    } catch (const std::exception&) {
        return 0;
    }
    try {
        (void)handler.getVersion();
        (void)handler.getFilename();
        (void)handler.getFirmwareFileName();
        (void)handler.getSwKeyExpectedPath();
        (void)handler.getName("en");
        (void)handler.getAltName("ja");
    } catch (const std::exception&) {
    }
    return 0;
}
