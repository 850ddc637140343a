#pragma once

#include <string>

#include "projects/COMMON/list.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class ParityGroup;

class VisitorParityGroup {
public:
    virtual ~VisitorParityGroup() = default;
    virtual Core::OperationReturn visit(ParityGroup& device) = 0;
};

// A parity group of a logical drive: the device numbers of its member
// physical drives, as the controller last reported them.
class ParityGroup : public Common::CloneableInherit<Core::DeviceComposite,
                                                    Common::shared_ptr<Core::Device>, ParityGroup>,
                    public DeviceOperationRegistry<ParityGroup> {
public:
    using DriveList = Common::list<unsigned short>;

    ParityGroup(unsigned char groupNumber, const DriveList& drives);
    ParityGroup(const ParityGroup& other);
    ~ParityGroup() override;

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
