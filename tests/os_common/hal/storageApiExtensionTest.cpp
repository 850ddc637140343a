/*
 * Tests the caching layer that StorageApiExtension puts over a scripted storage library. It covers
 * one shared instance made by getInstance and removed by deleteInstance, and attribute values kept
 * after their first read. It also covers per-device clearing on refresh and re-enumeration, a dump
 * and a statistics text, and the rewriting of a host bus adapter's type. The fixture takes the
 * instance in SetUp and deletes it in TearDown, so each test that deletes it itself takes a new
 * one before returning. The library's callCount shows which reads actually reached it.
 */
#include "os_common/hal/storageApiExtension.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../../fixtures/testDevices.h"

namespace {

using Extension = hal::StorageApiExtension<devicetest::TestStorageApi>;

// Counts how often the object's lock is taken.
class LockCountingExtension : public Extension {
public:
    // Counts before delegating, so every lock taken through this virtual call is included, also
    // those the base class takes internally.
    void lock() override {
        ++locks;
        Extension::lock();
    }
    int locks = 0;
};

class StorageApiExtension : public ::testing::Test {
protected:
    // Each test starts from a fresh instance because TearDown deletes the previous one; a test
    // that deletes it itself must get it again so api does not point at a freed object.
    void SetUp() override { api = Extension::getInstance(); }
    void TearDown() override { Extension::deleteInstance(); }

    // Maps a short name such as HbaAttrAdapterTypeValueGeneric to the library's text for it; at()
    // throws on an unknown name, so a misspelt case fails instead of comparing against nothing.
    std::string text(const std::string& shortName) const {
        return api->getSymbolTable().at(shortName);
    }

