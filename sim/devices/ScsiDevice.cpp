/*
 * Carries out SCSI commands for a simulated device and for the RAID controller built on it.
 * ScsiDevice builds its standard INQUIRY data and its fault lists from its fields. execute checks
 * in a fixed order: first the download interruption, then injected check conditions, then
 * command-status faults, and only then ownAnswer, which tries the refusal hook, then DriveAnswers,
 * then the virtual answer. CissController builds its identify record at construction and fills in
 * its drive maps once devicesAdded gets the physical-drive placements. It passes each BMIC command
 * down a chain of helpers, and the first helper that claims the command answers it.
 */
#include "sim/devices/ScsiDevice.h"

#include <nlohmann/json.hpp>

#include "sim/devices/AnswerFields.h"
#include "sim/devices/BackplanePic.h"
#include "sim/devices/BmicAnswers.h"
#include "sim/devices/ControllerBootStrap.h"
#include "sim/devices/ControllerFlash.h"
#include "sim/devices/ControllerMaintenance.h"
#include "sim/devices/ControllerModules.h"
#include "sim/devices/DeferredUpdates.h"
#include "sim/devices/DriveAnswers.h"
#include "sim/devices/LogicalDriveAnswers.h"
#include "sim/devices/PhysicalDriveIdentify.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace devices {

namespace {

constexpr std::uint8_t kInquiry = 0x12;
// The controller's command status for a command whose completion it never
// got from the device.
constexpr std::uint16_t kCommandTimeout = 11;
// Opcodes in CDB byte 0 of the controller's BMIC read and write; the BMIC command itself is in
// byte 6, as the checks in CissController::answer show.
constexpr std::uint8_t kScsiDeviceBmicRead = 0x26;
constexpr std::uint8_t kScsiDeviceBmicWrite = 0x27;
constexpr std::uint8_t kBmicPauseActivity = 0x98;
constexpr std::uint8_t kBmicResumeActivity = 0x99;
constexpr std::uint8_t kBmicIdentifyController = 0x11;
constexpr std::uint8_t kBmicIdentifyPhysicalDrive = 0x15;
constexpr std::uint8_t kBmicFeaturePages = 0x61;
constexpr std::uint8_t kBmicSpecialInquiry = 0x92;
constexpr std::uint8_t kBmicBackplaneInfo = 0x5C;
// When any page is given, the feature-pages answer is always this many bytes, zero-filled past the
// last entry.
constexpr std::size_t kFeaturePagesSize = 1024;
// Identify controller byte 133: bit 0 the ROM image that runs is B.
constexpr std::size_t kRomFlags = 133;
constexpr std::uint8_t kRunningImageB = 0x01;

// The feature pages a controller reports, packed as its answer: the total
// length (header included) at 2, then page, subpage, 16-bit data length and
// the data of each entry.
std::vector<std::uint8_t> buildFeaturePages(const Fields& controller) {
    // With no `featurePages` key the vector stays empty. The controller then sets no feature bits
    // in identify and does not answer 0x61 itself.
    std::vector<std::uint8_t> out;
    if (!controller.given("featurePages"))
        return out;
    out.assign(kFeaturePagesSize, 0);
    // Entries start after the 4-byte header; bytes 0 and 1 stay zero.
    std::size_t at = 4;
    for (const Fields& entry : controller.list("featurePages")) {
        const auto page = entry.number("page", 0, 0xFF);
        const auto subpage = entry.number("subpage", 0, 0xFF);
        const std::vector<std::uint8_t> data = entry.hex("hex", kFeaturePagesSize);
        // Checked before anything is written. From at = 4, a 1016-byte entry ends exactly at 1024,
        // and a 1017-byte one fails.
        if (at + 4 + data.size() > kFeaturePagesSize)
            entry.fail("hex", "runs past the 1024-byte feature-pages answer");
        out[at] = static_cast<std::uint8_t>(page);
        out[at + 1] = static_cast<std::uint8_t>(subpage);
        out[at + 2] = static_cast<std::uint8_t>(data.size());
        out[at + 3] = static_cast<std::uint8_t>(data.size() >> 8);
        std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 4));
        at += 4 + data.size();
    }
    // The total includes the header: one page with 6 data bytes leaves at = 14, written as 0x0E
    // 0x00.
    out[2] = static_cast<std::uint8_t>(at);
    out[3] = static_cast<std::uint8_t>(at >> 8);
    return out;
}

