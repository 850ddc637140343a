/*
 * Tests SelectionXmlHandler, which checks a selection file's structure as it parses and later
 * matches each listed id against devices added to it or against the Tessaro and NVMe boot
 * inventories. classifyId sends each id down one of three roads by its prefix. selectDevices
 * resolves engine-device ids and sets their flash mode, while selectTessaroDrives and
 * selectNvmeBootDrives read the inventory singletons. Tests that fill an inventory hold an
 * Inventories guard so both singletons are shut down when the test ends.
 */
#include "os_common/xml/file/selectionXmlHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../fixtures/testDevices.h"
#include "os_common/hal/flashDeviceBase.h"

using Corvane::SelectionXmlHandler;
using Xml::XmlHandlerBase;

namespace {

using devicetest::TestStorageApi;

// A device that supports the flash modes it is told to.
class TestDevice : public hal::FlashDeviceBase {
public:
    TestDevice(const std::string& id, hal::StorageApiInterface* api, bool immediate, bool deferred)
        : FlashDeviceBase(id, api), immediate(immediate), deferred(deferred) {}
    // Any mode other than Immediate or Deferred is unsupported, whatever the two flags say.
    bool supportsRuvadEzoe(std::int32_t mode) const override {
        return (mode == Immediate && immediate) || (mode == Deferred && deferred);
    }

private:
    bool immediate;
    bool deferred;
};

// One device row of a selection file: its id, the action word and the device's takes_effect word.
struct Entry {
    std::string id;
    std::string action;
    std::string timing;
};

std::string selectionXml(const std::vector<Entry>& entries, const std::string& options = "") {
    // The document's takes_effect is always a valid deferred. Options, if any, go after the device
    // list.
    std::string text = "<qj_rom_selection><takes_effect value=\"deferred\"/><devices>";
    for (const Entry& entry : entries) {
        // Values are pasted in unescaped, so ids used with this helper must not contain quotes or
        // angle brackets.
        text += "<device id=\"" + entry.id + "\"><fw_item><action value=\"" + entry.action +
                "\"/><takes_effect value=\"" + entry.timing + "\"/></fw_item></device>";
    }
    return text + "</devices>" + options + "</qj_rom_selection>";
}

// Clears both road inventories when a test ends.
struct Inventories {
    // Declared first in a test, it is destroyed after the handler. The shutdown keeps one test's
    // candidates and drives from reaching the next.
    ~Inventories() {
        TessaroInventory::shutdown();
        NvmeBootInventory::shutdown();
    }
};

// Controller number 1 and enclosure 252 give ids of the form MC:serial,PD:1:252:slot, as the
// selection files below spell them.
TessaroDriveRecord selectedTessaroDrive(const std::string& serial, std::uint16_t slot) {
    TessaroDriveRecord record;
    record.setControllerSerial(serial);
    record.setControllerIdNumber(1);
    record.setEnclosureId(252);
    record.setSlotNumber(slot);
    return record;
}

// Only the serial is set; the drive's id is NC: followed by it.
MavrelDrive nvmeDrive(const std::string& serial) {
    MavrelDrive drive("", "");
    drive.setSerial(serial);
    return drive;
}

} // namespace

