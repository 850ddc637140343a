/*
 * Simulates a controller that holds deferred drive firmware updates, driven by BMIC reads and
 * writes that answer tells apart by CDB byte 6. A host sends a packet to a drive in numbered
 * segments, and collect appends them per drive. A queue write then checks the whole packet with
 * deferredPacketFault; if it passes, the packet is stored and the drive's download is marked
 * pending. Status reads return the per-drive record (the packet's bytes from offset 48), read-back
 * returns the packet's start, and restart drops held packets. The records and packets round-trip
 * through the controller's JSON via the constructor and save.
 */
#include "sim/devices/DeferredUpdates.h"

#include "sim/devices/PhysicalDriveIdentify.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {
namespace devices {

namespace {

// These are CDB byte 0 of the two BMIC commands; byte 6 then picks the operation.
constexpr std::uint8_t kDeferredBmicRead = 0x26;
constexpr std::uint8_t kDeferredBmicWrite = 0x27;
constexpr std::uint8_t kDeferredSegment = 0x36;
constexpr std::uint8_t kDeferredQueue = 0x37;
// These two are CDB byte 6 values of a BMIC read, separate from the byte 0 values they happen to
// equal.
constexpr std::uint8_t kDeferredStatus = 0x27;
constexpr std::uint8_t kDeferredReadBack = 0x26;
constexpr std::uint32_t kDeferredQueueValue = 2;
// The most a host can hand over: 255 segments of the largest CDB length.
constexpr std::size_t kDeferredMaxCollected = 255u * 0xFFFFu;

// Packet layout: header, status part at 48, request part at 92.
constexpr std::uint32_t kDeferredSignature = 0x436C4272;
// The header occupies bytes 0 to 47 and the 44-byte status part bytes 48 to 91; the request part
// starts at 92.
constexpr std::size_t kDeferredStatusAt = 48;
constexpr std::size_t kDeferredRequestAt = 92;
// 204 is the request start plus the least request size of 112: 92 + 112.
constexpr std::size_t kDeferredFixedSize = 204;
constexpr std::size_t kDeferredRecordSize = 40;

// Little-endian 32-bit read, the byte order of the packet's own fields.
std::uint32_t deferredGet32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Big-endian 24-bit read, for CDB fields: 01 02 03 gives 0x010203.
std::uint32_t deferredGet24(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

// The standard reflected CRC-32 (zlib's value started from 0).
std::uint32_t deferredCrc(const std::uint8_t* bytes, std::size_t length) {
    // The table is built once, on the first call.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// ILLEGAL REQUEST, invalid field in parameter list.
ScsiOutcome deferredRefused() {
    return ScsiDevice::checkCondition(0x05, 0x26, 0);
}

// Writes two lowercase digits per byte, so 0x0A, 0xFF becomes "0aff".
std::string deferredHex(const std::vector<std::uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

} // namespace

// Returns an empty string for an acceptable packet, or else the first problem found. The checks
// run in this order: size, image, header layout, sizes, head limit, CRCs, then each instruction
// record in turn.
std::string deferredPacketFault(const std::vector<std::uint8_t>& packet, std::uint32_t imageSize,
                                std::size_t headLimit) {
    const std::size_t length = packet.size();
    if (length < kDeferredFixedSize)
        return "shorter than its header, status and request parts";
    if (imageSize == 0)
        return "the drive takes no download";
    const std::uint8_t* p = packet.data();
    // The header must describe the fixed layout: a 48-byte header, a 44-byte status part at 48,
    // and the request at 92.
    if (deferredGet32(p) != kDeferredSignature || deferredGet32(p + 4) != 48 ||
        deferredGet32(p + 12) != kDeferredStatusAt || deferredGet32(p + 16) != 44 ||
        deferredGet32(p + 24) != kDeferredRequestAt)
        return "no packet signature or header layout";
    // Widened to 64 bits so that sums of 32-bit fields, such as dataOffset + dataSize, cannot
    // wrap.
    const std::uint64_t requestSize = deferredGet32(p + 28);
    const std::uint64_t dataOffset = deferredGet32(p + 36);
    const std::uint64_t dataSize = deferredGet32(p + 40);
    // The request part must be at least 112 bytes and lie inside the packet. The data area must
    // start after the request part and also lie inside the packet.
    if (requestSize < 112 || kDeferredRequestAt + requestSize > length ||
        dataOffset < kDeferredRequestAt + requestSize || dataOffset + dataSize > length)
        return "sizes or offsets beyond the packet";
    // The controller reads the head (header, status, request and its
    // instruction records) into a buffer of a fixed size.
    if (kDeferredRequestAt + requestSize > headLimit)
        return "a head of " + std::to_string(kDeferredRequestAt + requestSize) +
               " bytes, more than the controller's " + std::to_string(headLimit);
    // Four CRCs are checked against values stored in the header: bytes 12 to 47 against offset 8,
    // the status part against offset 20, the request part against offset 32, and the data area
    // against offset 44.
    if (deferredCrc(p + 12, 36) != deferredGet32(p + 8) ||
        deferredCrc(p + kDeferredStatusAt, 44) != deferredGet32(p + 20) ||
        deferredCrc(p + kDeferredRequestAt, static_cast<std::size_t>(requestSize)) !=
            deferredGet32(p + 32) ||
        deferredCrc(p + dataOffset, static_cast<std::size_t>(dataSize)) != deferredGet32(p + 44))
        return "a wrong CRC-32";

    const std::uint8_t* request = p + kDeferredRequestAt;
    // Request bytes 100, 104 and 108 give the first record's offset, the record count and the
    // record size, which must be 40. Records must start after the 112 fixed bytes and end inside
    // the request part.
    const std::uint64_t first = deferredGet32(request + 100);
    const std::uint64_t count = deferredGet32(request + 104);
    if (deferredGet32(request + 108) != kDeferredRecordSize || first < 112 ||
        first + count * kDeferredRecordSize > requestSize)
        return "instruction records beyond the request part";
    std::uint64_t delivered = 0;
    std::uint8_t dataMode = 0;
    std::uint64_t dataRecords = 0;
    bool activated = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        // The record layout as used here: byte 0 is the kind, byte 23 a length, and the CDB or
        // controller instruction starts at 24. Bytes 8 and 12 hold the data's offset in the data
        // area and its length.
        const std::uint8_t* r = request + first + i * kDeferredRecordSize;
        const std::string which = "instruction " + std::to_string(i + 1);
        if (r[0] == 'C') {
            // 1 pause (a 16-bit time), 2 bus device reset.
            if (!(r[24] == 1 && r[23] == 3) && !(r[24] == 2 && r[23] == 1))
                return which + ": a controller instruction other than a pause or a reset";
            continue;
        }
        if (r[0] != 'S')
            return which + ": neither a SCSI nor a controller instruction";
        const std::uint8_t* cdb = r + 24;
        if (r[23] < 6 || r[23] > 16)
            return which + ": a CDB length outside 6 to 16";
        // Other SCSI commands pass with only the length check; only WRITE BUFFER is traced
        // further.
        if (cdb[0] != 0x3B)
            continue;
        if (r[23] != 10)
            return which + ": a WRITE BUFFER that is not 10 bytes long";
        // The mode is in CDB byte 1, the 24-bit image offset in bytes 3 to 5 and the transfer size
        // in bytes 6 to 8, both big-endian.
        const std::uint8_t mode = cdb[1];
        const std::uint32_t offset = deferredGet24(cdb + 3);
        const std::uint32_t size = deferredGet24(cdb + 6);
        if (mode == 0x0F) {
            // The activation of a deferred download, after all of it.
            if ((dataMode & 0x1F) != 0x0D && dataMode != 0x0E)
                return which + ": an activation without a mode 0x0D or 0x0E download";
            if (offset != 0 || size != 0 || deferredGet32(r + 12) != 0 || activated)
                return which + ": an activation that carries data or comes twice";
            // delivered counts the image bytes so far, so the activation must follow the last data
            // record.
            if (delivered != imageSize)
                return which + ": an activation before the whole image";
            activated = true;
            continue;
        }
        // 0xEF: a mode 0x0E download that the controller activates itself
        // once all of it is down; 0x0D may carry its activation-event bits.
        const bool known =
            mode == 5 || mode == 7 || mode == 0x0E || mode == 0xEF || (mode & 0x1F) == 0x0D;
        if (!known)
            return which + ": WRITE BUFFER mode " + std::to_string(mode) +
                   ", no firmware download the controller runs";
        // All data records share one mode, which the first data record sets.
        if (dataMode != 0 && mode != dataMode)
            return which + ": a second download mode in one packet";
        if (activated)
            return which + ": a download after the activation";
        if (mode == 5 && dataRecords != 0)
            return which + ": mode 5 carries the whole image in one command";
        dataMode = mode;
        ++dataRecords;
        const std::uint64_t from = deferredGet32(r + 8);
        // The record's own data length must equal the CDB transfer size, and its span from the
        // record offset must stay within the data area.
        if (deferredGet32(r + 12) != size || from + size > dataSize)
            return which + ": data that is not in the data area";
        // Data records must be contiguous: after records of 0x8000 bytes at 0 and at 0x8000, the
        // next must be at 0x10000.
        if (offset != delivered)
            return which + ": image offset " + std::to_string(offset) + " where " +
                   std::to_string(delivered) + " follows";
        delivered += size;
    }
    // A packet with no WRITE BUFFER delivers 0 bytes and fails here, since imageSize was already
    // checked to be nonzero.
    if (delivered != imageSize)
        return "an image of " + std::to_string(delivered) + " bytes for a drive that takes " +
               std::to_string(imageSize);
    // Deferred modes need their activation; modes 5, 7 and 0xEF do not.
    if (((dataMode & 0x1F) == 0x0D || dataMode == 0x0E) && !activated)
        return "a deferred download without its mode 0x0F activation";
    return std::string();
}

DeferredUpdates::DeferredUpdates(const Fields& controller) {
    // hadKey lets save write back an empty list when the configuration named the key.
    hadKey = controller.given("deferredUpdates");
    for (const Fields& item : controller.list("deferredUpdates")) {
        const auto drive = static_cast<std::uint16_t>(item.number("drive", 0, 0xFFFF));
        std::vector<std::uint8_t> record = item.hex("record", kRecordSize);
        // The record is the status part plus the first 112 request bytes: 44 + 112 = 156.
        if (record.size() != kRecordSize)
            item.fail("record", "must hold 156 bytes as hex");
        if (item.given("packet")) {
            std::vector<std::uint8_t> packet = item.hex("packet", kDeferredMaxCollected);
            // A packet of at least 204 bytes holds bytes 48 to 203, which must equal the record.
            // The packet is not passed through deferredPacketFault here.
            if (packet.size() < kDeferredFixedSize ||
                !std::equal(record.begin(), record.end(), packet.begin() + kDeferredStatusAt))
                item.fail("packet", "must be a whole packet whose status and request parts are "
                                    "the record");
            packets[drive] = std::move(packet);
        }
        // A later item for the same drive replaces an earlier one.
        records[drive] = std::move(record);
    }
}

ScsiOutcome DeferredUpdates::collect(const ScsiCommand& c, std::uint16_t drive,
                                     std::uint32_t word) {
    // The request word is CDB bytes 2 to 5. Its byte from CDB 3 is the segment count n, and its
    // byte from CDB 4 is the segment index i, counted from 1.
    const std::uint32_t n = word >> 16 & 0xFF;
    const std::uint32_t i = word >> 8 & 0xFF;
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    const std::uint32_t size = std::min(length, c.dataLength);
    Collection& k = collections[drive];
    // Index 1 starts a fresh collection and discards any partial one.
    if (i == 1) {
        k = Collection();
        k.count = n;
    }
    // Segments must arrive as 1, 2, up to n, all with the same n. A gap, a repeat, a changed
    // count, an empty segment or an oversize total drops the collection and refuses the write.
    // Index 2 with no collection meets a count of 0 and is refused.
    if (n == 0 || i != k.received + 1 || n != k.count || size == 0 || c.data == nullptr ||
        k.bytes.size() + size > kDeferredMaxCollected) {
        collections.erase(drive);
        return deferredRefused();
    }
    k.bytes.insert(k.bytes.end(), c.data, c.data + size);
    k.received = i;
    ScsiOutcome o;
    o.transferred = size;
    return o;
}

ScsiOutcome DeferredUpdates::queue(const ScsiCommand& c, std::uint16_t drive,
                                   const PhysicalDriveIdentify& drives, std::size_t headLimit) {
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    // A data word other than 2 completes with a default outcome and leaves the collection as it
    // is.
    if (std::min(length, c.dataLength) < 4 || c.data == nullptr ||
        deferredGet32(c.data) != kDeferredQueueValue)
        return ScsiOutcome();
    const auto k = collections.find(drive);
    ScsiDevice* device = drives.deviceByNumber(drive);
    // The packet is whole only when the last index received matched the count.
    const bool whole =
        k != collections.end() && k->second.count != 0 && k->second.received == k->second.count;
    // The segments are padded: the packet is as long as its data says.
    std::vector<std::uint8_t> packet;
    if (whole) {
        packet = k->second.bytes;
        if (packet.size() >= kDeferredFixedSize) {
            // The little-endian header fields dataOffset + dataSize mark the packet's end.
            // Trimming happens only when that end is at least the fixed size and within the bytes
            // received.
            const std::uint64_t end = std::uint64_t(deferredGet32(packet.data() + 36)) +
                                      deferredGet32(packet.data() + 40);
            if (end >= kDeferredFixedSize && end <= packet.size())
                packet.resize(static_cast<std::size_t>(end));
        }
    }
    // The collection is dropped whether or not the packet is accepted.
    if (k != collections.end())
        collections.erase(k);
    if (!whole || device == nullptr ||
        !deferredPacketFault(packet, device->downloadImageSize(), headLimit).empty())
        return deferredRefused();
    // On success, the drive is marked pending, and both the record and the packet are replaced
    // from the new packet; the record takes bytes 48 to 203.
    device->makeDownloadPending();
    records[drive].assign(packet.begin() + kDeferredStatusAt,
                          packet.begin() + kDeferredStatusAt + kRecordSize);
    packets[drive] = std::move(packet);
    return ScsiOutcome();
}

ScsiOutcome DeferredUpdates::readBack(const ScsiCommand& c) const {
    // The drive number is the whole request word; the command block asks
    // for a transfer length of 1 and carries 1 in its last byte.
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    // Any other shape of command block is refused as ILLEGAL REQUEST, invalid field in CDB.
    if (c.cdb[2] != 0 || c.cdb[3] != 0 || length != 1 || c.cdb[9] != 1)
        return ScsiDevice::checkCondition(0x05, 0x24, 0);
    // The drive number is big-endian in CDB bytes 4 and 5.
    const std::uint16_t drive = static_cast<std::uint16_t>(c.cdb[4] << 8 | c.cdb[5]);
    // The answer is kReadBackSize bytes: the start of the held packet, zero-padded when the packet
    // is shorter or none is held.
    std::vector<std::uint8_t> answer(kReadBackSize, 0);
    const auto held = packets.find(drive);
    if (held != packets.end())
        std::copy(held->second.begin(),
                  held->second.begin() +
                      static_cast<std::ptrdiff_t>(std::min(held->second.size(), kReadBackSize)),
                  answer.begin());
    return ScsiDevice::dataIn(c, answer, static_cast<std::uint32_t>(kReadBackSize));
}

bool DeferredUpdates::answer(const ScsiCommand& c, const PhysicalDriveIdentify& drives,
                             std::size_t headLimit, ScsiOutcome& outcome) {
    // Returns false for anything that is not a BMIC read or write of at least 10 bytes with an
    // operation handled here, so the caller can answer it another way.
    if (c.cdbLength < 10 || (c.cdb[0] != kDeferredBmicRead && c.cdb[0] != kDeferredBmicWrite))
        return false;
    const bool write = c.cdb[0] == kDeferredBmicWrite;
    const std::uint8_t opcode = c.cdb[6];
    const std::uint32_t word = (std::uint32_t(c.cdb[2]) << 24) | (std::uint32_t(c.cdb[3]) << 16) |
                               (std::uint32_t(c.cdb[4]) << 8) | c.cdb[5];
    // The drive number takes its high byte from CDB 9 and its low byte from CDB 2.
    const std::uint16_t drive = static_cast<std::uint16_t>(c.cdb[9] << 8 | c.cdb[2]);
    if (write && opcode == kDeferredSegment) {
        outcome = collect(c, drive, word);
        return true;
    }
    if (write && opcode == kDeferredQueue) {
        outcome = queue(c, drive, drives, headLimit);
        return true;
    }
    // A status read returns the drive's record, or kRecordSize zero bytes when none is held,
    // limited to the transfer length in CDB bytes 7 and 8.
    if (!write && opcode == kDeferredStatus) {
        const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
        const auto r = records.find(drive);
        outcome = ScsiDevice::dataIn(
            c, r != records.end() ? r->second : std::vector<std::uint8_t>(kRecordSize, 0), length);
        return true;
    }
    if (!write && opcode == kDeferredReadBack) {
        outcome = readBack(c);
        return true;
    }
    return false;
}

// Records survive a restart with their status word cleared; partial collections and held packets
// do not.
void DeferredUpdates::restart() {
    collections.clear();
    // The controller ran the updates: it holds no packet any more.
    packets.clear();
    // dwStatus (status part offset 8): the update ran.
    for (auto& r : records)
        std::fill(r.second.begin() + 8, r.second.begin() + 12, std::uint8_t(0));
}

void DeferredUpdates::save(nlohmann::json& controller) const {
    // Nothing is written when there are no records and the configuration had no key, which leaves
    // the JSON as it was.
    if (records.empty() && !hadKey)
        return;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : records) {
        // Each item mirrors the constructor's input: the drive, the record as hex, and the packet
        // as hex only when one is held.
        nlohmann::json item = {{"drive", r.first}, {"record", deferredHex(r.second)}};
        const auto held = packets.find(r.first);
        if (held != packets.end())
            item["packet"] = deferredHex(held->second);
        list.push_back(item);
    }
    controller["deferredUpdates"] = list;
}

} // namespace devices
} // namespace sim
