// Remembering a read never changes what discovery publishes. On every machine
// file that loads (the shipped ones and the test fixtures, among them
// machines made so that devices look alike: two controllers of one model,
// logical drives reached by their number alone, two channels of one IDE
// controller, enclosures with similar serials, drives with one serial behind
// two adapters), a full discovery is run three ways: with no memory at all,
// with the re-enumeration's own memory, and with that memory and the command
// cache switched on. The three published trees must be the same, attribute
// by attribute.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "os_common/hal/storageApiQuor.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/reenumerationpass.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "sim/Machine.h"

namespace {

namespace fs = std::filesystem;
using DevicePtr = Common::shared_ptr<Core::Device>;

enum class Memory { None, Pass, PassAndCache };

const char* MemoryName(Memory memory) {
    switch (memory) {
    case Memory::None:
        return "no memory";
    case Memory::Pass:
        return "pass memory";
    case Memory::PassAndCache:
        return "pass memory and command cache";
    }
    return "?";
}

std::string UniqueId(Core::Device& device) {
    return device.HasAttribute(Interface::QUORMod::ATTR_NAME_UNIQUE_ID)
               ? device.GetAttribute(Interface::QUORMod::ATTR_NAME_UNIQUE_ID)
               : std::string("?");
}

// One line for each device, each of its attributes and each association,
// behind the device's place (the unique ids from the root down), children
// after their parent in tree order.
void PublishedLines(Core::Device& device, const std::string& place,
                    std::vector<std::string>& lines) {
    for (auto it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it) {
        Core::Device& child = **it;
        const std::string here = place + "/" + UniqueId(child);
        lines.push_back(here);
        for (const auto& attribute : child) {
            lines.push_back(here + " " + attribute.first + "=" + attribute.second.ToString());
        }
        for (auto a = child.AssociationsBegin(); a != child.AssociationsEnd(); ++a) {
            if (!*a) {
                continue;
            }
            std::string line = here + " association " + (*a)->GetName() + ":";
            for (auto m = (*a)->DevicesBegin(); m != (*a)->DevicesEnd(); ++m) {
                line += " " + (*m ? UniqueId(**m) : std::string("?"));
            }
            lines.push_back(line);
        }
        PublishedLines(child, here, lines);
    }
}

// The machine files under the folder; discovery loads them itself.
std::vector<std::string> MachineFiles(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".json") {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> AllMachineFiles() {
    std::vector<std::string> files = MachineFiles(fs::path(CP_SOURCE_DIR) / "sim" / "machines");
    const std::vector<std::string> fixtures = MachineFiles(fs::path(CP_TEST_FIXTURES) / "machines");
    files.insert(files.end(), fixtures.begin(), fixtures.end());
    return files;
}

class Remembering : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        CommandCache::ResetForTesting();
        hal::StorageApiQuor::configureLibrary();
    }
    void TearDown() override {
        Core::ReenumerationPass::SetRememberingForTesting(true);
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }

    // The tree a full discovery publishes on the machine as the file holds
    // it (loaded afresh, so that no answer the device changes as it is read
    // differs between the ways); false when the file does not load.
    static bool Discover(const std::string& machine, Memory memory,
                         std::vector<std::string>& lines) {
        try {
            sim::Machine::load(machine);
        } catch (const std::exception&) {
            return false;
        }
        CommandCache::ResetForTesting();
        Core::ReenumerationPass::SetRememberingForTesting(memory != Memory::None);
        if (memory == Memory::PassAndCache) {
            CommandCache::SetEnabled(true);
            CommandCache::SetDeviceCachingDefault(true);
        }
        {
            DevicePtr root = Schema::ModRoot::Create();
            Core::Device::ReenumeratePredicate full;
            root->Reenumerate(full);
            lines.clear();
            PublishedLines(*root, std::string(), lines);
        }
        Core::ReenumerationPass::SetRememberingForTesting(true);
        CommandCache::ResetForTesting();
        sim::Machine::unload();
        return true;
    }
};

// The lines of one tree that the other lacks (as many times as they lack
// them), at most a screenful.
std::string Missing(const std::vector<std::string>& from, const std::vector<std::string>& in) {
    std::map<std::string, int> count;
    for (const std::string& line : in) {
        ++count[line];
    }
    std::string text;
    int shown = 0;
    for (const std::string& line : from) {
        if (count[line]-- > 0) {
            continue;
        }
        if (++shown > 20) {
            text += "  ...\n";
            break;
        }
        text += "  " + line + "\n";
    }
    return text;
}

TEST_P(Remembering, EveryWayOfRememberingPublishesTheTreeDiscoveredWithoutMemory) {
    std::vector<std::string> plain;
    if (!Discover(GetParam(), Memory::None, plain)) {
        GTEST_SKIP() << "not a machine discovery loads";
    }
    for (Memory memory : {Memory::Pass, Memory::PassAndCache}) {
        std::vector<std::string> remembered;
        ASSERT_TRUE(Discover(GetParam(), memory, remembered));
        // Compared whole; the message shows only the lines that differ.
        EXPECT_TRUE(plain == remembered)
            << "with " << MemoryName(memory) << ", published only without memory:\n"
            << Missing(plain, remembered) << "published only with it:\n"
            << Missing(remembered, plain);
    }
}

std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
    // The folder above "machines" (sim or fixtures) keeps the names apart.
    const fs::path path(info.param);
    std::string name =
        path.parent_path().parent_path().filename().string() + "_" + path.stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(MachineFiles, Remembering, ::testing::ValuesIn(AllMachineFiles()),
                         CaseName);

} // namespace
