/*
 * Reads the selection file and turns its entries into devices and drives to flash. parse and
 * parseString check the document first and only then append its user options, so a file that fails
 * the check adds none. The select calls then walk the device entries not marked "skip", grouped by
 * id prefix, and look each id up in the devices registered through addDevice or in the candidates
 * of the Tessaro and NVMe boot inventories. Registration has to come before selectDevices, since
 * only registered devices can match. An entry whose id matches nothing, or matches two different
 * ids, throws MissingSelectionDeviceException.
 */
#include "os_common/xml/file/selectionXmlHandler.h"

#include <algorithm>

#include "os_common/hal/flashDeviceBase.h"

namespace Corvane {

namespace {

// Whether a device's id is the one an entry names. The entry holds the id as
// the discovery file wrote it and the reader narrowed it back: a device's
// byte that is no UTF-8 comes back as its character in UTF-8, a control
// character XML cannot carry as "?", so the device's id is compared in that
// form.
bool sameAsWritten(const std::string& deviceId, const std::string& entryId) {
    // The exact comparison comes first, so an id that writing left unchanged matches without being
    // converted.
    return deviceId == entryId || Xml::XmlHandlerElement::asWritten(deviceId) == entryId;
}

// A leading slash marks a path read from the document root.
const std::string devicesPath = "/devices";
const std::string globalTakesEffectPath = "/takes_effect/value";
const std::string idAttribute = "id";
// This path and the next are read relative to one device entry, not the root.
const std::string actionPath = "fw_item/action/value";
const std::string takesEffectPath = "fw_item/takes_effect/value";
const std::string userOptionsPath = "user_options";

// Exact and case-sensitive: "Deferred" or " immediate" is refused.
bool isTiming(const std::string& value) {
    return value == "deferred" || value == "immediate";
}

} // namespace

SelectionXmlHandler::SelectionXmlHandler() = default;

SelectionXmlHandler::~SelectionXmlHandler() = default;

// The base parse comes first, because check and readUserOptions read the tree it builds.
void SelectionXmlHandler::parse(FileManager::FileInterface* file) {
    XmlHandlerBase::parse(file);
    check();
    readUserOptions();
}

void SelectionXmlHandler::parseString(const char* text) {
    XmlHandlerBase::parseString(text);
    check();
    readUserOptions();
}

void SelectionXmlHandler::check() const {
    if (root.getChild(devicesPath)->isNull()) {
        throw InvalidOrMissingTagException(__FILE__, __LINE__) << "Missing device list element";
    }
    // Presence is tested before the value is read, so a missing timing and an invalid one give
    // different messages.
    if (!root.hasAttribute(globalTakesEffectPath)) {
        throw InvalidOrMissingTagException(__FILE__, __LINE__)
            << "Missing attribute for global firmware takes_effect";
    }
    const std::string global = root.getAttributeText(globalTakesEffectPath);
    if (!isTiming(global)) {
        throw InvalidOrMissingTagException(__FILE__, __LINE__)
            << "Invalid attribute value <" << global << "> "
            << "<takes_effect> attribute";
    }
    // Each entry needs an id, an action and a timing, but only the timing's value is checked; any
    // action other than "skip" selects the device later.
    for (Xml::XmlHandlerElement* device : root.getChildren(devicesPath)) {
        if (!device->hasAttribute(idAttribute)) {
            throw InvalidOrMissingTagException(__FILE__, __LINE__)
                << "Missing attribute for device ID";
        }
        if (!device->hasAttribute(actionPath)) {
            throw InvalidOrMissingTagException(__FILE__, __LINE__)
                << "Missing attribute for device action";
        }
        if (!device->hasAttribute(takesEffectPath)) {
            throw InvalidOrMissingTagException(__FILE__, __LINE__)
                << "Missing attribute for device firmware takes_effect";
        }
        const std::string timing =
            Xml::XmlHandlerElement::getAttributeValue(*device, takesEffectPath);
        if (!isTiming(timing)) {
            throw InvalidOrMissingTagException(__FILE__, __LINE__)
                << "Invalid attribute value <" << timing << ">"
                << "for device " << device->getAttributeText(idAttribute) << " <takes_effect>";
        }
    }
}

void SelectionXmlHandler::readUserOptions() {
    // Options are kept in document order; a name given twice stays twice.
    for (Xml::XmlHandlerElement* option : root.getChildren(userOptionsPath)) {
        userOptions.emplace_back(option->getAttributeText("name"),
                                 option->getAttributeText("value"));
    }
}

SelectionXmlHandler::Road SelectionXmlHandler::classifyId(const std::string& id) {
    // substr clamps to the id's length, so "M" stays "M" and an empty id stays empty; both
    // classify as EngineDevice.
    const std::string prefix = id.substr(0, 2);
    if (prefix == "MC") {
        return TessaroDrive;
    }
    if (prefix == "NC") {
        return NvmeBootDrive;
    }
    return EngineDevice;
}

std::vector<Xml::XmlHandlerElement*> SelectionXmlHandler::selectedEntries(Road road) const {
    std::vector<Xml::XmlHandlerElement*> entries;
    for (Xml::XmlHandlerElement* device : root.getChildren(devicesPath)) {
        // The road is decided by the id before the action is read, so a skipped entry of another
        // road is never looked at here.
        if (classifyId(device->getAttributeText(idAttribute)) != road) {
            continue;
        }
        // Only the exact text "skip" leaves a device out; an empty action selects it.
        if (Xml::XmlHandlerElement::getAttributeValue(*device, actionPath) == "skip") {
            continue;
        }
        entries.push_back(device);
    }
    return entries;
}

void SelectionXmlHandler::selectDevices(hal::DeviceSet& selected) {
    for (Xml::XmlHandlerElement* entry : selectedEntries(EngineDevice)) {
        const std::string id = entry->getAttributeText(idAttribute);
        hal::DeviceBase* match = nullptr;
        // The loop continues past the first match so that a second device read back under the same
        // entry id is found.
        for (hal::DeviceBase* device : registeredDevices) {
            if (!sameAsWritten(device->getId(), id)) {
                continue;
            }
            // Two registered objects with identical ids are not treated as ambiguous; the last one
            // iterated is kept. Only two different ids that both read back as the entry's id
            // throw.
            if (match != nullptr && match->getId() != device->getId()) {
                throw MissingSelectionDeviceException(__FILE__, __LINE__)
                    << "Could not find device " << id << ": the id names more than one device";
            }
            match = device;
        }
        if (match == nullptr) {
            throw MissingSelectionDeviceException(__FILE__, __LINE__)
                << "Could not find device " << id;
        }
        const std::string timing =
            Xml::XmlHandlerElement::getAttributeValue(*entry, takesEffectPath);
        // A device that cannot take the timing asked for keeps the one it has.
        if (auto* flashable = dynamic_cast<hal::FlashDeviceBase*>(match)) {
            if (timing == "immediate") {
                flashable->setRuvadEzoe(hal::FlashDeviceBase::Immediate, false);
            } else if (timing == "deferred") {
                flashable->setRuvadEzoe(hal::FlashDeviceBase::Deferred, false);
            }
        }
        selected.insert(match);
    }
}

void SelectionXmlHandler::addDevice(hal::DeviceBase* device) {
    // Null devices and devices without a HW interface are refused here, so selectDevices calls
    // getId on registered devices without checks.
    if (device == nullptr) {
        throw InvalidNullDeviceException(__FILE__, __LINE__);
    }
    if (device->getHwInterface() == nullptr) {
        throw NullHwInterfaceException(__FILE__, __LINE__) << device->getId();
    }
    registeredDevices.insert(device);
}

void SelectionXmlHandler::addDevices(hal::DeviceSet devices) {
    // A throw from addDevice leaves the devices before it registered.
    for (hal::DeviceBase* device : devices) {
        addDevice(device);
    }
}

namespace {

// Appends every supported record with the id as the discovery file wrote
// it, unless the output holds a drive with that id already: one run must not
// flash a drive twice. Records of two ids that the file writes alike are
// refused: the entry cannot tell which of them it selects.
template <class Record, class Supported, class Output>
bool selectRecords(const std::string& id, const Supported& supported, Output& selected) {
    // The raw id of the first matching record; later records count as the same device only when
    // their raw id equals it.
    std::string matched;
    bool found = false;
    for (const Record& record : supported) {
        const std::string recordId = record.getDeviceId();
        if (!sameAsWritten(recordId, id)) {
            continue;
        }
        if (found && recordId != matched) {
            throw SelectionXmlHandler::MissingSelectionDeviceException(__FILE__, __LINE__)
                << "Could not find device " << id << ": the id names more than one device";
        }
        found = true;
        matched = recordId;
        // The output may already hold drives from earlier calls or entries, and they count too.
        // Example: entry "MC1" and two supported records with id "MC1" add one copy and return
        // true; a second entry "MC1" adds nothing more.
        const bool already =
            std::any_of(selected.begin(), selected.end(), [&recordId](const Record& chosen) {
                return chosen.getDeviceId() == recordId;
            });
        if (!already) {
            selected.push_back(record);
        }
    }
    return found;
}

} // namespace

void SelectionXmlHandler::selectTessaroDrives(TessaroInventory::DriveVector& selected) const {
    // The candidates list of the inventory singleton is read, not copied.
    const TessaroInventory::DriveVector& supported = TessaroInventory::instance()->candidates;
    for (Xml::XmlHandlerElement* entry : selectedEntries(TessaroDrive)) {
        const std::string id = entry->getAttributeText(idAttribute);
        // Record is named explicitly because it cannot be deduced from the arguments.
        if (!selectRecords<TessaroDriveRecord>(id, supported, selected)) {
            throw MissingSelectionDeviceException(__FILE__, __LINE__)
                << "Could not find device " << id;
        }
    }
}

void SelectionXmlHandler::selectNvmeBootDrives(NvmeBootInventory::DriveVector& selected) const {
    const NvmeBootInventory::DriveVector& supported = NvmeBootInventory::instance()->candidates;
    for (Xml::XmlHandlerElement* entry : selectedEntries(NvmeBootDrive)) {
        const std::string id = entry->getAttributeText(idAttribute);
        // Same lookup as for Tessaro drives, against the NVMe boot inventory's candidates.
        if (!selectRecords<MavrelDrive>(id, supported, selected)) {
            throw MissingSelectionDeviceException(__FILE__, __LINE__)
                << "Could not find device " << id;
        }
    }
}

} // namespace Corvane
