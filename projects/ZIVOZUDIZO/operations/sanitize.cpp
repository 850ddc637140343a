/*
 * Works out which sanitize methods a physical drive offers and how far a running erase has come.
 * Construction finds the parent array controller and picks one source from the controller's
 * sanitize flag: the controller's identify record, or SCSI or ATA commands sent straight to the
 * drive when the capability masks and firmware family allow it. The results go into fields that
 * later getters return. GetEraseStatus takes the same branch on every call and only overwrites the
 * outputs it has an answer for.
 */
#include "projects/ZIVOZUDIZO/operations/sanitize.h"

#include <algorithm>
#include <cstring>

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/sensedata.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveidentify.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/namingtables.h"

namespace Operations {

namespace {

namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace ID = PhysicalDriveIdentify;

constexpr std::uint8_t kSanitizePageCode = 0xD0;
// Bytes 0-3 are the header, so a page of length 38h (56) fills 4 + 56 = 60 bytes,
// kSanitizePageSize. Both readers refuse any other length.
constexpr std::uint8_t kSanitizePageLength = 0x38;
constexpr std::size_t kSanitizePageSize = 60;
constexpr std::uint8_t kSanitizeOperationCode = 0x48;
// The ATA log directory holds one 16-bit page count per log address, so the count for log D0h
// starts at byte 2 × 208 = 416. A zero there means the drive has no such log.
constexpr std::size_t kLogDirectoryEntryOfD0 = 2 * kSanitizePageCode; // 416
constexpr std::size_t kAtaLogPageSize = 512;

std::uint16_t BigEndian16(const AnswerView& page, std::size_t at) {
    // High byte first: bytes 01h 2Ch at at and at+1 give 300.
    return static_cast<std::uint16_t>(page.U8(at) << 8 | page.U8(at + 1));
}

// trunc(progress / 65536 × 100 + 0.5) in exact integer steps.
std::uint16_t ProgressPercent(std::uint16_t progress) {
    // Adding half of the 131072 divisor rounds the result. 32768 gives (6553600 + 65536) / 131072
    // = 50, and 65535 gives 100, so the result never passes 100 and the product fits in 32 bits.
    return static_cast<std::uint16_t>((std::uint32_t{progress} * 200u + 65536u) / 131072u);
}

// Marks a running sanitize. The method is not known here, so the pattern is always the unknown
// sanitize one.
void InProgress(std::string& status, std::string& eraseStatus, std::string& pattern,
                std::uint16_t& percent, std::uint16_t progress) {
    status = PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS;
    eraseStatus = PD::ATTR_VALUE_ERASE_STATUS_ERASING;
    pattern = PD::ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN;
    percent = ProgressPercent(progress);
}

// Bits 5-7 of a controller erase word; 4 and 5 name a sanitize, whose
// method is in bits 3-4.
std::string ControllerErasePattern(std::uint16_t word) {
    // Example: word 88h has 4 in bits 5-7 and 1 in bits 3-4, so it gives block erase.
    switch (word >> 5 & 7u) {
    case 0:
        return PD::ATTR_VALUE_ERASE_PATTERN_1;
    case 2:
        return PD::ATTR_VALUE_ERASE_PATTERN_3;
    case 3:
        return PD::ATTR_VALUE_ERASE_PATTERN_4;
    case 4:
    case 5:
        switch (word >> 3 & 3u) {
        case 0:
            return PD::ATTR_VALUE_ERASE_PATTERN_CRYPTO_SCRAMBLE;
        case 1:
            return PD::ATTR_VALUE_ERASE_PATTERN_BLOCK_ERASE;
        case 2:
            return PD::ATTR_VALUE_ERASE_PATTERN_OVERWRITE;
        default:
            return PD::ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN;
        }
    case 6:
        return PD::ATTR_VALUE_ERASE_PATTERN_UNMAP;
    default: // 1, and 7 which names no pattern
        return PD::ATTR_VALUE_ERASE_PATTERN_2;
    }
}

} // namespace

Sanitize::Sanitize(Schema::PhysicalDrive& d)
    : self(d.GetSharedThis()), drive(d),
      deviceNumber(static_cast<std::uint16_t>(d.GetDeviceNumber())) {
    // Everything is read during construction. When self is null no controller is looked up.
    Initialize();
}

Sanitize::Sanitize(Schema::PhysicalDrive& d, const AnswerView& record, bool identified)
    : self(d.GetSharedThis()), drive(d),
      deviceNumber(static_cast<std::uint16_t>(d.GetDeviceNumber())) {
    // A failed identify counts as a zero record, whatever its buffer holds.
    // The record is read here and not kept: nothing after construction needs it.
    const AnswerView empty(nullptr, 0);
    // Because the pointer is not null, ReadFromIdentify uses this view and sends no IDENTIFY
    // PHYSICAL DRIVE of its own.
    Initialize(identified ? &record : &empty);
}

Sanitize::~Sanitize() = default;

std::string Sanitize::DriveText(const std::string& name) const {
    // An attribute the drive lacks reads as an empty string, which matches none of the protocol or
    // interface values it is compared with.
    return drive.HasAttribute(name) ? drive.GetAttribute(name) : std::string();
}

void Sanitize::Initialize(const AnswerView* record) {
    // A drive always sits below an array controller in a discovered tree; a
    // drive without one is read as behind a controller that handles no
    // sanitize and allows no direct access.
    if (self) {
        controller = FindParentArrayController(self);
    }
    // No controller, a missing attribute or a false one all leave controllerSanitize false, which
    // sends reading down the direct path.
    controllerSanitize =
        controller && controller->IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED);
    const std::string family =
        controller && controller->HasAttribute(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY)
            ? controller->GetAttribute(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY)
            : std::string();
    // All three tests must hold: both capability masks on, and one of the two named firmware
    // families. The empty family of a missing controller never matches.
    directAccess = IsCapabilityMaskOn(CapabilityMask::SANITIZE_SUPPORT) &&
                   (family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA ||
                    family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PASKOVANE) &&
                   IsCapabilityMaskOn(CapabilityMask::DIRECT_ACCESS_SANITIZE_SUPPORT);
    // Exactly one source fills the capability fields. With controllerSanitize false and no direct
    // access, every field keeps its default, and lockState stays 3.
    if (controllerSanitize) {
        ReadFromIdentify(record);
    } else {
        ReadDirect();
    }
}

