/*
 * Reads the machine file's descriptions of a SATA drive, an SMP target and an NVMe drive, checking
 * each key's range or length, and implements the SCSI device that fronts a SATA drive.
 * AtaDevice::answer sends ATA PASS-THROUGH(16) and (12) CDBs to the ATA answers and every other
 * command to ScsiDevice. ataRevisionChanged records that the drive's firmware has changed, so that
 * standard INQUIRY and save report inquiryRevision instead of the base revision. restart turns a
 * pending image into the firmware, and refuses turns down the WRITE BUFFER piece at the drive's
 * refused offset.
 */
#include "sim/devices/AtaDevice.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace sim {
namespace devices {

namespace {

constexpr std::uint8_t kAtaPassThrough16 = 0x85;
constexpr std::uint8_t kAtaPassThrough12 = 0xA1;

// Reads a text key and fails it when it is longer than max characters, e.g. a model over 40.
std::string boundedText(const Fields& f, const char* key, std::size_t max) {
    const std::string t = f.text(key);
    if (t.size() > max)
        f.fail(key, "must be at most " + std::to_string(max) + " characters");
    return t;
}

// Hex pages keyed by log address (one or two hex digits).
std::map<std::uint8_t, std::vector<std::uint8_t>> readLogPages(const Fields& logs) {
    std::map<std::uint8_t, std::vector<std::uint8_t>> pages;
    if (logs.json().is_object()) {
        for (auto it = logs.json().begin(); it != logs.json().end(); ++it) {
            const std::string name = it.key();
            char* end = nullptr;
            const unsigned long address = std::strtoul(name.c_str(), &end, 16);
            // The name must be one or two characters and strtoul must consume all of it as hex, so
            // the value always fits the byte cast below.
            if (name.empty() || name.size() > 2 || *end != '\0')
                logs.fail(name, "must be a log address of one or two hex digits");
            // Each page is hex text of at most 65536 bytes.
            pages[static_cast<std::uint8_t>(address)] = logs.hex(name.c_str(), 65536);
        }
    }
    return pages;
}

std::uint8_t hexByte(const Fields& logs, const std::string& name, const std::string& digits) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(digits.c_str(), &end, 16);
    // A sign is rejected separately because strtoul would accept a leading + or -.
    if (digits.empty() || digits.size() > 2 || *end != '\0' || digits[0] == '-' || digits[0] == '+')
        logs.fail(name, "must be a log address, or a log address and a page (\"04/07\"), of "
                        "one or two hex digits each");
    return static_cast<std::uint8_t>(v);
}

// READ LOG EXT pages keyed "log" (page 0) or "log/page", in hex.
std::map<std::uint16_t, std::vector<std::uint8_t>> readLogExtPages(const Fields& logs) {
    std::map<std::uint16_t, std::vector<std::uint8_t>> pages;
    if (logs.json().is_object()) {
        for (auto it = logs.json().begin(); it != logs.json().end(); ++it) {
            const std::string name = it.key();
            const std::size_t slash = name.find('/');
            const std::uint8_t address = hexByte(logs, name, name.substr(0, slash));
            // A name without a slash is page 0: "04" keys 0x0400 and "04/07" keys 0x0407.
            const std::uint8_t page =
                slash == std::string::npos ? 0 : hexByte(logs, name, name.substr(slash + 1));
            const std::uint16_t key = static_cast<std::uint16_t>(address << 8 | page);
            // Different spellings can name one key, e.g. "4" and "04/00", so a repeat is caught
            // here rather than silently overwritten.
            if (pages.count(key))
                logs.fail(name, "names a page given twice");
            pages[key] = logs.hex(name.c_str(), 65536);
        }
    }
    return pages;
}

} // namespace

