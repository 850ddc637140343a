/*
 * Tests the flash-specific node types: FlashDeviceBase, its controller, SEP and disk subclasses,
 * and the Disk interface and media classes. Nodes read their facts through TestStorageApi, which
 * also logs calls and canned command replies, so tests can count how often a drive was asked. The
 * tests cover how a flash mode is chosen and stored, how each node collects and prints a flash
 * log, how a disk reads its firmware back with retries through an injected sleep, and how
 * controllers and host bus adapters decide whether drives may be flashed.
 */
#include "os_common/hal/flashDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../fixtures/testDevices.h"

using devicetest::TestStorageApi;
using hal::DeviceBase;
using hal::FlashDevice;
using hal::FlashDeviceBase;
using Disk = hal::FlashDevice::Disk;

namespace {

using Attributes = std::vector<std::pair<const char*, const char*>>;

// IDENTIFY DEVICE data whose firmware field holds the text as a drive sends
// it: two characters a word, the first in the high byte.
std::vector<std::uint8_t> identifyWithRevision(const std::string& revision) {
    // Each character goes to byte 46 + (i ^ 1), which swaps the two bytes of every word. "AB"
    // lands as 'B' at 46 and 'A' at 47.
    std::vector<std::uint8_t> data(512, 0);
    for (std::size_t i = 0; i < 8 && i < revision.size(); ++i) {
        data[46 + (i ^ 1)] = static_cast<std::uint8_t>(revision[i]);
    }
    return data;
}

std::vector<std::uint8_t> inquiryWithRevision(const std::string& revision) {
    // Filled with blanks so that unused revision bytes read as padding rather than NULs.
    std::vector<std::uint8_t> data(95, ' ');
    for (std::size_t i = 0; i < 4 && i < revision.size(); ++i) {
        data[32 + i] = static_cast<std::uint8_t>(revision[i]);
    }
    return data;
}

} // namespace

// Each case builds a fresh node and checks that it starts at NotChosen, what setRuvadEzoe returns,
// and the mode left stored.
TEST(FlashDevice, SetRuvadEzoeStoresWhatIsSupportedOrForced) {
    TestStorageApi api;
    // A drive with immediate download modes only.
    api.setType("D", "NonRavelinDriveAttrNameType");
    // setValue stores the symbol-table text of the named value, whereas set stores the literal
    // string.
    api.setValue("D", "PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueSAS");
    api.set("D", "PhysicalDriveAttrFastWrBufModes", "24");
    api.set("D", "PhysicalDriveAttrSPCRev", "5");
    enum Kind { Plain, Controller, BareController, Sep, Drive, BareDrive };
    struct Case {
        Kind kind;
        std::int32_t mode;
        bool force;
        bool answer;
        std::int32_t stored;
    };
    // Where the answer is false and nothing is forced, 2 is stored. A forced request stores the
    // requested mode while still returning false, as for Plain mode 1 and Controller or Sep mode
    // 0.
    const std::vector<Case> cases = {
        {Plain, 1, false, false, 2},      {Plain, 1, true, false, 1},
        {Controller, 0, false, false, 2}, {Controller, 1, false, true, 1},
        {Controller, 0, true, false, 0},  {BareController, 1, false, false, 2},
        {Sep, 1, false, true, 1},         {Sep, 0, false, false, 2},
        {Sep, 0, true, false, 0},         {Drive, 0, false, true, 0},
        {Drive, 1, false, false, 2},      {Drive, 1, true, false, 1},
        {Drive, 2, false, false, 2},      {BareDrive, 0, false, false, 2},
    };
    for (const Case& c : cases) {
        std::unique_ptr<FlashDeviceBase> node;
        switch (c.kind) {
        case Plain:
            node.reset(new FlashDeviceBase("P", &api));
            break;
        case Controller:
            node.reset(new FlashDevice::Ctrl("C", &api));
            break;
        case BareController:
            node.reset(new FlashDevice::Ctrl("C", nullptr));
            break;
        case Sep:
            node.reset(new FlashDevice::SEP("S", &api));
            break;
        case Drive:
            node.reset(new Disk("D", &api));
            break;
        case BareDrive:
            node.reset(new Disk("D", nullptr));
            break;
        }
        // The kind prints as its enum number: Plain is 0, Controller 1, on to BareDrive 5.
        const std::string label = "kind " + std::to_string(c.kind) + " mode " +
                                  std::to_string(c.mode) + (c.force ? " forced" : "");
        EXPECT_EQ(FlashDeviceBase::NotChosen, node->getFlashMode()) << label;
        EXPECT_EQ(c.answer, node->setRuvadEzoe(c.mode, c.force)) << label;
        EXPECT_EQ(c.stored, node->getFlashMode()) << label;
    }
}