void Sanitize::ReadFromIdentify(const AnswerView* record) {
    // sent owns the bytes that id views, so it has to stay alive until the last read from id
    // below.
    Common::copy_ptr<unsigned char> sent;
    AnswerView id(nullptr, 0);
    if (record != nullptr) {
        // A caller's record is used as given, the empty view included, and no command is sent.
        id = *record;
    } else {
        const Core::OperationReturn result = Schema::IdentifyPhysicalDrive(
            self, static_cast<BMICDevice&>(drive), deviceNumber, sent, drive.GetLunNumber());
        // On a failed send or a null buffer, id stays the empty view: the same case as a failed
        // identify passed to the constructor.
        if (result.IsSuccess() && sent.Bytes() != nullptr) {
            id = AnswerView(sent.Bytes(), static_cast<std::size_t>(sent.Size()));
        }
    }
    const std::uint8_t methods = id.U8(ID::kSanitizeCapabilities);
    // Bit 7 vetoes support even when method bits are set, and the method flags below still come
    // from their own bits. 25h gives sanitize, overwrite, crypto scramble and page present; A5h
    // sets the same method flags but leaves sanitize unsupported.
    sanitizeSupported = methods != 0 && (methods & 0x80) == 0;
    overwriteSupported = (methods & 0x01) != 0;
    blockEraseSupported = (methods & 0x02) != 0;
    cryptoScrambleSupported = (methods & 0x04) != 0;
    unrestrictedExitSupported = (methods & 0x10) != 0;
    sanitizePagePresent = (methods & 0x20) != 0;
    const std::uint8_t locks = id.U8(ID::kSanitizeLocks);
    // Bits 2-3: locks 04h gives 1, and a zero byte gives 0, replacing the default 3.
    lockState = locks >> 2 & 3;
    lockFreezeSupported = (locks & 0x01) != 0;
    lockAntifreezeSupported = (locks & 0x02) != 0;
    freezeError = (locks & 0x10) != 0;
    antifreezeError = (locks & 0x20) != 0;
    eraseTime = id.U16(ID::kOverwriteTime);
    // The overwrite time wins. The block erase time is used only when the overwrite time is zero.
    if (eraseTime == 0) {
        eraseTime = id.U16(ID::kBlockEraseTime);
    }
    cryptoEraseTime = id.U16(ID::kCryptoEraseTime);
}

