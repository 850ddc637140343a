/*
 * Tests the environment wrapper, the kernel information record filled through a uname interface,
 * and the uname implementation run against simulated machines loaded from fixture files. A fake
 * uname shows how KernelInfo formats five labelled lines and how it handles a field with no
 * terminating zero. The simulated-machine fixture loads a machine, clears a record and calls the
 * implementation; it unloads the machine after each test. Partial machines show which fields stay
 * empty when a value is missing, and broken machine files must raise one line that names the file.
 */
#include "os_common/operating_system/environment.h"
#include "os_common/operating_system/kernelInfo.h"
#include "os_common/operating_system/systemRecord.h"
#include "os_common/operating_system/uname.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sim/Machine.h"

namespace {

// Every test goes through the one environment object returned by SystemInterface.
SystemInterface::Environment& env() {
    return SystemInterface::environment();
}

TEST(Environment, SetGetAndUnsetReallyRemoves) {
    const char* name = "CP_TEST_ENVIRONMENT_VARIABLE";
    // Removed first, so a value left by an earlier run cannot decide the checks.
    env().unset(name);
    EXPECT_FALSE(env().exists(name));
    EXPECT_EQ(nullptr, env().get(name));

    EXPECT_EQ(0, env().set(name, "first", 0));
    ASSERT_TRUE(env().exists(name));
    EXPECT_STREQ("first", env().get(name));

    // A set variable without overwrite stays as it is.
    EXPECT_EQ(0, env().set(name, "second", 0));
    EXPECT_STREQ("first", env().get(name));
    EXPECT_EQ(0, env().set(name, "second", 1));
    EXPECT_STREQ("second", env().get(name));

    EXPECT_EQ(0, env().unset(name));
    EXPECT_FALSE(env().exists(name));
    EXPECT_EQ(nullptr, env().get(name));
}

// A null name makes exists false, get null, and set and unset return -1.
TEST(Environment, NullNamesAndValues) {
    EXPECT_FALSE(env().exists(nullptr));
    EXPECT_EQ(nullptr, env().get(nullptr));
    EXPECT_EQ(-1, env().set(nullptr, "x", 1));
    EXPECT_EQ(-1, env().unset(nullptr));
    // A null value counts as "", and "name=" removes the variable, as the
    // Windows runtime library does; both builds agree.
    const char* name = "CP_TEST_EMPTY_VARIABLE";
    ASSERT_EQ(0, env().set(name, "x", 1));
    // A null value removes the variable just as an empty string does.
    EXPECT_EQ(0, env().set(name, nullptr, 1));
    EXPECT_FALSE(env().exists(name));
    ASSERT_EQ(0, env().set(name, "x", 1));
    EXPECT_EQ(0, env().set(name, "", 1));
    EXPECT_EQ(nullptr, env().get(name));
    // Removing a variable that is not set succeeds.
    EXPECT_EQ(0, env().unset(name));
}

class FakeUname : public UnameInterface {
public:
    // Fills fixed strings, so KernelInfo's formatting can be checked apart from the host.
    bool uname(UnameRecord* record) override {
        std::strcpy(record->sysname, "Windows");
        std::strcpy(record->release, "10.0");
        std::strcpy(record->version, "SP 0 Build 17763");
        std::strcpy(record->machine, "9");
        if (fillNode) {
            // A field without a terminating zero must not be read past.
            std::memset(record->nodename, 'n', sizeof record->nodename);
        }
        return true;
    }
    bool fillNode = false;
};

TEST(KernelInfo, PrintsFiveLabelledLines) {
    KernelInfo info;
    // Before any update every value is empty, and each label is padded so the values start in the
    // same column.
    EXPECT_EQ("Name:    \nVersion: \nNode:    \nRelease: \nArch:    \n", info.toString());
    FakeUname fake;
    fake.fillNode = true;
    info.update(&fake);
    EXPECT_EQ("Name:    Windows\nVersion: SP 0 Build 17763\nNode:    " + std::string(40, 'n') +
                  "\nRelease: 10.0\nArch:    9\n",
              info.toString());
}

TEST(KernelInfo, NullInterfaceThrows) {
    KernelInfo info;
    try {
        // A null interface raises NullUnameException instead of being called.
        info.update(nullptr);
        FAIL();
    } catch (const KernelInfo::NullUnameException& e) {
        EXPECT_STREQ("Pointer to uname interface null", e.what());
    }
}

TEST(UnameImpl, NullRecordIsRefused) {
    // A null record makes uname return false.
    EXPECT_FALSE(unameImpl().uname(nullptr));
}

std::string fixture(const std::string& name) {
    return std::string(CP_TEST_FIXTURES) + "/machines/" + name;
}

// TearDown unloads the machine, so none outlives its test.
class SimulatedOs : public testing::Test {
protected:
    void TearDown() override { sim::Machine::unload(); }

