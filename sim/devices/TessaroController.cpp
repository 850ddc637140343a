/*
 * Simulates a RAID controller behind a miniport whose requests put a 160-byte frame after the
 * SRB_IO_CONTROL header. The frame type chooses the handler: management commands (DCMD, by
 * opcode), SCSI pass-through to physical drives, or an NVMe Identify. The constructor decodes the
 * `tessaro` entry into drives, each backed by a ScsiDevice or AtaDevice, plus logical drives,
 * enclosures and texts, and builds the fixed replies once. A prepare DCMD announces a drive
 * download, and scsi() counts the WRITE BUFFER or ATA pass-through pieces until the announced size
 * is taken. Until then the controller information reports a download in progress. The fault
 * countdowns from the entry are spent in miniport() and written back by save().
 */
#include "sim/devices/TessaroController.h"

#include <nlohmann/json.hpp>

#include "platform/DeviceIo.h"
#include "sim/Machine.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace devices {

using namespace Interface::SysMod;

namespace {

constexpr std::uint32_t kTessaroControllerHeader = sizeof(SRB_IO_CONTROL);
constexpr std::uint32_t kFrameArea = 160;
// The data area follows the 28-byte header and the 160-byte frame; an NVMe request's own 212-byte
// block sits there, and its data comes after that block, at 400.
constexpr std::uint32_t kDataOffset = kTessaroControllerHeader + kFrameArea; // 188
constexpr std::uint32_t kNvmeBlock = 212;
constexpr std::uint32_t kNvmeDataOffset = kDataOffset + kNvmeBlock; // 400
// Sense is returned inside the frame, 32 bytes at buffer offset 156, not in the data area.
constexpr std::uint32_t kSenseOffset = 156;
constexpr std::uint32_t kSenseSize = 32;
constexpr std::uint32_t kTessaroControllerOverrun = 4096;
constexpr std::uint32_t kErrorNoSystemResources = 1450;
constexpr std::uint32_t kTessaroControllerErrorInsufficientBuffer = 122;
// Written over the header's signature on every request the driver takes; keepSignature requests
// return without it.
constexpr char kReplySignature[8] = {'T', 'S', 'R', 'R', 'E', 'P', 'L', 'Y'};

constexpr std::uint32_t kDriverCtrlCode = 0xF0020000;
constexpr std::uint32_t kDriverInfoCode = 0xF0010000;

constexpr std::uint32_t kCtrlInfoSize = 2448;
constexpr std::uint32_t kPdInfoSize = 512;
constexpr std::uint32_t kLdInfoSize = 384;
constexpr std::uint32_t kPdEntrySize = 24;

constexpr std::uint8_t kFrameLdScsi = 3;
constexpr std::uint8_t kFramePdScsi = 4;
constexpr std::uint8_t kFrameDcmd = 5;
constexpr std::uint8_t kFrameNvme = 9;

// The frames are read and written through memcpy in native byte order, because their fields are
// not aligned.
std::uint16_t get16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
std::uint32_t tessaroControllerGet32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void tessaroControllerPut16(std::uint8_t* p, std::uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}
void tessaroControllerPut32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}
void put64(std::uint8_t* p, std::uint64_t v) {
    std::memcpy(p, &v, sizeof v);
}

