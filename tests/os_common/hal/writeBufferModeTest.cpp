/*
 * Tests how a Disk chooses write-buffer modes for flashing firmware, and when it may flash through
 * its array controller, using attributes stored in a TestStorageApi. DriveFixture builds a drive,
 * a controller and a port on one api, fills their attributes from a DriveSetup row, and links the
 * drive to the controller as its child or to the port as an associate. The first test checks that
 * collectWriteBufferModes, countWriteBufferModes, supportsRuvadEzoe and getWriteBufferModes agree
 * on each row's expected list for mode 0 (immediate) or 1 (deferred). The second test checks
 * canFlashThroughController for both modes across controller, port and drive-type settings.
 */
#include "os_common/hal/flashDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../../fixtures/testDevices.h"

namespace hal {
// Readable lists in failure messages.
void PrintTo(const FlashDevice::Disk::WriteBufferMode& entry, std::ostream* out) {
    *out << "{" << entry.selector << ", 0x" << std::hex << int(entry.mode) << std::dec << ", "
         << int(entry.modeSpecific) << "}";
}
} // namespace hal

using devicetest::TestStorageApi;
using hal::FlashDevice;
using Disk = hal::FlashDevice::Disk;
using Modes = Disk::WriteBufferModes;

namespace {

using Attributes = std::vector<std::pair<const char*, const char*>>;

// A drive and, as the row asks, its array controller and a port it is
// associated with. Values that start with "=" name a value identifier.
struct DriveSetup {
    // Rows in the first test pass nullptr here, which overrides this default, so the loop there
    // puts the same non-array type back before building the fixture.
    const char* driveType = "NonRavelinDriveAttrNameType";
    const char* interface = "PhysicalDriveAttrInterfaceValueSAS";
    // Applied after the type and interface, so a row can override either one.
    Attributes drive{};
    // When true the drive becomes the controller's child; otherwise it has no controller at all.
    bool underController = false;
    Attributes controller{};
    Attributes port{}; // no port when empty
};

// Holds one drive, one controller and one port. They share a single api, so attributes set through
// fixture.api are seen by all three nodes.
class DriveFixture {
public:
    // The order matters: the controller always gets its type and a default mode before the row's
    // controller attributes, so a row such as the HBA-controller case replaces that mode rather
    // than losing it.
    explicit DriveFixture(const DriveSetup& setup)
        : controller("C", &api), port("P", &api), drive("D", &api) {
        api.setType("D", setup.driveType);
        api.setValue("D", "PhysicalDriveAttrInterface", setup.interface);
        apply("D", setup.drive);
        api.setType("C", "CtrlAttrNameType");
        api.setValue("C", "CtrlAttrControllerMode", "CtrlAttrControllerModeValueRn");
        apply("C", setup.controller);
        // Without this link, the rows that say "without a controller" expect no immediate modes
        // from array drives.
        if (setup.underController) {
            controller.addChild(&drive);
        }
        // The port node is always constructed, but it gets a type and becomes the drive's
        // associate only when the row lists port attributes.
        if (!setup.port.empty()) {
            api.setType("P", "PortAttrNameType");
            apply("P", setup.port);
            drive.addAssociate(&port);
        }
    }

    // Must stay declared before the three nodes. Members are initialised in declaration order, and
    // each node is given this api's address.
    TestStorageApi api;
    FlashDevice::Ctrl controller;
    // A plain base node; only the type set in the constructor, or later as in the enclosure check,
    // decides whether it counts as a port.
    hal::FlashDeviceBase port;
    Disk drive;

private:
    // A value such as "=PortAttrModeValueHba" goes to setValue as "PortAttrModeValueHba", while
    // any other value, including an empty one, goes to set as raw text.
    void apply(const std::string& id, const Attributes& attributes) {
        for (const auto& attribute : attributes) {
            const std::string value = attribute.second;
            if (!value.empty() && value[0] == '=') {
                api.setValue(id, attribute.first, value.substr(1));
            } else {
                api.set(id, attribute.first, value);
            }
        }
    }
};

// Only this constant is a drive type; the other four are interface values used as
// DriveSetup::interface.
const char* const array = "PhysicalDriveAttrNameType";
const char* const sas = "PhysicalDriveAttrInterfaceValueSAS";
const char* const sata = "PhysicalDriveAttrInterfaceValueSATA";
const char* const nvme = "PhysicalDriveAttrInterfaceValueNVME";
const char* const other = "PhysicalDriveAttrValueNvmeHdd";

} // namespace

