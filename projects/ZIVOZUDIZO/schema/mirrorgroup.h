#pragma once

#include <string>

#include "projects/COMMON/list.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class MirrorGroup;

class VisitorMirrorGroup {
public:
    virtual ~VisitorMirrorGroup() = default;
    virtual Core::OperationReturn visit(MirrorGroup& device) = 0;
};

// A mirror group of a logical drive: the device numbers of its member
// physical drives, as the controller last reported them.
class MirrorGroup : public Common::CloneableInherit<Core::DeviceComposite,
                                                    Common::shared_ptr<Core::Device>, MirrorGroup>,
                    public DeviceOperationRegistry<MirrorGroup> {
public:
    using DriveList = Common::list<unsigned short>;

    MirrorGroup(unsigned char groupNumber, const DriveList& drives);
    MirrorGroup(const MirrorGroup& other);
    ~MirrorGroup() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;
    void UpdateFrom(Common::shared_ptr<Core::Device> newer) override;

    DriveList& GetDriveIndexList() { return driveList; }
    // Whether a drive of that device number is a member.
    bool HasMember(unsigned int deviceNumber) const;

private:
    DriveList driveList;
};

} // namespace Schema
