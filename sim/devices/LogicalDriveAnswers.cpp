#include "sim/devices/LogicalDriveAnswers.h"

#include <nlohmann/json.hpp>

#include "sim/devices/AnswerFields.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

namespace sim {
namespace devices {

namespace {

constexpr std::uint8_t kLogicalDriveAnswersBmicRead = 0x26;
constexpr std::uint8_t kConfiguration = 0x50;
constexpr std::uint8_t kStatus = 0x12;
constexpr std::uint8_t kIdentify = 0x10;
constexpr std::uint8_t kOriginalConfiguration = 0x55;
constexpr std::uint8_t kMirrorDrivePairs = 0x5D;
// The mirror drive pair answer: 16 bits per physical drive index, at least
// 1536 bytes, its size in the 32 bits at 516.
constexpr std::size_t kMirrorPairAnswerSize = 1536;
constexpr std::size_t kMirrorPairSizeField = 516;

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
const Raid kRaids[] = {{"0", 0, 0}, {"4", 1, 0},    {"1", 2, 0},     {"10", 2, 0}, {"5", 3, 2},
                       {"6", 5, 2}, {"1ZEV", 6, 2}, {"10ZEV", 6, 2}, {"50", 3, 0}, {"60", 5, 0}};

bool isTwoWayMirror(const std::string& raid) {
    return raid == "1" || raid == "10";
}

// Levels whose 0x5D entries are set or parity-group numbers.
bool hasDriveSets(const std::string& raid) {
    return raid == "1ZEV" || raid == "10ZEV" || raid == "50" || raid == "60";
}

std::uint16_t faultToleranceDrives(const std::string& raid, std::size_t dataDrives) {
    if (raid == "1")
        return 1;
    if (raid == "10" || raid == "1ZEV" || raid == "10ZEV")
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

// The lists of drive numbers under `key` (`pairs`: two each; `sets`: any
// number each). Together they name every data drive once and nothing else.
std::vector<std::vector<std::uint64_t>> memberGroups(const Fields& l, const char* key,
                                                     std::size_t width,
                                                     const std::vector<std::uint64_t>& members) {
    const std::string what = width ? "must be a list of [drive, drive] pairs of data drives"
                                   : "must be a list of lists of data drives";
    const nlohmann::json& v = l.json().at(key);
    if (!v.is_array() || v.size() > 0xFFFF)
        l.fail(key, what);
    std::set<std::uint64_t> left(members.begin(), members.end());
    std::vector<std::vector<std::uint64_t>> groups;
    for (const nlohmann::json& g : v) {
        if (!g.is_array() || (width && g.size() != width))
            l.fail(key, what);
        std::vector<std::uint64_t> drives;
        for (const nlohmann::json& d : g) {
            if (!d.is_number_unsigned())
                l.fail(key, what);
            const std::uint64_t drive = d.get<std::uint64_t>();
            if (!left.erase(drive))
                l.fail(key, "names drive " + std::to_string(drive) +
                                " that is no data drive or is named twice");
            drives.push_back(drive);
        }
        groups.push_back(drives);
    }
    if (!left.empty())
        l.fail(key, "leaves data drive " + std::to_string(*left.begin()) + " out");
    return groups;
}

// The mirror drive pair answer (0x5D) of one logical drive: for the
// two-way levels each data drive's entry is its partner (`pairs`, else the
// data drives in ascending order taken two by two), for the three-way and
// striped-parity levels the number of its set (`sets`, else for the
// three-way levels the drives three by three). Other levels leave every
// entry 0.
std::vector<std::uint8_t> mirrorPairAnswer(const Fields& l, const std::string& raid,
                                           std::vector<std::uint64_t> members,
                                           std::uint64_t maxPhysical) {
    const std::size_t size =
        std::max<std::size_t>(kMirrorPairAnswerSize, static_cast<std::size_t>(2 * maxPhysical));
    std::vector<std::uint8_t> out(size, 0);
    std::sort(members.begin(), members.end());
    const bool twoWay = isTwoWayMirror(raid), sets = hasDriveSets(raid);
    if (l.has("pairs") && !twoWay)
        l.fail("pairs", "is for raidLevel 1 and 10 only");
    if (l.has("sets") && !sets)
        l.fail("sets", "is for raidLevel 1ZEV, 10ZEV, 50 and 60 only");
    std::vector<std::vector<std::uint64_t>> groups;
    const std::size_t width = twoWay ? 2 : 3;
    if (l.has(twoWay ? "pairs" : "sets")) {
        groups = memberGroups(l, twoWay ? "pairs" : "sets", twoWay ? 2 : 0, members);
    } else if (twoWay || (sets && raid != "50" && raid != "60")) {
        if (members.size() % width != 0)
            l.fail("dataDrives", "must hold a multiple of " + std::to_string(width) +
                                     " drives for raidLevel " + raid + " without `" +
                                     (twoWay ? "pairs" : "sets") + "`");
        for (std::size_t i = 0; i < members.size(); i += width)
            groups.emplace_back(members.begin() + i, members.begin() + i + width);
    } else if (sets) {
        l.fail("sets", "is needed for raidLevel " + raid);
    }
    bool written = false;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (std::size_t k = 0; k < groups[g].size(); ++k) {
            const std::uint64_t drive = groups[g][k];
            put16(out, 2 * drive, static_cast<std::uint16_t>(twoWay ? groups[g][1 - k] : g));
            written = written || (2 * drive + 1 >= kMirrorPairSizeField &&
                                  2 * drive < kMirrorPairSizeField + 4);
        }
    }
    if (written)
        l.fail("dataDrives", "holds drive 258 or 259, whose 0x5D entries would lie on the "
                             "answer's size at 516");
    put32(out, kMirrorPairSizeField, static_cast<std::uint32_t>(size));
    return out;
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
    std::size_t entry = 0;
    for (const Fields& l : adapter.list("logicalDevices")) {
        const std::size_t index = entry++;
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
            l.fail("raidLevel",
                   "is \"" + raid + "\"; known are 0, 1, 10, 4, 5, 6, 1ZEV, 10ZEV, 50, 60");
        // The drive count at 10 and the data and spare maps.
        const std::vector<std::uint64_t> members = driveList(l, "dataDrives", highest);
        d.config[12] = level->code;
        d.config[6] = level->layout;
        d.pairs = mirrorPairAnswer(l, raid, members, maxPhysical);
        // Striped parity: one parity drive (RAID 5+0) or two (6+0) per group.
        const std::uint16_t parityGroups = static_cast<std::uint16_t>(
            raid == "50" || raid == "60" ? l.json().at("sets").size() : 0);
        put16(d.config, 14,
              raid == "50"   ? parityGroups
              : raid == "60" ? static_cast<std::uint16_t>(2 * parityGroups)
                             : faultToleranceDrives(raid, members.size()));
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
        applyAnswerFields(l, "pairFields", d.pairs);
        if (l.given("progress")) {
            const Fields p = l.child("progress");
            if (!p.given("blocksLeft"))
                p.fail("blocksLeft", "is needed: the blocks the rebuild or expansion has left");
            d.progress.running = true;
            d.progress.left = p.number("blocksLeft", 0, UINT64_MAX);
            d.progress.perPoll = p.number("blocksPerPoll", 1, UINT64_MAX);
            d.progress.doneStatus = static_cast<std::uint8_t>(p.number("statusWhenDone", 0, 0xFF));
            d.progress.entry = index;
        }
        if (!drives.emplace(number, std::move(d)).second)
            l.fail("lun", "is listed twice");
    }
}

std::vector<std::uint8_t> LogicalDriveAnswers::pollStatus(Drive& d) {
    constexpr std::size_t kBlocksLeft = 421;      // 32 bits; all ones: see 988
    constexpr std::size_t kBlocksLeftLarge = 988; // 64 bits
    std::vector<std::uint8_t> out = d.status;
    Progress& p = d.progress;
    std::uint64_t large = 0;
    if (p.left == 0) {
        out[0] = p.doneStatus;
        put32(out, kBlocksLeft, 0);
    } else if (p.left >= 0xFFFFFFFFu) {
        put32(out, kBlocksLeft, 0xFFFFFFFFu);
        large = p.left;
    } else {
        put32(out, kBlocksLeft, static_cast<std::uint32_t>(p.left));
    }
    for (int i = 0; i < 8; ++i)
        out[kBlocksLeftLarge + i] = static_cast<std::uint8_t>(large >> (8 * i));
    p.left -= std::min(p.left, p.perPoll);
    return out;
}

void LogicalDriveAnswers::save(nlohmann::json& adapter) const {
    const auto list = adapter.find("logicalDevices");
    if (list == adapter.end() || !list->is_array())
        return;
    for (const auto& d : drives) {
        const Progress& p = d.second.progress;
        if (p.running && p.entry < list->size())
            (*list)[p.entry]["progress"]["blocksLeft"] = p.left;
    }
}

bool LogicalDriveAnswers::answer(const ScsiCommand& c, ScsiOutcome& outcome) {
    if (c.cdb[0] != kLogicalDriveAnswersBmicRead)
        return false;
    const std::uint8_t opcode = c.cdb[6];
    if (opcode != kConfiguration && opcode != kStatus && opcode != kIdentify &&
        opcode != kOriginalConfiguration && opcode != kMirrorDrivePairs)
        return false;
    const std::uint16_t number = static_cast<std::uint16_t>(c.cdb[1] | c.cdb[9] << 8);
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    const auto found = drives.find(number);
    // A number no entry has reads as an unconfigured drive: zero drives in
    // its configuration, an empty status.
    if (found == drives.end()) {
        if (opcode == kIdentify || opcode == kMirrorDrivePairs)
            return false;
        outcome = ScsiDevice::dataIn(c, opcode == kStatus ? emptyStatus : empty, length);
        return true;
    }
    Drive& d = found->second;
    if (opcode == kStatus && d.progress.running) {
        outcome = ScsiDevice::dataIn(c, pollStatus(d), length);
        return true;
    }
    if (opcode == kOriginalConfiguration && d.original.empty()) {
        outcome = ScsiDevice::dataIn(c, empty, length);
        return true;
    }
    const std::vector<std::uint8_t>& bytes = opcode == kConfiguration      ? d.config
                                             : opcode == kStatus           ? d.status
                                             : opcode == kIdentify         ? d.identify
                                             : opcode == kMirrorDrivePairs ? d.pairs
                                                                           : d.original;
    outcome = ScsiDevice::dataIn(c, bytes, length);
    return true;
}

} // namespace devices
} // namespace sim