void Sanitize::ReadDirect() {
    if (!directAccess) {
        return;
    }
    const std::string protocol = DriveText(PD::ATTR_NAME_PROTOCOL);
    if (protocol == PD::ATTR_VALUE_PROTOCOL_SATA) {
        ReadATACapabilities();
    } else if (protocol == PD::ATTR_VALUE_PROTOCOL_SAS) {
        ReadSCSICapabilities();
    }
}

void Sanitize::ReadSanitizePage(const AnswerView& page, bool overwriteRule, bool blockEraseRule) {
    // This is only called after a page of the right length was read, and it also makes
    // IsWhitelistedDrive true.
    sanitizePagePresent = true;
    const std::uint8_t methods = page.U8(42);
    if (methods & 0x08) {
        cryptoScrambleSupported = true;
        cryptoEraseTime = BigEndian16(page, 32);
        if (page.Bit8(48, 0)) {
            unrestrictedExitSupported = true;
        }
    }
    // Overwrite and block erase count only when the caller's interface rule allows them. A page
    // read through an interface that allows neither can still report crypto scramble.
    if (overwriteRule && (methods & 0x02)) {
        overwriteSupported = true;
        eraseTime = BigEndian16(page, 28);
        if (page.Bit8(46, 0)) {
            unrestrictedExitSupported = true;
        }
    }
    if (blockEraseRule && (methods & 0x04)) {
        blockEraseSupported = true;
        // When both are allowed and listed, the block erase time replaces the overwrite time.
        eraseTime = BigEndian16(page, 30);
        if (page.Bit8(47, 0)) {
            unrestrictedExitSupported = true;
        }
    }
    // Recomputed from the flags, so a page with none of the three method bits leaves sanitize
    // unsupported even though the page counts as present.
    sanitizeSupported = cryptoScrambleSupported || overwriteSupported || blockEraseSupported;
}