// Flash tasks write the log through the print interface; the node's print
// shows it indented below the device, not escaped.
TEST(FlashDevice, LogIsWrittenLikeAStreamAndPrintedBelowTheDevice) {
    auto* node = new FlashDeviceBase("", nullptr);
    PrintInterface& sink = *node;
    sink << std::string("Flashing\n");
    sink.printf("%s %d%%\n", "done", 100);
    // Writes with an explicit length count every byte, so the embedded NUL is kept in the log.
    EXPECT_EQ(3, sink.write(static_cast<const void*>("a\0b"), 3));
    // A null pointer returns -1 and adds nothing to the log.
    EXPECT_EQ(-1, node->write(static_cast<const char*>(nullptr)));
    EXPECT_EQ(-1, node->write(nullptr, std::uint64_t{4}));
    EXPECT_EQ(2, node->write("\x01!"));
    // 24 bytes: "Flashing\n" is 9, "done 100%\n" is 10, the three bytes "a\0b", and the two bytes
    // "\x01!".
    EXPECT_EQ(std::string("Flashing\ndone 100%\na\0b\x01!", 24), node->getLog());
    // The print puts a "\tLog:" header above the log and starts each log line with "\t  ". It adds
    // a final newline, so the 24 log bytes grow to 40, with control bytes passed through as they
    // are.
    EXPECT_EQ(std::string("\tLog:\n\t  Flashing\n\t  done 100%\n\t  a\0b\x01!\n", 40),
              node->print());

    TestStorageApi api;
    api.setType("P", "PortAttrNameType");
    api.set("P", "PortAttrName", "Port\x02");
    FlashDeviceBase port("P", &api);
    const std::string silent = port.print();
    // In the device's own description a control byte shows as its code in angle brackets. With an
    // empty log, no Log section is printed.
    EXPECT_NE(std::string::npos, silent.find("Port<2>")) << silent;
    EXPECT_EQ(std::string::npos, silent.find("Log:"));
    port << std::string("one\ntwo\x02");
    // The log section is appended after the unchanged description, and the raw \x02 in the log is
    // not escaped.
    EXPECT_EQ(silent + "\tLog:\n\t  one\n\t  two\x02\n", port.print());

    // The stream part owns the whole node.
    std::unique_ptr<OutputStreamableInterface> stream(node);
}

