#include "sim/Machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string writeTemp(const std::string& name, const std::string& text) {
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

TEST(SimMachine, LoadsTheFileAndItsSections) {
    auto path = writeTemp("m1.json", R"({"name":"m1","os":{"build":7}})");
    auto& m = sim::Machine::load(path);
    EXPECT_EQ(7, m.section("os").value("build", 0));
    EXPECT_TRUE(m.section("registry").empty());
    EXPECT_EQ(m.folder() + "/x.bin", m.resolvePath("x.bin"));
    EXPECT_EQ("/abs/x.bin", m.resolvePath("/abs/x.bin"));
    sim::Machine::unload();
}

TEST(SimMachine, BadFilesGiveOneLineNamingTheFile) {
    const std::string missing = ::testing::TempDir() + "no-such-machine.json";
    const std::string broken = writeTemp("broken.json", "{\"os\": [1, 2,\n");
    const std::string notObject = writeTemp("array.json", "[1,2]");
    for (const auto& path : {missing, broken, notObject}) {
        try {
            sim::Machine::load(path);
            FAIL() << path;
        } catch (const sim::MachineError& e) {
            std::string what = e.what();
            EXPECT_NE(std::string::npos, what.find(path)) << what;
            EXPECT_EQ(std::string::npos, what.find('\n')) << what;
        }
    }
    auto good = writeTemp("scalar-section.json", R"({"os": 5})");
    auto& m = sim::Machine::load(good);
    EXPECT_THROW(m.section("os"), sim::MachineError);
    sim::Machine::unload();
}

TEST(SimMachine, DefaultMachineIsUsedWhenNoFileIsNamed) {
    sim::Machine::unload();
    unsetenv("CP_SIM_MACHINE");
    EXPECT_EQ(sim::defaultMachinePath(), sim::Machine::instance().path());
    sim::Machine::unload();
}

} // namespace