void Sanitize::ReadSCSICapabilities() {
    SCSIDevice& scsi = drive;
    std::uint8_t supported[96] = {};
    // VPD page 00h lists the supported page codes from byte 4 on, with the list length in bytes
    // 2-3.
    SCSIReadVPDPage pages(supported, sizeof supported, 0x00);
    pages.SetBypassCache(true);
    pages.SetTimeout(15);
    bool listed = false;
    if (pages.Execute(scsi)) {
        const AnswerView list(supported, sizeof supported);
        std::size_t entries = BigEndian16(list, 2);
        // A length beyond the buffer is clamped to 92, the bytes after the 4-byte header. A length
        // of 10 scans bytes 4 to 13.
        if (entries > sizeof supported - 4) {
            entries = sizeof supported - 4;
        }
        for (std::size_t i = 0; i < entries && !listed; ++i) {
            listed = supported[4 + i] == kSanitizePageCode;
        }
    }
    if (listed) {
        std::uint8_t page[kSanitizePageSize] = {};
        VPDPageD0 read(page);
        // A failed read or another length falls through to the per-action probe below, just as an
        // unlisted page does.
        if (read.Execute(scsi) && page[3] == kSanitizePageLength) {
            const std::string interfaceText = DriveText(PD::ATTR_NAME_INTERFACE);
            // Disk interfaces may report only overwrite and SSD interfaces only block erase. Any
            // other interface text allows neither.
            const bool hdd = interfaceText == PD::ATTR_VALUE_INTERFACE_SAS ||
                             interfaceText == PD::ATTR_VALUE_INTERFACE_SAS_4K;
            const bool ssd = interfaceText == PD::ATTR_VALUE_INTERFACE_SAS_SSD ||
                             interfaceText == PD::ATTR_VALUE_INTERFACE_SAS_SSD_4K;
            ReadSanitizePage(AnswerView(page, sizeof page), hdd, ssd);
            return;
        }
    }
    // Without the page the drive is asked about each SANITIZE service
    // action: 3 crypto scramble, 2 block erase, 1 overwrite.
    const std::uint8_t actions[] = {3, 2, 1};
    for (std::uint8_t action : actions) {
        std::uint8_t answer[512] = {};
        // Asks about operation code 48h with this service action, using reporting option 2.
        SCSIReportSupportedOpCodes report(answer, sizeof answer, kSanitizeOperationCode, action, 2);
        // Only a value of 3 in the low three bits of byte 1 counts. Any other value, or a failed
        // command, leaves the flags as they were.
        if (!report.Execute(scsi) || (answer[1] & 0x07) != 3) {
            continue;
        }
        // Each supported action adds its method. sanitizePagePresent stays false on this path.
        sanitizeSupported = true;
        if (action == 3) {
            cryptoScrambleSupported = true;
        } else if (action == 2) {
            blockEraseSupported = true;
        } else {
            overwriteSupported = true;
        }
        // The usage map of CDB byte 1: the AUSE bit may be set.
        if (answer[5] & 0x20) {
            unrestrictedExitSupported = true;
        }
    }
}

void Sanitize::ReadATACapabilities() {
    ATADevice& ata = drive;
    std::uint8_t directory[kAtaLogPageSize] = {};
    // Log address 00h, page 0, one page: the log directory.
    ATAReadLogExt readDirectory(0x00, 0, 1, directory, sizeof directory);
    if (readDirectory.Execute(ata) &&
        AnswerView(directory, sizeof directory).U16(kLogDirectoryEntryOfD0) != 0) {
        // READ LOG EXT moves whole pages: the page is read whole and its
        // first 60 bytes are the sanitize page.
        std::uint8_t page[kAtaLogPageSize] = {};
        ATAReadLogExt readPage(kSanitizePageCode, 0, 1, page, sizeof page);
        // A failed page read or a length other than 38h falls back to IDENTIFY DEVICE, as a zero
        // directory entry does.
        if (readPage.Execute(ata) && page[3] == kSanitizePageLength) {
            const std::string interfaceText = DriveText(PD::ATTR_NAME_INTERFACE);
            // Only the first 60 bytes are viewed. The SATA interface may report overwrite and SATA
            // SSD block erase.
            ReadSanitizePage(AnswerView(page, kSanitizePageSize),
                             interfaceText == PD::ATTR_VALUE_INTERFACE_SATA,
                             interfaceText == PD::ATTR_VALUE_INTERFACE_SATA_SSD);
            return;
        }
    }
    ATAIdentify identifyDevice;
    if (identifyDevice.Execute(ata)) {
        // Word 59, high byte.
        const std::uint8_t methods = identifyDevice.GetData()[119];
        // Bits 5-7 of that byte give crypto scramble, overwrite and block erase; E0h sets all
        // three.
        cryptoScrambleSupported = (methods & 0x20) != 0;
        overwriteSupported = (methods & 0x40) != 0;
        blockEraseSupported = (methods & 0x80) != 0;
        sanitizeSupported = cryptoScrambleSupported || overwriteSupported || blockEraseSupported;
    }
    // Reached only without a usable page. Any supported method counts as allowing unrestricted
    // exit, and a failed identify leaves it false.
    unrestrictedExitSupported = sanitizeSupported;
}

