// SSD caching support of the controller: what the controller announces of
// it, the cache RAM it reserves and its caching algorithms, and the largest
// data volume that can be cached.

#include "projects/ZIVOZUDIZO/operations/controllerinfossdcaching.h"

#include <string>

#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;

// The value is built from the attribute name by dropping its first 10 characters. A name whose
// text is "ATTR_NAME_X" gives "ATTR_VALUE_X_TRUE" or "ATTR_VALUE_X_FALSE". A name shorter than 10
// characters makes substr throw std::out_of_range.
void SsdCachingSetYesNo(Core::Device& controller, const std::string& name, bool on) {
    const std::string value = "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE");
    controller.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// The stored value's type follows T, so the casts at the call sites choose the numeric type of
// each attribute.
template <class T> void SetNumber(Core::Device& controller, const std::string& name, T value) {
    controller.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

void SetU8(Core::Device& controller, const std::string& name, std::uint8_t value) {
    SetNumber(controller, name, static_cast<unsigned char>(value));
}

// Returns true only when the attribute exists and holds the exact TRUE text that
// SsdCachingSetYesNo builds; an absent attribute and the FALSE text both give false.
bool SsdCachingIsTrue(const Core::Device& controller, const std::string& name) {
    return controller.HasAttribute(name) &&
           controller.GetAttribute(name) == "ATTR_VALUE_" + name.substr(10) + "_TRUE";
}

// Attribute names for the fields of one 7-byte algorithm descriptor, listed in descriptor byte
// order.
struct AlgorithmNames {
    const char* type;
    const char* bytesPerCacheLine;
    const char* fixedHeaderSize;
    const char* dataVolsPerCacheVol;
    const char* maxCacheVolBits;
    const char* maxDataVolBits;
};

// Entry k names the attributes of the k-th descriptor of the cache RAM record. PublishCacheRamInfo
// writes these attributes and LoadSSDCachingAlgorithms reads them back.
const AlgorithmNames kAlgorithms[4] = {
    {AC::ATTR_NAME_SSD_CACHING_ALGO0_TYPE, AC::ATTR_NAME_SSD_CACHING_ALGO0_BYTES_PER_CACHE_LINE,
     AC::ATTR_NAME_SSD_CACHING_ALGO0_FIXED_HEADER_SIZE,
     AC::ATTR_NAME_SSD_CACHING_ALGO0_DATAVOLS_PER_CACHEVOL,
     AC::ATTR_NAME_SSD_CACHING_ALGO0_MAXCACHEVOL_BITS,
     AC::ATTR_NAME_SSD_CACHING_ALGO0_MAXDATAVOL_BITS},
    {AC::ATTR_NAME_SSD_CACHING_ALGO1_TYPE, AC::ATTR_NAME_SSD_CACHING_ALGO1_BYTES_PER_CACHE_LINE,
     AC::ATTR_NAME_SSD_CACHING_ALGO1_FIXED_HEADER_SIZE,
     AC::ATTR_NAME_SSD_CACHING_ALGO1_DATAVOLS_PER_CACHEVOL,
     AC::ATTR_NAME_SSD_CACHING_ALGO1_MAXCACHEVOL_BITS,
     AC::ATTR_NAME_SSD_CACHING_ALGO1_MAXDATAVOL_BITS},
    {AC::ATTR_NAME_SSD_CACHING_ALGO2_TYPE, AC::ATTR_NAME_SSD_CACHING_ALGO2_BYTES_PER_CACHE_LINE,
     AC::ATTR_NAME_SSD_CACHING_ALGO2_FIXED_HEADER_SIZE,
     AC::ATTR_NAME_SSD_CACHING_ALGO2_DATAVOLS_PER_CACHEVOL,
     AC::ATTR_NAME_SSD_CACHING_ALGO2_MAXCACHEVOL_BITS,
     AC::ATTR_NAME_SSD_CACHING_ALGO2_MAXDATAVOL_BITS},
    {AC::ATTR_NAME_SSD_CACHING_ALGO3_TYPE, AC::ATTR_NAME_SSD_CACHING_ALGO3_BYTES_PER_CACHE_LINE,
     AC::ATTR_NAME_SSD_CACHING_ALGO3_FIXED_HEADER_SIZE,
     AC::ATTR_NAME_SSD_CACHING_ALGO3_DATAVOLS_PER_CACHEVOL,
     AC::ATTR_NAME_SSD_CACHING_ALGO3_MAXCACHEVOL_BITS,
     AC::ATTR_NAME_SSD_CACHING_ALGO3_MAXDATAVOL_BITS},
};

// Type 0 means no algorithm and gives -1. Types 1 to 4 give slots 0 to 3, and every other type
// falls into slot 1. For example, type 3 gives slot 2 and type 9 gives slot 1.
int SlotOfType(std::uint8_t type) {
    if (type == 0)
        return -1;
    if (type >= 1 && type <= 4)
        return type - 1;
    return 1;
}

// Cache RAM record (BMIC 0xC1, page 3): length at 0, memory used at 3,
// available at 7, 7-byte algorithm descriptors from 11.
void PublishCacheRamInfo(Schema::ArrayController& controller, const AnswerView& ram) {
    SetNumber(controller, AC::ATTR_NAME_SSD_CACHING_MEMORY_AVAILABLE,
              static_cast<unsigned int>(ram.U32(7)));
    SetNumber(controller, AC::ATTR_NAME_SSD_CACHING_MEMORY_USED,
              static_cast<unsigned int>(ram.U32(3)));
    const std::uint16_t length = ram.U16(0);
    // The descriptor count is (length - 9) / 7, and lengths below 16 give none. For example,
    // length 37 gives 28 / 7 = 4 descriptors and length 23 gives 2. The loop never reads more than
    // the four that kAlgorithms names.
    const std::size_t count = length < 16 ? 0 : (length - 9u) / 7u;
    for (std::size_t k = 0; k < count && k < 4; ++k) {
        // Descriptors start at offsets 11, 18, 25 and 32. The 16-bit header size sits at +2, so
        // the last three one-byte fields follow at +4 to +6.
        const std::size_t at = 11 + 7 * k;
        const AlgorithmNames& n = kAlgorithms[k];
        SetU8(controller, n.type, ram.U8(at));
        SetU8(controller, n.bytesPerCacheLine, ram.U8(at + 1));
        SetNumber(controller, n.fixedHeaderSize, static_cast<unsigned short>(ram.U16(at + 2)));
        SetU8(controller, n.dataVolsPerCacheVol, ram.U8(at + 4));
        SetU8(controller, n.maxCacheVolBits, ram.U8(at + 5));
        SetU8(controller, n.maxDataVolBits, ram.U8(at + 6));
    }
}

} // namespace

