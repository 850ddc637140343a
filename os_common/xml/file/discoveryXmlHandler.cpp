/*
 * Builds the discovery XML tree for one component and its target devices. The constructor requires
 * a component with a type, an English alt name and a version. The add methods then collect engine
 * devices, TessaroDriveRecord and MavrelDrive entries, firmware folders and user options. generate
 * clears the tree and writes the component header, the user options and one device element per
 * target. Each device gets one fw_item whose version, active version, action and timing come from
 * the device and the component's image version.
 */
#include "os_common/xml/file/discoveryXmlHandler.h"

#include "os_common/generic/stringUtils.h"
#include "os_common/generic/version.h"
#include "os_common/hal/flashDevice.h"
#include "os_common/hal/storageApiQuor.h"

namespace Corvane {

using Xml::XmlHandlerElement;

const char* const DiscoveryXmlHandler::rootName = "qj_rom_discovery";
const char* const DiscoveryXmlHandler::formatVersion = "2.0.2.0";

namespace {

// The same code is checked in the constructor and used for alt_name in writeComponent.
const char* const language = "en";

// Active version against the image version.
template <class V> std::string compareAction(const std::string& active, const std::string& image) {
    // V's compare gives the sign: below zero the active version sorts before the image, giving
    // "upgrade"; above zero gives "downgrade" and zero gives "rewrite".
    const std::int32_t order = V(active).compare(V(image));
    if (order < 0) {
        return "upgrade";
    }
    return order > 0 ? "downgrade" : "rewrite";
}

} // namespace

DiscoveryXmlHandler::DiscoveryXmlHandler(ComponentXmlHandler* componentXml)
    : componentXml(componentXml) {
    // These are the values writeComponent and writeFirmwareItem read, so a component lacking them
    // is refused before anything is added.
    if (componentXml == nullptr) {
        throw ComponentXmlHandlerMissingTagException(__FILE__, __LINE__) << "No component XML";
    }
    if (componentXml->getSwKeyExpectedPath().empty()) {
        throw ComponentXmlHandlerMissingTagException(__FILE__, __LINE__)
            << "Missing component type";
    }
    if (componentXml->getAltName(language).empty()) {
        throw ComponentXmlHandlerMissingTagException(__FILE__, __LINE__)
            << "Missing component alt name";
    }
    if (componentXml->getVersion().empty()) {
        throw ComponentXmlHandlerMissingTagException(__FILE__, __LINE__)
            << "Missing component version";
    }
}

DiscoveryXmlHandler::~DiscoveryXmlHandler() = default;

std::string DiscoveryXmlHandler::stripMakerPrefix(const std::string& text) {
    // Only an exact "QJ " prefix is removed, along with any spaces after it: "QJ  X1" gives "X1"
    // and "QJ   " gives "", while "QJX1" or "QJ" come back unchanged.
    if (text.compare(0, 3, "QJ ") != 0) {
        return text;
    }
    const std::size_t start = text.find_first_not_of(' ', 3);
    return start == std::string::npos ? std::string() : text.substr(start);
}

std::string DiscoveryXmlHandler::deviceTypeOf(const std::string& componentType) {
    const std::vector<std::string> fields = split(componentType, ":", true);
    // With fewer than three fields, the whole component type is used as the device type.
    return fields.size() >= 3 ? fields[2] : componentType;
}

XmlHandlerElement* DiscoveryXmlHandler::addValue(XmlHandlerElement& parent, const std::string& name,
                                                 const std::string& value) {
    // Values go into a "value" attribute of an element with empty text rather than into the
    // element's text.
    XmlHandlerElement* element = parent.addChild(name, "");
    element->addAttribute("value", value);
    return element;
}

// ---- filling -------------------------------------------------------------------

void DiscoveryXmlHandler::addUserOption(const std::string& name, const std::string& value) {
    userOptions.emplace_back(name, value);
}

void DiscoveryXmlHandler::addDevice(hal::DeviceBase* device) {
    if (device == nullptr) {
        throw InvalidNullDeviceException(__FILE__, __LINE__);
    }
    // Devices without a hardware interface are refused here, because the timing and drive-version
    // checks query it.
    if (device->getHwInterface() == nullptr) {
        throw NullHwInterfaceException(__FILE__, __LINE__) << "device <" << device->getId() << ">";
    }
    engineDevices.insert(device);
}

void DiscoveryXmlHandler::addDevices(const hal::DeviceSet& devices) {
    for (hal::DeviceBase* device : devices) {
        addDevice(device);
    }
}

void DiscoveryXmlHandler::addTessaroDrives(const std::vector<TessaroDriveRecord>& drives) {
    for (const TessaroDriveRecord& drive : drives) {
        addTessaroDrive(&drive);
    }
}

void DiscoveryXmlHandler::addTessaroDrive(const TessaroDriveRecord* drive) {
    if (drive == nullptr) {
        throw InvalidNullDeviceException(__FILE__, __LINE__);
    }
    tessaroDrives.push_back(*drive);
}

void DiscoveryXmlHandler::addNvmeBootDrives(const std::vector<MavrelDrive>& drives) {
    for (const MavrelDrive& drive : drives) {
        addNvmeBootDrive(&drive);
    }
}

void DiscoveryXmlHandler::addNvmeBootDrive(const MavrelDrive* drive) {
    if (drive == nullptr) {
        throw InvalidNullDeviceException(__FILE__, __LINE__);
    }
    nvmeBootDrives.push_back(*drive);
}

// An empty folder path is refused; folders keep their order, which is the order getImageVersion
// searches them.
void DiscoveryXmlHandler::addFirmwareDirectory(const std::string& path) {
    if (path.empty()) {
        throw InvalidFirmwareDirectoryException(__FILE__, __LINE__);
    }
    firmwareDirectories.push_back(path);
}

void DiscoveryXmlHandler::addFirmwareDirectories(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        addFirmwareDirectory(path);
    }
}

