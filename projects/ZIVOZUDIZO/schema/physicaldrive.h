#pragma once

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMON/copyptr.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class PhysicalDrive;

class VisitorPhysicalDrive {
public:
    virtual ~VisitorPhysicalDrive() = default;
    virtual Core::OperationReturn visit(PhysicalDrive& device) = 0;
};

// A drive behind an array controller. A drive with several actuators has one
// node per actuator, each with its own synthetic device number.
class PhysicalDrive
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      PhysicalDrive>,
      public BMICForwardDevice,
      public ConcreteSCSIDevice,
      public ConcreteATADevice,
      public DeviceOperationRegistry<PhysicalDrive> {
public:
    PhysicalDrive(const std::string& address, std::uint32_t deviceNumber, std::int32_t driveType,
                  std::uint8_t lunNumber);
    PhysicalDrive(const PhysicalDrive& other);
    ~PhysicalDrive() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;
    void UpdateFrom(Common::shared_ptr<Core::Device> newer) override;

    std::uint32_t GetDeviceNumber() const { return deviceNumber; }
    std::int32_t GetDriveType() const { return driveType; }
    std::uint8_t GetLunNumber() const { return lunNumber; }
    // Replaces the field only; the published number, the key and the number
    // that tells a rediscovered node apart stay.
    void SetDeviceNumber(std::uint32_t number) { deviceNumber = number; }
    // The number the drive was discovered with.
    std::uint32_t GetDiscoveredNumber() const { return discoveredNumber; }

    // Device numbers of the actuators of multi-actuator drives:
    // drive × 1000 + 500 + LUN.
    static std::uint32_t MakeActuatorDeviceNumber(std::uint32_t drive, std::uint8_t lun);
    static bool IsActuatorDeviceNumber(std::uint32_t number);
    // 0 for a number that is not an actuator number.
    static std::uint32_t GetDriveNumberFromActuatorNumber(std::uint32_t number);

private:
    std::uint32_t deviceNumber;
    std::uint32_t discoveredNumber;
    std::uint8_t lunNumber;
    std::int32_t driveType;
};

// Sends IDENTIFY PHYSICAL DRIVE for the drive (and LUN) through the
// controller part; `dataOut` receives the command's buffer whatever the
// outcome, which the returned result tells.
Core::OperationReturn IdentifyPhysicalDrive(Common::shared_ptr<Core::Device> requester,
                                            BMICDevice& controller, std::uint16_t driveNumber,
                                            Common::copy_ptr<unsigned char>& dataOut,
                                            std::uint8_t lun);

// Code-to-text tables of the identify data and of PHY records. A field that
// the buffer does not hold counts as not reported (zero).
std::string GetInterfaceTypeName(std::uint8_t code);
std::string GetDriveInterfaceName(const Common::copy_ptr<unsigned char>& identify);
std::string GetDriveInterfaceAndMediaType(const Common::copy_ptr<unsigned char>& identify);
std::string GetDriveProtocolName(const Common::copy_ptr<unsigned char>& identify);
std::string GetShingledMagneticRecordingName(const Common::copy_ptr<unsigned char>& identify);
std::string GetLastFailureReasonName(std::uint8_t code);
std::string GetMaximumLinkRateName(std::uint8_t code, bool pcie);
std::string GetNegotiatedLinkRateName(std::uint8_t code, bool pcie);
std::string GetNegotiatedPhysicalLinkRateName(std::uint8_t code, bool pcie);

} // namespace Schema
