#pragma once

#include <string>
#include <utility>
#include <vector>

#include "os_common/hal/deviceBase.h"
#include "os_common/installer/roads/nvmeBootInventory.h"
#include "os_common/installer/roads/tessaroInventory.h"
#include "os_common/xml/xmlHandlerBase.h"

namespace Corvane {

// The selection file: which devices to flash, each with its action and the
// moment its firmware takes effect, and the user's options. Ids beginning
// "MC" name Tessaro drives, ids beginning "NC" NVMe boot drives, any other id
// an engine device.
class SelectionXmlHandler : public Xml::XmlHandlerBase {
public:
    enum Road { EngineDevice, TessaroDrive, NvmeBootDrive };
    using UserOption = std::pair<std::string, std::string>;

    CP_DECLARE_EXCEPTION(InvalidNullDeviceException, RuntimeExceptionBase,
                         "Invalid NULL pointer to device");
    CP_DECLARE_EXCEPTION(NullHwInterfaceException, RuntimeExceptionBase,
                         "Unexpected device with unregistered HW interface");
    CP_DECLARE_EXCEPTION(MissingSelectionDeviceException, RuntimeExceptionBase,
                         "Error: selected device was not found");

    SelectionXmlHandler();
    ~SelectionXmlHandler() override;

    // Parse, check, then read the user options (appended to those read before).
    void parse(FileManager::FileInterface* file) override;
    void parseString(const char* text) override;

    // Throws InvalidOrMissingTagException at the first entry that is missing
    // or holds a timing other than "deferred" or "immediate".
    virtual void check() const;
    // Adds the selected engine devices to the output and sets the flash mode
    // of each one that can take the timing asked for.
    virtual void selectDevices(hal::DeviceSet& selected);
    // The devices that selected ids are looked up in; not owned.
    virtual void addDevice(hal::DeviceBase* device);
    virtual void addDevices(hal::DeviceSet devices);

    // Copies of the selected supported drives, each at most once.
    void selectTessaroDrives(TessaroInventory::DriveVector& selected) const;
    void selectNvmeBootDrives(NvmeBootInventory::DriveVector& selected) const;

    const std::vector<UserOption>& getUserOptions() const { return userOptions; }

    // Case-sensitive, on the first two characters of the id.
    static Road classifyId(const std::string& id);

private:
    void readUserOptions();
    // The device entries of one road that are not skipped, in document order.
    std::vector<Xml::XmlHandlerElement*> selectedEntries(Road road) const;

    hal::DeviceSet registeredDevices;
    std::vector<UserOption> userOptions;
};

} // namespace Corvane