bool Sanitize::IsWhitelistedDrive(const std::string& model) const {
    return sanitizePagePresent || Schema::IsSanitizeAllowedDriveModel(model);
}

void Sanitize::GetEraseStatus(std::string& status, std::string& eraseStatus, std::string& pattern,
                              std::uint16_t& percent) {
    // Uses the source Initialize chose, so a drive read from the identify record is also polled
    // through the controller.
    if (controllerSanitize) {
        GetControllerEraseStatus(status, eraseStatus, pattern, percent);
    } else {
        GetDirectEraseStatus(status, eraseStatus, pattern, percent);
    }
}

void Sanitize::GetControllerEraseStatus(std::string& status, std::string& eraseStatus,
                                        std::string& pattern, std::uint16_t& percent) {
    // Set before the command so that a failed send or an unusable answer still reports an erase in
    // progress, with the other outputs untouched.
    status = PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS;
    BMICDevice& bmic = drive;
    SenseControllerCommand<SenseDriveEraseProgressTrait> command;
    // The progress moves: every call asks the controller again.
    command.SetBypassCache(true);
    if (!command.Execute(bmic)) {
        return;
    }
    // The word is read only from a table the answer holds (its present
    // field set) and only for a drive number inside it; otherwise the
    // outputs stay as after a failed command.
    const AnswerView answer(command.dataBuffer);
    ErasePhysicalDriveWords words(bmic, command.dataBuffer);
    if (answer.U32(16) == 0 || deviceNumber >= words.Capacity() ||
        !answer.Holds(answer.U32(0), static_cast<std::size_t>(words.GetSize()))) {
        return;
    }
    const std::uint16_t word =
        AnswerView(words.GetData(), static_cast<std::size_t>(words.GetSize()))
            .U16(std::size_t{deviceNumber} * 2);
    // Bits 8-14 hold the percent. Word 3202h gives 50 percent, state 2 (erasing) and, since bits
    // 5-7 are 0, pattern 1.
    percent = static_cast<std::uint16_t>(word >> 8 & 0x7Fu);
    // Set first so that states 0, 2, 6 and 7 report erasing; states 3 to 5 replace it. Only the
    // queued and erasing states set a pattern.
    eraseStatus = PD::ATTR_VALUE_ERASE_STATUS_ERASING;
    switch (word & 7u) {
    case 1:
        status = PD::ATTR_VALUE_STATUS_QUEUED_FOR_ERASE;
        eraseStatus = PD::ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE;
        pattern = ControllerErasePattern(word);
        break;
    case 2:
        pattern = ControllerErasePattern(word);
        break;
    case 3:
        status = PD::ATTR_VALUE_STATUS_ERASE_COMPLETED;
        eraseStatus = PD::ATTR_VALUE_ERASE_STATUS_COMPLETED;
        break;
    case 4:
        status = PD::ATTR_VALUE_STATUS_ERASE_FAILED;
        eraseStatus = PD::ATTR_VALUE_ERASE_STATUS_FAILED;
        break;
    case 5:
        status = PD::ATTR_VALUE_STATUS_ERASE_ABORTED;
        eraseStatus = PD::ATTR_VALUE_ERASE_STATUS_ABORTED;
        break;
    default: // 0, 6 and 7: still erasing
        break;
    }
}

