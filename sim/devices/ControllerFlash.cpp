/*
 * Models the controller's two ROM images, the flash that fills them and, with an `ofa` object,
 * online firmware activation. A flash is a run of collect writes (0xD2) numbered i of n, followed
 * by a flash write (0xF7). When every part arrived and the total bytes equal `imageSize`, the
 * flash puts `newVersion` into the image that is not running and chooses it for the next start.
 * `running` is the image in use and `next` the one that startChosenImage switches to on a soft
 * reset, a restart or an activation. save writes back only what moved since load.
 */
#include "sim/devices/ControllerFlash.h"

#include "sim/devices/BmicAnswers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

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
constexpr std::uint8_t kToggleActiveRom = 0xFC;
constexpr std::uint8_t kSoftReset = 0x40;
// The request words (sub-commands) of 0xD4.
constexpr std::uint32_t kValidate = 1;
constexpr std::uint32_t kInitiate = 2;
constexpr std::uint32_t kStatus = 3;
constexpr std::uint32_t kAbort = 4;
constexpr std::uint32_t kActivationSoftReset = 5;
constexpr std::size_t kActivationAnswerSize = 16;
// Initiate status codes.
constexpr std::uint8_t kDelaying = 251;
constexpr std::uint8_t kLastAborted = 252;
constexpr std::uint8_t kPending = 253;
constexpr std::uint8_t kLastFailed = 254;
constexpr std::uint8_t kNotRunning = 255;
// Refusal reasons: bits 0-7 are answer byte 1, bits 8-15 byte 2.
constexpr std::uint16_t kReasonNotEnabled = 0x0001;
constexpr std::uint16_t kReasonUnsupportedFeature = 0x0008;
constexpr std::uint16_t kReasonUndefined = 0x0200;
constexpr std::uint16_t kReasonRunning = 0x0400;
// Abort refusals (answer byte 1).
constexpr std::uint8_t kAbortNotEnabled = 1;
constexpr std::uint8_t kAbortNotRunning = 2;
constexpr std::uint8_t kAbortCannot = 3;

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
                                 const std::string& pendingFirmware) {
    const Fields f = controller.child("flash");
    imageSize = f.number("imageSize", 0, 0xFFFFFFFFu);
    newVersion = f.text("newVersion");
    if (newVersion.size() > 32)
        f.fail("newVersion", "must be at most 32 characters");
    const std::string active = f.text("activeImage", "A");
    if (active != "A" && active != "B")
        f.fail("activeImage", "must be \"A\" or \"B\"");
    // Image index 0 is A and 1 is B.
    running = active == "B" ? 1 : 0;
    loadedRunning = running;
    recoveryRom = f.flag("recoveryRom", true);
    const std::string other = f.text("otherImage");
    if (other.size() > 32)
        f.fail("otherImage", "must be at most 32 characters");
    images[running] = firmware;
    // A pending version is what the other image holds, chosen for the next
    // start.
    images[1 - running] = pendingFirmware.empty() ? other : pendingFirmware;
    // `next` differs from `running` only when a pending firmware is given.
    next = pendingFirmware.empty() ? running : 1 - running;
    loadedImages[0] = images[0];
    loadedImages[1] = images[1];

    if (!controller.given("ofa"))
        return;
    modelsActivation = true;
    const Fields o = controller.child("ofa");
    // The status defaults to 255, not running.
    activation.status = static_cast<std::uint8_t>(o.number("status", 255, 0xFF));
    activation.percent = static_cast<std::uint8_t>(o.number("percentComplete", 0, 0xFF));
    activation.delaySet = static_cast<std::uint16_t>(o.number("delaySet", 0, 0xFFFF));
    activation.delayRemaining = static_cast<std::uint16_t>(o.number("delayRemaining", 0, 0xFFFF));
    fileRefusal = static_cast<std::uint16_t>(o.number("refusalReasons", 0, 0xFFFF));
    loadedActivation = activation;
    std::vector<std::uint8_t> page;
    // Byte 1 of feature page 14, subpage 6 must have bits 0 and 1 set to enable activation, and
    // bit 2 for soft reset: 0x07 enables both, 0x03 activation only. A missing or too-short page
    // leaves both flags as initialized.
    if (BmicAnswers::featurePage(controller, 14, 6, page) && page.size() >= 2) {
        activationEnabled = (page[1] & 0x03) == 0x03;
        softResetSupported = (page[1] & 0x04) != 0;
    }
}

std::string ControllerFlash::pendingFirmware() const {
    // Empty when no other image is chosen for the next start.
    return next != running ? images[next] : std::string();
}