// For each interface, the disk reads its revision back with ATA IDENTIFY for SATA or INQUIRY for
// others, and compares it with the expected version. The test counts the reads and sleeps and
// records the revision a match keeps.
TEST(FlashDevice, ConfirmFirmwareVersionReadsTheRevisionBack) {
    struct Case {
        const char* interface;
        std::string driveRevision;
        std::string expected;
        bool confirmed;
        // The revision a confirmation carries into the device tree.
        std::string kept = "";
    };
    // Retry accounting: a confirmed case takes one read and no sleep, and a failed case takes five
    // reads with four sleeps in between.
    const std::vector<Case> cases = {
        // SATA: eight characters give their last four, others their first.
        {"PhysicalDriveAttrInterfaceValueSATA", "ABCD1234", "QJG1234", true, "1234"},
        {"PhysicalDriveAttrInterfaceValueSATA", "ABCD1234", "1234", true, "1234"},
        {"PhysicalDriveAttrInterfaceValueSATA", "ABCD1234", "ABCD", false},
        {"PhysicalDriveAttrInterfaceValueSSSATA", "ABC     ", "ABC", true, "ABC"},
        {"PhysicalDriveAttrInterfaceValueSATA", "ABC     ", "ABCD", false},
        {"PhysicalDriveAttrInterfaceValueSATA", "A B C D ", "ABCD", true, "ABCD"},
        {"PhysicalDriveAttrInterfaceValueSATA", "QJG4    ", "QJG", true, "QJG4"},
        {"PhysicalDriveAttrInterfaceValueSATA", "QJG4    ", "QJX", false},
        // SAS and other drives: the first four characters of the version.
        {"PhysicalDriveAttrInterfaceValueSAS", "QJD3", "QJD3", true, "QJD3"},
        {"PhysicalDriveAttrInterfaceValueSSSAS", "QJD3", "QJD3-2019", true, "QJD3"},
        {"PhysicalDriveAttrInterfaceValueSAS", "QJD3", "XQJD3", false},
        {"PhysicalDriveAttrInterfaceValueSAS", "QJD3", "QJD", false},
        {"PhysicalDriveAttrInterfaceValueSAS", "1234", "AB1234", false},
        // NVMe: the last four of a longer version.
        {"PhysicalDriveAttrInterfaceValueNVME", "1234", "AB1234", true, "1234"},
        {"PhysicalDriveAttrValueNvmeSsd", "1234", "1234", true, "1234"},
        {"PhysicalDriveAttrInterfaceValueNVME", "1234", "1234AB", false},
    };
    for (const Case& c : cases) {
        TestStorageApi api;
        api.setValue("D", "PhysicalDriveAttrInterface", c.interface);
        api.answer("D", "ATA_IdentifyDevice", identifyWithRevision(c.driveRevision));
        api.answer("D", "SCSI_Inquiry", inquiryWithRevision(c.driveRevision));
        std::vector<std::uint32_t> sleeps;
        Disk drive("D", &api);
        // The injected sleep records the delays instead of waiting, so the retries run instantly.
        drive.setSleep([&sleeps](std::uint32_t ms) { sleeps.push_back(ms); });
        const std::string label =
            std::string(c.interface) + " " + c.driveRevision + " " + c.expected;
        EXPECT_EQ(c.confirmed, drive.confirmFirmwareVersion(c.expected)) << label;
        const bool sata = drive.matches(Disk::Sata);
        // A SATA drive is read only through IDENTIFY and every other drive only through INQUIRY.
        EXPECT_EQ(sata ? 0 : (c.confirmed ? 1 : 5), api.callCount("SCSI_Inquiry")) << label;
        EXPECT_EQ(sata ? (c.confirmed ? 1 : 5) : 0, api.callCount("ATA_IdentifyDevice")) << label;
        EXPECT_EQ(c.confirmed ? 0u : 4u, sleeps.size()) << label;
        EXPECT_EQ(c.confirmed ? std::vector<std::string>{"D " + c.kept}
                              : std::vector<std::string>(),
                  api.readBackFirmware)
            << label;
    }
}

// With no reply the drive is asked five times, with a 1000 ms pause between attempts.
TEST(FlashDevice, ConfirmFirmwareVersionGivesUpAfterFiveAttempts) {
    TestStorageApi api;
    api.setValue("D", "PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueSATA");
    std::vector<std::uint32_t> sleeps;
    Disk drive("D", &api);
    drive.setSleep([&sleeps](std::uint32_t ms) { sleeps.push_back(ms); });
    EXPECT_FALSE(drive.confirmFirmwareVersion("1234"));
    EXPECT_EQ(5, api.callCount("ATA_IdentifyDevice"));
    EXPECT_EQ((std::vector<std::uint32_t>{1000, 1000, 1000, 1000}), sleeps);

    // An empty version would agree with any revision: the drive is not asked.
    api.answer("D", "ATA_IdentifyDevice", identifyWithRevision("ABCD1234"));
    api.calls.clear();
    sleeps.clear();
    EXPECT_FALSE(drive.confirmFirmwareVersion(""));
    // A version whose first character is NUL is refused like an empty one, before the interface
    // attribute is even read.
    EXPECT_FALSE(drive.confirmFirmwareVersion(std::string("\0"
                                                          "1234",
                                                          5)));
    EXPECT_EQ(0, api.callCount("ATA_IdentifyDevice"));
    EXPECT_EQ(0, api.callCount("getAttribute"));
    EXPECT_TRUE(sleeps.empty());

    // A node without an interface cannot read back; the other kinds never do.
    EXPECT_THROW(Disk("D", nullptr).confirmFirmwareVersion("1234"),
                 DeviceBase::UseOfNullInterfaceException);
    // Controllers and SEPs return false without asking anything.
    EXPECT_FALSE(FlashDevice::Ctrl("C", &api).confirmFirmwareVersion("1234"));
    EXPECT_FALSE(FlashDevice::SEP("S", &api).confirmFirmwareVersion("1234"));
}

