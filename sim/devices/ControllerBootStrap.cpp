/*
 * Holds the 2048-byte boot-strap area, answers its BMIC read and write, and keeps the loaded copy
 * so save writes back only a changed area.
 */
#include "sim/devices/ControllerBootStrap.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

namespace sim {
namespace devices {

namespace {

constexpr std::uint8_t kBootStrapRead = 0x26;
constexpr std::uint8_t kBootStrapWrite = 0x27;
constexpr std::uint8_t kBootStrapCommand = 0x42;
constexpr std::uint8_t kBootStrapDevice = 0xD4;
constexpr std::uint8_t kBootStrapBus = 0x01;

// ILLEGAL REQUEST, invalid field in CDB.
ScsiOutcome BootStrapRefused() {
    return ScsiDevice::checkCondition(0x05, 0x24, 0);
}

} // namespace

ControllerBootStrap::ControllerBootStrap(const Fields& controller)
    : area(controller.hex("bootStrap", kSize)) {
    area.resize(kSize, 0);
    loaded = area;
}

bool ControllerBootStrap::answer(const ScsiCommand& c, ScsiOutcome& outcome) {
    // All five CDB fields must match, otherwise false lets other handlers take the command.
    if (c.cdbLength < 10 || (c.cdb[0] != kBootStrapRead && c.cdb[0] != kBootStrapWrite) ||
        c.cdb[6] != kBootStrapCommand || c.cdb[8] != kBootStrapDevice || c.cdb[9] != kBootStrapBus)
        return false;
    if (c.cdb[0] == kBootStrapRead) {
        // A read always returns the area from offset 0, up to kSize bytes.
        outcome = ScsiDevice::dataIn(c, area, static_cast<std::uint32_t>(kSize));
        return true;
    }
    // Little-endian: bytes 2 and 3 of 00 04 give offset 0x400 (1024).
    const std::size_t offset = c.cdb[2] | (std::size_t(c.cdb[3]) << 8);
    const std::size_t length = c.cdb[4] | (std::size_t(c.cdb[5]) << 8);
    // Nothing of a write that does not fit is stored.
    if (length == 0 || offset + length > kSize || !c.dataOut || c.data == nullptr ||
        c.dataLength < length) {
        outcome = BootStrapRefused();
        return true;
    }
    std::memcpy(area.data() + offset, c.data, length);
    outcome = ScsiOutcome();
    return true;
}

void ControllerBootStrap::save(nlohmann::json& controller) const {
    saveMemory(controller, "bootStrap", area, loaded);
}

} // namespace devices
} // namespace sim
