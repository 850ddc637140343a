/*
 * Checks ControllerIdTables: names looked up by subsystem and device id, firmware family and OEM
 * id by name, the generic-controller switch and the allowed-controller filter. These settings and
 * maps are library-wide state shared by every test in the process. So TearDown restores the
 * defaults, and one test skips itself once a look-up has filled the maps. Ids are passed as the
 * text Common::ToString makes of them.
 */
#include "tests/projects/SYSMOD/core/FakeDeviceIo.h"

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/controlleridtables.h"

#include <gtest/gtest.h>

#include <string>

using Interface::SysMod::ControllerIdTables;
namespace V = Interface::ZivozudIzo::ArrayController;
namespace R = Interface::ZivozudIzo::ModRoot;

namespace {

std::string Dec(std::uint32_t value) {
    return Common::ToString(value);
}

std::string Name(std::uint32_t ssDeviceId, std::uint32_t deviceId) {
    return ControllerIdTables::GetControllerName(Dec(ssDeviceId), Dec(deviceId));
}

// Every test leaves the library-wide settings as a fresh library has them.
class ControllerIdTablesTest : public ::testing::Test {
protected:
    // Without this reset, a test that turns the mask on would leave later tests refusing
    // controllers.
    void TearDown() override {
        ControllerIdTables::SetGenericControllerEnabled(false);
        ControllerIdTables::SetAllowedControllerMask(R::ATTR_VALUE_MASK_TYPE_DISABLED);
        ControllerIdTables::SetAllowedControllerNames(Common::list<std::string>());
    }
};

// Runs first in its own process under ctest; when the binary runs whole, an
// earlier look-up has filled the maps already and the case does not apply.
TEST_F(ControllerIdTablesTest, OemIdOfAMapOnlyNameIsTheDefaultBeforeTheFirstLookUp) {
    // GetControllerName fills the maps on first use. Before that, the OEM id of KV_16 reads as the
    // default DAZ; after Name(0, 0) it reads as OEM3.
    if (!ControllerIdTables::GetSubsystemIdNameMap().empty())
        GTEST_SKIP() << "maps already filled";
    EXPECT_STREQ(ControllerIdTables::GetOemId(V::ATTR_VALUE_CONTROLLER_NAME_MELDRA_KV_16).c_str(),
                 V::ATTR_VALUE_CONTROLLER_OEM_ID_DAZ);
    Name(0, 0);
    EXPECT_STREQ(ControllerIdTables::GetOemId(V::ATTR_VALUE_CONTROLLER_NAME_MELDRA_KV_16).c_str(),
                 V::ATTR_VALUE_CONTROLLER_OEM_ID_OEM3);
}

TEST_F(ControllerIdTablesTest, NameLookUps) {
    struct Case {
        std::uint32_t ss, dev;
        const char* name;
    } cases[] = {
        // A full quadruple of the static table.
        {0xC7A13245, 0xC7A10323, V::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100},
        // The any-subsystem row matches every subsystem device of its vendor...
        {0xC7A10000, 0xC7A10410, V::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K200},
        {0xC7A1BEEF, 0xC7A10410, V::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K200},
        // ...but no other subsystem vendor.
        {0xE5D2BEEF, 0xC7A10410, ""},
        // The static table wins over the map for the same subsystem id; the
        // map answers for another device.
        {0xC7A13245, 0xC7A10999, V::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_X900},
        // The second insertion under a key replaced the first name.
        {0xE5D20202, 0x12345678, V::ATTR_VALUE_CONTROLLER_NAME_OEM_RA_K120B},
        {0xB3E40010, 0xB3E40700, V::ATTR_VALUE_CONTROLLER_NAME_MELDRA_KV_8},
        {0x00010002, 0x00030004, ""},
    };
    // The any-subsystem rows match on the upper 16 bits: 0xC7A10000 and 0xC7A1BEEF both find K200,
    // while 0xE5D2BEEF with the same device id finds nothing.
    for (const Case& c : cases)
        EXPECT_EQ(Name(c.ss, c.dev), c.name) << std::hex << c.ss << " " << c.dev;
    // An empty subsystem id gives an empty name even for a device id the static table knows.
    EXPECT_EQ(ControllerIdTables::GetControllerName("", Dec(0xC7A10323)), "");
}

TEST_F(ControllerIdTablesTest, OnlyAMapHitWritesTheDebugLine) {
    sysmodtest::CollectedLog log(0x8);
    // A static-table hit logs nothing. The map hit writes one line with both ids in lowercase hex,
    // and find equal to rfind shows it appears once.
    Name(0xC7A13245, 0xC7A10323);
    EXPECT_EQ(log.text(), "");
    Name(0xE5D20202, 0x12345678);
    const std::string line = "Controller (ATTR_VALUE_CONTROLLER_NAME_OEM_RA_K120B) with "
                             "DeviceID/SSdeviceID: 0x12345678/0xe5d20202 not found in static "
                             "table.\n";
    ASSERT_GE(log.text().size(), line.size());
    EXPECT_EQ(log.text().substr(log.text().size() - line.size()), line);
    EXPECT_EQ(log.text().find("Controller ("), log.text().rfind("Controller ("));
}

TEST_F(ControllerIdTablesTest, GenericSwitchNamesUnknownControllers) {
    EXPECT_EQ(Name(0x00010002, 0x00030004), "");
    ControllerIdTables::SetGenericControllerEnabled(true);
    const std::string name = Name(0x00010002, 0x00030004);
    EXPECT_EQ(name, V::ATTR_VALUE_CONTROLLER_NAME_GENERIC);
    EXPECT_EQ(ControllerIdTables::GetFirmwareFamily(name),
              V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN);
    EXPECT_EQ(ControllerIdTables::GetOemId(name), V::ATTR_VALUE_CONTROLLER_OEM_ID_DAZ);
    // A known controller keeps its own name.
    EXPECT_EQ(Name(0xC7A13245, 0xC7A10323), V::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100);
}

TEST_F(ControllerIdTablesTest, FamilyAndOemIdOrder) {
    // Filling the maps first keeps the map-backed rows valid whatever order the tests run in.
    Name(0, 0);
    struct Case {
        const char* name;
        const char* family;
        const char* oemId;
    } cases[] = {
        // The static table comes before the maps.
        {V::ATTR_VALUE_CONTROLLER_NAME_OEM_RA_K110,
         V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RAVELIN, V::ATTR_VALUE_CONTROLLER_OEM_ID_OEM1},
        {V::ATTR_VALUE_CONTROLLER_NAME_OEM_RA_K120B,
         V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDAL, V::ATTR_VALUE_CONTROLLER_OEM_ID_OEM2},
        {V::ATTR_VALUE_CONTROLLER_NAME_GENERIC_MELDRA,
         V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA, V::ATTR_VALUE_CONTROLLER_OEM_ID_DAZ},
        {"", V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN, V::ATTR_VALUE_CONTROLLER_OEM_ID_DAZ},
        {"ATTR_VALUE_CONTROLLER_NAME_NOWHERE", V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN,
         V::ATTR_VALUE_CONTROLLER_OEM_ID_DAZ},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ControllerIdTables::GetFirmwareFamily(c.name), c.family) << c.name;
        EXPECT_EQ(ControllerIdTables::GetOemId(c.name), c.oemId) << c.name;
    }
    // KV_16 and GENERIC_MELDRA with driver type 2 give true; KV_8 with type 0 and a QJ name with
    // type 2 give false.
    EXPECT_TRUE(
        ControllerIdTables::IsMeldraWithDriverType2(V::ATTR_VALUE_CONTROLLER_NAME_MELDRA_KV_16, 2));
    EXPECT_TRUE(ControllerIdTables::IsMeldraWithDriverType2(
        V::ATTR_VALUE_CONTROLLER_NAME_GENERIC_MELDRA, 2));
    EXPECT_FALSE(
        ControllerIdTables::IsMeldraWithDriverType2(V::ATTR_VALUE_CONTROLLER_NAME_MELDRA_KV_8, 0));
    EXPECT_FALSE(
        ControllerIdTables::IsMeldraWithDriverType2(V::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100, 2));
}

