// Cache sizes, the battery-backed share of the cache, the transformation
// cache size and the read/write cache ratios.

#include <cstdlib>
#include <string>

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocache.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;

// Stores the attribute directly and replaces any earlier value. This path is used for the values
// this file always writes, such as the default ratio, the surface-analysis flag and the
// transformation cache size.
void CacheSizesSet(Core::Device& controller, const std::string& name,
                   const Core::AttributeValue& value) {
    controller.SetAttribute(Core::Attribute(name, value));
}

// Goes through AttributePublisher::PublishNonEmpty rather than setting the attribute directly. The
// sizes, parity counters and current ratios use this path.
void CacheSizesPublish(Core::Device& controller, const std::string& name,
                       const Core::AttributeValue& value) {
    Core::AttributePublisher::PublishNonEmpty(controller, Core::Attribute(name, value), false);
}

std::string CacheSizesYesNo(const std::string& name, bool on) {
    // Drops the first ten characters of the name (the "ATTR_NAME_" prefix) and appends the state,
    // so "ATTR_NAME_CACHE_HAS_BBWC" with true gives "ATTR_VALUE_CACHE_HAS_BBWC_TRUE". A name
    // shorter than ten characters makes substr throw std::out_of_range.
    return "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE");
}

// Sizes are KiB counts scaled by a shift the controller states; the shift is
// taken modulo 32 and the result kept in 32 bits, as the firmware does.
std::uint32_t Scaled(const AnswerView& cache, std::size_t at) {
    // Only the low five bits of byte 217 are used, so a stated shift of 35 acts as 3. Example: 512
    // at the offset with a shift of 2 gives 2048 KiB. Bits pushed past bit 31 are lost.
    return static_cast<std::uint32_t>(cache.U16(at)) << (cache.U8(217) & 31u);
}

// A size pair: the size in 512-byte units and in KiB.
void PublishSize(Core::Device& controller, const std::string& name, std::uint32_t kib) {
    // The unit count is twice the KiB count, so 2048 KiB publishes "4096" under the name and
    // "2048" under the name plus "_KB".
    CacheSizesPublish(controller, name, Core::AttributeValue(std::to_string(2u * kib)));
    CacheSizesPublish(controller, name + "_KB", Core::AttributeValue(std::to_string(kib)));
}

std::uint32_t ReadNumber(const Core::Device& controller, const std::string& name) {
    // Reads back a number stored as text. The parsed value is cast to 32 bits, so a negative text
    // wraps to a large unsigned number.
    return static_cast<std::uint32_t>(Common::ParseDecimalInt(controller.GetAttribute(name)));
}

std::string RatioText(const char* prefix, std::uint8_t read, std::uint8_t write) {
    // std::to_string promotes the uint8_t arguments to int, so they print as digits: kRatio, 75
    // and 25 give "ATTR_VALUE_CACHE_RATIO_75_25".
    return prefix + std::to_string(read) + "_" + std::to_string(write);
}

// Prefix of the default and current ratio values; the overridden ratio uses the prefix on the next
// line.
constexpr const char* kRatio = "ATTR_VALUE_CACHE_RATIO_";
constexpr const char* kRatioOverridden = "ATTR_VALUE_CACHE_RATIO_OVERRIDDEN_";

std::uint32_t LogicalDriveCount(const AnswerView& identify) {
    // A first byte of 255 sends the lookup to the 16-bit field at 154; any other value is the
    // count itself. PublishCacheRatio only asks whether the count is zero.
    return identify.U8(0) == 255 ? identify.U16(154) : identify.U8(0);
}

