// The cache, battery, cache-size, power-mode and backup-power publishers of
// the controller information visit: decoded from hand-made answers, and the
// power reads and a whole visit against simulated controllers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocache.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "tests/fixtures/answerRecord.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/ZIVOZUDIZO/operations/readarraycontrollerinfo.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace AC = Interface::ZivozudIzo::ArrayController;
using Operations::AnswerView;

// A little-endian answer under construction.
using CacheRecord = answertest::Record<512>;

// A feature-page buffer holding the given entries (page, subpage, data).
CacheRecord FeaturePages(const std::vector<std::vector<std::uint8_t>>& entries) {
    // A 1024-byte buffer. Entries are given as page, subpage and data, and each entry's 4-byte
    // header is built here rather than copied.
    CacheRecord b(1024);
    std::size_t at = 4;
    for (const auto& e : entries) {
        // The header is page, subpage and the data length, that is size minus 2: {12, 1, 0x02}
        // becomes 12, 1, 1, 0 followed by 0x02.
        b.u8(at, e.at(0)).u8(at + 1, e.at(1)).u16(at + 2, static_cast<std::uint16_t>(e.size() - 2));
        std::memcpy(&b.bytes.at(at + 4), e.data() + 2, e.size() - 2);
        // Advance past header and data: 4 + 1 = 5 bytes for that example entry.
        at += 4 + e.size() - 2;
    }
    // The total is the packed end offset, 11 for the single entry {9, 1, 0x07, 0x01, 0x08}.
    b.u16(2, static_cast<std::uint16_t>(at));
    return b;
}

// Fixed limits of 32 logical and 128 physical drives. An empty name leaves the name attribute
// unset.
Schema::ArrayController* NewCacheController(const std::string& name,
                                            const std::string& address = "c") {
    auto* c = new Schema::ArrayController(address, 32, 128, "K");
    if (!name.empty())
        Core::AttributeSubscriber::SetStringAttribute(*c, AC::ATTR_NAME_CONTROLLER_NAME, name);
    return c;
}

void SetCacheText(Core::Device& d, const std::string& name, const std::string& text) {
    Core::AttributeSubscriber::SetStringAttribute(d, name, text);
}

using answertest::Attr;

// A controller whose cache operations are available.
DevicePtr CacheController(const std::string& name = "") {
    DevicePtr c(NewCacheController(name));
    SetCacheText(*c, AC::ATTR_NAME_CACHE_OPERATIONS_SUPPORTED,
                 AC::ATTR_VALUE_CACHE_OPERATIONS_SUPPORTED_TRUE);
    SetCacheText(*c, AC::ATTR_NAME_IS_SOFTWARE_RAID, AC::ATTR_VALUE_IS_SOFTWARE_RAID_FALSE);
    return c;
}

// Every DevicePtr in this file holds a Schema::ArrayController, which is what makes the
// static_cast valid.
Schema::ArrayController& AsCacheController(const DevicePtr& c) {
    return static_cast<Schema::ArrayController&>(*c);
}

// ---- cache sizes and ratios -------------------------------------------------

