// SSD caching support, the largest cacheable data volume and the RAID-level
// schema of the controller information operation.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/controllerinforaidschema.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfossdcaching.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/operations/readarraycontrollerinfo.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "tests/fixtures/answerRecord.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
using CapabilityPtr = Common::shared_ptr<Core::Capability>;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace QM = Interface::QUORMod;
using Operations::AnswerView;

using answertest::Attr;

// Stores the value as a text attribute under the given name. Numbers such as descriptor types and
// bit counts are set through this helper too, as text.
void SetSsdText(Core::Device& d, const std::string& name, const std::string& value) {
    d.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

void SetTrue(Core::Device& d, const std::string& name) {
    // Builds the true value by dropping the first ten characters of the name, so a name spelled
    // ATTR_NAME_X becomes ATTR_VALUE_X_TRUE. The name must therefore begin with those ten
    // characters.
    SetSsdText(d, name, "ATTR_VALUE_" + name.substr(10) + "_TRUE");
}

// Sets the ORLANE_SUPPORT capability mask back to true when the scope ends. The third block of
// IdentifyPathAndSwitch turns it off, and this keeps that setting from reaching later tests even
// if the block ends early.
struct OrlaneGuard {
    ~OrlaneGuard() {
        Operations::SetCapabilityMask(Operations::CapabilityMask::ORLANE_SUPPORT, true);
    }
};

// Publishes SSD caching attributes from a 1024-byte identify answer. Each block changes one input:
// the version byte, feature pages with the switch off, then the RAID-mode flag.
TEST(ControllerSSDCaching, IdentifyPathAndSwitch) {
    OrlaneGuard guard;
    // The answer is all zeros except two bytes: 124 carries the flag bits and 125 the version. The
    // second block raises the version from 1 to 2 in this same vector after identify was built
    // over it.
    std::vector<std::uint8_t> id(1024, 0);
    id[124] = 0x1F;
    id[125] = 1;
    const AnswerView identify(id.data(), id.size());
    // A default-constructed view stands for "no feature pages". With it, the strip and stripe
    // limits fall back to the defaults checked in the first block.
    const AnswerView noPages;
    {
        // Version 1: the RAID bits do not count. (The cache RAM read is not
        // answered here and is dropped.)
        Schema::ArrayController c("c", 32, 128, "K");
        // The last argument is false here, and ENABLED comes out FALSE. The third block passes
        // true and gets ENABLED_TRUE, so the enabled flag follows this argument.
        Operations::PublishSSDCachingInfo(c, identify, noPages, false);
        EXPECT_EQ("ATTR_VALUE_SSD_CACHING_SUPPORTED_TRUE",
                  Attr(c, AC::ATTR_NAME_SSD_CACHING_SUPPORTED));
        EXPECT_EQ("ATTR_VALUE_SSD_CACHING_ENABLED_FALSE",
                  Attr(c, AC::ATTR_NAME_SSD_CACHING_ENABLED));
        EXPECT_EQ("1", Attr(c, AC::ATTR_NAME_SSD_CACHING_VERSION));
        EXPECT_EQ("ATTR_VALUE_SSD_CACHING_RAID1_RAID10_ENABLED_FALSE",
                  Attr(c, AC::ATTR_NAME_SSD_CACHING_RAID1_RAID10_ENABLED));
        EXPECT_EQ("ATTR_VALUE_SSD_CACHING_RAID5_WRITEBACK_ENABLED_FALSE",
                  Attr(c, AC::ATTR_NAME_SSD_CACHING_RAID5_WRITEBACK_ENABLED));
        // Memory used stays "-" because the cache RAM read has no answer in this test.
        EXPECT_EQ("-", Attr(c, AC::ATTR_NAME_SSD_CACHING_MEMORY_USED));
        // No feature pages: the default limits.
        EXPECT_EQ("64", Attr(c, AC::ATTR_NAME_SSD_CACHING_MAX_STRIP_SIZE_KB));
        EXPECT_EQ("8", Attr(c, AC::ATTR_NAME_SSD_CACHING_MIN_STRIP_SIZE_KB));
        EXPECT_EQ("64", Attr(c, AC::ATTR_NAME_SSD_CACHING_MIN_STRIPE_SIZE_KB));
        EXPECT_EQ("ATTR_VALUE_SSD_CACHING_64KB_CACHE_LINE_SUPPORTED_TRUE",
                  Attr(c, AC::ATTR_NAME_SSD_CACHING_64KB_CACHE_LINE_SUPPORTED));
    }
    {
        // Version 2: the RAID bits count.
        id[125] = 2;
        Schema::ArrayController c("c", 32, 128, "K");
        Operations::PublishSSDCachingInfo(c, identify, noPages, false);
        EXPECT_EQ("ATTR_VALUE_SSD_CACHING_RAID6_RAID60_ENABLED_TRUE",
                  Attr(c, AC::ATTR_NAME_SSD_CACHING_RAID6_RAID60_ENABLED));
    }
    {
        // Page (1,2) of length 2, switch off: only the two flags.
        const std::vector<std::uint8_t> pages = {0, 0, 10, 0, 1, 2, 2, 0, 0x20, 0x01};
        // With ORLANE_SUPPORT off, SUPPORTED turns FALSE and the version and limits stay
        // unpublished. ENABLED still follows the last argument. OrlaneGuard restores the mask.
        Operations::SetCapabilityMask(Operations::CapabilityMask::ORLANE_SUPPORT, false);
        Schema::ArrayController c("c", 32, 128, "K");
        Operations::PublishSSDCachingInfo(c, identify, AnswerView(pages.data(), pages.size()),
                                          true);
        EXPECT_EQ("ATTR_VALUE_SSD_CACHING_SUPPORTED_FALSE",
                  Attr(c, AC::ATTR_NAME_SSD_CACHING_SUPPORTED));
        EXPECT_EQ("ATTR_VALUE_SSD_CACHING_ENABLED_TRUE",
                  Attr(c, AC::ATTR_NAME_SSD_CACHING_ENABLED));
        EXPECT_EQ("-", Attr(c, AC::ATTR_NAME_SSD_CACHING_VERSION));
        EXPECT_EQ("-", Attr(c, AC::ATTR_NAME_SSD_CACHING_MAX_STRIP_SIZE_KB));
    }
    {
        // RAID-mode flag clear: nothing.
        Schema::ArrayController c("c", 32, 128, "K");
        // With RAID mode unavailable the publisher writes nothing at all, not even SUPPORTED.
        c.SetRaidModeAvailable(false);
        Operations::PublishSSDCachingInfo(c, identify, noPages, false);
        EXPECT_EQ("-", Attr(c, AC::ATTR_NAME_SSD_CACHING_SUPPORTED));
    }
}

// Each row sets the ALGO0 descriptor, optionally the ALGO1 descriptor and the 256 KiB cache-line
// flag, then asks for slot ask.
TEST(ControllerSSDCaching, MaxCacheableSizeFromTheAskingController) {
    struct Row {
        const char* type0; // ALGO0 type
        const char* bits0; // ALGO0 maximum data volume bits
        const char* type1;
        const char* bits1;
        bool line256;
        std::uint32_t ask;
        // Expected sizes are in 512-byte units. Each data-volume step is 128 units (64 KiB / 512
        // B) with 64 KiB lines, or 512 units with 256 KiB lines. So 20 bits with 256 KiB lines
        // give 512 << 20 units, which is 2^28 KiB.
        std::uint64_t expected; // 512-byte units
    };
    // Edge rows: 64 bits expect 128 × (2^56 − 1) instead of a shift by 64; 0 bits give 0; type 0
    // gives 0. Type 9 asked for slot 7 still answers from its descriptor. When both descriptors
    // are type 1, the later one's 6 bits decide.
    const Row rows[] = {
        {"1", "20", "2", "24", true, 1, 512ull << 20}, // 2^28 KiB
        {"1", "20", "2", "24", true, 2, 512ull << 24}, // second slot
        {"1", "10", "-", "-", false, 1, 128ull << 10}, // 64 KiB lines
        {"1", "64", "-", "-", false, 1, 128ull * ((1ull << 56) - 1)},
        {"1", "0", "-", "-", false, 1, 0},
        {"9", "12", "-", "-", false, 7, 128ull << 12}, // other types: slot 1
        {"0", "12", "-", "-", false, 1, 0},            // type 0 has no slot
        {"1", "5", "1", "6", false, 1, 128ull << 6},   // a later descriptor wins
    };
    for (const Row& r : rows) {
        Schema::ArrayController c("c", 32, 128, "K");
        SetSsdText(c, AC::ATTR_NAME_SSD_CACHING_ALGO0_TYPE, r.type0);
        SetSsdText(c, AC::ATTR_NAME_SSD_CACHING_ALGO0_MAXDATAVOL_BITS, r.bits0);
        // A "-" in type1 marks a row with only the ALGO0 descriptor, so the ALGO1 attributes stay
        // unset.
        if (std::string(r.type1) != "-") {
            SetSsdText(c, AC::ATTR_NAME_SSD_CACHING_ALGO1_TYPE, r.type1);
            SetSsdText(c, AC::ATTR_NAME_SSD_CACHING_ALGO1_MAXDATAVOL_BITS, r.bits1);
        }
        if (r.line256)
            SetTrue(c, AC::ATTR_NAME_SSD_CACHING_256KB_CACHE_LINE_SUPPORTED);
        // The streamed text names the failing row, since the loop has no SCOPED_TRACE.
        EXPECT_EQ(r.expected, Operations::GetMaxCacheableDataVolumeSize(c, r.ask))
            << r.type0 << " " << r.bits0 << " ask " << r.ask;
    }
    // Two controllers of different kinds, asked in turn: each its own.
    Schema::ArrayController first("a", 32, 128, "K");
    // Two controllers with different bit counts are asked in turn. Each must get its own size, so
    // nothing from the first call may carry over into the second.
    SetSsdText(first, AC::ATTR_NAME_SSD_CACHING_ALGO0_TYPE, "1");
    SetSsdText(first, AC::ATTR_NAME_SSD_CACHING_ALGO0_MAXDATAVOL_BITS, "20");
    Schema::ArrayController second("b", 32, 128, "K");
    SetSsdText(second, AC::ATTR_NAME_SSD_CACHING_ALGO0_TYPE, "1");
    SetSsdText(second, AC::ATTR_NAME_SSD_CACHING_ALGO0_MAXDATAVOL_BITS, "10");
    // 20 bits with 64 KiB lines give 128 << 20 units, one quarter of the 256 KiB-line figure.
    EXPECT_EQ(128ull << 20, Operations::GetMaxCacheableDataVolumeSize(first, 1));
    EXPECT_EQ(128ull << 10, Operations::GetMaxCacheableDataVolumeSize(second, 1));
}

// ---- the RAID-level schema ---------------------------------------------------

std::vector<CapabilityPtr> SsdChildren(const CapabilityPtr& node) {
    // Copies a capability's children into a vector so callers can count and index them.
    std::vector<CapabilityPtr> out;
    for (auto it = node->ChildrenBegin(); it != node->ChildrenEnd(); ++it)
        out.push_back(*it);
    return out;
}

// "RAID:sizes*default" per level, e.g. "0:16,32,64*".
std::vector<std::string> Levels(const CapabilityPtr& root) {
    std::vector<std::string> out;
    for (const CapabilityPtr& raidClass : SsdChildren(root)) {
        for (const CapabilityPtr& level : SsdChildren(raidClass)) {
            // Drops the first sixteen characters of the RAID value, so a value spelled
            // ATTR_VALUE_RAID_10 yields "10".
            std::string text = level->GetAttribute(LD::ATTR_NAME_RAID).substr(16) + ":";
            const std::vector<CapabilityPtr> classes = SsdChildren(level);
            // Every level must hold exactly two classes: the raw stripe sizes first, then the same
            // sizes in KiB, entry by entry.
            EXPECT_EQ(2u, classes.size());
            const std::vector<CapabilityPtr> sizes = SsdChildren(classes.at(0));
            const std::vector<CapabilityPtr> kib = SsdChildren(classes.at(1));
            EXPECT_EQ(sizes.size(), kib.size());
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                const std::string n = sizes[i]->GetAttribute(LD::ATTR_NAME_STRIPE_SIZE);
                // Each KiB entry must be half the raw size, e.g. raw 256 pairs with "128", so raw
                // sizes count 512-byte units. The text built here records the raw numbers.
                EXPECT_EQ(std::to_string(std::stoull(n) / 2),
                          kib[i]->GetAttribute(LD::ATTR_NAME_STRIPE_SIZE_KB));
                const bool def = sizes[i]->HasAttribute(QM::ATTR_NAME_DEFAULT_VALUE);
                // A default mark must sit on both entries of a pair or on neither. In the text it
                // appears as "*" after the raw size.
                EXPECT_EQ(def, kib[i]->HasAttribute(QM::ATTR_NAME_DEFAULT_VALUE));
                text += (i ? "," : "") + n + (def ? "*" : "");
            }
            out.push_back(text);
        }
    }
    return out;
}

