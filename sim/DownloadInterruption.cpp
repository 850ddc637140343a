/*
 * Simulates a firmware download that stops partway. Three countdowns, read from a faults object,
 * each count download segments, and command reports the first one to run out as a power loss, a
 * vanished device or a device that stops answering. Once absent or no-answer is reached, every
 * later command reports it, until restart clears the no-answer case. save writes the remaining
 * counts back into a JSON entry, and isDownloadSegment decides from a command block which commands
 * count as segments.
 */
#include "sim/DownloadInterruption.h"

#include "sim/Machine.h"

#include <nlohmann/json.hpp>

namespace sim {

namespace {

// A key that is left out leaves the countdown unarmed. A given key sets how many segments pass
// before it fires.
void arm(const Fields& faults, const char* key, bool& armed, std::uint64_t& left) {
    armed = faults.given(key);
    if (armed)
        left = faults.number(key, 0, 0xFFFFFFFFu);
}

} // namespace

DownloadInterruption::DownloadInterruption(const Fields& faults) {
    arm(faults, "stopAnsweringAfter", noAnswer.armed, noAnswer.left);
    arm(faults, "goneAfter", gone.armed, gone.left);
    arm(faults, "powerLossAfter", power.armed, power.left);
}

bool DownloadInterruption::take(Countdown& c) {
    if (!c.armed || c.fired)
        return false;
    // Example: a count of 2 lets two segments pass (2 to 1, then 1 to 0) and fires on the third. A
    // fired countdown never fires again.
    if (c.left == 0) {
        c.fired = true;
        return true;
    }
    --c.left;
    return false;
}

DownloadInterruption::Effect DownloadInterruption::command(bool segment) {
    if (state != Effect::none)
        return state;
    if (!segment)
        return Effect::none;
    // Every countdown counts the segment; the first to run out wins.
    const bool cut = take(power);
    const bool pulled = take(gone);
    const bool hung = take(noAnswer);
    // Power loss comes first and does not set state, so the next command is judged afresh.
    if (cut) {
        Machine::instance().losePower();
        return Effect::powerLost;
    }
    // When both fire on the same segment, absent outranks no-answer.
    if (pulled)
        state = Effect::absent;
    else if (hung)
        state = Effect::noAnswer;
    return state;
}

// Only a device that stopped answering recovers on restart; an absent one stays absent.
void DownloadInterruption::restart() {
    if (state == Effect::noAnswer)
        state = Effect::none;
}

void DownloadInterruption::saveCountdown(nlohmann::json& entry, const char* key,
                                         const Countdown& c) {
    if (!c.armed)
        return;
    auto faults = entry.find("faults");
    // An unfired countdown is saved with its remaining count, and the faults object is created if
    // needed.
    if (!c.fired) {
        entry["faults"][key] = c.left;
        return;
    }
    // A fired countdown has its key removed, so that after a reload it is unarmed.
    if (faults != entry.end() && faults->is_object())
        faults->erase(key);
}

void DownloadInterruption::save(nlohmann::json& entry) const {
    saveCountdown(entry, "stopAnsweringAfter", noAnswer);
    saveCountdown(entry, "goneAfter", gone);
    saveCountdown(entry, "powerLossAfter", power);
}

// Only data-out commands with a non-empty block count. Each case also checks that the block is
// long enough for the byte it reads.
bool isDownloadSegment(const std::uint8_t* cdb, std::uint32_t cdbLength, bool dataOut) {
    if (!dataOut || cdbLength == 0)
        return false;
    switch (cdb[0]) {
    case 0x3B: {
        if (cdbLength < 10)
            return false;
        const std::uint8_t mode = cdb[1] & 0x1F;
        // The mode is the low five bits of byte 1. Modes 4 to 7, 0x0D and 0x0E count as segments.
        return (mode >= 4 && mode <= 7) || mode == 0x0D || mode == 0x0E;
    }
    case 0xA1:
        return cdbLength >= 12 && cdb[9] == 0x92;
    case 0x85:
        return cdbLength >= 16 && cdb[14] == 0x92;
    case 0x27:
        return cdbLength >= 10 && cdb[6] == 0xD2;
    default:
        return false;
    }
}

} // namespace sim