// Each row fixes the drive's attributes and a flash mode, then expects an exact ordered list of
// entries, including repeated ones.
TEST(WriteBufferMode, ModeListsPerFlashMode) {
    struct Case {
        const char* name;
        DriveSetup setup;
        std::int32_t mode;
        Modes expected;
    };
    // Mode bytes used in the expected entries. Entries print as selector, mode and modeSpecific.
    const std::uint8_t m05 = 0x05, m07 = 0x07, m0D = 0x0D, m0E = 0x0E;
    const Attributes bothImmediate = {{"PhysicalDriveAttrImmediate", "1"}};
    const Attributes ctrlImmediate = {{"CtrlAttrImmediate", "1"}};
    // Worked example from the mask rows: "264" is 0x108, of which only the low byte 0x08 counts,
    // giving the same single 07 entry as a mask of 8. "abc" counts as 0 and yields nothing. The
    // "05" revision text is not read as 5, so it also yields nothing.
    const std::vector<Case> cases = {
        {"SAS 0x18 SPC 5 immediate: both modes twice",
         {nullptr,
          sas,
          {{"PhysicalDriveAttrFastWrBufModes", "24"}, {"PhysicalDriveAttrSPCRev", "5"}}},
         0,
         {{0, m07, 0}, {0, m07, 0}, {0, m05, 0}, {0, m05, 0}}},
        {"SAS all bits: 07 0E 05 0D",
         {nullptr,
          sas,
          {{"PhysicalDriveAttrFastWrBufModes", "31"}, {"PhysicalDriveAttrSPCRev", "5"}}},
         0,
         {{0, m07, 0}, {0, m07, 0}, {0, m0E, 0}, {0, m05, 0}, {0, m05, 0}, {0, m0D, 0}}},
        {"SATA 0x07 immediate: 0E then 0D",
         {nullptr,
          sata,
          {{"PhysicalDriveAttrFastWrBufModes", "7"}, {"PhysicalDriveAttrSuppWrBufModes", "0"}}},
         0,
         {{0, m0E, 0}, {0, m0D, 0}}},
        {"SATA 0x07 deferred, no activation support: none",
         {nullptr, sata, {{"PhysicalDriveAttrFastWrBufModes", "7"}}},
         1,
         {}},
        {"SATA 0x07 deferred: 0D activated at power on and hard reset",
         {nullptr,
          sata,
          {{"PhysicalDriveAttrFastWrBufModes", "7"},
           {"PhysicalDriveAttrPOA_SUP", "1"},
           {"PhysicalDriveAttrHRA_SUP", "1"}}},
         1,
         {{1, m0D, 6}}},
        {"SAS deferred without the controller: 0E kept, 0D needs both activations",
         {nullptr,
          sas,
          {{"PhysicalDriveAttrFastWrBufModes", "7"}, {"PhysicalDriveAttrPOA_SUP", "1"}}},
         1,
         {{1, m0E, 0}}},
        {"NVMe all bits: never 07 or 0D",
         {nullptr,
          nvme,
          {{"PhysicalDriveAttrFastWrBufModes", "255"}, {"PhysicalDriveAttrSPCRev", "5"}}},
         0,
         {{0, m0E, 0}, {0, m05, 0}}},
        {"NVMe deferred",
         {nullptr, nvme, {{"PhysicalDriveAttrFastWrBufModes", "255"}}},
         1,
         {{1, m0E, 0}}},
        {"other class: 07 0E 0D 05",
         {nullptr,
          other,
          {{"PhysicalDriveAttrFastWrBufModes", "31"},
           {"PhysicalDriveAttrSPCRev", "6"},
           {"PhysicalDriveAttrActivateUcode", "0"}}},
         0,
         {{0, m07, 0}, {0, m0E, 0}, {0, m0D, 0}, {0, m05, 0}}},
        {"SPC 6 activation 1: first test only",
         {nullptr,
          other,
          {{"PhysicalDriveAttrFastWrBufModes", "8"},
           {"PhysicalDriveAttrSPCRev", "6"},
           {"PhysicalDriveAttrActivateUcode", "1"}}},
         0,
         {{0, m07, 0}}},
        {"SPC 7 activation 1: second test only",
         {nullptr,
          other,
          {{"PhysicalDriveAttrFastWrBufModes", "8"},
           {"PhysicalDriveAttrSPCRev", "7"},
           {"PhysicalDriveAttrActivateUcode", "1"}}},
         0,
         {{0, m07, 0}}},
        {"SPC 6 activation 2 immediate: none",
         {nullptr,
          other,
          {{"PhysicalDriveAttrFastWrBufModes", "8"},
           {"PhysicalDriveAttrSPCRev", "6"},
           {"PhysicalDriveAttrActivateUcode", "2"}}},
         0,
         {}},
        {"SPC 6 activation 2 deferred: the drive activates",
         {nullptr,
          other,
          {{"PhysicalDriveAttrFastWrBufModes", "24"},
           {"PhysicalDriveAttrSPCRev", "6"},
           {"PhysicalDriveAttrActivateUcode", "2"}}},
         1,
         {{1, m07, 0}, {1, m05, 0}}},
        {"revision texts are whole: 05 is not 5",
         {nullptr,
          other,
          {{"PhysicalDriveAttrFastWrBufModes", "8"}, {"PhysicalDriveAttrSPCRev", "05"}}},
         0,
         {}},
        {"a mask that is not a number counts as 0",
         {nullptr,
          sas,
          {{"PhysicalDriveAttrFastWrBufModes", "abc"}, {"PhysicalDriveAttrSPCRev", "5"}}},
         0,
         {}},
        {"only the low 8 bits of the mask count",
         {nullptr, sas, {{"PhysicalDriveAttrFastWrBufModes", "264"}}},
         0,
         {{0, m07, 0}}},
        {"supported modes unused immediately without TFWDL",
         {nullptr,
          sas,
          {{"PhysicalDriveAttrSuppWrBufModes", "8"}, {"PhysicalDriveAttrTFWDL", "01"}}},
         0,
         {}},
        {"supported modes used immediately with TFWDL",
         {nullptr,
          sas,
          {{"PhysicalDriveAttrSuppWrBufModes", "8"}, {"PhysicalDriveAttrTFWDL", "1"}}},
         0,
         {{0, m07, 0}}},
        {"supported modes always used deferred",
         {nullptr,
          sas,
          {{"PhysicalDriveAttrSuppWrBufModes", "2"}, {"PhysicalDriveAttrFastWrBufModes", "1"}}},
         1,
         {{1, m0E, 0}}},
        {"array drive without a controller: nothing immediate",
         {array,
          sas,
          {{"PhysicalDriveAttrFastWrBufModes", "24"},
           {"PhysicalDriveAttrSPCRev", "5"},
           {"PhysicalDriveAttrTFWDL", "1"}}},
         0,
         {}},
        {"array drive without a controller: deferred by activation",
         {array, sas, {{"PhysicalDriveAttrFastWrBufModes", "3"}}},
         1,
         {{1, m0E, 0}}},
        {"through the controller immediately, no SPC revision: D does not apply",
         {array,
          other,
          {{"PhysicalDriveAttrFastWrBufModes", "8"},
           {"PhysicalDriveAttrSuppWrBufModes", "16"},
           {"PhysicalDriveAttrImmediate", "1"}},
          true,
          ctrlImmediate},
         0,
         {}},
        {"array drive through the controller, both immediate flags, SPC 5",
         {array,
          sas,
          {{"PhysicalDriveAttrFastWrBufModes", "8"},
           {"PhysicalDriveAttrSuppWrBufModes", "16"},
           {"PhysicalDriveAttrImmediate", "1"},
           {"PhysicalDriveAttrSPCRev", "5"}},
          true,
          ctrlImmediate},
         0,
         {{0, m07, 0}, {0, m07, 0}, {0, m05, 0}, {0, m05, 0}}},
        {"array drive through the controller, drive not immediate: TFWDL not tried",
         {array,
          sas,
          {{"PhysicalDriveAttrFastWrBufModes", "8"},
           {"PhysicalDriveAttrImmediate", "0"},
           {"PhysicalDriveAttrTFWDL", "1"}},
          true,
          ctrlImmediate},
         0,
         {}},
        {"array drive through the controller, controller not immediate",
         {array,
          sas,
          {{"PhysicalDriveAttrFastWrBufModes", "8"},
           {"PhysicalDriveAttrImmediate", "1"},
           {"PhysicalDriveAttrTFWDL", "1"}},
          true,
          {}},
         0,
         {}},
        {"array drive on a port in HBA mode: the TFWDL rule decides",
         {array,
          sas,
          {{"PhysicalDriveAttrSuppWrBufModes", "8"}, {"PhysicalDriveAttrTFWDL", "1"}},
          true,
          {},
          {{"PortAttrMode", "=PortAttrModeValueHba"}}},
         0,
         {{0, m07, 0}}},
        {"deferred through the controller: every 05 and 07 twice",
         {array, other, {{"PhysicalDriveAttrFastWrBufModes", "31"}}, true},
         1,
         {{0, m07, 0}, {0, m07, 0}, {0, m0E, 0}, {0, m0D, 0}, {0, m05, 0}, {0, m05, 0}}},
        {"deferred, port with HBA mode pending: the drive activates",
         {array,
          other,
          {{"PhysicalDriveAttrFastWrBufModes", "31"}},
          true,
          {},
          {{"PortAttrPendingMode", "=PortAttrPendingModeValueHba"}}},
         1,
         {{1, m0E, 0}}},
        {"4Kn drive never through the controller",
         {"PhysicalDrive4knAttrNameType", other, {{"PhysicalDriveAttrFastWrBufModes", "8"}}, true},
         1,
         {}},
    };
    // Each row gets a fresh fixture, so no attributes carry over between rows.
    for (const Case& c : cases) {
        DriveSetup setup = c.setup;
        // Rows that leave the type null test a non-array drive.
        if (setup.driveType == nullptr) {
            setup.driveType = "NonRavelinDriveAttrNameType";
        }
        DriveFixture fixture(setup);
        Disk& drive = fixture.drive;
        // Pre-filled with a dummy entry, so rows that expect an empty list prove the call clears
        // the output instead of leaving old entries.
        Modes modes = {{9, 9, 9}};
        // True exactly when at least one entry is produced.
        EXPECT_EQ(!c.expected.empty(), drive.collectWriteBufferModes(c.mode, modes)) << c.name;
        EXPECT_EQ(c.expected, modes) << c.name;
        // The count includes duplicates. For example, the SAS 0x18 SPC 5 row expects 4, not 2.
        EXPECT_EQ(static_cast<std::int32_t>(c.expected.size()), drive.countWriteBufferModes(c.mode))
            << c.name;
        // Must agree with whether any mode is found for the same flash mode.
        EXPECT_EQ(!c.expected.empty(), drive.supportsRuvadEzoe(c.mode)) << c.name;
        // The flash task asks with the node's own mode.
        drive.setFlashMode(c.mode);
        // Takes no mode argument and relies on the one stored by setFlashMode just above, so its
        // result must match the explicit-mode call.
        EXPECT_EQ(!c.expected.empty(), drive.getWriteBufferModes(modes)) << c.name;
        EXPECT_EQ(c.expected, modes) << c.name;
    }
}

