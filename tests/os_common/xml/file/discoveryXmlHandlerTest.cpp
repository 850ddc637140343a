/*
 * Checks the discovery file that DiscoveryXmlHandler writes from a parsed component file and the
 * devices handed to it. Each test parses a ComponentXmlHandler first and passes it to the
 * constructor. It then adds engine devices, road drives and user options, and calls generate
 * before reading toString. The golden test pins the whole text byte for byte. The others check
 * that device strings survive a round trip into SelectionXmlHandler, that empty input still gives
 * a complete document, how the two static text helpers behave, and which exceptions incomplete
 * input raises.
 */
#include "os_common/xml/file/discoveryXmlHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../fixtures/installerFiles.h"
#include "../../../fixtures/testDevices.h"
#include "os_common/xml/file/selectionXmlHandler.h"

using Corvane::ComponentXmlHandler;
using Corvane::DiscoveryXmlHandler;
using devicetest::TestController;
using devicetest::TestDisk;
using devicetest::TestOther;
using devicetest::TestSep;
using devicetest::TestStorageApi;
using hal::FlashDevice;

namespace {

// The valid component file as a discovery file needs it: type with three
// fields, version 2.40.
std::string componentXml(const std::string& type = "firmware:sd:hdd") {
    std::string text = installertest::componentXmlWith("firmware:sd:ctrl:a", type);
    const std::string from = " 1.20 build7";
    // std::string::replace throws std::out_of_range when the fixture text no longer holds the
    // version string, so a changed fixture fails at once instead of leaving 1.20 in place. Every
    // expected version of 2.40 below comes from this swap.
    text.replace(text.find(from), from.size(), "2.40");
    return text;
}

TessaroDriveRecord tessaroDrive() {
    TessaroDriveRecord drive;
    // Serial TS01, controller number 0, enclosure 1 and slot 2 give the expected row id
    // MC:TS01,PD:0:1:2 and its controller_id MC:TS01.
    drive.setControllerSerial("TS01");
    drive.setControllerIdNumber(0);
    drive.setEnclosureId(1);
    drive.setSlotNumber(2);
    // The expected product_id is MODEL-T: the maker prefix and all the blanks after it are
    // stripped, as TextRules shows.
    drive.setModel("QJ   MODEL-T");
    // The expected row carries 1234 as active_version and 2345 as version, not these whole
    // strings. Its takes_effect is immediate.
    drive.setFirmwareVersion("ABCD1234");
    drive.setNewFirmwareVersion("XY2345");
    drive.setAction("upgrade");
    return drive;
}

MavrelDrive nvmeBootDrive() {
    // Both constructor strings are empty. The expected id NC:NV9 and controller_id NVME
    // Adaptor:NV9 are both built from the serial alone.
    MavrelDrive drive("", "");
    drive.setSerial("NV9");
    // A model that is only the maker prefix and a blank strips to nothing, hence the empty
    // product_id in the expected row.
    drive.setModel("QJ ");
    drive.setFirmwareVersion("2.40");
    drive.setNewFirmwareVersion("2.40");
    // Runs after both versions are set; with 2.40 against 2.40, the expected row's action is
    // rewrite.
    drive.computeAction();
    return drive;
}

} // namespace