AtaDrive readAtaDrive(const Fields& f) {
    AtaDrive d;
    d.model = boundedText(f, "model", 40);
    d.serial = boundedText(f, "serial", 20);
    d.firmware = boundedText(f, "firmware", 8);
    // The sector count is limited to 48 bits, the span of IDENTIFY words 100 to 103.
    d.sectors = f.number("sectors", 0, 0xFFFFFFFFFFFFull);
    d.wwn = f.hex("wwn", 8);
    d.rotationRate = static_cast<std::uint16_t>(f.number("rotationRate", 0, 0xFFFF));
    d.error = f.child("faults").flag("error", false);
    d.goodStatus = f.child("faults").flag("goodStatus", false);
    // Only a given downloadErrorAt sets refusesPiece, so offset 0 can be refused on purpose rather
    // than by default.
    if (f.child("faults").given("downloadErrorAt")) {
        const Fields faults = f.child("faults");
        d.refusesPiece = true;
        d.refusedPieceAt =
            static_cast<std::uint32_t>(faults.number("downloadErrorAt", 0, 0xFFFFFFFF));
        // DOWNLOAD MICROCODE pieces start at block offsets times 512, so any other offset could
        // never match.
        if (d.refusedPieceAt % 512 != 0)
            faults.fail("downloadErrorAt", "must be a multiple of 512");
    }
    const std::string senseFormat = f.text("senseFormat", "descriptor");
    if (senseFormat != "descriptor" && senseFormat != "fixed")
        f.fail("senseFormat", "must be \"descriptor\" or \"fixed\"");
    d.fixedSense = senseFormat == "fixed";
    const Fields download = f.child("download");
    d.imageSize = static_cast<std::uint32_t>(download.number("imageSize", 0, 0xFFFFFFFF));
    d.newFirmware = boundedText(download, "newRevision", 8);
    // maxBlocks 0 means a piece of any size is taken.
    d.downloadMaxBlocks = static_cast<std::uint32_t>(download.number("maxBlocks", 0, 0xFFFF));
    d.pendingImage = download.flag("pending", false);
    d.logs = readLogExtPages(f.child("logs"));
    d.smartLogs = readLogPages(f.child("smartLogs"));
    d.sanitizeStatus = static_cast<std::uint8_t>(f.number("sanitizeStatus", 0, 0xFF));
    // sanitizeStatus fills only the low 8 bits of COUNT; a `sanitize` object sets the full 16-bit
    // register and the other fields, and giving both fails.
    d.sanitizeCount = d.sanitizeStatus;
    if (f.given("sanitize")) {
        if (f.given("sanitizeStatus"))
            f.fail("sanitize", "cannot be given together with sanitizeStatus");
        const Fields s = f.child("sanitize");
        d.sanitizeCount = static_cast<std::uint16_t>(s.number("count", 0, 0xFFFF));
        d.sanitizeProgress = static_cast<std::uint16_t>(s.number("progress", 0, 0xFFFF));
        d.sanitizeAbort = s.flag("abort", false);
        d.sanitizeStep = static_cast<std::uint16_t>(s.number("step", 0, 0xFFFF));
        d.sanitizeLba47to40 = static_cast<std::uint8_t>(s.number("lba47to40", 0, 0xFF));
    }
    return d;
}

SmpTarget readSmpTarget(const Fields& f) {
    SmpTarget t;
    t.phyCount = static_cast<std::uint8_t>(f.number("phyCount", 0, 0xFF));
    t.reportGeneral = f.hex("reportGeneral", kSmpResponseBytesMax);
    // A non-empty reportGeneral and a given phyCount exclude each other.
    if (!t.reportGeneral.empty() && f.given("phyCount"))
        f.fail("reportGeneral", "cannot be given together with phyCount");
    return t;
}

