/*
 * Reports the controller's identify-LED state. visit hands the controller to ReadLEDInfo, which
 * senses the maintenance data past the cache and checks that the timing fields and identify bytes
 * lie inside the answer. It then publishes the durations and the identifying drives on the result.
 * The helpers check every read against the answer's size first, so short or absent data yields 0
 * or a failure rather than a read past the end.
 */
#include "projects/ZIVOZUDIZO/operations/readdeviceledinfo.h"

#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;

void LedInfoPublish(Core::OperationReturn& result, const char* name, const std::string& text) {
    Core::AttributePublisher::PublishNonEmpty(
        result, Core::Attribute(name, Core::AttributeValue(text)), false);
}

} // namespace

namespace MaintenanceData {

// Builds the value from the highest byte down, so bytes 10 27 00 00 at `at` give 0x2710, that is
// 10000.
std::uint32_t ReadField(const unsigned char* data, std::uint64_t size, std::uint64_t at,
                        unsigned width) {
    if (data == nullptr || !Inside(size, at, width)) {
        return 0;
    }
    std::uint32_t value = 0;
    for (unsigned i = width; i-- > 0;) {
        value = (value << 8) | data[at + i];
    }
    return value;
}

std::uint64_t ExtendedOffset(const unsigned char* data, std::uint64_t size) {
    return ReadField(data, size, kExtendedOffsetField, 2);
}

bool Inside(std::uint64_t size, std::uint64_t at, std::uint64_t count) {
    // Compares against size - at instead of at + count, so a large count cannot wrap; size 300, at
    // 264, count 2 holds since 2 <= 36.
    return at <= size && count <= size - at;
}

bool IdentifyOffset(const unsigned char* data, std::uint64_t size, std::uint64_t drives,
                    std::uint64_t& offset) {
    // For 256 drives with 512 held at 264, the 256 bytes from 512 need an answer of at least 768
    // bytes; for 128 drives, the bytes from 8 need 136.
    offset = drives > kFixedFormDrives ? ExtendedOffset(data, size) : kFixedIdentifyOffset;
    return data != nullptr && offset != 0 && Inside(size, offset, drives);
}

bool Sense(BMICDevice& access, SenseMaintenance& command, Core::OperationReturn& result) {
    command.SetBypassCache(true);
    command.SetNoCacheStore(true);
    return ExecuteCommand(command, access, result);
}

void ReadLEDInfo(BMICDevice& access, Core::OperationReturn& result) {
    SenseMaintenance command;
    if (!Sense(access, command, result)) {
        return;
    }
    const Common::copy_ptr<_MAINTENANCE_OPERATION> answer = command.dataBuffer;
    const unsigned char* data = answer.Bytes();
    const std::uint64_t size = answer.Size();
    std::uint64_t offset = 0;
    // The elapsed field at 4 ends last of the two timing fields, so this check also covers the
    // duration at 0.
    if (!Inside(size, kElapsedOffset, 4) ||
        !IdentifyOffset(data, size, access.GetMaxPhysicalDrives(), offset)) {
        LedInfoPublish(result, QM::ATTR_NAME_STATUS, QM::ATTR_VALUE_STATUS_FAILURE);
        return;
    }
    MaintenanceDriveBytes identify(access, answer);
    const std::uint32_t duration = ReadField(data, size, kDurationOffset, 4);
    LedInfoPublish(result, AC::ATTR_NAME_IDENTIFY_ORIGINAL_DURATION, Common::ToString(duration));
    if (duration != 0) {
        LedInfoPublish(result, AC::ATTR_NAME_IDENTIFY_ELAPSED_DURATION,
                       Common::ToString(ReadField(data, size, kElapsedOffset, 4)));
    }
    std::uint64_t count = 0;
    std::string numbers;
    const unsigned char* bytes = identify.GetData();
    // Each non-zero byte marks its index as an identifying drive. Non-zero bytes at 2 and 5 give a
    // count of 2 and the numbers "2,5"; no such bytes give a count of 0 and empty numbers.
    for (std::uint64_t drive = 0; bytes != nullptr && drive < identify.GetSize(); ++drive) {
        if (bytes[drive] == 0) {
            continue;
        }
        ++count;
        if (!numbers.empty()) {
            numbers += ',';
        }
        numbers += Common::ToString(drive);
    }
    LedInfoPublish(result, AC::ATTR_NAME_NUM_DEVICES_IDENTIFYING, Common::ToString(count));
    LedInfoPublish(result, AC::ATTR_NAME_IDENTIFYING_DEVICE_NUMBERS, numbers);
}

} // namespace MaintenanceData

ReadDeviceLEDInfo::ReadDeviceLEDInfo() : Core::DeviceOperation(7) {}

ReadDeviceLEDInfo::~ReadDeviceLEDInfo() = default;

Core::OperationReturn ReadDeviceLEDInfo::visit(Schema::ArrayController& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    MaintenanceData::ReadLEDInfo(device, result);
    return result;
}

std::string ReadDeviceLEDInfo::GetOperationName() {
    return AC::OPERATION_READ_DEVICE_LED_INFO;
}

int ReadDeviceLEDInfo::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> ReadDeviceLEDInfo::pFilterImpl() {
    class ReadDeviceLEDInfoFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // A pending activation does not stop a read.
            return FilterOFAStatus(0).Evaluate(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadDeviceLEDInfoFilter());
}

} // namespace Operations
