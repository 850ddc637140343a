/*
 * Exercises how flash device nodes turn attributes held in a TestStorageApi into text: one-line
 * descriptions chosen by device type, labelled print blocks per kind, a tree dump that nests
 * children by tab and lists associates, and byte escaping. Attributes are written with setType and
 * setAll before a node is made over the same id. Linking nodes with addChild or addAssociate
 * changes what print and printTree emit, so each test makes its links before the check that
 * depends on them.
 */
#include "os_common/hal/deviceBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../fixtures/testDevices.h"
#include "os_common/hal/flashDeviceBase.h"

using devicetest::TestStorageApi;
using hal::DeviceBase;
using Node = hal::FlashDeviceBase;

namespace {

// Writes each name/value pair onto the device id in list order, so a case can state its attributes
// as a literal list.
void setAll(TestStorageApi& api, const std::string& id,
            const std::vector<std::pair<const char*, std::string>>& attributes) {
    for (const auto& attribute : attributes) {
        api.set(id, attribute.first, attribute.second);
    }
}

} // namespace

// Unset attributes render as empty text, so a drive with only a bay reads "Drive ::4" with empty
// port and box. The cases also show a serial number, when set, taking the place of the
// port:box:bay location.
TEST(DevicePrint, Descriptions) {
    TestStorageApi api;
    struct Case {
        const char* type;
        std::vector<std::pair<const char*, std::string>> attributes;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"PhysicalDriveAttrNameType",
         {{"PhysicalDriveAttrPort", "1I"},
          {"PhysicalDriveAttrBox", "1"},
          {"PhysicalDriveAttrBay", "3"}},
         "Drive 1I:1:3"},
        {"NonRavelinDriveAttrNameType", {{"PhysicalDriveAttrSerialNumber", "SN9"}}, "Drive SN9"},
        {"NonRavelinDriveAttrNameType", {{"PhysicalDriveAttrBay", "4"}}, "Drive ::4"},
        {"PhysicalDrive4knAttrNameType", {{"PhysicalDriveAttrBay", "2"}}, "4k Blocksize Drive ::2"},
        {"ExpanderAttrNameType",
         {{"ExpanderAttrPort", "2E"}, {"ExpanderAttrBox", "5"}},
         "Expander 2E:5"},
        {"SEPAttrNameType", {{"SEPAttrProduct", "Backplane"}}, "SEP Backplane"},
        {"EnclosureAttrNameType", {{"EnclosureAttrProduct", "Shelf"}}, "Enclosure Shelf"},
        {"DriveCageAttrNameType",
         {{"DriveCageAttrBus", "0"}, {"DriveCageAttrPort", "1"}},
         "Drive Cage 0 Attached to Port 1"},
        {"HbaAttrNameType",
         {{"HbaAttrMarketName", "HBA 9"}, {"HbaAttrSlot", "3"}},
         "Generic HBA HBA 9 in Slot 3"},
        {"HbaAttrAdapterTypeValueCsmi",
         {{"HbaAttrMarketName", "C"}, {"HbaAttrSlot", "1"}},
         "CSMI HBA C in Slot 1"},
        {"HbaAttrAdapterTypeValueNVMe",
         {{"HbaAttrMarketName", "N"}, {"HbaAttrSlot", "2"}},
         "NVME HBA N in Slot 2"},
        {"CtrlAttrNameType",
         {{"CtrlAttrMarketName", "Array 440"}, {"CtrlAttrSlot", "0"}},
         "Array 440 in Slot 0"},
        {"ArrayAttrNameType", {{"ArrayAttrName", "A"}}, "Array A"},
        {"LunAttrNameType", {{"LunAttrNumber", "1"}, {"LunAttrName", "boot"}}, "LUN 1 (boot)"},
        {"MirrorGroupAttrNameType", {{"MirrorGroupAttrNumber", "0"}}, "Mirror Group 0"},
        {"ParityGroupAttrNameType", {{"ParityGroupAttrNumber", "1"}}, "Parity Group 1"},
        {"PortAttrNameType", {{"PortAttrName", "1I"}}, "Port 1I"},
    };
    for (const Case& c : cases) {
        // A fresh interface per case keeps one case's attributes out of the next, since every case
        // reuses the id "D".
        TestStorageApi one;
        one.setType("D", c.type);
        setAll(one, "D", c.attributes);
        EXPECT_EQ(c.expected, Node("D", &one).getDescription()) << c.type;
    }
    // The type is set through the raw AttrType attribute to a name no case knows. The description
    // falls back to that name in angle brackets, with its control byte escaped as <1>, and print()
    // adds no field lines for it.
    api.set("U", "AttrType", "ODD\x01");
    Node unknown("U", &api);
    EXPECT_EQ("<ODD<1>>", unknown.getDescription());
    EXPECT_EQ("<ODD<1>>", unknown.print());
}

