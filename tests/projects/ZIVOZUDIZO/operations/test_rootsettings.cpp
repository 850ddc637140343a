/*
 * Tests three root-level settings operations: allowed-controller discovery, bus rescan type and
 * capability masks. The settings they write live in process-wide state in ControllerIdTables and
 * Operations, not in the device. Each fixture therefore builds its own root and puts that state
 * back in TearDown, so test order does not matter. Each group checks the schema the operation
 * reports through GetCapabilities, where the offered values carry " default" and " current"
 * suffixes. It also performs visits with argument lists and reads the global switches back to see
 * what changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "projects/COMMON/list.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/controlleridtables.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/operations/writeallowedcontrollerdiscovery.h"
#include "projects/ZIVOZUDIZO/operations/writebusrescantype.h"
#include "projects/ZIVOZUDIZO/operations/writesetcapabilitymask.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "tests/projects/ZIVOZUDIZO/operations/settingstestsupport.h"

namespace {

using namespace SettingsTest;
using Interface::SysMod::ControllerIdTables;
using Operations::CapabilityMask;
namespace MR = Interface::ZivozudIzo::ModRoot;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;

// Copied into std::string so the tests can append the " default" and " current" suffixes the
// schema values carry.
const std::string kMaskEnabled = MR::ATTR_VALUE_MASK_TYPE_ENABLED;
const std::string kDisabled = MR::ATTR_VALUE_MASK_TYPE_DISABLED;
const std::string kK100 = AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100;
const std::string kK200 = AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K200;
const std::string kK110 = AC::ATTR_VALUE_CONTROLLER_NAME_OEM_RA_K110;

// Every test leaves the allowed-controller setting as a fresh library has it.
class AllowedControllerSettings : public ::testing::Test {
protected:
    // Restores the mask and name list to the values the fresh-library row of the visit test
    // expects. Without this, a setting written by one test would change the schema and discovery
    // answers seen by the next.
    void TearDown() override {
        ControllerIdTables::SetAllowedControllerMask(kDisabled);
        ControllerIdTables::SetAllowedControllerNames(Common::list<std::string>());
    }
    // A new root per test, used only as the target device; the settings themselves are not stored
    // in it.
    DevicePtr root = Schema::ModRoot::Create();
};

// The controller names the schema is expected to offer: the subsystem map's
// names, then the table's, a name listed again moving to its later place (an
// argument class keeps each value once).
std::vector<std::string> ExpectedNames() {
    std::vector<std::string> names;
    // Removes every earlier copy before appending, so a duplicate ends at its last position. For
    // example, {A, B} with A added becomes {B, A}.
    auto add = [&names](const std::string& name) {
        for (auto it = names.begin(); it != names.end();) {
            // erase returns the iterator after the removed element, so the iterator is advanced
            // only when nothing was erased.
            it = *it == name ? names.erase(it) : it + 1;
        }
        names.push_back(name);
    };
    (void)ControllerIdTables::GetControllerName("", "");
    // Map names come first, then PCI table names, matching the order the schema offers them.
    for (const auto& entry : ControllerIdTables::GetSubsystemIdNameMap()) {
        add(entry.second);
    }
    // The PCI table is walked until a row whose vendor is 0, which ends the table.
    for (const auto* row = ControllerIdTables::GetPciTable(); row->vendor != 0; ++row) {
        add(row->controllerName);
    }
    return names;
}

// Covers the fresh state: disabled is both default and current, and no controller name is current.
// A visit then moves "current" to enabled and to the one name it stored.
TEST_F(AllowedControllerSettings, SchemaBeforeAndAfterAnEnabledVisit) {
    // A fresh schema call fills the identification maps itself.
    OperationPtr op = Make<Operations::WriteAllowedControllerDiscovery>();
    // Classes turns the capabilities into name, cardinality and values triples, in the order the
    // operation reports them.
    std::vector<SchemaClass> schema = Classes(op->GetCapabilities(root));
    ASSERT_EQ(schema.size(), 2u);
    EXPECT_EQ(schema[0].name, MR::ATTR_NAME_MASK_TYPE);
    EXPECT_EQ(schema[0].cardinality, QM::ATTR_VALUE_CARDINALITY_SINGLE);
    EXPECT_EQ(schema[0].values,
              (std::vector<std::string>{kDisabled + " default current", kMaskEnabled}));
    EXPECT_EQ(schema[1].name, AC::ATTR_NAME_CONTROLLER_NAME);
    EXPECT_EQ(schema[1].cardinality, QM::ATTR_VALUE_CARDINALITY_MULTIPLE);
    const std::vector<std::string> names = ExpectedNames();
    EXPECT_EQ(schema[1].values, names);
    // Names from both tables are offered; a name in both appears once.
    EXPECT_NE(std::find(names.begin(), names.end(), AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_X900),
              names.end());
    // K110 is expected once even if both the map and the table list it, because ExpectedNames
    // drops earlier copies.
    EXPECT_EQ(std::count(names.begin(), names.end(), kK110), 1);

    ASSERT_TRUE(
        Perform(root, op,
                {{MR::ATTR_NAME_MASK_TYPE, kMaskEnabled}, {AC::ATTR_NAME_CONTROLLER_NAME, kK110}})
            .IsSuccess());
    // After the visit, only the mask's current marker moves. " default" stays on the disabled
    // value.
    schema = Classes(op->GetCapabilities(root));
    EXPECT_EQ(schema[0].values,
              (std::vector<std::string>{kDisabled + " default", kMaskEnabled + " current"}));
    for (const std::string& value : schema[1].values) {
        // The bare name is the text before the first space. When there is no space, find returns
        // npos and substr keeps the whole value.
        const std::string name = value.substr(0, value.find(' '));
        // Only K110 may carry " current"; every other name must appear bare.
        EXPECT_EQ(value, name == kK110 ? kK110 + " current" : name);
    }
}

// Each row performs one visit and then checks the stored mask, the stored names in order, and the
// discovery answer for K100 and K200.
TEST_F(AllowedControllerSettings, VisitReplacesTheSettingAndDecidesDiscovery) {
    struct Row {
        const char* what;
        Arguments arguments;
        std::string storedMask;
        std::vector<std::string> storedNames;
        bool k100Allowed;
        bool k200Allowed;
    };
    // The rows show four cases. Enabled allows only the listed names. Disabled allows everything
    // except the listed names. A missing mask type is stored empty, and an unrecognised one is
    // stored verbatim; both deny every controller.
    const std::vector<Row> rows = {
        {"fresh library allows all", {}, kDisabled, {}, true, true},
        {"enabled without names allows none",
         {{MR::ATTR_NAME_MASK_TYPE, kMaskEnabled}},
         kMaskEnabled,
         {},
         false,
         false},
        {"enabled with one name",
         {{MR::ATTR_NAME_MASK_TYPE, kMaskEnabled}, {AC::ATTR_NAME_CONTROLLER_NAME, kK100}},
         kMaskEnabled,
         {kK100},
         true,
         false},
        {"disabled hides the named one",
         {{MR::ATTR_NAME_MASK_TYPE, kDisabled}, {AC::ATTR_NAME_CONTROLLER_NAME, kK200}},
         kDisabled,
         {kK200},
         true,
         false},
        {"no mask type allows none, whatever the names",
         {{AC::ATTR_NAME_CONTROLLER_NAME, kK100}},
         "",
         {kK100},
         false,
         false},
        {"an unknown mask type is stored and allows none",
         {{MR::ATTR_NAME_MASK_TYPE, "ATTR_VALUE_MASK_TYPE_enabled"},
          {AC::ATTR_NAME_CONTROLLER_NAME, kK100}},
         "ATTR_VALUE_MASK_TYPE_enabled",
         {kK100},
         false,
         false},
        {"two names in order",
         {{MR::ATTR_NAME_MASK_TYPE, kMaskEnabled},
          {AC::ATTR_NAME_CONTROLLER_NAME, kK200},
          {AC::ATTR_NAME_CONTROLLER_NAME, kK100}},
         kMaskEnabled,
         {kK200, kK100},
         true,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The row with no arguments does not run the operation. It resets through TearDown, so it
        // checks the fresh-library state rather than a visit.
        if (row.arguments.empty()) {
            TearDown();
        } else {
            // An earlier setting is replaced whole.
            ControllerIdTables::SetAllowedControllerMask(kMaskEnabled);
            Common::list<std::string> earlier;
            earlier.PushBack(kK110);
            ControllerIdTables::SetAllowedControllerNames(earlier);
            const Core::OperationReturn result =
                Perform(root, Make<Operations::WriteAllowedControllerDiscovery>(), row.arguments);
            // Status is checked by attribute because even the empty and unknown mask-type rows
            // report success.
            EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_SUCCESS);
        }
        EXPECT_EQ(ControllerIdTables::GetAllowedControllerMask(), row.storedMask);
        std::vector<std::string> stored;
        // The stored list is copied into a vector so it can be compared with the row's expected
        // order.
        for (const std::string& name : ControllerIdTables::GetAllowedControllerNames()) {
            stored.push_back(name);
        }
        EXPECT_EQ(stored, row.storedNames);
        EXPECT_EQ(Operations::WriteAllowedControllerDiscovery::IsDiscoveryAllowed(kK100),
                  row.k100Allowed);
        EXPECT_EQ(Operations::WriteAllowedControllerDiscovery::IsDiscoveryAllowed(kK200),
                  row.k200Allowed);
    }
}

// Entries are added by hand because each one needs its own action, which the argument-list helper
// does not express here.
TEST_F(AllowedControllerSettings, OnlyValueEntriesNameControllersAndANameIsKeptOnce) {
    OperationPtr op = Make<Operations::WriteAllowedControllerDiscovery>();
    // The mask is enabled, so only names that reach the stored list get discovery.
    op->AddArgument(Core::DeviceOperation::ACTION_VALUE, MR::ATTR_NAME_MASK_TYPE,
                    Core::AttributeValue(kMaskEnabled));
    op->AddArgument(Core::DeviceOperation::ACTION_VALUE, AC::ATTR_NAME_CONTROLLER_NAME,
                    Core::AttributeValue(kK100));
    // The same name again in another action, and a relative entry of another.
    op->AddArgument(Core::DeviceOperation::ACTION_RELATIVE, AC::ATTR_NAME_CONTROLLER_NAME,
                    Core::AttributeValue(kK100));
    // K200 only ever appears as a relative entry or under another attribute name. The final check
    // that it stays denied shows that neither kind of entry adds a name.
    op->AddArgument(Core::DeviceOperation::ACTION_RELATIVE, AC::ATTR_NAME_CONTROLLER_NAME,
                    Core::AttributeValue(kK200));
    op->AddArgument(Core::DeviceOperation::ACTION_VALUE, "ATTR_NAME_SOMETHING_ELSE",
                    Core::AttributeValue(kK200));
    // A trailing space makes a distinct name. No trimming happens, so this value is stored next to
    // plain K100.
    op->AddArgument(Core::DeviceOperation::ACTION_VALUE, AC::ATTR_NAME_CONTROLLER_NAME,
                    Core::AttributeValue(kK100 + " "));
    // Performed on the root directly because the operation already carries its arguments.
    ASSERT_TRUE(root->PerformOperation(op).IsSuccess());
    std::vector<std::string> stored;
    for (const std::string& name : ControllerIdTables::GetAllowedControllerNames()) {
        stored.push_back(name);
    }
    // Plain K100 is stored once. Its second entry is relative, so it never counts as a second
    // value-action name.
    EXPECT_EQ(stored, (std::vector<std::string>{kK100, kK100 + " "}));
    EXPECT_FALSE(Operations::WriteAllowedControllerDiscovery::IsDiscoveryAllowed(kK200));
}

// ---- bus rescan ----------------------------------------------------------------

class BusRescanSettings : public ::testing::Test {
protected:
    // Both scan switches on is the fresh state: the schema row for (true, true) shows all-enabled
    // as default and current.
    void TearDown() override { Operations::SetBusScansAllowed(true, true); }
    DevicePtr root = Schema::ModRoot::Create();
};

// For each pair of switch values, the schema marks at most one value as current, and always
// all-enabled as default.
TEST_F(BusRescanSettings, SchemaMarksTheValueOfEachSwitchState) {
    const std::string allDisabled = MR::ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED;
    const std::string allEnabled = MR::ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED;
    const std::string discovery = MR::ATTR_VALUE_BUS_RESCAN_TYPE_DISCOVERY_DISABLED;
    struct Row {
        bool busScans;
        bool discoveryScans;
        std::vector<std::string> values;
    };
    const std::vector<Row> rows = {
        {true, true, {allDisabled, allEnabled + " default current", discovery}},
        {false, false, {allDisabled + " current", allEnabled + " default", discovery}},
        {true, false, {allDisabled, allEnabled + " default", discovery + " current"}},
        // Not settable through the operation: no value matches it.
        {false, true, {allDisabled, allEnabled + " default", discovery}},
    };
    for (const Row& row : rows) {
        // to_string on bool yields "1" or "0", so for example scans on and discovery off trace as
        // "10".
        SCOPED_TRACE(std::to_string(row.busScans) + std::to_string(row.discoveryScans));
        // The switches are set directly, which also allows the (false, true) pair that no
        // operation value produces.
        Operations::SetBusScansAllowed(row.busScans, row.discoveryScans);
        const std::vector<SchemaClass> schema =
            Classes(Make<Operations::WriteBusRescanType>()->GetCapabilities(root));
        ASSERT_EQ(schema.size(), 1u);
        EXPECT_EQ(schema[0].name, MR::ATTR_NAME_BUS_RESCAN_TYPE);
        EXPECT_EQ(schema[0].cardinality, QM::ATTR_VALUE_CARDINALITY_SINGLE);
        // For (false, true), no value carries " current", because none of the three values maps to
        // that pair.
        EXPECT_EQ(schema[0].values, row.values);
    }
}

TEST_F(BusRescanSettings, VisitSetsBothSwitchesAndLogsThem) {
    struct Row {
        const char* value; // null: no argument
        const char* status;
        bool busScans;
        bool discoveryScans;
        const char* logLine; // null: no line
    };
    // Every row starts from scans on, discovery scans off.
    const Row rows[] = {
        {MR::ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED, QM::ATTR_VALUE_STATUS_SUCCESS, true, true,
         "AllowBusScans: Enabled, AllowDiscoveryBusScans: Enabled"},
        {MR::ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED, QM::ATTR_VALUE_STATUS_SUCCESS, false, false,
         "AllowBusScans: Disabled, AllowDiscoveryBusScans: Disabled"},
        {MR::ATTR_VALUE_BUS_RESCAN_TYPE_DISCOVERY_DISABLED, QM::ATTR_VALUE_STATUS_SUCCESS, true,
         false, "AllowBusScans: Enabled, AllowDiscoveryBusScans: Disabled"},
        {"attr_value_bus_rescan_type_all_disabled", QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, true,
         false, "AllowBusScans: Enabled, AllowDiscoveryBusScans: Disabled"},
        {nullptr, QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, true, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value == nullptr ? "(missing)" : row.value);
        // Resets to scans on, discovery off for each row, so an unchanged state can be told apart
        // from both the all-enabled and all-disabled results.
        Operations::SetBusScansAllowed(true, false);
        // Collects log output only for this row's visit, since a new capture is made each pass.
        CapturedLog log;
        Arguments arguments;
        if (row.value != nullptr) {
            arguments.push_back({MR::ATTR_NAME_BUS_RESCAN_TYPE, row.value});
        }
        // A value in another case is rejected as invalid and leaves the switches as seeded, yet
        // the row still expects the log line with the unchanged flags. A missing argument produces
        // no log line at all.
        const Core::OperationReturn result =
            Perform(root, Make<Operations::WriteBusRescanType>(), arguments);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        // On failure, the argument name attribute must name the bus rescan attribute; on success
        // it is expected to be empty.
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME),
                  result.IsSuccess() ? "" : MR::ATTR_NAME_BUS_RESCAN_TYPE);
        EXPECT_EQ(Operations::IsBusScanAllowed(), row.busScans);
        EXPECT_EQ(Operations::IsDiscoveryBusScanAllowed(), row.discoveryScans);
        // The prefix count limits the output to at most one update line. The full-text count below
        // then pins the flags it reports.
        EXPECT_EQ(log.Count("Rescan flags updated."), row.logLine == nullptr ? 0 : 1);
        if (row.logLine != nullptr) {
            EXPECT_EQ(log.Count(std::string("Rescan flags updated. ") + row.logLine), 1);
        }
    }
}

// ---- capability masks ----------------------------------------------------------

struct RootMaskRow {
    // Mask selects which switch a row drives. name, enable and disable are the schema attribute
    // and its two accepted values. atLoad is the switch's state in a fresh library.
    CapabilityMask mask;
    const char* name;
    const char* enable;
    const char* disable;
    bool atLoad;
};

// Token pasting builds the enum member and the matching MR attribute and value names from one
// word, so the four cannot disagree.
#define MASK(word, atLoad)                                                                         \
    {                                                                                              \
        CapabilityMask::word, MR::ATTR_NAME_CAPABILITY_MASK_##word,                                \
            MR::ATTR_VALUE_CAPABILITY_MASK_##word##_ENABLE,                                        \
            MR::ATTR_VALUE_CAPABILITY_MASK_##word##_DISABLE, atLoad                                \
    }

// The order must match the order of the schema classes, since the schema tests compare by index: 8
// is READ_PDRIVE_CONTROLLER_INFO, 10 is ORLANE_SUPPORT, 2 is GENERIC_CONTROLLER.
const RootMaskRow kRootMasks[] = {
    MASK(EXPERIMENTAL, false),
    MASK(QEV, false),
    MASK(GENERIC_CONTROLLER, false),
    MASK(OFFLINE, false),
    MASK(ACOUSTIC_DEBUG, false),
    MASK(WYB_SCRIPTING, false),
    MASK(WYB_SCRIPTING_SPLITJOIN, false),
    MASK(ANY_SEP_FLASH, true),
    MASK(READ_PDRIVE_CONTROLLER_INFO, false),
    MASK(ENCRYPTION_SUPPORT, true),
    MASK(ORLANE_SUPPORT, true),
    MASK(VENTRIS_SUPPORT, true),
    MASK(SANITIZE_SUPPORT, true),
    MASK(DIRECT_ACCESS_SANITIZE_SUPPORT, true),
    MASK(DEVELOPMENT_MOCK_INTERFACE_SUPPORT, false),
    MASK(SSD_VENTRIS_DEFAULT, true),
};

#undef MASK

class CapabilityMaskSettings : public ::testing::Test {
protected:
    // Restores every mask to its load state, including masks a test turned on as a side effect,
    // such as EXPERIMENTAL in the visit test.
    void TearDown() override {
        for (const RootMaskRow& row : kRootMasks) {
            Operations::SetCapabilityMask(row.mask, row.atLoad);
        }
    }
    DevicePtr root = Schema::ModRoot::Create();
};

// The default marker follows atLoad, and in a fresh library the current marker sits with it.
TEST_F(CapabilityMaskSettings, SchemaOfAFreshLibrary) {
    const std::vector<SchemaClass> schema =
        Classes(Make<Operations::WriteSetCapabilityMask>()->GetCapabilities(root));
    ASSERT_EQ(schema.size(), 16u);
    for (std::size_t i = 0; i < schema.size(); ++i) {
        const RootMaskRow& row = kRootMasks[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(schema[i].name, row.name);
        EXPECT_EQ(schema[i].cardinality, QM::ATTR_VALUE_CARDINALITY_SINGLE);
        const std::string enable = row.enable, disable = row.disable;
        // Although these three are on at load, the schema offers only their disable value, with
        // neither marker.
        if (row.mask == CapabilityMask::ENCRYPTION_SUPPORT ||
            row.mask == CapabilityMask::ORLANE_SUPPORT ||
            row.mask == CapabilityMask::VENTRIS_SUPPORT) {
            // The single disable value has no suffix even though the switch is on.
            EXPECT_EQ(schema[i].values, std::vector<std::string>{disable});
        } else if (row.atLoad) {
            EXPECT_EQ(schema[i].values,
                      (std::vector<std::string>{enable + " default current", disable}));
        } else {
            EXPECT_EQ(schema[i].values,
                      (std::vector<std::string>{enable, disable + " default current"}));
        }
    }
}

TEST_F(CapabilityMaskSettings, SchemaFollowsTheSwitches) {
    // Changes three switches to show that both the offered values and the current marker follow
    // the switch, not the load state.
    Operations::SetCapabilityMask(CapabilityMask::READ_PDRIVE_CONTROLLER_INFO, true);
    Operations::SetCapabilityMask(CapabilityMask::ORLANE_SUPPORT, false);
    Operations::SetCapabilityMask(CapabilityMask::GENERIC_CONTROLLER, true);
    const std::vector<SchemaClass> schema =
        Classes(Make<Operations::WriteSetCapabilityMask>()->GetCapabilities(root));
    ASSERT_EQ(schema.size(), 16u);
    // Current moves to enable while default stays on disable, because default reflects atLoad, not
    // the switch.
    EXPECT_EQ(schema[8].values,
              (std::vector<std::string>{
                  std::string(MR::ATTR_VALUE_CAPABILITY_MASK_READ_PDRIVE_CONTROLLER_INFO_ENABLE) +
                      " current",
                  std::string(MR::ATTR_VALUE_CAPABILITY_MASK_READ_PDRIVE_CONTROLLER_INFO_DISABLE) +
                      " default"}));
    // Once ORLANE is off, its only offered value is disable, marked current with no default
    // marker.
    EXPECT_EQ(schema[10].values,
              std::vector<std::string>{
                  std::string(MR::ATTR_VALUE_CAPABILITY_MASK_ORLANE_SUPPORT_DISABLE) + " current"});
    // The generic-controller switch is the identification tables' own.
    EXPECT_EQ(schema[2].values[0],
              std::string(MR::ATTR_VALUE_CAPABILITY_MASK_GENERIC_CONTROLLER_ENABLE) + " current");
}

// Three visit rules are checked. Entries run in order, values that do not match are skipped
// silently, and an unknown name or a non-value action stops the visit with a failure.
TEST_F(CapabilityMaskSettings, VisitAppliesEntriesInOrderUntilOneFails) {
    const std::string ok = QM::ATTR_VALUE_STATUS_SUCCESS, failed = QM::ATTR_VALUE_STATUS_FAILURE;
    // No entries: success, nothing changed.
    EXPECT_EQ(Perform(root, Make<Operations::WriteSetCapabilityMask>(), {})
                  .GetAttribute(QM::ATTR_NAME_STATUS),
              ok);
    // Confirms the empty visit changed nothing, so every later flip starts from the load state.
    for (const RootMaskRow& row : kRootMasks) {
        EXPECT_EQ(Operations::IsCapabilityMaskOn(row.mask), row.atLoad) << row.name;
    }

    // Every mask both ways; a value of another mask or in another case is
    // ignored without a report.
    for (const RootMaskRow& row : kRootMasks) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Perform(root, Make<Operations::WriteSetCapabilityMask>(),
                          {{row.name, row.atLoad ? row.disable : row.enable}})
                      .GetAttribute(QM::ATTR_NAME_STATUS),
                  ok);
        // Each visit flips the mask away from its load state.
        EXPECT_EQ(Operations::IsCapabilityMaskOn(row.mask), !row.atLoad);
        // A value from a different mask: OFFLINE's for the QEV row, QEV's for every other row. So
        // it never belongs to the row's own mask.
        const std::string other = row.mask == CapabilityMask::QEV
                                      ? MR::ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE
                                      : MR::ATTR_VALUE_CAPABILITY_MASK_QEV_ENABLE;
        // Lowercases the value that would restore the load state. The unsigned char cast keeps
        // tolower defined for bytes above 127.
        std::string lower = row.atLoad ? row.enable : row.disable;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // A wrong mask's value, a lowercased value and an empty value must all be skipped with
        // success, so the mask keeps its flipped state.
        EXPECT_EQ(Perform(root, Make<Operations::WriteSetCapabilityMask>(),
                          {{row.name, other}, {row.name, lower}, {row.name, ""}})
                      .GetAttribute(QM::ATTR_NAME_STATUS),
                  ok);
        EXPECT_EQ(Operations::IsCapabilityMaskOn(row.mask), !row.atLoad);
        // Restored by hand so the next row starts from the load state.
        Operations::SetCapabilityMask(row.mask, row.atLoad);
    }
    // QEV and OFFLINE are off at load. These checks show that no skipped "other" value switched
    // its own mask on.
    EXPECT_FALSE(Operations::IsCapabilityMaskOn(CapabilityMask::QEV));
    EXPECT_FALSE(Operations::IsCapabilityMaskOn(CapabilityMask::OFFLINE));

    // ORLANE ENABLE is accepted although the schema does not offer it.
    Operations::SetCapabilityMask(CapabilityMask::ORLANE_SUPPORT, false);
    EXPECT_TRUE(Perform(root, Make<Operations::WriteSetCapabilityMask>(),
                        {{MR::ATTR_NAME_CAPABILITY_MASK_ORLANE_SUPPORT,
                          MR::ATTR_VALUE_CAPABILITY_MASK_ORLANE_SUPPORT_ENABLE}})
                    .IsSuccess());
    EXPECT_TRUE(Operations::IsCapabilityMaskOn(CapabilityMask::ORLANE_SUPPORT));

    // An unknown name fails at once; the entry before it stays applied, the
    // one after it is not reached.
    const Core::OperationReturn unknown =
        Perform(root, Make<Operations::WriteSetCapabilityMask>(),
                {{MR::ATTR_NAME_CAPABILITY_MASK_EXPERIMENTAL,
                  MR::ATTR_VALUE_CAPABILITY_MASK_EXPERIMENTAL_ENABLE},
                 {"ATTR_NAME_CAPABILITY_MASK_UNHEARD_OF", "x"},
                 {MR::ATTR_NAME_CAPABILITY_MASK_QEV, MR::ATTR_VALUE_CAPABILITY_MASK_QEV_ENABLE}});
    // A failed visit reports FAILURE without naming an argument, unlike the bus rescan failures.
    EXPECT_EQ(unknown.GetAttribute(QM::ATTR_NAME_STATUS), failed);
    EXPECT_FALSE(unknown.HasAttribute(QM::ATTR_NAME_ARGUMENT_NAME));
    // EXPERIMENTAL, set by the entry before the unknown name, stays on. It remains on until
    // TearDown.
    EXPECT_TRUE(Operations::IsCapabilityMaskOn(CapabilityMask::EXPERIMENTAL));
    EXPECT_FALSE(Operations::IsCapabilityMaskOn(CapabilityMask::QEV));

    // An entry with another action than a value fails the same way.
    OperationPtr op = Make<Operations::WriteSetCapabilityMask>();
    // A relative action on a known mask is treated like an unknown name and fails without applying
    // its value.
    op->AddArgument(Core::DeviceOperation::ACTION_RELATIVE, MR::ATTR_NAME_CAPABILITY_MASK_OFFLINE,
                    Core::AttributeValue(MR::ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE));
    EXPECT_EQ(root->PerformOperation(op).GetAttribute(QM::ATTR_NAME_STATUS), failed);
    EXPECT_FALSE(Operations::IsCapabilityMaskOn(CapabilityMask::OFFLINE));
}

// The operation is available for the root and for an empty DevicePtr alike.
TEST_F(CapabilityMaskSettings, FilterAlwaysAdmits) {
    OperationPtr op = Make<Operations::WriteSetCapabilityMask>();
    EXPECT_TRUE(Core::EvaluateOperationFilter(*op, root).IsAvailable());
    EXPECT_TRUE(Core::EvaluateOperationFilter(*op, DevicePtr()).IsAvailable());
}

} // namespace
