/*
 * Reads the NVMe boot controller's and drives' fields out of the tool's text and formats drives
 * for the listings. MavrelController keeps the controller's raw text and answers a key by
 * searching its lines. MavrelDrive also keeps its own text, and parse copies each key's value into
 * a field, overwriting the defaults. The inventory's instance and shutdown go through
 * InventoryHolder, and its two printers share one block layout that differs only in framing and
 * the slot label.
 */
#include "os_common/installer/roads/nvmeBootInventory.h"

#include <memory>
#include <mutex>

#include "os_common/generic/stringUtils.h"
#include "os_common/installer/roads/tessaroInventory.h"

MavrelController::MavrelController(const std::string& hbaText) : hbaText(hbaText) {}

bool MavrelController::findValue(const std::string& text, const std::string& key,
                                 std::string& value) {
    // Lines are searched one at a time, and the key may sit anywhere in a line, so the key "Size"
    // also matches "Sector Size: 512".
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // A last line without a newline is still searched.
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        if (line.find(key) != std::string::npos) {
            const std::size_t colon = line.find(':');
            // The value starts after the line's first colon, not the key's: "Slot ID: 2:1" yields
            // "2:1", and "Model: ABC 123" yields "ABC 123". A line with no colon is kept whole.
            value = trim(colon == std::string::npos ? line : line.substr(colon + 1));
            return true;
        }
        // When end was the text size, start moves past the end and the loop stops.
        start = end + 1;
    }
    return false;
}

std::string MavrelController::valueIn(const std::string& text, const std::string& key) {
    std::string value;
    // findValue leaves value untouched on a miss, so an absent key gives "".
    findValue(text, key, value);
    return value;
}

std::string MavrelController::getValue(const std::string& key) const {
    return valueIn(hbaText, key);
}

MavrelDrive::MavrelDrive(const std::string& driveText, const std::string& hbaText)
    : MavrelController(hbaText), driveText(driveText) {}

// Drive lookups search driveText; the controller's text stays reachable through valueIn with
// hbaText.
std::string MavrelDrive::getValue(const std::string& key) const {
    return valueIn(driveText, key);
}

void MavrelDrive::parse() {
    pdId = getValue("PD ID:");
    model = getValue("Model:");
    serial = getValue("Serial:");
    sectorSize = getValue("Sector Size:");
    lba = getValue("LBA:");
    // The key has no colon, and "Sector Size" holds it too: the first line
    // whose own key is something other than the sector size gives it.
    size.clear();
    std::size_t start = 0;
    while (start < driveText.size()) {
        std::size_t end = driveText.find('\n', start);
        if (end == std::string::npos)
            end = driveText.size();
        const std::string line = driveText.substr(start, end - start);
        // Example: with the lines "Sector Size: 512" and then "Size: 1.8 TB", the first is skipped
        // because the text before its colon trims to "Sector Size", and the second gives "1.8 TB".
        if (line.find("Size") != std::string::npos &&
            trim(line.substr(0, line.find(':'))) != "Sector Size") {
            size = valueIn(line, "Size");
            break;
        }
        start = end + 1;
    }
    slotId = getValue("Slot ID:");
    namespaceId = getValue("Namespace ID:");
    firmwareVersion = getValue("Firmware version:");
    status = getValue("Status:");
    assigned = getValue("Assigned:");
    criticalWarning = getValue("SMART Critical Warning:");
}

std::string MavrelDrive::getDeviceId() const {
    // The ID depends only on the serial, so two drives with the same serial share one ID;
    // initialize uses this to skip repeated drives.
    return "NC:" + serial;
}

std::string MavrelDrive::getControllerId() const {
    return "NVME Adaptor:" + serial;
}

std::string MavrelDrive::getLocation() const {
    return "Drive:" + serial + " in Slot " + slotId;
}

std::string MavrelDrive::getVersionChange() const {
    return "Current firmware, " + firmwareVersion + " flashing to " + newFirmwareVersion;
}

void MavrelDrive::computeAction() {
    action = TessaroDriveRecord::actionFor(firmwareVersion, newFirmwareVersion);
}

NvmeBootInventory* NvmeBootInventory::instance() {
    // Only this lambda can reach the private constructor; the holder calls it under its lock, and
    // only when no inventory exists.
    return InventoryHolder<NvmeBootInventory>::instance([] { return new NvmeBootInventory(); });
}

void NvmeBootInventory::shutdown() {
    InventoryHolder<NvmeBootInventory>::shutdown();
}

namespace {

// The slot line is the one line the two blocks differ in.
void appendDriveBlock(const MavrelDrive& drive, const char* slotLabel, std::string& text) {
    text += "\t\t" + drive.getLocation() + "\n";
    text += "\t\t\tID:\t\t\t\t\t" + drive.getDeviceId() + "\n";
    text += "\t\t\tModel:\t\t\t\t\t" + drive.getModel() + "\n";
    text += "\t\t\tType:\t\t\t\t\t" + drive.getType() + "\n";
    text += "\t\t\tFirmware:\t\t\t\t" + drive.getFirmwareVersion() + "\n";
    text += "\t\t\tSerial:\t\t\t\t\t" + drive.getSerial() + "\n";
    text += slotLabel + drive.getSlotId() + "\n";
    text += "\t\t\tPending Firmware:\t\t\t" + drive.getNewFirmwareVersion() + "\n";
    // The vendor line is fixed text, not read from the tool.
    text += "\t\t\tVendor:\t\t\t\t\tQJX\n";
    text += "\t\t\tDrive Size:\t\t\t\t" + drive.getSize() + "\n";
    text += "\t\t\tStatus:\t\t\t\t\t" + drive.getStatus() + "\n";
    text += "\t\t\tSerial Number:\t\t\t\t" + drive.getSerial() + "\n";
    text += "\t\t\tAssigned:\t\t\t\t" + drive.getAssigned() + "\n";
    text += "\t\t\tCritical Warning:\t\t\t\t" + drive.getCriticalWarning() + "\n";
    text += "\t\t\tActive Slot Count:\t\t" + drive.getActiveSlotCount() + "\n";
    text += "\t\t\tActive Slot :\t\t\t\t" + drive.getActiveSlot() + "\n";
    text += "\t\t\tNext Active Slot:\t\t" + drive.getNextActiveSlot() + "\n";
}

// A newline, a tab, 115 equals signs and a newline, built once for every framed block.
const std::string frameLine = "\n\t" + std::string(115, '=') + "\n";

} // namespace

void NvmeBootInventory::printDrive(const MavrelDrive& drive, std::string& text) {
    // printDrive frames the block above and below and uses a slot label with one more tab than
    // describeDrive's.
    text += frameLine;
    appendDriveBlock(drive, "\t\t\tSlot ID:\t\t\t", text);
    text += frameLine;
}

void NvmeBootInventory::describeDrive(const MavrelDrive& drive, std::string& text) {
    appendDriveBlock(drive, "\t\t\tSlot ID:\t\t", text);
}