// ---- timing ------------------------------------------------------------------

bool DiscoveryXmlHandler::takesEffectImmediately(hal::DeviceBase* device) {
    // Activation needs the interface to support it without a reset and a controller whose id does
    // not start with "HBA"; a device without a controller has id "", which passes.
    if (device == nullptr || device->getHwInterface() == nullptr ||
        !device->getHwInterface()->supportsActivationWithoutReset(device->getId())) {
        return false;
    }
    const hal::DeviceBase* controller = device->getControllerNode();
    const std::string controllerId = controller != nullptr ? controller->getId() : std::string();
    return controllerId.compare(0, 3, "HBA") != 0;
}

// Only engine devices are consulted; TessaroDriveRecord and MavrelDrive entries do not affect it,
// and an empty set gives true.
bool DiscoveryXmlHandler::allTakeEffectImmediately() {
    for (hal::DeviceBase* device : engineDevices) {
        if (takesEffectImmediately(device)) {
            return true;
        }
        const auto* flashDevice = dynamic_cast<const hal::FlashDeviceBase*>(device);
        if (flashDevice == nullptr ||
            flashDevice->getFlashMode() != hal::FlashDeviceBase::Immediate) {
            return false;
        }
    }
    return true;
}

// ---- the tree ------------------------------------------------------------------

void DiscoveryXmlHandler::generate() {
    try {
        // Clearing first makes repeated generate calls rebuild the tree instead of appending to
        // it; any std::exception from writing is rethrown as FailedToGenerateXmlException.
        root.clear();
        writeComponent(root);
        writeUserOptions(root);
        writeDevices(root);
    } catch (const std::exception& error) {
        throw FailedToGenerateXmlException(error);
    }
}

