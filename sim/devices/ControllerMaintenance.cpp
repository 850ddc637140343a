/*
 * Holds a controller's maintenance record as one byte vector and serves it to the host. The
 * constructor lays the record out from `controller.maintenance`: the identify duration at 0, the
 * elapsed duration at 4, one identify byte per drive, the extended offset at 264 and the size at
 * 268. answer returns the whole record for 0x26/0x17 reads. For 0x27/0x16 writes it takes back
 * only the durations and the identify bytes. save compares the record with the copy made at load
 * and writes the changed values back as JSON.
 */
#include "sim/devices/ControllerMaintenance.h"

#include <nlohmann/json.hpp>

#include "sim/devices/BmicAnswers.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace sim {
namespace devices {

namespace {

// Reads arrive as opcode 0x26 with CDB byte 6 = 0x17 and writes as 0x27 with byte 6 = 0x16; both
// carry their transfer length big-endian in CDB bytes 7 and 8.
constexpr std::uint8_t kMaintenanceRead = 0x26;
constexpr std::uint8_t kMaintenanceWrite = 0x27;
constexpr std::uint8_t kSenseMaintenance = 0x17;
constexpr std::uint8_t kSetMaintenance = 0x16;
// Up to 128 drives the identify bytes start at 8, so 128 drives end at 136, below the fixed fields
// at 264 and 268.
constexpr std::size_t kNarrowArea = 8;
constexpr std::size_t kNarrowDrives = 128;
constexpr std::size_t kNarrowAreaSize = 256;
constexpr std::size_t kExtendedOffsetField = 264;
constexpr std::size_t kSizeField = 268;
constexpr std::size_t kDefaultSize = 512;

// Stores the low `width` bytes of v little-endian from `at`; the caller keeps at + width inside
// the vector.
void putMaintenance(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getMaintenance32(const std::vector<std::uint8_t>& in, std::size_t at) {
    return std::uint32_t(in[at]) | std::uint32_t(in[at + 1]) << 8 |
           std::uint32_t(in[at + 2]) << 16 | std::uint32_t(in[at + 3]) << 24;
}

} // namespace

ControllerMaintenance::ControllerMaintenance(const Fields& controller, std::size_t maxPhysical)
    : drives(maxPhysical) {
    present = controller.given("maintenance");
    if (!present)
        return;
    const Fields f = controller.child("maintenance");
    // Above 128 drives the bytes lie past the fixed fields, where 264 says.
    const bool wide = drives > kNarrowDrives;
    extended =
        static_cast<std::size_t>(f.number("extendedOffset", wide ? kDefaultSize : 0, 0xFFFF));
    if (wide && extended == 0)
        f.fail("extendedOffset", "must not be 0 for a controller of more than 128 drives");
    if (extended != 0 && extended < kFixedSize)
        f.fail("extendedOffset", "must lie past the fixed fields (272 or more)");
    area = wide ? extended : kNarrowArea;
    // For 200 drives with the default offset 512, end is 712 and the size defaults to max(512,
    // 712) = 712. A narrow controller without an offset needs only the 272 fixed bytes and
    // defaults to 512.
    const std::size_t end = std::max(kFixedSize, extended ? extended + drives : 0);
    const std::size_t size =
        static_cast<std::size_t>(f.number("size", std::max(kDefaultSize, end), 0x10000));
    if (size < end)
        f.fail("size", "must hold the identify bytes (" + std::to_string(end) + " bytes or more)");
    record.assign(size, 0);
    putMaintenance(record, 0,
                   static_cast<std::uint32_t>(f.number("identifyDuration", 0, 0xFFFFFFFFu)), 4);
    putMaintenance(record, 4,
                   static_cast<std::uint32_t>(f.number("elapsedDuration", 0, 0xFFFFFFFFu)), 4);
    putMaintenance(record, kExtendedOffsetField, static_cast<std::uint32_t>(extended), 2);
    putMaintenance(record, kSizeField, static_cast<std::uint32_t>(size), 4);
    static const nlohmann::json kNone = nlohmann::json::array();
    const nlohmann::json& list =
        f.json().contains("identifying") ? f.json().at("identifying") : kNone;
    if (!list.is_array())
        f.fail("identifying", "must be a list of drive numbers");
    // A number listed twice just sets the same byte again.
    for (const nlohmann::json& n : list) {
        if (!n.is_number_unsigned() || n.get<std::uint64_t>() >= drives)
            f.fail("identifying",
                   "must list drive numbers below the controller's " + std::to_string(drives));
        const std::size_t number = static_cast<std::size_t>(n.get<std::uint64_t>());
        record[area + number] = 1;
        // A narrow controller that also gives an offset keeps a second copy of each identify byte
        // at that offset.
        if (!wide && extended)
            record[extended + number] = 1;
    }
    // The copy taken at load lets save tell whether any write changed the record.
    loaded = record;
}

bool ControllerMaintenance::answer(const ScsiCommand& c, ScsiOutcome& outcome) {
    if (!present || !BmicAnswers::isControllerCommand(c))
        return false;
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    if (c.cdb[0] == kMaintenanceRead && c.cdb[6] == kSenseMaintenance) {
        outcome = ScsiDevice::dataIn(c, record, length);
        return true;
    }
    if (c.cdb[0] != kMaintenanceWrite || c.cdb[6] != kSetMaintenance)
        return false;
    // The whole record comes back, changed: the controller takes the
    // durations and the identify bytes where it keeps them, and keeps its
    // own layout fields.
    if (!c.dataOut || !c.data || length != c.dataLength || length != record.size()) {
        // A write without data out, or whose length differs from the CDB or from the record size,
        // is refused and changes nothing.
        outcome = ScsiDevice::checkCondition(0x05, 0x24, 0);
        return true;
    }
    // Only the two durations and the identify bytes are taken; the layout fields at 264 and 268
    // and all other bytes keep the controller's values.
    std::memcpy(record.data(), c.data, 8);
    std::memcpy(record.data() + area, c.data + area, drives);
    // The mirror at the offset is refreshed from the incoming bytes at `area`, not from the
    // incoming bytes at the offset.
    if (extended && area != extended)
        std::memcpy(record.data() + extended, c.data + area, drives);
    outcome = ScsiOutcome();
    outcome.transferred = length;
    return true;
}

std::uint32_t ControllerMaintenance::duration() const {
    return getMaintenance32(record, 0);
}

std::uint32_t ControllerMaintenance::elapsed() const {
    return getMaintenance32(record, 4);
}

// Returns, in ascending order, the numbers of the drives whose byte at `area` is nonzero.
std::vector<std::uint64_t> ControllerMaintenance::identifying() const {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < drives; ++i)
        if (record[area + i] != 0)
            out.push_back(i);
    return out;
}

void ControllerMaintenance::save(nlohmann::json& controller) const {
    // Nothing is written until a write leaves the record different from the load; then all three
    // keys are rewritten together.
    if (!present || record == loaded)
        return;
    nlohmann::json& m = controller["maintenance"];
    m["identifyDuration"] = duration();
    m["elapsedDuration"] = elapsed();
    m["identifying"] = identifying();
}

} // namespace devices
} // namespace sim