DevicePtr NewSsdController() {
    // The shared pointer takes ownership before any further call. RAID mode is switched on because
    // with it off the capability root comes back empty, as the HBA check in LevelsAndStripeSizes
    // shows.
    auto* c = new Schema::ArrayController("c", 32, 128, "K");
    DevicePtr holder(c);
    c->SetRaidModeAvailable(true);
    return holder;
}

Schema::ArrayController& AsSsdController(const DevicePtr& d) {
    // The static_cast is valid only for devices made by NewSsdController or otherwise known to be
    // ArrayController.
    return static_cast<Schema::ArrayController&>(*d);
}

void SetU16(Core::Device& d, const std::string& name, unsigned short v) {
    // Stores a typed unsigned short, unlike SetSsdText. Maximum stripe attributes count only in
    // this form: the text "512" for RAID 6 below is read as 0.
    d.SetAttribute(Core::Attribute(name, Core::AttributeValue(v)));
}

TEST(ControllerRaidLevelCapability, LevelsAndStripeSizes) {
    Operations::ReadArrayControllerInfo op;
    {
        // Row 6 defaults, no maximum: RAID 0, 1, 10 to 512, RAID 5 to 128.
        DevicePtr c = NewSsdController();
        // Parity RAID plus RAID 5 support add level 5 after 0, 1 and 10. With no maximum stripe
        // attribute, 0/1/10 run to 512 with 256 as default, and RAID 5 runs to 128 with 32 as
        // default.
        AsSsdController(c).SetParityRaidSupported(true);
        AsSsdController(c).SetRaid5Supported(true);
        EXPECT_EQ((std::vector<std::string>{"0:16,32,64,128,256*,512", "1:16,32,64,128,256*,512",
                                            "10:16,32,64,128,256*,512", "5:16,32*,64,128"}),
                  Levels(op.GetCapabilities(c)));
        // HBA mode: an empty root.
        AsSsdController(c).SetRaidModeAvailable(false);
        // The same operation is asked again. The root is rebuilt on each call, so it reflects the
        // switch to HBA mode and is empty.
        EXPECT_TRUE(SsdChildren(op.GetCapabilities(c)).empty());
    }
    {
        // Row 4 with a maximum of 4096: up to 2048; RAID 5 without its
        // maximum offers no size; N-way levels in place.
        DevicePtr c = NewSsdController();
        // The firmware family decides how far a maximum reaches. With 4096 this family offers
        // sizes up to 2048 with 512 as default, while the QUENDAL family below stops at 512.
        SetSsdText(*c, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                   AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA);
        SetU16(*c, AC::ATTR_NAME_RAID_01_STRIPE_SIZE, 4096);
        AsSsdController(c).SetParityRaidSupported(true);
        AsSsdController(c).SetRaid5Supported(true);
        // N-way mirroring inserts the ZEV levels after 1 and after 10. RAID 50 enabled appends
        // "50:", which stays empty like "5:" because no RAID 5 maximum is set.
        AsSsdController(c).SetNWayMirroringSupported(true);
        SetTrue(*c, AC::ATTR_NAME_RAID_50_ENABLED);
        const std::string wide = "16,32,64,128,256,512*,1024,2048";
        EXPECT_EQ((std::vector<std::string>{"0:" + wide, "1:" + wide, "1ZEV:" + wide, "10:" + wide,
                                            "10ZEV:" + wide, "5:", "50:"}),
                  Levels(Operations::BuildRaidLevelCapability(c)));
        // Row 2 with the same maximum stops at 512.
        SetSsdText(*c, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                   AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDAL);
        EXPECT_EQ("0:16,32,64,128,256,512*", Levels(Operations::BuildRaidLevelCapability(c))[0]);
    }
    {
        // Minimum strip sizes: 24 never meets the default; 0 is taken as 16;
        // a maximum stored as text counts as 0; RAID 6 needs parity RAID.
        DevicePtr c = NewSsdController();
        SetTrue(*c, AC::ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED);
        // Sizes double from the minimum 24 while they stay within the maximum 512: 24, 48, 96,
        // 192, 384. The next one, 768, would exceed 512. None of them equals the default, so no
        // entry is marked.
        SetU16(*c, AC::ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE, 24);
        // A parity minimum of 0 starts the RAID 5 list at 16, as the last check of this block
        // shows.
        SetU16(*c, AC::ATTR_NAME_MIN_PARITY_STRIP_SIZE, 0);
        SetU16(*c, AC::ATTR_NAME_RAID_01_STRIPE_SIZE, 512);
        // Set as text, this maximum reads as 0, so RAID 6 and RAID 60 offer no sizes.
        SetSsdText(*c, AC::ATTR_NAME_RAID_6_STRIPE_SIZE, "512");
        // With the RAID 5 maximum at 0xFFFF, the RAID 5 list runs from 16 to 2048, with 32 as
        // default.
        SetU16(*c, AC::ATTR_NAME_RAID_45_STRIPE_SIZE, 0xFFFF);
        SetTrue(*c, AC::ATTR_NAME_IS_YIK_SUPPORTED);
        SetTrue(*c, AC::ATTR_NAME_RAID_60_ENABLED);
        // Without parity RAID support only 0, 1 and 10 appear, even though the RAID 6 maximum and
        // RAID 60 flag are set.
        AsSsdController(c).SetParityRaidSupported(false);
        AsSsdController(c).SetRaid5Supported(false);
        std::vector<std::string> levels = Levels(Operations::BuildRaidLevelCapability(c));
        EXPECT_EQ((std::vector<std::string>{"0:24,48,96,192,384", "1:24,48,96,192,384",
                                            "10:24,48,96,192,384"}),
                  levels);
        // Parity RAID alone adds 6 and 60 at indices 3 and 4. Turning RAID 5 on later places 5 at
        // index 3.
        AsSsdController(c).SetParityRaidSupported(true);
        levels = Levels(Operations::BuildRaidLevelCapability(c));
        ASSERT_EQ(5u, levels.size());
        EXPECT_EQ("6:", levels[3]); // maximum read as 0
        EXPECT_EQ("60:", levels[4]);
        AsSsdController(c).SetRaid5Supported(true);
        levels = Levels(Operations::BuildRaidLevelCapability(c));
        EXPECT_EQ("5:16,32*,64,128,256,512,1024,2048", levels.at(3));
    }
    // GetUnsignedShortValue returns 0 for a text value, even one that spells a number, and the
    // number itself for a typed unsigned short.
    EXPECT_EQ(0, Operations::GetUnsignedShortValue(Core::AttributeValue(std::string("7"))));
    EXPECT_EQ(
        7, Operations::GetUnsignedShortValue(Core::AttributeValue(static_cast<unsigned short>(7))));
}


