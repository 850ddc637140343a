/*
 * Decodes the controller's BMIC answer entries, fault countdowns and box records at load, and
 * answers controller reads and writes from them. answer uses the first entry whose opcode (CDB
 * byte 6) matches, along with its request word (bytes 2 to 5), drive byte (1) and request byte (9)
 * when these are given. A sense bus parameters read that no entry matches falls through to the box
 * records. store lets a write replace an entry's bytes and marks the entry so save writes them
 * back as hex. Box records are first built without devices, then rebuilt by placeBoxDevices once
 * the device placements are known.
 */
#include "sim/devices/BmicAnswers.h"

#include <nlohmann/json.hpp>

#include "sim/devices/AnswerFields.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace sim {
namespace devices {

namespace {

// The command status that makes answer move no data.
constexpr std::uint16_t kBmicCommandInvalid = 4;

constexpr std::uint8_t kBmicRead = 0x26;
constexpr std::uint8_t kBmicWrite = 0x27;
constexpr std::uint8_t kSenseBusParameters = 0x65;
// The base size of a box record; the size field at kBusRecordSizeField holds the whole record's
// size, 4 bytes little-endian.
constexpr std::size_t kBusRecordSize = 1537;
constexpr std::size_t kBusRecordSizeField = 412;

// Copies the text without a terminator; a shorter text leaves the rest of the field zero, and a
// longer one is rejected through f.fail.
void putBoxText(const Fields& f, const char* key, std::vector<std::uint8_t>& record, std::size_t at,
                std::size_t width) {
    const std::string text = f.text(key);
    if (text.size() > width)
        f.fail(key, "must be at most " + std::to_string(width) + " characters");
    std::memcpy(record.data() + at, text.data(), text.size());
}

constexpr std::size_t kBoxNumber = 105;
constexpr std::size_t kBays = 266;
constexpr std::size_t kDriveMap = 216;
constexpr std::size_t kNonDiskMap = 232;
constexpr std::size_t kDriveMapOffset = 405;
constexpr std::size_t kNonDiskMapOffset = 407;

// Least significant byte first: 1537 (0x601) with width 4 becomes 01 06 00 00.
void putLittle(std::vector<std::uint8_t>& record, std::size_t at, std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i)
        record[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One box's record: typed keys first, then the maps of its devices, then
// `fields` over it.
std::vector<std::uint8_t>
buildBoxRecord(const Fields& f, std::uint32_t index,
               const std::vector<PhysicalDriveIdentify::Placement>& devices,
               std::size_t maxPhysical) {
    // Above 128 drives each map takes (max + 7) / 8 bytes after the record.
    const std::size_t wide = maxPhysical > 128 ? (maxPhysical + 7) / 8 : 0;
    std::vector<std::uint8_t> record(kBusRecordSize + 2 * wide, 0);
    // The size field always holds the record's actual length, so a widened record reports its
    // larger size.
    putLittle(record, kBusRecordSizeField, static_cast<std::uint32_t>(record.size()), 4);
    putBoxText(f, "vendor", record, 8, 8);
    putBoxText(f, "product", record, 16, 16);
    putBoxText(f, "revision", record, 32, 4);
    if (f.given("vendor") || f.given("product") || f.given("revision"))
        record[36] = 1; // the identification is valid
    putBoxText(f, "serial", record, 268, 24);
    record[kBoxNumber] = static_cast<std::uint8_t>(f.number("boxNumber", 0, 0xFF));
    record[kBays] = static_cast<std::uint8_t>(f.number("bays", 0, 0xFF));
    // Only widened records carry map offsets. Otherwise the maps sit at the fixed 16-byte places
    // 216 and 232, which hold exactly 128 bits each.
    if (wide) {
        putLittle(record, kDriveMapOffset, static_cast<std::uint32_t>(kBusRecordSize), 2);
        putLittle(record, kNonDiskMapOffset, static_cast<std::uint32_t>(kBusRecordSize + wide), 2);
    }
    for (const auto& d : devices) {
        if (!d.mapped || !d.boxed || d.boxIndex != index)
            continue;
        // The limit is never below 128, because the fixed maps hold 128 device bits even when
        // maxPhysical is smaller.
        if (d.number >= std::max<std::size_t>(maxPhysical, 128))
            f.fail("index", "names the box of device number " + std::to_string(d.number) +
                                ", beyond the controller's maxPhysicalDrives");
        // Device number 10 sets bit 2 (0x04) of the map's byte 1.
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << (d.number % 8));
        if (wide)
            record[kBusRecordSize + (d.nonDisk ? wide : 0) + d.number / 8] |= bit;
        else
            record[(d.nonDisk ? kNonDiskMap : kDriveMap) + d.number / 8] |= bit;
    }
    // `fields` are applied last, so they override the typed keys and the device maps.
    applyAnswerFields(f, record);
    return record;
}

} // namespace

BmicAnswers::BmicAnswers(const Fields& controller) {
    const Fields faults = controller.child("faults");
    unitAttention = faults.number("unitAttention", 0, 0xFFFFFFFFu);
    notReady = faults.number("notReady", 0, 0xFFFFFFFFu);
    for (const Fields& f : controller.list("bmic")) {
        Entry e;
        // Whether a key is given decides whether it is matched, so a given 0 matches only 0 while
        // an absent key matches anything.
        e.opcode = static_cast<std::uint8_t>(f.number("opcode", 0, 0xFF));
        if (!f.given("opcode"))
            f.fail("opcode", "is required");
        e.matchWord = f.given("requestWord");
        e.requestWord = static_cast<std::uint32_t>(f.number("requestWord", 0, 0xFFFFFFFFu));
        e.matchDriveByte = f.given("driveByte");
        e.driveByte = static_cast<std::uint8_t>(f.number("driveByte", 0, 0xFF));
        e.matchRequestByte = f.given("requestByte");
        e.requestByte = static_cast<std::uint8_t>(f.number("requestByte", 0, 0xFF));
        std::vector<std::uint8_t> data = f.hex("data", 0x10000);
        // The size defaults to the data's length; a larger size pads the answer with zeros.
        const std::uint64_t size = f.number("size", data.size(), 0x10000);
        if (size < data.size())
            f.fail("size", "is smaller than the data");
        data.resize(static_cast<std::size_t>(size), 0);
        // `reportedSize` is written little-endian at `sizeField` and needs 4 bytes there:
        // `sizeField` 4 needs an answer of at least 8 bytes.
        if (f.given("reportedSize")) {
            const std::uint64_t at = f.number("sizeField", 0, 0xFFFF);
            if (!f.given("sizeField") || at + 4 > data.size())
                f.fail("sizeField", "must lie inside the answer");
            const std::uint32_t reported =
                static_cast<std::uint32_t>(f.number("reportedSize", 0, 0xFFFFFFFFu));
            for (int i = 0; i < 4; ++i)
                data[static_cast<std::size_t>(at) + i] =
                    static_cast<std::uint8_t>(reported >> (8 * i));
        }
        // Applied after `reportedSize`, so `fields` can override the size written there.
        applyAnswerFields(f, data);
        e.bytes = std::move(data);
        e.blockSize = static_cast<std::uint32_t>(f.number("blockSize", 0, 0x10000));
        // Accepts 0, 2, 3 or 4; 1 is rejected.
        e.commandStatus = static_cast<std::uint16_t>(f.number("commandStatus", 0, 4));
        if (e.commandStatus == 1)
            f.fail("commandStatus", "must be 0, 2, 3 or 4");
        e.writable = f.given("writtenBy");
        e.writtenBy = static_cast<std::uint8_t>(f.number("writtenBy", 0, 0xFF));
        entries.push_back(std::move(e));
    }
    for (const Fields& f : controller.list("boxes")) {
        if (!f.given("index"))
            f.fail("index", "is required");
        Box box;
        box.index = static_cast<std::uint32_t>(f.number("index", 0, 0xFFFF));
        // Each box's index must be unique, so answerBox and placeBoxDevices find at most one
        // record per request word.
        for (const Box& other : boxes)
            if (other.index == box.index)
                f.fail("index", "is given twice");
        // Built with no devices and a 128-drive limit, giving the 1537-byte layout until
        // placeBoxDevices runs.
        box.record = buildBoxRecord(f, box.index, {}, 128);
        boxes.push_back(std::move(box));
    }
}

// Pairs list item i with boxes[i] by position. This holds because the constructor pushes one Box
// per list item in order. The rebuild reads each item's fields again.
void BmicAnswers::placeBoxDevices(const Fields& controller,
                                  const std::vector<PhysicalDriveIdentify::Placement>& devices,
                                  std::size_t maxPhysical) {
    const std::vector<Fields> entries = controller.list("boxes");
    for (std::size_t i = 0; i < entries.size() && i < boxes.size(); ++i)
        boxes[i].record = buildBoxRecord(entries[i], boxes[i].index, devices, maxPhysical);
}

void BmicAnswers::save(nlohmann::json& controller) const {
    // `faults.unitAttention` also counts the controller's WRITE BUFFER
    // commands down (DriveAnswers), whose count left is already written: the
    // lower of the two is kept, so that no used-up unit attention comes back.
    std::uint64_t attention = unitAttention;
    const auto faults = controller.find("faults");
    if (faults != controller.end() && faults->is_object()) {
        const auto written = faults->find("unitAttention");
        if (written != faults->end() && written->is_number_unsigned())
            attention = std::min(attention, written->get<std::uint64_t>());
    }
    saveFaultCount(controller, "unitAttention", attention);
    saveFaultCount(controller, "notReady", notReady);
    // Entries are decoded in list order, one per item: the index names the
    // item. The bytes written stand for the whole answer, so the keys that
    // would rebuild it over them at the next load go.
    const auto list = controller.find("bmic");
    if (list == controller.end() || !list->is_array())
        return;
    for (std::size_t i = 0; i < entries.size() && i < list->size(); ++i) {
        const Entry& e = entries[i];
        if (!e.written)
            continue;
        nlohmann::json& item = (*list)[i];
        // Two lowercase digits per byte: 0xA5 becomes "a5".
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(e.bytes.size() * 2);
        for (std::uint8_t b : e.bytes) {
            hex += kDigits[b >> 4];
            hex += kDigits[b & 0x0F];
        }
        item["data"] = hex;
        // `size` follows the bytes written, so the next load gives back the same length.
        item["size"] = e.bytes.size();
        item.erase("fields");
        item.erase("reportedSize");
        item.erase("sizeField");
    }
}

// Returns the first entry whose page and subpage match. An entry without these keys reads them as
// 0, so it answers page 0, subpage 0. The hex is limited to 1024 bytes, and `data` is emptied when
// nothing matches.
bool BmicAnswers::featurePage(const Fields& controller, std::uint8_t page, std::uint8_t subpage,
                              std::vector<std::uint8_t>& data) {
    for (const Fields& entry : controller.list("featurePages")) {
        if (entry.number("page", 0, 0xFF) == page && entry.number("subpage", 0, 0xFF) == subpage) {
            data = entry.hex("hex", 1024);
            return true;
        }
    }
    data.clear();
    return false;
}

bool BmicAnswers::isControllerCommand(const ScsiCommand& c) {
    // At least 10 CDB bytes are required because the answers read up to byte 9.
    return c.cdbLength >= 10 && (c.cdb[0] == kBmicRead || c.cdb[0] == kBmicWrite);
}

// Unit attentions are spent before any not-ready: with unitAttention 2 and notReady 1, three calls
// fail the command and the fourth returns false.
bool BmicAnswers::fault(ScsiOutcome& outcome) {
    if (unitAttention) {
        --unitAttention;
        outcome = ScsiDevice::checkCondition(0x06, 0x29, 0); // power on or reset
        return true;
    }
    if (notReady) {
        --notReady;
        outcome = ScsiDevice::checkCondition(0x02, 0x04, 0); // becoming ready
        return true;
    }
    return false;
}

// Entries are tried in list order, so an earlier entry with fewer match keys shadows later, more
// specific ones.
const BmicAnswers::Entry* BmicAnswers::find(const ScsiCommand& c) const {
    const std::uint32_t word = (std::uint32_t(c.cdb[2]) << 24) | (std::uint32_t(c.cdb[3]) << 16) |
                               (std::uint32_t(c.cdb[4]) << 8) | c.cdb[5];
    for (const Entry& e : entries) {
        if (e.opcode == c.cdb[6] && (!e.matchWord || e.requestWord == word) &&
            (!e.matchDriveByte || e.driveByte == c.cdb[1]) &&
            (!e.matchRequestByte || e.requestByte == c.cdb[9]))
            return &e;
    }
    return nullptr;
}

bool BmicAnswers::store(const ScsiCommand& c, ScsiOutcome& outcome) {
    // store serves writes only, and matches an entry by `writtenBy` rather than by its opcode.
    if (c.cdb[0] != kBmicWrite)
        return false;
    const std::uint32_t word = (std::uint32_t(c.cdb[2]) << 24) | (std::uint32_t(c.cdb[3]) << 16) |
                               (std::uint32_t(c.cdb[4]) << 8) | c.cdb[5];
    for (Entry& e : entries) {
        if (!e.writable || e.writtenBy != c.cdb[6] || (e.matchWord && e.requestWord != word) ||
            (e.matchDriveByte && e.driveByte != c.cdb[1]) ||
            (e.matchRequestByte && e.requestByte != c.cdb[9]))
            continue;
        std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
        // The length counts blocks when `blockSize` is set: 4 blocks of 512 give 2048 bytes.
        if (e.blockSize)
            length *= e.blockSize;
        // A write without a buffer stores an empty answer.
        const std::size_t n = c.data ? std::min<std::size_t>(length, c.dataLength) : 0;
        e.bytes.assign(c.data, c.data + n);
        // The entry is marked as written so save writes its bytes back.
        e.written = true;
        outcome = ScsiOutcome();
        outcome.transferred = static_cast<std::uint32_t>(n);
        return true;
    }
    return false;
}

ScsiOutcome BmicAnswers::answer(const ScsiCommand& c) const {
    const Entry* e = find(c);
    const bool read = c.cdb[0] == kBmicRead;
    // A sense bus parameters read (0x65) that no entry matches is answered from the box records.
    if (!e && read && c.cdb[6] == kSenseBusParameters)
        return answerBox(c);
    if (!e) {
        if (read)
            return ScsiDevice::checkCondition(0x05, 0x20, 0);
        // A write that no entry matches succeeds with nothing transferred.
        return ScsiOutcome();
    }
    std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    if (e->blockSize)
        length *= e->blockSize;
    ScsiOutcome o;
    // A write hands its buffer over and may get it back filled (write and
    // read back); the driver copies it back only for such commands.
    // Command status 4 (invalid) moves no data.
    if (c.data && (c.dataIn || !read) && e->commandStatus != kBmicCommandInvalid) {
        // Copies the smallest of the entry's bytes, the CDB length and the buffer.
        const std::size_t n = std::min<std::size_t>({e->bytes.size(), length, c.dataLength});
        if (n)
            std::memcpy(c.data, e->bytes.data(), n);
        o.transferred = static_cast<std::uint32_t>(n);
    }
    // The command status is returned even when data moved; CissInterface uses it only when the
    // SCSI status is GOOD.
    o.commandStatus = e->commandStatus;
    return o;
}

ScsiOutcome BmicAnswers::answerBox(const ScsiCommand& c) const {
    const std::uint32_t word = (std::uint32_t(c.cdb[2]) << 24) | (std::uint32_t(c.cdb[3]) << 16) |
                               (std::uint32_t(c.cdb[4]) << 8) | c.cdb[5];
    // A box the file does not list answers zeros: no box there.
    static const std::vector<std::uint8_t> noBox(kBusRecordSize, 0);
    const std::vector<std::uint8_t>* record = &noBox;
    // The box is found by the whole request word; without a match the zero record answers.
    for (const Box& b : boxes)
        if (b.index == word)
            record = &b.record;
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    ScsiOutcome o;
    // Only data-in reads get a record; otherwise GOOD comes back with nothing transferred.
    if (c.data && c.dataIn) {
        const std::size_t n = std::min<std::size_t>({record->size(), length, c.dataLength});
        if (n)
            std::memcpy(c.data, record->data(), n);
        o.transferred = static_cast<std::uint32_t>(n);
    }
    return o;
}

} // namespace devices
} // namespace sim