// Every kind of row: a controller, a SEP, a drive of another vendor behind a
// SAS link, one of the maker's SATA drives with a staged revision, an NVMe
// drive that activates without reset, some other device, a Tessaro drive and
// an NVMe boot drive. Device strings carry XML's special characters.
TEST(DiscoveryXml, GoldenFileWithEveryKindOfRow) {
    ComponentXmlHandler component;
    component.parseString(componentXml().c_str());
    TestStorageApi api;

    TestController controller("CTRL-1", &api, "1.50", "QJ SR-4410 <RAID>");
    // The controller is its own controller, so its row's controller_id is its own id CTRL-1.
    // Devices built with &controller show that id too, while the TestOther built without one gets
    // an empty controller_id.
    controller.controller = &controller;
    TestSep sep("CTRL-1:SEP", &api, "2.40", "SEP-A", &controller);
    TestDisk sas("DRV-SAS", &api, "9.99", FlashDevice::Disk::Sas, "OTHER 900GB", &controller);
    // A drive whose vendor is not the maker's keeps the component version 2.40 in its row, with
    // its own 9.99 as active_version.
    api.set("DRV-SAS", "PhysicalDriveAttrVendor",
            "::hal::STORAGE_API::PhysicalDriveAttrVendorValueOther");
    // Id and model carry all five XML special characters. The model also holds an already escaped
    // &amp;, which the expected row escapes again to &amp;amp; rather than passing it through.
    TestDisk sata("DRV-SATA<&>\"'", &api, "QJDA2.41", FlashDevice::Disk::Sata, "QJ  <b>&amp;",
                  &controller);
    api.set("DRV-SATA<&>\"'", "PhysicalDriveAttrVendor", api.PhysicalDriveAttrVendorValueQJ);
    // The staged revision 2.38 replaces the component version for this maker drive. Against the
    // active revision, which appears as 2.41, the action becomes downgrade.
    api.set("DRV-SATA<&>\"'", "PhysicalDriveAttrDeferredFirmware", "2.38");
    TestDisk nvme("DRV-NVME", &api, "2.40", FlashDevice::Disk::Nvme, "NVME-X", &controller);
    api.set("DRV-NVME", "PhysicalDriveAttrInterface", "ATTR_VALUE_INTERFACE_NVME_SSD");
    // Listing the drive here turns its takes_effect to immediate, while the other controller
    // drives stay deferred.
    api.activationWithoutReset.insert("DRV-NVME");
    TestOther other("OTHER-1", &api, "0.1", "BOX");
    // An immediate flash mode set on the device shows as takes_effect immediate in its row.
    other.setFlashMode(hal::FlashDeviceBase::Immediate);
    // Same id as other: the expected file has one OTHER-1 row, with version 0.1 and model BOX from
    // the device added first, so this later addDevice leaves no trace.
    TestOther duplicate("OTHER-1", &api, "9.9", "DUPLICATE");

    DiscoveryXmlHandler discovery(&component);
    // Rows come out in id order, not in this order: DRV-NVME comes before DRV-SAS, and DRV-SATA
    // sorts after DRV-SAS because T follows S. The two road drives follow, in the order they were
    // added.
    hal::DeviceSet devices{&controller, &sep, &sas, &sata, &nvme, &other};
    discovery.addDevices(devices);
    discovery.addDevice(&duplicate);
    const TessaroDriveRecord tessaro = tessaroDrive();
    discovery.addTessaroDrive(&tessaro);
    const MavrelDrive nvmeBoot = nvmeBootDrive();
    discovery.addNvmeBootDrive(&nvmeBoot);
    discovery.addUserOption("Use deferred update on selected devices", "false");
    // Every test calls generate after the last add and before toString.
    discovery.generate();

    // The document's type is the full component type, and every fw_item type is its third field,
    // hdd. Each row has an empty firmware_id, duration 18 and shared no.
    const std::string expected =
        "<qj_rom_discovery version=\"2.0.2.0\">\n"
        "\t<type value=\"firmware:sd:hdd\" />\n"
        "\t<alt_name value=\"Alt Firmware\" />\n"
        "\t<version value=\"2.40\" />\n"
        "\t<takes_effect value=\"deferred\" />\n"
        "\t<enable_device_select>true</enable_device_select>\n"
        "\t<user_options>\n"
        "\t\t<user_option name=\"Use deferred update on selected devices\" value=\"false\" />\n"
        "\t</user_options>\n"
        "\t<devices>\n"
        "\t\t<device id=\"CTRL-1\">\n"
        "\t\t\t<controller_id value=\"CTRL-1\" />\n"
        "\t\t\t<product_id value=\"SR-4410 &lt;RAID&gt;\" />\n"
        "\t\t\t<fw_item>\n"
        "\t\t\t\t<type value=\"hdd\" />\n"
        "\t\t\t\t<firmware_id value=\"\" />\n"
        "\t\t\t\t<takes_effect value=\"deferred\" />\n"
        "\t\t\t\t<version value=\"2.40\" />\n"
        "\t\t\t\t<active_version value=\"1.50\" />\n"
        "\t\t\t\t<action value=\"upgrade\" />\n"
        "\t\t\t\t<duration value=\"18\" />\n"
        "\t\t\t\t<shared value=\"no\" />\n"
        "\t\t\t</fw_item>\n"
        "\t\t</device>\n"
        "\t\t<device id=\"CTRL-1:SEP\">\n"
        "\t\t\t<controller_id value=\"CTRL-1\" />\n"
        "\t\t\t<product_id value=\"SEP-A\" />\n"
        "\t\t\t<fw_item>\n"
        "\t\t\t\t<type value=\"hdd\" />\n"
        "\t\t\t\t<firmware_id value=\"\" />\n"
        "\t\t\t\t<takes_effect value=\"deferred\" />\n"
        "\t\t\t\t<version value=\"2.40\" />\n"
        "\t\t\t\t<active_version value=\"2.40\" />\n"
        "\t\t\t\t<action value=\"rewrite\" />\n"
        "\t\t\t\t<duration value=\"18\" />\n"
        "\t\t\t\t<shared value=\"no\" />\n"
        "\t\t\t</fw_item>\n"
        "\t\t</device>\n"
        "\t\t<device id=\"DRV-NVME\">\n"
        "\t\t\t<controller_id value=\"CTRL-1\" />\n"
        "\t\t\t<product_id value=\"NVME-X\" />\n"
        "\t\t\t<fw_item>\n"
        "\t\t\t\t<type value=\"hdd\" />\n"
        "\t\t\t\t<firmware_id value=\"\" />\n"
        "\t\t\t\t<takes_effect value=\"immediate\" />\n"
        "\t\t\t\t<version value=\"2.40\" />\n"
        "\t\t\t\t<active_version value=\"2.40\" />\n"
        "\t\t\t\t<action value=\"rewrite\" />\n"
        "\t\t\t\t<duration value=\"18\" />\n"
        "\t\t\t\t<shared value=\"no\" />\n"
        "\t\t\t</fw_item>\n"
        "\t\t</device>\n"
        "\t\t<device id=\"DRV-SAS\">\n"
        "\t\t\t<controller_id value=\"CTRL-1\" />\n"
        "\t\t\t<product_id value=\"OTHER 900GB\" />\n"
        "\t\t\t<fw_item>\n"
        "\t\t\t\t<type value=\"hdd\" />\n"
        "\t\t\t\t<firmware_id value=\"\" />\n"
        "\t\t\t\t<takes_effect value=\"deferred\" />\n"
        "\t\t\t\t<version value=\"2.40\" />\n"
        "\t\t\t\t<active_version value=\"9.99\" />\n"
        "\t\t\t\t<action value=\"upgrade\" />\n"
        "\t\t\t\t<duration value=\"18\" />\n"
        "\t\t\t\t<shared value=\"no\" />\n"
        "\t\t\t</fw_item>\n"
        "\t\t</device>\n"
        "\t\t<device id=\"DRV-SATA&lt;&amp;&gt;&quot;&apos;\">\n"
        "\t\t\t<controller_id value=\"CTRL-1\" />\n"
        "\t\t\t<product_id value=\"&lt;b&gt;&amp;amp;\" />\n"
        "\t\t\t<fw_item>\n"
        "\t\t\t\t<type value=\"hdd\" />\n"
        "\t\t\t\t<firmware_id value=\"\" />\n"
        "\t\t\t\t<takes_effect value=\"deferred\" />\n"
        "\t\t\t\t<version value=\"2.38\" />\n"
        "\t\t\t\t<active_version value=\"2.41\" />\n"
        "\t\t\t\t<action value=\"downgrade\" />\n"
        "\t\t\t\t<duration value=\"18\" />\n"
        "\t\t\t\t<shared value=\"no\" />\n"
        "\t\t\t</fw_item>\n"
        "\t\t</device>\n"
        "\t\t<device id=\"OTHER-1\">\n"
        "\t\t\t<controller_id value=\"\" />\n"
        "\t\t\t<product_id value=\"BOX\" />\n"
        "\t\t\t<fw_item>\n"
        "\t\t\t\t<type value=\"hdd\" />\n"
        "\t\t\t\t<firmware_id value=\"\" />\n"
        "\t\t\t\t<takes_effect value=\"immediate\" />\n"
        "\t\t\t\t<version value=\"2.40\" />\n"
        "\t\t\t\t<active_version value=\"0.1\" />\n"
        "\t\t\t\t<action value=\"upgrade\" />\n"
        "\t\t\t\t<duration value=\"18\" />\n"
        "\t\t\t\t<shared value=\"no\" />\n"
        "\t\t\t</fw_item>\n"
        "\t\t</device>\n"
        "\t\t<device id=\"MC:TS01,PD:0:1:2\">\n"
        "\t\t\t<controller_id value=\"MC:TS01\" />\n"
        "\t\t\t<product_id value=\"MODEL-T\" />\n"
        "\t\t\t<fw_item>\n"
        "\t\t\t\t<type value=\"hdd\" />\n"
        "\t\t\t\t<firmware_id value=\"\" />\n"
        "\t\t\t\t<takes_effect value=\"immediate\" />\n"
        "\t\t\t\t<version value=\"2345\" />\n"
        "\t\t\t\t<active_version value=\"1234\" />\n"
        "\t\t\t\t<action value=\"upgrade\" />\n"
        "\t\t\t\t<duration value=\"18\" />\n"
        "\t\t\t\t<shared value=\"no\" />\n"
        "\t\t\t</fw_item>\n"
        "\t\t</device>\n"
        "\t\t<device id=\"NC:NV9\">\n"
        "\t\t\t<controller_id value=\"NVME Adaptor:NV9\" />\n"
        "\t\t\t<product_id value=\"\" />\n"
        "\t\t\t<fw_item>\n"
        "\t\t\t\t<type value=\"hdd\" />\n"
        "\t\t\t\t<firmware_id value=\"\" />\n"
        "\t\t\t\t<takes_effect value=\"deferred\" />\n"
        "\t\t\t\t<version value=\"2.40\" />\n"
        "\t\t\t\t<active_version value=\"2.40\" />\n"
        "\t\t\t\t<action value=\"rewrite\" />\n"
        "\t\t\t\t<duration value=\"18\" />\n"
        "\t\t\t\t<shared value=\"no\" />\n"
        "\t\t\t</fw_item>\n"
        "\t\t</device>\n"
        "\t</devices>\n"
        "</qj_rom_discovery>\n";
    // Compared as one string, so tabs, newlines and the blank before each /> are all part of what
    // is checked.
    EXPECT_EQ(expected, discovery.toString());
}

