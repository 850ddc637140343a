// Where a drive sits, read by the physical drive information visit over
// hand-built identify records: port mode and the ports of its phys, port,
// box and bay, redundant paths, boot target and the creating controller.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"
#include "projects/ZIVOZUDIZO/schema/port.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "tests/projects/ZIVOZUDIZO/operations/drivestepstubs.h"

namespace {

using StepBytes = DriveStepTest::Bytes;
using DriveStepTest::DevicePtr;
using DriveStepTest::StepTree;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace PO = Interface::ZivozudIzo::Port;

using LocationExpected = std::map<std::string, std::string>; // "-" for absent

// One table case: setUp edits the tree and the identify bytes after RunLocationRows has laid down
// its defaults, and expected maps attribute names to the text they must read back, "-" meaning the
// attribute must be absent.
struct LocationRow {
    const char* what;
    std::function<void(StepTree&, StepBytes&)> setUp;
    LocationExpected expected;
};

// The location steps alone, in the visit's order, with the controller as
// A, P and C.
void RunLocationSteps(StepTree& t, const StepBytes& r) {
    // PrepareVisit must run before any step so that the steps see the bytes r and the controller
    // of t.
    Operations::PhysicalDriveVisit v(*t.drive);
    DriveStepTest::PrepareVisit(v, t, r);
    Operations::PublishDrivePortMode(v);
    Operations::PublishDriveLocation(v);
    Operations::ReadMultiDomainPaths(v);
    Operations::PublishMultiDomainStatus(v);
}

void RunLocationRows(const std::vector<LocationRow>& rows) {
    for (const LocationRow& row : rows) {
        StepTree t;
        StepBytes r;
        // Box (114) and bay (115) start at FFh. The row "box unknown, bay 3" shows that FFh at 114
        // reads as the unknown box. Rows that need a real box or bay overwrite these bytes in
        // setUp.
        r.u8(114, 0xFF).u8(115, 0xFF);
        // A marker drive type lets a row tell whether the steps wrote the type at all. The "no
        // phys" row expects the marker to stay.
        StepTree::Set(*t.drive, PD::ATTR_NAME_DRIVE_TYPE, "UNCHANGED");
        // setUp runs after the defaults, so it can overwrite any of them.
        row.setUp(t, r);
        RunLocationSteps(t, r);
        // Only the listed attributes are checked; any other attribute may hold anything.
        for (const auto& e : row.expected)
            EXPECT_EQ(e.second, StepTree::Get(*t.drive, e.first)) << row.what << ": " << e.first;
    }
}

// A port with its connection number and mode, below `parent`.
Core::Device& AddLocationPort(Core::Device& parent, unsigned number, const char* mode) {
    // The number goes both to the constructor, narrowed to unsigned short, and into the connection
    // number text that the steps match against the drive's phys.
    DevicePtr port(new Schema::Port("p", static_cast<unsigned short>(number)));
    StepTree::Set(*port, PO::ATTR_NAME_PORT_CONNECTION_NUMBER, std::to_string(number));
    StepTree::Set(*port, PO::ATTR_NAME_PORT_MODE, mode);
    parent.AddDevice(port);
    return *port;
}

// Rows that expect port mode attributes call this. Without it (the last row) none of the port
// attributes is published.
void LocationMixedMode(StepTree& t) {
    StepTree::Set(*t.controller, AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED,
                  AC::ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
}

TEST(DriveLocation, PortModeAndPortsTable) {
    // Builds the value text from the part of the name after its first ten characters (the length
    // of ATTR_NAME_). For example, a name ATTR_NAME_X with on true gives ATTR_VALUE_X_TRUE.
    const auto yes = [](const char* name, bool on) {
        return std::string("ATTR_VALUE_") + (name + 10) + (on ? "_TRUE" : "_FALSE");
    };
    const std::vector<LocationRow> rows = {
        {"mode 7 is unknown and compares nothing",
         [](StepTree& t, StepBytes& r) {
             LocationMixedMode(t);
             // The byte at 1946 is the mode code, and the u32 at 1947 holds one byte per phy, with
             // FFh for none. Here phy 0 is on port 1 and phy 1 reads back as 255.
             r.u8(1946, 7).u32(1947, 0xFFFFFF01u);
             // Port 1 in HBA mode makes the drive type HBA mode even though mode 7 leaves the port
             // mode unknown.
             AddLocationPort(*t.controller, 1, PO::ATTR_VALUE_PORT_MODE_HBA);
         },
         {{PD::ATTR_NAME_PORT_MODE, PD::ATTR_VALUE_PORT_MODE_UNKNOWN},
          {PD::ATTR_NAME_DRIVE_PORTS_MATCH, yes(PD::ATTR_NAME_DRIVE_PORTS_MATCH, true)},
          {PD::ATTR_NAME_DRIVE_TYPE, PD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE},
          {PD::ATTR_NAME_DRIVE_CONNECTOR_PHY0, "1"},
          {PD::ATTR_NAME_DRIVE_CONNECTOR_PHY1, "255"}}},
        {"no phys",
         [](StepTree& t, StepBytes& r) {
             LocationMixedMode(t);
             // All four phy bytes are FFh, so there are no phys and no port to compare. The match
             // stays TRUE and the drive type keeps the UNCHANGED marker.
             r.u8(1946, 1).u32(1947, 0xFFFFFFFFu);
         },
         {{PD::ATTR_NAME_PORT_MODE, PD::ATTR_VALUE_PORT_MODE_HBA},
          {PD::ATTR_NAME_DRIVE_CONNECTOR_DUAL_DOMAIN,
           yes(PD::ATTR_NAME_DRIVE_CONNECTOR_DUAL_DOMAIN, false)},
          {PD::ATTR_NAME_DRIVE_PORTS_MATCH, yes(PD::ATTR_NAME_DRIVE_PORTS_MATCH, true)},
          {PD::ATTR_NAME_DRIVE_ON_BOOT_CONNECTOR,
           yes(PD::ATTR_NAME_DRIVE_ON_BOOT_CONNECTOR, false)},
          {PD::ATTR_NAME_DRIVE_TYPE, "UNCHANGED"},
          {PD::ATTR_NAME_DRIVE_CONNECTOR_PHY3, "255"}}},
        {"two phys, one port in HBA mode",
         [](StepTree& t, StepBytes& r) {
             LocationMixedMode(t);
             // Phys on ports 2 and 3 have different modes, so the match turns FALSE. The one HBA
             // port still gives the HBA drive type, and the two phys make the drive dual domain.
             r.u8(1946, 0).u32(1947, 0xFFFF0302u);
             AddLocationPort(*t.controller, 2, PO::ATTR_VALUE_PORT_MODE_RAVELIN);
             AddLocationPort(*t.controller, 3, PO::ATTR_VALUE_PORT_MODE_HBA);
         },
         {{PD::ATTR_NAME_PORT_MODE, PD::ATTR_VALUE_PORT_MODE_RAVELIN},
          {PD::ATTR_NAME_DRIVE_PORTS_MATCH, yes(PD::ATTR_NAME_DRIVE_PORTS_MATCH, false)},
          {PD::ATTR_NAME_DRIVE_TYPE, PD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE},
          {PD::ATTR_NAME_DRIVE_CONNECTOR_DUAL_DOMAIN,
           yes(PD::ATTR_NAME_DRIVE_CONNECTOR_DUAL_DOMAIN, true)}}},
        {"pending HBA mode on a boot connector, found below an enclosure",
         [](StepTree& t, StepBytes& r) {
             LocationMixedMode(t);
             r.u8(1946, 2).u32(1947, 0xFFFFFF04u);
             // The enclosure hangs under controllerNode and the port hangs under the enclosure, so
             // the port is only reachable through the enclosure.
             DevicePtr box(new Schema::StorageEnclosure(1, "B1", "B1"));
             t.controllerNode->AddDevice(box);
             // A mixed current mode with a pending HBA mode gives the pending HBA drive type. The
             // port's boot connector flag becomes the drive's on-boot-connector TRUE.
             Core::Device& port = AddLocationPort(*box, 4, PO::ATTR_VALUE_PORT_MODE_MIXED);
             StepTree::Set(port, PO::ATTR_NAME_PENDING_PORT_MODE,
                           PO::ATTR_VALUE_PENDING_PORT_MODE_HBA);
             StepTree::Set(port, PO::ATTR_NAME_PORT_IS_BOOT_CONNECTOR,
                           PO::ATTR_VALUE_PORT_IS_BOOT_CONNECTOR_TRUE);
         },
         {{PD::ATTR_NAME_PORT_MODE, PD::ATTR_VALUE_PORT_MODE_MIXED},
          {PD::ATTR_NAME_DRIVE_PORTS_MATCH, yes(PD::ATTR_NAME_DRIVE_PORTS_MATCH, true)},
          {PD::ATTR_NAME_DRIVE_TYPE, PD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING},
          {PD::ATTR_NAME_DRIVE_ON_BOOT_CONNECTOR, yes(PD::ATTR_NAME_DRIVE_ON_BOOT_CONNECTOR, true)},
          {PD::ATTR_NAME_DRIVE_CONNECTOR_DUAL_DOMAIN,
           yes(PD::ATTR_NAME_DRIVE_CONNECTOR_DUAL_DOMAIN, false)}}},
        {"a phy without a port only counts",
         [](StepTree& t, StepBytes& r) {
             LocationMixedMode(t);
             // Ports 8 and 9 are named by phys but exist as no Port device. With nothing to
             // compare, the match holds, and the two phys still make the drive dual domain.
             r.u8(1946, 1).u32(1947, 0xFFFF0908u);
         },
         {{PD::ATTR_NAME_DRIVE_PORTS_MATCH, yes(PD::ATTR_NAME_DRIVE_PORTS_MATCH, true)},
          {PD::ATTR_NAME_DRIVE_CONNECTOR_DUAL_DOMAIN,
           yes(PD::ATTR_NAME_DRIVE_CONNECTOR_DUAL_DOMAIN, true)}}},
        {"controller without mixed mode",
         [](StepTree&, StepBytes& r) { r.u8(1946, 1).u32(1947, 0xFFFFFF01u); },
         {{PD::ATTR_NAME_PORT_MODE, "-"},
          {PD::ATTR_NAME_DRIVE_CONNECTOR_PHY0, "-"},
          {PD::ATTR_NAME_DRIVE_PORTS_MATCH, "-"}}},
    };
    RunLocationRows(rows);
}

TEST(DriveLocation, PortBoxAndBayTable) {
    const auto longBox = [](StepTree& t) {
        StepTree::Set(*t.controller, AC::ATTR_NAME_LONG_BOX_CONNECTOR_NAME_SUPPORTED,
                      AC::ATTR_VALUE_LONG_BOX_CONNECTOR_NAME_SUPPORTED_TRUE);
    };
    const auto longNames = [](StepTree& t) {
        StepTree::Set(*t.controller, AC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED,
                      AC::ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE);
    };
    const std::vector<LocationRow> rows = {
        {"long box connector name",
         [longBox](StepTree& t, StepBytes& r) {
             longBox(t);
             // The long box connector name at 2543 loses its surrounding spaces and wins over the
             // short name 1I at 112. Box 1 and bay 4 come from 114 and 115.
             r.text(2543, " CN1-A  ").text(112, "1I").u8(114, 1).u8(115, 4);
         },
         {{PD::ATTR_NAME_PORT, "CN1-A"}, {PD::ATTR_NAME_BOX, "1"}, {PD::ATTR_NAME_BAY, "4"}}},
        {"blank long box name falls back to the short name",
         [longBox](StepTree& t, StepBytes& r) {
             longBox(t);
             // A long name made only of spaces counts as missing, so the short name at 112 is
             // used.
             r.text(2543, "        ").text(112, "2E");
         },
         {{PD::ATTR_NAME_PORT, "2E"}}},
        {"short name ??",
         [](StepTree&, StepBytes& r) { r.text(112, "??"); },
         {{PD::ATTR_NAME_PORT, PD::ATTR_VALUE_PORT_UNKNOWN}}},
        {"box unknown, bay 3",
         [](StepTree&, StepBytes& r) { r.u8(114, 0xFF).u8(115, 3); },
         {{PD::ATTR_NAME_BOX, PD::ATTR_VALUE_BOX_UNKNOWN},
          {PD::ATTR_NAME_BAY, "3"},
          {PD::ATTR_NAME_PORT, "-"}}},
        {"active path's long name",
         [longNames](StepTree& t, StepBytes& r) {
             longNames(t);
             // 1738 selects the active path. Long names lie eight bytes apart from 1951, so path 7
             // reads at 1951 + 56 and replaces the short name.
             r.u8(1738, 7).text(1951 + 56, "LAST-7").text(112, "1I");
         },
         {{PD::ATTR_NAME_PORT, "LAST-7"}}},
        {"active path beyond the eight long names",
         [longNames](StepTree& t, StepBytes& r) {
             longNames(t);
             // Path 8 would be read from bytes after the names (the unique id).
             r.u8(1738, 8).text(2015, "NOTNAME!").text(112, "1I");
         },
         {{PD::ATTR_NAME_PORT, "1I"}}},
    };
    RunLocationRows(rows);
}

// The fields of the path maps in the list, in list order.
std::vector<std::string> LocationPathTexts(const Core::Device& drive) {
    std::vector<std::string> out;
    if (!drive.HasAttribute(PD::ATTR_NAME_MULTI_DOMAIN_PATHS))
        return out;
    for (const Core::AttributeValue& v :
         drive.GetAttributeValue(PD::ATTR_NAME_MULTI_DOMAIN_PATHS).ToList()) {
        auto m = v.To<Core::AttributeValue::Map>();
        // substr(31) and substr(26) skip the lengths of ATTR_VALUE_MULTI_DOMAIN_STATUS_ and
        // ATTR_VALUE_IS_PATH_ACTIVE_, leaving for example OK and TRUE. A text shorter than that
        // makes substr throw std::out_of_range.
        out.push_back(m[PD::ATTR_NAME_PORT].ToString() + "/" + m[PD::ATTR_NAME_BOX].ToString() +
                      "/" + m[PD::ATTR_NAME_BAY].ToString() + "/" +
                      m[PD::ATTR_NAME_MULTI_DOMAIN_STATUS].ToString().substr(31) + "/" +
                      m[PD::ATTR_NAME_IS_PATH_ACTIVE].ToString().substr(26));
    }
    return out;
}

TEST(DriveLocation, RedundantPaths) {
    struct Row {
        const char* what;
        // present and failed are bit masks with bit n for path n; active is a path index.
        std::uint8_t present, failed, active;
        bool longNames;
        std::vector<std::string> paths;
        LocationExpected expected;
    };
    const Row rows[] = {
        {"two paths, the second active",
         0x03,
         0x00,
         1,
         false,
         {"2E/9/6/OK/TRUE", "1I/8/6/OK/FALSE"},
         {{PD::ATTR_NAME_MULTI_DOMAIN_PATH_TOTAL_PATHS, "2"},
          {PD::ATTR_NAME_MULTI_DOMAIN_PATH_ACTIVE_PATH, "1"},
          {PD::ATTR_NAME_MULTI_DOMAIN_PATH_0, "1I:8:6"},
          {PD::ATTR_NAME_MULTI_DOMAIN_PATH_1, "2E:9:6"},
          {PD::ATTR_NAME_MULTI_DOMAIN_PATH_2, "-"},
          {PD::ATTR_NAME_MULTI_DOMAIN_STATUS, PD::ATTR_VALUE_MULTI_DOMAIN_STATUS_OK}}},
        {"path 4 only in the failure map",
         0x01,
         0x10,
         0,
         true,
         {"LONG-0/8/6/OK/TRUE", "LONG-4/12/6/PATH_FAILURE/FALSE"},
         {{PD::ATTR_NAME_MULTI_DOMAIN_PATH_TOTAL_PATHS, "2"},
          {PD::ATTR_NAME_MULTI_DOMAIN_PATH_0, "1I:8:6"},
          {PD::ATTR_NAME_MULTI_DOMAIN_PATH_1, "-"},
          {PD::ATTR_NAME_MULTI_DOMAIN_STATUS, PD::ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE}}},
        {"no paths",
         0x00,
         0x00,
         0,
         false,
         {},
         {{PD::ATTR_NAME_MULTI_DOMAIN_PATH_TOTAL_PATHS, "0"},
          {PD::ATTR_NAME_MULTI_DOMAIN_STATUS, "-"}}},
    };
    for (const Row& row : rows) {
        StepTree t;
        // The controller's multi-path flag is what lets the steps read paths at all; the check
        // after the loop runs without it.
        StepTree::Set(*t.controller, AC::ATTR_NAME_MULTI_PATH_SUPPORTED,
                      AC::ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE);
        if (row.longNames)
            StepTree::Set(*t.controller, AC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED,
                          AC::ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE);
        StepBytes r;
        // Bay 6 at 115 is shared by every path. 1736, 1737 and 1738 take the row's present mask,
        // failure mask and active path.
        r.u8(115, 6).u8(1736, row.present).u8(1737, row.failed).u8(1738, row.active);
        // Short names take two characters each from 1739 (1I for path 0, 2E for path 1). Boxes
        // take one byte each from 1755, so path 4's box 12 sits at 1755 + 4.
        r.text(1739, "1I2E").u8(1755, 8).u8(1756, 9).u8(1759, 12);
        // Long names lie eight bytes apart, so path 4 starts at 1951 + 32. Its trailing spaces are
        // trimmed, giving LONG-4 in the list.
        r.text(1951, "LONG-0").text(1951 + 32, "LONG-4  ");
        RunLocationSteps(t, r);
        // The list puts the active path first; in row one, path 1 (2E) leads. The indexed PATH_n
        // attributes keep index order and short names, even when long names are on.
        EXPECT_EQ(row.paths, LocationPathTexts(*t.drive)) << row.what;
        for (const auto& e : row.expected)
            EXPECT_EQ(e.second, StepTree::Get(*t.drive, e.first)) << row.what << ": " << e.first;
    }
    // Without multi-path support nothing of the paths is read.
    StepTree t;
    // Mask 3 names two present paths. Without the controller flag, neither the list nor the total
    // is published.
    RunLocationSteps(t, StepBytes().u8(1736, 3));
    EXPECT_TRUE(LocationPathTexts(*t.drive).empty());
    EXPECT_EQ("-", StepTree::Get(*t.drive, PD::ATTR_NAME_MULTI_DOMAIN_PATH_TOTAL_PATHS));
}

TEST(DriveLocation, BootTargetTable) {
    // The long unique id that the bytes at 2015 and 2023 below must produce; the boot volume rows
    // compare against it.
    const std::string id = "5C7A1000000000030000000000000001";
    struct Row {
        const char* what;
        const char* primary; // nullptr: absent
        const char* secondary;
        const char* expected;
    };
    const Row rows[] = {
        {"primary", id.c_str(), nullptr, PD::ATTR_VALUE_BOOT_TARGET_TRUE},
        {"secondary", "OTHER", id.c_str(), PD::ATTR_VALUE_BOOT_TARGET_TRUE},
        {"neither", "OTHER", "ANOTHER", "-"},
        {"secondary without primary", nullptr, id.c_str(), "-"},
    };
    for (const Row& row : rows) {
        StepTree t;
        // An absent primary or secondary is simply not set, which is how the last row tests a
        // secondary without a primary.
        if (row.primary)
            StepTree::Set(*t.controller, AC::ATTR_NAME_BOOT_VOLUME_PRIMARY, row.primary);
        if (row.secondary)
            StepTree::Set(*t.controller, AC::ATTR_NAME_BOOT_VOLUME_SECONDARY, row.secondary);
        // A target earlier does not stay one.
        StepTree::Set(*t.drive, PD::ATTR_NAME_BOOT_TARGET, PD::ATTR_VALUE_BOOT_TARGET_TRUE);
        StepBytes r;
        // The two u64 values are chosen so that the drive's long unique id reads as id. The ASSERT
        // confirms this before the boot target is judged.
        r.u8(120, 2).u64(2015, 0x0300000000107A5Cull).u64(2023, 0x0100000000000000ull);
        // Unlike the tables above, this runs the identify and the whole visit, not only the
        // location steps.
        t.Identify(r);
        t.Visit();
        ASSERT_EQ(id, StepTree::Get(*t.drive, PD::ATTR_NAME_DRIVE_UNIQUE_ID_LONG)) << row.what;
        // A match on the secondary counts only while a primary is set. A non-match removes the
        // TRUE written beforehand.
        EXPECT_EQ(row.expected, StepTree::Get(*t.drive, PD::ATTR_NAME_BOOT_TARGET)) << row.what;
    }
}

TEST(DriveLocation, CreatingControllerOnlyWhileSwitchedOn) {
    // A record whose reserved area reads as zeros: never valid.
    StepBytes r;
    // 512-byte blocks, 40 of them from block 100, so there is an area to read once the switch is
    // on.
    r.u16(2, 512).u64(130, 100).u32(138, 40);
    StepTree t;
    t.Identify(r);
    // A stale serial that an invalid area must remove.
    StepTree::Set(*t.drive, PD::ATTR_NAME_CREATING_CONTROLLER_SERIAL_NUMBER, "OLD");
    t.Visit();
    EXPECT_EQ("-", StepTree::Get(*t.drive, PD::ATTR_NAME_RIS_VALID));
    // With the capability off, the visit sends no READ and publishes no RIS validity.
    EXPECT_TRUE(t.drive->reads.empty());

    // The capability mask is global. Switching it off right after the visit keeps later tests
    // unaffected.
    Operations::SetCapabilityMask(Operations::CapabilityMask::READ_PDRIVE_CONTROLLER_INFO, true);
    t.Visit();
    Operations::SetCapabilityMask(Operations::CapabilityMask::READ_PDRIVE_CONTROLLER_INFO, false);
    // 40 blocks are a multiple of eight, so they go in five reads of eight blocks.
    EXPECT_EQ(5u, t.drive->reads.size());
    EXPECT_EQ(PD::ATTR_VALUE_RIS_VALID_FALSE, StepTree::Get(*t.drive, PD::ATTR_NAME_RIS_VALID));
    // The invalid area removes the stale serial set before the visit.
    EXPECT_EQ("-", StepTree::Get(*t.drive, PD::ATTR_NAME_CREATING_CONTROLLER_SERIAL_NUMBER));
}

} // namespace
