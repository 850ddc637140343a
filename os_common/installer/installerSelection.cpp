/*
 * Narrows the drives and devices found by discovery to those a selection XML names. Each narrow
 * method loads the file afresh through loadSelection and asks the handler for its picks. It then
 * adds the candidates that were not picked to the logger's UserOptedNotToFlash count. The NVMe
 * boot and Tessaro versions count against their singleton inventory's candidates. narrowDevices
 * first gives the handler flashableDevices, checks that each pick belongs to that set, and applies
 * the file's deferred option to the picks.
 */
#include "os_common/installer/installer.h"

#include <memory>

#include "os_common/logging/componentLogger.h"
#include "os_common/xml/file/selectionXmlHandler.h"

namespace Corvane {

namespace {

// Reads the selection file into a fresh handler and logs its text. A parse
// or check failure becomes the installer's own error; nothing has been
// selected from the file at that point.
std::unique_ptr<SelectionXmlHandler> loadSelection(const std::string& path,
                                                   ComponentLogger* logger) {
    try {
        std::unique_ptr<SelectionXmlHandler> handler(new SelectionXmlHandler());
        handler->loadFile(path);
        if (logger != nullptr) {
            logger->log(ComponentLogger::ToFile, "%s", handler->toString().c_str());
        }
        return handler;
    } catch (const Installer::InstallerExitException&) {
        throw;
    } catch (const std::exception& error) {
        throw Installer::DependencyOrToolException(error)
            << "Error when parsing Selection XML file";
    }
}

// The two sizes are cast to signed and subtracted: 5 candidates and 2 selected add 3. Without a
// logger, nothing is counted.
void countNotSelected(ComponentLogger* logger, std::size_t candidates, std::size_t selected) {
    if (logger != nullptr) {
        logger->addCount(ComponentLogger::UserOptedNotToFlash,
                         static_cast<std::int32_t>(candidates) -
                             static_cast<std::int32_t>(selected));
    }
}

} // namespace

NvmeBootInventory::DriveVector Installer::narrowNvmeBootDrives(const std::string& path) {
    NvmeBootInventory* inventory = NvmeBootInventory::instance();
    // instance() creates an empty inventory if none exists, so its candidates can always be
    // counted.
    std::unique_ptr<SelectionXmlHandler> handler = loadSelection(path, logger);
    NvmeBootInventory::DriveVector selected;
    handler->selectNvmeBootDrives(selected);
    countNotSelected(logger, inventory->candidates.size(), selected.size());
    return selected;
}

TessaroInventory::DriveVector Installer::narrowTessaroDrives(const std::string& path) {
    TessaroInventory* inventory = TessaroInventory::instance();
    std::unique_ptr<SelectionXmlHandler> handler = loadSelection(path, logger);
    TessaroInventory::DriveVector selected;
    handler->selectTessaroDrives(selected);
    countNotSelected(logger, inventory->candidates.size(), selected.size());
    return selected;
}

hal::DeviceSet Installer::narrowDevices(const std::string& path) {
    std::unique_ptr<SelectionXmlHandler> handler = loadSelection(path, logger);
    // The handler receives the flashable devices before selecting, so its picks are drawn from
    // that set.
    handler->addDevices(flashableDevices);
    hal::DeviceSet selected;
    handler->selectDevices(selected);
    countNotSelected(logger, flashableDevices.size(), selected.size());

    // Each pick is looked up by pointer in flashableDevices; the first pick not found aborts the
    // call, with its address in the message.
    for (hal::DeviceBase* device : selected) {
        if (flashableDevices.find(device) == flashableDevices.end()) {
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Invalid device " << static_cast<const void*>(device);
        }
    }

    for (const SelectionXmlHandler::UserOption& option : handler->getUserOptions()) {
        // Only the exact text turns it on; anything else leaves each device
        // at the timing its own entry asked for.
        if (option.first != deferredUserOption || option.second != "true") {
            continue;
        }
        // The cast fails for device kinds that are not FlashDeviceBase, and those keep their
        // timing; several matching option entries just set Deferred again.
        for (hal::DeviceBase* device : selected) {
            auto* flashable = dynamic_cast<hal::FlashDeviceBase*>(device);
            if (flashable != nullptr) {
                flashable->setRuvadEzoe(hal::FlashDeviceBase::Deferred, false);
            }
        }
    }
    return selected;
}

} // namespace Corvane