// Device strings are outside text: what the file says must read back exactly,
// and a selection file built from it must name the same device.
TEST(DiscoveryXml, HostileIdAndModelReadBack) {
    ComponentXmlHandler component;
    component.parseString(componentXml().c_str());
    TestStorageApi api;
    // Written unescaped, this id would close its own attribute and open a second device element.
    // The model starts with blanks and contains the CDATA end marker.
    const std::string id = "DRV\"/><device id=\"X&amp;'<";
    const std::string model = "  <model> & \"quoted\" 'single' ]]>";
    TestDisk drive(id, &api, "2.40", FlashDevice::Disk::Sata, model);

    DiscoveryXmlHandler discovery(&component);
    discovery.addDevice(&drive);
    discovery.generate();
    const std::string text = discovery.toString();

    Xml::XmlHandlerBase readBack;
    readBack.parseString(text.c_str());
    // A single child shows that the id did not break out into a second device element.
    ASSERT_EQ(1u, readBack.getElement("devices")->getChildren().size());
    EXPECT_EQ(id, readBack.getElement("devices/device")->getAttributeText("id"));
    EXPECT_EQ(model, readBack.getElement("devices/device/product_id")->getAttributeText("value"));

    Corvane::SelectionXmlHandler selection;
    selection.parseString(text.c_str());
    // The decoy's id is the real id cut at its first quote, where an unescaped attribute would
    // end. The selection must match the whole id and pick only the real drive.
    TestDisk decoy("DRV", &api, "2.40", FlashDevice::Disk::Sata);
    // Devices are added here after parsing, and selectDevices still matches them.
    selection.addDevice(&decoy);
    selection.addDevice(&drive);
    hal::DeviceSet selected;
    selection.selectDevices(selected);
    ASSERT_EQ(1u, selected.size());
    EXPECT_EQ(&drive, *selected.begin());
}

