/*
 * Splits a RAID 1+0, 50, 60 or 10ZEV logical drive into its parity groups and publishes one
 * ParityGroup under the logical drive for each group. The visit reads the drive map and the
 * controller's answer through ReadMirrorDrivePairs. It then groups the drives by mirror pairs for
 * RAID 1+0, or by the group number in each drive's entry for the other levels. Groups gather in a
 * map keyed by group number, so they are published in ascending key order. Every path returns
 * success: unsupported levels and failed reads just publish nothing.
 */
#include "projects/ZIVOZUDIZO/operations/discoverparitygroup.h"

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/COMMON/map.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/discovermirrorgroup.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/schema/paritygroup.h"

namespace Operations {

namespace {

namespace PgQM = Interface::QUORMod;
namespace PgLD = Interface::ZivozudIzo::LogicalDrive;

using ParityGroupLists = Common::map<unsigned char, Schema::ParityGroup::DriveList>;

// An absent RAID attribute gives an empty string, which matches none of the levels the visit
// accepts, so the drive is skipped.
std::string ParityGroupRaidOf(const Core::Device& drive) {
    return drive.HasAttribute(PgLD::ATTR_NAME_RAID) ? drive.GetAttribute(PgLD::ATTR_NAME_RAID)
                                                    : std::string();
}

// RAID 1+0: each mirror pair is one group, numbered in the order of its
// lower drive. False when an entry lies outside the answer.
bool GroupParityByPairs(const PhysicalDriveMap& data, const Common::copy_ptr<unsigned char>& answer,
                        ParityGroupLists& groups) {
    // The working copy lets the loop clear a partner's bit once it is paired, so that drive is not
    // visited again and does not open a second group. Example: drives 0 to 3 set and 0 pairs with
    // 2 gives group 0 = {0, 2} and clears bit 2; then i = 1 opens group 1 with its own partner.
    PhysicalDriveMap left = data;
    const std::uint64_t bits = left.GetSize() * 8;
    unsigned char group = 0;
    // Drive numbers stop at 0xFFFF because each is stored as a 16-bit list entry.
    for (std::uint64_t i = 0; i < bits && i <= 0xFFFF; ++i) {
        if (!left.IsSet(i)) {
            continue;
        }
        std::uint16_t partner = 0;
        if (!MirrorDrivePairEntry(answer, i, partner)) {
            return false;
        }
        Schema::ParityGroup::DriveList& list = groups[group];
        list.push_back(static_cast<std::uint16_t>(i));
        list.push_back(partner);
        left.GetData()[i / 8] &= static_cast<unsigned char>(~(1u << (i % 8)));
        // A partner number beyond the map has no bit to clear; it is still listed in the group.
        if (partner < bits) {
            left.GetData()[partner / 8] &= static_cast<unsigned char>(~(1u << (partner % 8)));
        }
        ++group;
    }
    return true;
}

// The other levels: the low byte of each drive's entry names its group.
bool GroupParityBySets(const PhysicalDriveMap& data, const Common::copy_ptr<unsigned char>& answer,
                       ParityGroupLists& groups) {
    // Each set drive is visited exactly once through FirstSetIndex, and drives whose entries share
    // a low byte share a list. Example: entries 0x0101 and 0x0201 both land in group 1.
    const std::uint64_t bits = data.GetSize() * 8;
    for (std::uint64_t i = data.FirstSetIndex(0); i < bits && i <= 0xFFFF;
         i = data.FirstSetIndex(i + 1)) {
        std::uint16_t set = 0;
        if (!MirrorDrivePairEntry(answer, i, set)) {
            return false;
        }
        groups[static_cast<unsigned char>(set & 0xFF)].push_back(static_cast<std::uint16_t>(i));
    }
    return true;
}

} // namespace

DiscoverParityGroup::DiscoverParityGroup() : Core::DeviceOperation(7) {}

DiscoverParityGroup::~DiscoverParityGroup() = default;

Core::OperationReturn DiscoverParityGroup::visit(Schema::LogicalDrive& device) {
    const Core::OperationReturn result(PgQM::ATTR_VALUE_STATUS_SUCCESS);
    const std::string raid = ParityGroupRaidOf(device);
    // Only these four levels have parity groups here; any other level returns success with nothing
    // published.
    const bool byPairs = raid == PgLD::ATTR_VALUE_RAID_10;
    if (!byPairs && raid != PgLD::ATTR_VALUE_RAID_50 && raid != PgLD::ATTR_VALUE_RAID_60 &&
        raid != PgLD::ATTR_VALUE_RAID_10ZEV) {
        return result;
    }
    PhysicalDriveMap data;
    Common::copy_ptr<unsigned char> answer;
    // A failed read of the pair answer ends the visit with success and nothing published.
    if (!ReadMirrorDrivePairs(device, data, answer)) {
        return result;
    }
    ParityGroupLists groups;
    const bool read = byPairs ? GroupParityByPairs(data, answer, groups)
                              : GroupParityBySets(data, answer, groups);
    // When any entry lies outside the answer, nothing is published, not even the groups gathered
    // before it.
    if (!read) {
        return result;
    }
    // Each group becomes a child of the logical drive, numbered by its map key, with its drives in
    // the order they were found.
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        Core::DevicePublisher::PublishDevice(
            device,
            Common::shared_ptr<Core::Device>(new Schema::ParityGroup(it->first, it->second)));
    }
    return result;
}

std::string DiscoverParityGroup::GetOperationName() {
    return Interface::ZivozudIzo::LogicalDrive::OPERATION_DISCOVER_PARITY_GROUPS;
}

int DiscoverParityGroup::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverParityGroup::pFilterImpl() {
    class DiscoverParityGroupFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // Availability rests entirely on FilterOFAStatus with argument 0; this operation adds
            // no check of its own.
            return FilterOFAStatus(0).Evaluate(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverParityGroupFilter());
}

} // namespace Operations
