// The identity steps of the physical drive information visit: what the
// identify record says the drive is, how big it is, what it is called and
// which firmware it runs.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveidentify.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivepublishers.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace ID = PhysicalDriveIdentify;

// Moves both strings into PublishTextValue.
void DriveIdentityPublish(Core::Device& drive, std::string name, std::string text) {
    Operations::PublishTextValue(drive, std::move(name), std::move(text));
}

// The published text comes from YesNoValue, which receives the attribute name along with the flag.
void DriveIdentityPublishYesNo(Core::Device& drive, const std::string& name, bool on) {
    DriveIdentityPublish(drive, name, Operations::YesNoValue(name, on));
}

// Gives an empty string when the attribute is unset, so an absent attribute and an empty one
// compare the same.
std::string DriveIdentityText(const Core::Device& drive, const std::string& name) {
    return drive.HasAttribute(name) ? drive.GetAttribute(name) : std::string();
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Decimal text of (count × size) / 1024 without wrapping: the count may be a
// 64-bit block count.
std::string KilobytesText(std::uint64_t count, std::uint64_t size) {
    // The product is formed in 128 bits so that a 64-bit block count times a block size cannot
    // wrap. Shifting by 10 divides by 1024 and drops the remainder: 1000 blocks of 512 bytes give
    // 500.
    const unsigned __int128 kb = (static_cast<unsigned __int128>(count) * size) >> 10;
    if (kb == 0) {
        return "0";
    }
    std::string digits;
    // std::to_string has no 128-bit overload, so the digits are produced least significant first
    // and inserted at the front.
    for (unsigned __int128 v = kb; v != 0; v /= 10) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    }
    return digits;
}

// Revisions of the kSpecialModel drive that are given a minimum revision although the record holds
// none.
const char* const kSpecialRevisions[] = {"QJG1", "QJG2", "QJG3"};
const char* const kSpecialMinimumRevision = "QJG6";

} // namespace

// Vendor text "ATA", five blanks, then the model number of the invented drive.
const char* const kSpecialModel = "ATA     QJ-SSD-S4800";

// Returns false when no array controller is attached, so callers need not check the pointer.
bool PhysicalDriveVisit::ArrayControllerSays(const std::string& name) const {
    return arrayController && arrayController->IsAttributeTrue(name);
}

bool PhysicalDriveVisit::ControllerBelowPSays(const std::string& name) const {
    return controllerBelowP && controllerBelowP->IsAttributeTrue(name);
}

// Sets the visit's interface, protocol, media type and shingled-recording texts from the drive
// record and publishes each one. ReadDriveHealthLogs and ReadSolidStateWear decide on
// visit.interfaceText, so they depend on it being set here. The LUN count is always published.
void PublishDriveIdentity(PhysicalDriveVisit& visit) {
    Schema::PhysicalDrive& d = visit.drive;
    const AnswerView id = visit.Identify();
    visit.interfaceText = Schema::GetDriveInterfaceName(visit.record);
    DriveIdentityPublish(d, PD::ATTR_NAME_INTERFACE, visit.interfaceText);
    // An unrecognised interface marks the drive as unsupported for RAID. Recognised interfaces
    // leave the drive type untouched.
    if (visit.interfaceText == PD::ATTR_VALUE_INTERFACE_UNKNOWN) {
        DriveIdentityPublish(d, PD::ATTR_NAME_DRIVE_TYPE,
                             PD::ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID);
    }
    const std::uint8_t luns = id.U8(ID::kLunCount);
    DriveIdentityPublishYesNo(d, PD::ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE, luns >= 2);
    // Two or more LUNs mark a multi-actuator drive, which also gets the separate LUN-count
    // attribute.
    if (luns >= 2) {
        DriveIdentityPublish(d, PD::ATTR_NAME_MULTI_ACTUATOR_LUN_COUNT, Common::ToString(luns));
    }
    DriveIdentityPublish(d, PD::ATTR_NAME_LUN_COUNT, Common::ToString(luns));
    visit.protocolText = Schema::GetDriveProtocolName(visit.record);
    DriveIdentityPublish(d, PD::ATTR_NAME_PROTOCOL, visit.protocolText);
    visit.mediaTypeText = Schema::GetDriveInterfaceAndMediaType(visit.record);
    DriveIdentityPublish(d, PD::ATTR_NAME_MEDIA_TYPE, visit.mediaTypeText);
    visit.shingledText = Schema::GetShingledMagneticRecordingName(visit.record);
    DriveIdentityPublish(d, PD::ATTR_NAME_SHINGLED_MAGNETIC_RECORDING_SUPPORT, visit.shingledText);
}