NvmeDrive readNvmeDrive(const Fields& f) {
    NvmeDrive d;
    d.vendorId = static_cast<std::uint16_t>(f.number("vendorId", 0, 0xFFFF));
    d.model = boundedText(f, "model", 40);
    d.serial = boundedText(f, "serial", 20);
    d.firmware = boundedText(f, "firmware", 8);
    // namespaces defaults to 1.
    d.namespaces = static_cast<std::uint32_t>(f.number("namespaces", 1, 0xFFFFFFFF));
    d.namespaceBlocks = f.number("namespaceBlocks", 0, ~std::uint64_t(0));
    d.lbaDataSize = static_cast<std::uint8_t>(f.number("namespaceLbaDataSize", 9, 0xFF));
    d.passThroughFails = f.child("faults").flag("passThroughFails", false);
    d.eui64 = f.hex("namespaceEui64", 8);
    d.temperature = static_cast<std::uint16_t>(f.number("temperature", 0, 0xFFFF));
    d.percentageUsed = static_cast<std::uint8_t>(f.number("percentageUsed", 0, 0xFF));
    d.criticalWarning = static_cast<std::uint8_t>(f.number("criticalWarning", 0, 0xFF));
    d.powerOnHours = f.number("powerOnHours", 0, ~std::uint64_t(0));
    // completionStatus is a pair, each at most 0xFF: the status code type, which must be 0 to 7,
    // then the status code.
    const auto fault = f.child("faults").numbers("completionStatus", 2, 0xFF);
    if (!fault.empty()) {
        if (fault[0] > 7)
            f.child("faults").fail("completionStatus", "must hold a status code type from 0 to 7");
        d.faultType = static_cast<std::uint8_t>(fault[0]);
        d.faultCode = static_cast<std::uint8_t>(fault[1]);
    }
    // Without completionStatusOpcode the fault applies to every opcode; giving one limits it to
    // that opcode.
    if (f.child("faults").given("completionStatusOpcode")) {
        d.faultAnyOpcode = false;
        d.faultOpcode =
            static_cast<std::uint8_t>(f.child("faults").number("completionStatusOpcode", 0, 0xFF));
    }
    const Fields download = f.child("download");
    d.imageSize = static_cast<std::uint32_t>(download.number("imageSize", 0, 0xFFFFFFFF));
    d.newFirmware = download.text("newRevision");
    if (d.newFirmware.size() > 8)
        download.fail("newRevision", "must be at most 8 characters");
    d.pending = download.flag("pending", false);
    const auto commitStatus = download.numbers("commitStatus", 2, 0xFF);
    if (!commitStatus.empty()) {
        if (commitStatus[0] > 7)
            download.fail("commitStatus", "must hold a status code type from 0 to 7");
        d.hasCommitStatus = true;
        d.commitType = static_cast<std::uint8_t>(commitStatus[0]);
        d.commitCode = static_cast<std::uint8_t>(commitStatus[1]);
    }
    d.firmwareSlots = static_cast<std::uint8_t>(f.number("firmwareSlots", 1, 7));
    // The read defaults to 1 but still admits 0, so 0 is rejected here.
    if (d.firmwareSlots == 0)
        f.fail("firmwareSlots", "must be a number from 1 to 7");
    d.slot1ReadOnly = f.flag("slot1ReadOnly", false);
    d.activationWithoutReset = f.flag("activationWithoutReset", false);
    return d;
}

AtaDevice::AtaDevice(const Fields& f) : ScsiDevice(f, 0x00), ata(readAtaDrive(f.child("ata"))) {
    // The translation layer hands a WRITE BUFFER image to the drive itself,
    // so IDENTIFY shows the new firmware as INQUIRY does: the ATA download's
    // revision, or the SCSI one when the `ata` object names none.
    onDownloadActivation([this](const std::string& scsiRevision) {
        ata.firmware = ata.newFirmware.empty() ? scsiRevision : ata.newFirmware;
        // After this the SCSI side's own revision stands, so answer and save stop overriding it
        // with inquiryRevision.
        ataRevisionChanged = false;
    });
}