TEST(ControllerInfoCacheSizes, SizesAndRatios) {
    // Cache record fields: scale at 217, total at 38, non-backed size at 218, read and write sizes
    // at 4 and 6, configured read and write shares at 224 and 225, default write share at 227. The
    // logical drive count goes in identify byte 0.
    struct Row {
        const char* what;
        std::uint8_t scale;
        std::uint16_t total, nonBacked, read, write;
        std::uint8_t configuredRead, configuredWrite, defaultWrite;
        std::uint8_t logicalDrives;
        bool split;
        const char *sizeTotal, *sizeRead, *backed, *nonBackedSize, *notFully, *hasBbwc;
        const char *defaultRatio, *ratio, *maxWrite;
    };
    const char* T = "TRUE";
    const char* F = "FALSE";
    // Sizes are published as the record value shifted left by scale + 1: 1024 << 1 = 2048 at scale
    // 0, and 512 << 3 = 4096 at scale 2. At scale 40 the shift of 41 wraps to 9, so 4 << 9 = 2048.
    // The backed size is total minus non-backed, 2000 - 666 = 1334 for the third row.
    const Row rows[] = {
        {"scale 0", 0,      1024, 0,      0,   0, 0, 0,       0,       0,
         false,     "2048", "-",  "2048", "0", F, T, "50_50", "50_50", "-"},
        {"scale 2", 2,      512, 0,      0,   0, 0, 0,       0,       0,
         false,     "4096", "-", "4096", "0", F, T, "50_50", "50_50", "-"},
        {"half battery-backed",
         0,
         2048,
         1024,
         0,
         0,
         0,
         0,
         0,
         0,
         false,
         "4096",
         "-",
         "2048",
         "2048",
         T,
         T,
         "50_50",
         "50_50",
         "50.000000"},
        {"a third not backed",
         0,
         1000,
         333,
         0,
         0,
         0,
         0,
         0,
         0,
         false,
         "2000",
         "-",
         "1334",
         "666",
         T,
         T,
         "35_65",
         "35_65",
         "65.000000"},
        {"nothing backed", 0,   1024, 1024,   0, 0, 0,       0,       0,  0, false,
         "2048",           "-", "0",  "2048", F, F, "100_0", "100_0", "-"},
        {"configured 30/70",
         0,
         1024,
         0,
         0,
         0,
         30,
         70,
         0,
         2,
         false,
         "2048",
         "-",
         "2048",
         "0",
         F,
         T,
         "50_50",
         "30_70",
         "-"},
        {"configured 33/67",
         0,
         1024,
         0,
         0,
         0,
         33,
         67,
         0,
         2,
         false,
         "2048",
         "-",
         "2048",
         "0",
         F,
         T,
         "50_50",
         "35_65",
         "-"},
        {"sizes give the ratio",
         0,
         1000,
         0,
         250,
         750,
         0,
         0,
         0,
         2,
         false,
         "2000",
         "500",
         "2000",
         "0",
         F,
         T,
         "50_50",
         "25_75",
         "-"},
        {"default 75 without logical drives",
         0,
         1024,
         0,
         0,
         0,
         0,
         0,
         77,
         0,
         false,
         "2048",
         "-",
         "2048",
         "0",
         F,
         T,
         "25_75",
         "25_75",
         "-"},
        // Guards: a total of 0 divides nothing, a split cache takes the
        // share from the record, a shift beyond 31 is taken modulo 32.
        {"total 0 with a read size",
         0,
         0,
         0,
         512,
         0,
         0,
         0,
         0,
         2,
         false,
         "0",
         "1024",
         "0",
         "0",
         F,
         F,
         "100_0",
         "100_0",
         "-"},
        {"split cache partly backed",
         0,
         2048,
         512,
         1024,
         1024,
         0,
         0,
         0,
         0,
         true,
         "-",
         "2048",
         "3072",
         "1024",
         T,
         T,
         "25_75",
         "25_75",
         "75.000000"},
        {"scale 40", 40,     4,   0,      0,   0, 0, 0,       0,       0,
         false,      "2048", "-", "2048", "0", F, T, "50_50", "50_50", "-"},
    };
    // The maximum write share is published only for a partly backed cache, as the backed
    // percentage rounded to a multiple of 5. For example, 1334 of 2000 is 66.7, published as
    // 65.000000, with default ratio 35_65. Fully backed and unbacked caches publish "-".
    for (const Row& r : rows) {
        DevicePtr c = CacheController();
        // Configured shares apply when logical drives exist and are rounded as well, so 33/67
        // becomes 35_65. Sizes 250 and 750 give 25_75. With no logical drives the ratio follows
        // the default write share, 77 rounded to 75.
        CacheRecord cache;
        cache.u8(217, r.scale)
            .u16(38, r.total)
            .u16(218, r.nonBacked)
            .u16(4, r.read)
            .u16(6, r.write)
            .u8(224, r.configuredRead)
            .u8(225, r.configuredWrite)
            .u8(227, r.defaultWrite)
            .u16(44, 3);
        // The identify record holds only the logical drive count, at byte 0.
        CacheRecord identify(1024);
        identify.u8(0, r.logicalDrives);
        // In the split row the total is not published. The read size is 1024 << 1 = 2048, the
        // backed size (2048 - 512) << 1 = 3072 and the non-backed size 1024; 1536 of 2048 backed
        // gives 75 percent and 25_75.
        Operations::PublishCacheSizes(AsCacheController(c), cache.view(), identify.view(),
                                      CacheRecord().view(), false, r.split);
        const std::string yes = "ATTR_VALUE_CACHE_MEMORY_NOT_FULLY_BATTERY_BACKED_";
        EXPECT_EQ(r.sizeTotal, Attr(*c, AC::ATTR_NAME_CACHE_SIZE_TOTAL)) << r.what;
        EXPECT_EQ(r.sizeRead, Attr(*c, AC::ATTR_NAME_CACHE_SIZE_READ)) << r.what;
        EXPECT_EQ(r.backed, Attr(*c, AC::ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC)) << r.what;
        EXPECT_EQ(r.nonBackedSize, Attr(*c, AC::ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC)) << r.what;
        EXPECT_EQ(yes + r.notFully, Attr(*c, AC::ATTR_NAME_CACHE_MEMORY_NOT_FULLY_BATTERY_BACKED))
            << r.what;
        EXPECT_EQ(std::string("ATTR_VALUE_CACHE_HAS_BBWC_") + r.hasBbwc,
                  Attr(*c, AC::ATTR_NAME_CACHE_HAS_BBWC))
            << r.what;
        EXPECT_EQ(std::string("ATTR_VALUE_CACHE_RATIO_") + r.defaultRatio,
                  Attr(*c, AC::ATTR_NAME_DEFAULT_CACHE_RATIO))
            << r.what;
        EXPECT_EQ(std::string("ATTR_VALUE_CACHE_RATIO_") + r.ratio,
                  Attr(*c, AC::ATTR_NAME_CACHE_RATIO))
            << r.what;
        EXPECT_EQ(r.maxWrite, Attr(*c, AC::ATTR_NAME_CACHE_RATIO_MAX_WRITE_PERCENT)) << r.what;
        // The word 3 at offset 44 comes out as the parity read error count in every row.
        EXPECT_EQ("3", Attr(*c, AC::ATTR_NAME_CACHE_PARITY_READ_ERRORS)) << r.what;
    }
}

TEST(ControllerInfoCacheSizes, ShareAndPercentGuards) {
    // The published total wins while it is there; without it (or at 0) the
    // record's sizes are used, and a record total of 0 gives 0.
    DevicePtr c(NewCacheController(""));
    CacheRecord cache;
    cache.u16(38, 2048).u16(218, 512);
    // Record path: 2048 total with 512 not backed, so 1536 / 2048 is 75 percent.
    EXPECT_EQ(75.0, Operations::GetBatteryBackedCachePercent(AsCacheController(c), cache.view()));
    SetCacheText(*c, AC::ATTR_NAME_CACHE_SIZE_TOTAL, "1000");
    SetCacheText(*c, AC::ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC, "333");
    // The published 1000 and 333 take over from the record: 667 / 1000 is 66.7, rounded to 65.
    EXPECT_EQ(65.0, Operations::GetBatteryBackedCachePercent(AsCacheController(c), cache.view()));
    SetCacheText(*c, AC::ATTR_NAME_CACHE_SIZE_TOTAL, "0");
    EXPECT_EQ(0.0,
              Operations::GetBatteryBackedCachePercent(AsCacheController(c), CacheRecord().view()));
    // A non-backed size above the total wraps; the share stays a finite whole number.
    SetCacheText(*c, AC::ATTR_NAME_CACHE_SIZE_TOTAL, "1");
    SetCacheText(*c, AC::ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC, "2");
    // 1 - 2 wraps to 4294967295 as an unsigned 32-bit size; times 100, over a total of 1, that
    // gives 429496729500, already a multiple of 5.
    EXPECT_EQ(429496729500.0,
              Operations::GetBatteryBackedCachePercent(AsCacheController(c), CacheRecord().view()));

    struct Row {
        std::uint16_t total, read, write;
        std::uint8_t configuredRead, configuredWrite;
        int expectRead, expectWrite;
    };
    // A configured pair summing to 100 is taken as it is. Otherwise the sizes give the split,
    // rounded to the nearest multiple of 5 (333 of 1000 is 33.3, so 35 and 65). No sizes, or no
    // total, give 100 to 0.
    const Row rows[] = {
        {1024, 0, 0, 60, 40, 60, 40},  // a configured pair of 100 stands
        {1024, 0, 0, 0, 0, 100, 0},    // no sizes
        {0, 512, 0, 0, 0, 100, 0},     // no total
        {1000, 333, 667, 0, 0, 35, 65} // rounded to multiples of 5
    };
    for (const Row& r : rows) {
        CacheRecord b;
        b.u16(38, r.total)
            .u16(4, r.read)
            .u16(6, r.write)
            .u8(224, r.configuredRead)
            .u8(225, r.configuredWrite);
        const Operations::CacheRatioPercents p = Operations::GetCacheRatioPercents(b.view());
        EXPECT_EQ(r.expectRead, p.read) << r.total << " " << r.read;
        EXPECT_EQ(r.expectWrite, p.write) << r.total << " " << r.read;
    }
}

