#include "sim/Machine.h"
#include "sim/FilesSection.h"
#include "sim/OsSection.h"
#include "sim/RegistrySection.h"
#include "tests/fixtures/testEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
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
    EXPECT_EQ("m1", m.name());
    EXPECT_EQ(7u, m.model<sim::OsSection>().build);
    EXPECT_EQ(9u, m.model<sim::OsSection>().processorArchitecture); // the default
    // A section the file lacks is there, with what every machine has.
    EXPECT_TRUE(m.model<sim::RegistrySection>().keyExists("HKLM\\SOFTWARE"));
    EXPECT_EQ(nullptr, m.model<sim::RegistrySection>().values("HKLM\\SOFTWARE\\X"));
    // Joined with the host system's own separator.
#ifdef _WIN32
    std::string folder = m.folder();
    std::replace(folder.begin(), folder.end(), '/', '\\');
    EXPECT_EQ(folder + "\\x.bin", m.resolvePath("x.bin"));
    EXPECT_EQ("C:\\abs\\x.bin", m.resolvePath("C:\\abs\\x.bin"));
#else
    EXPECT_EQ(m.folder() + "/x.bin", m.resolvePath("x.bin"));
#endif
    EXPECT_EQ("/abs/x.bin", m.resolvePath("/abs/x.bin"));
    sim::Machine::unload();
}

TEST(SimMachine, BadFilesGiveOneLineNamingTheFile) {
    const std::string missing = ::testing::TempDir() + "no-such-machine.json";
    const std::string broken = writeTemp("broken.json", "{\"os\": [1, 2,\n");
    const std::string notObject = writeTemp("array.json", "[1,2]");
    // A section of the wrong shape or a bad value fails the load itself.
    const std::string scalarSection = writeTemp("scalar-section.json", R"({"os": 5})");
    const std::string badValue = writeTemp("bad-value.json", R"({"os": {"build": "x"}})");
    // A number no type holds is refused by the parser, not thrown past the load.
    const std::string hugeNumber = writeTemp("huge-number.json", R"({"notes": 2E323032362})");
    for (const auto& path : {missing, broken, notObject, scalarSection, badValue, hugeNumber}) {
        try {
            sim::Machine::load(path);
            FAIL() << path;
        } catch (const sim::MachineError& e) {
            std::string what = e.what();
            EXPECT_NE(std::string::npos, what.find(path)) << what;
            EXPECT_EQ(std::string::npos, what.find('\n')) << what;
        }
    }
}

// Values nested deeper than any machine needs are refused as the file loads,
// before a save would walk them; up to the limit the machine loads and saves.
TEST(SimMachine, NestingDeeperThanTheLimitFailsTheLoad) {
    // The top-level object is the first level, "notes" adds the others.
    auto nested = [](std::size_t levels) {
        return R"({"notes": )" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    const std::string atLimit = writeTemp("nested-limit.json", nested(sim::kMaxMachineNesting));
    sim::Machine::load(atLimit).save();
    sim::Machine::unload();
    for (std::size_t levels : {sim::kMaxMachineNesting + 1, std::size_t{200000}}) {
        const std::string path = writeTemp("nested-deep.json", nested(levels));
        try {
            sim::Machine::load(path);
            ADD_FAILURE() << "no error for " << levels << " levels";
        } catch (const sim::MachineError& e) {
            const std::string what = e.what();
            EXPECT_NE(std::string::npos, what.find(path)) << what;
            EXPECT_EQ(std::string::npos, what.find('\n')) << what;
        }
    }
}

TEST(SimMachine, ABadFileKeepsTheLoadedMachine) {
    auto good = writeTemp("good.json", R"({"name": "good"})");
    auto bad = writeTemp("bad.json", R"({"os": {"hostName": 5}})");
    sim::Machine::load(good);
    EXPECT_THROW(sim::Machine::load(bad), sim::MachineError);
    EXPECT_EQ(good, sim::Machine::instance().path());
    sim::Machine::unload();
}

TEST(SimMachine, DefaultMachineIsUsedWhenNoFileIsNamed) {
    sim::Machine::unload();
    testenv::setVariable("CP_SIM_MACHINE", nullptr);
    EXPECT_EQ(sim::defaultMachinePath(), sim::Machine::instance().path());
    sim::Machine::unload();
}

// The machine shipped with the simulator is read, never written: a save of it
// fails naming the file, which stays as it was.
TEST(SimMachine, TheShippedMachineIsNeverSaved) {
    sim::Machine::unload();
    testenv::setVariable("CP_SIM_MACHINE", nullptr);
    const std::string shipped = sim::defaultMachinePath();
    const auto readAll = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string before = readAll(shipped);
    ASSERT_EQ(shipped, sim::Machine::instance().path());
    try {
        sim::Machine::instance().save();
        ADD_FAILURE() << "the shipped machine was saved";
    } catch (const sim::MachineError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find(shipped)) << e.what();
    }
    EXPECT_EQ(before, readAll(shipped));
    sim::Machine::unload();

    // A copy of it saves as any machine does.
    const std::string copy = writeTemp("shipped-copy.json", before);
    sim::Machine::load(copy);
    EXPECT_NO_THROW(sim::Machine::instance().save());
    sim::Machine::unload();
    std::remove(copy.c_str());
}

// Each section is checked as the machine loads, not when a call first reads it.
TEST(SimMachine, EverySectionIsCheckedAtLoad) {
    struct Case {
        const char* machine;
        const char* key;
    } cases[] = {
        {R"({"os": {"build": -1}})", "os.build"},
        {R"({"computer": {"model": 5}})", "computer.model"},
        {R"({"services": [{"name": "vt", "state": "gone"}]})", "services[0].state"},
        {R"({"services": [{"displayName": "no name"}]})", "services[0].name"},
        {R"({"registry": {"HKXX\\Software": {}}})", "HKXX"},
        {R"({"files": {"C:\\vt.sys": {"fileVersion": "1.x"}}})", "fileVersion"},
        {R"({"files": {"C:\\vt.sys": {"lastWrite": "yesterday"}}})", "lastWrite"},
        {R"({"freeSpace": {"C:\\": "lots"}})", "freeSpace entry 'C:\\'"},
    };
    for (const auto& c : cases) {
        const std::string path = writeTemp("bad-section.json", c.machine);
        try {
            sim::Machine::load(path);
            ADD_FAILURE() << "no error for " << c.machine;
        } catch (const sim::MachineError& e) {
            const std::string what = e.what();
            EXPECT_NE(std::string::npos, what.find(path)) << what;
            EXPECT_NE(std::string::npos, what.find(c.key)) << what;
        }
    }
    // The same sections, well formed.
    auto& m = sim::Machine::load(
        writeTemp("good-section.json", R"({"files": {"vt.sys": {"size": 5, "fileVersion": "1.2"}},
                                 "freeSpace": {"": 9}})"));
    const auto* file = m.model<sim::FilesSection>().find(sim::comparableMachinePath(m, "vt.sys"));
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(5u, file->size);
    EXPECT_EQ(0x10002u, file->fileVersionMS);
    std::uint64_t free = 0;
    EXPECT_TRUE(
        m.model<sim::FreeSpaceSection>().find(sim::comparableMachinePath(m, "inner/folder"), free));
    EXPECT_EQ(9u, free);
    sim::Machine::unload();
}

} // namespace
