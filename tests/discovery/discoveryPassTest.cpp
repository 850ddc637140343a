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

// What discovery publishes that a drive's identify record decides: each
// device's status, firmware revision, serial number and WWID, and a
// controller's count of data drives; by unique id.
void CollectPublished(const PassDevicePtr& device,
                      std::map<std::string, std::map<std::string, std::string>>& published) {
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
        auto& entry = published[(*it)->GetAttribute("ATTR_NAME_UNIQUE_ID")];
        for (const char* name :
             {"ATTR_NAME_STATUS", "ATTR_NAME_FIRMWARE_REVISION", "ATTR_NAME_SERIAL_NUMBER",
              "ATTR_NAME_WWID", "ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT"}) {
            if ((*it)->HasAttribute(name)) {
                entry[name] = (*it)->GetAttribute(name);
            }
        }
        CollectPublished(*it, published);
    }
}

// A deferred error reports an earlier command's failure: the drive's first
// IDENTIFY PHYSICAL DRIVE that receives one was not processed. The pass asks
// again, and publishes the drive, its array and its controller as a
// discovery without the error does.
TEST_F(DiscoveryPass, ADeferredErrorOnADrivesFirstIdentifyIsAskedAgain) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(testing::TempDir()) / "cp-discovery-deferred-error";
    fs::remove_all(folder);
    fs::create_directories(folder);
    nlohmann::json machine;
    std::ifstream(kDefaultMachine) >> machine;
    // Drive number 0's identify record, once.
    const std::string identifyDrive0 = "26000000000015";
    machine["adapters"][0]["controller"]["faults"]["checkCondition"] =
        nlohmann::json::array({{{"cdb", identifyDrive0},
                                {"senseKey", 4},
                                {"asc", 0x44},
                                {"deferred", true},
                                {"count", 1}}});
    const std::string faulted = (folder / "deferred.json").string();
    std::ofstream(faulted) << machine.dump();

    std::map<std::string, std::map<std::string, std::string>> published[2];
    std::map<std::string, int> reads[2];
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "without the error" : "with the error");
        CommandCache::ResetForTesting();
        sim::Machine::load(run == 0 ? kDefaultMachine : faulted);
        CountingDeviceIo io;
        PassDevicePtr root = Schema::ModRoot::Create();
        Core::Device::ReenumeratePredicate full;
        root->Reenumerate(full);
        CollectPublished(root, published[run]);
        reads[run] = ReadsByKey(io.sent);
    }

    const std::string drive = "AC:1998366386,PD:0.0";
    const std::string controller = "AC:1998366386";
    ASSERT_EQ(1u, published[0].count(drive));
    EXPECT_EQ("ATTR_VALUE_STATUS_OK", published[0][drive]["ATTR_NAME_STATUS"]);
    EXPECT_EQ("QJD1", published[0][drive]["ATTR_NAME_FIRMWARE_REVISION"]);
    EXPECT_EQ("QJSN000000", published[0][drive]["ATTR_NAME_SERIAL_NUMBER"]);
    EXPECT_EQ("5C7A1000000B0000", published[0][drive]["ATTR_NAME_WWID"]);
    EXPECT_EQ("7", published[0][controller]["ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT"]);
    EXPECT_EQ(published[0], published[1]);

    // The error was met: the one read reached the controller a second time.
    std::string key;
    for (const auto& read : reads[0]) {
        if (read.first.compare(read.first.rfind(' ') + 1, identifyDrive0.size(), identifyDrive0) ==
            0) {
            key = read.first;
        }
    }
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(1, reads[0][key]);
    EXPECT_EQ(2, reads[1][key]);
    fs::remove_all(folder);
}

} // namespace
