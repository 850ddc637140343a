/*
 * Checks how a device node derives its kind, identity strings and health from attributes held in a
 * TestStorageApi. The kind comes from comparing the type attribute with the identifiers' current
 * texts. Firmware, model, product id, serial and status are then read from attributes chosen by
 * that kind. Each case sets one node's type and attributes by short name, builds a FlashDeviceBase
 * over the API and checks the derived values.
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

TEST(DeviceKind, KindFromTheTypeText) {
    struct Case {
        const char* typeShortName;
        std::int32_t kind;
    };
    // Adapter type values map to HBA kinds just as the generic type does; an adapter type or a
    // status value with no kind of its own falls to Unknown.
    const std::vector<Case> cases = {
        {"HbaAttrNameType", DeviceBase::GenericHba},
        {"HbaAttrAdapterTypeValueGeneric", DeviceBase::GenericHba},
        {"HbaAttrAdapterTypeValueCsmi", DeviceBase::CsmiHba},
        {"HbaAttrAdapterTypeValueNVMe", DeviceBase::NvmeHba},
        {"CtrlAttrNameType", DeviceBase::Controller},
        {"ExpanderAttrNameType", DeviceBase::Expander},
        {"EnclosureAttrNameType", DeviceBase::Enclosure},
        {"DriveCageAttrNameType", DeviceBase::DriveCage},
        {"PhysicalDriveAttrNameType", DeviceBase::PhysicalDrive},
        {"SEPAttrNameType", DeviceBase::Sep},
        {"NonRavelinDriveAttrNameType", DeviceBase::NonArrayPhysicalDrive},
        {"PhysicalDrive4knAttrNameType", DeviceBase::PhysicalDrive4K},
        {"ArrayAttrNameType", DeviceBase::Array},
        {"LunAttrNameType", DeviceBase::LogicalDrive},
        {"MirrorGroupAttrNameType", DeviceBase::MirrorGroup},
        {"ParityGroupAttrNameType", DeviceBase::ParityGroup},
        {"PortAttrNameType", DeviceBase::Port},
        {"HbaAttrAdapterTypeValueRavelin", DeviceBase::Unknown},
        {"CtrlAttrStatusValueOk", DeviceBase::Unknown},
    };
    for (const Case& c : cases) {
        TestStorageApi api;
        api.setType("D", c.typeShortName);
        Node node("D", &api);
        EXPECT_EQ(c.kind, node.getDeviceType()) << c.typeShortName;
        EXPECT_EQ(DeviceBase::isControllerKind(c.kind), node.isController()) << c.typeShortName;
        // isOfType holds for the derived kind even when that kind is Unknown.
        EXPECT_TRUE(node.isOfType(c.kind));
    }

    TestStorageApi api;
    // A trailing space breaks the match, because the type text is compared whole rather than
    // trimmed.
    api.set("D", "AttrType", api.CtrlAttrNameType + " ");
    EXPECT_EQ(DeviceBase::Unknown, Node("D", &api).getDeviceType());
    // Kinds are compared with the identifiers' current texts.
    api.rebindIdentifier("CtrlAttrNameType", "ATTR_VALUE_TYPE_CONTROLLER");
    api.set("D", "AttrType", "ATTR_VALUE_TYPE_CONTROLLER");
    EXPECT_EQ(DeviceBase::Controller, Node("D", &api).getDeviceType());
    // A node with no interface has nothing to read and comes out Unknown.
    EXPECT_EQ(DeviceBase::Unknown, Node("D", nullptr).getDeviceType());
}

TEST(DeviceKind, FirmwareModelProductAndSerial) {
    struct Case {
        const char* type;
        std::vector<std::pair<const char*, const char*>> attributes;
        const char* firmware;
        const char* model;
        const char* productId;
        const char* serial;
    };
    // Worked examples: " ABCDEFGH " is trimmed to eight characters and its halves swapped to
    // EFGHABCD, while " 12AB34 " is only trimmed and "1234567" is kept as is. A drive model drops
    // its first blank-separated word and trailing blanks and tab, and a model with no blank is
    // kept whole. An array reads no firmware from CtrlAttrFirmware, though an adapter does.
    const std::vector<Case> cases = {
        {"CtrlAttrNameType",
         {{"CtrlAttrFirmware", "1.50"},
          {"CtrlAttrMarketName", "Array 440"},
          {"CtrlAttrSubSystemIdHex", " ABCDEFGH "}},
         "1.50",
         "Array 440",
         "EFGHABCD",
         ""},
        {"CtrlAttrNameType", {{"CtrlAttrSubSystemIdHex", " 12AB34 "}}, "", "", "12AB34", ""},
        {"CtrlAttrNameType", {{"CtrlAttrSubSystemIdHex", "1234567"}}, "", "", "1234567", ""},
        // Adapters read their firmware through the controller identifier.
        {"HbaAttrAdapterTypeValueCsmi",
         {{"CtrlAttrFirmware", "3.1"},
          {"HbaAttrMarketName", "HBA 9"},
          {"HbaAttrPciDeviceID", " 0x0F0E "}},
         "3.1",
         "HBA 9",
         " 0x0F0E ",
         ""},
        {"PhysicalDriveAttrNameType",
         {{"PhysicalDriveAttrFirmware", "QJB1"},
          {"PhysicalDriveAttrModel", "QJ    MB2000 \t"},
          {"PhysicalDriveAttrSerialNumber", "S1"}},
         "QJB1",
         "MB2000",
         "MB2000",
         "S1"},
        {"NonRavelinDriveAttrNameType",
         {{"PhysicalDriveAttrModel", "NOBLANK"}},
         "",
         "NOBLANK",
         "NOBLANK",
         ""},
        {"SEPAttrNameType",
         {{"SEPAttrFirmware", "2.4"}, {"SEPAttrProduct", "SEP-A"}},
         "2.4",
         "SEP-A",
         "SEP-A",
         ""},
        {"EnclosureAttrNameType",
         {{"EnclosureAttrFirmware", "0.9"}, {"EnclosureAttrMarketName", "Box 12"}},
         "0.9",
         "Box 12",
         "Box 12",
         ""},
        {"ExpanderAttrNameType", {{"ExpanderAttrFirmware", "7"}}, "7", "", "", ""},
        {"DriveCageAttrNameType", {{"DriveCageAttrFirmware", "8"}}, "8", "", "", ""},
        {"ArrayAttrNameType", {{"CtrlAttrFirmware", "1"}}, "", "", "", ""},
    };
    for (const Case& c : cases) {
        TestStorageApi api;
        api.setType("D", c.type);
        for (const auto& attribute : c.attributes) {
            api.set("D", attribute.first, attribute.second);
        }
        Node node("D", &api);
        EXPECT_EQ(c.firmware, node.getFirmwareVersion()) << c.type;
        EXPECT_EQ(c.model, node.getModelName()) << c.type;
        EXPECT_EQ(c.productId, node.getProductId()) << c.type;
        EXPECT_EQ(c.serial, node.getSerialNumber()) << c.type;
    }
}

TEST(DeviceKind, StatusVerdictAndText) {
    TestStorageApi names;
    struct Case {
        const char* type;
        const char* statusShortName;
        std::string status;
        bool good;
        std::string text;
    };
    const std::string driveOk = names.PhysicalDriveAttrStatusValueOk;
    const std::string predictive = names.PhysicalDriveAttrStatusValuePredictiveFailure;
    const std::string arrayOk = names.ArrayAttrStatusValueOk;
    // A drive's predictive failure still counts as good. Status texts are compared whole, so "OK "
    // or a trailing space fails, while a LUN with a blank status is good and keeps its text raw.
    // Ports and mirror and parity groups report good with empty text whatever the attribute set
    // here, and a node of unknown kind reports good with "UNKNOWN DEVICE".
    const std::vector<Case> cases = {
        {"PhysicalDriveAttrNameType", "PhysicalDriveAttrStatus", predictive, true, predictive},
        {"PhysicalDrive4knAttrNameType", "PhysicalDriveAttrStatus", "FAILED", false, "FAILED"},
        {"ArrayAttrNameType", "ArrayAttrStatus", arrayOk, true, arrayOk},
        {"ArrayAttrNameType", "ArrayAttrStatus", arrayOk + " ", false, arrayOk + " "},
        // No status at all counts as good.
        {"LunAttrNameType", "LunAttrStatus", " \t", true, " \t"},
        {"HbaAttrAdapterTypeValueNVMe", "HbaAttrStatus", names.HbaAttrStatusValueOk, true,
         names.HbaAttrStatusValueOk},
        {"SEPAttrNameType", "SEPAttrStatus", "OK ", false, "OK "},
        {"PortAttrNameType", "PortAttrName", "BAD", true, ""},
        {"MirrorGroupAttrNameType", "MirrorGroupAttrType", "BAD", true, ""},
        {"ParityGroupAttrNameType", "ParityGroupAttrType", "BAD", true, ""},
        {"CtrlAttrStatusValueOk", "CtrlAttrStatus", "BAD", true, "UNKNOWN DEVICE"},
    };
    for (const Case& c : cases) {
        TestStorageApi api;
        api.setType("D", c.type);
        api.set("D", c.statusShortName, c.status);
        Node node("D", &api);
        // text starts as "stale" to show that getStatus overwrites it in every case, even with an
        // empty string.
        std::string text = "stale";
        EXPECT_EQ(c.good, node.getStatus(text)) << c.type << " [" << c.status << "]";
        EXPECT_EQ(c.text, text) << c.type;
        EXPECT_EQ(c.good, node.checkStatus()) << c.type;
    }
}

TEST(DeviceKind, ControllerStatusCarriesItsStateWhenNotOk) {
    TestStorageApi api;
    api.setType("C", "CtrlAttrNameType");
    // The state and cache attributes are set from the start but appear only once the status is
    // something other than OK.
    api.set("C", "CtrlAttrState", "Cache problem");
    api.set("C", "CtrlCacheAttrStatus", "Failed");
    api.set("C", "CtrlCacheAttrState", "Disabled");
    Node controller("C", &api);
    std::string text;
    // With no status attribute at all, the controller counts as good and its status text is empty.
    EXPECT_TRUE(controller.getStatus(text));
    EXPECT_EQ("", controller.getControllerStatusText());

    api.set("C", "CtrlAttrStatus", api.CtrlAttrStatusValueOk);
    EXPECT_EQ(api.CtrlAttrStatusValueOk, controller.getControllerStatusText());
    EXPECT_TRUE(controller.getStatus(text));

    api.set("C", "CtrlAttrStatus", "Degraded");
    // Each label is padded to 20 columns: "State:" plus 14 blanks, "Cache Status:" plus 7 and
    // "Cache State:" plus 8, each on its own line below the status.
    const std::string expected = "Degraded\n"
                                 "State:              Cache problem\n"
                                 "Cache Status:       Failed\n"
                                 "Cache State:        Disabled";
    EXPECT_EQ(expected, controller.getControllerStatusText());
    EXPECT_FALSE(controller.getStatus(text));
    EXPECT_EQ(expected, text);

    api.setType("E", "EnclosureAttrNameType");
    // Only a controller carries this text; an enclosure gives an empty one.
    EXPECT_EQ("", Node("E", &api).getControllerStatusText());
}
