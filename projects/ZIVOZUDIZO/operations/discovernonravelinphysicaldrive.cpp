/*
 * Finds physical drives that sit outside the array controllers and publishes each one with its
 * identity, capacity and kind. A host bus adapter is searched either through its CSMI address map
 * or through the operating system's disk list, and a storage enclosure through its own drive
 * addresses. Each drive is identified by SCSI INQUIRY, VPD pages and READ CAPACITY, by ATA
 * IDENTIFY, or by NVMe Identify, which is tried natively first and then through the operating
 * system. A drive is published only when its identification succeeds. IdentifyScsiDriveThrough,
 * IdentifyAtaDriveThrough and IdentifyNvmeDriveThrough take the command interfaces explicitly,
 * while the class members cast the new drive to them. A filter keeps the operation off controllers
 * whose marketing name or ids it rejects.
 */
#include "projects/ZIVOZUDIZO/operations/discovernonravelinphysicaldrive.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/addressmap.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/windowsnvme.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivepublishers.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include <set>

namespace Operations {

namespace {

namespace NrPd = Interface::ZivozudIzo::PhysicalDrive;
namespace NrNv = Interface::ZivozudIzo::NonRavelinPhysicalDrive;
namespace NrHb = Interface::ZivozudIzo::HostBusAdapter;
namespace NrQm = Interface::QUORMod;
namespace NrSys = Interface::SysMod;

// Timeout given to every SCSI command sent through SendNonRavelinScsi.
constexpr std::uint32_t kNonRavelinScsiTimeout = 15;

// Text of a fixed field: cut at the first NUL, blanks trimmed.
std::string NonRavelinFieldText(const std::uint8_t* bytes, std::size_t count) {
    // Bytes after the first NUL are dropped before trimming: 'A','B',' ',0,'X' give "AB".
    std::size_t used = 0;
    while (used < count && bytes[used] != 0)
        ++used;
    return Common::Trim(std::string(reinterpret_cast<const char*>(bytes), used));
}

// The model of standard INQUIRY data: the vendor field (8 bytes) and the
// product field (16 bytes), each ending on its own. A vendor padded with NULs
// reads as one padded with blanks, so that the product keeps its place after
// the 8 vendor characters; the product ends at its first NUL.
std::string NonRavelinInquiryModel(const std::uint8_t* inquiry) {
    // Example: a vendor of "ACME" plus four NULs with product "DISK" reads "ACME    DISK", with
    // the four NULs turned into blanks between the two parts.
    std::string text(reinterpret_cast<const char*>(inquiry + 8), 8);
    for (char& c : text) {
        if (c == '\0')
            c = ' ';
    }
    std::size_t used = 0;
    while (used < 16 && inquiry[16 + used] != 0)
        ++used;
    text.append(reinterpret_cast<const char*>(inquiry + 16), used);
    return Common::Trim(text);
}

std::string NonRavelinHex(const std::string& raw) {
    return Common::BytesToHexString(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                                    "");
}

// Reads two bytes, most significant first: 0x01 0x02 give 258.
std::uint16_t NonRavelinBig16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Every command here asks to bypass the command cache and carries kNonRavelinScsiTimeout; the
// result is whatever Execute returns.
template <class Command> bool SendNonRavelinScsi(Command& command, SCSIDevice& scsi) {
    command.SetBypassCache(true);
    command.SetTimeout(kNonRavelinScsiTimeout);
    return command.Execute(scsi);
}

// Block count, its size in KiB and the block size, then the marketed
// capacity. A count that is not known publishes no count; a KiB total that
// would not fit 64 bits is left out rather than wrapped.
void PublishNonRavelinCapacity(Core::Device& drive, bool haveCount, std::uint64_t count,
                               std::uint32_t blockSize) {
    if (haveCount) {
        PublishTextValue(drive, NrPd::ATTR_NAME_TOTAL_BLOCKS,
                         Common::ToString(static_cast<unsigned long long>(count)));
        // The total is whole groups of 1024 blocks times the block size, plus the remainder's
        // share, so no product ever holds count times size at once. Example: 2,000,000 blocks of
        // 512 bytes give 1953 × 512 + (128 × 512 >> 10) = 999,936 + 64 = 1,000,000 KiB.
        const std::uint64_t whole = count >> 10;
        // The check keeps whole × blockSize inside 64 bits; a block size of 0 skips the check and
        // publishes 0 KiB.
        if (blockSize == 0 || whole <= std::numeric_limits<std::uint64_t>::max() / blockSize) {
            const std::uint64_t kb = whole * blockSize + ((count & 1023u) * blockSize >> 10);
            PublishValue(drive, NrPd::ATTR_NAME_TOTAL_KB,
                         Core::AttributeValue(static_cast<unsigned long long>(kb)));
        }
    }
    // The block size is published even when the count is not known.
    PublishTextValue(drive, NrPd::ATTR_NAME_BLOCK_SIZE, Common::ToString(blockSize));
}

void PublishNonRavelinMarketing(Core::Device& drive) {
    PublishTextValue(drive, NrPd::ATTR_NAME_MARKETING_BLOCKS, GetMarketedDriveCapacity(drive));
}

struct NonRavelinVpdList {
    bool serial = false;
    bool identification = false;
    bool ata = false;
    bool characteristics = false;
};

NonRavelinVpdList ReadNonRavelinVpdList(SCSIDevice& scsi) {
    NonRavelinVpdList listed;
    // VPD page 0 lists the supported page codes: bytes 2-3 give their count and the codes start at
    // byte 4. A failed read leaves every flag false.
    std::uint8_t page[96] = {};
    SCSIReadVPDPage command(page, sizeof page, 0x00);
    if (!SendNonRavelinScsi(command, scsi))
        return listed;
    std::size_t count = NonRavelinBig16(page + 2);
    // The count is capped at the 92 codes the buffer can hold.
    if (count > sizeof page - 4)
        count = sizeof page - 4;
    for (std::size_t i = 0; i < count; ++i) {
        // The four codes are the unit serial number, device identification, ATA information and
        // block device characteristics pages. A listed ATA information page is what marks the
        // drive as SATA for ChooseNonRavelinScsiKind.
        switch (page[4 + i]) {
        case 0x80:
            listed.serial = true;
            break;
        case 0x83:
            listed.identification = true;
            break;
        case 0x89:
            listed.ata = true;
            break;
        case 0xB1:
            listed.characteristics = true;
            break;
        default:
            break;
        }
    }
    return listed;
}

// The world wide name of the device identification page: the second NAA
// designator when two are reported, else the first NAA, else the first SCSI
// name string or EUI-64.
std::string ReadNonRavelinWwid(SCSIDevice& scsi) {
    VPDPage83 page;
    if (!SendNonRavelinScsi(page, scsi))
        return std::string();
    std::string wwid;
    int naa = 0;
    for (auto it = page.Begin(); it != page.End() && naa < 2; ++it) {
        // Code set 1 is binary and identifier type 3 is NAA. The loop stops after two NAA
        // designators, each overwriting wwid, so a second one replaces the first.
        if (it->codeSet == 1 && it->identifierType == 3) {
            wwid = Common::ToUpper(NonRavelinHex(it->identifier));
            ++naa;
        }
    }
    if (naa != 0)
        return wwid;
    // A single pass in page order: whichever comes first of a text SCSI name string (code set 2 or
    // 3, type 8) or a binary EUI-64 (type 2) wins.
    for (auto it = page.Begin(); it != page.End(); ++it) {
        if ((it->codeSet == 2 || it->codeSet == 3) && it->identifierType == 8) {
            return NonRavelinFieldText(reinterpret_cast<const std::uint8_t*>(it->identifier.data()),
                                       it->identifier.size());
        }
        if (it->codeSet == 1 && it->identifierType == 2)
            return Common::ToUpper(NonRavelinHex(it->identifier));
    }
    return std::string();
}

// The unit serial number: byte 3 counts the characters from byte 4, never
// past the buffer.
std::string ReadNonRavelinSerial(SCSIDevice& scsi) {
    std::uint8_t page[255] = {};
    VPDPage80 command(page);
    if (!SendNonRavelinScsi(command, scsi))
        return std::string();
    // Byte 3 is capped at 251, the bytes left after the 4-byte header.
    std::size_t count = page[3];
    if (count > sizeof page - 4)
        count = sizeof page - 4;
    return NonRavelinFieldText(page + 4, count);
}

std::uint16_t ReadNonRavelinRotation(SCSIDevice& scsi, bool characteristicsListed) {
    // Bytes 4-5 of the block device characteristics page hold the rotation rate. Without that
    // page, mode page 4 is asked instead: the code checks for page code 4 at byte 8 and reads the
    // rate at byte 28. A result of 0 means unknown, and callers read 1 as solid state.
    if (characteristicsListed) {
        std::uint8_t page[64] = {};
        SCSIReadVPDPage command(page, sizeof page, 0xB1);
        return SendNonRavelinScsi(command, scsi) ? NonRavelinBig16(page + 4) : 0;
    }
    std::uint8_t mode[32] = {};
    SCSIModeSense command(mode, sizeof mode, 0x04, 0x00);
    if (SendNonRavelinScsi(command, scsi) && (mode[8] & 0x3F) == 4)
        return NonRavelinBig16(mode + 28);
    return 0;
}

struct NonRavelinKind {
    const char* interfaceText;
    const char* protocol;
    const char* media;
};

// NVMe wins over SATA, and solidState then picks the SSD texts. Example: nvme false, sata true,
// solidState true give the SATA SSD interface, SATA protocol and SSD media; all false give SAS,
// SAS and HDD.
NonRavelinKind ChooseNonRavelinScsiKind(bool nvme, bool sata, bool solidState) {
    if (nvme)
        return {solidState ? NrPd::ATTR_VALUE_INTERFACE_NVME_SSD
                           : NrPd::ATTR_VALUE_INTERFACE_NVME_HDD,
                NrPd::ATTR_VALUE_PROTOCOL_NVME,
                solidState ? NrPd::ATTR_VALUE_MEDIA_TYPE_SSD : NrPd::ATTR_VALUE_MEDIA_TYPE_HDD};
    const char* protocol = sata ? NrPd::ATTR_VALUE_PROTOCOL_SATA : NrPd::ATTR_VALUE_PROTOCOL_SAS;
    if (solidState)
        return {sata ? NrPd::ATTR_VALUE_INTERFACE_SATA_SSD : NrPd::ATTR_VALUE_INTERFACE_SAS_SSD,
                protocol, NrPd::ATTR_VALUE_MEDIA_TYPE_SSD};
    return {sata ? NrPd::ATTR_VALUE_INTERFACE_SATA : NrPd::ATTR_VALUE_INTERFACE_SAS, protocol,
            NrPd::ATTR_VALUE_MEDIA_TYPE_HDD};
}

// The controller texts and firmware-slot facts of NVMe Identify Controller.
void PublishNonRavelinNvmeController(Core::Device& drive, const std::uint8_t* data) {
    // Serial (20 bytes at offset 4), model (40 bytes at 24) and firmware revision (8 bytes at 64)
    // are padded text fields.
    PublishTextValue(drive, NrPd::ATTR_NAME_SERIAL_NUMBER, NonRavelinFieldText(data + 4, 20));
    PublishTextValue(drive, NrPd::ATTR_NAME_DRIVE_MODEL, NonRavelinFieldText(data + 24, 40));
    PublishTextValue(drive, NrPd::ATTR_NAME_FIRMWARE_REVISION, NonRavelinFieldText(data + 64, 8));
    // Byte 260 packs the firmware update facts: bit 4 is activation without reset, bits 3-1 the
    // slot count, and bit 0 slot 1 read-only. Example: 0x17 gives yes, 3 slots, yes.
    const std::uint8_t updates = data[260];
    PublishYesNo(drive, NrNv::ATTR_NAME_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT,
                 (updates & 0x10) != 0);
    PublishValue(drive, NrNv::ATTR_NAME_NVME_FW_SLOT_COUNT,
                 Core::AttributeValue(static_cast<unsigned char>(updates >> 1 & 0x07)));
    PublishYesNo(drive, NrNv::ATTR_NAME_NVME_FW_SLOT_1_READ_ONLY, (updates & 0x01) != 0);
}

// Block count and size of namespace 1. A format whose data size does not fit
// the 16-bit block size gives no size at all.
bool ReadNonRavelinNamespace(const std::uint8_t* data, std::uint64_t& count,
                             std::uint32_t& blockSize) {
    // The namespace size is the first 8 bytes, copied in host byte order.
    std::memcpy(&count, data, sizeof count);
    // The low 4 bits of byte 26 choose one of the 4-byte format entries starting at byte 128, and
    // that entry's byte 2 is log2 of the block size. Example: format 1 with 12 at byte 134 gives
    // 4096-byte blocks.
    const std::size_t format = data[26] & 0x0F;
    const std::uint8_t shift = data[128 + 4 * format + 2];
    if (shift >= 16)
        return false;
    blockSize = 1u << shift;
    return true;
}

std::string NonRavelinNamespaceWwid(const std::uint8_t* data) {
    // Eight bytes from offset 120 become 16 hex digits with no separator.
    return Common::BytesToHexString(data + 120, 8, "");
}

void SetNonRavelinExtraction(Core::Device& adapter, const char* method) {
    Core::AttributeSubscriber::SetStringAttribute(
        adapter, NrHb::ATTR_NAME_NVME_DATA_EXTRACTION_METHOD, method);
}

// Two upper-case hex digits of the phy and the SAS address.
std::string NonRavelinPortKey(std::uint8_t phy, const std::string& sasAddress) {
    return Common::ByteToHexString(phy) + sasAddress;
}

} // namespace

bool QueryNvmeIdentifyThroughOs(const std::string& nodePath, bool controller,
                                std::uint8_t* data4096) {
    // data4096 is written only when the read succeeds, and the caller's buffer must hold
    // kNvmeIdentifySize bytes. controller picks Identify Controller over Identify Namespace.
    NrSys::NvmeDataBuffer buffer(NrSys::kNvmeIdentifySize);
    const bool ok = controller ? buffer.ReadIdentifyController(nodePath)
                               : buffer.ReadIdentifyNamespace(nodePath);
    if (ok)
        std::memcpy(data4096, buffer.Data(), NrSys::kNvmeIdentifySize);
    return ok;
}

bool IdentifyScsiDriveThrough(Core::Device& drive, SCSIDevice& scsi, bool nvme) {
    std::uint8_t inquiry[96] = {};
    SCSIIdentify standard(inquiry, sizeof inquiry);
    if (!SendNonRavelinScsi(standard, scsi))
        return false;
    // Becomes true when a WWID is found or READ CAPACITY answers; either one alone makes the drive
    // publishable.
    bool result = false;
    std::string interfaceText;
    // Identity is read only when the first INQUIRY byte is 0, a connected direct-access block
    // device; anything else goes straight to the capacity read.
    if (inquiry[0] == 0) {
        const std::string model = NonRavelinInquiryModel(inquiry);
        const std::string revision = NonRavelinFieldText(inquiry + 32, 4);
        const NonRavelinVpdList listed = ReadNonRavelinVpdList(scsi);
        const std::string wwid = listed.identification ? ReadNonRavelinWwid(scsi) : std::string();
        const std::string serial = listed.serial ? ReadNonRavelinSerial(scsi) : std::string();
        const std::uint16_t rotation = ReadNonRavelinRotation(scsi, listed.characteristics);
        // Without a WWID, nothing of the drive's identity or kind is published and no interface
        // text is set.
        if (!wwid.empty()) {
            PublishTextValue(drive, NrPd::ATTR_NAME_WWID, wwid);
            result = true;
            const NonRavelinKind kind = ChooseNonRavelinScsiKind(nvme, listed.ata, rotation == 1);
            interfaceText = kind.interfaceText;
            PublishTextValue(drive, NrPd::ATTR_NAME_PROTOCOL, kind.protocol);
            PublishTextValue(drive, NrPd::ATTR_NAME_MEDIA_TYPE, kind.media);
            PublishTextValue(drive, NrPd::ATTR_NAME_DRIVE_MODEL, model);
            PublishTextValue(drive, NrPd::ATTR_NAME_SERIAL_NUMBER, serial);
            PublishTextValue(drive, NrPd::ATTR_NAME_FIRMWARE_REVISION, revision);
        }
    }

    // The count is known only from an answer that names a last block: a
    // refused READ CAPACITY, or a last block beyond what the command can say,
    // publishes no count.
    bool haveCount = false;
    std::uint64_t count = 0;
    // These defaults stand when READ CAPACITY fails: no count and a 512-byte block size.
    std::uint32_t blockSize = 512;
    std::uint8_t capacity[8] = {};
    SCSIReadCapacity10 short10(0, capacity);
    if (SendNonRavelinScsi(short10, scsi)) {
        result = true;
        std::uint32_t last = 0;
        std::uint32_t length = 0;
        std::memcpy(&last, capacity, sizeof last);
        std::memcpy(&length, capacity + 4, sizeof length);
        // A last block of all ones in the 10-byte answer means the drive is too large for it, so
        // the 16-byte command is sent instead. If that command fails, no count and a 512-byte size
        // remain.
        if (last == 0xFFFFFFFFu) {
            std::uint8_t wide[32] = {};
            SCSIReadCapacity16 long16(0, wide);
            if (SendNonRavelinScsi(long16, scsi)) {
                std::uint64_t last64 = 0;
                std::memcpy(&last64, wide, sizeof last64);
                std::memcpy(&length, wide + 8, sizeof length);
                // All ones names no block: the count is not known.
                haveCount = last64 != std::numeric_limits<std::uint64_t>::max();
                count = haveCount ? last64 + 1 : 0;
                blockSize = length;
            }
        } else {
            haveCount = true;
            // Example: last block 999 gives 1000 blocks.
            count = static_cast<std::uint64_t>(last) + 1;
            blockSize = length;
        }
    }
    PublishNonRavelinCapacity(drive, haveCount, count, blockSize);
    if (!interfaceText.empty()) {
        // The _4K suffix is added only for 4096-byte blocks, and the interface is published only
        // when a WWID set its text.
        if (blockSize == 4096)
            interfaceText += "_4K";
        PublishTextValue(drive, NrPd::ATTR_NAME_INTERFACE, interfaceText);
    }
    // Only a known count gets a marketed capacity.
    if (haveCount)
        PublishNonRavelinMarketing(drive);
    return result;
}

namespace {

std::uint16_t NonRavelinAtaWord(const std::uint8_t* d, std::size_t word) {
    // Word n of the IDENTIFY data is bytes 2n and 2n+1, low byte first.
    return static_cast<std::uint16_t>(d[2 * word] | d[2 * word + 1] << 8);
}

// A word of the IDENTIFY data that carries validity bits holds what it says
// only when bits 15:14 are 01b (a word of all ones or all zeros says
// nothing).
bool NonRavelinAtaWordValid(std::uint16_t word) {
    return (word & 0xC000) == 0x4000;
}

// The logical sector size in bytes: 512 unless word 106 is valid and says
// the sector is longer than 256 words, in which case words 117-118 give its
// length in words.
std::uint32_t NonRavelinAtaSectorSize(const std::uint8_t* d) {
    // Example: word 106 of 0x5000 (valid, bit 12 set) with words 117-118 giving 2048 words yields
    // 4096 bytes.
    const std::uint16_t sectors = NonRavelinAtaWord(d, 106);
    if (!NonRavelinAtaWordValid(sectors) || (sectors & 0x1000) == 0)
        return 512;
    const std::uint32_t words = static_cast<std::uint32_t>(NonRavelinAtaWord(d, 117)) |
                                static_cast<std::uint32_t>(NonRavelinAtaWord(d, 118)) << 16;
    // A length that contradicts bit 12 (or would not fit) is no size.
    if (words <= 256 || words > 0x7FFFFFFFu)
        return 512;
    return words * 2;
}

// The user-addressable sector count: words 100-103 for a drive with 48-bit
// addresses (word 83 bit 10), else words 60-61.
std::uint64_t NonRavelinAtaSectors(const std::uint8_t* d) {
    const std::uint16_t features = NonRavelinAtaWord(d, 83);
    // Words 100-103, bytes 200-207, are copied as one 64-bit value in host order.
    if (NonRavelinAtaWordValid(features) && (features & 0x0400) != 0) {
        std::uint64_t sectors = 0;
        std::memcpy(&sectors, d + 200, sizeof sectors);
        return sectors;
    }
    // Otherwise words 60-61 give the count, low word first.
    return static_cast<std::uint64_t>(NonRavelinAtaWord(d, 60)) |
           static_cast<std::uint64_t>(NonRavelinAtaWord(d, 61)) << 16;
}

} // namespace

bool IdentifyAtaDriveThrough(Core::Device& drive, ATADevice& ata) {
    ATAIdentify identify;
    if (!identify.Execute(ata))
        return false;
    const std::uint8_t* d = identify.GetData();
    // Words 108-111 hold the world wide name; an all-zero name is not published.
    const std::string wwid = Common::BytesToHexString(d + 216, 8, "");
    if (wwid != "0000000000000000")
        PublishTextValue(drive, NrPd::ATTR_NAME_WWID, wwid);
    const std::string serial = NonRavelinFieldText(d + 20, 20);
    const std::uint32_t sectorSize = NonRavelinAtaSectorSize(d);
    const bool large = sectorSize == 4096;
    // Word 217, bytes 434-435, equal to 1 marks a non-rotating drive, which is taken as solid
    // state.
    const bool solidState = (d[434] | d[435] << 8) == 1;
    if (solidState) {
        PublishTextValue(drive, NrPd::ATTR_NAME_INTERFACE,
                         large ? NrPd::ATTR_VALUE_INTERFACE_SATA_SSD_4K
                               : NrPd::ATTR_VALUE_INTERFACE_SATA_SSD);
        PublishTextValue(drive, NrPd::ATTR_NAME_MEDIA_TYPE, NrPd::ATTR_VALUE_MEDIA_TYPE_SSD);
    } else {
        PublishTextValue(drive, NrPd::ATTR_NAME_INTERFACE,
                         large ? NrPd::ATTR_VALUE_INTERFACE_SATA_4K
                               : NrPd::ATTR_VALUE_INTERFACE_SATA);
        PublishTextValue(drive, NrPd::ATTR_NAME_MEDIA_TYPE, NrPd::ATTR_VALUE_MEDIA_TYPE_HDD);
    }
    PublishTextValue(drive, NrPd::ATTR_NAME_PROTOCOL, NrPd::ATTR_VALUE_PROTOCOL_SATA);
    // The ATA count is always treated as known.
    PublishNonRavelinCapacity(drive, true, NonRavelinAtaSectors(d), sectorSize);
    PublishNonRavelinMarketing(drive);
    PublishTextValue(drive, NrPd::ATTR_NAME_DRIVE_MODEL, NonRavelinFieldText(d + 54, 40));
    PublishTextValue(drive, NrPd::ATTR_NAME_SERIAL_NUMBER, serial);
    // Firmware revision is words 23-26, cut at a NUL and trimmed on the right. A full 8-character
    // revision keeps only its last 4, so "ABCD1234" gives "1234".
    std::size_t used = 0;
    while (used < 8 && d[46 + used] != 0)
        ++used;
    std::string revision =
        Common::TrimRight(std::string(reinterpret_cast<const char*>(d + 46), used));
    if (revision.size() == 8)
        revision = revision.substr(4);
    PublishTextValue(drive, NrPd::ATTR_NAME_FIRMWARE_REVISION, revision);
    // Once IDENTIFY answers, the drive is always publishable.
    return true;
}

bool IdentifyNvmeDriveThrough(Core::Device& adapter, Core::Device& drive, NVMEDevice& nvme,
                              const std::string& diskAddress, NvmeOsIdentifyQuery osQuery) {
    // The adapter's extraction method starts at NONE and is overwritten by whichever path answers,
    // so after several drives it shows the last drive's path.
    SetNonRavelinExtraction(adapter, NrHb::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_NONE);
    std::string interfaceText = NrPd::ATTR_VALUE_INTERFACE_NVME_SSD;
    bool result = false;
    NVMEIdentifyController controller;
    const bool native = controller.Execute(nvme);
    NrSys::DeviceAddressLines lines;
    NrSys::SplitAddress(diskAddress, lines);
    const std::string nodePath = lines[NrSys::kLineNodePath];
    // The node path is published even when neither path identifies the drive.
    PublishTextValue(drive, NrHb::ATTR_NAME_DEVICE_NODE_NAME, nodePath);

    auto publishKind = [&drive](const std::string& text) {
        PublishTextValue(drive, NrPd::ATTR_NAME_INTERFACE, text);
        PublishTextValue(drive, NrPd::ATTR_NAME_PROTOCOL, NrPd::ATTR_VALUE_PROTOCOL_NVME);
        PublishTextValue(drive, NrPd::ATTR_NAME_MEDIA_TYPE, NrPd::ATTR_VALUE_MEDIA_TYPE_SSD);
    };
    // Native Identify Controller is tried first; the operating-system query runs only when it
    // fails.
    if (native) {
        SetNonRavelinExtraction(adapter, NrHb::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_NATIVE);
        result = true;
        publishKind(interfaceText);
        PublishNonRavelinNvmeController(drive, controller.GetData());
        NVMEIdentifyNamespace space;
        std::uint64_t count = 0;
        std::uint32_t blockSize = 0;
        // Without a usable namespace the drive still counts as identified, but gets no capacity or
        // WWID.
        if (space.Execute(nvme) && ReadNonRavelinNamespace(space.GetData(), count, blockSize)) {
            if (blockSize == 4096)
                interfaceText += "_4K";
            PublishNonRavelinCapacity(drive, true, count, blockSize);
            PublishTextValue(drive, NrPd::ATTR_NAME_INTERFACE, interfaceText);
            PublishNonRavelinMarketing(drive);
            PublishTextValue(drive, NrPd::ATTR_NAME_WWID, NonRavelinNamespaceWwid(space.GetData()));
        }
        return result;
    }
    std::uint8_t data[NrSys::kNvmeIdentifySize] = {};
    // A null osQuery leaves the drive unidentified here. Otherwise the same controller and
    // namespace data are read through the node path.
    if (osQuery != nullptr && osQuery(nodePath, true, data)) {
        SetNonRavelinExtraction(adapter, NrHb::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_WIND10SDK);
        result = true;
        publishKind(interfaceText);
        PublishNonRavelinNvmeController(drive, data);
        std::uint8_t space[NrSys::kNvmeIdentifySize] = {};
        std::uint64_t count = 0;
        std::uint32_t blockSize = 0;
        if (osQuery(nodePath, false, space) && ReadNonRavelinNamespace(space, count, blockSize)) {
            PublishNonRavelinCapacity(drive, true, count, blockSize);
            PublishTextValue(drive, NrPd::ATTR_NAME_WWID, NonRavelinNamespaceWwid(space));
            PublishNonRavelinMarketing(drive);
        }
    }
    return result;
}

DiscoverNonRavelinPhysicalDrive::DiscoverNonRavelinPhysicalDrive() : Core::DeviceOperation(7) {}

DiscoverNonRavelinPhysicalDrive::~DiscoverNonRavelinPhysicalDrive() = default;

Core::OperationReturn DiscoverNonRavelinPhysicalDrive::visit(Schema::HostBusAdapter& device) {
    Core::OperationReturn result(NrQm::ATTR_VALUE_STATUS_SUCCESS);
    // The adapter's address text drives both walks below, and the visit always reports success.
    const std::string address = static_cast<ConcreteSCSIDevice&>(device).GetAddress();
    // CSMI adapters are walked through their address map; all others go through the operating
    // system's disk list.
    if (device.HasAttributeValue(NrHb::ATTR_NAME_ADAPTER_TYPE,
                                 NrHb::ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA)) {
        WalkCsmiAdapter(device, address);
        return result;
    }
    const bool nvme =
        device.HasAttributeValue(NrHb::ATTR_NAME_ADAPTER_TYPE, NrHb::ATTR_VALUE_ADAPTER_TYPE_NVME);
    DiscoverOsDisks(device, address, nvme);
    return result;
}

// Drives whose parent port is an expander with a SEP belong to that
// expander's enclosure and are found by the enclosure's visit, so that no
// drive is published twice.
void DiscoverNonRavelinPhysicalDrive::WalkCsmiAdapter(Core::Device& adapter,
                                                      const std::string& adapterAddress) {
    // Each port key joins a phy and a SAS address, so a child's parent port can be matched against
    // an expander's own port.
    NrSys::AddressMap map(adapterAddress);
    std::set<std::string> expanderPorts;
    std::set<std::string> enclosurePorts;
    for (auto it = map.Begin(NrSys::kDeviceTypeExpander); it != map.End(NrSys::kDeviceTypeExpander);
         ++it)
        expanderPorts.insert(
            NonRavelinPortKey(map.GetPhyIdentifier(*it), map.GetProtocolAddress(*it)));
    // A SEP that hangs from a known expander port marks that port as an enclosure port.
    for (auto it = map.Begin(NrSys::kDeviceTypeSep); it != map.End(NrSys::kDeviceTypeSep); ++it) {
        const std::string parent =
            NonRavelinPortKey(map.GetParentPhyIdentifier(*it), map.GetParentSASAddress(*it));
        if (expanderPorts.find(parent) != expanderPorts.end())
            enclosurePorts.insert(parent);
    }
    for (auto it = map.Begin(NrSys::kDeviceTypePhysicalDrive);
         it != map.End(NrSys::kDeviceTypePhysicalDrive); ++it) {
        const std::string parent =
            NonRavelinPortKey(map.GetParentPhyIdentifier(*it), map.GetParentSASAddress(*it));
        if (enclosurePorts.find(parent) != enclosurePorts.end())
            continue;
        // The drive's own address serves as both constructor arguments.
        const Common::shared_ptr<Core::Device> drive(new Schema::NonRavelinPhysicalDrive(*it, *it));
        // A drive reached through CSMI is identified by SCSI only, and is published when that
        // succeeds.
        if (IdentifyScsiDrive(drive, false))
            Core::DevicePublisher::PublishDevice(adapter, drive);
    }
}

Core::OperationReturn
DiscoverNonRavelinPhysicalDrive::DiscoverOsDisks(Core::Device& adapter,
                                                 const std::string& adapterAddress, bool nvme) {
    CommandCache::AddressList disks;
    // Each volume the command cache lists for the adapter is tried in turn; a failed disk is
    // simply skipped.
    CommandCache::GetStorageVolumeList(adapterAddress, disks);
    for (auto it = disks.Begin(); it != disks.End(); ++it)
        DiscoverOsDisk(adapter, *it, nvme, adapterAddress);
    return Core::OperationReturn(NrQm::ATTR_VALUE_STATUS_SUCCESS);
}

void DiscoverNonRavelinPhysicalDrive::DiscoverOsDisk(Core::Device& adapter,
                                                     const std::string& diskAddress, bool nvme,
                                                     const std::string& adapterAddress) {
    NrSys::DeviceAddressLines lines;
    NrSys::SplitAddress(diskAddress, lines);
    const std::string& bus = lines[NrSys::kLineOsBusType];
    // An NVMe adapter sends every disk down the NVMe path, and a disk whose bus reads NVME goes
    // that way on any adapter.
    if (bus == "NVME")
        nvme = true;
    const bool scsi = bus == "SCSI";
    // Only the NVME, SCSI, SCSIPT and ATA bus texts are handled; SCSIPT takes the ATA path.
    const bool ata = bus == "SCSIPT" || bus == "ATA";
    if (!nvme && !scsi && !ata)
        return;
    const Common::shared_ptr<Core::Device> drive(
        new Schema::NonRavelinPhysicalDrive(diskAddress, adapterAddress));
    bool found = false;
    if (nvme) {
        // NVMe Identify comes first. If it fails, SCSI identify runs with nvme true, so the kind
        // is still labelled NVMe.
        found = IdentifyNvmeDrive(adapter.GetSharedThis(), drive, diskAddress) ||
                IdentifyScsiDrive(drive, true);
    } else if (scsi) {
        found = IdentifyScsiDrive(drive, false);
    } else {
        found = IdentifyAtaDrive(drive);
    }
    if (found)
        Core::DevicePublisher::PublishDevice(adapter, drive);
}

bool DiscoverNonRavelinPhysicalDrive::IdentifyScsiDrive(Common::shared_ptr<Core::Device> drive,
                                                        bool nvme) {
    // The drive must be a NonRavelinPhysicalDrive; every caller here creates one.
    auto& nr = static_cast<Schema::NonRavelinPhysicalDrive&>(*drive);
    return IdentifyScsiDriveThrough(nr, static_cast<ConcreteSCSIDevice&>(nr), nvme);
}

bool DiscoverNonRavelinPhysicalDrive::IdentifyAtaDrive(Common::shared_ptr<Core::Device> drive) {
    auto& nr = static_cast<Schema::NonRavelinPhysicalDrive&>(*drive);
    return IdentifyAtaDriveThrough(nr, static_cast<ConcreteATADevice&>(nr));
}

bool DiscoverNonRavelinPhysicalDrive::IdentifyNvmeDrive(Common::shared_ptr<Core::Device> adapter,
                                                        Common::shared_ptr<Core::Device> drive,
                                                        const std::string& diskAddress) {
    auto& nr = static_cast<Schema::NonRavelinPhysicalDrive&>(*drive);
    // QueryNvmeIdentifyThroughOs is the operating-system fallback.
    return IdentifyNvmeDriveThrough(*adapter, nr, static_cast<ConcreteNVMEDevice&>(nr), diskAddress,
                                    &QueryNvmeIdentifyThroughOs);
}

Core::OperationReturn DiscoverNonRavelinPhysicalDrive::visit(Schema::StorageEnclosure& device) {
    // Enclosure drives are identified by SCSI alone; these are the drives that WalkCsmiAdapter
    // leaves to this visit.
    const Schema::StorageEnclosure::AddressList addresses = device.GetDriveAddresses();
    for (auto it = addresses.Begin(); it != addresses.End(); ++it) {
        const Common::shared_ptr<Core::Device> drive(new Schema::NonRavelinPhysicalDrive(*it, *it));
        if (IdentifyScsiDrive(drive, false))
            Core::DevicePublisher::PublishDevice(device, drive);
    }
    return Core::OperationReturn(NrQm::ATTR_VALUE_STATUS_SUCCESS);
}

std::string DiscoverNonRavelinPhysicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::StorageEnclosure::OPERATION_DISCOVER_NON_RAVELIN_PHYSICAL_DRIVES;
}