// The firmware version compared the way the firmware tables were written:
// the leading number of the text in single precision.
float VersionNumber(const std::string& text) {
    // std::strtod stops at the first character that cannot continue a number, so "5.18b" reads
    // 5.18. Text with no leading number reads 0, which lies below every threshold this file
    // compares with.
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

bool CacheOperationsSupported(const Core::Device& controller) {
    // True only for the exact TRUE value; an absent attribute or any other text counts as
    // unsupported.
    return controller.HasAttributeValue(AC::ATTR_NAME_CACHE_OPERATIONS_SUPPORTED,
                                        AC::ATTR_VALUE_CACHE_OPERATIONS_SUPPORTED_TRUE);
}

bool NotFullyBatteryBacked(const Core::Device& controller) {
    // Reads the flag that PublishCacheSizes publishes earlier in the same call. When called from
    // there, PublishCacheRatio and the max-write-percent step both see this pass's value.
    return controller.HasAttributeValue(AC::ATTR_NAME_CACHE_MEMORY_NOT_FULLY_BATTERY_BACKED,
                                        AC::ATTR_VALUE_CACHE_MEMORY_NOT_FULLY_BATTERY_BACKED_TRUE);
}

// The total and the non-battery-backed size the share is taken of: the
// published pair while a total is published, else the record's (a split cache
// publishes no total). False when the total is 0.
bool ShareInputs(const Core::Device& controller, const AnswerView& cache, std::uint32_t& total,
                 std::uint32_t& nonBacked) {
    total = ReadNumber(controller, AC::ATTR_NAME_CACHE_SIZE_TOTAL);
    nonBacked = ReadNumber(controller, AC::ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC);
    // A published total of 0 replaces both numbers with the record's. A published non-backed size
    // is therefore never paired with a record total.
    if (total == 0) {
        total = Scaled(cache, 38);
        nonBacked = Scaled(cache, 218);
    }
    // False only when the record's total is also 0. This keeps GetBatteryBackedCachePercent from
    // dividing by zero.
    return total != 0;
}

// A controller name and the firmware version below which surface analysis needs a firmware update.
struct SurfaceRow {
    const char* name;
    float below;
};

// Returns true on the first row whose name matches exactly and whose threshold the version lies
// strictly below. A UFRAL at 5.17 needs an update, and at 5.18 it does not; a name in no row never
// does.
bool SurfaceAnalysisNeedsUpdate(const std::string& name, float version) {
    static const SurfaceRow rows[] = {
        {AC::ATTR_VALUE_CONTROLLER_NAME_OMBRIX, 1.74f},
        {AC::ATTR_VALUE_CONTROLLER_NAME_YARNET, 1.74f},
        {AC::ATTR_VALUE_CONTROLLER_NAME_UFRAL, 5.18f},
        {AC::ATTR_VALUE_CONTROLLER_NAME_TROMEL, 5.18f},
        {AC::ATTR_VALUE_CONTROLLER_NAME_QUIBBEN, 5.18f},
        {AC::ATTR_VALUE_CONTROLLER_NAME_TALVORK, 5.18f},
        {AC::ATTR_VALUE_CONTROLLER_NAME_VORTAPIN, 2.02f},
    };
    for (const SurfaceRow& row : rows) {
        if (name == row.name && version < row.below) {
            return true;
        }
    }
    return false;
}

} // namespace

double GetBatteryBackedCachePercent(Schema::ArrayController& controller, const AnswerView& cache) {
    std::uint32_t total = 0;
    std::uint32_t nonBacked = 0;
    if (!ShareInputs(controller, cache, total, nonBacked)) {
        return 0.0;
    }
    const std::uint32_t backed = total - nonBacked;
    // Dividing by 5 before the integer cast truncates to whole fifths, and multiplying by 5
    // afterwards gives the multiple: 75 percent stays 75, and 79.9 becomes 75.
    const double fifths = static_cast<double>(backed) / static_cast<double>(total) * 100.0 / 5.0;
    // At most (2^32 - 1) * 20: kept in 64 bits on its way to a whole number.
    return static_cast<double>(static_cast<std::uint64_t>(fifths) * 5u);
}