// A set bit publishes a value built from the attribute name. A clear bit removes the attribute, so
// a mode reported by an earlier read does not linger.
void PublishWriteBufferModes(PhysicalDriveVisit& visit) {
    struct Mode {
        unsigned bit;
        const char* name;
    };
    const Mode modes[] = {
        {ID::kFlagWriteBufferModeD, PD::ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_D},
        {ID::kFlagWriteBufferModeE, PD::ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_E},
        {ID::kFlagWriteBufferMode7, PD::ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_7},
        {ID::kFlagWriteBufferMode5, PD::ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_5},
    };
    const AnswerView id = visit.Identify();
    for (const Mode& mode : modes) {
        const std::string name = mode.name;
        if (id.Bit32(ID::kDriveFlags, mode.bit)) {
            // The value text drops the first ten characters of the name and wraps the rest in
            // ATTR_VALUE_ and _TRUE.
            DriveIdentityPublish(visit.drive, name, "ATTR_VALUE_" + name.substr(10) + "_TRUE");
        } else {
            visit.drive.RemoveAttribute(name);
        }
    }
}

// The 16-byte unique id becomes 32 hex digits. NVMe drives publish the whole id, other drives its
// first 16 digits, and an all-zero id publishes no short form. The long form is published whenever
// it is nonzero, and on multi-actuator drives it also replaces the short form.
void PublishDriveUniqueIds(PhysicalDriveVisit& visit) {
    Schema::PhysicalDrive& d = visit.drive;
    const AnswerView id = visit.Identify();
    const std::string zeros(32, '0');
    const std::string it = DriveIdentityText(d, PD::ATTR_NAME_INTERFACE);
    const bool nvme =
        it == PD::ATTR_VALUE_INTERFACE_NVME_HDD || it == PD::ATTR_VALUE_INTERFACE_NVME_HDD_4K ||
        it == PD::ATTR_VALUE_INTERFACE_NVME_SSD || it == PD::ATTR_VALUE_INTERFACE_NVME_SSD_4K;
    // A field cut short by the answer reads as zeros.
    std::string longId = id.Hex(ID::kUniqueId, ID::kUniqueIdWidth);
    // Padding to 32 digits guarantees the fixed-position comparisons below always see 32
    // characters.
    longId.resize(32, '0');
    if (nvme) {
        std::string h = longId;
        if (h != zeros) {
            // An id whose last 16 digits are all zero publishes only its first 16.
            if (h.compare(16, 16, zeros, 0, 16) == 0) {
                h.resize(16);
            }
            DriveIdentityPublish(d, PD::ATTR_NAME_DRIVE_UNIQUE_ID, h);
        }
    } else {
        const std::string h = longId.substr(0, 16);
        if (h != zeros.substr(0, 16)) {
            DriveIdentityPublish(d, PD::ATTR_NAME_DRIVE_UNIQUE_ID, h);
        }
    }
    if (longId != zeros) {
        DriveIdentityPublish(d, PD::ATTR_NAME_DRIVE_UNIQUE_ID_LONG, longId);
        // Actuators of one drive share the short form; the long one tells
        // them apart.
        if (id.U8(ID::kLunCount) >= 2) {
            DriveIdentityPublish(d, PD::ATTR_NAME_DRIVE_UNIQUE_ID, longId);
        }
    }
}

// The 64-bit block count is read only on a visit with big set and when the 32-bit field reads
// FFFFFFFFh. Reserved-area and total sizes are each published both as blocks and as kilobytes.
void PublishDriveSizes(PhysicalDriveVisit& visit) {
    Schema::PhysicalDrive& d = visit.drive;
    const AnswerView id = visit.Identify();
    const std::uint64_t bs = id.U16(ID::kBlockSize);
    std::uint64_t blocks = id.U32(ID::kTotalBlocks);
    if (visit.big && blocks == 0xFFFFFFFFu) {
        blocks = id.U64(ID::kTotalBlocks64);
    }
    const std::uint64_t ris = id.U32(ID::kRisBlocks);
    DriveIdentityPublish(d, PD::ATTR_NAME_RIS_BLOCKS,
                         Common::ToString(static_cast<unsigned long long>(ris)));
    DriveIdentityPublish(d, PD::ATTR_NAME_RIS_KB, KilobytesText(ris, bs));
    DriveIdentityPublish(d, PD::ATTR_NAME_BLOCK_SIZE,
                         Common::ToString(static_cast<unsigned long long>(bs)));
    DriveIdentityPublish(d, PD::ATTR_NAME_TOTAL_BLOCKS,
                         Common::ToString(static_cast<unsigned long long>(blocks)));
    DriveIdentityPublish(d, PD::ATTR_NAME_TOTAL_KB, KilobytesText(blocks, bs));
    DriveIdentityPublish(d, PD::ATTR_NAME_MARKETING_BLOCKS, GetMarketedDriveCapacity(d));
    DriveIdentityPublish(d, PD::ATTR_NAME_LOCATION_HINT,
                         GetLocationHint(visit.parentController, d));
    // The native size is the logical block size shifted by the low five bits of the exponent byte:
    // exponent 3 with 512-byte blocks gives 4096.
    const std::uint64_t native =
        (std::uint64_t(1) << (id.U8(ID::kPhysicalBlockExponent) & 31)) * bs;
    DriveIdentityPublish(d, PD::ATTR_NAME_NATIVE_BLOCK_SIZE,
                         Common::ToString(static_cast<unsigned long long>(native)));
}

