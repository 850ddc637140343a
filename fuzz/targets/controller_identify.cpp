// The BMIC answers a controller's description is decoded from: identify
// controller, feature pages, subsystem information, cache configuration and
// controller parameters, published onto one controller. The input: two bytes
// of maximum logical and two of maximum physical drives, then the answers
// (see answerStream.h), each in a buffer of exactly the length it gives.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <vector>

#include "fuzz/answerStream.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace fuzz_controller_identify {

// One answer of at most 2 KiB, kept in a buffer of its own length.
std::vector<std::uint8_t> nextAnswer(cpfuzz::AnswerStream& stream) {
    std::vector<std::uint8_t> answer(2048);
    std::uint32_t written = 0;
    stream.next(answer.data(), static_cast<std::uint32_t>(answer.size()), written);
    answer.resize(written);
    return answer;
}

Operations::AnswerView viewOf(const std::vector<std::uint8_t>& answer) {
    return Operations::AnswerView(answer.empty() ? nullptr : answer.data(), answer.size());
}

} // namespace fuzz_controller_identify

CP_FUZZ_TARGET(controller_identify) {
    namespace F = fuzz_controller_identify;
    if (size < 4)
        return 0;
    const std::uint16_t maxLogical = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    const std::uint16_t maxPhysical = static_cast<std::uint16_t>(data[2] | data[3] << 8);
    cpfuzz::DebugLogShare debugLog(size);
    cpfuzz::AnswerStream stream(data + 4, size - 4);
    const auto identify = F::nextAnswer(stream);
    const auto features = F::nextAnswer(stream);
    const auto subsystem = F::nextAnswer(stream);
    const auto cache = F::nextAnswer(stream);
    const auto parameters = F::nextAnswer(stream);
    const bool hasFeatures = !features.empty();

    Schema::ArrayController controller("fuzz", maxLogical, maxPhysical, "K");
    Operations::PublishIdentifyControllerInfo(controller, F::viewOf(identify), F::viewOf(features),
                                              hasFeatures);
    Operations::PublishFeaturePageAttributes(controller, F::viewOf(identify), F::viewOf(features),
                                             hasFeatures);
    Operations::PublishSubsystemInformation(controller, F::viewOf(subsystem));
    Operations::PublishCacheInfo(controller, F::viewOf(cache), F::viewOf(identify),
                                 F::viewOf(subsystem), F::viewOf(features), hasFeatures);
    Operations::PublishBackupPowerStatus(controller, F::viewOf(cache));
    Operations::PublishControllerParameters(controller, F::viewOf(identify), F::viewOf(parameters),
                                            F::viewOf(subsystem), F::viewOf(features), hasFeatures);
    for (unsigned page = 0; page < 256; page += 17)
        (void)Operations::FindFeaturePage(F::viewOf(features), static_cast<std::uint8_t>(page), 0);
    return 0;
}