// Returns the read and write shares of the cache in percent, taking the first of three sources
// that applies: the configured pair, an all-read answer, or the sizes divided by the total.
CacheRatioPercents GetCacheRatioPercents(const AnswerView& cache) {
    CacheRatioPercents out;
    const std::uint8_t configuredRead = cache.U8(224);
    const std::uint8_t configuredWrite = cache.U8(225);
    const std::uint32_t total = Scaled(cache, 38);
    const std::uint32_t read = Scaled(cache, 4);
    const std::uint32_t write = Scaled(cache, 6);
    // The two bytes are promoted to int before adding, so 60 and 40 sum to 100 without wrapping. A
    // configured pair that sums to exactly 100 wins even when either share is not a multiple of 5.
    if (configuredRead + configuredWrite == 100) {
        out.read = configuredRead;
        out.write = configuredWrite;
    } else if ((read == 0 && write == 0) || total == 0) {
        // Nothing to divide: a controller stating no total is taken as all read.
        out.read = 100;
        out.write = 0;
    } else {
        // Each share is taken of the total on its own and then passed through
        // Common::RoundToMultipleOf5. Example: read 768 of a total of 1024 gives 75. Read 512 and
        // write 256 of 1024 give 50 and 25, which do not add up to 100.
        out.read = Common::RoundToMultipleOf5(static_cast<std::uint8_t>(read * 100u / total));
        out.write = Common::RoundToMultipleOf5(static_cast<std::uint8_t>(write * 100u / total));
    }
    return out;
}

// Stores the default ratio, then publishes the current and overridden ratios. With no logical
// drives the current ratio is the default itself.
void PublishCacheRatio(Schema::ArrayController& controller, const AnswerView& identify,
                       const AnswerView& cache) {
    // The default is decided by the last rule that applies: 50_50 first, then the battery-backed
    // share, then 100_0 or the record's stated write share, either of which replaces the share.
    std::string fallback = AC::ATTR_VALUE_CACHE_RATIO_50_50;
    if (NotFullyBatteryBacked(controller)) {
        // Only the low byte of the percent is kept, and the next step rounds it down to a multiple
        // of 5. Example: 75 gives read 25 and write 75, so "ATTR_VALUE_CACHE_RATIO_25_75".
        std::uint8_t g = static_cast<std::uint8_t>(
            static_cast<std::uint64_t>(GetBatteryBackedCachePercent(controller, cache)) & 0xFFu);
        g = static_cast<std::uint8_t>(g - g % 5);
        fallback = RatioText(kRatio, static_cast<std::uint8_t>(100 - g), g);
    }
    // Equal scaled total and non-backed sizes, including both being 0, give 100_0 whatever was
    // chosen above.
    if (Scaled(cache, 38) == Scaled(cache, 218)) {
        fallback = AC::ATTR_VALUE_CACHE_RATIO_100_0;
    } else if (cache.U8(226) != 0 || cache.U8(227) != 0) {
        const std::uint8_t w = static_cast<std::uint8_t>(cache.U8(227) - cache.U8(227) % 5);
        fallback = RatioText(kRatio, static_cast<std::uint8_t>(100 - w), w);
    }
    // Always stored, even when the current ratio below is computed from the record instead.
    CacheSizesSet(controller, AC::ATTR_NAME_DEFAULT_CACHE_RATIO, Core::AttributeValue(fallback));

    std::string ratio = fallback;
    // The count comes from the identify record, not from the tree.
    if (LogicalDriveCount(identify) != 0) {
        CacheRatioPercents p = GetCacheRatioPercents(cache);
        // A write share that is not a multiple of 5, as a configured pair may be, is rounded down
        // and the read share is recomputed so the two add to 100: 63/37 becomes 65/35.
        if (p.write % 5 != 0) {
            p.write = static_cast<std::uint8_t>(p.write - p.write % 5);
            p.read = static_cast<std::uint8_t>(100 - p.write);
        }
        ratio = RatioText(kRatio, p.read, p.write);
    }
    CacheSizesPublish(controller, AC::ATTR_NAME_CACHE_RATIO, Core::AttributeValue(ratio));

    // Removed first so that the overridden ratio disappears once the flag or both sizes below are
    // clear.
    controller.RemoveAttribute(AC::ATTR_NAME_CACHE_RATIO_OVERRIDDEN);
    const std::uint32_t readMiB = cache.U16(269);
    const std::uint32_t writeMiB = cache.U16(271);
    // Needs bit 31 of the 32-bit field at 32 and a nonzero sum, which keeps the divisions below
    // off zero. Example: 768 and 256 give 75 and 25, published as
    // "ATTR_VALUE_CACHE_RATIO_OVERRIDDEN_75_25".
    if (cache.Bit32(32, 31) && readMiB + writeMiB != 0) {
        const std::uint32_t sum = readMiB + writeMiB;
        std::uint8_t r =
            Common::RoundToMultipleOf5(static_cast<std::uint8_t>(readMiB * 100u / sum));
        std::uint8_t w =
            Common::RoundToMultipleOf5(static_cast<std::uint8_t>(writeMiB * 100u / sum));
        if (w % 5 != 0) {
            w = static_cast<std::uint8_t>(w - w % 5);
            r = static_cast<std::uint8_t>(100 - w);
        }
        CacheSizesPublish(controller, AC::ATTR_NAME_CACHE_RATIO_OVERRIDDEN,
                          Core::AttributeValue(RatioText(kRatioOverridden, r, w)));
    }
}