std::uint8_t ControllerFlash::romFlags() const {
    // Bit 0 is set when image B runs, bit 4 when there is no recovery ROM.
    return static_cast<std::uint8_t>((running == 1 ? 0x01 : 0) | (recoveryRom ? 0 : 0x10));
}

void ControllerFlash::discard() {
    count = 0;
    received = 0;
    bytes = 0;
}

void ControllerFlash::startChosenImage() {
    running = next;
    // A start ends whatever activation was under way.
    if (activationActive())
        activation = Activation();
    // The delays are cleared even when a last-aborted or last-failed status is kept.
    activation.delaySet = 0;
    activation.delayRemaining = 0;
}

bool ControllerFlash::takeCollected(std::uint64_t& size) {
    // Whole only when at least one part arrived and the last part numbered the count; the collect
    // buffer is emptied either way.
    const bool whole = count != 0 && received == count;
    size = bytes;
    discard();
    return whole;
}

void ControllerFlash::restart() {
    startChosenImage();
    discard();
}

bool ControllerFlash::activationActive() const {
    // Delaying, pending, and any status other than not running, last aborted or last failed,
    // including one given by the file, count as under way.
    return activation.status != kNotRunning && activation.status != kLastAborted &&
           activation.status != kLastFailed;
}

std::uint16_t ControllerFlash::activationRefusal(bool softReset) const {
    std::uint16_t reasons = fileRefusal;
    if (!activationEnabled)
        reasons |= kReasonNotEnabled;
    if (softReset && !softResetSupported)
        reasons |= kReasonUnsupportedFeature;
    if (activationActive())
        reasons |= kReasonRunning;
    // An activation needs an image chosen for the next start; a soft reset
    // restarts whatever is chosen.
    if (!softReset && next == running)
        reasons |= kReasonUndefined;
    return reasons;
}

ScsiOutcome ControllerFlash::answerActivation(const ScsiCommand& c) {
    const std::uint32_t word = Word(c);
    const bool read = c.cdb[0] == kControllerFlashBmicRead;
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    std::vector<std::uint8_t> answer(kActivationAnswerSize, 0);
    const auto refuse = [&](std::uint16_t reasons) {
        answer[0] = 1;
        answer[1] = static_cast<std::uint8_t>(reasons);
        answer[2] = static_cast<std::uint8_t>(reasons >> 8);
    };
    if (read && word == kStatus) {
        answer[0] = activation.status;
        answer[1] = activation.percent;
        answer[2] = static_cast<std::uint8_t>(activation.delaySet);
        answer[3] = static_cast<std::uint8_t>(activation.delaySet >> 8);
        answer[4] = static_cast<std::uint8_t>(activation.delayRemaining);
        answer[5] = static_cast<std::uint8_t>(activation.delayRemaining >> 8);
        // Each read is a tick of the delay: it runs down, the initiation
        // waits one read as pending, then the chosen image starts.
        if (activation.status == kDelaying) {
            if (activation.delayRemaining > 0)
                --activation.delayRemaining;
            if (activation.delayRemaining == 0)
                activation.status = kPending;
        } else if (activation.status == kPending) {
            startChosenImage();
            activation = Activation();
        }
        return ScsiDevice::dataIn(c, answer, length);
    }
    if (read && word == kValidate) {
        const std::uint16_t reasons = activationRefusal(false);
        if (reasons)
            refuse(reasons);
        return ScsiDevice::dataIn(c, answer, length);
    }
    // Reads other than status or validate, and unknown request words, get ILLEGAL REQUEST.
    if (read || (word != kInitiate && word != kAbort && word != kActivationSoftReset))
        return ScsiDevice::checkCondition(0x05, 0x24, 0); // no such request
    // Every write needs at least 2 bytes of buffer, since an initiate reads its delay from bytes 0
    // and 1.
    const std::uint32_t size = std::min(length, c.dataLength);
    if (!c.data || size < 2)
        return Refused();
    if (word == kInitiate) {
        // The delay is little-endian and counts status reads: 0A 00 means 10.
        const std::uint16_t delay = static_cast<std::uint16_t>(c.data[0] | c.data[1] << 8);
        const std::uint16_t reasons = activationRefusal(false);
        if (reasons) {
            refuse(reasons);
        } else if (delay == 0) {
            startChosenImage();
            activation = Activation();
        } else {
            activation = Activation();
            activation.status = kDelaying;
            activation.delaySet = delay;
            activation.delayRemaining = delay;
        }
    } else if (word == kAbort) {
        // Only a delaying or pending activation can be aborted; it then reports last aborted.
        if (!activationEnabled) {
            answer[0] = 1;
            answer[1] = kAbortNotEnabled;
        } else if (activation.status == kDelaying || activation.status == kPending) {
            activation = Activation();
            activation.status = kLastAborted;
        } else if (activationActive()) {
            answer[0] = 1;
            answer[1] = kAbortCannot;
        } else {
            answer[0] = 1;
            answer[1] = kAbortNotRunning;
        }
    } else {
        const std::uint16_t reasons = activationRefusal(true);
        if (reasons)
            refuse(reasons);
        else
            startChosenImage();
    }
    // The answer comes back in the buffer the request brought.
    const std::size_t n = std::min<std::size_t>(size, answer.size());
    std::memset(c.data, 0, size);
    std::memcpy(c.data, answer.data(), n);
    ScsiOutcome o;
    o.transferred = size;
    return o;
}