TEST(DiscoveryXml, ComponentWithoutDevices) {
    ComponentXmlHandler component;
    // A one-field type gives the document takes_effect immediate, where the three-field type of
    // the golden test gives deferred.
    component.parseString(componentXml("firmware").c_str());
    DiscoveryXmlHandler discovery(&component);
    discovery.generate();
    const std::string text = discovery.toString();
    EXPECT_NE(std::string::npos, text.find("<takes_effect value=\"immediate\" />"));
    // With no devices and no user options, both lists are still written, as empty self-closing
    // elements.
    EXPECT_NE(std::string::npos, text.find("<devices />"));
    EXPECT_NE(std::string::npos, text.find("<user_options />"));
}

TEST(DiscoveryXml, TextRules) {
    struct Case {
        std::string text, stripped;
    };
    // The prefix is exactly QJ followed by at least one blank, and all blanks after it go too.
    // Lower case, a letter right after QJ, or QJ alone leaves the text unchanged.
    for (const Case& c : std::vector<Case>{{"QJ ", ""},
                                           {"QJ    ", ""},
                                           {"QJ  EG0900", "EG0900"},
                                           {"qj EG0900", "qj EG0900"},
                                           {"QJX1", "QJX1"},
                                           {"QJ", "QJ"},
                                           {"", ""}}) {
        EXPECT_EQ(c.stripped, DiscoveryXmlHandler::stripMakerPrefix(c.text)) << c.text;
    }
    // With fewer than three colon-separated fields the text comes back whole. Otherwise the third
    // field is returned even when empty: a::b gives b, and :: gives the empty third field.
    for (const Case& c : std::vector<Case>{{"firmware", "firmware"},
                                           {"a:b", "a:b"},
                                           {"a::b", "b"},
                                           {"firmware:sd:hdd:x", "hdd"},
                                           {"::", ""}}) {
        EXPECT_EQ(c.stripped, DiscoveryXmlHandler::deviceTypeOf(c.text)) << c.text;
    }
}

TEST(DiscoveryXml, RefusesIncompleteInput) {
    ComponentXmlHandler empty;
    // A component handler that never parsed anything lacks the tags the constructor reads, so
    // construction itself throws.
    EXPECT_THROW(DiscoveryXmlHandler{&empty},
                 DiscoveryXmlHandler::ComponentXmlHandlerMissingTagException);

    ComponentXmlHandler component;
    component.parseString(componentXml().c_str());
    DiscoveryXmlHandler discovery(&component);
    // Built with no storage API, which addDevice refuses below.
    TestOther detached("NO-API", nullptr, "1.0");
    EXPECT_THROW(discovery.addDevice(nullptr), DiscoveryXmlHandler::InvalidNullDeviceException);
    EXPECT_THROW(discovery.addDevice(&detached), DiscoveryXmlHandler::NullHwInterfaceException);
    EXPECT_THROW(discovery.addTessaroDrive(nullptr),
                 DiscoveryXmlHandler::InvalidNullDeviceException);
    // An empty directory name is refused as soon as it is added.
    EXPECT_THROW(discovery.addFirmwareDirectory(""),
                 DiscoveryXmlHandler::InvalidFirmwareDirectoryException);
}