TEST(SelectionXmlHandler, CheckFailuresInTheirOrder) {
    const std::string device = "<device id=\"D1\"><fw_item><action value=\"upgrade\"/>"
                               "<takes_effect value=\"immediate\"/></fw_item></device>";
    struct Case {
        std::string text;
        std::string detail;
    };
    // Each case passes the checks before its own. The document's timing must be exactly immediate
    // or deferred, in lower case and without blanks. Where D1 comes first it is valid, so the
    // failure lies in the second device.
    const std::vector<Case> cases = {
        {"<s><takes_effect value=\"deferred\"/></s>", "Missing device list element"},
        {"<s><devices/></s>", "Missing attribute for global firmware takes_effect"},
        {"<s><takes_effect/><devices/></s>", "Missing attribute for global firmware takes_effect"},
        {"<s><takes_effect value=\" deferred\"/><devices/></s>",
         "Invalid attribute value < deferred> <takes_effect> attribute"},
        {"<s><takes_effect value=\"Immediate\"/><devices/></s>",
         "Invalid attribute value <Immediate> <takes_effect> attribute"},
        {"<s><takes_effect value=\"immediate\"/><devices>" + device +
             "<device><fw_item><action value=\"x\"/><takes_effect value=\"deferred\"/></fw_item>"
             "</device></devices></s>",
         "Missing attribute for device ID"},
        {"<s><takes_effect value=\"immediate\"/><devices><device id=\"D2\"><fw_item>"
         "<takes_effect value=\"deferred\"/></fw_item></device></devices></s>",
         "Missing attribute for device action"},
        {"<s><takes_effect value=\"immediate\"/><devices><device id=\"D2\"><fw_item>"
         "<action value=\"skip\"/></fw_item></device></devices></s>",
         "Missing attribute for device firmware takes_effect"},
        {"<s><takes_effect value=\"immediate\"/><devices><device id=\"D 3\"><fw_item>"
         "<action value=\"skip\"/><takes_effect value=\"soon now\"/></fw_item></device>"
         "</devices></s>",
         "Invalid attribute value <soon>for device D 3 <takes_effect>"},
    };
    // A new handler per case. Only InvalidOrMissingTagException is caught, so any other exception
    // type fails the test.
    for (const Case& c : cases) {
        SelectionXmlHandler handler;
        try {
            handler.parseString(c.text.c_str());
            ADD_FAILURE() << c.detail << ": passed";
        } catch (const XmlHandlerBase::InvalidOrMissingTagException& error) {
            // Details are compared exactly. The device timing detail names only the first word,
            // soon, and the device id.
            EXPECT_EQ(c.detail, error.getDetail());
        }
    }
    // A device timing with blanks around the word passes: its first word counts.
    SelectionXmlHandler handler;
    // Unlike the document's timing, a device timing is read by its first word, so the blanks
    // around it pass.
    EXPECT_NO_THROW(handler.parseString(selectionXml({{"D1", "upgrade", " immediate "}}).c_str()));
}

TEST(SelectionXmlHandler, UserOptionsInDocumentOrder) {
    SelectionXmlHandler handler;
    // Options come back in document order. Duplicates are kept, blanks inside names and values are
    // kept, a child counts whatever its tag, and an empty one gives two empty strings.
    handler.parseString(
        selectionXml({}, "<user_options>"
                         "<user_option name=\"Use deferred update on selected devices\" "
                         "value=\"true\"/>"
                         "<other name=\" spaced  name \" value=\" a b \"/>"
                         "<user_option name=\"Use deferred update on selected devices\" "
                         "value=\"false\"/>"
                         "<user_option/>"
                         "</user_options>")
            .c_str());
    const std::vector<SelectionXmlHandler::UserOption> expected = {
        {"Use deferred update on selected devices", "true"},
        {" spaced  name ", " a b "},
        {"Use deferred update on selected devices", "false"},
        {"", ""},
    };
    EXPECT_EQ(expected, handler.getUserOptions());
}

TEST(SelectionXmlHandler, IdsChooseTheirRoad) {
    struct Case {
        std::string id;
        SelectionXmlHandler::Road road;
    };
    // Prefixes are case sensitive. MC at the start, with or without anything after it, picks the
    // Tessaro road; NC: picks the NVMe boot road; anything else, the empty id included, is an
    // engine device.
    const std::vector<Case> cases = {
        {"MC:SV1,PD:1:252:7", SelectionXmlHandler::TessaroDrive},
        {"MCX1", SelectionXmlHandler::TessaroDrive},
        {"MC", SelectionXmlHandler::TessaroDrive},
        {"NC:S123", SelectionXmlHandler::NvmeBootDrive},
        {"mc:SV1", SelectionXmlHandler::EngineDevice},
        {"Mc:SV1", SelectionXmlHandler::EngineDevice},
        {"nc:1", SelectionXmlHandler::EngineDevice},
        {"M", SelectionXmlHandler::EngineDevice},
        {"", SelectionXmlHandler::EngineDevice},
        {"0x500143801234", SelectionXmlHandler::EngineDevice},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.road, SelectionXmlHandler::classifyId(c.id)) << c.id;
    }
}