// Sense key and ASC values used for an unknown opcode and for an INQUIRY field that is not
// supported.
constexpr std::uint8_t kScsiDeviceIllegalRequest = 0x05;
constexpr std::uint8_t kInvalidOperationCode = 0x20;
constexpr std::uint8_t kInvalidFieldInCdb = 0x24;

// Copies the text into a fixed field padded with `pad`.
void scsiDevicePutText(std::vector<std::uint8_t>& out, std::size_t offset, std::size_t width,
                       const std::string& text, char pad) {
    // Longer text is cut at `width` and shorter text is padded, so "C3" in a width of 4 becomes
    // "C3" followed by two pads.
    for (std::size_t i = 0; i < width; ++i)
        out[offset + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : pad);
}

// Little-endian, as are all multi-byte fields of the controller's identify record.
void scsiDevicePut16(std::vector<std::uint8_t>& out, std::size_t offset, std::uint16_t v) {
    out[offset] = static_cast<std::uint8_t>(v);
    out[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

void scsiDevicePut32(std::vector<std::uint8_t>& out, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

ScsiDevice::ScsiDevice(const Fields& f, std::uint8_t defaultType)
    : interruption(f.child("faults")) {
    // A checkCondition fault with no `cdb` has an empty prefix, which matches every command.
    // Without `count` it fires with no limit. `after` is the number of matching commands let
    // through before it fires.
    for (const Fields& fault : f.child("faults").list("checkCondition")) {
        CheckConditionFault c;
        c.cdbPrefix = fault.hex("cdb", 16);
        c.senseKey =
            static_cast<std::uint8_t>(fault.number("senseKey", kScsiDeviceIllegalRequest, 0x0F));
        c.asc = static_cast<std::uint8_t>(fault.number("asc", 0, 0xFF));
        c.ascq = static_cast<std::uint8_t>(fault.number("ascq", 0, 0xFF));
        const std::string format = fault.text("senseFormat", "fixed");
        if (format != "fixed" && format != "descriptor")
            fault.fail("senseFormat", "must be \"fixed\" or \"descriptor\"");
        c.descriptorSense = format == "descriptor";
        c.deferred = fault.flag("deferred", false);
        c.taken = fault.flag("taken", false);
        c.counted = fault.given("count");
        c.left = fault.number("count", 0, 0xFFFFFFFF);
        c.passGiven = fault.given("after");
        c.passLeft = fault.number("after", 0, 0xFFFFFFFF);
        checkConditions.push_back(c);
    }
    for (const Fields& fault : f.child("faults").list("commandStatus")) {
        CommandStatusFault c;
        c.cdbPrefix = fault.hex("cdb", 16);
        // Unlike check conditions, an empty prefix is refused here, because it would cut every
        // command.
        if (c.cdbPrefix.empty())
            fault.fail("cdb", "is required");
        // 11 is kCommandTimeout; 2 and 3 are the under- and overrun statuses that execute reports
        // alongside GOOD. By default `taken` is true: the device still carries out the command,
        // and only the controller status is replaced.
        c.status = static_cast<std::uint16_t>(fault.number("status", 0, kCommandTimeout));
        if (c.status != 2 && c.status != 3 && c.status != kCommandTimeout)
            fault.fail("status", "must be 2, 3 or 11");
        c.taken = fault.flag("taken", true);
        commandStatuses.push_back(c);
    }
    const Fields inq = f.child("inquiry");
    std::vector<std::uint8_t> data(sizeof standardInquiry, 0);
    data[0] = static_cast<std::uint8_t>(inq.number("deviceType", defaultType, 0x1F));
    // The standard the device claims (VERSION): 6, SPC-4, unless given.
    data[2] = static_cast<std::uint8_t>(inq.number("version", 6, 0xFF));
    data[3] = 0x02; // response data format
    // The additional length counts the bytes after byte 4.
    data[4] = static_cast<std::uint8_t>(data.size() - 5);
    scsiDevicePutText(data, 8, 8, inq.text("vendor"), ' ');
    scsiDevicePutText(data, 16, 16, inq.text("product"), ' ');
    scsiDevicePutText(data, 32, 4, inq.text("revision"), ' ');
    std::memcpy(standardInquiry, data.data(), sizeof standardInquiry);
    // Gets the finished INQUIRY bytes, so the drive answers start from the same identity the
    // device reports.
    drive.reset(new DriveAnswers(f, standardInquiry));
    if (f.given("carrier"))
        carrierPart = std::make_shared<DriveCarrier>(f.child("carrier"));
}

ScsiDevice::~ScsiDevice() = default;

std::string ScsiDevice::inquiryVendorProduct() const {
    // Bytes 8 to 31 hold vendor and product as one 24-character string, space padding included.
    return std::string(reinterpret_cast<const char*>(standardInquiry + 8), 24);
}

std::string ScsiDevice::currentRevision() const {
    // Always 4 characters, padding included, so a revision "C3" comes back as "C3  ".
    return std::string(reinterpret_cast<const char*>(standardInquiry + 32), 4);
}

std::uint32_t ScsiDevice::downloadImageSize() const {
    return drive ? drive->downloadImageSize() : 0;
}

void ScsiDevice::makeDownloadPending() {
    if (drive)
        drive->makePending();
}

bool ScsiDevice::takeAwayReport(bool counts) {
    return drive && drive->takeAwayReport(counts);
}

const std::uint8_t* ScsiDevice::wwidAfterReset() const {
    return drive ? drive->wwidAfterResetShown() : nullptr;
}

std::uint32_t ScsiDevice::sanitizeCount() const {
    return drive ? drive->sanitizeCount() : 0;
}

void ScsiDevice::save(nlohmann::json& entry) const {
    interruption.save(entry);
    // Only counters the file gave are written back, at the same index as in the loaded list, so
    // the entry's fault list must still be in that order.
    for (std::size_t i = 0; i < checkConditions.size(); ++i) {
        if (checkConditions[i].counted)
            entry["faults"]["checkCondition"][i]["count"] = checkConditions[i].left;
        if (checkConditions[i].passGiven)
            entry["faults"]["checkCondition"][i]["after"] = checkConditions[i].passLeft;
    }
    if (drive)
        drive->save(entry);
    if (carrierPart)
        carrierPart->save(entry);
    // Compared as the INQUIRY data shows them: a file's "C3" is "C3  ".
    std::vector<std::uint8_t> loaded(4, ' ');
    scsiDevicePutText(loaded, 0, 4, savedText(entry, "inquiry", "revision"), ' ');
    if (!std::equal(loaded.begin(), loaded.end(), standardInquiry + 32)) {
        std::string revision(reinterpret_cast<const char*>(standardInquiry + 32), 4);
        // Written only when the revision shown differs from the loaded one, with the trailing
        // padding trimmed again.
        revision.erase(revision.find_last_not_of(' ') + 1);
        entry["inquiry"]["revision"] = revision;
    }
}

void ScsiDevice::onDownloadActivation(std::function<void(const std::string&)> hook) {
    if (drive)
        drive->onActivation(std::move(hook));
}

void ScsiDevice::restart() {
    interruption.restart();
    if (drive)
        drive->restart();
}

ScsiOutcome ScsiDevice::execute(const ScsiCommand& command) {
    // The interruption is told whether this command is a download segment. An absent device or a
    // lost answer ends the command here, before any fault or answer runs.
    switch (
        interruption.command(isDownloadSegment(command.cdb, command.cdbLength, command.dataOut))) {
    case DownloadInterruption::Effect::none:
        break;
    case DownloadInterruption::Effect::absent: {
        ScsiOutcome gone;
        gone.reach = ScsiOutcome::Reach::absent;
        return gone;
    }
    case DownloadInterruption::Effect::noAnswer:
    case DownloadInterruption::Effect::powerLost: {
        // The segment in flight never completes; with the power gone the
        // caller never sees an answer either.
        ScsiOutcome silent;
        silent.reach = ScsiOutcome::Reach::noAnswer;
        return silent;
    }
    }
    ScsiOutcome refused;
    bool taken = false;
    // Check-condition faults go first, so one that fires hides any command-status fault on the
    // same command.
    if (checkConditionFault(command, refused, &taken)) {
        // A device that carries the command out and then loses its own
        // answer, as a drive resetting into the image it just took may:
        // what it did stays, the answer is the fault's.
        if (taken)
            ownAnswer(command);
        return refused;
    }
    // Only the first matching command-status fault counts. It is never used up, so it applies to
    // every matching command.
    const CommandStatusFault* cut = commandStatusFault(command);
    if (cut != nullptr && !cut->taken) {
        // The transfer was cut before the device got the command: nothing
        // of it lands, and the controller still reports GOOD with the
        // under- or overrun.
        ScsiOutcome outcome;
        outcome.commandStatus = cut->status;
        return outcome;
    }
    ScsiOutcome outcome = ownAnswer(command);
    // The device has answered as it would; the controller then reports the
    // transfer as under- or overrun, with the SCSI status still GOOD.
    if (cut != nullptr && outcome.status == kScsiGood)
        outcome.commandStatus = cut->status;
    return outcome;
}

const ScsiDevice::CommandStatusFault*
ScsiDevice::commandStatusFault(const ScsiCommand& command) const {
    for (const auto& fault : commandStatuses) {
        const auto& prefix = fault.cdbPrefix;
        // A prefix longer than the CDB cannot match; the first match in file order wins.
        if (prefix.size() <= command.cdbLength &&
            std::equal(prefix.begin(), prefix.end(), command.cdb))
            return &fault;
    }
    return nullptr;
}

ScsiOutcome ScsiDevice::ownAnswer(const ScsiCommand& command) {
    ScsiOutcome refusal;
    // The order matters: a subclass refusal comes before DriveAnswers' pages, and the virtual
    // answer only gets commands neither claimed.
    if (refuses(command, refusal))
        return refusal;
    ScsiOutcome pageAnswer;
    if (drive && drive->answer(command, pageAnswer))
        return pageAnswer;
    return answer(command);
}

bool ScsiDevice::checkConditionFault(const ScsiCommand& command, ScsiOutcome& fault, bool* taken) {
    for (auto& entry : checkConditions) {
        const auto& prefix = entry.cdbPrefix;
        // Exhausted counted faults are skipped. A later entry can still fire for the same command.
        if ((entry.counted && entry.left == 0) || prefix.size() > command.cdbLength ||
            !std::equal(prefix.begin(), prefix.end(), command.cdb))
            continue;
        // With after = 2 and count = 1, the first two matching commands pass through this entry,
        // the third gets the fault, and later ones pass again.
        if (entry.passLeft > 0) {
            --entry.passLeft;
            continue;
        }
        if (entry.counted)
            --entry.left;
        fault = entry.descriptorSense
                    ? descriptorCheckCondition(entry.senseKey, entry.asc, entry.ascq)
                    : checkCondition(entry.senseKey, entry.asc, entry.ascq);
        if (entry.deferred) {
            // The error of an earlier command, reported with this one, which
            // the device did not process: response code 0x71 (fixed) or 0x73
            // (descriptor).
            fault.sense[0] = entry.descriptorSense ? 0x73 : 0x71;
        }
        if (taken != nullptr)
            *taken = entry.taken;
        return true;
    }
    return false;
}

bool ScsiDevice::refuses(const ScsiCommand&, ScsiOutcome&) const {
    // The base device refuses nothing.
    return false;
}

ScsiOutcome ScsiDevice::checkCondition(std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq) {
    ScsiOutcome o;
    o.status = kScsiCheckCondition;
    // Fixed format, 18 bytes: the sense key is the low nibble of byte 2, the additional length is
    // 18 − 8 = 10, and ASC and ASCQ are at 12 and 13.
    o.sense.assign(18, 0);
    o.sense[0] = 0x70; // current error, fixed format
    o.sense[2] = senseKey & 0x0F;
    o.sense[7] = 10; // additional sense length
    o.sense[12] = asc;
    o.sense[13] = ascq;
    return o;
}

ScsiOutcome ScsiDevice::descriptorCheckCondition(std::uint8_t senseKey, std::uint8_t asc,
                                                 std::uint8_t ascq) {
    ScsiOutcome o;
    o.status = kScsiCheckCondition;
    // Current error, descriptor format, led by an information descriptor
    // without a valid INFORMATION field.
    o.sense = {0x72, static_cast<std::uint8_t>(senseKey & 0x0F),
               asc,  ascq,
               0,    0,
               0,    12,
               0x00, 0x0A,
               0,    0,
               0,    0,
               0,    0,
               0,    0,
               0,    0};
    return o;
}

ScsiOutcome ScsiDevice::dataIn(const ScsiCommand& command, const std::vector<std::uint8_t>& bytes,
                               std::uint32_t allocationLength) {
    return dataIn(command, bytes.data(), bytes.size(), allocationLength);
}

ScsiOutcome ScsiDevice::dataIn(const ScsiCommand& command, const std::uint8_t* bytes,
                               std::size_t size, std::uint32_t allocationLength) {
    ScsiOutcome o;
    // A command without a data-in phase gets an empty outcome with nothing transferred.
    if (!command.dataIn)
        return o;
    // The smallest of the answer, the allocation length and the host buffer. A 1024-byte record
    // with allocation 512 and a 4096-byte buffer moves 512 bytes.
    std::size_t n = std::min<std::size_t>({size, allocationLength, command.dataLength});
    if (n)
        std::memcpy(command.data, bytes, n);
    o.transferred = static_cast<std::uint32_t>(n);
    return o;
}

ScsiOutcome ScsiDevice::answer(const ScsiCommand& command) {
    // Only INQUIRY with a CDB of at least 6 bytes is known here; anything else gets INVALID
    // OPERATION CODE.
    if (command.cdbLength >= 6 && command.cdb[0] == kInquiry)
        return inquiry(command);
    return checkCondition(kScsiDeviceIllegalRequest, kInvalidOperationCode, 0);
}

ScsiOutcome ScsiDevice::inquiry(const ScsiCommand& command) {
    // Vital product data pages are not simulated yet.
    if (command.cdb[1] & 0x01)
        return checkCondition(kScsiDeviceIllegalRequest, kInvalidFieldInCdb, 0);
    // Allocation length, big-endian in bytes 3 and 4.
    const std::uint32_t allocation = (std::uint32_t(command.cdb[3]) << 8) | command.cdb[4];
    return dataIn(command, standardInquiry, sizeof standardInquiry, allocation);
}

CissController::~CissController() = default;

CissController::CissController(const Fields& f, const Fields& adapter)
    : ScsiDevice(f, 0x0C), identify(1024, 0), bmic(new BmicAnswers(f)),
      logicalDrives(new LogicalDriveAnswers(adapter)), physicalDrives(new PhysicalDriveIdentify) {
    const Fields id = f.child("identify");
    std::vector<std::uint8_t>& out = identify;
    // A controller may report a larger identify record than the 1024 bytes a
    // first read asks for: its size (at 196 and 240) makes the reader ask again.
    const auto size = id.number("size", 1024, 65536);
    // number() caps `size` at 65536 and defaults it to 1024; a given size below 1024 fails here.
    if (size < 1024)
        id.fail("size", "must be a number from 1024 to 65536");
    out.assign(static_cast<std::size_t>(size), 0);

    const auto logical = id.number("logicalDriveCount", logicalDrives->localCount(), 0xFFFF);
    const auto maxLogical = id.number("maxLogicalDrives", 32, 0xFFFF);
    // The extended present-drive map (above 128 drives) lies at 700.
    const auto maxPhysical = id.number("maxPhysicalDrives", 128, (1024 - 700) * 8);
    const auto physical =
        id.number("physicalDriveCount", 0, std::max<std::uint64_t>(maxPhysical, 128));
    const auto slot = id.number("slot", 0xFFFF, 0xFFFF);
    const std::string firmware = id.text("firmwareVersion");
    const std::string pending = id.text("pendingFirmwareVersion");
    if (firmware.size() > 32)
        id.fail("firmwareVersion", "must be at most 32 characters");
    if (pending.size() > 32)
        id.fail("pendingFirmwareVersion", "must be at most 32 characters");

    // Counts of 255 and up put 255 in byte 0 and the real count at 154, so 300 gives 0xFF and then
    // 0x2C 0x01.
    if (logical < 255) {
        out[0] = static_cast<std::uint8_t>(logical);
    } else {
        out[0] = 255;
        scsiDevicePut16(out, 154, static_cast<std::uint16_t>(logical));
    }
    scsiDevicePutText(out, 5, 4, firmware, ' ');
    scsiDevicePutText(out, 9, 4, pending, ' ');
    // The narrow present map holds 128 bits from byte 54. A count of 10 gives 0xFF at 54 and 0x03
    // at 55.
    for (std::uint64_t i = 0; i < physical && i < 128; ++i)
        out[54 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    // Above 128 drives the full map goes at 700, and its offset is recorded at 162.
    if (maxPhysical > 128) {
        scsiDevicePut16(out, 162, 700);
        for (std::uint64_t i = 0; i < physical; ++i)
            out[700 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
    scsiDevicePut16(out, 152, static_cast<std::uint16_t>(maxLogical));
    scsiDevicePut16(out, 156, static_cast<std::uint16_t>(maxPhysical));
    // The default is the BMIC answers' box count, clamped to one byte.
    out[160] = static_cast<std::uint8_t>(
        id.number("boxCount", std::min<std::uint64_t>(bmic->boxCount(), 0xFF), 0xFF));
    // Byte 189 holds only slots up to 0xFE, and anything above becomes 0xFF; the full 16-bit slot
    // goes at 453.
    out[189] = static_cast<std::uint8_t>(slot > 0xFE ? 0xFF : slot);
    scsiDevicePut32(out, 196, static_cast<std::uint32_t>(size));
    scsiDevicePutText(out, 200, 8, id.text("vendorId"), '\0');
    scsiDevicePutText(out, 208, 16, id.text("productId"), '\0');
    scsiDevicePut32(out, 240, static_cast<std::uint32_t>(size));
    scsiDevicePut32(out, 286, 1u << 29); // the long running version below is valid
    scsiDevicePutText(out, 325, 32, firmware, '\0');
    scsiDevicePut16(out, 453, static_cast<std::uint16_t>(slot));
    scsiDevicePutText(out, 455, 32, pending, '\0');
    featurePages = buildFeaturePages(f);
    if (!featurePages.empty()) {
        // The extended area is present and says that feature pages are.
        scsiDevicePut32(out, 184, 1u << 20);
        scsiDevicePut32(out, 268, 1u << 31);
    }
    // Runs after every computed field, so what it writes stands over them, except the ROM flags
    // ORed into byte 133 next.
    applyAnswerFields(id, out);
    flash.reset(new ControllerFlash(f, firmware, pending));
    identify[kRomFlags] |= flash->romFlags();
    pics.reset(new BackplanePic(f));
    bootStrap.reset(new ControllerBootStrap(f));
    modules.reset(new ControllerModules(f));
    deferredUpdates.reset(new DeferredUpdates(f));
    // Maximum drives read back from 156, after answer fields may have changed it; zero falls back
    // to 128.
    const std::size_t drives = static_cast<std::size_t>(identify[156] | identify[157] << 8);
    maintenance.reset(new ControllerMaintenance(f, drives ? drives : 128));
}

void CissController::devicesAdded(const Fields& f) {
    const Fields id = f.child("identify");
    const std::vector<PhysicalDriveIdentify::Placement> devices = physicalDrives->placements();
    const std::size_t maxPhysical = static_cast<std::size_t>(identify[156] | identify[157] << 8);
    // Above 128 drives the maps lie beyond the fixed fields: the present
    // map at 700, the non-disk map right after it.
    const std::size_t wide = maxPhysical > 128 ? (maxPhysical + 7) / 8 : 0;
    constexpr std::size_t kPresentWide = 700;
    const std::size_t nonDiskWide = kPresentWide + wide;
    bool anyNonDisk = false;
    for (const auto& d : devices)
        anyNonDisk = anyNonDisk || (d.mapped && d.nonDisk);
    if (kPresentWide + wide > identify.size())
        id.fail("maxPhysicalDrives", "leaves no room for the present-drive map");
    // With the minimum 1024-byte record both maps fit in 324 bytes, giving 162 bytes each, or 1296
    // drives.
    if (wide && anyNonDisk && nonDiskWide + wide > identify.size())
        id.fail("maxPhysicalDrives", "leaves no room for the non-disk map beside the present-drive "
                                     "map (at most 1296 with non-disk devices)");
    // Bits below 128 also go into the narrow map, and bits below the maximum into the wide one.
    // Drive 130 of 200 sets bit 2 of byte 716.
    auto mark = [&](std::size_t narrow, std::size_t wideAt, std::uint16_t n) {
        if (n < 128)
            identify[narrow + n / 8] |= static_cast<std::uint8_t>(1u << (n % 8));
        if (wide && n < maxPhysical)
            identify[wideAt + n / 8] |= static_cast<std::uint8_t>(1u << (n % 8));
    };
    // When the file gave a physicalDriveCount, the constructor has already filled the present map
    // from it, and devices are not added to it.
    const bool fromDevices = !id.given("physicalDriveCount");
    for (const auto& d : devices) {
        if (!d.mapped)
            continue;
        if (fromDevices)
            mark(54, kPresentWide, d.number);
        // Non-disk bits are set only for devices that are in the present map.
        if (d.nonDisk)
            mark(86, nonDiskWide, d.number);
    }
    if (wide) {
        scsiDevicePut16(identify, 162, static_cast<std::uint16_t>(kPresentWide));
        if (anyNonDisk)
            scsiDevicePut16(identify, 166, static_cast<std::uint16_t>(nonDiskWide));
    }
    // Applied again so that the file's fields win over the bits derived from devices.
    applyAnswerFields(id, identify);
    bmic->placeBoxDevices(f, devices, maxPhysical);
}

void CissController::showFirmware() {
    // Refreshes the 4-character and the 32-character firmware fields from the flash state.
    scsiDevicePutText(identify, 5, 4, flash->firmware(), ' ');
    scsiDevicePutText(identify, 9, 4, flash->pendingFirmware(), ' ');
    scsiDevicePutText(identify, 325, 32, flash->firmware(), '\0');
    scsiDevicePutText(identify, 455, 32, flash->pendingFirmware(), '\0');
    // Only bit 0 of byte 133 follows the running image; the other ROM bits set at construction
    // stay.
    identify[kRomFlags] = static_cast<std::uint8_t>((identify[kRomFlags] & ~kRunningImageB) |
                                                    (flash->romFlags() & kRunningImageB));
}

void CissController::restart() {
    ScsiDevice::restart();
    flash->restart();
    // The flash is restarted first, so identify shows the firmware it now runs.
    showFirmware();
    deferredUpdates->restart();
}

void CissController::saveLogicalDrives(nlohmann::json& adapter) const {
    logicalDrives->save(adapter);
}

void CissController::save(nlohmann::json& entry) const {
    ScsiDevice::save(entry);
    bmic->save(entry);
    flash->save(entry);
    pics->save(entry);
    bootStrap->save(entry);
    modules->save(entry);
    deferredUpdates->save(entry);
    maintenance->save(entry);
}

ScsiOutcome CissController::answer(const ScsiCommand& command) {
    // The helpers below are tried in order, and the first to claim a command answers it, so moving
    // one changes which answer wins.
    if (BmicAnswers::isControllerCommand(command)) {
        ScsiOutcome faulted;
        if (bmic->fault(faulted))
            return faulted;
        // Transfer length, big-endian in CDB bytes 7 and 8.
        const std::uint32_t length = (std::uint32_t(command.cdb[7]) << 8) | command.cdb[8];
        // Pause and resume: bit 0 of the request word takes the hot-plug
        // events along.
        if (command.cdb[0] == kScsiDeviceBmicWrite &&
            (command.cdb[6] == kBmicPauseActivity || command.cdb[6] == kBmicResumeActivity))
            setBackgroundActivity(command.cdb[6] == kBmicPauseActivity, (command.cdb[5] & 1) != 0);
        ScsiOutcome bootStrapAnswer;
        if (bootStrap->answer(command, bootStrapAnswer))
            return bootStrapAnswer;
        ScsiOutcome moduleAnswer;
        if (modules->answer(command, *physicalDrives, moduleAnswer))
            return moduleAnswer;
        ScsiOutcome picFlashed;
        if (pics->answer(command, *flash, picFlashed))
            return picFlashed;
        ScsiOutcome flashed;
        if (flash->answer(command, *bmic, flashed)) {
            // A flash command that succeeds can change the running or pending firmware, so
            // identify is refreshed before the answer goes back.
            showFirmware();
            return flashed;
        }
        ScsiOutcome deferred;
        // Bit 8 of the flash features at 286 of identify: room for a packet
        // head of 4 KiB, else of 1 KiB.
        const std::size_t headLimit = (identify[287] & 0x01) != 0 ? 4096 : 1024;
        if (deferredUpdates->answer(command, *physicalDrives, headLimit, deferred))
            return deferred;
        ScsiOutcome maintained;
        if (maintenance->answer(command, maintained))
            return maintained;
        if (command.cdb[0] == kScsiDeviceBmicRead && command.cdb[6] == kBmicIdentifyController)
            return dataIn(command, identify, length);
        // Feature pages are answered here only when the controller has some and the request word
        // is FF FF 00 00.
        if (command.cdb[0] == kScsiDeviceBmicRead && command.cdb[6] == kBmicFeaturePages &&
            !featurePages.empty() && command.cdb[2] == 0xFF && command.cdb[3] == 0xFF &&
            command.cdb[4] == 0 && command.cdb[5] == 0)
            return dataIn(command, featurePages, length);
        ScsiOutcome stored;
        if (bmic->store(command, stored))
            return stored;
        // A file's own entry for the drive answers before the computed record.
        ScsiOutcome identified;
        if (command.cdb[0] == kScsiDeviceBmicRead && command.cdb[6] == kBmicIdentifyPhysicalDrive &&
            !bmic->matches(command) && physicalDrives->answer(command, identified))
            return identified;
        ScsiOutcome special;
        if (command.cdb[0] == kScsiDeviceBmicRead && command.cdb[6] == kBmicSpecialInquiry &&
            !bmic->matches(command) && physicalDrives->answerSpecialInquiry(command, special))
            return special;
        ScsiOutcome backplanes;
        if (command.cdb[0] == kScsiDeviceBmicRead && command.cdb[6] == kBmicBackplaneInfo &&
            !bmic->matches(command) && physicalDrives->answerBackplaneInfo(command, backplanes))
            return backplanes;
        ScsiOutcome logical;
        // Logical-drive answers also give way to a file entry that matches.
        if (!bmic->matches(command) && logicalDrives->answer(command, logical))
            return logical;
        // The last stop is the BMIC answers; the backplane PICs see whatever it gave.
        const ScsiOutcome answered = bmic->answer(command);
        pics->show(command, answered);
        return answered;
    }
    // Anything that is not a controller command gets the base device's INQUIRY-only answer.
    return ScsiDevice::answer(command);
}

} // namespace devices
} // namespace sim
