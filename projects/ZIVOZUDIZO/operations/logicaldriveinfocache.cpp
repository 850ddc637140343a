// The cache settings of a logical drive: the array accelerator, the
// SSD-caching pair it belongs to and that pair's state and policies, and the
// accelerator summary.

#include <cstdint>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/operations/readlogicaldriveinfo.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace AC = Interface::ZivozudIzo::ArrayController;

using DevicePtr = Common::shared_ptr<Core::Device>;

// Whether drive `n`'s bit is set in a per-logical-drive bitmap; a drive
// beyond the map has no bit.
bool MapBitSet(DriveMap& map, std::uint64_t n) {
    const unsigned char* bits = map.GetData();
    // The limit is the smaller of the map's capacity and its byte count times 8. With 2 bytes and
    // capacity 12, drive 9 reads bit 1 of byte 1, and drive 12 or 13 reads false.
    const std::uint64_t limit = std::min<std::uint64_t>(map.Capacity(), map.GetSize() * 8u);
    return bits != nullptr && n < limit && (bits[n / 8] >> (n % 8) & 1u) != 0;
}

const char* CacheStateName(std::uint8_t code) {
    // Codes other than those listed, such as 5, give the unknown state.
    switch (code) {
    case 1:
        return LD::ATTR_VALUE_LU_CACHE_STATE_GOOD;
    case 2:
        return LD::ATTR_VALUE_LU_CACHE_STATE_LIMITED;
    case 3:
        return LD::ATTR_VALUE_LU_CACHE_STATE_DDR_UNSAFE;
    case 4:
        return LD::ATTR_VALUE_LU_CACHE_STATE_CACHE_LUN_OFFLINE;
    case 8:
        return LD::ATTR_VALUE_LU_CACHE_STATE_PRIMARY_LUN_OFFLINE;
    case 16:
        return LD::ATTR_VALUE_LU_CACHE_STATE_DESTROYED;
    case 32:
        return LD::ATTR_VALUE_LU_CACHE_STATE_FLUSHING;
    case 64:
        return LD::ATTR_VALUE_LU_CACHE_STATE_CONFIGURING;
    case 128:
        return LD::ATTR_VALUE_LU_CACHE_STATE_PAIR_FAIL_AT_POWERUP;
    default:
        return LD::ATTR_VALUE_LU_CACHE_STATE_UNKNOWN;
    }
}

const char* CacheAlgorithmName(std::uint8_t code) {
    static const char* const names[] = {
        LD::ATTR_VALUE_CACHE_ALGORITHM_HASHING, LD::ATTR_VALUE_CACHE_ALGORITHM_HASHING2,
        LD::ATTR_VALUE_CACHE_ALGORITHM_REGIONAL, LD::ATTR_VALUE_CACHE_ALGORITHM_SIMPLE};
    // Codes 1 to 4 index the table at code minus 1, so 3 names the regional algorithm; 0 and
    // anything above 4 are unknown.
    return code >= 1 && code <= 4 ? names[code - 1] : LD::ATTR_VALUE_CACHE_ALGORITHM_UNKNOWN;
}

const char* WritePolicyName(std::uint8_t code) {
    static const char* const names[] = {LD::ATTR_VALUE_CACHE_WRITE_POLICY_READONLY,
                                        LD::ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGH,
                                        LD::ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACK};
    // Uses the same scheme as the algorithm names, over codes 1 to 3.
    return code >= 1 && code <= 3 ? names[code - 1] : LD::ATTR_VALUE_CACHE_WRITE_POLICY_UNKNOWN;
}

const char* RequestedWritePolicyName(std::uint8_t code) {
    static const char* const names[] = {LD::ATTR_VALUE_CACHE_WRITE_POLICY_REQUESTED_READONLY,
                                        LD::ATTR_VALUE_CACHE_WRITE_POLICY_REQUESTED_WRITETHROUGH,
                                        LD::ATTR_VALUE_CACHE_WRITE_POLICY_REQUESTED_WRITEBACK};
    return code >= 1 && code <= 3 ? names[code - 1]
                                  : LD::ATTR_VALUE_CACHE_WRITE_POLICY_REQUESTED_UNKNOWN;
}

const char* WritePolicyStatusName(std::uint8_t code) {
    switch (code) {
    case 0:
        return LD::ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_OK;
    case 1:
        return LD::ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_DDR_UNSAFE;
    case 4:
        return LD::ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_CACHE_LUN_DEGRADED;
    case 5:
        return LD::ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_DDR_UNSAFE_AND_LUN_DEGRADED;
    default:
        return LD::ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_UNKNOWN;
    }
}

} // namespace

