/*
 * Declares the disk extent device and its visitor interface. Accept hands the extent to
 * VisitorDiskExtent::visit when the visitor implements it, and Clone comes from CloneableInherit,
 * so it goes through the copy constructor.
 */
#pragma once

#include <string>

#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class DiskExtent;

class VisitorDiskExtent {
public:
    virtual ~VisitorDiskExtent() = default;
    // Its result is what DiskExtent::Accept passes back unchanged.
    virtual Core::OperationReturn visit(DiskExtent& device) = 0;
};

// One extent of a storage volume; its identity lives in its attributes.
class DiskExtent : public Common::CloneableInherit<Core::DeviceComposite,
                                                   Common::shared_ptr<Core::Device>, DiskExtent>,
                   public DeviceOperationRegistry<DiskExtent> {
public:
    DiskExtent(unsigned int extentNumber, unsigned long long offset, unsigned long long size,
               const std::string& mountPoint, const std::string& name, bool dynamicDisk);
    DiskExtent(const DiskExtent& other);
    ~DiskExtent() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;
};

} // namespace Schema