std::string AtaDevice::inquiryRevision() const {
    // The product revision is the last four characters of the drive's
    // firmware revision, blanks left off.
    std::string revision = ata.firmware;
    // Trailing blanks are dropped; an all-blank or empty firmware makes npos + 1 wrap to 0 and
    // erases everything. E.g. "FW1234  " gives "1234", and "AB" gives "AB  ".
    revision.erase(revision.find_last_not_of(' ') + 1);
    if (revision.size() > 4)
        revision = revision.substr(revision.size() - 4);
    revision.resize(4, ' ');
    return revision;
}

void AtaDevice::save(nlohmann::json& entry) const {
    ScsiDevice::save(entry);
    // A later load shows the revision without the download that set it.
    if (ataRevisionChanged)
        entry["inquiry"]["revision"] = inquiryRevision();
    saveRevision(entry, "ata", "firmware", ata.firmware);
    // The pending flag is written when set, and also when an `ata` entry exists, so a cleared flag
    // replaces one saved earlier.
    if (ata.pendingImage || entry.contains("ata"))
        savePendingImage(entry["ata"], ata.pendingImage);
}

void AtaDevice::restart() {
    ScsiDevice::restart();
    // A pending image takes effect on restart: it becomes the firmware, the revision is marked
    // changed and any partial download count is dropped.
    if (ata.pendingImage) {
        ata.firmware = ata.newFirmware;
        ataRevisionChanged = true;
        ata.pendingImage = false;
        ata.receivedBlocks = 0;
    }
}

bool AtaDevice::refuses(const ScsiCommand& command, ScsiOutcome& refusal) const {
    // The translation hands WRITE BUFFER modes 5, 7 and 0Eh to the drive as
    // DOWNLOAD MICROCODE: a piece the drive aborts comes back as ABORTED
    // COMMAND.
    if (!ata.refusesPiece || command.cdbLength < 10 || command.cdb[0] != 0x3B)
        return false;
    const std::uint8_t mode = command.cdb[1] & 0x1F;
    // The buffer offset is bytes 3 to 5, most significant first; e.g. 00 02 00 is 512.
    const std::uint32_t offset = (std::uint32_t(command.cdb[3]) << 16) |
                                 (std::uint32_t(command.cdb[4]) << 8) | command.cdb[5];
    if ((mode != 0x05 && mode != 0x07 && mode != 0x0E) || offset != ata.refusedPieceAt)
        return false;
    // Sense key 0x0B is ABORTED COMMAND.
    refusal = checkCondition(0x0B, 0x00, 0x00);
    return true;
}

ScsiOutcome AtaDevice::answer(const ScsiCommand& command) {
    // The CDB length must match the opcode's form; a pass-through opcode with another length goes
    // to ScsiDevice.
    const bool passThrough16 = command.cdbLength == 16 && command.cdb[0] == kAtaPassThrough16;
    const bool passThrough12 = command.cdbLength == 12 && command.cdb[0] == kAtaPassThrough12;
    if (passThrough16 || passThrough12) {
        // DOWNLOAD MICROCODE can replace the drive's firmware through its mutable field, so
        // comparing before and after shows whether INQUIRY must change.
        const std::string before = ata.firmware;
        const ScsiOutcome o = passThrough16 ? answerAtaPassThrough(ata, command)
                                            : answerAtaPassThrough12(ata, command);
        if (ata.firmware != before)
            ataRevisionChanged = true;
        return o;
    }
    ScsiOutcome o = ScsiDevice::answer(command);
    const bool standardInquiry =
        command.cdbLength >= 6 && command.cdb[0] == 0x12 && !(command.cdb[1] & 0x01);
    if (standardInquiry && o.status == kScsiGood && ataRevisionChanged) {
        const std::string revision = inquiryRevision();
        // The revision sits in bytes 32 to 35 of standard INQUIRY data; only bytes actually
        // transferred are overwritten, so a short allocation gets part or none of it.
        for (std::uint32_t i = 0; i < 4 && 32 + i < o.transferred; ++i)
            command.data[32 + i] = static_cast<std::uint8_t>(revision[i]);
    }
    return o;
}

} // namespace devices
} // namespace sim