bool ControllerFlash::answer(const ScsiCommand& c, const BmicAnswers& bmic, ScsiOutcome& outcome) {
    if (!BmicAnswers::isControllerCommand(c))
        return false;
    const std::uint8_t opcode = c.cdb[6];
    const bool write = c.cdb[0] == kControllerFlashBmicWrite;
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    // Pause and resume are accepted with no effect.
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
        // The part count comes from CDB bytes 2 (high) and 4 (low), and the part number from bytes
        // 3 (high) and 5 (low): bytes 00 00 03 01 mean part 1 of 3.
        const std::uint32_t n = (word >> 16 & 0xFF00) | (word >> 8 & 0xFF);
        const std::uint32_t i = (word >> 8 & 0xFF00) | (word & 0xFF);
        // Parts must arrive as 1, 2, 3 and so on, never beyond the count, and the count must not
        // change after the first part. Any break, or an empty part, discards everything collected.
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
        // The image goes into the ROM image that does not run, which the
        // next start then runs.
        images[1 - running] = newVersion;
        // The flashed image becomes the one chosen for the next start.
        next = 1 - running;
        outcome = ScsiOutcome();
        return true;
    }
    if (write && opcode == kToggleActiveRom) {
        if (!recoveryRom) {
            outcome = ScsiDevice::checkCondition(0x05, 0x20, 0); // one image only
        } else if (images[1 - running].empty()) {
            outcome = ScsiDevice::checkCondition(0x05, 0x24, 0); // nothing to start there
        } else {
            // Toggling flips the choice between the running image and the other one.
            next = next == running ? 1 - running : running;
            outcome = ScsiOutcome();
        }
        return true;
    }
    if (write && opcode == kSoftReset) {
        startChosenImage();
        discard();
        outcome = ScsiOutcome();
        return true;
    }
    if (!write && opcode == kSecurityUpdate) {
        // A security update read is answered by its BMIC entry, or else 128 zero bytes.
        outcome = bmic.answer(c);
        if (outcome.status != kScsiGood) {
            // No entry: the controller accepts the image (all zeros).
            outcome = ScsiDevice::dataIn(c, std::vector<std::uint8_t>(128, 0), length);
        }
        return true;
    }
    // With an `ofa` object, every 0xD4 request is handled by answerActivation, before the fallback
    // below.
    if (opcode == kOnlineActivation && modelsActivation) {
        outcome = answerActivation(c);
        return true;
    }
    // Without `ofa`, only initiate and soft reset are answered here, from the file's entry. Other
    // 0xD4 requests return false.
    if (write && opcode == kOnlineActivation &&
        (Word(c) == kInitiate || Word(c) == kActivationSoftReset)) {
        // The answer comes back in the buffer: the file's entry, else zeros.
        if (c.data && c.dataLength)
            std::memset(c.data, 0, c.dataLength);
        outcome = bmic.answer(c);
        // The buffer was zeroed first, so a write with no entry leaves byte 0 at 0 and starts the
        // chosen image.
        if (outcome.status == kScsiGood && c.data && c.dataLength && c.data[0] == 0)
            startChosenImage();
        return true;
    }
    return false;
}

void ControllerFlash::save(nlohmann::json& controller) const {
    saveRevision(controller, "identify", "firmwareVersion", firmware());
    saveRevision(controller, "identify", "pendingFirmwareVersion", pendingFirmware());
    // The images are written only where a flash, a start or a toggle moved
    // them, so that a file that states only versions keeps doing so.
    if (running != loadedRunning || images[0] != loadedImages[0] ||
        images[1] != loadedImages[1]) {
        controller["flash"]["activeImage"] = running == 1 ? "B" : "A";
        controller["flash"]["otherImage"] = images[1 - running];
    }
    // The activation state is written only when it differs from what was loaded.
    if (modelsActivation && activation != loadedActivation) {
        nlohmann::json& o = controller["ofa"];
        o["status"] = activation.status;
        o["percentComplete"] = activation.percent;
        o["delaySet"] = activation.delaySet;
        o["delayRemaining"] = activation.delayRemaining;
    }
}

} // namespace devices
} // namespace sim
