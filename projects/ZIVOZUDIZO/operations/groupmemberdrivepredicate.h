#pragma once

#include <cstdint>

#include "projects/COMMON/sharedptr.h"
#include "projects/ZIVOZUDIZO/operations/associationpredicates.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

// A member drive of a mirror or parity group: the candidate is a physical
// drive whose device number the group lists.
template <class Group> class GroupMemberDrivePredicate : public AssociationPredicate {
public:
    using AssociationPredicate::AssociationPredicate;
    bool Matches(Common::shared_ptr<Core::Device> visited,
                 Common::shared_ptr<Core::Device> candidate) override {
        auto* group = dynamic_cast<Group*>(visited.get());
        auto* drive = dynamic_cast<Schema::PhysicalDrive*>(candidate.get());
        if (group == nullptr || drive == nullptr) {
            return false;
        }
        for (unsigned short member : group->GetDriveIndexList()) {
            if (static_cast<std::uint32_t>(member) == drive->GetDeviceNumber()) {
                return true;
            }
        }
        return false;
    }
};

} // namespace Operations