// Each row states the answer for immediate (0) and deferred (1) flashing. The FlashDirect row is
// the one case where only deferred is allowed.
TEST(WriteBufferMode, ControllerPath) {
    struct Case {
        const char* name;
        DriveSetup setup;
        bool immediate, deferred;
    };
    // The mixed-port rows show that the drive's assignment decides the answer there: a data drive
    // passes, while an unassigned drive fails on a mixed or mixed-pending port but passes on an
    // array-mode port.
    const std::vector<Case> cases = {
        {"array drive below an array controller", {array, sas, {}, true}, true, true},
        {"no controller", {array, sas, {}, false}, false, false},
        {"controller in HBA mode",
         {array, sas, {}, true, {{"CtrlAttrControllerMode", "=CtrlAttrControllerModeValueHba"}}},
         false,
         false},
        {"controller flashes drives directly",
         {array, sas, {}, true, {{"CtrlAttrFlashDirect", "1"}}},
         false,
         true},
        {"4Kn kind", {"PhysicalDrive4knAttrNameType", sas, {}, true}, false, false},
        {"4Kn type",
         {array, sas, {{"PhysicalDriveAttrType", "=PhysicalDriveAttrTypeValue4kn"}}, true},
         false,
         false},
        {"HBA drive",
         {array, sas, {{"PhysicalDriveAttrType", "=PhysicalDriveAttrTypeValueHba"}}, true},
         false,
         false},
        {"pending HBA drive",
         {array, sas, {{"PhysicalDriveAttrType", "=PhysicalDriveAttrTypeValuePendingHba"}}, true},
         false,
         false},
        {"port in HBA mode",
         {array, sas, {}, true, {}, {{"PortAttrMode", "=PortAttrModeValueHba"}}},
         false,
         false},
        {"port with HBA pending",
         {array, sas, {}, true, {}, {{"PortAttrPendingMode", "=PortAttrPendingModeValueHba"}}},
         false,
         false},
        {"assigned drive on a mixed port",
         {array,
          sas,
          {{"PhysicalDriveAttrType", "=PhysicalDriveAttrTypeValueData"}},
          true,
          {},
          {{"PortAttrMode", "=PortAttrModeValueMixed"}}},
         true,
         true},
        {"unassigned drive on a mixed port",
         {array,
          sas,
          {{"PhysicalDriveAttrType", "=PhysicalDriveAttrTypeValueUnassigned"}},
          true,
          {},
          {{"PortAttrMode", "=PortAttrModeValueMixed"}}},
         false,
         false},
        {"unassigned drive, mixed pending",
         {array,
          sas,
          {{"PhysicalDriveAttrType", "=PhysicalDriveAttrTypeValueUnassigned"}},
          true,
          {},
          {{"PortAttrPendingMode", "=PortAttrPendingModeValueMixed"}}},
         false,
         false},
        {"unassigned drive on a port in array mode",
         {array,
          sas,
          {{"PhysicalDriveAttrType", "=PhysicalDriveAttrTypeValueUnassigned"}},
          true,
          {},
          {{"PortAttrMode", "=PortAttrModeValueRavelin"}}},
         true,
         true},
    };
    // Every row sets underController except "no controller", which is false for both modes.
    for (const Case& c : cases) {
        DriveFixture fixture(c.setup);
        EXPECT_EQ(c.immediate, fixture.drive.canFlashThroughController(0)) << c.name;
        EXPECT_EQ(c.deferred, fixture.drive.canFlashThroughController(1)) << c.name;
    }

    // Only ports count among the associates.
    DriveSetup setup{array, sas, {}, true, {}, {{"PortAttrMode", "=PortAttrModeValueHba"}}};
    // The port gets HBA mode, and after construction its type is changed to an enclosure. The
    // association stays, but the node no longer counts as a port, so its HBA mode no longer blocks
    // the deferred answer.
    DriveFixture notAPort(setup);
    notAPort.api.setType("P", "EnclosureAttrNameType");
    EXPECT_TRUE(notAPort.drive.canFlashThroughController(1));
    // A drive built without an api or a controller cannot flash through a controller.
    EXPECT_FALSE(Disk("D", nullptr).canFlashThroughController(1));
}