// A text in a field of `width` bytes: NUL-terminated inside it, or, when the
// answers overrun, filling it with no terminator.
void tessaroControllerPutText(std::uint8_t* field, std::size_t width, const std::string& text,
                              bool fill) {
    std::memset(field, 0, width);
    if (fill && !text.empty()) {
        for (std::size_t i = 0; i < width; ++i)
            field[i] = static_cast<std::uint8_t>(text[i % text.size()]);
        return;
    }
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

// A text blank-padded to its width, as SCSI and NVMe identify texts are.
void putPadded(std::uint8_t* field, std::size_t width, const std::string& text) {
    for (std::size_t i = 0; i < width; ++i)
        field[i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
}

// Maps the drive's `interface` name to the number shifted into the top four bits of the drive
// information's word at 188; the default is "sas" (2).
std::uint8_t interfaceNumber(const Fields& f) {
    const std::string name = f.text("interface", "sas");
    if (name == "sas")
        return 2;
    if (name == "sata")
        return 3;
    if (name == "nvme")
        return 5;
    if (name == "scsi")
        return 1;
    f.fail("interface", "must be \"sas\", \"sata\", \"nvme\" or \"scsi\"");
}

// std::stoul with base 0 accepts decimal, 0x hex and leading-zero octal. The whole text must be
// consumed and fit in 32 bits, so "0x0101zz" and "0x100000000" both fail.
std::uint32_t parseOpcode(const Fields& f) {
    const std::string text = f.text("opcode");
    try {
        std::size_t used = 0;
        const unsigned long v = std::stoul(text, &used, 0);
        if (used == text.size() && v <= 0xFFFFFFFFul)
            return static_cast<std::uint32_t>(v);
    } catch (const std::exception&) {
    }
    f.fail("opcode", "must be an opcode such as \"0x01010000\"");
}

} // namespace

// 0 for hardware (the default), 1 for software, -1 for none. answerInquiryData uses it to choose
// the unit's path and target ids, or to show no unit at all.
int tessaroKind(const Fields& adapterEntry) {
    const Fields t = adapterEntry.child("tessaro");
    const std::string kind = t.text("kind", "hardware");
    if (kind == "hardware")
        return 0;
    if (kind == "software")
        return 1;
    if (kind == "none")
        return -1;
    t.fail("kind", "must be \"hardware\", \"software\" or \"none\"");
}

TessaroController::TessaroController(const Fields& entry, bool overrunAnswers)
    : overrun(overrunAnswers), controllerKind(tessaroKind(entry)) {
    const Fields t = entry.child("tessaro");

    const Fields pci = t.child("pci");
    pciBus = static_cast<std::uint32_t>(pci.number("bus", 0, 0xFF));
    const auto device = static_cast<std::uint32_t>(pci.number("device", 0, 0x1F));
    const auto function = static_cast<std::uint32_t>(pci.number("function", 0, 0x7));
    // Packs bus, function and device the way the 0xF0010200 reply unpacks them. For example, bus
    // 2, device 3 and function 1 give 0x200 | 0x20 | 3 = 0x223.
    location = pciBus << 8 | function << 5 | device;
    tieBreak = static_cast<std::uint32_t>(pci.number("tieBreak", 0, 0xFFFFFFFF));

    const Fields driver = t.child("driver");
    osName = driver.text("osName");
    osVersion = driver.text("osVersion");
    driverName = driver.text("name");
    driverVersion = driver.text("version");

    const Fields c = t.child("controller");
    productName = c.text("productName");
    serialNumber = c.text("serialNumber");
    hostSlot = static_cast<std::uint8_t>(c.number("slot", 0, 0xFF));
    for (const Fields& k : c.list("components"))
        components.push_back({k.text("name"), k.text("version")});
    if (components.size() > 31)
        c.fail("components", "holds more than 31 entries");
    enclosureEnumeration = c.flag("enclosureEnumeration", false);
    extLdAllowedOps = c.flag("extLdAllowedOps", false);
    extendedSupport = c.flag("extendedSupport", false);
    driveDownload = c.flag("driveDownload", true);
    defaultsFlag = static_cast<std::uint8_t>(c.number("defaultsByte", 0, 0xFF));

    for (const Fields& l : t.list("logicalDrives")) {
        LogicalDrive d;
        d.state = static_cast<std::uint8_t>(l.number("state", 3, 0xFF));
        d.cachePolicy = static_cast<std::uint8_t>(l.number("cachePolicy", 0, 0xFF));
        d.currentCachePolicy = static_cast<std::uint8_t>(l.number("currentCachePolicy", 0, 0xFF));
        logicalDrives.push_back(d);
    }
    batteryFlags = static_cast<std::uint32_t>(t.child("battery").number("flags", 0, 0xFFFFFFFF));

    // Each drive needs a device id. The enclosure id defaults to 0xFFFF, and the identifiers are
    // either absent or exactly 16 bytes; when absent, they become 16 zeros.
    for (const Fields& d : t.list("drives")) {
        Drive drive;
        if (!d.has("deviceId"))
            d.fail("deviceId", "is required");
        drive.deviceId = static_cast<std::uint16_t>(d.number("deviceId", 0, 0xFFFF));
        drive.enclosureId = static_cast<std::uint16_t>(d.number("enclosureId", 0xFFFF, 0xFFFF));
        drive.slot = static_cast<std::uint8_t>(d.number("slot", 0, 0xFF));
        drive.state = static_cast<std::uint16_t>(d.number("state", 0, 0xFFFF));
        drive.interfaceType = interfaceNumber(d);
        drive.blocks = d.number("blocks", 0, ~0ull);
        drive.blockSize = static_cast<std::uint16_t>(d.number("blockSize", 512, 0xFFFF));
        drive.identifiers = d.hex("identifiers", 16);
        if (!drive.identifiers.empty() && drive.identifiers.size() != 16)
            d.fail("identifiers", "must be 32 hex digits");
        drive.identifiers.resize(16, 0);
        drive.downloadAllowed = d.flag("downloadAllowed", true);
        drive.serialNumber = d.text("serialNumber");
        // A SATA drive with an `ata` object gets an AtaDevice. The owning pointer and the typed
        // `ata` pointer refer to the same object, so `ata` is valid only as long as `device` holds
        // it.
        if (drive.interfaceType == 3 && d.given("ata")) {
            auto* ata = new AtaDevice(d);
            drive.ata = ata;
            drive.device.reset(ata);
        } else {
            drive.device.reset(new ScsiDevice(d, 0x00));
        }
        const Fields driveFaults = d.child("faults");
        drive.downloadNotAllowedReads =
            driveFaults.number("downloadNotAllowedReads", 0, 0xFFFFFFFF);
        drive.prepareFailures = driveFaults.number("prepareFailures", 0, 0xFFFFFFFF);
        // An NVMe drive's 4096-byte Identify Controller answer is built once here. The serial is
        // at 4, the model at 24 and the firmware at 64, all blank-padded, and activation without
        // reset is bit 0x10 of byte 260. nvmeScsi later rewrites the firmware field.
        if (drive.interfaceType == 5) {
            drive.newRevision = d.child("download").text("newRevision");
            const Fields n = d.child("nvme");
            drive.identify.assign(4096, 0);
            putPadded(&drive.identify[4], 20, n.text("serialNumber", drive.serialNumber));
            putPadded(&drive.identify[24], 40, n.text("model"));
            putPadded(&drive.identify[64], 8, n.text("firmware"));
            if (n.flag("activationWithoutReset", false))
                drive.identify[260] |= 0x10;
        }
        // Each drive's id is compared against every earlier drive, so the byId map built below has
        // one drive per id.
        for (const Drive& other : drives)
            if (other.deviceId == drive.deviceId)
                d.fail("deviceId", "repeats the device id " + std::to_string(drive.deviceId));
        drives.push_back(std::move(drive));
    }
    for (const Fields& e : t.list("enclosures"))
        enclosures.push_back(static_cast<std::uint16_t>(e.number("deviceId", 0, 0xFFFF)));
    for (std::size_t i = 0; i < drives.size(); ++i)
        byId.emplace(drives[i].deviceId, i);

    // These replies depend on the overrun flag and the decoded lists, so they are built only after
    // both. The drive list is rebuilt at answer time once any drive is gone.
    controllerInfoReply = controllerInfo();
    driverInfoReply = driverInfo();
    driveListReply = driveList();

    // The faults come from the adapter entry itself, not from its `tessaro` child. A later
    // `commandStatus` entry for the same opcode replaces an earlier one.
    const Fields faults = entry.child("faults");
    controlError = static_cast<std::uint32_t>(faults.number("controlError", 0, 0xFFFFFFFF));
    noResources = faults.number("noResources", 0, 0xFFFFFFFF);
    driverBusy = faults.number("driverBusy", 0, 0xFFFFFFFF);
    keepSignature = faults.number("keepSignature", 0, 0xFFFFFFFF);
    for (const Fields& f : faults.list("commandStatus"))
        commandStatus[parseOpcode(f)] = static_cast<std::uint8_t>(f.number("status", 0, 0xFF));
}

// Each drive writes into `tessaro.drives[i]`, the position it was loaded from; nlohmann's at()
// throws if the entry lacks it. An NVMe firmware is written only when it differs from the saved
// text after trailing blanks are trimmed, so "2.1" padded to "2.1     " leaves the entry alone.
void TessaroController::save(nlohmann::json& adapterEntry) const {
    saveFaultCount(adapterEntry, "noResources", noResources);
    saveFaultCount(adapterEntry, "driverBusy", driverBusy);
    saveFaultCount(adapterEntry, "keepSignature", keepSignature);
    for (std::size_t i = 0; i < drives.size(); ++i) {
        const Drive& d = drives[i];
        nlohmann::json& entry = adapterEntry.at("tessaro").at("drives").at(i);
        d.device->save(entry);
        saveFaultCount(entry, "downloadNotAllowedReads", d.downloadNotAllowedReads);
        saveFaultCount(entry, "prepareFailures", d.prepareFailures);
        if (d.interfaceType == 5) {
            std::string firmware(reinterpret_cast<const char*>(&d.identify[64]), 8);
            firmware.erase(firmware.find_last_not_of(' ') + 1);
            std::string loaded = savedText(entry, "nvme", "firmware");
            loaded.erase(loaded.find_last_not_of(' ') + 1);
            if (firmware != loaded)
                entry["nvme"]["firmware"] = firmware;
        }
    }
}

TessaroController::Drive* TessaroController::drive(std::uint16_t deviceId) {
    auto it = byId.find(deviceId);
    // A drive that is gone is no longer known to the controller.
    return it == byId.end() || drives[it->second].device->absent() ? nullptr : &drives[it->second];
}

// Faults are checked in a fixed order. A permanent controlError becomes the call's error. Each
// noResources request fails with 1450. Each keepSignature request returns success with the buffer
// untouched. After the reply signature is written, each driverBusy request gets the busy return
// code. Only then is the frame examined.
std::uint32_t TessaroController::miniport(MiniportRequest& r) {
    if (controlError)
        return controlError;
    if (noResources) {
        --noResources;
        return kErrorNoSystemResources;
    }
    if (keepSignature) {
        // The driver did not take the request: the buffer goes back as it came.
        --keepSignature;
        return 0;
    }
    std::memcpy(r.buffer + offsetof(SRB_IO_CONTROL, Signature), kReplySignature,
                sizeof kReplySignature);
    if (driverBusy) {
        --driverBusy;
        r.setReturnCode(kTessaroReturnBusy);
        return 0;
    }
    // The frame area must be there; every length inside is checked against
    // the bytes the header says follow it.
    if (r.header.Length < kFrameArea) {
        r.setReturnCode(kTessaroReturnRefused);
        return 0;
    }
    // The frame type is the first byte after the header. Only the SCSI path can return an error
    // from the call itself; the others answer through the return code and frame.
    switch (r.buffer[kTessaroControllerHeader]) {
    case kFrameDcmd:
        dcmd(r);
        break;
    case kFrameLdScsi:
    case kFramePdScsi:
        return scsi(r);
    case kFrameNvme:
        nvme(r);
        break;
    default:
        r.setReturnCode(kTessaroReturnRefused);
        break;
    }
    return 0;
}

// The frame fields used here are: data length at 48, opcode at 52, flags at 44 (0x10 reads into
// the caller, 0x08 sends to the controller) and the mailbox at 56. The three driver opcodes need
// their own control code; every other opcode needs control code 0.
void TessaroController::dcmd(MiniportRequest& r) {
    std::uint8_t* b = r.buffer;
    const std::uint32_t opcode = tessaroControllerGet32(b + 52);
    const std::uint32_t length = tessaroControllerGet32(b + 48);
    const std::uint32_t room = r.header.Length - kFrameArea;
    std::uint32_t wanted = 0;
    if (opcode == 0xF0020300)
        wanted = kDriverCtrlCode;
    else if (opcode == 0xF0010200 || opcode == 0xF0010100)
        wanted = kDriverInfoCode;
    if (r.header.ControlCode != wanted || length > room) {
        r.setReturnCode(kTessaroReturnRefused);
        return;
    }
    std::uint8_t* data = b + kDataOffset;
    std::uint8_t status = kTessaroStatusOk;
    std::vector<std::uint8_t> reply;
    auto fault = commandStatus.find(opcode);
    // An injected status replaces the reply entirely: nothing is copied back, and a write is not
    // counted as taken.
    if (fault != commandStatus.end()) {
        status = fault->second;
    } else {
        switch (opcode) {
        case 0xF0020300:
            reply.resize(4);
            tessaroControllerPut32(reply.data(), location);
            break;
        case 0xF0010200:
            reply.assign(112, 0);
            tessaroControllerPut32(&reply[0], pciBus);
            reply[4] = static_cast<std::uint8_t>(location & 0x1F);
            reply[5] = static_cast<std::uint8_t>((location >> 5) & 0x7);
            tessaroControllerPut32(&reply[80], tieBreak);
            break;
        case 0xF0010100:
            reply = driverInfoReply;
            break;
        case 0x01010000:
            reply = controllerInfoReply;
            // Byte 1528 is set on a copy, so the stored reply stays clean; it shows 1 only while a
            // prepared drive download is still active.
            tessaroControllerPut16(&reply[1528], downloadActive && driveDownload ? 1 : 0);
            break;
        case 0x01130200:
            status = prepareDownload(b + 56, data, length, (get16(b + 44) & 0x08) != 0);
            break;
        case 0x01130100:
            // Offline mode is the mailbox's first byte; nvmeScsi accepts NVMe firmware downloads
            // only while it is set.
            offlineMode = b[56] != 0;
            break;
        case 0x02010000:
            reply = driveListReply;
            // The prebuilt list still includes drives that have since gone, so a fresh one is
            // built whenever any drive is absent.
            for (const Drive& d : drives)
                if (d.device->absent())
                    reply = driveList();
            break;
        // The drive's id is the mailbox's first 16-bit word. Drives that are unknown or gone are
        // reported as not found.
        case 0x02020000: {
            Drive* d = drive(get16(b + 56));
            if (!d) {
                status = kTessaroStatusDeviceNotFound;
                break;
            }
            reply.assign(kPdInfoSize, 0);
            // The drive's standard INQUIRY data, as the drive itself gives it.
            const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 96, 0};
            ScsiCommand inquiry;
            inquiry.cdb = cdb;
            inquiry.cdbLength = 6;
            inquiry.dataIn = true;
            inquiry.data = &reply[4];
            inquiry.dataLength = 96;
            // A drive that hangs is shown with what the controller knew of it.
            if (d->device->execute(inquiry).reach != ScsiOutcome::Reach::answered)
                std::memcpy(&reply[4], d->device->standardInquiryData(),
                            ScsiDevice::kStandardInquirySize);
            // Behind the controller's translation a SATA drive shows the last
            // four characters of its ATA firmware as the INQUIRY revision.
            if (d->ata && !d->ata->drive().firmware.empty()) {
                // For example, an ATA firmware "ABC12345" shows as revision "2345".
                const std::string& firmware = d->ata->drive().firmware;
                putPadded(&reply[4 + 32], 4,
                          firmware.size() > 4 ? firmware.substr(firmware.size() - 4) : firmware);
            }
            // The identifiers are split between two fields: the first 8 bytes go to 156 and the
            // last 8 to 294. The interface number takes the top four bits at 188, so SAS shows as
            // 0x2000.
            putPadded(&reply[4 + 36], 32, d->serialNumber);
            std::memcpy(&reply[156], d->identifiers.data(), 8);
            tessaroControllerPut16(&reply[184], d->state);
            tessaroControllerPut16(&reply[188], static_cast<std::uint16_t>(d->interfaceType << 12));
            put64(&reply[232], d->blocks);
            std::memcpy(&reply[294], d->identifiers.data() + 8, 8);
            bool notAllowed = !d->downloadAllowed;
            // Each downloadNotAllowedReads read reports download not allowed (0x10000 at 360) even
            // for a drive that allows it, and counts down.
            if (d->downloadNotAllowedReads) {
                --d->downloadNotAllowedReads;
                notAllowed = true;
            }
            tessaroControllerPut32(&reply[360], notAllowed ? 0x10000 : 0);
            tessaroControllerPut16(&reply[404], d->blockSize);
            break;
        }
        case 0x03010000:
            reply.assign(4104, 0);
            tessaroControllerPut32(&reply[0], static_cast<std::uint32_t>(logicalDrives.size()));
            break;
        case 0x03020000: {
            // The logical drive is indexed by the mailbox's first byte.
            const std::uint8_t target = b[56];
            if (target >= logicalDrives.size()) {
                status = kTessaroStatusDeviceNotFound;
                break;
            }
            reply.assign(kLdInfoSize, 0);
            reply[20] = logicalDrives[target].cachePolicy;
            reply[23] = logicalDrives[target].currentCachePolicy;
            reply[38] = logicalDrives[target].state;
            break;
        }
        case 0x05010000:
            reply.assign(64, 0);
            tessaroControllerPut32(&reply[8], batteryFlags);
            break;
        case 0x010C0700:
            reply.assign(64, 0);
            reply[0] = hostSlot;
            break;
        default:
            status = kTessaroStatusInvalidCommand;
            break;
        }
    }
    // A read returns at most the reply's size; for example, a 256-byte area given a 112-byte reply
    // reports 112 moved. A successful write reports the whole length as taken.
    const bool readsData = (get16(b + 44) & 0x10) != 0;
    std::uint32_t moved = 0;
    if (readsData) {
        moved = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(reply.size()));
        if (moved)
            std::memcpy(data, reply.data(), moved);
    } else if (status == kTessaroStatusOk) {
        moved = length; // the controller took the data it was given
    }
    // Overrunning answers report 4096 bytes more than the caller's area. The moved count goes back
    // at 48 and the status at byte 30.
    if (overrun)
        moved = length + kTessaroControllerOverrun;
    tessaroControllerPut32(b + 48, moved);
    b[30] = status;
    r.setReturnCode(0);
}