// Each drive gets an interface class and a media class, each a single bit out of 0x01 to 0x40.
// matches holds only when every bit in the mask holds, and a mask of 0 always holds.
TEST(FlashDevice, InterfaceAndMediaClassesAndMatches) {
    struct Case {
        const char* interface;
        std::int32_t interfaceClass;
        std::int32_t mediaClass;
    };
    const std::vector<Case> cases = {
        {"PhysicalDriveAttrInterfaceValueSATA", Disk::Sata, Disk::Rotating},
        {"PhysicalDriveAttrInterfaceValueSSSATA", Disk::Sata, Disk::SolidState},
        {"PhysicalDriveAttrInterfaceValueSAS", Disk::Sas, Disk::Rotating},
        {"PhysicalDriveAttrInterfaceValueSSSAS", Disk::Sas, Disk::SolidState},
        {"PhysicalDriveAttrInterfaceValueNVME", Disk::Nvme, Disk::SolidState},
        {"PhysicalDriveAttrValueNvmeSsd", Disk::Nvme, Disk::SolidState},
        {"PhysicalDriveAttrValueNvmeSsd4Kn", Disk::OtherInterface, Disk::OtherMedia},
        {"PhysicalDriveAttrValueNvmeHdd", Disk::OtherInterface, Disk::OtherMedia},
        {"PhysicalDriveAttrValueNvmeHdd4Kn", Disk::OtherInterface, Disk::OtherMedia},
        {"AttrType", Disk::OtherInterface, Disk::OtherMedia},
    };
    // Every single bit a class may take, checked one at a time against both classes.
    const std::int32_t allBits[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};
    for (const Case& c : cases) {
        TestStorageApi api;
        api.setValue("D", "PhysicalDriveAttrInterface", c.interface);
        const Disk drive("D", &api);
        EXPECT_EQ(c.interfaceClass, drive.getInterfaceClass()) << c.interface;
        EXPECT_EQ(c.mediaClass, drive.getMediaClass()) << c.interface;
        EXPECT_TRUE(drive.matches(0)) << c.interface;
        for (const std::int32_t bit : allBits) {
            EXPECT_EQ(bit == c.interfaceClass || bit == c.mediaClass, drive.matches(bit))
                << c.interface << " " << bit;
        }
        EXPECT_TRUE(drive.matches(c.interfaceClass | c.mediaClass)) << c.interface;
        // Two bits of one group never hold together.
        EXPECT_FALSE(drive.matches(Disk::Sas | Disk::Sata)) << c.interface;
        EXPECT_FALSE(drive.matches(Disk::SolidState | Disk::Rotating)) << c.interface;
    }

    TestStorageApi api;
    api.setValue("SSD", "PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueSSSATA");
    api.setValue("HDD", "PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueSATA");
    // The two SATA drives differ only in media, so mask 0x24 holds for the solid-state one and not
    // the rotating one.
    EXPECT_TRUE(Disk("SSD", &api).matches(0x24));
    EXPECT_FALSE(Disk("HDD", &api).matches(0x24));
    // With no interface, matches throws instead of returning false.
    EXPECT_THROW(Disk("D", nullptr).matches(Disk::Sata), DeviceBase::UseOfNullInterfaceException);
}

