#pragma once

#include <string>
#include <utility>
#include <vector>

#include "os_common/hal/deviceBase.h"
#include "os_common/installer/roads/nvmeBootInventory.h"
#include "os_common/installer/roads/tessaroInventory.h"
#include "os_common/xml/file/componentXmlHandler.h"
#include "os_common/xml/xmlHandlerBase.h"

namespace Corvane {

// Writes the discovery file: the component's type, name and version and
// every device the component would flash on the three roads, with one
// firmware item each. Fill it, generate the tree, render it with toString.
//
// Every text goes into the tree as an element or attribute value; the XML
// writer escapes it, so a device's strings cannot break the file.
class DiscoveryXmlHandler : public Xml::XmlHandlerBase {
public:
    CP_DECLARE_EXCEPTION(ComponentXmlHandlerMissingTagException, RuntimeExceptionBase,
                         "A required tag in the component XML is missing");
    CP_DECLARE_EXCEPTION(InvalidNullDeviceException, RuntimeExceptionBase,
                         "Invalid NULL pointer to device");
    CP_DECLARE_EXCEPTION(NullHwInterfaceException, RuntimeExceptionBase,
                         "Unexpected device with unregistered HW interface");
    CP_DECLARE_EXCEPTION(InvalidFirmwareDirectoryException, RuntimeExceptionBase,
                         "Invalid firmware directory");
    CP_DECLARE_EXCEPTION(FailedToGenerateXmlException, RuntimeExceptionBase, "");

    static const char* const rootName;
    static const char* const formatVersion;

    // The component file must name a type, an English alternative name and a
    // version; the first one missing throws ComponentXmlHandlerMissingTagException.
    explicit DiscoveryXmlHandler(ComponentXmlHandler* componentXml);
    ~DiscoveryXmlHandler() override;

    virtual bool allTakeEffectImmediately();
    virtual bool takesEffectImmediately(hal::DeviceBase* device);
    virtual void writeComponent(Xml::XmlHandlerElement& root);
    virtual void writeUserOptions(Xml::XmlHandlerElement& root);
    virtual void writeDevices(Xml::XmlHandlerElement& root);
    virtual void writeDevice(Xml::XmlHandlerElement& devices, hal::DeviceBase* device);
    virtual void writeControllerVersions(Xml::XmlHandlerElement& item, hal::DeviceBase* device);
    virtual void writeSepVersions(Xml::XmlHandlerElement& item, hal::DeviceBase* device);
    virtual void writeDriveVersions(Xml::XmlHandlerElement& item, hal::DeviceBase* device);
    virtual void writeVersions(Xml::XmlHandlerElement& item, hal::DeviceBase* device);
    // Builds the tree from scratch; any failure becomes FailedToGenerateXmlException.
    virtual void generate();
    virtual void addUserOption(const std::string& name, const std::string& value);
    virtual void addDevice(hal::DeviceBase* device);
    virtual void addDevices(const hal::DeviceSet& devices);
    virtual void addTessaroDrives(const std::vector<TessaroDriveRecord>& drives);
    virtual void addTessaroDrive(const TessaroDriveRecord* drive);
    virtual void addNvmeBootDrives(const std::vector<MavrelDrive>& drives);
    virtual void addNvmeBootDrive(const MavrelDrive* drive);
    virtual void addFirmwareDirectory(const std::string& path);
    virtual void addFirmwareDirectories(const std::vector<std::string>& paths);

    // A model or product id without the maker's "QJ " prefix and the blanks
    // after it.
    static std::string stripMakerPrefix(const std::string& text);
    // The third colon-separated field of the component type, or the whole
    // type when it has fewer fields.
    static std::string deviceTypeOf(const std::string& componentType);

private:
    // The fields every firmware item shares, in their order, around the
    // version triple of the device.
    void writeFirmwareItem(Xml::XmlHandlerElement& device, const std::string& takesEffect,
                           const std::string& version, const std::string& activeVersion,
                           const std::string& action);
    // "immediate" or "deferred" for an engine device.
    std::string takesEffectText(hal::DeviceBase* device);
    static Xml::XmlHandlerElement* addValue(Xml::XmlHandlerElement& parent, const std::string& name,
                                            const std::string& value);

    hal::DeviceSet engineDevices;
    std::vector<TessaroDriveRecord> tessaroDrives;
    std::vector<MavrelDrive> nvmeBootDrives;
    std::vector<std::string> firmwareDirectories;
    ComponentXmlHandler* componentXml;
    std::vector<std::pair<std::string, std::string>> userOptions;
};

} // namespace Corvane
