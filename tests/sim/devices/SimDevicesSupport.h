#pragma once

#include "projects/SYSMOD/core/devicenode.h"
#include "sim/Machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace simdevicestest {

// Loads a machine file of tests/fixtures/machines for one test and forgets it
// afterwards, so that faults the test uses up come back for the next one.
class MachineTest : public ::testing::Test {
protected:
    void Load(const std::string& name) {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/" + name);
    }
    void TearDown() override { sim::Machine::unload(); }
};

// Records the waits of the busy retry instead of sleeping.
class RecordedSleeps {
public:
    RecordedSleeps() : previous(Interface::SysMod::SetRetrySleep(&Record)) { waits().clear(); }
    ~RecordedSleeps() { Interface::SysMod::SetRetrySleep(previous); }
    static std::vector<std::uint32_t>& waits() {
        static std::vector<std::uint32_t> w;
        return w;
    }

private:
    static void Record(std::uint32_t ms) { waits().push_back(ms); }
    Interface::SysMod::RetrySleepFunction previous;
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