TEST(ControllerInfoCacheSizes, OverriddenTransformationAndSurfaceAnalysis) {
    // Overridden sizes 256 and 768 MiB.
    {
        DevicePtr c = CacheController();
        CacheRecord cache;
        // Bit 31 of the word at 32 marks overridden sizes: 256 read and 768 write out of 1024 give
        // 25_75.
        cache.u16(38, 1024).u32(32, 0x80000001u).u16(269, 256).u16(271, 768);
        Operations::PublishCacheSizes(AsCacheController(c), cache.view(), CacheRecord(1024).view(),
                                      CacheRecord().view(), false, false);
        EXPECT_EQ("ATTR_VALUE_CACHE_RATIO_OVERRIDDEN_25_75",
                  Attr(*c, AC::ATTR_NAME_CACHE_RATIO_OVERRIDDEN));
    }
    // Transformation cache of 40000 KiB behind good batteries: capped
    // without the large flag.
    struct Row {
        const char* what;
        bool largePage;
        const char *size, *sizeKb;
    };
    const Row rows[] = {
        {"capped", false, "65535", "32767"},
        {"large", true, "80000", "40000"},
    };
    // The transformation size is published as twice its KiB value. With the large flag (page
    // (12,1) data 0x02), 40000 KiB gives 80000; without it, the size is capped at 65535 and the
    // KiB value at 32767.
    for (const Row& r : rows) {
        // The K100 name, an OK battery, firmware 1.50 and one pack at offset 40 are the same in
        // both rows; only the page flag differs.
        DevicePtr c = CacheController(AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100);
        AsCacheController(c).SetTransformationCacheSizeKb(40000);
        SetCacheText(*c, AC::ATTR_NAME_BATTERY_STATUS, AC::ATTR_VALUE_BATTERY_STATUS_OK);
        SetCacheText(*c, AC::ATTR_NAME_FIRMWARE_VERSION, "1.50");
        CacheRecord cache;
        cache.u16(38, 1024).u16(40, 1);
        const CacheRecord pages = FeaturePages({{12, 1, std::uint8_t(r.largePage ? 0x02 : 0x00)}});
        Operations::PublishCacheSizes(AsCacheController(c), cache.view(), CacheRecord(1024).view(),
                                      pages.view(), true, false);
        EXPECT_EQ(r.size, Attr(*c, AC::ATTR_NAME_TRANSFORMATION_CACHE_SIZE)) << r.what;
        EXPECT_EQ(r.sizeKb, Attr(*c, AC::ATTR_NAME_TRANSFORMATION_CACHE_SIZE_KB)) << r.what;
    }
    // Surface analysis by firmware version; a QUENDAL AHCI controller gets
    // no ratios but still its maximum write share.
    struct Version {
        const char* name;
        const char* version;
        bool needsUpdate;
    };
    // OMBRIX needs a firmware update for surface analysis at 1.70 but not at 1.74, VORTAPIN at
    // 2.01 needs one, and the K100 does not even at 0.1.
    const Version versions[] = {
        {AC::ATTR_VALUE_CONTROLLER_NAME_OMBRIX, "1.74", false},
        {AC::ATTR_VALUE_CONTROLLER_NAME_OMBRIX, "1.70", true},
        {AC::ATTR_VALUE_CONTROLLER_NAME_VORTAPIN, "2.01", true},
        {AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100, "0.1", false},
    };
    for (const Version& v : versions) {
        DevicePtr c = CacheController(v.name);
        SetCacheText(*c, AC::ATTR_NAME_FIRMWARE_VERSION, v.version);
        Operations::PublishCacheSizes(AsCacheController(c), CacheRecord().view(),
                                      CacheRecord(1024).view(), CacheRecord().view(), false, false);
        EXPECT_EQ(v.needsUpdate, AsCacheController(c).IsAttributeTrue(
                                     AC::ATTR_NAME_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE))
            << v.name << " " << v.version;
    }
    // A total of 2048 with 1024 not backed is half backed, so 50.000000 is published even though
    // no ratio is.
    DevicePtr ahci = CacheController(AC::ATTR_VALUE_CONTROLLER_NAME_QUENDAL_AHCI);
    CacheRecord cache;
    cache.u16(38, 2048).u16(218, 1024);
    Operations::PublishCacheSizes(AsCacheController(ahci), cache.view(), CacheRecord(1024).view(),
                                  CacheRecord().view(), false, false);
    EXPECT_EQ("-", Attr(*ahci, AC::ATTR_NAME_CACHE_RATIO));
    EXPECT_EQ("-", Attr(*ahci, AC::ATTR_NAME_DEFAULT_CACHE_RATIO));
    EXPECT_EQ("50.000000", Attr(*ahci, AC::ATTR_NAME_CACHE_RATIO_MAX_WRITE_PERCENT));

    // Neither RAID mode nor a powerless transformation cache: nothing.
    DevicePtr hba = CacheController();
    // With RAID mode off and no powerless transformation support, the sizes are not published at
    // all, so even the total stays absent.
    AsCacheController(hba).SetRaidModeAvailable(false);
    Operations::PublishCacheSizes(AsCacheController(hba), cache.view(), CacheRecord(1024).view(),
                                  CacheRecord().view(), false, false);
    EXPECT_EQ("-", Attr(*hba, AC::ATTR_NAME_CACHE_SIZE_TOTAL));
}

// ---- cache status, state and batteries ---------------------------------------

