/*
 * Builds the SMP response frame for one request frame. Byte 0 is the response type, byte 1 echoes
 * the function, byte 2 holds the function result and byte 3 the response length in dwords. Frames
 * that are too short or not requests get "invalid frame", and functions other than REPORT GENERAL
 * get "unknown function". REPORT GENERAL returns the target's own bytes padded to whole dwords, or
 * a default frame carrying only the phy count.
 */
#include "sim/devices/SmpAnswers.h"

#include <algorithm>

namespace sim {
namespace devices {

namespace {

constexpr std::uint8_t kSmpRequest = 0x40;
constexpr std::uint8_t kSmpResponse = 0x41;
constexpr std::uint8_t kReportGeneral = 0x00;
constexpr std::uint8_t kAccepted = 0x00;
constexpr std::uint8_t kUnknownFunction = 0x01;
constexpr std::uint8_t kInvalidFrame = 0x02;

} // namespace

std::vector<std::uint8_t> answerSmp(const SmpTarget& target, const std::uint8_t* request,
                                    std::uint32_t length) {
    std::vector<std::uint8_t> frame(4, 0);
    frame[0] = kSmpResponse;
    // With fewer than two bytes there is no function byte, so byte 1 of the answer stays 0.
    if (length < 2 || request[0] != kSmpRequest) {
        frame[2] = kInvalidFrame;
        return frame;
    }
    frame[1] = request[1];
    if (request[1] != kReportGeneral) {
        frame[2] = kUnknownFunction;
        return frame;
    }
    if (!target.reportGeneral.empty()) {
        // The header's length counts whole dwords: pad the file's bytes.
        const std::size_t dwords = (target.reportGeneral.size() + 3) / 4;
        frame.resize(4 + dwords * 4, 0);
        frame[2] = kAccepted;
        frame[3] = static_cast<std::uint8_t>(dwords);
        std::copy(target.reportGeneral.begin(), target.reportGeneral.end(), frame.begin() + 4);
        return frame;
    }
    // The default answer starts again from 32 zero bytes; apart from the header, only the phy
    // count at byte 9 is set.
    frame.assign(32, 0);
    frame[0] = kSmpResponse;
    frame[1] = kReportGeneral;
    frame[2] = kAccepted;
    frame[3] = 6; // response length in dwords after the header
    frame[9] = target.phyCount;
    return frame;
}

} // namespace devices
} // namespace sim