// The CDB length is at 34 and the CDB itself at 60, at most 16 bytes. The data length must fit in
// what follows the frame, and the control code must be 0.
std::uint32_t TessaroController::scsi(MiniportRequest& r) {
    std::uint8_t* b = r.buffer;
    const std::uint8_t cdbLength = b[34];
    const std::uint32_t length = tessaroControllerGet32(b + 48);
    if (r.header.ControlCode != 0 || cdbLength > 16 || length > r.header.Length - kFrameArea) {
        r.setReturnCode(kTessaroReturnRefused);
        return 0;
    }
    // The frame's 8-bit target names the drive whose whole device id it is
    // (NVMe drives too): a drive whose id only shares the low byte is
    // another drive.
    auto found = b[kTessaroControllerHeader] == kFramePdScsi ? byId.find(b[32]) : byId.end();
    Drive* d = found == byId.end() ? nullptr : &drives[found->second];
    if (d && d->device->absent())
        d = nullptr;
    if (!d) {
        tessaroControllerPut32(b + 48, 0);
        b[30] = kTessaroStatusDeviceNotFound;
        r.setReturnCode(0);
        return 0;
    }
    ScsiCommand c;
    c.cdb = b + 60;
    c.cdbLength = cdbLength;
    const std::uint16_t flags = get16(b + 44);
    c.dataIn = (flags & 0x10) != 0;
    c.dataOut = (flags & 0x08) != 0;
    c.data = b + kDataOffset;
    c.dataLength = length;
    // NVMe drives go through nvmeScsi, which gates their firmware downloads; every other drive
    // gets the command directly.
    const ScsiOutcome o = d->interfaceType == 5 ? nvmeScsi(*d, c) : d->device->execute(c);
    // A drive that gives no answer leaves the request to the driver's
    // time-out; one that went away in the middle is not found.
    if (o.reach == ScsiOutcome::Reach::noAnswer)
        return kErrorSemTimeout;
    if (o.reach == ScsiOutcome::Reach::absent) {
        tessaroControllerPut32(b + 48, 0);
        b[30] = kTessaroStatusDeviceNotFound;
        r.setReturnCode(0);
        return 0;
    }
    // A piece of the prepared download that the drive took.
    const bool piece = (cdbLength >= 10 && c.cdb[0] == 0x3B && (c.cdb[1] & 0x1F) == 0x07) ||
                       (cdbLength == 12 && c.cdb[0] == 0xA1 && c.cdb[9] == 0x92);
    // Only good pieces written to the announced drive count, and each counts its whole requested
    // length. For example, with 70000 bytes announced, pieces of 32768, 32768 and 4464 end the
    // download on the third.
    if (downloadActive && piece && c.dataOut && o.status == kScsiGood &&
        d->deviceId == downloadDevice) {
        downloadTaken += length;
        if (downloadTaken >= downloadAnnounced)
            downloadActive = false;
    }
    // The SCSI status goes in byte 31 and up to 32 sense bytes at 156, with the sense length in
    // byte 29 (255 when overrunning). The controller status in byte 30 is a SCSI error for any
    // status that is not GOOD.
    b[31] = o.status;
    std::memset(b + kSenseOffset, 0, kSenseSize);
    const std::uint32_t sense =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(o.sense.size()), kSenseSize);
    if (sense)
        std::memcpy(b + kSenseOffset, o.sense.data(), sense);
    b[29] = static_cast<std::uint8_t>(overrun ? 255 : sense);
    tessaroControllerPut32(b + 48, overrun ? length + kTessaroControllerOverrun : o.transferred);
    b[30] = o.status == kScsiGood ? kTessaroStatusOk : kTessaroStatusScsiError;
    r.setReturnCode(0);
    return 0;
}

