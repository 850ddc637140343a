#pragma once

#include <string>
#include <vector>

#include "os_common/xml/xmlHandlerBase.h"

namespace hal {
class DeviceBase;
}

namespace Corvane {

// The component's definition file: its file name, display names, firmware
// version, support rules and the image file of the side roads. Parsing checks
// that the required tags are there; afterwards the tree is only read.
// The getters never fail: a missing node reads as "".
class ComponentXmlHandler : public Xml::XmlHandlerBase {
public:
    ComponentXmlHandler();
    ~ComponentXmlHandler() override;

    void parse(FileManager::FileInterface* file) override;
    void parseString(const char* text) override;

    // The firmware version the component would write to the device: the
    // version of its image file in the first folder that gives one, else the
    // component's version.
    virtual std::string getImageVersion(hal::DeviceBase* device,
                                        const std::vector<std::string>& directories);
    virtual std::string getImageVersionInDirectory(hal::DeviceBase* device,
                                                   const std::string& directory);
    // First word of the version's value.
    virtual std::string getVersion() const;

    // First word of each text.
    std::string getFilename() const;
    std::string getFirmwareFileName() const;
    std::string getSwKeyExpectedPath() const;
    // The whole text of the first translation whose language is exactly the
    // given code; "" when there is none.
    std::string getName(const std::string& language) const;
    std::string getAltName(const std::string& language) const;

    // Throws InvalidOrMissingTagException naming the first required tag that
    // is missing or empty.
    void check() const;
};

} // namespace Corvane
