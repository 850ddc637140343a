/*
 * Models a mirror group as a device that publishes its type and group number as attributes when
 * built, and keeps its member drive numbers in a private list. IsSameDevice matches groups by
 * those attributes, UpdateFrom takes a newer group's list, and GetKey joins the parent's unique id
 * with the number.
 */
#include "projects/ZIVOZUDIZO/schema/mirrorgroup.h"

#include "projects/COMMON/stringutils.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::MirrorGroup;

MirrorGroup::MirrorGroup(unsigned char groupNumber, const DriveList& drives) : driveList(drives) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_MIRROR_GROUP);
    PublishText(*this, Names::ATTR_NAME_MIRROR_GROUP_NUMBER, Common::ToString(groupNumber));
}

// The copy keeps the drive list but gets a fresh, default-built operation registry rather than a
// copy of the other's.
MirrorGroup::MirrorGroup(const MirrorGroup& other)
    : CloneableInherit(other), DeviceOperationRegistry<MirrorGroup>(), driveList(other.driveList) {}

MirrorGroup::~MirrorGroup() = default;

bool MirrorGroup::IsSameDevice(Core::Device& other) {
    // Attributes only: the other group is not attached yet.
    return other.HasAttributeValue(Interface::QUORMod::ATTR_NAME_TYPE,
                                   Names::ATTR_VALUE_TYPE_MIRROR_GROUP) &&
           HasAttribute(Names::ATTR_NAME_MIRROR_GROUP_NUMBER) &&
           other.HasAttribute(Names::ATTR_NAME_MIRROR_GROUP_NUMBER) &&
           other.GetAttribute(Names::ATTR_NAME_MIRROR_GROUP_NUMBER) ==
               GetAttribute(Names::ATTR_NAME_MIRROR_GROUP_NUMBER);
}

// Only the drive list is taken; a newer device of another type, or none, leaves the list
// unchanged.
void MirrorGroup::UpdateFrom(Common::shared_ptr<Core::Device> newer) {
    if (auto* group = dynamic_cast<MirrorGroup*>(newer.get())) {
        driveList = group->driveList;
    }
}

// Linear scan; a number above 65535 can never equal an unsigned short member, so it returns false.
bool MirrorGroup::HasMember(unsigned int deviceNumber) const {
    for (unsigned short member : driveList) {
        if (member == deviceNumber) {
            return true;
        }
    }
    return false;
}

// Without a parent the key starts at the separator, for example ",MG:2".
std::string MirrorGroup::GetKey() {
    Common::shared_ptr<Core::Device> parent = GetParent();
    return (parent ? parent->GetUniqueId() : std::string()) +
           ",MG:" + GetAttribute(Names::ATTR_NAME_MIRROR_GROUP_NUMBER);
}

Core::OperationReturn MirrorGroup::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorMirrorGroup>(*this, visitor);
}

} // namespace Schema