// A SATA drive counts only when its parent's type is a generic, CSMI or plain HBA. An NVMe
// adapter, an array controller, no parent, or a SAS drive all give false.
TEST(FlashDevice, SataBehindABasicHostBusAdapter) {
    struct Case {
        const char* interface;
        const char* controllerType; // null: the drive has no controller
        bool expected;
    };
    const std::vector<Case> cases = {
        {"PhysicalDriveAttrInterfaceValueSATA", "HbaAttrAdapterTypeValueGeneric", true},
        {"PhysicalDriveAttrInterfaceValueSSSATA", "HbaAttrAdapterTypeValueCsmi", true},
        {"PhysicalDriveAttrInterfaceValueSATA", "HbaAttrNameType", true},
        {"PhysicalDriveAttrInterfaceValueSATA", "HbaAttrAdapterTypeValueNVMe", false},
        {"PhysicalDriveAttrInterfaceValueSATA", "CtrlAttrNameType", false},
        {"PhysicalDriveAttrInterfaceValueSATA", nullptr, false},
        {"PhysicalDriveAttrInterfaceValueSAS", "HbaAttrAdapterTypeValueGeneric", false},
    };
    for (const Case& c : cases) {
        TestStorageApi api;
        api.setValue("D", "PhysicalDriveAttrInterface", c.interface);
        Disk drive("D", &api);
        FlashDevice::Ctrl controller("H", &api);
        if (c.controllerType != nullptr) {
            api.setType("H", c.controllerType);
            // The drive is linked only when a controller type is given, so the null case leaves it
            // without a parent.
            controller.addChild(&drive);
        }
        EXPECT_EQ(c.expected, drive.isSataBehindBasicHba())
            << c.interface << " " << (c.controllerType ? c.controllerType : "none");
    }
}

// For each controller setup, drive flash in mode 0 and mode 1 is checked, and mode 2 is always
// refused.
TEST(FlashDevice, ControllerAllowsDriveFlash) {
    struct Case {
        const char* name;
        const char* type;
        Attributes values; // attribute to value identifier
        Attributes texts;  // attribute to plain text
        bool immediate, deferred;
    };
    // "1" in CtrlAttrFlashDirect allows only mode 1, while "01" allows both, so the value is
    // compared as text and not as a number.
    const std::vector<Case> cases = {
        {"array mode",
         "CtrlAttrNameType",
         {{"CtrlAttrControllerMode", "CtrlAttrControllerModeValueRn"}},
         {},
         true,
         true},
        {"mixed mode",
         "CtrlAttrNameType",
         {{"CtrlAttrControllerMode", "CtrlAttrControllerModeValueMixed"}},
         {},
         true,
         true},
        {"HBA mode",
         "CtrlAttrNameType",
         {{"CtrlAttrControllerMode", "CtrlAttrControllerModeValueHba"}},
         {},
         false,
         false},
        {"HBA pending",
         "CtrlAttrNameType",
         {{"CtrlAttrPendingControllerMode", "CtrlAttrPendingControllerModeValueHba"}},
         {},
         false,
         false},
        {"unknown mode",
         "CtrlAttrNameType",
         {{"CtrlAttrControllerMode", "CtrlAttrControllerModeValueUnknown"}},
         {},
         false,
         false},
        {"flash direct", "CtrlAttrNameType", {}, {{"CtrlAttrFlashDirect", "1"}}, false, true},
        {"flash direct as 01", "CtrlAttrNameType", {}, {{"CtrlAttrFlashDirect", "01"}}, true, true},
        {"zoned",
         "CtrlAttrNameType",
         {{"CtrlAttrZmrMode", "CtrlAttrZmrModeValueTrue"}},
         {},
         false,
         false},
        {"not zoned",
         "CtrlAttrNameType",
         {{"CtrlAttrZmrMode", "CtrlAttrZmrModeValueFalse"}},
         {},
         true,
         true},
        {"host bus adapter", "HbaAttrAdapterTypeValueGeneric", {}, {}, false, false},
    };
    for (const Case& c : cases) {
        TestStorageApi api;
        api.setType("C", c.type);
        for (const auto& value : c.values) {
            api.setValue("C", value.first, value.second);
        }
        for (const auto& text : c.texts) {
            api.set("C", text.first, text.second);
        }
        const FlashDevice::Ctrl controller("C", &api);
        EXPECT_EQ(c.immediate, controller.allowsDriveFlash(0)) << c.name;
        EXPECT_EQ(c.deferred, controller.allowsDriveFlash(1)) << c.name;
        EXPECT_FALSE(controller.allowsDriveFlash(2)) << c.name;
    }
    // A controller without an interface refuses rather than throws.
    EXPECT_FALSE(FlashDevice::Ctrl("C", nullptr).allowsDriveFlash(1));
}