// Before addChild the drive has no parent, so its heading has no suffix and both controller lines
// read UNKNOWN.
TEST(DevicePrint, DriveBlockWithItsController) {
    TestStorageApi api;
    api.setType("C", "CtrlAttrNameType");
    setAll(
        api, "C",
        {{"CtrlAttrMarketName", "Array 440"}, {"CtrlAttrSlot", "0"}, {"CtrlAttrImmediate", "0"}});
    api.setType("D", "PhysicalDrive4knAttrNameType");
    // Buffer-mode values are given in decimal and printed as lowercase hex: 17 becomes 0x11 and
    // 255 becomes 0xff. The fixture's vendor value prints as QJX, and the unset FFWDL half of
    // FFWDL/TFWDL reads 0.
    setAll(api, "D",
           {{"PhysicalDriveAttrSerialNumber", "SN1"},
            {"PhysicalDriveAttrWWID", "5000"},
            {"PhysicalDriveAttrModel", "QJ  MB2000"},
            {"PhysicalDriveAttrInterface", "SAS"},
            {"PhysicalDriveAttrType", "Data"},
            {"PhysicalDriveAttrFirmware", "QJB1"},
            {"PhysicalDriveAttrVendor", api.PhysicalDriveAttrVendorValueQJ},
            {"PhysicalDriveAttrImmediate", "1"},
            {"PhysicalDriveAttrTFWDL", "1"},
            {"PhysicalDriveAttrSPCRev", "5"},
            {"PhysicalDriveAttrFastWrBufModes", "17"},
            {"PhysicalDriveAttrSuppWrBufModes", "255"},
            {"PhysicalDriveAttrStatus", "OK"}});
    Node controller("C", &api), drive("D", &api);
    // The body is the same in both prints; only the heading and the two trailing controller lines
    // depend on the parent. Unset fields print empty, except Pending Firmware, which reads N/A.
    const std::string block = "\tID:               D\n"
                              "\tWWID:             5000\n"
                              "\tModel:            QJ  MB2000\n"
                              "\tType:             SAS\n"
                              "\tDrive Type:       Data\n"
                              "\tFirmware:         QJB1\n"
                              "\tPending Firmware: N/A\n"
                              "\tVendor:           QJX\n"
                              "\tImmediate:        1\n"
                              "\tFFWDL/TFWDL:      0/1\n"
                              "\tSPC Revision:     5\n"
                              "\tActivateUcode:    \n"
                              "\tPOA Support:      \n"
                              "\tHRA Support:      \n"
                              "\tDeviceBufSize:    \n"
                              "\tFastWrBufModes:   0x11\n"
                              "\tSuppWrBufModes:   0xff\n"
                              "\tSerial Number:    SN1\n"
                              "\tStatus:           OK\n";
    EXPECT_EQ("4k Blocksize Drive SN1\n" + block + "\tController:       UNKNOWN\n" +
                  "\tCtrl Immediate:   UNKNOWN\n",
              drive.print());

    // Once the drive is the controller's child, its heading gains the controller's description in
    // parentheses, and Ctrl Immediate takes CtrlAttrImmediate (0).
    controller.addChild(&drive);
    EXPECT_EQ("4k Blocksize Drive SN1 (Array 440 in Slot 0)\n" + block +
                  "\tController:       Array 440 in Slot 0\n" + "\tCtrl Immediate:   0\n",
              drive.print());
}

