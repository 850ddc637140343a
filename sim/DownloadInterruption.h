#pragma once

#include "sim/MachineFields.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace sim {

// A firmware download cut short, decoded at load from a device's `faults`
// (schema-adapters.md, "Download interruptions"): after the device took a
// given number of download segments, the next one and every command after it
// get no answer (the device hangs), find no device (it was pulled), or the
// whole machine loses power. Each fires once; Machine::save() drops the key
// of one that fired and writes the count left of one that did not. Runs under
// the lock of whatever serialises the device's commands.
class DownloadInterruption {
public:
    enum class Effect { none, noAnswer, absent, powerLost };

    // Never interrupts.
    DownloadInterruption() = default;
    // Throws MachineError naming the key.
    explicit DownloadInterruption(const Fields& faults);

    // One command: segment is true for a piece of a firmware download. What
    // the command meets; powerLost also switches the machine off.
    Effect command(bool segment);
    // Whether the device is gone (it answers nothing, and its controller no
    // longer lists it).
    bool absent() const { return state == Effect::absent; }
    // The simulated reboot: a device that hung answers again; one that is
    // gone stays gone for this load.
    void restart();
    // Into the device's entry, for Machine::save().
    void save(nlohmann::json& entry) const;

private:
    struct Countdown {
        bool armed = false;
        bool fired = false;
        std::uint64_t left = 0;
    };
    // Counts one segment; true when the countdown runs out on it.
    static bool take(Countdown& c);
    static void saveCountdown(nlohmann::json& entry, const char* key, const Countdown& c);

    Countdown noAnswer, gone, power;
    Effect state = Effect::none;
};

// Whether a CDB carries a piece of a firmware download: WRITE BUFFER with
// data in a download mode (4 to 7, 0Dh, 0Eh), ATA PASS-THROUGH(12) or (16)
// of DOWNLOAD MICROCODE (92h), or a controller write (27h) of an image
// segment (D2h).
bool isDownloadSegment(const std::uint8_t* cdb, std::uint32_t cdbLength, bool dataOut);

} // namespace sim