void ReadLogicalDriveInfo::PublishCacheInfo(Schema::LogicalDrive& drive,
                                            const ConfigBuffer& config) {
    // The offsets read through c below are offsets into the logical drive's configuration buffer.
    const AnswerView c(config);
    const DevicePtr controller = FindParentArrayController(drive.GetSharedThis());
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
    // The drive is reached as a BMIC device through its BMICForwardDevice base, and every command
    // below executes on it.
    BMICDevice& bmic = static_cast<BMICForwardDevice&>(drive);

    bool accelerator = false;
    SenseCacheConfigStatus cacheStatus;
    // The accelerator counts as enabled only when four things hold. The cache status command
    // succeeds, the controller's cache is not permanently disabled, byte 8 of the status is 0, and
    // the drive's bit in the disabled map is clear. A missing controller does not block it.
    if (cacheStatus.Execute(bmic) &&
        !(controller &&
          controller->HasAttributeValue(AC::ATTR_NAME_CACHE_STATUS,
                                        AC::ATTR_VALUE_CACHE_STATUS_PERMANENTLY_DISABLED)) &&
        AnswerView(cacheStatus.dataBuffer).U8(8) == 0) {
        CacheConfigLogicalDrives disabled(bmic, cacheStatus.dataBuffer);
        accelerator = !MapBitSet(disabled, number);
    }
    PublishTextValue(drive, LD::ATTR_NAME_ARRAY_ACCELERATOR,
                     accelerator ? LD::ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED
                                 : LD::ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED);

    // Every pairing attribute is removed first, so a pairing from an earlier read does not linger
    // when this read publishes less.
    static const char* const pairing[] = {
        LD::ATTR_NAME_CACHING_ASSOCIATION,
        LD::ATTR_NAME_PRIMARY_LUN,
        LD::ATTR_NAME_CACHE_LUN,
        LD::ATTR_NAME_LU_CACHE_STATE,
        LD::ATTR_NAME_CACHE_ALGORITHM,
        LD::ATTR_NAME_CACHE_WRITE_POLICY,
        LD::ATTR_NAME_SSD_CACHING_CACHE_LINE_SIZE_KB,
        LD::ATTR_NAME_DIRTY_CACHE_LINES,
        LD::ATTR_NAME_STARTING_DIRTY_CACHE_LINES,
        LD::ATTR_NAME_CACHE_FLUSH_PROGRESS_PERCENT,
    };
    for (const char* name : pairing) {
        drive.RemoveAttribute(name);
    }

    const std::uint8_t role = c.U8(268);
    // Bit 0 marks a cache volume and wins over bit 1. Role 0x03 is a cache volume, 0x02 a primary,
    // and 0x04 neither.
    const bool cacheVolume = (role & 0x01u) != 0;
    const bool primaryVolume = !cacheVolume && (role & 0x02u) != 0;
    const std::uint16_t partner = c.U16(271);
    bool rememberedPrimary = false;
    // Publishes the pairing from this drive's side, with the partner number in the other slot.
    // Only the primary branch sets rememberedPrimary, which the summary reads.
    const auto associate = [&]() {
        if (cacheVolume) {
            PublishTextValue(drive, LD::ATTR_NAME_CACHING_ASSOCIATION,
                             LD::ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN);
            PublishValue(drive, LD::ATTR_NAME_PRIMARY_LUN, Core::AttributeValue(partner));
            PublishValue(drive, LD::ATTR_NAME_CACHE_LUN, Core::AttributeValue(number));
        } else if (primaryVolume) {
            PublishTextValue(drive, LD::ATTR_NAME_CACHING_ASSOCIATION,
                             LD::ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN);
            PublishValue(drive, LD::ATTR_NAME_CACHE_LUN, Core::AttributeValue(partner));
            PublishValue(drive, LD::ATTR_NAME_PRIMARY_LUN, Core::AttributeValue(number));
            rememberedPrimary = true;
        }
    };
    const auto noAssociation = [&]() {
        PublishTextValue(drive, LD::ATTR_NAME_CACHING_ASSOCIATION,
                         LD::ATTR_VALUE_CACHING_ASSOCIATION_NONE);
    };

    // The pairing on a controller with SSD caching; returning goes on to the
    // accelerator summary.
    const auto ssdCaching = [&]() {
        if (role == 0) {
            noAssociation();
            return;
        }
        // Statistics are requested by this drive's number. When the command fails, the pairing is
        // still published below, just without state or dirty lines.
        SenseControllerCacheConfigStatistics statistics(number);
        if (statistics.Execute(bmic)) {
            const AnswerView st(statistics.dataBuffer);
            const std::uint8_t state = st.U8(3);
            // State 16, the destroyed state, ends the pairing here for a non-cache volume. A
            // primary gets NONE, a role with neither bit gets no association, and neither sets
            // rememberedPrimary.
            if (state == 16 && !cacheVolume) {
                // The pairing is gone: a primary volume no longer has one.
                if (primaryVolume) {
                    noAssociation();
                }
                return;
            }
            PublishTextValue(drive, LD::ATTR_NAME_LU_CACHE_STATE, CacheStateName(state));
            if (cacheVolume || primaryVolume) {
                PublishValue(drive, LD::ATTR_NAME_DIRTY_CACHE_LINES,
                             Core::AttributeValue(st.U32(4)));
            }
            const std::uint32_t starting = st.U32(108);
            if (starting > 0) {
                const std::uint32_t dirty = st.U32(4);
                PublishValue(drive, LD::ATTR_NAME_STARTING_DIRTY_CACHE_LINES,
                             Core::AttributeValue(starting));
                // More dirty lines than at the start is no progress, never a
                // negative or wrapped fraction.
                const double flushed =
                    dirty >= starting ? 0.0 : static_cast<double>(starting - dirty) / starting;
                PublishTextValue(drive, LD::ATTR_NAME_CACHE_FLUSH_PROGRESS_PERCENT,
                                 Common::DoubleToString(flushed));
            }
        }
        associate();
        // A role with neither volume bit stops after the state, with no association and no
        // policies.
        if (!cacheVolume && !primaryVolume) {
            return;
        }
        PublishTextValue(drive, LD::ATTR_NAME_CACHE_WRITE_POLICY, WritePolicyName(c.U8(274)));
        // Both sides query by the cache volume's number: a primary passes its partner, and a cache
        // volume passes its own number.
        SenseControllerCacheConfigSettings settings(primaryVolume ? partner : number);
        // The controller is non-null here, because ssdCaching runs only from the branch that
        // checked it. A controller at SSD caching version "1" gets no policy status and no
        // requested policy.
        if (settings.Execute(bmic) &&
            !controller->HasAttributeValue(AC::ATTR_NAME_SSD_CACHING_VERSION, std::string("1"))) {
            const AnswerView se(settings.dataBuffer);
            PublishTextValue(drive, LD::ATTR_NAME_CACHE_WRITE_POLICY_STATUS,
                             WritePolicyStatusName(se.U8(14)));
            PublishTextValue(drive, LD::ATTR_NAME_CACHE_WRITE_POLICY_REQUESTED,
                             RequestedWritePolicyName(se.U8(13)));
        }
        PublishTextValue(drive, LD::ATTR_NAME_CACHE_ALGORITHM, CacheAlgorithmName(c.U8(273)));
        // The shift halves the 32-bit field at 275, so 128 publishes 64.
        PublishValue(drive, LD::ATTR_NAME_SSD_CACHING_CACHE_LINE_SIZE_KB,
                     Core::AttributeValue(static_cast<std::uint32_t>(c.U32(275) >> 1)));
    };

    // There are three paths. SSD caching support runs the full pairing. Otherwise, a field at 264
    // above 268 with a non-zero role publishes only the association and write policy. Anything
    // else publishes NONE.
    if (controller && controller->HasAttributeValue(AC::ATTR_NAME_SSD_CACHING_SUPPORTED,
                                                    AC::ATTR_VALUE_SSD_CACHING_SUPPORTED_TRUE)) {
        ssdCaching();
    } else if (c.U32(264) > 268 && role != 0) {
        associate();
        if (cacheVolume || primaryVolume) {
            PublishTextValue(drive, LD::ATTR_NAME_CACHE_WRITE_POLICY, WritePolicyName(c.U8(274)));
        }
    } else {
        noAssociation();
    }

    // The summary takes the first case that holds: SSD cache for a paired primary, then the
    // controller accelerator, then I/O bypass from bit 3 of byte 26, and otherwise all disabled.
    const char* summary = LD::ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_ALL_DISABLED;
    if (rememberedPrimary) {
        summary = LD::ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_SSD_CACHE;
    } else if (accelerator) {
        summary = LD::ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_CONTROLLER_CACHE;
    } else if (c.Bit8(26, 3)) {
        summary = LD::ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_IO_BYPASS;
    }
    PublishTextValue(drive, LD::ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR, summary);
}

} // namespace Operations
