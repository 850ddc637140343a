/*
 * Declares the drive cage device and its visitor interface. The cage's box, cage index, port and
 * drive map are private members read through accessors. The box and cage index accessors return
 * writable references, so a caller can change the identity fields that IsSameDevice and GetKey
 * use.
 */
#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class DriveCage;

class VisitorDriveCage {
public:
    virtual ~VisitorDriveCage() = default;
    virtual Core::OperationReturn visit(DriveCage& device) = 0;
};

// A cage of drive bays behind a controller port, with the map of the drives
// in its bays.
class DriveCage : public Common::CloneableInherit<Core::DeviceComposite,
                                                  Common::shared_ptr<Core::Device>, DriveCage>,
                  public BMICForwardDevice,
                  public DeviceOperationRegistry<DriveCage> {
public:
    DriveCage(unsigned char box, unsigned char cage, const std::string& port,
              const PhysicalDriveMap& driveMap);
    DriveCage(const DriveCage& other);
    ~DriveCage() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;
    void UpdateFrom(Common::shared_ptr<Core::Device> newer) override;

    unsigned char& GetBox() { return box; }
    unsigned char& GetCageIndex() { return cage; }
    const std::string& GetPort() const { return port; }
    // A writable reference: changes made through it show in later copies and clones of this cage.
    PhysicalDriveMap& GetDriveMap() { return driveMap; }

private:
    unsigned char box;
    unsigned char cage;
    std::string port;
    // Copied whole by the copy constructor and by UpdateFrom.
    PhysicalDriveMap driveMap;
};

} // namespace Schema
