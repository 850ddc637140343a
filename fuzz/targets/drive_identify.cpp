// The BMIC answers a physical drive's description is decoded from: identify
// physical drive (exposure, extended drive data, statistics) and the NVMe
// health and extended health logs. The input: the answers (see
// answerStream.h), each in a buffer of exactly the length it gives.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <vector>

#include "fuzz/answerStream.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivepublishers.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace fuzz_drive_identify {

std::vector<std::uint8_t> nextDriveAnswer(cpfuzz::AnswerStream& stream) {
    std::vector<std::uint8_t> answer(4096);
    std::uint32_t written = 0;
    stream.next(answer.data(), static_cast<std::uint32_t>(answer.size()), written);
    answer.resize(written);
    return answer;
}

Operations::AnswerView driveViewOf(const std::vector<std::uint8_t>& answer) {
    return Operations::AnswerView(answer.empty() ? nullptr : answer.data(), answer.size());
}

} // namespace fuzz_drive_identify

CP_FUZZ_TARGET(drive_identify) {
    namespace F = fuzz_drive_identify;
    cpfuzz::DebugLogShare debugLog(size);
    cpfuzz::AnswerStream stream(data, size);
    const auto controllerIdentify = F::nextDriveAnswer(stream);
    const auto driveIdentify = F::nextDriveAnswer(stream);
    const auto health = F::nextDriveAnswer(stream);

    auto* arrayController = new Schema::ArrayController("fuzz", 64, 256, "K");
    Common::shared_ptr<Core::Device> controller(arrayController);
    Operations::PublishIdentifyControllerInfo(*arrayController, F::driveViewOf(controllerIdentify),
                                              Operations::AnswerView(), false);
    Schema::PhysicalDrive drive("fuzz-drive", 0, 0, 0);
    Operations::PublishDriveExposure(F::driveViewOf(driveIdentify), controller, drive);
    Operations::PublishExtendedDriveData(drive, F::driveViewOf(driveIdentify), controller);
    Operations::PublishMNPStatistics(controller, drive, F::driveViewOf(driveIdentify));
    Operations::PublishNVMeHealthLog(drive, F::driveViewOf(health));
    Operations::PublishNVMeExtendedHealthLog(drive, F::driveViewOf(health));
    return 0;
}