void Sanitize::GetDirectEraseStatus(std::string& status, std::string& eraseStatus,
                                    std::string& pattern, std::uint16_t& percent) {
    // Without direct access nothing is sent, and the outputs stay as the caller set them.
    if (!directAccess) {
        return;
    }
    const std::string it = DriveText(PD::ATTR_NAME_INTERFACE);
    // Any interface outside these eight sends nothing.
    if (it == PD::ATTR_VALUE_INTERFACE_SATA || it == PD::ATTR_VALUE_INTERFACE_SATA_SSD ||
        it == PD::ATTR_VALUE_INTERFACE_SATA_4K || it == PD::ATTR_VALUE_INTERFACE_SATA_SSD_4K) {
        GetATAEraseStatus(status, eraseStatus, pattern, percent);
    } else if (it == PD::ATTR_VALUE_INTERFACE_SAS || it == PD::ATTR_VALUE_INTERFACE_SAS_SSD ||
               it == PD::ATTR_VALUE_INTERFACE_SAS_4K || it == PD::ATTR_VALUE_INTERFACE_SAS_SSD_4K) {
        GetSCSIEraseStatus(status, eraseStatus, pattern, percent);
    }
}

void Sanitize::GetSCSIEraseStatus(std::string& status, std::string& eraseStatus,
                                  std::string& pattern, std::uint16_t& percent) {
    std::uint8_t sense[32] = {};
    SCSIRequestSense request(sense, sizeof sense);
    if (!request.Execute(static_cast<SCSIDevice&>(drive))) {
        return;
    }
    // The drive may answer in either sense format and with fewer bytes than
    // asked for.
    const std::uint32_t returned =
        std::min<std::uint32_t>(request.GetRequest().dataLength, sizeof sense);
    const Interface::SysMod::SenseData fields(sense, returned);
    const std::uint8_t key = fields.Key();
    // NOT READY with 04h/1Bh is read as a sanitize in progress; a progress of 8000h gives 50
    // percent. Any other sense leaves all outputs unchanged.
    if (key == 0x02 && fields.Asc() == 0x04 && fields.Ascq() == 0x1B) {
        // Without a valid progress indication the sanitize still runs; how
        // far it got is not known.
        InProgress(status, eraseStatus, pattern, percent,
                   fields.HasProgress() ? fields.Progress() : 0);
    } else if (key == 0x03 && fields.Asc() == 0x31 && fields.Ascq() == 0x03) {
        // Leaving the failed state is the erase operation's business: a read
        // sends no SANITIZE exit, so the drive stays as the user left it.
        status = PD::ATTR_VALUE_STATUS_ERASE_FAILED;
        eraseStatus = PD::ATTR_VALUE_ERASE_STATUS_SANITIZE_FAILED;
    }
}

void Sanitize::GetATAEraseStatus(std::string& status, std::string& eraseStatus,
                                 std::string& pattern, std::uint16_t& percent) {
    ATAGetSanitizeStatus command;
    // A failed send still returns registers: an aborted status command is
    // the drive's failed sanitize.
    (void)command.Execute(static_cast<ATADevice&>(drive));
    const std::uint16_t flags = command.GetSanitizeFlags();
    const std::uint16_t progress = command.GetSanitizeProgress();
    // The checks run in this order: abort, then the upper count registers, then the flag bits. An
    // aborted command is therefore a failure whatever the flags say.
    if (command.IsAborted()) {
        // No failure-clearing status command: a read leaves the failed state
        // for the erase operation to end.
        status = PD::ATTR_VALUE_STATUS_ERASE_FAILED;
        eraseStatus = PD::ATTR_VALUE_ERASE_STATUS_SANITIZE_FAILED;
    } else if (command.HasCountUpper()) {
        // Only a fixed-format return with a progress other than FFFFh counts; otherwise the
        // outputs stay as they were. A progress of 4000h gives 25 percent.
        if (command.IsFixedFormatReturn() && progress != 0xFFFF) {
            InProgress(status, eraseStatus, pattern, percent, progress);
        }
    } else if (flags & 0x8000) {
        status = PD::ATTR_VALUE_STATUS_OK;
        eraseStatus = PD::ATTR_VALUE_ERASE_STATUS_COMPLETED;
    } else if (flags & 0x4000) {
        InProgress(status, eraseStatus, pattern, percent, progress);
    } else {
        // With neither bit set, only the erase status changes, to unknown.
        eraseStatus = PD::ATTR_VALUE_ERASE_STATUS_UNKNOWN;
    }
}

} // namespace Operations
