#include "projects/ZIVOZUDIZO/schema/sensor.h"

#include "projects/COMMON/stringutils.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::Sensor;

Sensor::Sensor(const std::string& /*address: not kept*/, unsigned short number)
    : sensorNumber(number) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_SENSOR);
}

Sensor::Sensor(const Sensor& other)
    : CloneableInherit(other), BMICForwardDevice(), DeviceOperationRegistry<Sensor>(),
      sensorNumber(other.sensorNumber) {}

Sensor::~Sensor() = default;

bool Sensor::IsSameDevice(Core::Device& other) {
    // A rediscovered one is not attached yet, so its key is still "xxx":
    // the own field decides, and between two attached devices the keys
    // must agree as well (the same field below another controller is
    // another device).
    auto* sensor = dynamic_cast<Sensor*>(&other);
    return sensor != nullptr && sensor->sensorNumber == sensorNumber &&
           (!HasParent() || !sensor->HasParent() || sensor->GetUniqueId() == GetUniqueId());
}

std::string Sensor::GetKey() {
    if (!HasParent()) {
        return "xxx";
    }
    return ArrayControllerKeyFromParent(*this) + ",Sensor:" + Common::UShortToString(sensorNumber);
}

Core::OperationReturn Sensor::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorSensor>(*this, visitor);
}

} // namespace Schema