// The request's data length is at 52. Its 212-byte block holds the command length at byte 1 (at
// most 128) and the command from byte 4. The completion sits at block byte 132 and the driver's
// reply at 164; both are cleared before answering.
void TessaroController::nvme(MiniportRequest& r) {
    std::uint8_t* b = r.buffer;
    const std::uint32_t length = tessaroControllerGet32(b + 52);
    const std::uint8_t* block = b + kDataOffset;
    if (r.header.ControlCode != 0 || r.header.Length < kFrameArea + kNvmeBlock ||
        length > r.header.Length - kFrameArea - kNvmeBlock || block[1] > 128 || block[2] > 32) {
        r.setReturnCode(kTessaroReturnRefused);
        return;
    }
    std::uint8_t* completion = b + kDataOffset + 132;
    std::uint8_t* reply = b + kDataOffset + 164;
    std::memset(completion, 0, 32);
    std::memset(reply, 0, 48);
    const std::uint8_t* command = block + 4;
    const std::uint8_t commandLength = block[1];
    const std::uint16_t frameId = get16(b + 32);
    // The controller addresses NVMe drives by their whole 16-bit device id.
    Drive* d = drive(frameId);
    if (d && d->interfaceType != 5)
        d = nullptr;
    std::uint8_t status = kTessaroStatusOk;
    std::uint32_t moved = 0;
    if (!d) {
        status = kTessaroStatusDeviceNotFound;
    } else if (commandLength >= 44 && command[0] == 0x06 &&
               tessaroControllerGet32(command + 40) == 1) {
        moved = std::min<std::uint32_t>(length, 4096);
        std::memcpy(b + kNvmeDataOffset, d->identify.data(), moved);
    } else {
        status = kTessaroStatusInvalidCommand;
    }
    // The completion entry of the Identify, and the driver's reply.
    const_cast<std::uint8_t*>(block)[2] = overrun ? 255 : std::min<std::uint8_t>(block[2], 16);
    const_cast<std::uint8_t*>(block)[3] = overrun ? 255 : 48;
    tessaroControllerPut32(b + 52, overrun ? length + kTessaroControllerOverrun : moved);
    b[30] = status;
    r.setReturnCode(0);
}

