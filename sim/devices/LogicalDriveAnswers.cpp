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
constexpr std::uint8_t kOriginalConfiguration = 0x55;

// Where the drive maps lie: the 16-byte maps up to 128 drives; above, the
// (max + 7) / 8-byte maps placed by the file at the offsets the answer's
// offset fields hold.
struct MapPlace {
    std::size_t fixed;       // the 16-byte map
    std::size_t offsetField; // 16 bits: where the wide map lies
    std::size_t wideAt;      // where this model puts the wide map
};
constexpr MapPlace kDataMap = {98, 250, 300};
constexpr MapPlace kSpareMap = {114, 252, 300}; // after the data map
constexpr MapPlace kFailedMap = {539, 1004, 2000};
constexpr MapPlace kActiveSpareMap = {827, 1008, 2000}; // after the failed map
constexpr std::size_t kDriveFlags = 26;                 // bit 0 roaming spare, bit 3 accelerated
constexpr std::size_t kConfigFlags = 57;                // bit 1: 0x55 answers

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

// Sets the drives' bits in the map: at the fixed place up to 128 drives,
// else in a wide map at `wideAt + skip` whose offset the offset field holds.
void putMap(std::vector<std::uint8_t>& out, const MapPlace& place, std::size_t skip,
            std::size_t wide, const std::vector<std::uint64_t>& drives) {
    const std::size_t at = wide ? place.wideAt + skip : place.fixed;
    if (wide)
        put16(out, place.offsetField, static_cast<std::uint16_t>(at));
    for (std::uint64_t m : drives)
        out[at + m / 8] |= static_cast<std::uint8_t>(1u << (m % 8));
}

std::vector<std::uint64_t> driveList(const Fields& l, const char* key, std::uint64_t highest) {
    return l.numbers(key, l.has(key) ? l.json().at(key).size() : 0, highest);
}

} // namespace

LogicalDriveAnswers::LogicalDriveAnswers(const Fields& adapter)
    : empty(1024, 0), emptyStatus(3584, 0) {
    put32(empty, 256, 1024);
    put32(emptyStatus, 1020, 3584);
    const std::uint64_t maxPhysical =
        adapter.child("controller").child("identify").number("maxPhysicalDrives", 128, 0xFFFF);
    const std::size_t wide =
        maxPhysical > 128 ? static_cast<std::size_t>((maxPhysical + 7) / 8) : 0;
    const std::uint64_t highest = (maxPhysical > 128 ? maxPhysical : 128) - 1;
    if (wide && kSpareMap.wideAt + 2 * wide > 1024)
        adapter.child("controller")
            .child("identify")
            .fail("maxPhysicalDrives", "leaves no room for the logical drives' maps");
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
        // The drive count at 10 and the data and spare maps.
        const std::vector<std::uint64_t> members = driveList(l, "dataDrives", highest);
        d.config[12] = level->code;
        d.config[6] = level->layout;
        put16(d.config, 14, faultToleranceDrives(raid, members.size()));
        put16(d.config, 10, static_cast<std::uint16_t>(members.size()));
        putMap(d.config, kDataMap, 0, wide, members);
        putMap(d.config, kSpareMap, wide, wide, driveList(l, "spareDrives", highest));
        if (l.flag("roamingSpare", false))
            d.config[kDriveFlags] |= 0x01;
        if (l.flag("accelerated", false))
            d.config[kDriveFlags] |= 0x08;
        d.status[0] = static_cast<std::uint8_t>(l.number("status", 0, 0xFF));
        putMap(d.status, kFailedMap, 0, wide, driveList(l, "failedDrives", highest));
        putMap(d.status, kActiveSpareMap, wide, wide, driveList(l, "activeSpareDrives", highest));
        // The configuration before a transformation: 0x55, laid out as 0x50.
        if (l.has("originalDataDrives")) {
            const std::vector<std::uint64_t> original = driveList(l, "originalDataDrives", highest);
            d.original.assign(1024, 0);
            put32(d.original, 256, 1024);
            d.original[12] = level->code;
            d.original[6] = level->layout;
            put16(d.original, 10, static_cast<std::uint16_t>(original.size()));
            putMap(d.original, kDataMap, 0, wide, original);
            d.config[kConfigFlags] |= 0x02;
        }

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
    if (opcode != kConfiguration && opcode != kStatus && opcode != kIdentify &&
        opcode != kOriginalConfiguration)
        return false;
    const std::uint16_t number = static_cast<std::uint16_t>(c.cdb[1] | c.cdb[9] << 8);
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    const auto found = drives.find(number);
    // A number no entry has reads as an unconfigured drive: zero drives in
    // its configuration, an empty status.
    if (found == drives.end()) {
        if (opcode == kIdentify)
            return false;
        outcome = ScsiDevice::dataIn(c, opcode == kStatus ? emptyStatus : empty, length);
        return true;
    }
    const Drive& d = found->second;
    if (opcode == kOriginalConfiguration && d.original.empty()) {
        outcome = ScsiDevice::dataIn(c, empty, length);
        return true;
    }
    const std::vector<std::uint8_t>& bytes = opcode == kConfiguration ? d.config
                                             : opcode == kStatus      ? d.status
                                             : opcode == kIdentify    ? d.identify
                                                                      : d.original;
    outcome = ScsiDevice::dataIn(c, bytes, length);
    return true;
}

} // namespace devices
} // namespace sim