    Extension* api = nullptr;
};

// What getCacheStatistics returns when nothing has been cached: five labelled counters, each line
// ending in a newline.
const char* const emptyStatistics = "Devices with cached attributes: 0\n"
                                    "Total cached attributes:        0\n"
                                    "Total cache size (B):           0\n"
                                    "Cache hits:                     0\n"
                                    "Cache misses:                   0\n";

// exists() is true only between getInstance and deleteInstance, and getInstance hands back the
// same pointer until then.
TEST_F(StorageApiExtension, OneInstanceUntilDeleted) {
    EXPECT_TRUE(Extension::exists());
    EXPECT_EQ(api, Extension::getInstance());
    Extension::deleteInstance();
    EXPECT_FALSE(Extension::exists());
    api = Extension::getInstance();
    EXPECT_TRUE(Extension::exists());
}

// An implementation whose construction fails, as a storage library that does
// not start.
class FailingStart : public devicetest::TestStorageApi {
public:
    FailingStart() {
        if (fail) {
            throw hal::StorageApiQuor::FailedInitializeLibraryException(__FILE__, __LINE__);
        }
    }
    static bool fail;
};
bool FailingStart::fail = true;

// No fixture here: the instance is made and deleted inside the test, and the static flag is set at
// each step because it keeps its value between tests.
TEST(StorageApiExtensionCreation, AFailedCreationLeavesNoInstance) {
    using Failing = hal::StorageApiExtension<FailingStart>;
    FailingStart::fail = true;
    // The constructor's exception passes out of getInstance and leaves exists() false, so a later
    // call can try again and succeed.
    EXPECT_THROW(Failing::getInstance(), hal::StorageApiQuor::FailedInitializeLibraryException);
    EXPECT_FALSE(Failing::exists());
    FailingStart::fail = false;
    EXPECT_NE(nullptr, Failing::getInstance());
    EXPECT_TRUE(Failing::exists());
    Failing::deleteInstance();
}

TEST_F(StorageApiExtension, ANonEmptyValueIsReadOnce) {
    api->set("D1", "CtrlAttrFirmware", "1.50");
    EXPECT_EQ("1.50", api->getAttribute("D1", api->CtrlAttrFirmware));
    EXPECT_EQ(1, api->callCount("getAttribute"));
    EXPECT_EQ("1.50", api->getAttribute("D1", api->CtrlAttrFirmware));
    EXPECT_EQ(1, api->callCount("getAttribute"));
    // Stored after the first read only: the library's later change is not seen.
    api->set("D1", "CtrlAttrFirmware", "2.00");
    EXPECT_EQ("1.50", api->getAttribute("D1", api->CtrlAttrFirmware));

    // An attribute the device does not have is asked for every time.
    EXPECT_EQ("", api->getAttribute("D1", api->CtrlAttrSerialNumber));
    EXPECT_EQ("", api->getAttribute("D1", api->CtrlAttrSerialNumber));
    EXPECT_EQ(3, api->callCount("getAttribute"));
    // Worked numbers: one device holds two entries, firmware and the empty serial number; size 4
    // is the length of "1.50"; hits are the second and third firmware reads; misses are the first
    // firmware read and both serial reads, so an empty value is kept as an entry yet still reaches
    // the library each time.
    EXPECT_EQ("Devices with cached attributes: 1\n"
              "Total cached attributes:        2\n"
              "Total cache size (B):           4\n"
              "Cache hits:                     2\n"
              "Cache misses:                   3\n",
              api->getCacheStatistics());
}

// refresh and reenumerate clear only D1, leaving both devices counted but only D2's attribute; the
// All forms empty the whole cache. Every form must also pass the call on to the library exactly
// once.
TEST_F(StorageApiExtension, RefreshingEmptiesTheCache) {
    struct Case {
        const char* name;
        void (*run)(Extension&);
        const char* implementationCall;
        // Devices and attributes left in the cache.
        const char* devices;
        const char* attributes;
    };
    const std::vector<Case> cases = {
        {"refresh", [](Extension& e) { e.refresh("D1"); }, "refresh", "2", "1"},
        {"reenumerate", [](Extension& e) { e.reenumerate("D1"); }, "reenumerate", "2", "1"},
        {"refreshAll", [](Extension& e) { e.refreshAll(); }, "refreshAll", "0", "0"},
        {"reenumerateAll", [](Extension& e) { e.reenumerateAll(); }, "reenumerateAll", "0", "0"},
    };
    for (const Case& c : cases) {
        // A fresh instance per case keeps call counts from adding up across cases: two reads
        // before the run, then one after.
        Extension::deleteInstance();
        api = Extension::getInstance();
        api->set("D1", "CtrlAttrFirmware", "1.50");
        api->set("D2", "CtrlAttrFirmware", "3.10");
        api->getAttribute("D1", api->CtrlAttrFirmware);
        api->getAttribute("D2", api->CtrlAttrFirmware);
        c.run(*api);
        EXPECT_EQ(1, api->callCount(c.implementationCall)) << c.name;
        const std::string statistics = api->getCacheStatistics();
        // find() returning 0 checks only that the text starts with these two counters; size, hits
        // and misses are not compared.
        EXPECT_EQ(0u, statistics.find(std::string("Devices with cached attributes: ") + c.devices +
                                      "\nTotal cached attributes:        " + c.attributes + "\n"))
            << c.name << "\n"
            << statistics;
        // The next read of the refreshed device goes to the library again.
        api->getAttribute("D1", api->CtrlAttrFirmware);
        // Three library reads, the two before the run and this one, show D1's cached value is gone
        // in every case.
        EXPECT_EQ(3, api->callCount("getAttribute")) << c.name;
    }
}

// A refresh creates the device's entry even when nothing was read: the dump stays empty while the
// device count becomes 1.
TEST_F(StorageApiExtension, RefreshOfAnUnreadDeviceLeavesAnEmptyEntry) {
    api->refresh("D9");
    std::string listing = "old";
    // dumpAttributes replaces its argument rather than appending to it, so "old" must vanish.
    api->dumpAttributes(listing);
    EXPECT_EQ("", listing);
    EXPECT_EQ(0u, api->getCacheStatistics().find("Devices with cached attributes: 1\n"
                                                 "Total cached attributes:        0\n"));
}

TEST_F(StorageApiExtension, DumpAndStatistics) {
    std::string listing = "old";
    api->dumpAttributes(listing);
    EXPECT_EQ("", listing);
    EXPECT_EQ(emptyStatistics, api->getCacheStatistics());

    api->set("B", "CtrlAttrFirmware", "1.50");
    api->set("LONG-ID", "CtrlAttrSlot", "3");
    api->getAttribute("B", api->CtrlAttrFirmware);
    api->getAttribute("LONG-ID", api->CtrlAttrSlot);
    api->getAttribute("B", api->CtrlAttrSlot); // empty, still listed
    api->dumpAttributes(listing);
    const std::string firmware = "[B][" + api->CtrlAttrFirmware + "]";
    const std::string slot = "[LONG-ID][" + api->CtrlAttrSlot + "]";
    const std::string emptySlot = "[B][" + api->CtrlAttrSlot + "]";
    // Each "[device][attribute]" key is padded with spaces to the longest key's width before " =>
    // value"; the expected lines are sorted as whole strings and joined without a trailing
    // newline.
    const std::size_t width = std::max(firmware.size(), slot.size());
    const auto pad = [width](const std::string& head) {
        return head + std::string(width - head.size(), ' ');
    };
    std::vector<std::string> lines = {pad(firmware) + " => 1.50", pad(slot) + " => 3",
                                      pad(emptySlot) + " => "};
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines[0] + "\n" + lines[1] + "\n" + lines[2], listing);
}