// The mailbox's first 16-bit word names the drive, and NVMe drives cannot be prepared this way.
// Each prepareFailures request answers 50 before any other check.
std::uint8_t TessaroController::prepareDownload(const std::uint8_t* mailbox,
                                                const std::uint8_t* data, std::uint32_t length,
                                                bool toController) {
    constexpr std::uint8_t kInvalidParameters = 3;
    constexpr std::uint8_t kInProgress = 50;
    Drive* d = drive(get16(mailbox));
    if (!d || d->interfaceType == 5)
        return kTessaroStatusDeviceNotFound;
    if (d->prepareFailures) {
        --d->prepareFailures;
        return kInProgress;
    }
    if (!toController || length < 40)
        return kInvalidParameters;
    // The image size is at data byte 4, and byte 0 must equal its count of 32 KiB pieces. For
    // example, a size of 70000 needs 3; sizes needing more than 255 pieces are refused.
    const std::uint32_t size = tessaroControllerGet32(data + 4);
    const std::uint64_t pieces = (std::uint64_t(size) + 32767) / 32768;
    if (size == 0 || pieces > 0xFF || data[0] != pieces)
        return kInvalidParameters;
    // A successful prepare replaces any earlier one and restarts the count. The download is
    // tracked only when the controller's driveDownload flag allows drive downloads.
    downloadDevice = d->deviceId;
    downloadAnnounced = size;
    downloadTaken = 0;
    downloadActive = driveDownload;
    return kTessaroStatusOk;
}