TEST(SelectionXmlHandler, SelectsEngineDevicesAndTheirTiming) {
    TestStorageApi api;
    TestDevice both("dev-both", &api, true, true);
    TestDevice deferredOnly("dev-deferred", &api, false, true);
    TestDevice neither("dev-neither", &api, false, false);
    TestDevice notListed("dev-unlisted", &api, true, true);
    SelectionXmlHandler handler;
    // dev-unlisted is added but listed only with skip, so it is never selected.
    handler.addDevices({&both, &deferredOnly, &neither, &notListed});
    // Skip rows are passed over even for the id nowhere, which was never added, and the MC: id is
    // left to the Tessaro road, so neither throws here. Any other action word, even an unknown
    // one, selects the device, and the second dev-both row leaves it in the set once.
    handler.parseString(selectionXml({
                                         {"dev-both", "upgrade", "immediate"},
                                         {"dev-deferred", "anything", "immediate"},
                                         {"dev-neither", "rewrite", "deferred"},
                                         {"nowhere", "skip", "deferred"},
                                         {"dev-unlisted", "skip", "immediate"},
                                         {"dev-both", "downgrade", "immediate"},
                                         {"MC:no-such-drive", "upgrade", "immediate"},
                                     })
                            .c_str());
    hal::DeviceSet selected;
    handler.selectDevices(selected);
    // Selection does not depend on supported timings: dev-neither is selected though it supports
    // neither mode.
    EXPECT_EQ((hal::DeviceSet{&both, &deferredOnly, &neither}), selected);
    EXPECT_EQ(hal::FlashDeviceBase::Immediate, both.getFlashMode());
    // A timing the device cannot take leaves the mode it had.
    EXPECT_EQ(hal::FlashDeviceBase::NotChosen, deferredOnly.getFlashMode());
    EXPECT_EQ(hal::FlashDeviceBase::NotChosen, neither.getFlashMode());
    EXPECT_EQ(hal::FlashDeviceBase::NotChosen, notListed.getFlashMode());

    deferredOnly.setFlashMode(hal::FlashDeviceBase::Immediate);
    SelectionXmlHandler again;
    again.addDevice(&deferredOnly);
    // A device that already has a mode takes the supported deferred timing from a new file,
    // replacing Immediate.
    again.parseString(selectionXml({{"dev-deferred", "upgrade", "deferred"}}).c_str());
    hal::DeviceSet second;
    again.selectDevices(second);
    EXPECT_EQ(hal::FlashDeviceBase::Deferred, deferredOnly.getFlashMode());
}

TEST(SelectionXmlHandler, RefusesUnknownAndUnusableDevices) {
    TestStorageApi api;
    TestDevice device("dev-1", &api, true, true);
    TestDevice noInterface("dev-2", nullptr, true, true);
    SelectionXmlHandler handler;
    EXPECT_THROW(handler.addDevice(nullptr), SelectionXmlHandler::InvalidNullDeviceException);
    // The throwing addDevice leaves dev-2 unknown to the handler, so its row in the file cannot be
    // matched.
    EXPECT_THROW(handler.addDevice(&noInterface), SelectionXmlHandler::NullHwInterfaceException);
    handler.addDevice(&device);
    handler.parseString(
        selectionXml({{"dev-1", "upgrade", "deferred"}, {"dev-2", "upgrade", "deferred"}}).c_str());
    hal::DeviceSet selected;
    try {
        // An upgrade row with no matching device is an error, unlike the skip rows of the test
        // above.
        handler.selectDevices(selected);
        ADD_FAILURE() << "selected";
    } catch (const SelectionXmlHandler::MissingSelectionDeviceException& error) {
        EXPECT_EQ("Could not find device dev-2", error.getDetail());
        EXPECT_EQ("Error: selected device was not found", error.getMessage());
    }
}