TEST(ControllerInfoCacheInfo, StatusAndStateTable) {
    // Status bits come from the word at 32, the disable code from 36, the dirty flag from byte 250
    // together with identify byte 121, and the auto revision from byte 221.
    struct Row {
        const char* what;
        std::uint32_t bits;
        std::uint16_t code;
        bool dirty, operations;
        const char *status, *state, *disabled, *disableCode, *controllerState;
    };
    const char* none = "-";
    // Permanently disabled (0x6) raises CACHE_PROBLEM on the controller unless the cache is dirty,
    // in which case the cache state becomes the dirty-cache one instead. Codes 2, 5 and 17 map to
    // their own texts and an unlisted 34 to UNKNOWN_OR_DEPRECATED; code 17 also raises
    // CACHE_PROBLEM.
    const Row rows[] = {
        {"configured and disabled, code 5", 0x3, 5, false, true, "OK", none, "TRUE",
         "EXPAND_IN_PROGRESS", none},
        {"permanently disabled, wrong board", 0x6, 0, false, true, "PERMANENTLY_DISABLED",
         "DISABLED_WRONG_BOARD", "TRUE", "WRONG_BOARD", "CACHE_PROBLEM"},
        {"wrong board under a dirty cache", 0x6, 0, true, true, "PERMANENTLY_DISABLED",
         "DISABLED_DIRTY_QUENDAL_CACHE", "TRUE", "WRONG_BOARD", none},
        {"valid data and incompatible module", 0x80009, 0, false, true, "OK",
         "DISABLED_INCOMPATIBLE_CACHE_MODULE", "FALSE", none, "INCOMPATIBLE_CACHE_MODULE_ATTACHED"},
        {"code 34", 0x2, 34, false, true, "TEMPORARILY_DISABLED", "DISABLED_RUN_ZOF", "TRUE",
         "UNKNOWN_OR_DEPRECATED", none},
        {"code 2 worded twice", 0x2, 2, false, true, "TEMPORARILY_DISABLED",
         "DISABLED_REQUIRES_REBOOT", "TRUE", "BY_COMMAND_0XC2", none},
        {"code 17 read error", 0x2, 17, false, true, "TEMPORARILY_DISABLED", "DISABLED_READ_ERROR",
         "TRUE", "UNRECOVERABLE_ECC_READ_ERRORS", "CACHE_PROBLEM"},
        {"not configured", 0x0, 0, false, true, "NOT_CONFIGURED", none, "FALSE", none, none},
        {"error bits", 0x21, 0, false, true, "OK", "ERROR_DETECTED_RUN_ZOF", "FALSE", none, none},
        {"cache operations unsupported", 0xE, 0, false, false, none, "VALID_DATA_FOUND_IN_CACHE",
         none, none, none},
    };
    // Without cache operations, status and disable flags are not published but the cache state
    // still is, as the 0xE row shows.
    for (const Row& r : rows) {
        DevicePtr c = CacheController();
        if (!r.operations)
            SetCacheText(*c, AC::ATTR_NAME_CACHE_OPERATIONS_SUPPORTED,
                         AC::ATTR_VALUE_CACHE_OPERATIONS_SUPPORTED_FALSE);
        SetCacheText(*c, AC::ATTR_NAME_LOGICAL_DRIVE_COUNT, "2");
        CacheRecord cache;
        cache.u32(32, r.bits).u16(36, r.code).u8(250, r.dirty ? 1 : 0).u8(221, 9);
        CacheRecord identify(1024);
        identify.u8(121, r.dirty ? 0x06 : 0x00);
        Operations::PublishCacheInfo(AsCacheController(c), cache.view(), identify.view(),
                                     CacheRecord(2048).view(), CacheRecord().view(), false);
        // An expected "-" means the attribute is absent, so it is compared without a prefix.
        const auto prefixed = [&](const char* prefix, const char* v) {
            return std::string(v) == "-" ? std::string("-") : std::string(prefix) + v;
        };
        EXPECT_EQ(prefixed("ATTR_VALUE_CACHE_STATUS_", r.status),
                  Attr(*c, AC::ATTR_NAME_CACHE_STATUS))
            << r.what;
        EXPECT_EQ(prefixed("ATTR_VALUE_CACHE_STATE_", r.state), Attr(*c, AC::ATTR_NAME_CACHE_STATE))
            << r.what;
        EXPECT_EQ(prefixed("ATTR_VALUE_CACHE_DISABLED_", r.disabled),
                  Attr(*c, AC::ATTR_NAME_CACHE_DISABLED))
            << r.what;
        EXPECT_EQ(prefixed("ATTR_VALUE_CACHE_STATE_DISABLE_CODE_", r.disableCode),
                  Attr(*c, AC::ATTR_NAME_CACHE_STATE_DISABLE_CODE))
            << r.what;
        EXPECT_EQ(prefixed("ATTR_VALUE_CONTROLLER_STATE_", r.controllerState),
                  Attr(*c, AC::ATTR_NAME_CONTROLLER_STATE))
            << r.what;
        // The auto revision, 9 at offset 221, is published only for a dirty cache.
        EXPECT_EQ(r.dirty ? "9" : "-", Attr(*c, AC::ATTR_NAME_CACHE_AUTO_REVISION)) << r.what;
    }
}

