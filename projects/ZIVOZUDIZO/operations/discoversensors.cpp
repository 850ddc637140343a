/*
 * Publishes one sensor device for each BMIC sensor record of a controller that supports them, and
 * copies some readings onto the controller's own temperature attributes. visit reads all records
 * through SensorData. It decodes location, current value and highest value from fixed byte offsets
 * of each record. The location code is mapped to a sensor location value and, for three codes, to
 * a controller attribute.
 */
#include "projects/ZIVOZUDIZO/operations/discoversensors.h"

#include <cstdint>

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/operations/sensordata.h"
#include "projects/ZIVOZUDIZO/schema/sensor.h"

namespace Operations {

namespace {

namespace S = Interface::ZivozudIzo::Sensor;
namespace AC = Interface::ZivozudIzo::ArrayController;

// Byte offsets in one sensor record: the current and highest values are 32-bit reads at 4 and 15,
// the location is an 8-bit read at 10, and the 16-bit value at 13 gates the copy to the
// controller.
constexpr std::size_t kCurrentAt = 4;
constexpr std::size_t kLocationAt = 10;
constexpr std::size_t kGateAt = 13;
constexpr std::size_t kHighestAt = 15;

const char* LocationValue(std::uint8_t code) {
    static const char* const values[] = {
        S::ATTR_VALUE_SENSOR_LOCATION_INLET_AMBIENT, S::ATTR_VALUE_SENSOR_LOCATION_ASIC,
        S::ATTR_VALUE_SENSOR_LOCATION_TOP,           S::ATTR_VALUE_SENSOR_LOCATION_BOTTOM,
        S::ATTR_VALUE_SENSOR_LOCATION_FRONT,         S::ATTR_VALUE_SENSOR_LOCATION_BACK,
        S::ATTR_VALUE_SENSOR_LOCATION_CACHE,         S::ATTR_VALUE_SENSOR_LOCATION_CAPACITOR};
    // Codes 0 to 7 index the table in order, so code 6 gives the cache location; codes 8 and above
    // give unknown.
    return code < 8 ? values[code] : S::ATTR_VALUE_SENSOR_LOCATION_UNKNOWN;
}

// The controller attribute that a sensor at this location feeds, if any.
const char* ControllerTemperature(std::uint8_t code) {
    switch (code) {
    case 1:
        return AC::ATTR_NAME_CONTROLLER_TEMPERATURE;
    case 6:
        return AC::ATTR_NAME_CACHE_MODULE_TEMPERATURE;
    case 7:
        return AC::ATTR_NAME_SUPERCAP_TEMPERATURE;
    default:
        return nullptr;
    }
}

} // namespace

DiscoverSensors::DiscoverSensors() : Core::DeviceOperation(7) {}

DiscoverSensors::~DiscoverSensors() = default;

Core::OperationReturn DiscoverSensors::visit(Schema::ArrayController& controller) {
    const Core::OperationReturn result(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    // Without BMIC sensor support the operation returns success having published nothing.
    if (!controller.IsAttributeTrue(AC::ATTR_NAME_BMIC_SENSOR_SUPPORTED)) {
        return result;
    }
    const std::string address = static_cast<ConcreteSCSIDevice&>(controller).GetAddress();
    const SensorData sensors(controller);
    const std::uint32_t count = sensors.GetSensorCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        const SensorData::SensorInfo* info = sensors.GetSensorInfo(i);
        // A missing record is skipped but its index is not reused, so sensor ids keep the record
        // positions and can have gaps.
        if (info == nullptr) {
            continue;
        }
        const AnswerView record(info->bytes, sizeof info->bytes);
        const std::uint8_t location = record.U8(kLocationAt);
        // The current value is kept as text because the same text may also be copied to the
        // controller below.
        const std::string current = Common::ToString(record.U32(kCurrentAt));
        Common::shared_ptr<Core::Device> sensor(
            new Schema::Sensor(address, static_cast<unsigned short>(i)));
        PublishTextValue(*sensor, S::ATTR_NAME_SENSOR_ID, Common::ToString(i));
        PublishTextValue(*sensor, S::ATTR_NAME_SENSOR_LOCATION, LocationValue(location));
        PublishTextValue(*sensor, S::ATTR_NAME_SENSOR_CURRENT_VALUE, current);
        PublishTextValue(*sensor, S::ATTR_NAME_SENSOR_MAX_VALUE_SINCE_POWER_ON,
                         Common::ToString(record.U32(kHighestAt)));
        const char* temperature = ControllerTemperature(location);
        // Example: a record with location code 1 and a nonzero value at offset 13 sets the
        // controller temperature to this sensor's current value. The same code with zero there
        // sets only the sensor's attributes.
        if (temperature != nullptr && record.U16(kGateAt) != 0) {
            PublishTextValue(controller, temperature, current);
        }
        // Each sensor is published under the controller whatever its location code, unknown
        // included.
        Core::DevicePublisher::PublishDevice(controller, sensor);
    }
    return result;
}

std::string DiscoverSensors::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_SENSORS;
}

int DiscoverSensors::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverSensors::pFilterImpl() {
    class DiscoverSensorsFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            return FilterOFAStatus(0).Evaluate(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverSensorsFilter());
}

} // namespace Operations