using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;

class ControllerSSDCachingVisit : public ::testing::Test {
protected:
    // Clearing the command cache before and after each test keeps answers cached by one test from
    // serving another test's commands.
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override {
        CommandCache::ResetForTesting();
        // The simulated machine is unloaded after the cache reset, so the next test starts with
        // neither.
        sim::Machine::unload();
    }
    // Load takes a file name relative to the machines directory under CP_TEST_FIXTURES.
    void Load(const std::string& file) {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/" + file);
    }
    // Builds a controller whose address names SCSI port port (for example "\\\\.\\Scsi0:" for 0)
    // and sets the K100 controller name on it.
    DevicePtr Controller(int port) {
        auto* c = new Schema::ArrayController(
            CommandLayerTest::ControllerAddress("\\\\.\\Scsi" + std::to_string(port) + ":", "0"),
            32, 128, "K");
        DevicePtr holder(c);
        SetSsdText(*c, AC::ATTR_NAME_CONTROLLER_NAME, AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100);
        return holder;
    }
    Core::OperationReturn Visit(const DevicePtr& controller) {
        // Each visit creates a fresh operation and keeps it in op. The test can then ask that same
        // operation for capabilities after the visit.
        op = DeviceOperationCreator<Operations::ReadArrayControllerInfo>().Create();
        op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
        return controller->PerformOperation(op);
    }
    OperationPtr op;
};

