#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class Sensor;

class VisitorSensor {
public:
    virtual ~VisitorSensor() = default;
    virtual Core::OperationReturn visit(Sensor& device) = 0;
};

// One sensor of an array controller. Its key, and so its sameness, needs the
// controller above it: a sensor not yet attached is "xxx".
class Sensor : public Common::CloneableInherit<Core::DeviceComposite,
                                               Common::shared_ptr<Core::Device>, Sensor>,
               public BMICForwardDevice,
               public DeviceOperationRegistry<Sensor> {
public:
    Sensor(const std::string& address, unsigned short sensorNumber);
    Sensor(const Sensor& other);
    ~Sensor() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;

    unsigned short GetSensorNumber() const { return sensorNumber; }

private:
    unsigned short sensorNumber;
};

} // namespace Schema
