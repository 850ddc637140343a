/*
 * Tests the text helpers behind storage adapter addresses: slot text, PCI location text, pass
 * numbers taken from file versions, driver file-name checks and hardware-id parsing, each against
 * a table of inputs and expected outputs. It then runs DiscoverStorageAdapters over GrowingTree, a
 * fake device tree whose interface list grows between the size query and the read. Last, it walks
 * the build's own tree through StorageAdapterIterator. A GrowingTree must outlive the discovery
 * call, because its constructor installs it and its destructor puts the previous tree back.
 */
#include "projects/SYSMOD/core/storageadapterdiscovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Interface::SysMod;
using namespace Interface::SysMod::Discovery;

// Zero reads UNKNOWN in both styles. Plain style is S: and the decimal number, up to the 32-bit
// maximum. Cell style has six fields with a two-digit last field (7 becomes 07), and 123456 turns
// all six into UNKNOWN.
TEST(AdapterAddressText, SlotTexts) {
    struct Case {
        std::uint32_t number;
        bool cell;
        const char* text;
    } cases[] = {
        {0, false, "UNKNOWN"},
        {0, true, "UNKNOWN"},
        {12, false, "S:12"},
        {12, true, "C:0:0:0:0:0:12"},
        {7, true, "C:0:0:0:0:0:07"},
        {12345, true, "C:0:0:1:2:3:45"},
        {123456, true, "C:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN"},
        {4294967295u, false, "S:4294967295"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SlotTextFromUiNumber(c.number, c.cell), c.text) << c.number << " " << c.cell;
}

// The text must match exactly, with single spaces, and name bus, device and function. Bus 300 is
// 0x12C and only its low byte 2C appears. Any other text, an empty one included, gives all F.
TEST(AdapterAddressText, PciLocations) {
    struct Case {
        const char* location;
        const char* text;
    } cases[] = {
        {"PCI bus 5, device 0, function 1", "FFFF050001"},
        {"PCI bus 300, device 31, function 7", "FFFF2C1F07"},
        {"PCI bus  2,device 3, function 4", "FFFFFFFFFF"},
        {"Channel 0, Target 0", "FFFFFFFFFF"},
        {"", "FFFFFFFFFF"},
        {"PCI bus 5, device 0", "FFFFFFFFFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PciLocationFromLocationInfo(c.location), c.text) << c.location;
    EXPECT_EQ(PciLocationText(0x12AB, 0x05, 0x1F, 0x07), "12AB051F07");
}

// Pass or pass must be the second whitespace-separated token, followed by a decimal number, so
// "build Pass 3" and "Passing 3" fail. 4294967296 (2^32) fails while 4294967295 is accepted.
TEST(AdapterAddressText, PassNumbers) {
    struct Case {
        std::string fileVersion;
        bool found;
        std::uint32_t pass;
    } cases[] = {
        {"7.10.0.0 Pass 3", true, 3},
        {"7.10.0.0 pass 12", true, 12},
        {"  7.10.0.0   Pass   4 (build)", true, 4},
        {"7.10.0.0 Pass 0", true, 0},
        {"7.10.0.0", false, 0},
        {"7.10.0.0 Pass", false, 0},
        {"7.10.0.0 Passing 3", false, 0},
        {"7.10.0.0 Pass x", false, 0},
        {"7.10.0.0 build Pass 3", false, 0},
        // A number beyond 32 bits is no pass number, not a wrapped one.
        {"7.10.0.0 Pass 4294967296", false, 0},
        {"7.10.0.0 Pass 4294967295", true, 4294967295u},
        // Long texts are read without any fixed-size copy.
        {std::string(5000, '9') + " Pass 2", true, 2},
    };
    for (const Case& c : cases) {
        std::uint32_t pass = 77;
        EXPECT_EQ(ParsePassNumber(c.fileVersion, pass), c.found) << c.fileVersion;
        if (c.found) {
            EXPECT_EQ(pass, c.pass) << c.fileVersion;
        }
    }
}

// A bare name, even one with spaces, passes; the empty name, . and .., relative paths with either
// slash, a drive prefix and a UNC path fail.
TEST(AdapterAddressText, DriverFileNamesStayInTheDriversFolder) {
    for (const char* name : {"vtsas.sys", "a", "name with space.sys"})
        EXPECT_TRUE(IsPlainDriverFileName(name)) << name;
    for (const char* name :
         {"", ".", "..", "..\\..\\evil.sys", "sub/x.sys", "C:x.sys", "\\\\server\\share\\x.sys"})
        EXPECT_FALSE(IsPlainDriverFileName(name)) << name;
}

TEST(AdapterAddressText, HardwareIds) {
    struct Case {
        const char* id;
        const char* service;
        bool ok;
        const char* line0;
        const char* line1;
    } cases[] = {
        {"PCI\\VEN_c7a1&DEV_0323&SUBSYS_3245C7A1&REV_01", "QJCISSS3", true, "C7A10323", "C7A13245"},
        {"PCI\\VEN_C7A1&DEV_0323&SUBSYS_3245C7A1", "", true, "C7A10323", "C7A13245"},
        {"PCI\\VEN_C7A1&DEV_0323", "QJCISSS3", false, "", ""},
        {"PCI\\VEN_C7A1&DEV_0323", "ATAPI", true, "00000000", "00000000"},
        {"IDE\\CHANNEL", "ATAPI", true, "00000000", "00000000"},
        {"", "atapi", false, "", ""},
    };
    for (const Case& c : cases) {
        DeviceAddressLines lines;
        EXPECT_EQ(ParseAdapterHardwareId(c.id, c.service, lines), c.ok) << c.id;
        EXPECT_EQ(lines[kLineDeviceId], c.line0) << c.id;
        EXPECT_EQ(lines[kLineSubsystemId], c.line1) << c.id;
    }
}

namespace {

// A tree of one storage-port interface whose list grows between the size
// query and the read as often as the test says.
class GrowingTree : public platform::DeviceTree {
public:
    // Installs itself as the process-wide tree and keeps the tree it replaced, which the
    // destructor restores, so nested instances must end in reverse order.
    explicit GrowingTree(int growths) : growthsLeft(growths) {
        previous = platform::setDeviceTree(this);
    }
    ~GrowingTree() override { platform::setDeviceTree(previous); }

    std::uint32_t getDeviceInterfaceListSize(platform::DeviceInterfaceClass,
                                             std::uint32_t& length) override {
        ++sizeQueries;
        // Path length plus two units: a one-entry list with the entry's terminator and the list's
        // closing one.
        length = static_cast<std::uint32_t>(path.size() + 2);
        return platform::kCrSuccess;
    }
    std::uint32_t getDeviceInterfaceList(platform::DeviceInterfaceClass, char16_t* buffer,
                                         std::uint32_t length) override {
        // Each remaining growth answers kCrBufferSmall without writing, which makes the caller
        // query the size again.
        if (growthsLeft > 0) {
            --growthsLeft;
            return platform::kCrBufferSmall;
        }
        // An unterminated list: the reader must stop at the buffer's end.
        for (std::uint32_t i = 0; i < length; ++i)
            buffer[i] = i < path.size() ? path[i] : u'X';
        return platform::kCrSuccess;
    }
    std::uint32_t getDeviceInterfaceProperty(const std::u16string& p, platform::DevProperty,
                                             std::uint32_t&, void*, std::uint32_t&) override {
        // Records each interface path discovery asks about, then fails, so no adapter is produced.
        askedPaths.push_back(p);
        return platform::kCrNoSuchDeviceInterface;
    }
    // The node calls all fail, so nothing beyond the interface list is ever found.
    std::uint32_t locateDevNode(platform::DevInst&, const std::u16string&) override {
        return platform::kCrNoSuchDevNode;
    }
    std::uint32_t getDevNodeProperty(platform::DevInst, platform::DevProperty, std::uint32_t&,
                                     void*, std::uint32_t&) override {
        return platform::kCrNoSuchValue;
    }
    std::uint32_t getChild(platform::DevInst&, platform::DevInst) override {
        return platform::kCrNoSuchDevNode;
    }
    std::uint32_t getSibling(platform::DevInst&, platform::DevInst) override {
        return platform::kCrNoSuchDevNode;
    }
    std::uint32_t getParent(platform::DevInst&, platform::DevInst) override {
        return platform::kCrNoSuchDevNode;
    }
    std::uint32_t getDeviceIdSize(std::uint32_t&, platform::DevInst) override {
        return platform::kCrNoSuchDevNode;
    }
    std::uint32_t getDeviceId(platform::DevInst, char16_t*, std::uint32_t) override {
        return platform::kCrNoSuchDevNode;
    }

    std::u16string path = u"\\\\?\\port#1";
    int growthsLeft;
    int sizeQueries = 0;
    std::vector<std::u16string> askedPaths;

private:
    platform::DeviceTree* previous;
};

} // namespace

TEST(AdapterWalk, AListThatGrowsIsAskedForAgainAndNeverReadPastItsEnd) {
    {
        GrowingTree tree(2);
        AdapterList a, c, n, o;
        StorageAdapterDiscoveryPredicate all;
        EXPECT_EQ(DiscoverStorageAdapters(a, c, n, o, all), 0u);
        // Two growths mean two failed reads and a third size query before the read succeeds.
        EXPECT_EQ(tree.sizeQueries, 3);
        ASSERT_EQ(tree.askedPaths.size(), 1u);
        // The list's last text runs to the buffer's end.
        EXPECT_EQ(tree.askedPaths[0], tree.path + u"XX");
    }
    {
        GrowingTree tree(100);
        AdapterList a, c, n, o;
        StorageAdapterDiscoveryPredicate all;
        EXPECT_EQ(DiscoverStorageAdapters(a, c, n, o, all), 0u);
        // Endless growth must end the retries within fewer than ten size queries, with no path
        // read.
        EXPECT_LT(tree.sizeQueries, 10);
        EXPECT_TRUE(tree.askedPaths.empty());
    }
}

// The build's own device tree: the simulated machine natively, the real
// Configuration Manager under the windows build (under wine: no storage
// adapters at all). Whatever it lists, every address is 28 lines.
TEST(AdapterWalk, TheSystemTreeIsWalkedCleanly) {
    // The iterator fills its four lists when it is constructed; no further call is made before
    // they are read.
    StorageAdapterIterator adapters;
    std::size_t total = 0;
    for (const AdapterList* list : {&adapters.arrayControllers, &adapters.csmiAdapters,
                                    &adapters.nvmeDevices, &adapters.otherAdapters}) {
        for (const std::string& address : *list) {
            ++total;
            std::size_t breaks = 0;
            // The search resumes two characters past each hit, so each CRLF pair counts once; 27
            // pairs are expected per address.
            for (std::size_t at = address.find("\r\n"); at != std::string::npos;
                 at = address.find("\r\n", at + 2))
                ++breaks;
            EXPECT_EQ(breaks, 27u);
        }
    }
    EXPECT_GT(total, 0u);
}