TEST_F(ControllerSSDCachingVisit, K100FlagsAndRaidLevels) {
    Load("controller-info.json");
    DevicePtr c = Controller(0);
    // The return status and the controller's own status are checked separately: one is the
    // operation result, the other a published attribute.
    const Core::OperationReturn result = Visit(c);
    EXPECT_EQ("ATTR_VALUE_STATUS_SUCCESS", result.GetAttribute(QM::ATTR_NAME_STATUS));
    EXPECT_EQ("ATTR_VALUE_STATUS_OK", Attr(*c, AC::ATTR_NAME_STATUS));
    EXPECT_EQ("ATTR_VALUE_PARITY_RAID_SUPPORTED_TRUE",
              Attr(*c, AC::ATTR_NAME_PARITY_RAID_SUPPORTED));
    EXPECT_EQ("ATTR_VALUE_FAMILY_ID_SUPPORTED_TRUE", Attr(*c, AC::ATTR_NAME_FAMILY_ID_SUPPORTED));
    EXPECT_EQ("ATTR_VALUE_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED_TRUE",
              Attr(*c, AC::ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED));
    // After a visit, the RAID schema matches the default lists of the first block of
    // LevelsAndStripeSizes.
    EXPECT_EQ((std::vector<std::string>{"0:16,32,64,128,256*,512", "1:16,32,64,128,256*,512",
                                        "10:16,32,64,128,256*,512", "5:16,32*,64,128"}),
              Levels(op->GetCapabilities(c)));
}