int DiscoverNonRavelinPhysicalDrive::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverNonRavelinPhysicalDrive::pFilterImpl() {
    class DiscoverNonRavelinPhysicalDriveFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn result;
            // A drive with no parent controller, or whose controller has no marketing name, gets
            // the result back untouched.
            const Common::shared_ptr<Core::Device> controller = FindParentController(device);
            if (!controller || !controller->HasAttribute(NrHb::ATTR_NAME_MARKETING_NAME))
                return result;
            // The checks run in order and only the first reason found is kept; names are matched
            // after upper-casing, so case does not matter.
            const std::string name =
                Common::ToUpper(controller->GetAttribute(NrHb::ATTR_NAME_MARKETING_NAME));
            // Tessaro controllers speak a different command set.
            if (name.find("TESSARO") != std::string::npos) {
                result.SetUnavailableReason(NrQm::ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED);
                result.SetUnavailableReasonComment(
                    "ZORODAZ doesn't know how to talk to Tessaro controllers");
            }
            // DARVEK controllers speak a different command set.
            if (result.IsAvailable() && name.find("DARVEK") != std::string::npos) {
                result.SetUnavailableReason(NrQm::ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED);
                result.SetUnavailableReasonComment(
                    "ZORODAZ doesn't know how to talk to DARVEK controllers");
            }
            // A zero id means the adapter's discovery went wrong.
            if (result.IsAvailable() &&
                (controller->HasAttributeValue(NrHb::ATTR_NAME_SUBSYSTEM_ID, "0") ||
                 controller->HasAttributeValue(NrHb::ATTR_NAME_DEVICE_ID, "0"))) {
                result.SetUnavailableReason(NrQm::ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED);
                result.SetUnavailableReasonComment("The HBA was not correctly discovered");
            }
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverNonRavelinPhysicalDriveFilter());
}

} // namespace Operations