TEST_F(StorageApiExtension, DumpAndStatisticsTakeTheLockThemselves) {
    Extension::deleteInstance();
    // A separate object built directly rather than through getInstance, after the shared instance
    // is deleted; api is taken again at the end so it does not point at the deleted instance.
    LockCountingExtension counting;
    std::string listing;
    counting.dumpAttributes(listing);
    // dumpAttributes and getCacheStatistics each take the lock once per call.
    EXPECT_EQ(1, counting.locks);
    counting.getCacheStatistics();
    EXPECT_EQ(2, counting.locks);
    // A caller that holds the lock already is not blocked by them.
    counting.lock();
    // This call returns only because the lock can be taken again by the thread that already holds
    // it.
    counting.getCacheStatistics();
    counting.unlock();
    counting.unlock();
    api = Extension::getInstance();
}

// An empty identifier is refused before any cache lookup: the statistics text is the same before
// and after, so neither a hit nor a miss is counted.
TEST_F(StorageApiExtension, AnEmptyAttributeTextThrowsAndChangesNothing) {
    api->set("D1", "CtrlAttrFirmware", "1.50");
    api->getAttribute("D1", api->CtrlAttrFirmware);
    api->getAttribute("D1", api->CtrlAttrFirmware);
    const std::string before = api->getCacheStatistics();
    try {
        api->getAttribute("D1", "");
        FAIL() << "no exception";
    } catch (const Extension::InvalidAttributeIdentiferException& error) {
        EXPECT_EQ("Invalid/uninitialized attribute identifier", error.getMessage());
        EXPECT_EQ("Attribute uninitialized. May have asked for: ", error.getDetail());
    }
    EXPECT_EQ(before, api->getCacheStatistics());

    // Identifiers bound to nothing are the likely culprits, listed in order.
    api->rebindIdentifier("SEPAttrFirmware", "");
    api->rebindIdentifier("CtrlAttrSlot", "");
    try {
        // Though bound in the order SEPAttrFirmware then CtrlAttrSlot, the names come out
        // alphabetically, joined by commas without spaces; with none bound to empty the list is
        // empty.
        api->getAttribute("D2", "");
        FAIL() << "no exception";
    } catch (const Extension::InvalidAttributeIdentiferException& error) {
        EXPECT_EQ("Attribute uninitialized. May have asked for: CtrlAttrSlot,SEPAttrFirmware",
                  error.getDetail());
    }
    EXPECT_EQ(before, api->getCacheStatistics());
}

// Reading AttrType of an HBA yields its adapter kind: Csmi and NVMe pass through, any other
// adapter type or none reads as Generic, and devices of other types keep their own type.
TEST_F(StorageApiExtension, HostBusAdaptersReadAsTheirAdapterKind) {
    struct Case {
        const char* type;        // short name of the library's AttrType
        const char* adapterType; // short name of the adapter type, "" for none
        const char* expected;    // short name of the AttrType read
    };
    const std::vector<Case> cases = {
        {"HbaAttrNameType", "HbaAttrAdapterTypeValueCsmi", "HbaAttrAdapterTypeValueCsmi"},
        {"HbaAttrNameType", "HbaAttrAdapterTypeValueNVMe", "HbaAttrAdapterTypeValueNVMe"},
        {"HbaAttrNameType", "HbaAttrAdapterTypeValueRavelin", "HbaAttrAdapterTypeValueGeneric"},
        {"HbaAttrNameType", "HbaAttrAdapterTypeValueGeneric", "HbaAttrAdapterTypeValueGeneric"},
        {"HbaAttrNameType", "", "HbaAttrAdapterTypeValueGeneric"},
        {"CtrlAttrNameType", "HbaAttrAdapterTypeValueCsmi", "CtrlAttrNameType"},
        {"NonRavelinDriveAttrNameType", "", "NonRavelinDriveAttrNameType"},
    };
    for (const Case& c : cases) {
        Extension::deleteInstance();
        api = Extension::getInstance();
        api->setType("H", c.type);
        // An empty adapterType leaves the attribute unset, so the library answers it with empty
        // text.
        if (*c.adapterType != '\0') {
            api->set("H", "HbaAttrAdapterType", text(c.adapterType));
        }
        EXPECT_EQ(text(c.expected), api->getAttribute("H", api->AttrType))
            << c.type << " " << c.adapterType;
        // The rewritten type is cached: the second read adds no library call.
        const std::int32_t libraryReads = api->callCount("getAttribute");
        EXPECT_EQ(text(c.expected), api->getAttribute("H", api->AttrType));
        EXPECT_EQ(libraryReads, api->callCount("getAttribute"));
    }
    // The adapter type itself reads as the library gives it.
    EXPECT_EQ("", api->getAttribute("H", api->HbaAttrAdapterType));
}

} // namespace
