/*
 * Splits the data drives of a mirrored logical drive into its mirror groups. RAID 1 and 10 give
 * two groups and their three-way forms give three; other levels get none. ReadMirrorDrivePairs
 * finds the array above the drive, sends the mirror-pair sense command, and returns the array's
 * data-drive map with a copy of the answer. MirrorDrivePairEntry then reads 16-bit entries from
 * that answer by physical drive index. Any failed read or inconsistent answer returns success with
 * no group published.
 */
#include "projects/ZIVOZUDIZO/operations/discovermirrorgroup.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMON/list.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/mirrorgroup.h"

namespace Operations {

namespace {

namespace MgQM = Interface::QUORMod;
namespace MgLD = Interface::ZivozudIzo::LogicalDrive;

using SenseMirrorDrivePairs = SenseLogicalDriveCommand<MirrorDrivePairInfoTrait>;

// Set numbers of the three-way levels run from 0 to 95.
constexpr std::uint16_t kMirrorGroupSetCount = 96;

// False when the drive has no RAID attribute; otherwise true only when the attribute exactly
// matches one of the given level texts.
bool MirrorGroupRaidIs(const Core::Device& drive, std::initializer_list<const char*> levels) {
    if (!drive.HasAttribute(MgLD::ATTR_NAME_RAID)) {
        return false;
    }
    const std::string raid = drive.GetAttribute(MgLD::ATTR_NAME_RAID);
    for (const char* level : levels) {
        if (raid == level) {
            return true;
        }
    }
    return false;
}

void PublishMirrorGroup(Core::Device& drive, unsigned char number,
                        const Schema::MirrorGroup::DriveList& drives) {
    Core::DevicePublisher::PublishDevice(
        drive, Common::shared_ptr<Core::Device>(new Schema::MirrorGroup(number, drives)));
}

bool ListHolds(const Schema::MirrorGroup::DriveList& list, std::uint16_t value) {
    for (auto it = list.Begin(); it != list.End(); ++it) {
        if (*it == value) {
            return true;
        }
    }
    return false;
}

} // namespace

bool ReadMirrorDrivePairs(Schema::LogicalDrive& drive, PhysicalDriveMap& dataDrives,
                          Common::copy_ptr<unsigned char>& answer) {
    Core::DeviceFinder finder(drive.GetSharedThis());
    finder.AddCriterion(
        MgQM::ATTR_NAME_TYPE,
        Core::AttributeValue(std::string(Interface::ZivozudIzo::Array::ATTR_VALUE_TYPE_ARRAY)));
    const Common::shared_ptr<Core::Device> found =
        finder.FindFirst(Core::DeviceFinder::DIRECTION_UP);
    auto* array = dynamic_cast<Schema::Array*>(found.get());
    if (array == nullptr) {
        return false;
    }
    // The command names the logical drive by its number and is sent through the drive's own
    // command path.
    SenseMirrorDrivePairs command(Schema::LogicalDrive::GetDriveNumber(drive));
    BMICDevice& bmic = static_cast<BMICForwardDevice&>(drive);
    if (!command.Execute(bmic)) {
        return false;
    }
    dataDrives = array->GetDataDriveMap();
    // The copy is sized to the returned byte count, which is what MirrorDrivePairEntry bounds its
    // reads by.
    answer = Common::copy_ptr<unsigned char>::MakeRaw(command.dataBuffer.Size());
    if (command.dataBuffer.Size() != 0 && command.dataBuffer.Bytes() != nullptr) {
        std::memcpy(answer.Bytes(), command.dataBuffer.Bytes(),
                    static_cast<std::size_t>(command.dataBuffer.Size()));
    }
    return true;
}

bool MirrorDrivePairEntry(const Common::copy_ptr<unsigned char>& answer, std::uint64_t index,
                          std::uint16_t& entry) {
    // A controller with more drives than the answer holds entries for must
    // not have its answer read past the end.
    if (answer.Bytes() == nullptr || index >= answer.Size() / 2) {
        return false;
    }
    const unsigned char* at = answer.Bytes() + index * 2;
    // Entry i sits at bytes 2i and 2i+1, low byte first: bytes 0x05 0x01 give 0x0105.
    entry = static_cast<std::uint16_t>(at[0] | (at[1] << 8));
    return true;
}

DiscoverMirrorGroup::DiscoverMirrorGroup() : Core::DeviceOperation(7) {}

DiscoverMirrorGroup::~DiscoverMirrorGroup() = default;

Core::OperationReturn DiscoverMirrorGroup::visit(Schema::LogicalDrive& device) {
    const Core::OperationReturn result(MgQM::ATTR_VALUE_STATUS_SUCCESS);
    // Only the mirrored levels have groups; any other level is left alone and the visit reports
    // success.
    if (!MirrorGroupRaidIs(device, {MgLD::ATTR_VALUE_RAID_1, MgLD::ATTR_VALUE_RAID_1ZEV,
                                    MgLD::ATTR_VALUE_RAID_10, MgLD::ATTR_VALUE_RAID_10ZEV})) {
        return result;
    }
    // threeWay selects the set-number reading of the answer below; otherwise each entry names the
    // drive's mirror partner.
    const bool threeWay =
        MirrorGroupRaidIs(device, {MgLD::ATTR_VALUE_RAID_1ZEV, MgLD::ATTR_VALUE_RAID_10ZEV});
    PhysicalDriveMap data;
    Common::copy_ptr<unsigned char> answer;
    if (!ReadMirrorDrivePairs(device, data, answer)) {
        return result;
    }
    const std::uint64_t bits = data.GetSize() * 8;

    if (!threeWay) {
        Schema::MirrorGroup::DriveList first;
        Schema::MirrorGroup::DriveList second;
        // Walks every map bit up to 0xFFFF. A drive already placed as an earlier drive's partner
        // is skipped, so each pair is recorded once: with pairs 0↔4 and 1↔5, first becomes {0,1}
        // and second becomes {4,5}.
        for (std::uint64_t i = 0; i < bits && i <= 0xFFFF; ++i) {
            const std::uint16_t index = static_cast<std::uint16_t>(i);
            if (!data.IsSet(i) || ListHolds(second, index)) {
                continue;
            }
            std::uint16_t partner = 0;
            if (!MirrorDrivePairEntry(answer, i, partner)) {
                // An index past the answer's entries abandons the whole discovery, so neither
                // group is published.
                return result;
            }
            first.push_back(index);
            second.push_back(partner);
        }
        PublishMirrorGroup(device, 0, first);
        PublishMirrorGroup(device, 1, second);
        return result;
    }

    // Each set holds its drives in the order they were found; a set's
    // first drive goes to side 2, its second to side 1, its third to side 0.
    std::vector<Schema::MirrorGroup::DriveList> sets(kMirrorGroupSetCount);
    std::uint64_t count = 0;
    for (std::uint64_t i = data.FirstSetIndex(0); i < bits && i <= 0xFFFF;
         i = data.FirstSetIndex(i + 1)) {
        std::uint16_t set = 0;
        // Here the entry is the drive's three-way set number, which must be below 96.
        if (!MirrorDrivePairEntry(answer, i, set) || set >= kMirrorGroupSetCount) {
            return result;
        }
        sets[set].push_back(static_cast<std::uint16_t>(i));
        ++count;
    }
    // Every set takes three drives, so the drive count must divide by three.
    if (count % 3 != 0) {
        return result;
    }
    Schema::MirrorGroup::DriveList sides[3];
    // Sets 0 to count/3 − 1 are dealt out in order. Example: data drives 0-5 with entries
    // 0,0,1,0,1,1 give set 0 = {0,1,3} and set 1 = {2,4,5}, so side 2 = {0,2}, side 1 = {1,4} and
    // side 0 = {3,5}.
    for (std::uint64_t s = 0; s < count / 3; ++s) {
        Schema::MirrorGroup::DriveList& set = sets[static_cast<std::size_t>(s)];
        for (int side = 2; side >= 0; --side) {
            // A set with fewer than three drives ends the discovery before any side is published.
            if (set.Begin() == set.End()) {
                return result;
            }
            sides[side].push_back(*set.Begin());
            set.erase(set.Begin());
        }
    }
    PublishMirrorGroup(device, 0, sides[0]);
    PublishMirrorGroup(device, 1, sides[1]);
    PublishMirrorGroup(device, 2, sides[2]);
    return result;
}

std::string DiscoverMirrorGroup::GetOperationName() {
    return Interface::ZivozudIzo::LogicalDrive::OPERATION_DISCOVER_MIRROR_GROUPS;
}

int DiscoverMirrorGroup::GetCategory() {
    return CATEGORY_DISCOVER;
}

} // namespace Operations