    bool report(const std::string& machine, UnameRecord& record) {
        sim::Machine::load(fixture(machine));
        // Zeroed first, so a field the implementation leaves alone reads as empty instead of as
        // the previous report's value.
        std::memset(&record, 0, sizeof record);
        return unameImpl().uname(&record);
    }
};

TEST_F(SimulatedOs, ReportsTheMachinesSystem) {
    UnameRecord record;
    EXPECT_TRUE(report("os-full.json", record));
    EXPECT_STREQ("Windows", record.sysname);
    EXPECT_STREQ("flashhost07.example.test", record.nodename);
    EXPECT_STREQ("6.3", record.release);
    EXPECT_STREQ("SP 1 Build 9600", record.version);
    EXPECT_STREQ("9", record.machine);

    SystemRecord system;
    // refreshKernelInfo reports the same loaded machine, as the matching lines show.
    system.refreshKernelInfo();
    EXPECT_EQ("Name:    Windows\nVersion: SP 1 Build 9600\nNode:    flashhost07.example.test\n"
              "Release: 6.3\nArch:    9\n",
              system.kernelInfo.toString());
}

TEST_F(SimulatedOs, WhatCannotBeReadStaysEmpty) {
    UnameRecord record;
    // A host name that cannot be resolved: everything but the node.
    EXPECT_FALSE(report("os-no-host.json", record));
    EXPECT_STREQ("Windows", record.sysname);
    EXPECT_STREQ("12", record.machine);
    EXPECT_STREQ("10.0", record.release);
    EXPECT_STREQ("SP 0 Build 20348", record.version);
    EXPECT_STREQ("", record.nodename);

    EXPECT_FALSE(report("os-no-sockets.json", record));
    EXPECT_STREQ("10.0", record.release);
    EXPECT_STREQ("", record.nodename);

    // No version: the report stops before the host name.
    EXPECT_FALSE(report("os-no-version.json", record));
    EXPECT_STREQ("Windows", record.sysname);
    EXPECT_STREQ("9", record.machine);
    EXPECT_STREQ("", record.release);
    EXPECT_STREQ("", record.nodename);

    // A longer host name is cut to the field.
    EXPECT_FALSE(report("os-long-host.json", record));
    // The field holds 39 characters and its terminating zero.
    EXPECT_EQ(std::string("a-very-long-host-name-that-does-not-fit.lab.example.test").substr(0, 39),
              record.nodename);

    // A second update forgets what the first one read.
    sim::Machine::load(fixture("os-full.json"));
    SystemRecord system;
    system.refreshKernelInfo();
    // The second refresh, against a machine without a host, must clear the node the first refresh
    // read.
    sim::Machine::load(fixture("os-no-host.json"));
    system.refreshKernelInfo();
    EXPECT_EQ("", system.kernelInfo.getNode());
    EXPECT_EQ("12", system.kernelInfo.getArchitecture());
}

// A machine file that is broken, or has a value of the wrong type, gives one
// line that names the file.
TEST_F(SimulatedOs, ABrokenMachineFileGivesOneLineNamingIt) {
    const std::string saved = env().exists("CP_SIM_MACHINE") ? env().get("CP_SIM_MACHINE") : "";
    // A broken file, a wrongly typed value and a missing file must each give the same one-line
    // error.
    for (const char* name : {"os-broken.json", "os-bad-type.json", "no-such-machine.json"}) {
        const std::string path = fixture(name);
        env().set("CP_SIM_MACHINE", path.c_str(), 1);
        // Unloading makes the refresh load the file named by the variable.
        sim::Machine::unload();
        SystemRecord system;
        try {
            system.refreshKernelInfo();
            ADD_FAILURE() << name;
        } catch (const std::exception& e) {
            const std::string what = e.what();
            EXPECT_NE(std::string::npos, what.find(path)) << what;
            EXPECT_EQ(std::string::npos, what.find('\n')) << what;
        }
    }
    if (saved.empty()) {
        env().unset("CP_SIM_MACHINE");
    } else {
        env().set("CP_SIM_MACHINE", saved.c_str(), 1);
    }
}

} // namespace
