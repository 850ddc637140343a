#include "os_common/logging/logLocations.h"
#include "os_common/operating_system/environment.h"
#include "os_common/operating_system/kernelInfo.h"
#include "os_common/operating_system/systemRecord.h"

#include <gtest/gtest.h>

#include <string>

// The engine on the real Windows calls (under wine): what it reads of the
// system it runs on, where the other test programs run on the simulated
// machine.

namespace {

TEST(UnameImpl, ReportsTheRunningSystem) {
    SystemRecord system;
    system.refreshKernelInfo();
    const KernelInfo& info = system.kernelInfo;
    EXPECT_EQ("Windows", info.getName());
    EXPECT_FALSE(info.getArchitecture().empty());
    EXPECT_NE(std::string::npos, info.getRelease().find('.'));
    EXPECT_EQ(0u, info.getVersion().find("SP "));
}

// The real system names its drive in the environment.
TEST(LogLocations, AnUnsetSystemDriveCountsAsEmpty) {
    auto& env = SystemInterface::environment();
    const char* current = env.get("systemdrive");
    const std::string saved = current != nullptr ? current : "";
    env.unset("systemdrive");
    const std::string folder = Corvane::getLogFolder();
    if (!saved.empty()) {
        env.set("systemdrive", saved.c_str(), 1);
    }
    EXPECT_EQ("\\zlksystem\\log", folder);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved + "\\zlksystem\\log", Corvane::getLogFolder());
}

} // namespace