// Controller labels use two widths. ID and Firmware pad to one column, Immediate through Status
// pad to the wider column set by "Pending Controller Mode:", and State and the cache lines go back
// to the narrower one. Firmware joins version and build with "b": 1.50 and 7 give 1.50b7.
TEST(DevicePrint, ControllerBlockIndentsItsStateLines) {
    TestStorageApi api;
    api.setType("C", "CtrlAttrNameType");
    setAll(api, "C",
           {{"CtrlAttrMarketName", "Array 440"},
            {"CtrlAttrSlot", "0"},
            {"CtrlAttrFirmware", "1.50"},
            {"CtrlAttrFirmwareBuild", "7"},
            {"CtrlAttrDriverName", "drv"},
            {"CtrlAttrDriverVersion", "2.0"},
            {"CtrlAttrSubSystemIdHex", "ABCDEFGH"},
            {"CtrlAttrStatus", "Degraded"},
            {"CtrlAttrState", "Cache problem"}});
    Node controller("C", &api);
    EXPECT_EQ("Array 440 in Slot 0\n"
              "\tID:                 C\n"
              "\tFirmware:           1.50b7\n"
              "\tImmediate:               \n"
              "\tController Mode:         \n"
              "\tPending Controller Mode: \n"
              "\tFlash Direct:            \n"
              "\tZMR:                     \n"
              "\tDriver:                  drv v2.0\n"
              "\tSerial Number:           \n"
              "\tSubsystem ID:            ABCDEFGH\n"
              "\tStatus:                  Degraded\n"
              "\tState:              Cache problem\n"
              "\tCache Status:       \n"
              "\tCache State:        \n",
              controller.print());

    // An HBA on the same interface prints a shorter block with its own padding. Its firmware joins
    // the same two attributes with a dot: 3 and 2 give 3.2.
    api.setType("H", "HbaAttrAdapterTypeValueCsmi");
    setAll(api, "H",
           {{"HbaAttrName", "hba0"},
            {"HbaAttrMarketName", "C"},
            {"HbaAttrSlot", "1"},
            {"CtrlAttrFirmware", "3"},
            {"CtrlAttrFirmwareBuild", "2"}});
    EXPECT_EQ("CSMI HBA C in Slot 1\n"
              "\tName:     hba0\n"
              "\tID:       H\n"
              "\tFirmware: 3.2\n"
              "\tStatus:   \n",
              Node("H", &api).print());
}