// Caching flags come from feature page (1, 2) when feature pages exist, and otherwise from
// identify bytes 124 and 125. The cache RAM record is then read with its own command.
void PublishSSDCachingInfo(Schema::ArrayController& controller, const AnswerView& identify,
                           const AnswerView& featurePages, bool hasFeaturePages) {
    // Without RAID mode nothing is published, not even a FALSE supported value.
    if (!controller.IsRaidModeAvailable())
        return;
    bool supported = false, enabled = false, configurableLine = false, limits = false;
    bool raid1 = false, raid5 = false, raid6 = false, raid5WriteBack = false;
    // line64 starts true, so a controller without configurable cache lines reports only the 64 KiB
    // line.
    bool line64 = true, line128 = false, line256 = false;
    std::uint8_t version = 0;
    std::uint32_t maxStrip = 0, minStrip = 0, maxStripe = 0, minStripe = 0;
    if (hasFeaturePages) {
        const FeaturePage page = FindFeaturePage(featurePages, 1, 2);
        // A missing page leaves every flag false, and the limits and cache lines keep their
        // defaults.
        if (page) {
            // Each length check guards the byte it reads: supported needs byte 0 and enabled needs
            // byte 1.
            supported = page.length >= 1 && page.Bit(0, 5);
            enabled = page.length >= 2 && page.Bit(1, 0);
            if (supported) {
                raid1 = page.Bit(0, 1);
                raid5 = page.Bit(0, 2);
                raid6 = page.Bit(0, 3);
                raid5WriteBack = page.Bit(0, 4);
                if (page.length >= 3)
                    version = page.Byte(2);
                // Strip and stripe limits are taken only from a page of at least 16 bytes;
                // otherwise the defaults at the end of this function apply.
                if (page.length >= 16) {
                    limits = true;
                    maxStrip = page.data.U32(3);
                    minStrip = page.data.U32(7);
                    maxStripe = page.data.U32(11);
                    minStripe = page.data.U32(15);
                }
                if (page.Bit(0, 7)) {
                    // A cache-line byte past the entry's length reads 0.
                    configurableLine = true;
                    line64 = page.Bit(19, 0);
                    line128 = page.Bit(19, 1);
                    line256 = page.Bit(19, 2);
                }
            }
        }
    } else {
        // Identify byte 124 holds supported at bit 0 and enabled at bit 7. Bits 1 to 4 are the
        // RAID levels and are read only when the version is above 1. For example, flags 0x83 with
        // version 2 give supported, enabled and raid1.
        const std::uint8_t flags = identify.U8(124);
        supported = (flags & 0x01) != 0;
        enabled = (flags & 0x80) != 0;
        if (supported) {
            version = identify.U8(125);
            if (version > 1) {
                raid1 = (flags & 0x02) != 0;
                raid5 = (flags & 0x04) != 0;
                raid6 = (flags & 0x08) != 0;
                raid5WriteBack = (flags & 0x10) != 0;
            }
        }
    }
    // Enabled is published even when caching is not offered. When not offered, only these two
    // attributes are written.
    const bool offered = supported && IsCapabilityMaskOn(CapabilityMask::ORLANE_SUPPORT);
    SsdCachingSetYesNo(controller, AC::ATTR_NAME_SSD_CACHING_SUPPORTED, offered);
    SsdCachingSetYesNo(controller, AC::ATTR_NAME_SSD_CACHING_ENABLED, enabled);
    if (!offered)
        return;
    SetU8(controller, AC::ATTR_NAME_SSD_CACHING_VERSION, version);
    SsdCachingSetYesNo(controller, AC::ATTR_NAME_SSD_CACHING_RAID1_RAID10_ENABLED, raid1);
    SsdCachingSetYesNo(controller, AC::ATTR_NAME_SSD_CACHING_RAID5_RAID50_ENABLED, raid5);
    SsdCachingSetYesNo(controller, AC::ATTR_NAME_SSD_CACHING_RAID6_RAID60_ENABLED, raid6);
    SsdCachingSetYesNo(controller, AC::ATTR_NAME_SSD_CACHING_RAID5_WRITEBACK_ENABLED,
                       raid5WriteBack);
    SsdCachingSetYesNo(controller, AC::ATTR_NAME_SSD_CACHING_4K_DATA_VOLS_SUPPORTED, false);
    SsdCachingSetYesNo(controller, AC::ATTR_NAME_SSD_CACHING_4K_CACHE_VOLS_SUPPORTED, false);

    // A failed cache RAM read is logged, and the algorithm and memory attributes are left as they
    // were; the rest is still published.
    SenseControllerCacheRamInfo command(0);
    Core::OperationReturn own(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    if (ExecuteCommand(command, &controller, own) && own.IsSuccess()) {
        PublishCacheRamInfo(controller, AnswerView(command.dataBuffer));
    } else {
        LogDroppedRead(0xC1, 3u << 16, own);
    }

    SsdCachingSetYesNo(controller, AC::ATTR_NAME_SSD_CACHING_CONFIG_CACHE_LINE_SUPPORTED,
                       configurableLine);
    SsdCachingSetYesNo(controller, AC::ATTR_NAME_SSD_CACHING_64KB_CACHE_LINE_SUPPORTED, line64);
    SsdCachingSetYesNo(controller, AC::ATTR_NAME_SSD_CACHING_128KB_CACHE_LINE_SUPPORTED, line128);
    SsdCachingSetYesNo(controller, AC::ATTR_NAME_SSD_CACHING_256KB_CACHE_LINE_SUPPORTED, line256);
    // Page limits set both strip sizes, but set stripe sizes only when the cache line is not
    // configurable. Without page limits, fixed defaults of 64 and 8 for strips and 64 and 64 for
    // stripes are written.
    if (limits) {
        SetNumber(controller, AC::ATTR_NAME_SSD_CACHING_MAX_STRIP_SIZE_KB,
                  static_cast<unsigned int>(maxStrip));
        SetNumber(controller, AC::ATTR_NAME_SSD_CACHING_MIN_STRIP_SIZE_KB,
                  static_cast<unsigned int>(minStrip));
        if (!configurableLine) {
            SetNumber(controller, AC::ATTR_NAME_SSD_CACHING_MAX_STRIPE_SIZE_KB,
                      static_cast<unsigned int>(maxStripe));
            SetNumber(controller, AC::ATTR_NAME_SSD_CACHING_MIN_STRIPE_SIZE_KB,
                      static_cast<unsigned int>(minStripe));
        }
    } else {
        SetNumber(controller, AC::ATTR_NAME_SSD_CACHING_MAX_STRIP_SIZE_KB, 64u);
        SetNumber(controller, AC::ATTR_NAME_SSD_CACHING_MIN_STRIP_SIZE_KB, 8u);
        SetNumber(controller, AC::ATTR_NAME_SSD_CACHING_MAX_STRIPE_SIZE_KB, 64u);
        SetNumber(controller, AC::ATTR_NAME_SSD_CACHING_MIN_STRIPE_SIZE_KB, 64u);
    }
}

// Descriptors with no type attribute, or with type 0, are skipped, and their slot stays 0. When
// two descriptors map to one slot, the later one in kAlgorithms wins; for example, types 2 and 7
// both land in slot 1.
std::array<std::uint8_t, 4> LoadSSDCachingAlgorithms(const Core::Device& controller) {
    std::array<std::uint8_t, 4> slots = {0, 0, 0, 0};
    for (const AlgorithmNames& n : kAlgorithms) {
        if (!controller.HasAttribute(n.type))
            continue;
        const int slot = SlotOfType(Common::StringToInt8(controller.GetAttribute(n.type)));
        if (slot < 0)
            continue;
        slots[static_cast<std::size_t>(slot)] =
            controller.HasAttribute(n.maxDataVolBits)
                ? Common::StringToInt8(controller.GetAttribute(n.maxDataVolBits))
                : 0;
    }
    return slots;
}

std::uint64_t GetMaxCacheableDataVolumeSize(Schema::ArrayController& controller,
                                            std::uint32_t algorithmType) {
    // Read from this controller at every call: controllers of different
    // kinds in one machine have different algorithms.
    const std::array<std::uint8_t, 4> slots = LoadSSDCachingAlgorithms(controller);
    // The line value is 128, 256 when the 128 KiB line is supported, and 512 when the 256 KiB line
    // is supported; the largest supported line takes precedence.
    std::uint64_t line = 128;
    if (SsdCachingIsTrue(controller, AC::ATTR_NAME_SSD_CACHING_256KB_CACHE_LINE_SUPPORTED))
        line = 512;
    else if (SsdCachingIsTrue(controller, AC::ATTR_NAME_SSD_CACHING_128KB_CACHE_LINE_SUPPORTED))
        line = 256;
    // Types 1, 3 and 4 select slots 0, 2 and 3, and every other type, including 0 and 2, selects
    // slot 1.
    std::size_t slot = 1;
    if (algorithmType == 1 || algorithmType == 3 || algorithmType == 4)
        slot = algorithmType - 1;
    const std::uint8_t bits = slots[slot];
    std::uint64_t factor = 0;
    if (bits == 64)
        factor = (1ull << 56) - 1;
    else if (bits != 0)
        factor = 1ull << (bits & 63);
    return line * factor;
}

} // namespace Operations