TEST(ControllerInfoCacheInfo, Batteries) {
    struct Row {
        const char* what;
        std::uint16_t packs, good, failed;
        std::uint32_t valid;
        std::uint16_t expected;
        std::uint32_t bits;
        std::uint16_t code;
        const char* status;
    };
    // The good map is counted against the pack count: 0x3, two good out of three, is not fully
    // charged. With valid length 512 the expected map at 228 decides instead: 0x3 good meets 0x3
    // expected, while 0x1 good misses it. Any failed bit gives FAILED. With disable bits 0x3, code
    // 12 reads as not fully charged and code 3 as OK.
    const Row rows[] = {
        {"two good of three packs", 3, 0x0003, 0, 200, 0, 0x1, 0, "NOT_FULLY_CHARGED"},
        {"all good", 3, 0x0007, 0, 200, 0, 0x1, 0, "OK"},
        {"compared with the map at 228", 3, 0x0003, 0, 512, 0x0003, 0x1, 0, "OK"},
        {"map at 228 wants more", 1, 0x0001, 0, 512, 0x0003, 0x1, 0, "NOT_FULLY_CHARGED"},
        {"failed map", 2, 0x0003, 0x8001, 200, 0, 0x1, 0, "FAILED"},
        {"disabled for low charge", 1, 0, 0, 200, 0, 0x3, 12, "NOT_FULLY_CHARGED"},
        {"disabled otherwise", 1, 0, 0, 200, 0, 0x3, 3, "OK"},
    };
    for (const Row& r : rows) {
        DevicePtr c(NewCacheController(""));
        CacheRecord cache;
        cache.u16(40, r.packs)
            .u16(42, r.good)
            .u16(208, r.failed)
            .u32(24, r.valid)
            .u16(228, r.expected)
            .u32(32, r.bits)
            .u16(36, r.code)
            .u8(210, 1);
        EXPECT_EQ(std::string("ATTR_VALUE_BATTERY_STATUS_") + r.status,
                  Operations::GetBatteryStatusText(AsCacheController(c), cache.view()))
            << r.what;
    }
    // Without a cache board there is no battery status.
    CacheRecord boardless;
    // Byte 210 stays 0 here, unlike in the rows above, and the battery text comes back empty even
    // with one pack.
    boardless.u16(40, 1);
    DevicePtr any(NewCacheController(""));
    EXPECT_EQ("", Operations::GetBatteryStatusText(AsCacheController(any), boardless.view()));

    // Published: the good count is the number of good batteries, the failed
    // list the failed indices; no packs removes all four.
    DevicePtr c = CacheController();
    // The BRELLAN family is what lets the good count be published, as the last check in this test
    // shows.
    SetCacheText(*c, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                 AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN);
    CacheRecord cache;
    cache.u16(40, 3).u16(42, 0x0003).u32(24, 200).u16(208, 0x8001).u8(210, 1).u32(32, 1);
    Operations::PublishCacheInfo(AsCacheController(c), cache.view(), CacheRecord(1024).view(),
                                 CacheRecord(2048).view(), CacheRecord().view(), false);
    EXPECT_EQ("3", Attr(*c, AC::ATTR_NAME_BATTERY_PACK_COUNT));
    // The good count 2 is the number of set bits in 0x0003. The failed map 0x8001 lists indices 0
    // and 15.
    EXPECT_EQ("2", Attr(*c, AC::ATTR_NAME_BATTERY_GOOD_COUNT));
    EXPECT_EQ("ATTR_VALUE_BATTERY_STATUS_FAILED", Attr(*c, AC::ATTR_NAME_BATTERY_STATUS));
    const Core::AttributeValue::List failed =
        c->GetAttributeValue(AC::ATTR_NAME_BATTERY_FAILED_LIST).ToList();
    std::vector<int> indices;
    for (const Core::AttributeValue& v : failed)
        indices.push_back(v.To<unsigned char>());
    EXPECT_EQ((std::vector<int>{0, 15}), indices);

    // An all-zero cache record has no packs, which removes the four battery attributes published
    // just before.
    Operations::PublishCacheInfo(AsCacheController(c), CacheRecord().view(),
                                 CacheRecord(1024).view(), CacheRecord(2048).view(),
                                 CacheRecord().view(), false);
    for (const char* name : {AC::ATTR_NAME_BATTERY_PACK_COUNT, AC::ATTR_NAME_BATTERY_GOOD_COUNT,
                             AC::ATTR_NAME_BATTERY_STATUS, AC::ATTR_NAME_BATTERY_FAILED_LIST})
        EXPECT_EQ("-", Attr(*c, name)) << name;
    // A family not listed gets no good count.
    DevicePtr other = CacheController();
    Operations::PublishCacheInfo(AsCacheController(other), cache.view(), CacheRecord(1024).view(),
                                 CacheRecord(2048).view(), CacheRecord().view(), false);
    EXPECT_EQ("-", Attr(*other, AC::ATTR_NAME_BATTERY_GOOD_COUNT));
}

TEST(ControllerInfoCacheInfo, OverridesSplitCacheAndTransformationWithoutCache) {
    DevicePtr c = CacheController();
    CacheRecord cache;
    // Bit 31 at offset 32 selects the overridden sizes 512 and 1536 at 269 and 271, published
    // times 1024 as 524288 and 1572864 KiB. Bit 1 of byte 15 enables the no-battery write cache.
    cache.u32(32, 0x80000001u).u16(269, 512).u16(271, 1536).u16(38, 1024).u8(15, 0x02);
    Operations::PublishCacheInfo(AsCacheController(c), cache.view(), CacheRecord(1024).view(),
                                 CacheRecord(2048).view(), CacheRecord().view(), false);
    EXPECT_EQ("524288", Attr(*c, AC::ATTR_NAME_CACHE_READ_OVERRIDDEN_KIB));
    EXPECT_EQ("1572864", Attr(*c, AC::ATTR_NAME_CACHE_WRITE_OVERRIDDEN_KIB));
    EXPECT_EQ("ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED",
              Attr(*c, AC::ATTR_NAME_NO_BATTERY_WRITE_CACHE));
    EXPECT_EQ("2048", Attr(*c, AC::ATTR_NAME_CACHE_SIZE_TOTAL));
    // The next visit without bit 31 drops the sizes.
    cache.u32(32, 1);
    // The same record with bit 31 cleared removes the KiB sizes and marks the overrides false.
    Operations::PublishCacheInfo(AsCacheController(c), cache.view(), CacheRecord(1024).view(),
                                 CacheRecord(2048).view(), CacheRecord().view(), false);
    EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_CACHE_READ_OVERRIDDEN_KIB));
    EXPECT_EQ("ATTR_VALUE_CACHE_READ_WRITE_OVERRIDDEN_FALSE",
              Attr(*c, AC::ATTR_NAME_CACHE_READ_WRITE_OVERRIDDEN));

    // Without cache operations: no status, the transformation size uncapped.
    DevicePtr bare(NewCacheController(""));
    // Powerless transformation support lets the transformation size be published without cache
    // operations, and uncapped at 80000.
    AsCacheController(bare).SetTransformationCacheSizeKb(40000);
    AsCacheController(bare).SetPowerlessTransformationSupport(true);
    Operations::PublishCacheInfo(AsCacheController(bare), cache.view(), CacheRecord(1024).view(),
                                 CacheRecord(2048).view(), CacheRecord().view(), false);
    EXPECT_EQ("-", Attr(*bare, AC::ATTR_NAME_CACHE_STATUS));
    EXPECT_EQ("80000", Attr(*bare, AC::ATTR_NAME_TRANSFORMATION_CACHE_SIZE));
    EXPECT_EQ("ATTR_VALUE_POWERLESS_TRANSFORMATION_SUPPORT_TRUE",
              Attr(*bare, AC::ATTR_NAME_POWERLESS_TRANSFORMATION_SUPPORT));

    // Split cache and the support flags, from feature pages and from identify.
    struct Row {
        const char* what;
        CacheRecord identify, pages;
        bool hasPages;
        bool split, readError, backup, overrideOk, noBattery;
    };
    // Bit 20 at 184 opens the extended area with valid length 1024 at 240. Together with bit 27 at
    // 184 and bits 13 and 26 at 268, these give split cache, the read allocation error and
    // no-battery write cache, but not backup power or override support.
    CacheRecord extended(1024);
    extended.u32(184, (1u << 20) | (1u << 27)).u32(240, 1024).u32(268, (1u << 13) | (1u << 26));
    // Page (1,1) data 0x01 alone publishes nothing, while 0x13 together with (1,3) and (3,1) at
    // 0x01 turns on all five flags.
    const Row rows[] = {
        {"pages", CacheRecord(1024), FeaturePages({{1, 1, 0x13}, {1, 3, 0x01}, {3, 1, 0x01}}), true,
         true, true, true, true, true},
        {"allocation error needs split", CacheRecord(1024), FeaturePages({{1, 1, 0x01}}), true,
         false, false, false, false, false},
        {"identify", extended, CacheRecord(1024), false, true, true, false, false, true},
    };
    for (const Row& r : rows) {
        DevicePtr s(NewCacheController(""));
        auto& controller = AsCacheController(s);
        Operations::PublishSplitCacheSupport(controller, r.identify.view(), r.pages.view(),
                                             r.hasPages);
        Operations::PublishNoBatteryWriteCacheSupport(controller, r.identify.view(), r.pages.view(),
                                                      r.hasPages);
        EXPECT_EQ(r.split, controller.IsAttributeTrue(AC::ATTR_NAME_HAS_SPLITCACHE)) << r.what;
        EXPECT_EQ(r.readError ? "ATTR_VALUE_SPLITCACHE_READ_ALLOCATION_ERROR_TRUE" : "-",
                  Attr(controller, AC::ATTR_NAME_SPLITCACHE_READ_ALLOCATION_ERROR))
            << r.what;
        EXPECT_EQ(r.backup, controller.IsAttributeTrue(
                                AC::ATTR_NAME_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED))
            << r.what;
        EXPECT_EQ(r.overrideOk,
                  controller.IsAttributeTrue(AC::ATTR_NAME_CACHE_READ_WRITE_OVERRIDE_SUPPORTED))
            << r.what;
        EXPECT_EQ(r.noBattery,
                  controller.IsAttributeTrue(AC::ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE))
            << r.what;
    }
}

