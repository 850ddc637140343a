#include <gtest/gtest.h>

#include <string>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/controlleridtables.h"

namespace {

using Interface::SysMod::ControllerIdTables;
namespace R = Interface::ZivozudIzo::ModRoot;

// The allowed-controller state as the library has it before the settings
// operation ever wrote it: nothing in this executable writes it, so the state
// seen here is the one set up at load, whether the case runs alone or not.
TEST(AllowedControllerState, StartsDisabledWithAnEmptyListSoEveryControllerIsAdmitted) {
    EXPECT_EQ(ControllerIdTables::GetAllowedControllerMask(),
              std::string(R::ATTR_VALUE_MASK_TYPE_DISABLED));
    EXPECT_TRUE(ControllerIdTables::GetAllowedControllerNames().empty());
    for (const char* name : {"", "ATTR_VALUE_CONTROLLER_NAME_UNKNOWN", "any controller"}) {
        EXPECT_TRUE(ControllerIdTables::IsDiscoveryAllowed(name)) << name;
    }
}

} // namespace
