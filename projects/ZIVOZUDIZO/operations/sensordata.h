#pragma once

// The temperature sensors of one array controller, read once with the sense
// sensor information command and kept as copies of the answer's records for
// the sensor discovery. Publishes nothing itself.

#include <cstdint>
#include <vector>

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace Operations {

class SensorData : public Core::AttributePublisher {
public:
    static constexpr std::uint32_t kMaxSensors = 32;
    static constexpr std::size_t kRecordSize = 47;

    // One sensor record, copied byte for byte from the answer.
    struct SensorInfo {
        std::uint8_t bytes[kRecordSize];
    };

    // Sends the command to the controller (a device that is not an array
    // controller gives no sensors).
    explicit SensorData(Common::shared_ptr<Core::Device> controller);
    // The same for a controller that an operation is visiting.
    explicit SensorData(Schema::ArrayController& controller);
    ~SensorData() override;
    SensorData(const SensorData&) = delete;
    SensorData& operator=(const SensorData&) = delete;

    std::uint32_t GetSensorCount() const { return count; }
    // The record at that position; null at or past the count.
    const SensorInfo* GetSensorInfo(std::uint32_t index) const;

private:
    void ReadSensors();

    Schema::ArrayController* controller;
    std::uint32_t count;
    std::vector<SensorInfo> records;
};

} // namespace Operations