// ---- backup power -----------------------------------------------------------

TEST(ControllerInfoPowerModes, BackupPowerStatus) {
    // Backup record fields: status at 232, error bits at 245, backup count at 233, last backup
    // time at 235, minor version at 244 and preservation bits at 247.
    struct Row {
        std::uint16_t errors;
        std::uint8_t status;
        const char *errorText, *statusText;
    };
    // Error bits 0x0006 read as a region error and 0x0100 as an unknown error. Status 3 is charged
    // and 7 is failure; 9 is published as an empty text rather than left absent.
    const Row rows[] = {
        {0x0006, 3, "ATTR_VALUE_BACKUP_HARDWARE_ERROR_REGION_ERROR",
         "ATTR_VALUE_BACKUP_POWER_STATUS_CHARGED"},
        {0x0100, 7, "ATTR_VALUE_BACKUP_HARDWARE_ERROR_UNKNOWN_ERROR",
         "ATTR_VALUE_BACKUP_POWER_STATUS_FAILURE"},
        {0x0000, 9, "ATTR_VALUE_BACKUP_HARDWARE_ERROR_NO_ERROR", ""},
    };
    for (const Row& r : rows) {
        DevicePtr c(NewCacheController(""));
        SetCacheText(*c, AC::ATTR_NAME_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED,
                     AC::ATTR_VALUE_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED_TRUE);
        CacheRecord cache;
        cache.u8(232, r.status)
            .u16(245, r.errors)
            .u16(233, 300)
            .u32(235, 0xFFFFFFF0u)
            .u8(243, 2)
            .u8(244, 11)
            .u8(247, 0x02);
        Operations::PublishBackupPowerStatus(AsCacheController(c), cache.view());
        EXPECT_EQ(r.errorText, Attr(*c, AC::ATTR_NAME_BACKUP_HARDWARE_ERROR)) << r.errors;
        EXPECT_EQ(r.statusText, Attr(*c, AC::ATTR_NAME_BACKUP_POWER_STATUS)) << r.errors;
        EXPECT_EQ("300", Attr(*c, AC::ATTR_NAME_TOTAL_NUMBER_OF_BACKUPS));
        // The word 0xFFFFFFF0 is read unsigned, giving 4294967280.
        EXPECT_EQ("4294967280", Attr(*c, AC::ATTR_NAME_LAST_BACKUP_TIME));
        EXPECT_EQ("0", Attr(*c, AC::ATTR_NAME_LAST_RESTORE_TIME));
        EXPECT_EQ("11", Attr(*c, AC::ATTR_NAME_GREEN_BACKUP_VERSION_MINOR));
        // 0x02 at offset 247 reads as preservation set but not enabled.
        EXPECT_EQ("ATTR_VALUE_GREEN_BACKUP_PRESERVATION_ENABLE_FALSE",
                  Attr(*c, AC::ATTR_NAME_GREEN_BACKUP_PRESERVATION_ENABLE));
        EXPECT_EQ("ATTR_VALUE_GREEN_BACKUP_PRESERVATION_SET_TRUE",
                  Attr(*c, AC::ATTR_NAME_GREEN_BACKUP_PRESERVATION_SET));
    }
    // Support gone: the nine attributes of an earlier run go.
    DevicePtr c(NewCacheController(""));
    const char* names[] = {AC::ATTR_NAME_BACKUP_POWER_STATUS,
                           AC::ATTR_NAME_TOTAL_NUMBER_OF_BACKUPS,
                           AC::ATTR_NAME_LAST_BACKUP_TIME,
                           AC::ATTR_NAME_LAST_RESTORE_TIME,
                           AC::ATTR_NAME_GREEN_BACKUP_VERSION_MAJOR,
                           AC::ATTR_NAME_GREEN_BACKUP_VERSION_MINOR,
                           AC::ATTR_NAME_BACKUP_HARDWARE_ERROR,
                           AC::ATTR_NAME_GREEN_BACKUP_PRESERVATION_ENABLE,
                           AC::ATTR_NAME_GREEN_BACKUP_PRESERVATION_SET};
    // Stale values are set first; then a record without support removes each of the nine.
    for (const char* name : names)
        SetCacheText(*c, name, "old");
    Operations::PublishBackupPowerStatus(AsCacheController(c), CacheRecord().view());
    for (const char* name : names)
        EXPECT_EQ("-", Attr(*c, name)) << name;
}