void DiscoveryXmlHandler::writeComponent(XmlHandlerElement& element) {
    element.setName(rootName);
    element.addAttribute("version", formatVersion);
    addValue(element, "type", componentXml->getSwKeyExpectedPath());
    addValue(element, "alt_name", componentXml->getAltName(language));
    addValue(element, "version", componentXml->getVersion());
    addValue(element, "takes_effect", allTakeEffectImmediately() ? "immediate" : "deferred");
}

void DiscoveryXmlHandler::writeUserOptions(XmlHandlerElement& element) {
    // enable_device_select is always "true", and user_options is written even when empty, with
    // entries in the order they were added.
    element.addChild("enable_device_select", "true");
    XmlHandlerElement* options = element.addChild("user_options", "");
    for (const auto& option : userOptions) {
        XmlHandlerElement* entry = options->addChild("user_option", "");
        entry->addAttribute("name", option.first);
        entry->addAttribute("value", option.second);
    }
}

void DiscoveryXmlHandler::writeFirmwareItem(XmlHandlerElement& device,
                                            const std::string& takesEffect,
                                            const std::string& version,
                                            const std::string& activeVersion,
                                            const std::string& action) {
    XmlHandlerElement* item = device.addChild("fw_item", "");
    addValue(*item, "type", deviceTypeOf(componentXml->getSwKeyExpectedPath()));
    addValue(*item, "firmware_id", "");
    addValue(*item, "takes_effect", takesEffect);
    addValue(*item, "version", version);
    addValue(*item, "active_version", activeVersion);
    addValue(*item, "action", action);
    // Duration is three per engine device, e.g. 4 devices give "12", and the same figure goes on
    // every item, drive records included.
    addValue(*item, "duration", ::toString(static_cast<std::uint64_t>(engineDevices.size()) * 3));
    addValue(*item, "shared", "no");
}

void DiscoveryXmlHandler::writeDevices(XmlHandlerElement& element) {
    XmlHandlerElement* devices = element.addChild("devices", "");
    // Engine devices come first in the set's iteration order, then drive records in the order they
    // were added.
    for (hal::DeviceBase* device : engineDevices) {
        writeDevice(*devices, device);
    }
    for (const TessaroDriveRecord& drive : tessaroDrives) {
        XmlHandlerElement* entry = devices->addChild("device", "");
        const std::string id = drive.getDeviceId();
        entry->addAttribute("id", id);
        // The controller id is the device id up to ",PD:", e.g. "C1,PD:3" gives "C1"; an id
        // without that marker is used whole, since find returns npos.
        addValue(*entry, "controller_id", id.substr(0, id.find(",PD:")));
        addValue(*entry, "product_id", stripMakerPrefix(drive.getModel()));
        // For drive records, the new version is the item's version, the current one is the active
        // version, and the action is the record's own.
        writeFirmwareItem(*entry, drive.getTakesEffect(), lastFour(drive.getNewFirmwareVersion()),
                          lastFour(drive.getFirmwareVersion()), drive.getAction());
    }
    for (const MavrelDrive& drive : nvmeBootDrives) {
        XmlHandlerElement* entry = devices->addChild("device", "");
        entry->addAttribute("id", drive.getDeviceId());
        addValue(*entry, "controller_id", drive.getControllerId());
        addValue(*entry, "product_id", stripMakerPrefix(drive.getModel()));
        writeFirmwareItem(*entry, drive.getTakesEffect(), lastFour(drive.getNewFirmwareVersion()),
                          lastFour(drive.getFirmwareVersion()), drive.getAction());
    }
}

void DiscoveryXmlHandler::writeDevice(XmlHandlerElement& devices, hal::DeviceBase* device) {
    XmlHandlerElement* entry = devices.addChild("device", "");
    entry->addAttribute("id", device->getId());
    const hal::DeviceBase* controller = device->getControllerNode();
    // A device without a controller node gets an empty controller_id.
    addValue(*entry, "controller_id", controller != nullptr ? controller->getId() : std::string());
    addValue(*entry, "product_id", stripMakerPrefix(device->getProductId()));
    writeVersions(*entry, device);
}

