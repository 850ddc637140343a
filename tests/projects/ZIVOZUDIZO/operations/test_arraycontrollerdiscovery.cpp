/*
 * Tests controller discovery, which turns one joined address text and a scripted BMIC controller
 * into a controller device. The tests check what DiscoverAdapter publishes from the address lines,
 * the identify answer and the feature pages, and how many commands it sends. Other tests cover the
 * identity text, the ordering by slot text, and the identification tables read through the
 * vocabulary's name codes. The last tests run full discovery on simulated machines: one loaded
 * from a fixture and one generated with a controller per firmware family. Each of these loads the
 * machine, resets the command cache, discovers under a fresh ModRoot, then resets and unloads
 * again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/COMMON/list.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/controlleridtables.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/discoverarraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "tests/fixtures/scriptedController.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <utility>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfomanagement.h"
#include "projects/ZIVOZUDIZO/operations/controllerinforaidschema.h"
#include "projects/ZIVOZUDIZO/operations/readarraycontrollerinfo.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "sim/Machine.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
using Discover = Operations::DiscoverArrayController;
using ScriptedBmic::Completion;
using ScriptedBmic::ScriptedController;
namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace SM = Interface::SysMod;

// The K100 and the TORVIK-family T300 of the controller tables.
const char* const kK100Device = "C7A10323";
const char* const kK100Subsystem = "C7A13245";

// The defaults describe a working K100 in slot S:3 at PCI location 0000040000; each test changes
// only the fields it studies.
struct AcdAdapter {
    std::string deviceId = kK100Device;
    std::string subsystemId = kK100Subsystem;
    std::string slot = "S:3";
    std::string status = "OK";
    std::string location = "0000040000";
    std::string baseId = "PCI\\VEN_C7A1&DEV_0323\\4&1";
    std::string description = "Simulated RAID controller";
    std::string driverMode = "NO";
};

// Joins the adapter into the line form DiscoverAdapter reads. The node path, driver file, driver
// version and device kind are the same for every adapter.
std::string AcdAddress(const AcdAdapter& a) {
    SM::DeviceAddressLines lines;
    lines[SM::kLineDeviceId] = a.deviceId;
    lines[SM::kLineSubsystemId] = a.subsystemId;
    lines[SM::kLineBaseId] = a.baseId;
    lines[SM::kLineNodePath] = "\\\\.\\Scsi0:";
    lines[SM::kLineSlot] = a.slot;
    lines[SM::kLineAdapterStatus] = a.status;
    lines[SM::kLineDriverFile] = "qjciss.sys";
    lines[SM::kLineDriverVersion] = "10.2.0.31";
    lines[SM::kLineDriverMode] = a.driverMode;
    lines[SM::kLinePciLocation] = a.location;
    lines[SM::kLineDeviceDescription] = a.description;
    lines[SM::kLineDeviceKind] = "ARRAY_CONTROLLER";
    return SM::JoinAddress(lines);
}

// An identify answer: valid length at 240, 8-bit slot at 189, 16-bit slot
// at 453.
std::vector<std::uint8_t> AcdIdentify(std::uint32_t validLength, std::uint8_t slot8,
                                      std::uint16_t slot16) {
    // The answer is 1024 zero bytes, so every identify field the helper does not set reads 0.
    std::vector<std::uint8_t> answer(1024, 0);
    // The valid length is stored little-endian: 453 (0x1C5) puts 0xC5 at 240 and 0x01 at 241.
    for (int i = 0; i < 4; ++i)
        answer[240 + i] = static_cast<std::uint8_t>(validLength >> (8 * i));
    answer[189] = slot8;
    // The 16-bit slot is also little-endian, low byte at 453. The rows below show that a valid
    // length of 453 selects the 8-bit slot and one of 454 selects this one.
    answer[453] = static_cast<std::uint8_t>(slot16);
    answer[454] = static_cast<std::uint8_t>(slot16 >> 8);
    return answer;
}

std::vector<std::string> AcdAttributes(const Core::Device& device,
                                       const std::vector<const char*>& names) {
    std::vector<std::string> out;
    // An absent attribute becomes "-", so the result compares as one vector and absent stays
    // distinct from an empty value.
    for (const char* name : names)
        out.push_back(device.HasAttribute(name) ? device.GetAttribute(name) : "-");
    return out;
}

// This completion carries a SCSI check condition; scripted in, it makes the request it lines up
// with fail.
Completion AcdCheckCondition() {
    Completion c;
    c.scsiStatus = 2;
    c.senseKey = 5;
    c.asc = 0x24;
    return c;
}

TEST(ArrayControllerDiscovery, SlotFromTheTextAndTheIdentifyAnswer) {
    struct Row {
        const char* what;
        AcdAdapter adapter;
        std::uint32_t validLength;
        std::uint8_t slot8;
        std::uint16_t slot16;
        // ATTR_NAME_SLOT, BLADE_SLOT, CABINET, CELL, IO_CABINET, IO_BAY,
        // IO_CHASSIS, BLADE, ROOT_PORT, MEZZ_INFO
        std::vector<std::string> expected;
    };
    AcdAdapter torvik;
    // With the same identify answer that gives "5" for the K100, the TORVIK row expects slot "0b".
    torvik.deviceId = "C7A1028F";
    torvik.subsystemId = "C7A11100";
    AcdAdapter cell, unknown, mezzanine, blade, failed, cellUnknownSlot;
    // The cell row expects cabinet 0, cell 0, I/O cabinet 1 and I/O bay 2. The UNKNOWN field
    // becomes I/O chassis -1, and the last field, 07, becomes the slot as written.
    cell.slot = "C:0:0:1:2:UNKNOWN:07";
    // When the last field is UNKNOWN, the slot falls back to the identify 8-bit number, 6 in its
    // row, and the other fields still fill cabinet to I/O chassis.
    cellUnknownSlot.slot = "C:1:2:3:4:5:UNKNOWN";
    unknown.slot = "UNKNOWN";
    // The mezzanine row expects slot 11, root port 2, cabinet 4 and blade 6. Mezz info takes
    // "MZ:x" whole, colon included.
    mezzanine.slot = "M:2:11:4:6:MZ:x";
    // In the blade row, "T:2:5" gives slot 5 and blade slot 2.
    blade.slot = "T:2:5";
    // A failed adapter sends no identify (see the next test), so its slot is UNKNOWN even though
    // its slot text is S:3.
    failed.status = "FAILED:1A2B";
    // These are the nine columns after the slot; with() builds a row in which only the slot is
    // published.
    const std::vector<std::string> none = {"-", "-", "-", "-", "-", "-", "-", "-", "-"};
    auto with = [&none](const std::string& slot) {
        std::vector<std::string> row = {slot};
        row.insert(row.end(), none.begin(), none.end());
        return row;
    };
    // The slot text's own number, 3, is used only when the selected identify field holds its
    // "none" value: 255 for 8 bits, 65535 for 16 bits.
    const std::vector<Row> rows = {
        {"valid length 453: the 8-bit number", AcdAdapter(), 453, 5, 9, with("5")},
        {"valid length 454: the 16-bit number", AcdAdapter(), 454, 5, 9, with("9")},
        {"8-bit 255 means none: the slot text's number", AcdAdapter(), 453, 255, 9, with("3")},
        {"16-bit 65535 means none", AcdAdapter(), 454, 5, 65535, with("3")},
        {"TORVIK family", torvik, 453, 5, 9, with("0b")},
        {"UNKNOWN slot takes the controller's number", unknown, 453, 4, 0, with("4")},
        {"cell system", cell, 453, 5, 9, {"07", "-", "0", "0", "1", "2", "-1", "-", "-", "-"}},
        {"cell system without slot: the controller's number",
         cellUnknownSlot,
         453,
         6,
         0,
         {"6", "-", "1", "2", "3", "4", "5", "-", "-", "-"}},
        {"mezzanine form, the last field takes the rest",
         mezzanine,
         453,
         5,
         9,
         {"11", "-", "4", "-", "-", "-", "-", "6", "2", "MZ:x"}},
        {"blade form", blade, 453, 5, 9, {"5", "2", "-", "-", "-", "-", "-", "-", "-", "-"}},
        {"a failed controller in an S slot", failed, 453, 5, 9, with("UNKNOWN")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedController bmic;
        // Only opcode 0x11, the identify read, is answered; any other request the controller gets
        // goes unanswered.
        bmic.answers[0x11] = AcdIdentify(row.validLength, row.slot8, row.slot16);
        // ASSERT_TRUE stops the whole test at the first row that yields no device, and
        // SCOPED_TRACE names that row.
        const DevicePtr device = Discover::DiscoverAdapter(AcdAddress(row.adapter), bmic);
        ASSERT_TRUE(device);
        EXPECT_EQ(AcdAttributes(*device, {AC::ATTR_NAME_SLOT, AC::ATTR_NAME_BLADE_SLOT,
                                          AC::ATTR_NAME_CABINET, AC::ATTR_NAME_CELL,
                                          AC::ATTR_NAME_IO_CABINET, AC::ATTR_NAME_IO_BAY,
                                          AC::ATTR_NAME_IO_CHASSIS, AC::ATTR_NAME_BLADE,
                                          AC::ATTR_NAME_ROOT_PORT, AC::ATTR_NAME_MEZZ_INFO}),
                  row.expected);
    }
}

TEST(ArrayControllerDiscovery, StatusOfAnAdapterThatCannotBeUsed) {
    struct Row {
        const char* status;
        bool identifyFails;
        const char* type;
        const char* statusValue; // "-": not published
        const char* lockupCode;
        std::size_t sends;
    };
    const char* const working = AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER;
    const char* const failed = "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER";
    // The lockup code after "FAILED:" is read as hexadecimal and published in decimal: 0x1A2B
    // gives 6699, and ffffffff gives 4294967295. Statuses are matched case-sensitively, so "ok"
    // and "" both read UNKNOWN. Only "OK" sends anything, and then just the identify.
    const std::vector<Row> rows = {
        {"OK", false, working, "-", "-", 1},
        {"OK", true, failed, "ATTR_VALUE_STATUS_COMMUNICATION_FAILED", "-", 1},
        {"FAILED:1A2B", false, failed, "ATTR_VALUE_STATUS_LOCKED_UP", "6699", 0},
        {"FAILED:ffffffff", false, failed, "ATTR_VALUE_STATUS_LOCKED_UP", "4294967295", 0},
        {"FAILED", false, failed, "ATTR_VALUE_STATUS_LOCKED_UP", "-", 0},
        {"FAILED:", false, failed, "ATTR_VALUE_STATUS_LOCKED_UP", "-", 0},
        // Codes that are not 1 to 8 hexadecimal digits publish no code.
        {"FAILED:1A2G", false, failed, "ATTR_VALUE_STATUS_LOCKED_UP", "-", 0},
        {"FAILED:123456789", false, failed, "ATTR_VALUE_STATUS_LOCKED_UP", "-", 0},
        {"FAILED:0x12", false, failed, "ATTR_VALUE_STATUS_LOCKED_UP", "-", 0},
        {"OFFLINE", false, failed, "ATTR_VALUE_STATUS_OFFLINE", "-", 0},
        {"POWEROFF", false, failed, "ATTR_VALUE_STATUS_POWEROFF", "-", 0},
        {"BAD_DRIVER", false, failed, "ATTR_VALUE_STATUS_SYS_PQI_DRIVER_CONFLICT", "-", 0},
        {"MISSING_NODE", false, failed, "ATTR_VALUE_STATUS_MISSING_NODE", "-", 0},
        {"UNKNOWN", false, failed, "ATTR_VALUE_STATUS_UNKNOWN", "-", 0},
        {"", false, failed, "ATTR_VALUE_STATUS_UNKNOWN", "-", 0},
        {"ok", false, failed, "ATTR_VALUE_STATUS_UNKNOWN", "-", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        AcdAdapter adapter;
        adapter.status = row.status;
        ScriptedController bmic;
        bmic.answers[0x11] = AcdIdentify(1024, 3, 3);
        // The single scripted entry fails the identify. The adapter then becomes a failed
        // controller with COMMUNICATION_FAILED, though its address attributes are still published.
        if (row.identifyFails)
            bmic.script = {AcdCheckCondition()};
        const DevicePtr device = Discover::DiscoverAdapter(AcdAddress(adapter), bmic);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->GetAttribute(QM::ATTR_NAME_TYPE), row.type);
        EXPECT_EQ(AcdAttributes(*device, {AC::ATTR_NAME_STATUS,
                                          "ATTR_NAME_FAILED_ARRAY_CONTROLLER_LOCKUP_CODE"}),
                  (std::vector<std::string>{row.statusValue, row.lockupCode}));
        // The count includes the failed send, so the identify-fails row still expects 1.
        EXPECT_EQ(bmic.requests.size(), row.sends);
        // The address attributes are there either way.
        EXPECT_EQ(device->GetAttribute(AC::ATTR_NAME_CONTROLLER_NAME),
                  AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100);
        EXPECT_EQ(device->GetAttribute(AC::ATTR_NAME_DRIVER_NAME), "qjciss.sys");
    }
}

TEST(ArrayControllerDiscovery, IdentityAndAddressAttributes) {
    struct Row {
        const char* what;
        AcdAdapter adapter;
        bool generic;
        // DEVICE_ID, DEVICE_ID_HEX, SUBSYSTEM_ID, SUBSYSTEM_ID_HEX, PCI
        // domain, bus, device, function, DRIVER_SUPPORTS_KOLBRIX,
        // DRIVER_ENABLES_KOLBRIX, MARKETING_NAME, BUS_TYPE, DRIVER_VERSION
        std::vector<std::string> expected;
    };
    AcdAdapter plain, partly, notHex, longer, enabled, generic;
    // The location splits 4-2-2-2 into domain, bus, device and function. Here domain 0001 gives 1,
    // bus FF publishes nothing, and 02 and 03 give device 2 and function 3.
    partly.location = "0001FF0203";
    // Domain FFFF publishes nothing, and so does bus "3G" because it is not hexadecimal; device 00
    // and function 01 are still published.
    notHex.location = "FFFF3G0001";
    // At eleven characters the location no longer fits the 4-2-2-2 form, and all four PCI parts
    // are dropped.
    longer.location = "00000400000";
    // "YES:ENABLED" sets both driver flags, "YES" only the supports flag, and "NO" neither.
    enabled.driverMode = "YES:ENABLED";
    generic.deviceId = "XYZ12345";
    // The nine-digit subsystem line and the non-hexadecimal device line each count as 0
    // numerically, while their hex attributes keep the text unchanged.
    generic.subsystemId = "123456789";
    generic.driverMode = "YES";
    const std::string k100Marketing = "QJ Ravelin K100 Controller";
    // The K100 row shows the decimal forms: 0xC7A10323 is 3349218083 and 0xC7A13245 is 3349230149.
    const std::vector<Row> rows = {
        {"K100",
         plain,
         false,
         {"3349218083", "C7A10323", "3349230149", "C7A13245", "0", "4", "0", "0",
          "ATTR_VALUE_DRIVER_SUPPORTS_KOLBRIX_FALSE", "ATTR_VALUE_DRIVER_ENABLES_KOLBRIX_FALSE",
          k100Marketing, "ATTR_VALUE_BUS_TYPE_PCI", "10.2.0.31"}},
        {"unknown PCI parts one by one",
         partly,
         false,
         {"3349218083", "C7A10323", "3349230149", "C7A13245", "1", "-", "2", "3",
          "ATTR_VALUE_DRIVER_SUPPORTS_KOLBRIX_FALSE", "ATTR_VALUE_DRIVER_ENABLES_KOLBRIX_FALSE",
          k100Marketing, "ATTR_VALUE_BUS_TYPE_PCI", "10.2.0.31"}},
        {"a PCI part that is not hexadecimal publishes nothing",
         notHex,
         false,
         {"3349218083", "C7A10323", "3349230149", "C7A13245", "-", "-", "0", "1",
          "ATTR_VALUE_DRIVER_SUPPORTS_KOLBRIX_FALSE", "ATTR_VALUE_DRIVER_ENABLES_KOLBRIX_FALSE",
          k100Marketing, "ATTR_VALUE_BUS_TYPE_PCI", "10.2.0.31"}},
        {"a location of 11 characters publishes no PCI part",
         longer,
         false,
         {"3349218083", "C7A10323", "3349230149", "C7A13245", "-", "-", "-", "-",
          "ATTR_VALUE_DRIVER_SUPPORTS_KOLBRIX_FALSE", "ATTR_VALUE_DRIVER_ENABLES_KOLBRIX_FALSE",
          k100Marketing, "ATTR_VALUE_BUS_TYPE_PCI", "10.2.0.31"}},
        {"driver mode enabled",
         enabled,
         false,
         {"3349218083", "C7A10323", "3349230149", "C7A13245", "0", "4", "0", "0",
          "ATTR_VALUE_DRIVER_SUPPORTS_KOLBRIX_TRUE", "ATTR_VALUE_DRIVER_ENABLES_KOLBRIX_TRUE",
          k100Marketing, "ATTR_VALUE_BUS_TYPE_PCI", "10.2.0.31"}},
        // Identity lines the reader refuses count as 0; the lines themselves
        // are published as they are.
        {"identity lines that are not hexadecimal",
         generic,
         true,
         {"0", "XYZ12345", "0", "123456789", "0", "4", "0", "0",
          "ATTR_VALUE_DRIVER_SUPPORTS_KOLBRIX_TRUE", "ATTR_VALUE_DRIVER_ENABLES_KOLBRIX_FALSE",
          "Generic RAID/HBA Controller", "ATTR_VALUE_BUS_TYPE_PCI", "10.2.0.31"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The generic-controller switch is library-wide. It is turned off again right after
        // discovery, before ASSERT_TRUE can end the test, so a failing row cannot leave it on for
        // later tests.
        SM::ControllerIdTables::SetGenericControllerEnabled(row.generic);
        ScriptedController bmic;
        bmic.answers[0x11] = AcdIdentify(1024, 3, 3);
        const DevicePtr device = Discover::DiscoverAdapter(AcdAddress(row.adapter), bmic);
        SM::ControllerIdTables::SetGenericControllerEnabled(false);
        ASSERT_TRUE(device);
        EXPECT_EQ(AcdAttributes(*device,
                                {AC::ATTR_NAME_DEVICE_ID, AC::ATTR_NAME_DEVICE_ID_HEX,
                                 AC::ATTR_NAME_SUBSYSTEM_ID, AC::ATTR_NAME_SUBSYSTEM_ID_HEX,
                                 AC::ATTR_NAME_PCI_DOMAIN, AC::ATTR_NAME_PCI_BUS,
                                 AC::ATTR_NAME_PCI_DEVICE, AC::ATTR_NAME_PCI_FUNCTION,
                                 AC::ATTR_NAME_DRIVER_SUPPORTS_KOLBRIX,
                                 AC::ATTR_NAME_DRIVER_ENABLES_KOLBRIX, AC::ATTR_NAME_MARKETING_NAME,
                                 AC::ATTR_NAME_BUS_TYPE, AC::ATTR_NAME_DRIVER_VERSION}),
                  row.expected);
    }
}

TEST(ArrayControllerDiscovery, UnnamedAndRefusedAdaptersGetNothingAndAreSentNothing) {
    AcdAdapter unnamed;
    // C7A19999 is named by no table row. Whatever its status, discovery returns no device and
    // sends nothing.
    unnamed.deviceId = "C7A19999";
    unnamed.subsystemId = "C7A19999";
    for (const char* status : {"OK", "FAILED:1A2B"}) {
        SCOPED_TRACE(status);
        unnamed.status = status;
        ScriptedController bmic;
        EXPECT_FALSE(Discover::DiscoverAdapter(AcdAddress(unnamed), bmic));
        EXPECT_TRUE(bmic.requests.empty());
    }

    // The allowed mask and names are library-wide, so both are saved here and restored before any
    // EXPECT runs.
    const std::string mask = SM::ControllerIdTables::GetAllowedControllerMask();
    const Common::list<std::string> names = SM::ControllerIdTables::GetAllowedControllerNames();
    Common::list<std::string> others;
    others.push_back(AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_T300);
    // With the mask enabled and only the T300 allowed, the default K100 adapter is refused.
    SM::ControllerIdTables::SetAllowedControllerMask("ATTR_VALUE_MASK_TYPE_ENABLED");
    SM::ControllerIdTables::SetAllowedControllerNames(others);
    AcdAdapter refused;
    ScriptedController bmic;
    bmic.answers[0x11] = AcdIdentify(1024, 3, 3);
    const bool skipped = !Discover::DiscoverAdapter(AcdAddress(refused), bmic);
    // Changing the status to OFFLINE checks that the refusal also covers an adapter that would
    // otherwise become a failed controller.
    refused.status = "OFFLINE";
    const bool failedSkipped = !Discover::DiscoverAdapter(AcdAddress(refused), bmic);
    SM::ControllerIdTables::SetAllowedControllerMask(mask);
    SM::ControllerIdTables::SetAllowedControllerNames(names);
    EXPECT_TRUE(skipped);
    EXPECT_TRUE(failedSkipped);
    // Both calls share one controller, so an empty request list shows that neither discovery sent
    // anything.
    EXPECT_TRUE(bmic.requests.empty());
}

TEST(ArrayControllerDiscovery, FeaturePagesSentTwiceOnlyWhenReportedAndUsedFromTheSecond) {
    // Page (2, 1) with RAID 5 (data byte 4, bit 3); identify says N-way
    // mirroring (byte 123, bit 1), so the source of the flags shows.
    const std::vector<std::uint8_t> pages = {0, 0, 14, 0, 2, 1, 6, 0, 0, 0, 0, 0, 0x08, 0};
    struct Row {
        const char* what;
        std::uint32_t validLength;
        bool extendedArea; // bit 20 of 184
        bool pagesFlag;    // bit 31 of 268
        std::vector<Completion> script;
        std::vector<std::uint8_t> opcodes;
        bool raid5;
        bool nWay;
    };
    // A default Completion lets its request through. Script entries pair with requests in order:
    // identify, then the first 0x61, then the second.
    const Completion ok;
    // The rows show that only the second page read is used. A failed first send changes nothing,
    // while a failed second send leaves a zeroed buffer: no RAID 5, and no N-way either, because
    // the identify flags are no longer consulted.
    const std::vector<Row> rows = {
        {"pages reported", 1024, true, true, {}, {0x11, 0x61, 0x61}, true, false},
        {"first send failed: not looked at",
         1024,
         true,
         true,
         {ok, AcdCheckCondition(), ok},
         {0x11, 0x61, 0x61},
         true,
         false},
        {"second send failed: the zeroed buffer",
         1024,
         true,
         true,
         {ok, ok, AcdCheckCondition()},
         {0x11, 0x61, 0x61},
         false,
         false},
        {"no pages flag", 1024, true, false, {}, {0x11}, true, true},
        {"no extended area", 1024, false, true, {}, {0x11}, true, true},
        {"valid length ends at 268", 268, true, true, {}, {0x11}, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::uint8_t> identify = AcdIdentify(row.validLength, 3, 3);
        // Byte 123 = 0x02 sets bit 1, N-way mirroring. It shows only in the rows where the feature
        // pages are not read.
        identify[123] = 0x02;
        if (row.extendedArea)
            identify[184 + 2] = 0x10;
        if (row.pagesFlag)
            identify[268 + 3] = 0x80;
        ScriptedController bmic;
        bmic.answers[0x11] = identify;
        bmic.answers[0x61] = pages;
        bmic.script = row.script;
        const DevicePtr device = Discover::DiscoverAdapter(AcdAddress(AcdAdapter()), bmic);
        auto* controller = dynamic_cast<Schema::ArrayController*>(device.get());
        ASSERT_NE(controller, nullptr);
        std::vector<std::uint8_t> opcodes;
        for (const auto& request : bmic.requests) {
            opcodes.push_back(request.opcode);
            if (request.opcode == 0x61) {
                // Every page read is checked, both the first and the second.
                EXPECT_EQ(request.requestWord, 0xFFFF0000u);
                EXPECT_EQ(request.dataLength, 1024u);
            }
        }
        EXPECT_EQ(opcodes, row.opcodes);
        EXPECT_EQ(controller->IsRaid5Supported(), row.raid5);
        EXPECT_EQ(controller->IsNWayMirroringSupported(), row.nWay);
    }
}

TEST(ArrayControllerDiscovery, DriveLimitsFromIdentify) {
    std::vector<std::uint8_t> identify = AcdIdentify(1024, 3, 3);
    identify[152] = 0x00;
    // Bytes 152 and 153 form a little-endian 16-bit count: 0x00 and 0x01 give 0x0100 = 256.
    identify[153] = 0x01; // 256 logical drives
    ScriptedController bmic;
    bmic.answers[0x11] = identify;
    const DevicePtr device = Discover::DiscoverAdapter(AcdAddress(AcdAdapter()), bmic);
    auto* controller = dynamic_cast<Schema::ArrayController*>(device.get());
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->GetMaxLogicalDrives(), 256);
    EXPECT_EQ(controller->GetMaxPhysicalDrives(), 128); // 0 keeps the default
}

TEST(ArrayControllerDiscovery, IdentityText) {
    const std::string base = "PCI\\VEN_C7A1&DEV_0323\\4&1";
    // The expected CRC-32 is compared as decimal text.
    const std::string identity = Discover::IdentityText("S:2", "0000040000", base);
    // CRC-32 from 0 over the text in a zeroed 256-byte buffer.
    EXPECT_EQ(identity, "2155112449");
    // Surrounding spaces and tabs in the slot text do not change the identity.
    EXPECT_EQ(Discover::IdentityText(" S:2\t", "0000040000", base), identity);
    EXPECT_NE(Discover::IdentityText("S:3", "0000040000", base), identity);
    EXPECT_NE(Discover::IdentityText("S:2", "0000050000", base), identity);
    EXPECT_NE(Discover::IdentityText("S:2", "0000040000", base + "2"), identity);
    // Only the first 255 bytes count.
    const std::string longBase(300, 'A');
    EXPECT_EQ(Discover::IdentityText("S:2", "0000040000", longBase),
              Discover::IdentityText("S:2", "0000040000", longBase + "B"));
    EXPECT_NE(Discover::IdentityText("S:2", "0000040000", longBase.substr(0, 200)),
              Discover::IdentityText("S:2", "0000040000", longBase.substr(0, 200) + "B"));

    // The identity is the controller's: same adapter, same device.
    ScriptedController bmic;
    bmic.answers[0x11] = AcdIdentify(1024, 3, 3);
    // Two discoveries of one adapter build two objects that still compare as the same device with
    // the same unique id.
    const DevicePtr first = Discover::DiscoverAdapter(AcdAddress(AcdAdapter()), bmic);
    const DevicePtr second = Discover::DiscoverAdapter(AcdAddress(AcdAdapter()), bmic);
    EXPECT_TRUE(first->IsSameDevice(*second));
    EXPECT_EQ(first->GetUniqueId(), second->GetUniqueId());
}

TEST(ArrayControllerDiscovery, OrderBySlotText) {
    auto address = [](const std::string& slot, const std::string& base) {
        AcdAdapter a;
        a.slot = slot;
        a.baseId = base;
        return AcdAddress(a);
    };
    auto slotsOf = [](const std::vector<std::string>& addresses) {
        std::vector<std::string> out;
        for (const std::string& a : addresses) {
            SM::DeviceAddressLines lines;
            SM::SplitAddress(a, lines);
            out.push_back(lines[SM::kLineSlot] + "/" + lines[SM::kLineBaseId]);
        }
        return out;
    };
    // Slot texts compare byte by byte, so "S:10" sorts before "S:2" because '1' < '2'.
    std::vector<std::string> list = {address("S:2", "a"), address("S:10", "b"),
                                     address("UNKNOWN", "c"), address("S:1", "d"),
                                     address("S:0", "e")};
    Discover::SortAddressTexts(list);
    // UNKNOWN reads as S:0 and ties with it: the pair ends reversed.
    EXPECT_EQ(slotsOf(list),
              (std::vector<std::string>{"S:0/e", "UNKNOWN/c", "S:1/d", "S:10/b", "S:2/a"}));
    std::vector<std::string> equal = {address("S:4", "a"), address("S:4", "b"),
                                      address("S:4", "c")};
    Discover::SortAddressTexts(equal);
    // Equal keys come out in reverse input order (a, b, c becomes c, b, a), the same reversal as
    // the UNKNOWN and S:0 pair above.
    EXPECT_EQ(slotsOf(equal), (std::vector<std::string>{"S:4/c", "S:4/b", "S:4/a"}));
    std::vector<std::string> one = {address("S:4", "a")};
    Discover::SortAddressTexts(one);
    EXPECT_EQ(slotsOf(one), (std::vector<std::string>{"S:4/a"}));
    // The comparison is strict: equal slot texts compare false in both directions.
    EXPECT_TRUE(Discover::CompareSlotText(address("S:1", "x"), address("S:10", "y")));
    EXPECT_FALSE(Discover::CompareSlotText(address("S:10", "x"), address("S:10", "y")));
}

// ---- the identification tables ------------------------------------------------

// The controller name codes of the vocabulary, in its order.
std::vector<std::string> ControllerNameCodes() {
    // Expands the vocabulary's X-macro file in place, keeping only the entries of one kind.
    std::vector<std::string> codes;
// Every other entry kind expands to nothing. Only MODEL_CODE entries of the ArrayController
// namespace push their name, as written and in file order.
#define ATTR(ns, stem)
#define VALUE(ns, stem, word)
#define YESNO(ns, stem)
#define TEXT(ns, name)
#define OPTION_NAME(ns, name)
#define LITERAL(ns, name)
#define MODEL_CODE(ns, name)                                                                       \
    if (std::string(#ns) == "ArrayController")                                                     \
        codes.push_back(#name);
#include "projects/QUORMOD/core/vocabulary.def"
#undef ATTR
#undef VALUE
#undef YESNO
#undef TEXT
#undef OPTION_NAME
#undef LITERAL
#undef MODEL_CODE
    return codes;
}

TEST(ControllerIdentificationTables, EveryNameCodeHasAFamilyAndTheListsTheirShape) {
    (void)SM::ControllerIdTables::GetControllerName("", "");
    const std::vector<std::string> codes = ControllerNameCodes();
    ASSERT_FALSE(codes.empty());
    std::map<std::string, int> hostBusAdapters;
    std::set<std::string> texts;
    int modelled = 0;
    for (const std::string& code : codes) {
        SCOPED_TRACE(code);
        const std::string family = SM::ControllerIdTables::GetFirmwareFamily(code);
        // The two generic codes name controllers that no row names.
        if (code == AC::ATTR_VALUE_CONTROLLER_NAME_GENERIC) {
            EXPECT_EQ(family, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN);
        } else if (code == AC::ATTR_VALUE_CONTROLLER_NAME_GENERIC_MELDRA) {
            EXPECT_EQ(family, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA);
        } else {
            EXPECT_NE(family, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN);
        }
        // HBA codes are counted per family, and the expected map below names only four families.
        if (Operations::GetAdapterType(family, code) == AC::ATTR_VALUE_ADAPTER_TYPE_TARVO_HBA)
            ++hostBusAdapters[family];
        // Each code gets a fresh controller that carries only its name attribute, so the marketing
        // text depends on the code alone.
        Schema::ArrayController controller("c", 32, 128, "K");
        Core::AttributeSubscriber::SetStringAttribute(controller, AC::ATTR_NAME_CONTROLLER_NAME,
                                                      code);
        const std::string text = Operations::GetControllerMarketingName(controller);
        // "Ravelin" is the text a code without a model text gets. 84 codes have their own text but
        // only 76 texts differ, so some codes share one.
        if (text != "Ravelin") {
            ++modelled;
            texts.insert(text);
        }
    }
    // Each host-bus-adapter list holds codes of its own family only.
    EXPECT_EQ(hostBusAdapters,
              (std::map<std::string, int>{{AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN, 20},
                                          {AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA, 36},
                                          {AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO, 32},
                                          {AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OEM1, 1}}));
    EXPECT_EQ(modelled, 84);
    EXPECT_EQ(texts.size(), 76u);
}


// Discovers the controllers of a simulated machine below a new root; the
// unique ids and types of the root's children, in order.
std::vector<DevicePtr> AcdDiscoverOn(const std::string& file) {
    // CP_TEST_FIXTURES is the fixture folder given at build time.
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/" + file);
    // Discovery starts from an empty command cache, and the cache is reset again before unloading.
    CommandCache::ResetForTesting();
    DevicePtr root = Schema::ModRoot::Create();
    const Common::shared_ptr<Core::DeviceOperation> op =
        DeviceOperationCreator<Discover>().Create();
    EXPECT_TRUE(root->PerformOperation(op).IsSuccess());
    std::vector<DevicePtr> children(root->ChildrenBegin(), root->ChildrenEnd());
    // A second discovery keeps the same objects.
    EXPECT_TRUE(root->PerformOperation(op).IsSuccess());
    const std::vector<DevicePtr> again(root->ChildrenBegin(), root->ChildrenEnd());
    EXPECT_EQ(again.size(), children.size());
    // Pointers are compared, so the second run must keep the existing devices rather than build
    // equal new ones.
    for (std::size_t i = 0; i < again.size() && i < children.size(); ++i)
        EXPECT_EQ(again[i].get(), children[i].get()) << i;
    CommandCache::ResetForTesting();
    sim::Machine::unload();
    return children;
}

TEST(ArrayControllerDiscoveryOnMachine, OneControllerPerNamedAdapterInSlotOrder) {
    // The slot order is byte order, so "10" comes before "2". The three failed adapters come last
    // with UNKNOWN slots, one of them carrying lockup code 6699.
    const std::vector<DevicePtr> controllers = AcdDiscoverOn("controller-discovery.json");
    // Slots 10, 2, 4, 5 and 7 in byte order; the adapter the tables cannot
    // name (slot 6) gives nothing.
    const std::vector<std::vector<std::string>> expected = {
        {"10", AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER, "-", "-"},
        {"2", AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER, "-", "-"},
        {"UNKNOWN", "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER", "ATTR_VALUE_STATUS_LOCKED_UP", "-"},
        {"UNKNOWN", "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER", "ATTR_VALUE_STATUS_LOCKED_UP",
         "6699"},
        {"UNKNOWN", "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER",
         "ATTR_VALUE_STATUS_COMMUNICATION_FAILED", "-"},
    };
    ASSERT_EQ(controllers.size(), expected.size());
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(AcdAttributes(*controllers[i],
                                {AC::ATTR_NAME_SLOT, QM::ATTR_NAME_TYPE, AC::ATTR_NAME_STATUS,
                                 "ATTR_NAME_FAILED_ARRAY_CONTROLLER_LOCKUP_CODE"}),
                  expected[i]);
        ids.push_back(controllers[i]->GetUniqueId());
    }
    // The bus of the first controller comes from the fixture's PCI location.
    EXPECT_EQ(controllers[0]->GetAttribute(AC::ATTR_NAME_PCI_BUS), "11");
    EXPECT_EQ(controllers[0]->GetAttribute(AC::ATTR_NAME_MARKETING_NAME),
              "QJ Ravelin K100 Controller");

    // Another load of the same machine gives the same identities.
    const std::vector<DevicePtr> reloaded = AcdDiscoverOn("controller-discovery.json");
    ASSERT_EQ(reloaded.size(), ids.size());
    for (std::size_t i = 0; i < reloaded.size(); ++i)
        EXPECT_EQ(reloaded[i]->GetUniqueId(), ids[i]) << i;
    // Neighbouring controllers must have different ids, so no two adapters collapse into one
    // identity.
    for (std::size_t i = 1; i < ids.size(); ++i)
        EXPECT_NE(ids[i - 1], ids[i]);
}

// ---- every controller family on a generated machine --------------------------

// One adapter of the generated machine: the PCI identity that the
// identification tables name, the firmware it runs, and what discovery and
// the controller information read make of it.
struct FamilyRow {
    // Vendor, device and subsystem ids go into the generated hardware id. The remaining fields are
    // what the test expects the controller to publish.
    const char* name;
    std::uint16_t vendor, device, subsystemVendor, subsystemDevice;
    const char* firmware;
    const char* family;
    const char* adapterType;
    const char* oemId;
    // Rule attributes beyond those every row checks: name, then value ("-":
    // absent).
    std::vector<std::pair<const char*, const char*>> rules;
};

// Formats four uppercase hex digits: 0x0323 gives "0323". The buffer holds four digits and the
// terminator.
std::string FamilyHex(std::uint16_t v) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

// The RAID 0 default stripe size the controller's RAID-level schema offers.
std::string RaidZeroDefault(const DevicePtr& controller) {
    namespace LD = Interface::ZivozudIzo::LogicalDrive;
    // Walks root, argument classes and RAID levels. It takes the RAID 0 level's first child as its
    // stripe-size list and returns the size marked default, or "-" if there is none.
    const Common::shared_ptr<Core::Capability> root =
        Operations::BuildRaidLevelCapability(controller);
    for (auto c = root->ChildrenBegin(); c != root->ChildrenEnd(); ++c) {
        for (auto level = (*c)->ChildrenBegin(); level != (*c)->ChildrenEnd(); ++level) {
            if ((*level)->GetAttribute(LD::ATTR_NAME_RAID) != LD::ATTR_VALUE_RAID_0)
                continue;
            const Common::shared_ptr<Core::Capability> sizes = *(*level)->ChildrenBegin();
            for (auto s = sizes->ChildrenBegin(); s != sizes->ChildrenEnd(); ++s) {
                if ((*s)->HasAttribute(QM::ATTR_NAME_DEFAULT_VALUE))
                    return (*s)->GetAttribute(LD::ATTR_NAME_STRIPE_SIZE);
            }
        }
    }
    return "-";
}

TEST(ArrayControllerDiscoveryOnMachine, EveryFamilyFromTheIdentificationTables) {
    using Rules = std::vector<std::pair<const char*, const char*>>;
    // Short aliases for the rule attributes and adapter types that the rows below repeat.
    const char* const state = AC::ATTR_NAME_CONTROLLER_STATE;
    const char* const needs204 =
        AC::ATTR_VALUE_CONTROLLER_STATE_VOLSTANE_204_FIRMWARE_NEEDS_UPGRADE;
    const char* const surface = AC::ATTR_NAME_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE;
    const char* const surfaceTrue = AC::ATTR_VALUE_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE_TRUE;
    const char* const requery = AC::ATTR_NAME_REQUERY_COMMAND_SUPPORTED;
    const char* const requeryTrue = AC::ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_TRUE;
    const char* const ravelin = AC::ATTR_VALUE_ADAPTER_TYPE_RAVELIN;
    const char* const hba = AC::ATTR_VALUE_ADAPTER_TYPE_TARVO_HBA;
// These macros paste a short family, OEM or name stem onto its vocabulary constant. They are
// undefined once the tables are built.
#define ACD_FAMILY(f) AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_##f
#define ACD_OEM(o) AC::ATTR_VALUE_CONTROLLER_OEM_ID_##o
#define ACD_NAME(n) AC::ATTR_VALUE_CONTROLLER_NAME_##n
    // Each row becomes one adapter of the generated machine. The rows hold the family, adapter
    // type and OEM id it must publish, plus the rules it sets.
    const std::vector<FamilyRow> rows = {
        {ACD_NAME(QJ_RA_K100),
         0xC7A1,
         0x0323,
         0xC7A1,
         0x3245,
         "1.50",
         ACD_FAMILY(RAVELIN),
         ravelin,
         ACD_OEM(QJX),
         {}},
        {ACD_NAME(QJ_SA_E210),
         0xC7A1,
         0x0580,
         0xC7A1,
         0x0100,
         "1.50",
         ACD_FAMILY(SAS),
         ravelin,
         ACD_OEM(QJX),
         {}},
        // The one OEM host bus adapter, with a version below its surface-scan
        // threshold.
        {ACD_NAME(QUIBBEN), 0xA83C, 0x0930, 0xE5D2, 0x0500, "1.50", ACD_FAMILY(OEM1), hba,
         ACD_OEM(OEM1), Rules{{surface, surfaceTrue}}},
        // A BRELLAN host bus adapter: requery without feature pages, I2C probe.
        {ACD_NAME(KESTO_E8I), 0xC7A1, 0x0290, 0xC7A1, 0x0200, "1.50", ACD_FAMILY(BRELLAN), hba,
         ACD_OEM(QJX), Rules{{requery, requeryTrue}}},
        {ACD_NAME(QJ_RA_K200),
         0xC7A1,
         0x0410,
         0xC7A1,
         0x0777,
         "1.50",
         ACD_FAMILY(QUENDAL),
         ravelin,
         ACD_OEM(QJX),
         {}},
        {ACD_NAME(QJ_RA_T300), 0xC7A1, 0x028F, 0xC7A1, 0x1100, "1.50", ACD_FAMILY(TORVIK), ravelin,
         ACD_OEM(QJX), Rules{{AC::ATTR_NAME_SLOT, "0b"}}},
        {ACD_NAME(MIRANDOS),
         0xB3E4,
         0x0700,
         0xC7A1,
         0x0300,
         "1.50",
         ACD_FAMILY(MELDRA),
         hba,
         ACD_OEM(QJX),
         {}},
        {ACD_NAME(VORTAPIN), 0xB3E4, 0x0700, 0xC7A1, 0x0301, "1.50", ACD_FAMILY(MELDRA), hba,
         ACD_OEM(QJX), Rules{{surface, surfaceTrue}}},
        // An OEM board that only the subsystem-id map knows, with the
        // silicon maker's model text.
        {ACD_NAME(MELDRA_OEMA_8I), 0xB3E4, 0x07FF, 0xE6D3, 0x0700, "1.50", ACD_FAMILY(MELDRA), hba,
         ACD_OEM(OEM2), Rules{{AC::ATTR_NAME_MARKETING_NAME, "Meldra HB-8i Adapter"}}},
        // The encryption lockout of its name (identify byte 282 bit 0 clear).
        {ACD_NAME(PELLORA), 0xC7A1, 0x0520, 0xC7A1, 0x0100, "1.50", ACD_FAMILY(PASKOVANE), ravelin,
         ACD_OEM(QJX),
         Rules{{AC::ATTR_NAME_ENCRYPTION_CONFIG_LOCKOUT,
                AC::ATTR_VALUE_ENCRYPTION_CONFIG_LOCKOUT_TRUE}}},
        {ACD_NAME(PLOMMET),
         0xC7A1,
         0x0570,
         0xC7A1,
         0x0100,
         "1.50",
         ACD_FAMILY(BRIXELLA),
         ravelin,
         ACD_OEM(QJX),
         {}},
        {ACD_NAME(OMBRIX), 0xA83C, 0x0900, 0xC7A1, 0x0400, "1.50", ACD_FAMILY(FENMARO), hba,
         ACD_OEM(QJX), Rules{{surface, surfaceTrue}}},
        {ACD_NAME(YARNET), 0xA83C, 0x0900, 0xC7A1, 0x0401, "1.50", ACD_FAMILY(FENMARO), hba,
         ACD_OEM(QJX), Rules{{surface, surfaceTrue}}},
        {ACD_NAME(ORVELITH),
         0xC7A1,
         0x0540,
         0xC7A1,
         0x0100,
         "1.50",
         ACD_FAMILY(ORVELITH),
         ravelin,
         ACD_OEM(QJX),
         {}},
        // Known by its subsystem identity alone: the K100's subsystem on
        // another device.
        {ACD_NAME(QJ_RA_X900),
         0xC7A1,
         0x0324,
         0xC7A1,
         0x3245,
         "1.50",
         ACD_FAMILY(KADRISO),
         ravelin,
         ACD_OEM(OEM4),
         {}},
        // The 2.04 firmware state of three VOLSTANE controllers.
        {ACD_NAME(TROMEL), 0xC7A1, 0x0510, 0xC7A1, 0x0100, "2.04", ACD_FAMILY(VOLSTANE), ravelin,
         ACD_OEM(QJX), Rules{{state, needs204}, {surface, surfaceTrue}}},
        {ACD_NAME(UFRAL), 0xC7A1, 0x0510, 0xC7A1, 0x0101, "2.04", ACD_FAMILY(VOLSTANE), ravelin,
         ACD_OEM(QJX), Rules{{state, needs204}, {surface, surfaceTrue}}},
        {ACD_NAME(TALVORK), 0xC7A1, 0x0510, 0xC7A1, 0x0102, "2.04", ACD_FAMILY(VOLSTANE), ravelin,
         ACD_OEM(QJX), Rules{{state, needs204}, {surface, surfaceTrue}}},
        {ACD_NAME(HALBERN), 0xC7A1, 0x0510, 0xC7A1, 0x0103, "2.04", ACD_FAMILY(VOLSTANE), ravelin,
         ACD_OEM(QJX), Rules{{state, "-"}}},
        {ACD_NAME(TESKA), 0xC7A1, 0x0530, 0xC7A1, 0x0100, "1.50", ACD_FAMILY(TEMBRIL), ravelin,
         ACD_OEM(QJX), Rules{{requery, requeryTrue}}},
        // The dotted version of the family: 0123 reads 1.23.
        {ACD_NAME(FENTRIS), 0xC7A1, 0x0550, 0xC7A1, 0x0101, "0123", ACD_FAMILY(RVM_SKERLAN),
         ravelin, ACD_OEM(QJX), Rules{{AC::ATTR_NAME_FIRMWARE_VERSION, "1.23"}}},
    };
    // Only these three names are expected to count as I2C probe controllers.
    const std::set<std::string> i2cProbe = {ACD_NAME(KESTO_E8I), ACD_NAME(TESKA),
                                            ACD_NAME(MIRANDOS)};
    // The PCIe link is published for these families only, the hot-plug
    // flags for those, the supercap temperature for the last two (whose
    // backup power is not asked for its type).
    const std::set<std::string> linkFamilies = {ACD_FAMILY(PASKOVANE), ACD_FAMILY(BRELLAN),
                                                ACD_FAMILY(MELDRA), ACD_FAMILY(OEM1),
                                                ACD_FAMILY(FENMARO)};
    const std::set<std::string> hotplugFamilies = {ACD_FAMILY(ORVELITH), ACD_FAMILY(QUENDAL),
                                                   ACD_FAMILY(TORVIK)};
    const std::set<std::string> supercapFamilies = {ACD_FAMILY(BRIXELLA), ACD_FAMILY(PASKOVANE)};
    // RAID 0 defaults to 512 for these families, 256 elsewhere.
    const std::set<std::string> wideStripeFamilies = {
        ACD_FAMILY(QUENDAL),  ACD_FAMILY(TORVIK),    ACD_FAMILY(KADRISO),
        ACD_FAMILY(BRIXELLA), ACD_FAMILY(PASKOVANE), ACD_FAMILY(BRELLAN),
        ACD_FAMILY(MELDRA),   ACD_FAMILY(OEM1),      ACD_FAMILY(FENMARO)};
#undef ACD_FAMILY
#undef ACD_OEM
#undef ACD_NAME

    // Every family but UNKNOWN has a controller here.
    std::set<std::string> families;
    for (const FamilyRow& row : rows)
        families.insert(row.family);
    // Fifteen distinct families in the rows cover every family except UNKNOWN.
    EXPECT_EQ(families.size(), 15u);

    // The machine: one CISS adapter per row, answering the controller
    // information reads as the controller-info fixture's first controller
    // does, without feature pages.
    nlohmann::json answers;
    std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/controller-info.json") >> answers;
    // The BMIC answers of the fixture's first controller are reused unchanged by every generated
    // adapter.
    nlohmann::json bmic = answers["adapters"][0]["controller"]["bmic"];
    for (nlohmann::json& entry : bmic) {
        // The 0x66 answer gains byte 40 at offset 1222, which the supercap families then publish
        // as "40".
        if (entry["opcode"] == 0x66)
            entry["fields"].push_back({{"at", 1222}, {"u8", 40}}); // supercap temperature
    }
    nlohmann::json machine = {{"name", "controller-families"}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FamilyRow& row = rows[i];
        // This interface path links each plug-and-play device to its adapter entry.
        const std::string path = "\\\\.\\Scsi" + std::to_string(i) + ":";
        // The subsystem part puts the device before the vendor. Row 0 gives
        // "PCI\VEN_C7A1&DEV_0323&SUBSYS_3245C7A1".
        const std::string ids = "PCI\\VEN_" + FamilyHex(row.vendor) + "&DEV_" +
                                FamilyHex(row.device) + "&SUBSYS_" +
                                FamilyHex(row.subsystemDevice) + FamilyHex(row.subsystemVendor);
        // Bus 40 + i gives each adapter its own PCI location; row 0 sits on bus 40.
        const int bus = 40 + static_cast<int>(i);
        machine["pnp"]["devices"].push_back(
            {{"instanceId", ids + "\\4&" + std::to_string(i + 1) + "&0"},
             {"hardwareIds", {ids + "&REV_01"}},
             {"class", "SCSIAdapter"},
             {"service", "qjcisss3"},
             {"description", "Generated controller " + std::to_string(i)},
             {"location", "PCI bus " + std::to_string(bus) + ", device 0, function 0"},
             {"uiNumber", i + 1},
             {"driverVersion", "7.10.0.0"},
             {"interfaces", {path}}});
        machine["adapters"].push_back(
            {{"path", path},
             {"interfaces", {"ciss", "csmi-vendor"}},
             {"csmi",
              {{"driverName", "qjcisss3.sys"},
               {"driverVersion", {7, 10, 0, 0}},
               {"status", 1},
               {"serialNumber", "GENRC" + std::to_string(1000 + i)},
               {"slot", i + 1},
               {"pci", {{"segment", 0}, {"bus", bus}, {"device", 0}, {"function", 0}}}}},
             {"controller",
              {{"identify",
                {{"firmwareVersion", row.firmware},
                 {"slot", i + 1},
                 {"fields", {{{"at", 290}, {"u8", 3}}}}}}, // PCIe generation 3
               {"bmic", bmic}}}});
    }
    // The random suffix keeps concurrent runs from sharing one folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("controller-families-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "machine.json").string();
    // The temporary stream is flushed and closed at the end of this statement, before the machine
    // is loaded from the file.
    std::ofstream(file) << machine.dump(2);

    sim::Machine::load(file);
    CommandCache::ResetForTesting();
    DevicePtr root = Schema::ModRoot::Create();
    EXPECT_TRUE(root->PerformOperation(DeviceOperationCreator<Discover>().Create()).IsSuccess());
    std::map<std::string, DevicePtr> byName;
    for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it)
        byName[(*it)->GetAttribute(AC::ATTR_NAME_CONTROLLER_NAME)] = *it;
    EXPECT_EQ(byName.size(), rows.size());

    for (const FamilyRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(byName.count(row.name), 1u);
        const DevicePtr& controller = byName[row.name];
        const Common::shared_ptr<Core::DeviceOperation> read =
            DeviceOperationCreator<Operations::ReadArrayControllerInfo>().Create();
        // The read runs with an operation context attached; its result is not checked, and the
        // test judges only the published attributes.
        read->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
        controller->PerformOperation(read);
        const std::string family = row.family;
        EXPECT_EQ(AcdAttributes(*controller,
                                {AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                                 AC::ATTR_NAME_ADAPTER_TYPE, AC::ATTR_NAME_CONTROLLER_OEM_ID}),
                  (std::vector<std::string>{row.family, row.adapterType, row.oemId}));
        // Every name here has a model text.
        EXPECT_NE(controller->GetAttribute(AC::ATTR_NAME_MARKETING_NAME).find(' '),
                  std::string::npos);
        std::vector<const char*> names;
        std::vector<std::string> expected;
        for (const auto& rule : row.rules) {
            names.push_back(rule.first);
            expected.push_back(rule.second);
        }
        EXPECT_EQ(AcdAttributes(*controller, names), expected);
        // A row without a surface rule must still publish the FALSE value; an absent attribute
        // would fail this check.
        if (std::none_of(row.rules.begin(), row.rules.end(),
                         [&](const std::pair<const char*, const char*>& r) {
                             return std::string(r.first) == surface;
                         })) {
            EXPECT_EQ(controller->GetAttribute(surface),
                      AC::ATTR_VALUE_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE_FALSE);
        }
        // The same applies to requery: unless a row lists it, FALSE must be published.
        if (std::none_of(row.rules.begin(), row.rules.end(),
                         [&](const std::pair<const char*, const char*>& r) {
                             return std::string(r.first) == requery;
                         })) {
            EXPECT_EQ(controller->GetAttribute(requery),
                      AC::ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_FALSE);
        }
        EXPECT_EQ(Operations::IsI2CProbeController(controller), i2cProbe.count(row.name) == 1);
        // The PCIe generation, 3 from identify byte 290, appears only for the link families and is
        // absent elsewhere.
        EXPECT_EQ(AcdAttributes(*controller, {AC::ATTR_NAME_PCIE_GEN}),
                  std::vector<std::string>{linkFamilies.count(family) ? AC::ATTR_VALUE_PCIE_GEN_GEN3
                                                                      : "-"});
        EXPECT_EQ(controller->HasAttribute(AC::ATTR_NAME_FIRMWARE_SUPPORTS_ORVELITH_HOTPLUG),
                  hotplugFamilies.count(family) == 1);
        // Only the supercap families publish the temperature byte added to the 0x66 answer.
        EXPECT_EQ(AcdAttributes(*controller, {AC::ATTR_NAME_SUPERCAP_TEMPERATURE}),
                  std::vector<std::string>{supercapFamilies.count(family) ? "40" : "-"});
        const bool orvelithName = std::string(row.name) == AC::ATTR_VALUE_CONTROLLER_NAME_ORVELITH;
        EXPECT_EQ(RaidZeroDefault(controller),
                  wideStripeFamilies.count(family) && !orvelithName ? "512" : "256");
    }
    CommandCache::ResetForTesting();
    sim::Machine::unload();
    std::error_code ec;
    // Cleanup passes an error code, so a folder that cannot be removed does not throw.
    std::filesystem::remove_all(folder, ec);
}


} // namespace