TEST(DevicePrint, TreeWithAssociatesAndEscapedBytes) {
    TestStorageApi api;
    api.setType("C", "CtrlAttrNameType");
    setAll(api, "C", {{"CtrlAttrMarketName", "Ctl"}, {"CtrlAttrSlot", "1"}});
    api.setType("C:E", "EnclosureAttrNameType");
    setAll(api, "C:E", {{"EnclosureAttrProduct", "Shelf"}});
    api.setType("C:E:D", "SEPAttrNameType");
    setAll(api, "C:E:D", {{"SEPAttrProduct", "P"}, {"SEPAttrMarketName", "M\x07\xC3x\t"}});
    api.setType("C:P", "PortAttrNameType");
    setAll(api, "C:P", {{"PortAttrName", "1I"}});

    // The root has an empty id and no interface; in the tree its line is empty, and each level
    // below it adds one tab.
    Node root("", nullptr), controller("C", &api), enclosure("C:E", &api), sep("C:E:D", &api);
    Node port("C:P", &api);
    root.addChild(&controller);
    controller.addChild(&enclosure);
    enclosure.addChild(&sep);
    // The port is added first, yet the associate block lists the enclosure first: associates come
    // out ordered by id, and "C:E" sorts before "C:P".
    sep.addAssociate(&port);
    sep.addAssociate(&enclosure);

    // Starting from "old" shows that printTree replaces the string rather than appending to it.
    std::string text = "old";
    root.printTree(text);
    // With no status set, the Status line ends at its colon and no State or cache lines follow.
    // The SEP's heading carries the controller found two levels up. Its model's bell and high byte
    // are escaped, while the tab stays.
    EXPECT_EQ("\n"
              "\tCtl in Slot 1\n"
              "\t\tID:                 C\n"
              "\t\tFirmware:           \n"
              "\t\tImmediate:               \n"
              "\t\tController Mode:         \n"
              "\t\tPending Controller Mode: \n"
              "\t\tFlash Direct:            \n"
              "\t\tZMR:                     \n"
              "\t\tDriver:                   v\n"
              "\t\tSerial Number:           \n"
              "\t\tSubsystem ID:            \n"
              "\t\tStatus:\n"
              "\t\tEnclosure Shelf (Ctl in Slot 1)\n"
              "\t\t\tID:            C:E\n"
              "\t\t\tBox:           \n"
              "\t\t\tPort:          \n"
              "\t\t\tModel:         \n"
              "\t\t\tProduct:       Shelf\n"
              "\t\t\tVendor:        \n"
              "\t\t\tFirmware:      \n"
              "\t\t\tSerial Number: \n"
              "\t\t\tLocation:      \n"
              "\t\t\tStatus:        \n"
              "\t\t\tFan Status:    \n"
              "\t\t\tPSU Status:    \n"
              "\t\t\tTemp Status:\n"
              "\t\t\tSEP P (Ctl in Slot 1)\n"
              "\t\t\t\tID:       C:E:D\n"
              "\t\t\t\tBox:      \n"
              "\t\t\t\tPort:     \n"
              "\t\t\t\tDevice:   \n"
              "\t\t\t\tModel:    M<7><-61>x\t\n"
              "\t\t\t\tType:     \n"
              "\t\t\t\tProduct:  P\n"
              "\t\t\t\tVendor:   \n"
              "\t\t\t\tFirmware: \n"
              "\t\t\t\tWWID:     \n"
              "\t\t\t\tStatus:\n"
              "\t\t\t===== ASSOCIATES =====\n"
              "\t\t\tEnclosure Shelf (Ctl in Slot 1)\n"
              "\t\t\tPort 1I (Ctl in Slot 1)\n"
              "\t\t\t=== END ASSOCIATES ===\n",
              text);

    // A node without associates prints no block; the root's line is empty.
    enclosure.printTree(text);
    // Printed from the enclosure, the SEP sits one level deep, so the lines after its associate
    // header carry one tab, not two.
    EXPECT_EQ(std::string::npos, text.find("ASSOCIATES =====\n\t\t"));
    // The node printTree starts from is printed at no indent, heading first, with its fields one
    // tab in.
    EXPECT_EQ(0u, text.find("Enclosure Shelf (Ctl in Slot 1)\n\tID:"));
}

// Bytes are read as signed chars: 0xC3 is 195, printed as 195 - 256 = -61, and 0xFF prints as -1,
// while 0x7F stays 127. The length 11 is passed so the trailing NUL is kept and printed as <0>; a
// plain literal would stop before it.
TEST(DevicePrint, EscapingKeepsWhiteSpaceAndSignsHighBytes) {
    EXPECT_EQ("a\t\n\r b<7><-61><-1><127><0>",
              DeviceBase::escape(std::string("a\t\n\r b\x07\xC3\xFF\x7F\0", 11)));
}