ScsiOutcome TessaroController::nvmeScsi(Drive& d, const ScsiCommand& c) {
    // WRITE BUFFER mode 0Eh (download with offsets, save and defer activation) or 0Fh (activate
    // deferred microcode).
    const bool download = c.cdbLength >= 10 && c.cdb[0] == 0x3B &&
                          ((c.cdb[1] & 0x1F) == 0x0E || (c.cdb[1] & 0x1F) == 0x0F);
    if (download && !offlineMode)
        return ScsiDevice::checkCondition(0x02, 0x04, 0x00); // NOT READY
    const ScsiOutcome o = d.device->execute(c);
    // Only an activation the drive answered with GOOD moves the firmware field of the NVMe
    // Identify to the drive's `download.newRevision`. The next Identify and save() both show the
    // new value.
    if (download && (c.cdb[1] & 0x1F) == 0x0F && o.status == kScsiGood &&
        o.reach == ScsiOutcome::Reach::answered)
        putPadded(&d.identify[64], 8, d.newRevision);
    return o;
}

std::vector<std::uint8_t> TessaroController::controllerInfo() const {
    std::vector<std::uint8_t> info(kCtrlInfoSize, 0);
    // Answers that overrun report 1000 components and texts without an end.
    const std::uint32_t count = overrun ? 1000 : static_cast<std::uint32_t>(components.size());
    tessaroControllerPut32(&info[180], count);
    for (std::size_t k = 0; k < components.size(); ++k) {
        std::uint8_t* e = &info[184 + 72 * k];
        tessaroControllerPutText(e, 8, components[k].name, false);
        // A name of eight or more characters fills all 8 bytes with no NUL;
        // tessaroControllerPutText alone would keep only 7.
        if (components[k].name.size() >= 8)
            std::memcpy(e, components[k].name.data(), 8);
        tessaroControllerPutText(e + 8, 64, components[k].version, overrun);
    }
    tessaroControllerPutText(&info[1344], 80, productName, overrun);
    tessaroControllerPutText(&info[1424], 16, serialNumber, overrun);
    if (enclosureEnumeration)
        tessaroControllerPut32(&info[1504], 1u << 21);
    if (extLdAllowedOps)
        tessaroControllerPut32(&info[1508], 1u << 25);
    info[1928] = defaultsFlag;
    if (extendedSupport)
        tessaroControllerPut32(&info[2024], 1u << 5);
    return info;
}