TEST_F(ControllerIdTablesTest, AllowedControllerFilter) {
    const std::string listed = V::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100;
    const std::string other = V::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K200;
    // With the default disabled mask and an empty list, every name passes.
    EXPECT_TRUE(ControllerIdTables::IsDiscoveryAllowed(listed));

    ControllerIdTables::SetAllowedControllerMask(R::ATTR_VALUE_MASK_TYPE_ENABLED);
    // An enabled mask with an empty list lets nothing through.
    EXPECT_FALSE(ControllerIdTables::IsDiscoveryAllowed(listed));

    Common::list<std::string> names;
    names.push_back(listed);
    names.push_back(listed);
    ControllerIdTables::SetAllowedControllerNames(names);
    // The duplicate name collapses to a single entry.
    EXPECT_EQ(ControllerIdTables::GetAllowedControllerNames().size(), 1u);
    EXPECT_TRUE(ControllerIdTables::IsDiscoveryAllowed(listed));
    EXPECT_FALSE(ControllerIdTables::IsDiscoveryAllowed(other));

    ControllerIdTables::SetAllowedControllerMask(R::ATTR_VALUE_MASK_TYPE_DISABLED);
    // Under the disabled mask the list acts as a deny list: the listed name is refused and others
    // pass.
    EXPECT_FALSE(ControllerIdTables::IsDiscoveryAllowed(listed));
    EXPECT_TRUE(ControllerIdTables::IsDiscoveryAllowed(other));

    ControllerIdTables::SetAllowedControllerMask("SOMETHING_ELSE");
    // A mask that is neither value refuses even a name the deny list would pass.
    EXPECT_FALSE(ControllerIdTables::IsDiscoveryAllowed(other));
}

} // namespace
