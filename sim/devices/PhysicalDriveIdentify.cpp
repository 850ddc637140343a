#include "sim/devices/PhysicalDriveIdentify.h"

#include <nlohmann/json.hpp>

#include "sim/devices/AnswerFields.h"
#include "sim/devices/AtaDevice.h"
#include "sim/devices/ControllerModules.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace sim {
namespace devices {

namespace {

void physicalDriveIdentifyPut(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v,
                              std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The text NUL-padded to its field; a longer text fails the load.
void putField(const Fields& f, const char* key, std::vector<std::uint8_t>& out, std::size_t at,
              std::size_t width, const std::string& text) {
    if (text.size() > width)
        f.fail(key, "must be at most " + std::to_string(width) + " characters");
    std::fill(out.begin() + at, out.begin() + at + width, 0);
    std::memcpy(out.data() + at, text.data(), text.size());
}

// The unit serial number of VPD page 0x80 (`pages.vpd.80`), cut to the page.
std::string vpdSerial(const Fields& entry) {
    const std::vector<std::uint8_t> page = entry.child("pages").child("vpd").hex("80", 255);
    if (page.size() < 4)
        return std::string();
    const std::size_t n = std::min<std::size_t>(page[3], page.size() - 4);
    std::string serial(page.begin() + 4, page.begin() + 4 + n);
    return serial.substr(0, serial.find('\0'));
}

// The phys of `identifyPhysical.phys`: their count (16 bits at 194) and,
// per phy i, the attached device type (196 + i; 255 nothing attached), the
// attached device's index (16 bits at 708 + 2i) and the negotiated, maximum
// and negotiated physical link rate codes (1224 + i, 2031 + i, 2287 + i).
// The tables hold 256 entries.
void putIdentifyPhys(const Fields& id, std::vector<std::uint8_t>& r) {
    const std::vector<Fields> phys = id.list("phys");
    if (phys.size() > 256)
        id.fail("phys", "lists more than 256 phys");
    if (phys.empty())
        return;
    physicalDriveIdentifyPut(r, 194, phys.size(), 2);
    for (std::size_t i = 0; i < phys.size(); ++i) {
        const Fields& phy = phys[i];
        physicalDriveIdentifyPut(r, 196 + i, phy.number("attachedType", 0xFF, 0xFF), 1);
        physicalDriveIdentifyPut(r, 708 + 2 * i, phy.number("attachedIndex", 0, 0xFFFF), 2);
        physicalDriveIdentifyPut(r, 1224 + i, phy.number("negotiatedRate", 0, 0xFF), 1);
        physicalDriveIdentifyPut(r, 2031 + i, phy.number("maximumRate", 0, 0xFF), 1);
        physicalDriveIdentifyPut(r, 2287 + i, phy.number("physicalRate", 0, 0xFF), 1);
    }
}

constexpr std::size_t kRevision = 92;
// The carrier's application version.
constexpr std::size_t kCarrierVersion = 1864;
constexpr std::size_t kRevisionWidth = 8;

// The special inquiry record: the standard inquiry data from 14 (vendor at
// 22, product at 30, revision at 46), the device's own type at 280, its
// serial at 284 and the second identity at 554, 562 and 578.
constexpr std::size_t kSpecialInquiryData = 14;
constexpr std::size_t kSpecialRevision = kSpecialInquiryData + 32;
constexpr std::size_t kSpecialOwnType = 280;
constexpr std::size_t kSpecialSerial = 284;
constexpr std::size_t kSpecialSerialWidth = 64;
constexpr std::size_t kSecondVendor = 554;
constexpr std::size_t kSecondProduct = 562;
constexpr std::size_t kSecondRevision = 578;

// BACKPLANE INFO: a 4-byte header (the record count at 1), then one
// 117-byte record per backplane; the answer is at least the command's
// default 4096 bytes.
constexpr std::size_t kBackplaneInfoMinimum = 4096;
constexpr std::size_t kBackplaneRecordsAt = 4;
constexpr std::size_t kBackplaneRecordSize = 117;
constexpr std::size_t kBackplaneMostRecords = 255;

// A text blank-padded to its field of the backplane record; a longer text
// fails the load.
void putBackplaneText(const Fields& f, const char* key, std::vector<std::uint8_t>& record,
                      std::size_t at, std::size_t width) {
    const std::string text = f.text(key);
    if (text.size() > width)
        f.fail(key, "must be at most " + std::to_string(width) + " characters");
    std::fill(record.begin() + at, record.begin() + at + width, ' ');
    std::memcpy(record.data() + at, text.data(), text.size());
}

// The BACKPLANE INFO answer of a processor's `ubmBackplanes` list.
std::vector<std::uint8_t> buildBackplaneInfo(const Fields& entry) {
    const std::vector<Fields> list = entry.list("ubmBackplanes");
    if (list.size() > kBackplaneMostRecords)
        entry.fail("ubmBackplanes", "lists more than 255 backplanes");
    std::vector<std::uint8_t> answer(
        std::max(kBackplaneInfoMinimum, kBackplaneRecordsAt + list.size() * kBackplaneRecordSize),
        0);
    answer[1] = static_cast<std::uint8_t>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Fields& f = list[i];
        std::vector<std::uint8_t> r(kBackplaneRecordSize, 0);
        r[0] = static_cast<std::uint8_t>(f.number("instance", i, 0xFF));
        r[1] = static_cast<std::uint8_t>(f.number("versionMajor", 0, 0xFF));
        r[2] = static_cast<std::uint8_t>(f.number("versionMinor", 0, 0xFF));
        r[3] = static_cast<std::uint8_t>(f.number("programmingCaps", 0, 0xFF));
        r[4] = static_cast<std::uint8_t>(f.number("box", 0, 0xFF));
        r[5] = static_cast<std::uint8_t>(f.number("bays", 0, 0xFF));
        physicalDriveIdentifyPut(r, 6, f.number("pciVendorId", 0, 0xFFFF), 2);
        physicalDriveIdentifyPut(r, 8, f.number("deviceCode", 0, 0xFFFFFFFFull), 4);
        putBackplaneText(f, "productId", r, 12, 40);
        putBackplaneText(f, "productPartNumber", r, 52, 32);
        putBackplaneText(f, "boardPartNumber", r, 84, 32);
        r[116] = static_cast<std::uint8_t>(f.number("flashStatus", 0, 0xFF));
        applyAnswerFields(f, r);
        std::copy(r.begin(), r.end(),
                  answer.begin() + kBackplaneRecordsAt + i * kBackplaneRecordSize);
    }
    return answer;
}

} // namespace

bool PhysicalDriveIdentify::driveNumber(const std::uint8_t* lun, std::uint16_t& number) {
    if ((lun[3] & 0x3F) != 0 || (lun[7] & 0x3F) == 0)
        return false;
    number = static_cast<std::uint16_t>(((lun[7] & 0x3F) - 1) * 256 + lun[6]);
    return true;
}

void PhysicalDriveIdentify::add(const Fields& entry, const std::uint8_t* lunAddress,
                                ScsiDevice& device) {
    std::uint16_t number = 0;
    // A controller in an external box (report type 7) is numbered by its
    // LUN address byte 0; the other devices by the drive number it encodes.
    const bool externalController = entry.number("reportDeviceType", 2, 0xFF) == 7;
    if (externalController)
        number = lunAddress[0];
    else if (!driveNumber(lunAddress, number))
        return;
    if (drives.count(number))
        return; // two devices at one number: the first answers
    const Fields id = entry.child("identifyPhysical");
    const Fields capacity = entry.child("capacity");
    const AtaDevice* ata = dynamic_cast<const AtaDevice*>(&device);
    std::vector<std::uint8_t> r(kRecordSize, 0);

    physicalDriveIdentifyPut(
        r, 120, id.number("deviceType", entry.number("reportDeviceType", 2, 0xFF), 0xFF), 1);
    physicalDriveIdentifyPut(
        r, 2, id.number("blockSize", capacity.number("blockSize", 512, 0xFFFF), 0xFFFF), 2);
    const std::uint64_t blocks = id.number("blocks", capacity.number("blocks", 0, ~0ull), ~0ull);
    if (blocks >= 0xFFFFFFFFull) {
        physicalDriveIdentifyPut(r, 4, 0xFFFFFFFFull, 4);
        physicalDriveIdentifyPut(r, 122, blocks, 8);
    } else {
        physicalDriveIdentifyPut(r, 4, blocks, 4);
    }
    physicalDriveIdentifyPut(r, 8, id.number("risBlocks", 0, 0xFFFFFFFFull), 4);
    putField(id, "connector", r, 112, 2, id.text("connector"));
    physicalDriveIdentifyPut(r, 114, id.number("box", 0xFF, 0xFF), 1);
    physicalDriveIdentifyPut(r, 115, id.number("bay", 0xFF, 0xFF), 1);
    physicalDriveIdentifyPut(r, 116, id.number("rpm", 0, 0xFFFFFFFFull), 4);
    const std::vector<std::uint8_t> wwid =
        id.given("wwid") ? id.hex("wwid", 8) : entry.hex("wwid", 8);
    std::copy(wwid.begin(), wwid.end(), r.begin() + 142);
    physicalDriveIdentifyPut(r, 1763, id.number("lunCount", 1, 0xFF), 1);
    const std::vector<std::uint8_t> unique = id.hex("uniqueId", 16);
    std::copy(unique.begin(), unique.end(), r.begin() + 2015);

    std::string model, serial;
    if (ata) {
        model = "ATA     " + ata->drive().model;
        serial = ata->drive().serial;
    } else {
        // The controller shows the vendor as text: a vendor field padded
        // with NULs reads padded with blanks here.
        model = device.inquiryVendorProduct();
        std::replace(model.begin(), model.begin() + 8, '\0', ' ');
        serial = vpdSerial(entry);
    }
    putField(id, "model", r, 12, 40, id.given("model") ? id.text("model") : model);
    putField(id, "serial", r, 52, 40, id.given("serial") ? id.text("serial") : serial);
    putIdentifyPhys(id, r);
    applyAnswerFields(id, r);

    // A multi-actuator drive answers for each of its LUNs: LUN k (1 and up)
    // gets the drive's record with `luns[k - 1]` written over it.
    const std::size_t lunCount = static_cast<std::size_t>(r[1763]);
    const std::vector<Fields> lunEntries = id.list("luns");
    if (!lunEntries.empty() && lunEntries.size() + 1 > lunCount)
        id.fail("luns", "lists more LUNs than lunCount - 1");
    std::vector<std::vector<std::uint8_t>> lunRecords;
    for (std::size_t k = 1; k < lunCount; ++k) {
        std::vector<std::uint8_t> own = r;
        if (k <= lunEntries.size()) {
            const Fields& lunEntry = lunEntries[k - 1];
            if (lunEntry.given("uniqueId")) {
                const std::vector<std::uint8_t> lunUnique = lunEntry.hex("uniqueId", 16);
                std::fill(own.begin() + 2015, own.begin() + 2015 + 16, 0);
                std::copy(lunUnique.begin(), lunUnique.end(), own.begin() + 2015);
            }
            if (lunEntry.given("serial"))
                putField(lunEntry, "serial", own, 52, 40, lunEntry.text("serial"));
            applyAnswerFields(lunEntry, own);
        }
        lunRecords.push_back(std::move(own));
    }

    // Special inquiry: what the device says of itself, as the controller
    // passes it through.
    const Fields special = entry.child("specialInquiry");
    const std::uint8_t* inquiry = device.standardInquiryData();
    std::vector<std::uint8_t> q(kSpecialInquirySize, 0);
    std::copy(inquiry, inquiry + ScsiDevice::kStandardInquirySize, q.begin() + kSpecialInquiryData);
    const std::uint8_t presented = inquiry[0] & 0x1F;
    const std::uint64_t ownType = special.number("deviceType", presented, 0x7F);
    q[kSpecialOwnType] = static_cast<std::uint8_t>(ownType);
    putField(special, "serial", q, kSpecialSerial, kSpecialSerialWidth,
             special.given("serial") ? special.text("serial") : serial);
    std::copy(inquiry + 8, inquiry + 16, q.begin() + kSecondVendor);
    std::copy(inquiry + 16, inquiry + 32, q.begin() + kSecondProduct);
    std::copy(inquiry + 32, inquiry + 36, q.begin() + kSecondRevision);
    applyAnswerFields(special, q);

    Placement place;
    place.number = number;
    const std::uint64_t reportType = entry.number("reportDeviceType", 2, 0xFF);
    place.mapped = reportType != 5 && reportType != 6 && reportType != 7;
    place.nonDisk = ownType != 0x00 && ownType != 0x14;
    place.boxed = entry.given("boxIndex");
    place.boxIndex = static_cast<std::uint32_t>(entry.number("boxIndex", 0, 0xFFFF));
    std::vector<std::uint8_t> backplanes;
    if (entry.given("ubmBackplanes"))
        backplanes = buildBackplaneInfo(entry);
    drives[number] = Drive{&device,         std::move(r), std::move(lunRecords), std::move(q),
                           place,           std::move(backplanes)};
}

std::vector<PhysicalDriveIdentify::Placement> PhysicalDriveIdentify::placements() const {
    std::vector<Placement> out;
    for (const auto& d : drives)
        out.push_back(d.second.placement);
    std::sort(out.begin(), out.end(),
              [](const Placement& a, const Placement& b) { return a.number < b.number; });
    return out;
}

bool PhysicalDriveIdentify::answerSpecialInquiry(const ScsiCommand& c, ScsiOutcome& outcome) const {
    const std::uint16_t number = static_cast<std::uint16_t>(c.cdb[9] << 8 | c.cdb[2]);
    const auto it = drives.find(number);
    if (it == drives.end())
        return false;
    std::vector<std::uint8_t> record = it->second.special;
    // The revision is the device's own at this moment, blank-padded as
    // inquiry data is.
    std::string revision = it->second.device->currentRevision();
    revision.resize(4, ' ');
    std::memcpy(record.data() + kSpecialRevision, revision.data(), 4);
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    outcome = ScsiDevice::dataIn(c, record, length);
    return true;
}

bool PhysicalDriveIdentify::answerBackplaneInfo(const ScsiCommand& c, ScsiOutcome& outcome) const {
    const std::uint32_t word = (std::uint32_t(c.cdb[2]) << 24) | (std::uint32_t(c.cdb[3]) << 16) |
                               (std::uint32_t(c.cdb[4]) << 8) | c.cdb[5];
    if (word > 0xFFFF)
        return false;
    const auto it = drives.find(static_cast<std::uint16_t>(word));
    if (it == drives.end() || it->second.backplanes.empty())
        return false;
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    outcome = ScsiDevice::dataIn(c, it->second.backplanes, length);
    return true;
}

std::shared_ptr<DriveCarrier> PhysicalDriveIdentify::carrier(std::uint16_t number) const {
    const auto it = drives.find(number);
    return it == drives.end() ? nullptr : it->second.device->carrier();
}

bool PhysicalDriveIdentify::answer(const ScsiCommand& c, ScsiOutcome& outcome) const {
    const std::uint16_t number = static_cast<std::uint16_t>(c.cdb[9] << 8 | c.cdb[2]);
    const auto it = drives.find(number);
    if (it == drives.end())
        return false;
    // The LUN (CDB byte 3): 0 is the drive itself; a LUN the drive does not
    // have is no drive.
    const std::size_t lun = c.cdb[3];
    if (lun > it->second.lunRecords.size())
        return false;
    std::vector<std::uint8_t> record =
        lun == 0 ? it->second.record : it->second.lunRecords[lun - 1];
    // The carrier's version is its own at this moment: a flash shows at once.
    if (const std::shared_ptr<DriveCarrier> carrier = it->second.device->carrier())
        record[kCarrierVersion] = carrier->version();
    // The revision is the device's own at this moment.
    std::string revision = it->second.device->currentRevision();
    revision.resize(std::min(revision.size(), kRevisionWidth));
    std::fill(record.begin() + kRevision, record.begin() + kRevision + kRevisionWidth, 0);
    std::memcpy(record.data() + kRevision, revision.data(), revision.size());
    // So is the WWID, which a reset may have changed.
    if (const std::uint8_t* wwid = it->second.device->wwidAfterReset())
        std::memcpy(record.data() + 142, wwid, 8);
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    outcome = ScsiDevice::dataIn(c, record, length);
    return true;
}

} // namespace devices
} // namespace sim