std::vector<std::uint8_t> TessaroController::driverInfo() const {
    std::vector<std::uint8_t> info(112, 0);
    tessaroControllerPutText(&info[12], 16, osName, overrun);
    tessaroControllerPutText(&info[28], 12, osVersion, overrun);
    tessaroControllerPutText(&info[40], 20, driverName, overrun);
    tessaroControllerPutText(&info[60], 32, driverVersion, overrun);
    return info;
}

// The drive list is an 8-byte header with the count at 4, then 24-byte entries: enclosures first,
// their id in both fields, then present drives with id, enclosure id and slot at 5. For example,
// one enclosure and two drives give 80 bytes.
std::vector<std::uint8_t> TessaroController::driveList() const {
    std::size_t count = enclosures.size();
    for (const Drive& d : drives)
        count += d.device->absent() ? 0 : 1;
    std::vector<std::uint8_t> list(8 + kPdEntrySize * count, 0);
    // Overrunning answers claim far more entries than the list holds.
    tessaroControllerPut32(&list[4], overrun ? 1000u : static_cast<std::uint32_t>(count));
    std::size_t i = 0;
    for (const std::uint16_t e : enclosures) {
        std::uint8_t* entry = &list[8 + kPdEntrySize * i++];
        tessaroControllerPut16(entry, e);
        tessaroControllerPut16(entry + 2, e);
    }
    for (const Drive& d : drives) {
        if (d.device->absent())
            continue;
        std::uint8_t* entry = &list[8 + kPdEntrySize * i++];
        tessaroControllerPut16(entry, d.deviceId);
        tessaroControllerPut16(entry + 2, d.enclosureId);
        entry[5] = d.slot;
    }
    return list;
}