void DiscoveryXmlHandler::writeVersions(XmlHandlerElement& entry, hal::DeviceBase* device) {
    // Disk is tested before Ctrl and SEP, so the first matching type decides; any other device
    // gets the image version with a fixed "upgrade" action and no comparison.
    if (dynamic_cast<hal::FlashDevice::Disk*>(device) != nullptr) {
        writeDriveVersions(entry, device);
    } else if (dynamic_cast<hal::FlashDevice::Ctrl*>(device) != nullptr) {
        writeControllerVersions(entry, device);
    } else if (dynamic_cast<hal::FlashDevice::SEP*>(device) != nullptr) {
        writeSepVersions(entry, device);
    } else {
        const std::string image = componentXml->getImageVersion(device, firmwareDirectories);
        writeFirmwareItem(entry, takesEffectText(device), image, device->getFirmwareVersion(),
                          "upgrade");
    }
}

void DiscoveryXmlHandler::writeControllerVersions(XmlHandlerElement& entry,
                                                  hal::DeviceBase* device) {
    const std::string image = componentXml->getImageVersion(device, firmwareDirectories);
    const std::string active = device->getFirmwareVersion();
    // Controllers compare active against image as SimpleVersion to choose the action.
    writeFirmwareItem(entry, takesEffectText(device), image, active,
                      compareAction<SimpleVersion>(active, image));
}

void DiscoveryXmlHandler::writeSepVersions(XmlHandlerElement& entry, hal::DeviceBase* device) {
    // SEP devices are written exactly like controllers.
    writeControllerVersions(entry, device);
}

void DiscoveryXmlHandler::writeDriveVersions(XmlHandlerElement& entry, hal::DeviceBase* device) {
    const auto* disk = dynamic_cast<hal::FlashDevice::Disk*>(device);
    const std::string image = lastFour(componentXml->getImageVersion(device, firmwareDirectories));
    const std::string active = lastFour(device->getFirmwareVersion());
    const hal::StorageApiInterface* api = device->getHwInterface();
    if (api == nullptr) {
        throw hal::DeviceBase::UseOfNullInterfaceException(__FILE__, __LINE__);
    }
    // A firmware version staged on the drive for deferred activation, when present, is written as
    // the item's version, but the action is still computed against the image version.
    const std::string staged = device->getAttribute(api->PhysicalDriveAttrDeferredFirmware);
    const std::string version = staged.empty() ? image : staged;

    const bool sata = disk != nullptr && disk->getInterfaceClass() == hal::FlashDevice::Disk::Sata;
    const bool nvme =
        hal::StorageApiQuor::isNvmeInterface(device->getAttribute(api->PhysicalDriveAttrInterface));
    const bool otherVendor =
        device->getAttribute(api->PhysicalDriveAttrVendor) != api->PhysicalDriveAttrVendorValueQJ;
    // Drives that are neither SATA nor NVMe and whose vendor attribute differs from
    // PhysicalDriveAttrVendorValueQJ always get "upgrade"; all others compare as QJDriveVersion.
    const std::string action = (!sata && !nvme && otherVendor)
                                   ? std::string("upgrade")
                                   : compareAction<QJDriveVersion>(active, image);
    writeFirmwareItem(entry, takesEffectText(device), version, active, action);
}

std::string DiscoveryXmlHandler::takesEffectText(hal::DeviceBase* device) {
    // A device that cannot take effect immediately by itself still counts as "immediate" when it
    // is a flash device in Immediate mode.
    if (takesEffectImmediately(device)) {
        return "immediate";
    }
    const auto* flashDevice = dynamic_cast<const hal::FlashDeviceBase*>(device);
    return flashDevice != nullptr && flashDevice->getFlashMode() == hal::FlashDeviceBase::Immediate
               ? "immediate"
               : "deferred";
}

} // namespace Corvane
