// What one re-enumeration sends: each controller read reaches its device
// once however many steps of the pass need the record, and the next pass
// reads again, so that a change between passes is seen.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "os_common/hal/storageApiQuor.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "sim/Machine.h"
#include "tests/fixtures/countingDeviceIo.h"

#include <nlohmann/json.hpp>

namespace {

using PassDevicePtr = Common::shared_ptr<Core::Device>;
using CommandLayerTest::CountingDeviceIo;
using CommandLayerTest::Sent;

const std::string kDefaultMachine = std::string(CP_SOURCE_DIR) + "/sim/machines/default.json";

std::string Hex2(std::uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[b >> 4], digits[b & 15]};
}

// The controller reads of a pass by adapter, LUN address and CDB.
std::map<std::string, int> ReadsByKey(const std::vector<Sent>& sent) {
    std::map<std::string, int> reads;
    for (const Sent& s : sent) {
        if (!s.dataIn) {
            continue;
        }
        std::string key = s.path + " ";
        for (std::uint8_t b : s.lunAddress) {
            key += Hex2(b);
        }
        key += " ";
        for (std::uint8_t b : s.cdb) {
            key += Hex2(b);
        }
        ++reads[key];
    }
    return reads;
}

// The keys of the IDENTIFY PHYSICAL DRIVE reads (BMIC 0x15) among them.
std::set<std::string> IdentifyKeys(const std::map<std::string, int>& reads) {
    std::set<std::string> keys;
    for (const auto& read : reads) {
        const std::string cdb = read.first.substr(read.first.rfind(' ') + 1);
        if (cdb.size() >= 14 && cdb.compare(0, 2, "26") == 0 && cdb.compare(12, 2, "15") == 0) {
            keys.insert(read.first);
        }
    }
    return keys;
}

void ExpectNoRepeats(const std::map<std::string, int>& reads) {
    for (const auto& read : reads) {
        EXPECT_EQ(1, read.second) << read.first;
    }
}

void CollectSerials(const PassDevicePtr& device, std::set<std::string>& serials) {
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
        if ((*it)->HasAttribute("ATTR_NAME_SERIAL_NUMBER")) {
            serials.insert((*it)->GetAttribute("ATTR_NAME_SERIAL_NUMBER"));
        }
        CollectSerials(*it, serials);
    }
}

class DiscoveryPass : public ::testing::Test {
protected:
    void SetUp() override {
        CommandCache::ResetForTesting();
        hal::StorageApiQuor::configureLibrary();
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
};

TEST_F(DiscoveryPass, EachReadReachesItsDeviceOnceAndTheNextPassReadsAgain) {
    sim::Machine::load(kDefaultMachine);
    CountingDeviceIo io;
    PassDevicePtr root = Schema::ModRoot::Create();
    Core::Device::ReenumeratePredicate full;

    root->Reenumerate(full);
    const std::map<std::string, int> first = ReadsByKey(io.sent);
    ExpectNoRepeats(first);
    const std::set<std::string> identified = IdentifyKeys(first);
    EXPECT_GE(identified.size(), 4u);

    // Nothing of the first pass answers the second: every drive is
    // identified again, once.
    io.sent.clear();
    root->Reenumerate(full);
    const std::map<std::string, int> second = ReadsByKey(io.sent);
    ExpectNoRepeats(second);
    EXPECT_EQ(identified, IdentifyKeys(second));
}

// A drive swapped for another between two passes: the second pass publishes
// the new drive's serial number, not the one the first pass read.
TEST_F(DiscoveryPass, ADriveReplacedBetweenPassesIsSeen) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(testing::TempDir()) / "cp-discovery-pass";
    fs::remove_all(folder);
    fs::create_directories(folder);
    nlohmann::json machine;
    std::ifstream(kDefaultMachine) >> machine;
    const std::string original = (folder / "before.json").string();
    std::ofstream(original) << machine.dump();
    machine["adapters"][0]["devices"][2]["identifyPhysical"]["serial"] = "SWAPPED-DRIVE-0002";
    const std::string swapped = (folder / "after.json").string();
    std::ofstream(swapped) << machine.dump();

    sim::Machine::load(original);
    PassDevicePtr root = Schema::ModRoot::Create();
    Core::Device::ReenumeratePredicate full;
    root->Reenumerate(full);
    std::set<std::string> before;
    CollectSerials(root, before);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(0u, before.count("SWAPPED-DRIVE-0002"));

    sim::Machine::load(swapped);
    root->Reenumerate(full);
    std::set<std::string> after;
    CollectSerials(root, after);
    EXPECT_EQ(1u, after.count("SWAPPED-DRIVE-0002"));
    fs::remove_all(folder);
}

} // namespace