// Publishes the parity counters, the cache sizes, the battery-backed flags, the surface-analysis
// flag and the transformation cache size, and then the ratios. The order matters because
// PublishCacheRatio and the closing step read attributes published earlier in this call.
void PublishCacheSizes(Schema::ArrayController& controller, const AnswerView& cache,
                       const AnswerView& identify, const AnswerView& featurePages,
                       bool hasFeaturePages, bool splitCache) {
    const std::uint32_t transformationKb = controller.GetTransformationCacheSizeKb();
    const bool powerless = controller.GetPowerlessTransformationSupport();
    // Without RAID mode, nothing is published or removed here unless the controller has a
    // transformation cache with powerless support.
    if (!controller.IsRaidModeAvailable() && !(controller.HasTransformationCache() && powerless)) {
        return;
    }
    // The parity counters need cache-operations support and, in addition, either the software-RAID
    // flag reading FALSE or a cache board present.
    const bool cacheOperations =
        CacheOperationsSupported(controller) &&
        (controller.HasAttributeValue(AC::ATTR_NAME_IS_SOFTWARE_RAID,
                                      AC::ATTR_VALUE_IS_SOFTWARE_RAID_FALSE) ||
         controller.HasAttributeValue(AC::ATTR_NAME_CACHE_BOARD_PRESENT,
                                      AC::ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE));
    if (cacheOperations) {
        CacheSizesPublish(controller, AC::ATTR_NAME_CACHE_PARITY_READ_ERRORS,
                          Core::AttributeValue(std::to_string(cache.U16(44))));
        CacheSizesPublish(controller, AC::ATTR_NAME_CACHE_PARITY_WRITE_ERRORS,
                          Core::AttributeValue(std::to_string(cache.U16(46))));
    }

    const std::uint32_t total = Scaled(cache, 38);
    const std::uint32_t read = Scaled(cache, 4);
    const std::uint32_t write = Scaled(cache, 6);
    const std::uint32_t nonBacked = Scaled(cache, 218);
    // A split cache publishes no total and always publishes the read and write sizes.
    bool readWrite = splitCache;
    if (!splitCache) {
        PublishSize(controller, AC::ATTR_NAME_CACHE_SIZE_TOTAL, total);
        // A configured split of 99 is a rounded 100.
        readWrite = cache.U8(224) + cache.U8(225) < 99 && (read != 0 || write != 0);
    }
    // For an unsplit cache, the read and write sizes are published only when the configured pair
    // sums below 99 and at least one size is nonzero. A 60/40 pair publishes neither; a 0/0 pair
    // with a read size of 512 publishes both.
    if (readWrite) {
        PublishSize(controller, AC::ATTR_NAME_CACHE_SIZE_READ, read);
        PublishSize(controller, AC::ATTR_NAME_CACHE_SIZE_WRITE, write);
    }
    PublishSize(controller, AC::ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC, nonBacked);
    // The record's total less the non-backed size. This also holds for a split cache, whose total
    // this pass does not publish.
    const std::uint32_t backed = total - nonBacked;
    PublishSize(controller, AC::ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC, backed);
    // True only for a partly backed cache. A total of 1024 with 256 non-backed gives true, while 0
    // or 1024 non-backed give false.
    CacheSizesPublish(
        controller, AC::ATTR_NAME_CACHE_MEMORY_NOT_FULLY_BATTERY_BACKED,
        Core::AttributeValue(CacheSizesYesNo(AC::ATTR_NAME_CACHE_MEMORY_NOT_FULLY_BATTERY_BACKED,
                                             nonBacked != total && backed < total)));

    std::uint32_t candidate = 0;
    // With a nonzero field at 40, the size counts only while the battery status reads OK, and it
    // falls back to the backed cache size when no transformation size is stated. With that field
    // zero, only powerless support gives a size; otherwise it stays 0.
    if (cache.U16(40) != 0) {
        if (controller.HasAttributeValue(AC::ATTR_NAME_BATTERY_STATUS,
                                         AC::ATTR_VALUE_BATTERY_STATUS_OK)) {
            candidate = transformationKb != 0 ? transformationKb : backed;
        }
    } else if (powerless) {
        candidate = transformationKb;
    }

    bool large = false;
    bool surfaceNeedsUpdate = false;
    // Both flags stay false unless the firmware version and the controller name are both present.
    if (controller.HasAttribute(AC::ATTR_NAME_FIRMWARE_VERSION) &&
        controller.HasAttribute(AC::ATTR_NAME_CONTROLLER_NAME)) {
        const float version =
            VersionNumber(controller.GetAttribute(AC::ATTR_NAME_FIRMWARE_VERSION));
        const std::string name = controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_NAME);
        if (hasFeaturePages) {
            // When feature pages exist, page 12 decides alone, and an absent page gives false.
            const FeaturePage page = FindFeaturePage(featurePages, 12, 1);
            large = page && page.Bit(0, 1);
        } else {
            // Without feature pages, bit 2 of identify byte 41 must be set and cache operations or
            // powerless support must be present. A VORTAPIN controller also needs firmware 1.22 or
            // later.
            large = identify.Bit8(41, 2) && (CacheOperationsSupported(controller) || powerless) &&
                    !(name == AC::ATTR_VALUE_CONTROLLER_NAME_VORTAPIN && version < 1.22f);
        }
        surfaceNeedsUpdate = SurfaceAnalysisNeedsUpdate(name, version);
    }
    // Stored on every pass, so a controller without a version or name reads FALSE.
    CacheSizesSet(controller, AC::ATTR_NAME_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE,
                  Core::AttributeValue(CacheSizesYesNo(
                      AC::ATTR_NAME_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE, surfaceNeedsUpdate)));

    // The unit count is twice the KiB size and is held to 65535 unless large sizes are allowed.
    // Example: 40000 KiB gives 80000, capped to 65535, whose KB value is 32767 after integer
    // division.
    std::uint32_t units = 2u * candidate;
    if (units > 65535u && !large) {
        units = 65535u;
    }
    CacheSizesSet(controller, AC::ATTR_NAME_TRANSFORMATION_CACHE_SIZE,
                  Core::AttributeValue(std::to_string(units)));
    CacheSizesSet(controller, AC::ATTR_NAME_TRANSFORMATION_CACHE_SIZE_KB,
                  Core::AttributeValue(std::to_string(units / 2u)));
    // True whenever any battery-backed cache remains.
    CacheSizesSet(controller, AC::ATTR_NAME_CACHE_HAS_BBWC,
                  Core::AttributeValue(CacheSizesYesNo(AC::ATTR_NAME_CACHE_HAS_BBWC, backed != 0)));

    const std::string name = controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_NAME);
    // The two QUENDAL controllers get no ratios at all, not even the default.
    if (name != AC::ATTR_VALUE_CONTROLLER_NAME_QUENDAL_TSR &&
        name != AC::ATTR_VALUE_CONTROLLER_NAME_QUENDAL_AHCI) {
        PublishCacheRatio(controller, identify, cache);
    }
    // The maximum write share is the battery-backed percent. It is published only for a partly
    // backed cache with a known total, and ShareInputs here serves only to check that a total
    // exists.
    if (NotFullyBatteryBacked(controller)) {
        std::uint32_t shareTotal = 0;
        std::uint32_t shareNonBacked = 0;
        if (ShareInputs(controller, cache, shareTotal, shareNonBacked)) {
            CacheSizesPublish(
                controller, AC::ATTR_NAME_CACHE_RATIO_MAX_WRITE_PERCENT,
                Core::AttributeValue(GetBatteryBackedCachePercent(controller, cache)));
        }
    }
}

} // namespace Operations