TEST_F(ControllerSSDCachingVisit, TwoControllersKeepTheirOwnAlgorithms) {
    Load("controller-ssd-caching.json");
    DevicePtr first = Controller(0);
    DevicePtr second = Controller(1);
    // The two visits run in turn. The checks below require the second visit to leave the first
    // controller's descriptors and sizes untouched.
    Visit(first);
    Visit(second);
    // First: length 23, two descriptors; 256 KiB lines and 20 bits.
    EXPECT_EQ("ATTR_VALUE_SSD_CACHING_SUPPORTED_TRUE",
              Attr(*first, AC::ATTR_NAME_SSD_CACHING_SUPPORTED));
    EXPECT_EQ("2", Attr(*first, AC::ATTR_NAME_SSD_CACHING_VERSION));
    EXPECT_EQ("1", Attr(*first, AC::ATTR_NAME_SSD_CACHING_MEMORY_USED));
    EXPECT_EQ("2", Attr(*first, AC::ATTR_NAME_SSD_CACHING_MEMORY_AVAILABLE));
    EXPECT_EQ("16", Attr(*first, AC::ATTR_NAME_SSD_CACHING_ALGO0_FIXED_HEADER_SIZE));
    EXPECT_EQ("24", Attr(*first, AC::ATTR_NAME_SSD_CACHING_ALGO1_MAXDATAVOL_BITS));
    EXPECT_EQ("-", Attr(*first, AC::ATTR_NAME_SSD_CACHING_ALGO2_TYPE));
    EXPECT_EQ("256", Attr(*first, AC::ATTR_NAME_SSD_CACHING_MAX_STRIP_SIZE_KB));
    EXPECT_EQ("16", Attr(*first, AC::ATTR_NAME_SSD_CACHING_MIN_STRIP_SIZE_KB));
    // A configurable cache line leaves the stripe limits out.
    EXPECT_EQ("-", Attr(*first, AC::ATTR_NAME_SSD_CACHING_MAX_STRIPE_SIZE_KB));
    // 268435456 KiB is 2^28 KiB, which is 512 << 20 units of 512 bytes, the same as the first row
    // of MaxCacheableSizeFromTheAskingController.
    EXPECT_EQ("268435456",
              Attr(*first, AC::ATTR_NAME_SSD_CACHING_MAX_CACHEABLE_DATA_VOLUME_SIZE_KB));
    EXPECT_EQ("16777216",
              Attr(*first, AC::ATTR_NAME_SSD_CACHING_MIN_CACHEABLE_DATA_VOLUME_SIZE_KB));
    // Second: length 16, one descriptor of 10 bits, 64 KiB lines only.
    EXPECT_EQ("10", Attr(*second, AC::ATTR_NAME_SSD_CACHING_ALGO0_MAXDATAVOL_BITS));
    EXPECT_EQ("-", Attr(*second, AC::ATTR_NAME_SSD_CACHING_ALGO1_TYPE));
    // 65536 KiB is 2^16 KiB, which is 128 << 10 units of 512 bytes: 10 bits with 64 KiB lines.
    EXPECT_EQ("65536", Attr(*second, AC::ATTR_NAME_SSD_CACHING_MAX_CACHEABLE_DATA_VOLUME_SIZE_KB));
}


} // namespace