TEST(ControllerInfoPowerModes, ModeTexts) {
    // Only 0, 2 and 4 have texts here. 3 gives an empty text, and so does 0x80000004, so the whole
    // 32-bit value is matched without masking the top bit.
    EXPECT_EQ("ATTR_VALUE_POWER_MODE_INVALID", Operations::PowerModeToText(0));
    EXPECT_EQ("ATTR_VALUE_POWER_MODE_LOW_AUTOMATED", Operations::PowerModeToText(2));
    EXPECT_EQ("ATTR_VALUE_POWER_MODE_PERFORMANT", Operations::PowerModeToText(4));
    EXPECT_EQ("", Operations::PowerModeToText(3));
    EXPECT_EQ("", Operations::PowerModeToText(0x80000004u));
}


// Controllers come from the power machine file, selected by port, and the command cache is reset
// on both sides of each test.
class ControllerInfoPowerModesSim : public ::testing::Test {
protected:
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    void Load(const std::string& file) {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/" + file);
    }
    // The port is put into a SCSI path, with "0" as the second address part, so that each port
    // reaches its own simulated controller.
    DevicePtr Controller(int port, const std::string& name = "") {
        return DevicePtr(NewCacheController(
            name,
            CommandLayerTest::ControllerAddress("\\\\.\\Scsi" + std::to_string(port) + ":", "0")));
    }
    // Opcode and request word of each controller read sent.
    static std::vector<std::pair<int, std::uint32_t>>
    Reads(const CommandLayerTest::CountingDeviceIo& io) {
        // Only opcode 0x26 reads count. CDB bytes 2 to 5 form the big-endian request word, so 0xEE
        // with request 3 is listed as {0xEE, 3}.
        std::vector<std::pair<int, std::uint32_t>> out;
        for (const auto& s : io.sent)
            if (s.cdb.size() >= 10 && s.cdb[0] == 0x26)
                out.emplace_back(s.cdb[6], std::uint32_t(s.cdb[2]) << 24 |
                                               std::uint32_t(s.cdb[3]) << 16 |
                                               std::uint32_t(s.cdb[4]) << 8 | s.cdb[5]);
        return out;
    }
};

// Without a supported power mode no power read is sent. Identify byte 128, or page (9,1) data
// bytes 0 and 1, set the flags.
TEST_F(ControllerInfoPowerModesSim, FlagsWithoutAnswers) {
    Load("controller-power.json");
    struct Row {
        const char* what;
        CacheRecord identify, pages;
        bool hasPages;
        const char *supported, *survival, *configurable, *enabled, *defaultMode;
        std::size_t reads;
    };
    // Identify byte 128 of 0x01 gives power mode and survival support, with survival enabled but
    // not configurable; 0x08 gives survival support only.
    CacheRecord performantOnly(1024), survivalOnly(1024);
    performantOnly.u8(128, 0x01);
    survivalOnly.u8(128, 0x08);
    // Page (9,1) data byte 1 of 0x07 makes survival enabled and not configurable, and 0x03 makes
    // it configurable and not enabled. A page list without (9,1) sets both supports false and
    // leaves the rest absent.
    const Row rows[] = {
        {"page absent", CacheRecord(1024), FeaturePages({{1, 1, 0x04}}), true, "FALSE", "FALSE",
         "-", "-", "-", 0},
        {"identify 0x01", performantOnly, CacheRecord(1024), false, "TRUE", "TRUE", "FALSE", "TRUE",
         "ATTR_VALUE_POWER_MODE_PERFORMANT", 2},
        {"identify 0x08", survivalOnly, CacheRecord(1024), false, "FALSE", "TRUE", "FALSE", "TRUE",
         "-", 0},
        {"d1 0x06", CacheRecord(1024), FeaturePages({{9, 1, 0x00, 0x07}}), true, "FALSE", "TRUE",
         "FALSE", "TRUE", "-", 0},
        {"d1 0x02", CacheRecord(1024), FeaturePages({{9, 1, 0x00, 0x03}}), true, "FALSE", "TRUE",
         "TRUE", "FALSE", "-", 0},
    };
    for (const Row& r : rows) {
        // Port 4 answers no power read.
        DevicePtr c = Controller(r.what == std::string("identify 0x01") ? 3 : 4);
        CommandLayerTest::CountingDeviceIo io;
        Operations::PublishPowerModes(AsCacheController(c), r.identify.view(), r.pages.view(),
                                      r.hasPages);
        EXPECT_EQ(std::string("ATTR_VALUE_POWER_MODE_SUPPORTED_") + r.supported,
                  Attr(*c, AC::ATTR_NAME_POWER_MODE_SUPPORTED))
            << r.what;
        EXPECT_EQ(std::string("ATTR_VALUE_SURVIVAL_MODE_SUPPORTED_") + r.survival,
                  Attr(*c, AC::ATTR_NAME_SURVIVAL_MODE_SUPPORTED))
            << r.what;
        EXPECT_EQ(std::string(r.configurable) == "-"
                      ? "-"
                      : std::string("ATTR_VALUE_SURVIVAL_MODE_CONFIGURABLE_") + r.configurable,
                  Attr(*c, AC::ATTR_NAME_SURVIVAL_MODE_CONFIGURABLE))
            << r.what;
        EXPECT_EQ(std::string(r.enabled) == "-"
                      ? "-"
                      : std::string("ATTR_VALUE_SURVIVAL_MODE_ENABLED_") + r.enabled,
                  Attr(*c, AC::ATTR_NAME_SURVIVAL_MODE_ENABLED))
            << r.what;
        EXPECT_EQ(r.defaultMode, Attr(*c, AC::ATTR_NAME_POWER_MODE_DEFAULT)) << r.what;
        EXPECT_EQ(r.reads, Reads(io).size()) << r.what;
    }
}