// The long model field is used when the controller below reports long product id support;
// otherwise the 40-character model field is used.
void PublishSerialAndModel(PhysicalDriveVisit& visit) {
    Schema::PhysicalDrive& d = visit.drive;
    const AnswerView id = visit.Identify();
    DriveIdentityPublish(d, PD::ATTR_NAME_SERIAL_NUMBER,
                         id.Text(ID::kSerialNumber, ID::kSerialNumberWidth));
    if (visit.ControllerBelowPSays(AC::ATTR_NAME_DRIVE_LONG_PRODUCT_ID_SUPPORT)) {
        DriveIdentityPublish(d, PD::ATTR_NAME_DRIVE_MODEL,
                             id.Text(ID::kLongModel, ID::kLongModelWidth));
    } else {
        DriveIdentityPublish(d, PD::ATTR_NAME_DRIVE_MODEL, id.Text(ID::kModel, ID::kModelWidth));
    }
}

// The unit serial number page is read and compared with the identify serial to set the mismatch
// flag. A minimum good firmware then decides whether an update is required. That minimum comes
// from the record, or is a fixed one for the listed revisions of one model.
void CheckSerialAndFirmware(PhysicalDriveVisit& visit) {
    Schema::PhysicalDrive& d = visit.drive;
    // Every drive with a serial number is checked; the unit serial number
    // is read here and nowhere else.
    if (!d.HasAttribute(PD::ATTR_NAME_SERIAL_NUMBER)) {
        return;
    }
    ReadUnitSerialNumber(d);
    DriveIdentityPublishYesNo(d, PD::ATTR_NAME_SERIAL_NUMBER_MISMATCH,
                              DriveIdentityText(d, PD::ATTR_NAME_SERIAL_NUMBER) !=
                                  DriveIdentityText(d, PD::ATTR_NAME_VPD80_SERIAL_NUMBER));
    const AnswerView id = visit.Identify();
    const std::string model = Common::Trim(id.Chars(ID::kModel, ID::kModelWidth));
    const std::string fw =
        Common::Trim(id.Chars(ID::kFirmwareRevision, ID::kFirmwareRevisionWidth));
    std::string min = Common::Trim(id.Chars(ID::kMinGoodFirmware, ID::kMinGoodFirmwareWidth));
    // An empty minimum means no update is needed, except for a revision in kSpecialRevisions on
    // the model kSpecialModel, which gets kSpecialMinimumRevision.
    if (min.empty()) {
        bool special = false;
        if (model == kSpecialModel) {
            for (const char* revision : kSpecialRevisions) {
                special = special || fw == revision;
            }
        }
        if (!special) {
            DriveIdentityPublishYesNo(d, PD::ATTR_NAME_DRIVE_REQUIRES_FW_UPDATE, false);
            return;
        }
        min = kSpecialMinimumRevision;
    }
    DriveIdentityPublish(d, PD::ATTR_NAME_MIN_GOOD_FIRMWARE_REVISION, min);
    // std::string operator< compares character by character, so revision QJG2 against minimum QJG6
    // requires an update.
    DriveIdentityPublishYesNo(d, PD::ATTR_NAME_DRIVE_REQUIRES_FW_UPDATE, fw < min);
}

