// The update manager's selection file: parsed, checked, its user options read
// and its entries matched against the inventories of every road: the
// Tessaro road's holds one drive ("MC:SV1,PD:0:252:1"), the others none.

#include "fuzz/fuzzTarget.h"

#include <exception>
#include <string>

#include "os_common/xml/file/selectionXmlHandler.h"

CP_FUZZ_TARGET(xml_selection) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Corvane::SelectionXmlHandler handler;
    try {
        handler.parseString(text.c_str());
        handler.check();
    } catch (const std::exception&) {
        return 0;
    }
    for (const auto& option : handler.getUserOptions())
        (void)Corvane::SelectionXmlHandler::classifyId(option.first + option.second);
    try {
        TessaroDriveRecord drive;
        drive.setControllerSerial("SV1");
        drive.setEnclosureId(252);
        drive.setSlotNumber(1);
        TessaroInventory::instance()->candidates.assign(1, drive);
        TessaroInventory::DriveVector tessaro;
        handler.selectTessaroDrives(tessaro);
        NvmeBootInventory::DriveVector nvme;
        handler.selectNvmeBootDrives(nvme);
        hal::DeviceSet selected;
        handler.selectDevices(selected);
    } catch (const std::exception&) {
    }
    TessaroInventory::shutdown();
    return 0;
}
