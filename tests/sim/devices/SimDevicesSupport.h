#pragma once

#include "tests/fixtures/recordedSleeps.h"

#include "projects/SYSMOD/core/devicenode.h"
#include "sim/Machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace simdevicestest {

using ::RecordedSleeps;

// Loads a machine file of tests/fixtures/machines for one test and forgets it
// afterwards, so that faults the test uses up come back for the next one.
class MachineTest : public ::testing::Test {
protected:
    void Load(const std::string& name) {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/" + name);
    }
    void TearDown() override { sim::Machine::unload(); }
};

inline Interface::SysMod::DeviceAddressLines AdapterLines(const std::string& path,
                                                          const std::string& protocol) {
    Interface::SysMod::DeviceAddressLines lines;
    lines[Interface::SysMod::kLineNodePath] = path;
    lines[Interface::SysMod::kLineProtocol] = protocol;
    return lines;
}

inline std::string Text(const std::uint8_t* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

} // namespace simdevicestest