void PublishIdentifiedFields(PhysicalDriveVisit& visit) {
    Schema::PhysicalDrive& d = visit.drive;
    const AnswerView id = visit.Identify();
    std::string wwid = id.Hex(ID::kWwid, ID::kWwidWidth);
    // A WWID made only of zero digits is not published.
    if (wwid.find_first_not_of('0') != std::string::npos) {
        DriveIdentityPublish(d, PD::ATTR_NAME_WWID, wwid);
    }
    DriveIdentityPublish(d, PD::ATTR_NAME_FIRMWARE_REVISION,
                         id.Text(ID::kFirmwareRevision, ID::kFirmwareRevisionWidth));
    DriveIdentityPublish(d, PD::ATTR_NAME_STAMPED,
                         id.U8(ID::kStamp) != 0 ? PD::ATTR_VALUE_STAMPED_YES
                                                : PD::ATTR_VALUE_STAMPED_NO);
    DriveIdentityPublish(d, PD::ATTR_NAME_LAST_FAILURE_REASON,
                         Schema::GetLastFailureReasonName(id.U8(ID::kLastFailureReason)));
    DriveIdentityPublish(d, PD::ATTR_NAME_PHY_COUNT,
                         Common::ToString(static_cast<unsigned int>(id.U16(ID::kPhyCount))));
    const std::uint32_t rpm = id.U32(ID::kRotationalSpeed);
    const std::uint8_t type = id.U8(ID::kDeviceType);
    // The speed is published only when above 1 and when the device type is below 3 or equals 10.
    // It is rounded to the nearest hundred: 7199 becomes 7200 and 15049 becomes 15000.
    if (rpm > 1 && (type < 3 || type == 10)) {
        const std::uint32_t rounded = static_cast<std::uint32_t>((rpm + 50u) / 100u * 100u);
        DriveIdentityPublish(d, PD::ATTR_NAME_ROTATIONAL_SPEED, Common::ToString(rounded));
    }
    // NCQ flags are read only for device type 1, and NCQ enabled is published only when the drive
    // is capable.
    if (type == 1) {
        const bool capable = id.Bit8(ID::kNcqFlags, 6);
        DriveIdentityPublishYesNo(d, PD::ATTR_NAME_NCQ_CAPABLE, capable);
        if (capable) {
            DriveIdentityPublishYesNo(d, PD::ATTR_NAME_NCQ_ENABLED, id.Bit8(ID::kNcqFlags, 7));
        }
    }
}

// The name is built from the drive's interface and attributes: bus, SSD or HDD, SED kind when the
// parent array controller has controller-managed SED enabled, SMR DM, and 4K. An NVMe SSD with
// 4096-byte blocks yields ATTR_VALUE_ARRAY_DRIVE_NVME_SSD_4K. The result is empty only for a null
// drive.
std::string GetArrayDriveName(Schema::PhysicalDrive* drive) {
    if (drive == nullptr) {
        return std::string();
    }
    const std::string it = DriveIdentityText(*drive, PD::ATTR_NAME_INTERFACE);
    std::string name = "ATTR_VALUE_ARRAY_DRIVE_";
    // The checks run in this order, so a text holding both NVME and SAS gets NVME, and one holding
    // none of the three adds no bus part.
    if (Contains(it, "NVME")) {
        name += "NVME";
    } else if (Contains(it, "SAS")) {
        name += "SAS";
    } else if (Contains(it, "SATA")) {
        name += "SATA";
    }
    name += Contains(it, "SSD") ? "_SSD" : "_HDD";
    // Without a shared handle to itself the drive cannot be placed under a controller, so the SED
    // part is skipped.
    Common::shared_ptr<Core::Device> self = drive->GetSharedThis();
    Common::shared_ptr<Core::Device> controller =
        self ? FindParentArrayController(self) : Common::shared_ptr<Core::Device>();
    if (controller && controller->IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_MANAGED_SED_ENABLED)) {
        if (drive->IsAttributeTrue(PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_OPAL)) {
            name += "_OPAL_SED";
        } else if (drive->IsAttributeTrue(PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_ENTERPRISE)) {
            name += "_ENTERPRISE_SED";
        }
    }
    if (DriveIdentityText(*drive, PD::ATTR_NAME_SHINGLED_MAGNETIC_RECORDING_SUPPORT) ==
        PD::ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_DM) {
        name += "_SMR_DM";
    }
    // The 4K suffix is added when the block size text contains 4096 anywhere.
    if (drive->HasAttribute(PD::ATTR_NAME_BLOCK_SIZE) &&
        Contains(drive->GetAttribute(PD::ATTR_NAME_BLOCK_SIZE), "4096")) {
        name += "_4K";
    }
    return name;
}

// Reads the SCSI unit serial number page into a 255-byte buffer. A failed command publishes
// nothing, leaving any earlier value in place.
void ReadUnitSerialNumber(Schema::PhysicalDrive& drive) {
    std::vector<unsigned char> page(255, 0);
    VPDPage80 command(page.data());
    if (!command.Execute(static_cast<SCSIDevice&>(drive))) {
        return;
    }
    // The page length cannot reach past the 251 bytes after the header.
    std::size_t length = page[3];
    // A length byte of 255, for example, is cut to 251.
    if (length > page.size() - 4) {
        length = page.size() - 4;
    }
    DriveIdentityPublish(drive, PD::ATTR_NAME_VPD80_SERIAL_NUMBER,
                         Common::FixedFieldToString(page.data() + 4, length));
}

} // namespace Operations
