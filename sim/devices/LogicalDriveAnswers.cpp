#include "sim/devices/LogicalDriveAnswers.h"

#include <nlohmann/json.hpp>

#include "sim/devices/AnswerFields.h"

#include <string>

namespace sim {
namespace devices {

namespace {

constexpr std::uint8_t kLogicalDriveAnswersBmicRead = 0x26;
constexpr std::uint8_t kConfiguration = 0x50;
constexpr std::uint8_t kStatus = 0x12;
constexpr std::uint8_t kIdentify = 0x10;

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Raid {
    const char* name;
    std::uint8_t code;   // byte 12
    std::uint8_t layout; // byte 6
};

// The RAID levels a machine file may name, with their configuration codes;
// the fault-tolerance drive count (byte 14) follows from the data drives.
const Raid kRaids[] = {{"0", 0, 0}, {"4", 1, 0}, {"1", 2, 0},   {"10", 2, 0},
                       {"5", 3, 2}, {"6", 5, 2}, {"1ZEV", 6, 2}};

std::uint16_t faultToleranceDrives(const std::string& raid, std::size_t dataDrives) {
    if (raid == "1")
        return 1;
    if (raid == "10" || raid == "1ZEV")
        return static_cast<std::uint16_t>(dataDrives / 2);
    if (raid == "4" || raid == "5")
        return 1;
    if (raid == "6")
        return 2;
    return 0;
}

} // namespace

LogicalDriveAnswers::LogicalDriveAnswers(const Fields& adapter) : empty(1024, 0) {
    put32(empty, 256, 1024);
    for (const Fields& l : adapter.list("logicalDevices")) {
        if (l.flag("external", false))
            continue;
        const std::uint16_t number = static_cast<std::uint16_t>(l.number("lun", 0, 0xFFFF));
        Drive d;
        d.config.assign(1024, 0);
        d.status.assign(3584, 0);
        d.identify.assign(512, 0);
        put32(d.config, 256, 1024);
        put32(d.status, 1020, 3584);

        const std::string raid = l.text("raidLevel", "0");
        const Raid* level = nullptr;
        for (const Raid& r : kRaids)
            if (raid == r.name)
                level = &r;
        if (!level)
            l.fail("raidLevel", "is \"" + raid + "\"; known are 0, 1, 10, 4, 5, 6, 1ZEV");
        // The drive count at 10 and the 128-drive data map at 98.
        const std::vector<std::uint64_t> members = l.numbers(
            "dataDrives", l.has("dataDrives") ? l.json().at("dataDrives").size() : 0, 127);
        d.config[12] = level->code;
        d.config[6] = level->layout;
        put16(d.config, 14, faultToleranceDrives(raid, members.size()));
        put16(d.config, 10, static_cast<std::uint16_t>(members.size()));
        for (std::uint64_t m : members)
            d.config[98 + m / 8] |= static_cast<std::uint8_t>(1u << (m % 8));
        d.status[0] = static_cast<std::uint8_t>(l.number("status", 0, 0xFF));

        applyAnswerFields(l, "configFields", d.config);
        applyAnswerFields(l, "statusFields", d.status);
        applyAnswerFields(l, "labelFields", d.identify);
        if (!drives.emplace(number, std::move(d)).second)
            l.fail("lun", "is listed twice");
    }
}

bool LogicalDriveAnswers::answer(const ScsiCommand& c, ScsiOutcome& outcome) const {
    if (c.cdb[0] != kLogicalDriveAnswersBmicRead)
        return false;
    const std::uint8_t opcode = c.cdb[6];
    if (opcode != kConfiguration && opcode != kStatus && opcode != kIdentify)
        return false;
    const std::uint16_t number = static_cast<std::uint16_t>(c.cdb[1] | c.cdb[9] << 8);
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    const auto found = drives.find(number);
    if (found == drives.end()) {
        if (opcode != kConfiguration)
            return false;
        outcome = ScsiDevice::dataIn(c, empty, length);
        return true;
    }
    const Drive& d = found->second;
    const std::vector<std::uint8_t>& bytes = opcode == kConfiguration ? d.config
                                             : opcode == kStatus      ? d.status
                                                                      : d.identify;
    outcome = ScsiDevice::dataIn(c, bytes, length);
    return true;
}

} // namespace devices
} // namespace sim