// With kind -1 the reply is a 12-byte bus table with no unit; otherwise it is 64 bytes. A smaller
// buffer returns 122 with nothing written. An injected failure returns invalid function.
std::uint32_t answerInquiryData(int kind, bool fails, bool overrunAnswers, std::uint8_t* buffer,
                                std::uint32_t size, std::uint32_t& returned) {
    returned = 0;
    if (fails)
        return platform::kDeviceErrorInvalidFunction;
    // One bus; its one unit (when the adapter shows one) follows the bus table.
    constexpr std::uint32_t kUnit = 16;
    constexpr std::uint32_t kUnitSize = 12 + 36; // entry and its INQUIRY data
    const std::uint32_t total = kind < 0 ? 12 : kUnit + kUnitSize;
    if (size < total)
        return kTessaroControllerErrorInsufficientBuffer;
    std::memset(buffer, 0, total);
    buffer[0] = 1;                // buses
    buffer[4] = kind < 0 ? 0 : 1; // logical units on the bus
    buffer[5] = 7;                // initiator id
    if (kind >= 0) {
        // The bus table's word at 8 gives the unit's offset. The unit holds its path and target
        // ids (chosen by kind), the claimed flag and the INQUIRY length 36 at 4, then INQUIRY data
        // from byte 12 whose first byte, 0x0C, is the peripheral type.
        tessaroControllerPut32(buffer + 8, kUnit);
        std::uint8_t* unit = buffer + kUnit;
        unit[0] = kind == 1 ? 3 : 1;    // path id
        unit[1] = kind == 1 ? 3 : 0x40; // target id
        unit[3] = 1;                    // claimed
        tessaroControllerPut32(unit + 4, 36);
        unit[12] = 0x0C; // a storage array controller
        if (overrunAnswers) {
            // A second unit whose entry lies far outside the reply.
            buffer[4] = 2;
            tessaroControllerPut32(unit + 8, 0xFFFFFF00u);
        }
    }
    returned = total;
    return 0;
}

} // namespace devices
} // namespace sim