TEST(SelectionXmlHandler, SelectsEachRoadDriveAtMostOnce) {
    Inventories inventories;
    TessaroInventory* tessaro = TessaroInventory::instance();
    // Slot 7 appears twice among the candidates, yet selection must return it once.
    tessaro->candidates = {selectedTessaroDrive("SV1", 7), selectedTessaroDrive("SV1", 8),
                           selectedTessaroDrive("SV1", 7)};
    tessaro->drives.push_back(selectedTessaroDrive("SV9", 1)); // found, but not supported
    NvmeBootInventory* nvme = NvmeBootInventory::instance();
    nvme->candidates = {nvmeDrive("S1"), nvmeDrive("S2")};

    SelectionXmlHandler handler;
    // SV1 slot 7 and NC:S2 are each listed twice with actions other than skip. Slot 8 and MC:gone
    // are skip, so neither is chosen nor reported missing, and both road selections ignore the
    // engine id.
    handler.parseString(selectionXml({
                                         {"MC:SV1,PD:1:252:7", "upgrade", "immediate"},
                                         {"NC:S2", "rewrite", "deferred"},
                                         {"MC:SV1,PD:1:252:7", "rewrite", "immediate"},
                                         {"MC:SV1,PD:1:252:8", "skip", "immediate"},
                                         {"MC:gone", "skip", "immediate"},
                                         {"NC:S2", "upgrade", "deferred"},
                                         {"engine-device", "upgrade", "deferred"},
                                     })
                            .c_str());
    TessaroInventory::DriveVector drives;
    // No devices were added: road drives come from the inventory singletons alone.
    handler.selectTessaroDrives(drives);
    ASSERT_EQ(1u, drives.size());
    EXPECT_EQ("MC:SV1,PD:1:252:7", drives[0].getDeviceId());
    // Asking again adds nothing already chosen.
    handler.selectTessaroDrives(drives);
    EXPECT_EQ(1u, drives.size());

    NvmeBootInventory::DriveVector nvmeDrives;
    handler.selectNvmeBootDrives(nvmeDrives);
    ASSERT_EQ(1u, nvmeDrives.size());
    EXPECT_EQ("NC:S2", nvmeDrives[0].getDeviceId());
}

TEST(SelectionXmlHandler, RoadDriveNotSupportedIsMissing) {
    Inventories inventories;
    // The drive is only in drives, not in candidates, so its id counts as not found.
    TessaroInventory::instance()->drives.push_back(selectedTessaroDrive("SV9", 1));
    NvmeBootInventory::instance()->candidates = {nvmeDrive("S1")};
    SelectionXmlHandler handler;
    handler.parseString(selectionXml({{"MC:SV9,PD:1:252:1", "upgrade", "immediate"},
                                      {"NC:S1 ", "upgrade", "deferred"}})
                            .c_str());
    TessaroInventory::DriveVector drives;
    try {
        handler.selectTessaroDrives(drives);
        ADD_FAILURE() << "selected";
    } catch (const SelectionXmlHandler::MissingSelectionDeviceException& error) {
        EXPECT_EQ("Could not find device MC:SV9,PD:1:252:1", error.getDetail());
    }
    // Ids are compared whole: a trailing blank makes another id.
    NvmeBootInventory::DriveVector nvmeDrives;
    try {
        handler.selectNvmeBootDrives(nvmeDrives);
        ADD_FAILURE() << "selected";
    } catch (const SelectionXmlHandler::MissingSelectionDeviceException& error) {
        EXPECT_EQ("Could not find device NC:S1 ", error.getDetail());
    }
}

TEST(SelectionXmlHandler, EmptyDeviceListSelectsNothing) {
    Inventories inventories;
    // A candidate exists, yet with no rows nothing is chosen, and none of the three selections
    // throws.
    TessaroInventory::instance()->candidates = {selectedTessaroDrive("SV1", 7)};
    SelectionXmlHandler handler;
    handler.parseString(selectionXml({}).c_str());
    hal::DeviceSet devices;
    handler.selectDevices(devices);
    TessaroInventory::DriveVector drives;
    handler.selectTessaroDrives(drives);
    NvmeBootInventory::DriveVector nvmeDrives;
    handler.selectNvmeBootDrives(nvmeDrives);
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(drives.empty());
    EXPECT_TRUE(nvmeDrives.empty());
}
