/*
 * Reads the sensor records of an array controller once, inside either constructor, by sending
 * SenseSensorInfoTemps and copying each fixed-size record out of the answer buffer. Later lookups
 * only index those copies and send nothing.
 */
#include "projects/ZIVOZUDIZO/operations/sensordata.h"

#include <cstring>

#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"

namespace Operations {

namespace {
// The answer starts with a 32-bit sensor count.
constexpr std::size_t kCountField = 0;
// The records follow back to back from byte 12, each kRecordSize bytes long.
constexpr std::size_t kFirstRecord = 12;
} // namespace

SensorData::SensorData(Common::shared_ptr<Core::Device> device)
    : controller(dynamic_cast<Schema::ArrayController*>(device.get())), count(0), records() {
    if (controller != nullptr)
        ReadSensors();
}

SensorData::SensorData(Schema::ArrayController& device) : controller(&device), count(0), records() {
    ReadSensors();
}

SensorData::~SensorData() = default;

const SensorData::SensorInfo* SensorData::GetSensorInfo(std::uint32_t index) const {
    // The bound is the vector size, which equals the count once a read has finished.
    return index < records.size() ? &records[index] : nullptr;
}

void SensorData::ReadSensors() {
    SenseSensorInfoTemps command(1);
    Core::OperationReturn result;
    // A failed read leaves no sensors; its status stays in this local result.
    if (!ExecuteCommand(command, controller, result))
        return;
    const AnswerView answer(command.dataBuffer);
    const std::uint32_t reported = answer.U32(kCountField);
    // A count above what the record can hold is not trusted at all.
    if (reported > kMaxSensors)
        return;
    for (std::uint32_t i = 0; i < reported; ++i) {
        SensorInfo record;
        std::memset(record.bytes, 0, sizeof(record.bytes));
        // For example, record 2 starts at 12 + 2 * 47 = 106.
        const std::size_t at = kFirstRecord + i * kRecordSize;
        for (std::size_t k = 0; k < kRecordSize; ++k)
            record.bytes[k] = answer.U8(at + k);
        records.push_back(record);
    }
    // The count is set only after every record has been copied, so on each early return it stays
    // 0.
    count = reported;
}

} // namespace Operations
