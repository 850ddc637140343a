#include "sim/devices/ControllerFlash.h"

#include "sim/devices/BmicAnswers.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace devices {

namespace {

constexpr std::uint8_t kControllerFlashBmicRead = 0x26;
constexpr std::uint8_t kControllerFlashBmicWrite = 0x27;
constexpr std::uint8_t kPause = 0x98;
constexpr std::uint8_t kResume = 0x99;
constexpr std::uint8_t kCollect = 0xD2;
constexpr std::uint8_t kFreeCollected = 0xD3;
constexpr std::uint8_t kOnlineActivation = 0xD4;
constexpr std::uint8_t kSecurityUpdate = 0xE3;
constexpr std::uint8_t kFlash = 0xF7;
constexpr std::uint32_t kInitiate = 2;
constexpr std::uint32_t kSoftReset = 5;

// ILLEGAL REQUEST, invalid field in parameter list.
ScsiOutcome Refused() {
    return ScsiDevice::checkCondition(0x05, 0x26, 0);
}

std::uint32_t Word(const ScsiCommand& c) {
    return (std::uint32_t(c.cdb[2]) << 24) | (std::uint32_t(c.cdb[3]) << 16) |
           (std::uint32_t(c.cdb[4]) << 8) | c.cdb[5];
}

} // namespace

ControllerFlash::ControllerFlash(const Fields& controller, const std::string& firmware,
                                 const std::string& pendingFirmware)
    : current(firmware), pending(pendingFirmware) {
    const Fields f = controller.child("flash");
    imageSize = f.number("imageSize", 0, 0xFFFFFFFFu);
    newVersion = f.text("newVersion");
    if (newVersion.size() > 32)
        f.fail("newVersion", "must be at most 32 characters");
}

void ControllerFlash::discard() {
    count = 0;
    received = 0;
    bytes = 0;
}

void ControllerFlash::activate() {
    if (!pending.empty()) {
        current = pending;
        pending.clear();
    }
}

bool ControllerFlash::takeCollected(std::uint64_t& size) {
    const bool whole = count != 0 && received == count;
    size = bytes;
    discard();
    return whole;
}

void ControllerFlash::restart() {
    activate();
    discard();
}

bool ControllerFlash::answer(const ScsiCommand& c, const BmicAnswers& bmic, ScsiOutcome& outcome) {
    if (!BmicAnswers::isControllerCommand(c))
        return false;
    const std::uint8_t opcode = c.cdb[6];
    const bool write = c.cdb[0] == kControllerFlashBmicWrite;
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    if (write && (opcode == kPause || opcode == kResume)) {
        outcome = ScsiOutcome();
        return true;
    }
    if (write && opcode == kFreeCollected) {
        discard();
        outcome = ScsiOutcome();
        return true;
    }
    if (write && opcode == kCollect) {
        const std::uint32_t word = Word(c);
        const std::uint32_t n = (word >> 16 & 0xFF00) | (word >> 8 & 0xFF);
        const std::uint32_t i = (word >> 8 & 0xFF00) | (word & 0xFF);
        const bool inOrder = i == received + 1 && i <= n && (received == 0 || n == count);
        const std::uint32_t size = std::min(length, c.dataLength);
        if (!inOrder || size == 0) {
            discard();
            outcome = Refused();
            return true;
        }
        count = n;
        received = i;
        bytes += size;
        outcome = ScsiOutcome();
        outcome.transferred = size;
        return true;
    }
    if (write && opcode == kFlash) {
        const bool whole = count != 0 && received == count && imageSize != 0 &&
                           bytes == imageSize && !newVersion.empty();
        discard();
        if (!whole) {
            outcome = Refused();
            return true;
        }
        pending = newVersion;
        outcome = ScsiOutcome();
        return true;
    }
    if (!write && opcode == kSecurityUpdate) {
        outcome = bmic.answer(c);
        if (outcome.status != kScsiGood) {
            // No entry: the controller accepts the image (all zeros).
            outcome = ScsiDevice::dataIn(c, std::vector<std::uint8_t>(128, 0), length);
        }
        return true;
    }
    if (write && opcode == kOnlineActivation && (Word(c) == kInitiate || Word(c) == kSoftReset)) {
        // The answer comes back in the buffer: the file's entry, else zeros.
        if (c.data && c.dataLength)
            std::memset(c.data, 0, c.dataLength);
        outcome = bmic.answer(c);
        if (outcome.status == kScsiGood && c.data && c.dataLength && c.data[0] == 0)
            activate();
        return true;
    }
    return false;
}

void ControllerFlash::save(nlohmann::json& controller) const {
    saveRevision(controller, "identify", "firmwareVersion", current);
    saveRevision(controller, "identify", "pendingFirmwareVersion", pending);
}

} // namespace devices
} // namespace sim
