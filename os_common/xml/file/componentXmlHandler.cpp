/*
 * Reads a component definition file. After the base class parses the file or text, check throws at
 * the first required tag that is missing or empty, and the getters then read fixed paths through
 * the base class's element and attribute lookups. Display names are translation elements chosen by
 * their lang attribute. The image version looks in firmware folders through findFirmwareFile and
 * getFirmwareFileVersion and falls back to the component's own version.
 */
#include "os_common/xml/file/componentXmlHandler.h"

#include "os_common/file/directory.h"
#include "os_common/image/fwImageImpl.h"

namespace Corvane {

namespace {

// Each path serves both the lookup and the text of the exception that reports it missing.
const std::string filenamePath = "/filename";
const std::string expectedPathPath = "/sw_keys/sw_keys_and/sw_key/sw_key_expectedpath";
const std::string namePath = "/name/name_xlate";
const std::string altNamePath = "/alt_name/alt_name_xlate";
const std::string versionPath = "/version/value";
const std::string languageAttribute = "lang";
const std::string firmwareFileNamePath = "/payload/Devices/Device/FirmwareImages/FileName";

// The translations below the first parent element, in document order.
Xml::XmlHandlerElement::ElementList translations(const Xml::XmlHandlerElement& root,
                                                 const std::string& parent,
                                                 const std::string& child) {
    Xml::XmlHandlerElement::ElementList found;
    // Only the parent's children are walked; elements of other names there are skipped.
    for (Xml::XmlHandlerElement* element : root.getChildren(parent)) {
        if (element->getName() == child) {
            found.push_back(element);
        }
    }
    return found;
}

std::string translation(const Xml::XmlHandlerElement& root, const std::string& parent,
                        const std::string& child, const std::string& language) {
    for (Xml::XmlHandlerElement* element : translations(root, parent, child)) {
        // The first translation with the exact language wins even when its text is empty, so a
        // later one in the same language is never read; no match gives an empty string.
        if (element->getAttributeText(languageAttribute) == language) {
            return element->getText();
        }
    }
    return std::string();
}

bool hasEnglish(const Xml::XmlHandlerElement& root, const std::string& parent,
                const std::string& child) {
    for (Xml::XmlHandlerElement* element : translations(root, parent, child)) {
        // Any "en" translation with text satisfies the check, not only the first one.
        if (element->getAttributeText(languageAttribute) == "en" && !element->getText().empty()) {
            return true;
        }
    }
    return false;
}

} // namespace

ComponentXmlHandler::ComponentXmlHandler() = default;

ComponentXmlHandler::~ComponentXmlHandler() = default;

void ComponentXmlHandler::parse(FileManager::FileInterface* file) {
    // check runs after every parse, so a loaded file that lacks a required tag throws
    // InvalidOrMissingTagException.
    XmlHandlerBase::parse(file);
    check();
}

void ComponentXmlHandler::parseString(const char* text) {
    XmlHandlerBase::parseString(text);
    check();
}

void ComponentXmlHandler::check() const {
    // The checks run in a fixed order, and the first failure is the one reported.
    if (root.getChildText(filenamePath).empty()) {
        throw InvalidOrMissingTagException(__FILE__, __LINE__)
            << "Element Value At: " << filenamePath;
    }
    if (root.getChildText(expectedPathPath).empty()) {
        throw InvalidOrMissingTagException(__FILE__, __LINE__)
            << "Element Value At: " << expectedPathPath;
    }
    // Each sw_keys_and group below sw_keys must name its sw_key and give its expected path; the
    // message names the general expected-path path whichever group failed.
    for (Xml::XmlHandlerElement* group : root.getChildren("sw_keys")) {
        if (group->getName() != "sw_keys_and") {
            continue;
        }
        if (group->getAttributeText("sw_key/name").empty()) {
            throw InvalidOrMissingTagException(__FILE__, __LINE__)
                << "Attribute 'name' at: sw_keys/sw_keys_and/sw_key";
        }
        if (group->getChildText("sw_key/sw_key_expectedpath").empty()) {
            throw InvalidOrMissingTagException(__FILE__, __LINE__)
                << "Element Value At: " << expectedPathPath;
        }
    }
    if (!hasEnglish(root, "name", "name_xlate")) {
        throw InvalidOrMissingTagException(__FILE__, __LINE__) << "Element Value At: " << namePath;
    }
    if (!hasEnglish(root, "alt_name", "alt_name_xlate")) {
        throw InvalidOrMissingTagException(__FILE__, __LINE__)
            << "Element Value At: " << altNamePath;
    }
    // The version is read as an attribute at its path, matching getVersion.
    if (root.getAttributeText(versionPath).empty()) {
        throw InvalidOrMissingTagException(__FILE__, __LINE__)
            << "Attribute Value At: " << versionPath;
    }
}

std::string ComponentXmlHandler::getFilename() const {
    return getElementValue(filenamePath);
}

std::string ComponentXmlHandler::getFirmwareFileName() const {
    return getElementValue(firmwareFileNamePath);
}

std::string ComponentXmlHandler::getSwKeyExpectedPath() const {
    return getElementValue(expectedPathPath);
}

std::string ComponentXmlHandler::getVersion() const {
    return getAttributeValue(versionPath);
}

std::string ComponentXmlHandler::getName(const std::string& language) const {
    return translation(root, "name", "name_xlate", language);
}

std::string ComponentXmlHandler::getAltName(const std::string& language) const {
    return translation(root, "alt_name", "alt_name_xlate", language);
}

std::string ComponentXmlHandler::getImageVersionInDirectory(hal::DeviceBase* device,
                                                            const std::string& directory) {
    FileManager::Directory listing(directory.c_str());
    listing.open();
    const std::string file = findFirmwareFile(listing, device);
    // An image file without a version, or no file at all, falls back to the component's version.
    const std::string version = file.empty() ? std::string() : getFirmwareFileVersion(file);
    return version.empty() ? getVersion() : version;
}

std::string ComponentXmlHandler::getImageVersion(hal::DeviceBase* device,
                                                 const std::vector<std::string>& directories) {
    // With no directories, the component's version is returned.
    std::string version = getVersion();
    for (const std::string& directory : directories) {
        const std::string found = getImageVersionInDirectory(device, directory);
        if (!found.empty()) {
            return found;
        }
    }
    return version;
}

} // namespace Corvane
