/*
 * Models a parity group as a device that publishes its type and group number as attributes when
 * built, and keeps its member drive numbers privately. Groups are matched by those attributes,
 * refreshed by copying a newer group's list, and keyed by the parent's unique id plus ",PG:" and
 * the number.
 */
#include "projects/ZIVOZUDIZO/schema/paritygroup.h"

#include "projects/COMMON/stringutils.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::ParityGroup;

ParityGroup::ParityGroup(unsigned char groupNumber, const DriveList& drives) : driveList(drives) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_PARITY_GROUP);
    PublishText(*this, Names::ATTR_NAME_PARITY_GROUP_NUMBER, Common::ToString(groupNumber));
}

// Copies the drive list, but the copy starts with a default-built operation registry.
ParityGroup::ParityGroup(const ParityGroup& other)
    : CloneableInherit(other), DeviceOperationRegistry<ParityGroup>(), driveList(other.driveList) {}

ParityGroup::~ParityGroup() = default;

bool ParityGroup::IsSameDevice(Core::Device& other) {
    // Attributes only: the other group is not attached yet.
    return other.HasAttributeValue(Interface::QUORMod::ATTR_NAME_TYPE,
                                   Names::ATTR_VALUE_TYPE_PARITY_GROUP) &&
           HasAttribute(Names::ATTR_NAME_PARITY_GROUP_NUMBER) &&
           other.HasAttribute(Names::ATTR_NAME_PARITY_GROUP_NUMBER) &&
           other.GetAttribute(Names::ATTR_NAME_PARITY_GROUP_NUMBER) ==
               GetAttribute(Names::ATTR_NAME_PARITY_GROUP_NUMBER);
}

// A newer device that is not a parity group, or no device at all, changes nothing.
void ParityGroup::UpdateFrom(Common::shared_ptr<Core::Device> newer) {
    if (auto* group = dynamic_cast<ParityGroup*>(newer.get())) {
        driveList = group->driveList;
    }
}

// Members are unsigned short, so any number above 65535 returns false.
bool ParityGroup::HasMember(unsigned int deviceNumber) const {
    for (unsigned short member : driveList) {
        if (member == deviceNumber) {
            return true;
        }
    }
    return false;
}

// A detached group's key is just ",PG:" followed by its number.
std::string ParityGroup::GetKey() {
    Common::shared_ptr<Core::Device> parent = GetParent();
    return (parent ? parent->GetUniqueId() : std::string()) +
           ",PG:" + GetAttribute(Names::ATTR_NAME_PARITY_GROUP_NUMBER);
}

Core::OperationReturn ParityGroup::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorParityGroup>(*this, visitor);
}

} // namespace Schema