// The ports answer differently while the page (9,1) data 0x07, 0x01, 0x08 stays the same for every
// row.
TEST_F(ControllerInfoPowerModesSim, AnswersTable) {
    Load("controller-power.json");
    struct Row {
        int port;
        const char *consumption, *configured, *operational, *defaultMode, *reboot, *survival;
    };
    const Row rows[] = {
        {0, "0", "-", "ATTR_VALUE_POWER_MODE_PERFORMANT", "ATTR_VALUE_POWER_MODE_LOW_AUTOMATED",
         "COLD_REQUIRED_NO_REASON", "TRUE"},
        {1, "100", "ATTR_VALUE_POWER_MODE_LOW_AUTOMATED", "ATTR_VALUE_POWER_MODE_LOW",
         "ATTR_VALUE_POWER_MODE_LOW", "NOT_REQUIRED", "FALSE"},
        {2, "7", "ATTR_VALUE_POWER_MODE_PERFORMANT", "ATTR_VALUE_POWER_MODE_LOW_AUTOMATED",
         "ATTR_VALUE_POWER_MODE_PERFORMANT", "COLD_REQUIRED_POWER_SAVINGS", "FALSE"},
        {3, "7", "ATTR_VALUE_POWER_MODE_PERFORMANT", "ATTR_VALUE_POWER_MODE_PERFORMANT",
         "ATTR_VALUE_POWER_MODE_PERFORMANT", "REQUIRED_POWER_SAVINGS", "FALSE"},
    };
    // All three modes, survival supported, the default mode readable.
    const CacheRecord pages = FeaturePages({{9, 1, 0x07, 0x01, 0x08}});
    for (const Row& r : rows) {
        DevicePtr c = Controller(r.port);
        CommandLayerTest::CountingDeviceIo io;
        Operations::PublishPowerModes(AsCacheController(c), CacheRecord(1024).view(), pages.view(),
                                      true);
        // Port 0 reports consumption 0, no configured mode, a cold reboot warning with no reason,
        // and survival enabled. Ports 2 and 3 differ only in operational mode and reboot warning.
        EXPECT_EQ(r.consumption, Attr(*c, AC::ATTR_NAME_POWER_CONSUMPTION)) << r.port;
        EXPECT_EQ(r.configured, Attr(*c, AC::ATTR_NAME_POWER_MODE_CONFIGURED)) << r.port;
        EXPECT_EQ(r.operational, Attr(*c, AC::ATTR_NAME_POWER_MODE_OPERATIONAL)) << r.port;
        EXPECT_EQ(r.defaultMode, Attr(*c, AC::ATTR_NAME_POWER_MODE_DEFAULT)) << r.port;
        EXPECT_EQ(std::string("ATTR_VALUE_POWER_MODE_WARNING_REBOOT_") + r.reboot,
                  Attr(*c, AC::ATTR_NAME_POWER_MODE_WARNING_REBOOT))
            << r.port;
        EXPECT_EQ(std::string("ATTR_VALUE_SURVIVAL_MODE_ENABLED_") + r.survival,
                  Attr(*c, AC::ATTR_NAME_SURVIVAL_MODE_ENABLED))
            << r.port;
        // One size is remembered for 0xEE: the 1-byte default read asks for 17.
        const auto reads = Reads(io);
        ASSERT_EQ((std::vector<std::pair<int, std::uint32_t>>{{0xED, 0}, {0xEE, 1}, {0xEE, 3}}),
                  reads)
            << r.port;
        // CDB bytes 7 and 8 hold the big-endian transfer length of the third read.
        EXPECT_EQ(17, io.sent[2].cdb[7] << 8 | io.sent[2].cdb[8]) << r.port;
    }
    // Port 0 also flags a temperature-free, drive-free mode change: none of
    // the warning bits 1 to 3 or 7 is set there.
    DevicePtr c = Controller(0);
    Operations::PublishPowerModes(AsCacheController(c), CacheRecord(1024).view(), pages.view(),
                                  true);
    EXPECT_TRUE(
        AsCacheController(c).IsAttributeFalse(AC::ATTR_NAME_POWER_MODE_WARNING_TEMPERATURE));
    EXPECT_TRUE(
        AsCacheController(c).IsAttributeFalse(AC::ATTR_NAME_POWER_MODE_WARNING_CHANGED_LOW_MODE));

    // No answers: the supported flags and survival mode only, a debug line
    // for each dropped read, and no default-mode read.
    CommandLayerTest::CapturedLog log;
    // Port 4 answers nothing: each of the two reads fails and is logged once, and the default-mode
    // read is not attempted. Low-mode support still comes from the page.
    DevicePtr silent = Controller(4);
    CommandLayerTest::CountingDeviceIo io;
    Operations::PublishPowerModes(AsCacheController(silent), CacheRecord(1024).view(), pages.view(),
                                  true);
    EXPECT_EQ(2u, Reads(io).size());
    EXPECT_EQ(1, log.Count("Controller read 0xED"));
    EXPECT_EQ(1, log.Count("Controller read 0xEE (request 0x00000001)"));
    EXPECT_EQ("-", Attr(*silent, AC::ATTR_NAME_POWER_CONSUMPTION));
    EXPECT_EQ("-", Attr(*silent, AC::ATTR_NAME_POWER_MODE_DEFAULT));
    EXPECT_TRUE(AsCacheController(silent).IsAttributeTrue(AC::ATTR_NAME_POWER_MODE_LOW_SUPPORTED));
    EXPECT_TRUE(AsCacheController(silent).IsAttributeFalse(AC::ATTR_NAME_SURVIVAL_MODE_ENABLED));
}

// A full top-down visit on port 0 publishes cache, battery and power attributes together. The good
// battery count stays absent, because the K100's family gets no good count.
TEST_F(ControllerInfoPowerModesSim, CacheInfoOnTheWholeVisit) {
    Load("controller-info.json");
    DevicePtr c = Controller(0, AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100);
    using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;
    OperationPtr op = DeviceOperationCreator<Operations::ReadArrayControllerInfo>().Create();
    op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
    const Core::OperationReturn result = c->PerformOperation(op);
    EXPECT_EQ("ATTR_VALUE_STATUS_SUCCESS",
              result.GetAttribute(Interface::QUORMod::ATTR_NAME_STATUS));
    EXPECT_EQ("ATTR_VALUE_STATUS_OK", Attr(*c, AC::ATTR_NAME_STATUS));
    EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_CONTROLLER_STATE));
    EXPECT_EQ("ATTR_VALUE_CACHE_STATUS_OK", Attr(*c, AC::ATTR_NAME_CACHE_STATUS));
    EXPECT_EQ("2048", Attr(*c, AC::ATTR_NAME_CACHE_SIZE_TOTAL));
    EXPECT_EQ("ATTR_VALUE_BATTERY_STATUS_OK", Attr(*c, AC::ATTR_NAME_BATTERY_STATUS));
    EXPECT_EQ("1", Attr(*c, AC::ATTR_NAME_BATTERY_PACK_COUNT));
    EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_BATTERY_GOOD_COUNT));
    EXPECT_EQ("ATTR_VALUE_POWER_MODE_PERFORMANT", Attr(*c, AC::ATTR_NAME_POWER_MODE_OPERATIONAL));
    EXPECT_EQ("ATTR_VALUE_POWER_MODE_PERFORMANT", Attr(*c, AC::ATTR_NAME_POWER_MODE_DEFAULT));
    EXPECT_EQ("2150", Attr(*c, AC::ATTR_NAME_POWER_CONSUMPTION));
}


} // namespace
