/*
 * Checks the library-wide switches: the capability masks, their link to the controller
 * identification tables, and the two bus-scan permissions. These switches are process-wide state,
 * so the fixture's TearDown puts every mask back to its value at load and re-allows both scans,
 * letting the tests run in any order. The generic-controller mask and the identification tables'
 * own flag read and write the same setting, so a change made through either side shows on the
 * other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/controlleridtables.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"

namespace {

using Interface::SysMod::ControllerIdTables;
using Operations::CapabilityMask;

// One capability mask, the name used for it in trace output, and the value a freshly loaded
// library reports for it.
struct MaskRow {
    CapabilityMask mask;
    const char* word;
    bool initial;
};

// Must list every mask in enumeration order, since the first test indexes it by enumeration value
// and checks the count; the initial column is both the expected load state and what TearDown
// restores.
const MaskRow kMasks[] = {
    {CapabilityMask::EXPERIMENTAL, "EXPERIMENTAL", false},
    {CapabilityMask::QEV, "QEV", false},
    {CapabilityMask::GENERIC_CONTROLLER, "GENERIC_CONTROLLER", false},
    {CapabilityMask::OFFLINE, "OFFLINE", false},
    {CapabilityMask::ACOUSTIC_DEBUG, "ACOUSTIC_DEBUG", false},
    {CapabilityMask::WYB_SCRIPTING, "WYB_SCRIPTING", false},
    {CapabilityMask::WYB_SCRIPTING_SPLITJOIN, "WYB_SCRIPTING_SPLITJOIN", false},
    {CapabilityMask::ANY_SEP_FLASH, "ANY_SEP_FLASH", true},
    {CapabilityMask::READ_PDRIVE_CONTROLLER_INFO, "READ_PDRIVE_CONTROLLER_INFO", false},
    {CapabilityMask::ENCRYPTION_SUPPORT, "ENCRYPTION_SUPPORT", true},
    {CapabilityMask::ORLANE_SUPPORT, "ORLANE_SUPPORT", true},
    {CapabilityMask::VENTRIS_SUPPORT, "VENTRIS_SUPPORT", true},
    {CapabilityMask::SANITIZE_SUPPORT, "SANITIZE_SUPPORT", true},
    {CapabilityMask::DIRECT_ACCESS_SANITIZE_SUPPORT, "DIRECT_ACCESS_SANITIZE_SUPPORT", true},
    {CapabilityMask::DEVELOPMENT_MOCK_INTERFACE_SUPPORT, "DEVELOPMENT_MOCK_INTERFACE_SUPPORT",
     false},
    {CapabilityMask::SSD_VENTRIS_DEFAULT, "SSD_VENTRIS_DEFAULT", true},
};

// Every test leaves the switches as a fresh library has them.
class LibrarySettings : public ::testing::Test {
protected:
    // Restores from the table instead of tracking what a test changed, so a test that stops at a
    // failed assertion still leaves the defaults behind for the next one.
    void TearDown() override {
        for (const MaskRow& row : kMasks) {
            Operations::SetCapabilityMask(row.mask, row.initial);
        }
        Operations::SetBusScansAllowed(true, true);
    }
};

TEST_F(LibrarySettings, StateAtLoadAndEachMaskSwitchesAlone) {
    EXPECT_TRUE(Operations::IsBusScanAllowed());
    EXPECT_TRUE(Operations::IsDiscoveryBusScanAllowed());
    // An assertion, not an expectation: the loop below indexes kMasks up to kCapabilityMaskCount
    // and would read past the table if the two counts differed.
    ASSERT_EQ(sizeof kMasks / sizeof kMasks[0],
              static_cast<std::size_t>(Operations::kCapabilityMaskCount));
    for (int i = 0; i < Operations::kCapabilityMaskCount; ++i) {
        const MaskRow& row = kMasks[i];
        SCOPED_TRACE(row.word);
        // The table order is the enumeration order.
        EXPECT_EQ(static_cast<int>(row.mask), i);
        EXPECT_EQ(Operations::IsCapabilityMaskOn(row.mask), row.initial);
    }
    // Turning one mask over leaves every other where it was.
    for (const MaskRow& row : kMasks) {
        SCOPED_TRACE(row.word);
        Operations::SetCapabilityMask(row.mask, !row.initial);
        for (const MaskRow& other : kMasks) {
            EXPECT_EQ(Operations::IsCapabilityMaskOn(other.mask),
                      other.mask == row.mask ? !row.initial : other.initial)
                << other.word;
        }
        // Setting the mask back before the next row keeps each pass measuring exactly one flipped
        // mask against the defaults.
        Operations::SetCapabilityMask(row.mask, row.initial);
    }
}

TEST_F(LibrarySettings, GenericControllerSwitchIsTheIdentificationTablesOwn) {
    // Identities that no table row and no subsystem entry knows.
    const std::string ss = std::to_string(0x00010002u), id = std::to_string(0x00030004u);
    // With the mask off, an identity that no table knows gets an empty name; once the mask is on,
    // the same identity gets the generic controller name.
    EXPECT_EQ(ControllerIdTables::GetControllerName(ss, id), "");
    Operations::SetCapabilityMask(CapabilityMask::GENERIC_CONTROLLER, true);
    EXPECT_TRUE(ControllerIdTables::IsGenericControllerEnabled());
    EXPECT_EQ(ControllerIdTables::GetControllerName(ss, id),
              Interface::ZivozudIzo::ArrayController::ATTR_VALUE_CONTROLLER_NAME_GENERIC);
    // A write through the tables is what the mask reads back.
    ControllerIdTables::SetGenericControllerEnabled(false);
    EXPECT_FALSE(Operations::IsCapabilityMaskOn(CapabilityMask::GENERIC_CONTROLLER));
    EXPECT_EQ(ControllerIdTables::GetControllerName(ss, id), "");
}

TEST_F(LibrarySettings, BusScanSwitchesAreSetTogether) {
    // The first argument drives IsBusScanAllowed and the second IsDiscoveryBusScanAllowed, so one
    // call can allow ordinary scans while refusing discovery scans.
    Operations::SetBusScansAllowed(true, false);
    EXPECT_TRUE(Operations::IsBusScanAllowed());
    EXPECT_FALSE(Operations::IsDiscoveryBusScanAllowed());
    Operations::SetBusScansAllowed(false, false);
    EXPECT_FALSE(Operations::IsBusScanAllowed());
    EXPECT_FALSE(Operations::IsDiscoveryBusScanAllowed());
}

} // namespace
