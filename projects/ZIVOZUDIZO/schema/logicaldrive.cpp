/*
 * Models logical drives and decodes controller answers about them. Free helpers turn raw identify
 * and status buffers into RAID-level names, status names and block fields. LogicalDrive publishes
 * its type and drive number and keys itself under its controller. It also offers static helpers
 * that work on any device's attributes: data-drive counts per RAID level, state lists, and a test
 * of whether two logical drives carry each other's signature and matching geometry. Most helpers
 * read text attributes, so those attributes must be published first.
 */
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::LogicalDrive;
namespace ControllerNames = Interface::ZivozudIzo::ArrayController;

namespace {

// Little-endian field of a controller answer; 0 when the buffer does not
// hold all of it.
std::uint64_t Field(const Common::copy_ptr<unsigned char>& data, std::uint64_t offset,
                    unsigned width) {
    // The bounds test covers the whole field, so a field that runs past the buffer's end gives 0
    // rather than its first bytes; for example, bytes 0x34 0x12 at the offset read as 0x1234 with
    // width 2.
    if (data.Bytes() == nullptr || offset + width > data.Size()) {
        return 0;
    }
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value |= static_cast<std::uint64_t>(data.Bytes()[offset + i]) << (8 * i);
    }
    return value;
}

// Indexed by the status code byte; codes 16 and 17 read as unknown, and codes from 32 up never
// index the table.
const char* const statusNames[32] = {
    Names::ATTR_VALUE_STATUS_OK,
    Names::ATTR_VALUE_STATUS_FAILED,
    Names::ATTR_VALUE_STATUS_NOT_CONFIGURED,
    Names::ATTR_VALUE_STATUS_INTERIM_RECOVERY,
    Names::ATTR_VALUE_STATUS_READY_FOR_RECOVERY,
    Names::ATTR_VALUE_STATUS_RECOVERING,
    Names::ATTR_VALUE_STATUS_WRONG_DRIVE_REPLACED,
    Names::ATTR_VALUE_STATUS_DRIVE_IMPROPERLY_CONNECTED,
    Names::ATTR_VALUE_STATUS_HARDWARE_IS_OVERHEATING,
    Names::ATTR_VALUE_STATUS_HARDWARE_HAS_OVERHEATED,
    Names::ATTR_VALUE_STATUS_EXPANDING,
    Names::ATTR_VALUE_STATUS_NOT_YET_AVAILABLE,
    Names::ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION,
    Names::ATTR_VALUE_STATUS_DISABLED_FROM_SCSI_ID_CONFLICT,
    Names::ATTR_VALUE_STATUS_EJECTED,
    Names::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS,
    Names::ATTR_VALUE_STATUS_UNKNOWN,
    Names::ATTR_VALUE_STATUS_UNKNOWN,
    Names::ATTR_VALUE_STATUS_RPI_IN_PROGRESS,
    Names::ATTR_VALUE_STATUS_RPI_QUEUED,
    Names::ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_WITHOUT_KEY,
    Names::ATTR_VALUE_STATUS_PLAINTEXT_VOLUME_REJECTED_IN_ENCRYPTING_MODE,
    Names::ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION,
    Names::ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING,
    Names::ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_ENCRYPTION_OFF,
    Names::ATTR_VALUE_STATUS_VOLUME_ENCODE_REQUESTED,
    Names::ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEY_REQUESTED,
    Names::ATTR_VALUE_STATUS_UNSUPPORTED_ON_THIS_CONTROLLER,
    Names::ATTR_VALUE_STATUS_SED_LOCKED,
    Names::ATTR_VALUE_STATUS_SED_QUAL_IN_PROGRESS,
    Names::ATTR_VALUE_STATUS_SED_QUAL_FAILED,
    Names::ATTR_VALUE_STATUS_MANAGED_SED_LOCKED,
};

// Both devices have the attribute and its texts are equal.
bool BothEqual(Core::Device& a, Core::Device& b, const char* name) {
    return a.HasAttribute(name) && b.HasAttribute(name) &&
           a.GetAttribute(name) == b.GetAttribute(name);
}

} // namespace

// Maps the level code, with the layout and a count for some codes, to a RAID name. For example,
// code 3 gives RAID 5 for layout 2 and RAID 50 otherwise, and code 2 gives RAID 1 only for a count
// of 1. Unknown codes, and code 6 with a layout other than 2, give an empty text.
std::string GetRaidLevelName(std::uint8_t level, std::uint8_t layout, std::uint16_t count) {
    switch (level) {
    case 0:
        return Names::ATTR_VALUE_RAID_0;
    case 1:
        return Names::ATTR_VALUE_RAID_4;
    case 2:
        return count == 1 ? Names::ATTR_VALUE_RAID_1 : Names::ATTR_VALUE_RAID_10;
    case 3:
        return layout == 2 ? Names::ATTR_VALUE_RAID_5 : Names::ATTR_VALUE_RAID_50;
    case 4:
        return Names::ATTR_VALUE_RAID_51;
    case 5:
        return layout == 2 ? Names::ATTR_VALUE_RAID_6 : Names::ATTR_VALUE_RAID_60;
    case 6:
        if (layout != 2) {
            return std::string();
        }
        return count <= 2 ? Names::ATTR_VALUE_RAID_1ZEV : Names::ATTR_VALUE_RAID_10ZEV;
    default:
        return std::string();
    }
}

std::string GetLogicalDriveStatusName(const Common::copy_ptr<unsigned char>& status) {
    // An answer without its status byte reports nothing: never read as OK.
    if (status.Bytes() == nullptr || status.Size() == 0) {
        return Names::ATTR_VALUE_STATUS_UNKNOWN;
    }
    const std::uint64_t code = Field(status, 0, 1);
    std::string name = code < 32 ? statusNames[code] : Names::ATTR_VALUE_STATUS_UNKNOWN;
    // An OK code turns into erase in progress when the top bit of the byte at 538 is set; an
    // answer too short to hold that byte stays OK, since Field then reads 0.
    if (name == Names::ATTR_VALUE_STATUS_OK && (Field(status, 538, 1) & 0x80) != 0) {
        name = Names::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS;
    }
    return name;
}

// Both I/O bases are built from the same address text.
LogicalDrive::LogicalDrive(std::uint16_t driveNumber, const std::string& address)
    : ConcreteSCSIDevice(address), ConcreteLogicalIODevice(address) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_LOGICAL_DRIVE);
    PublishText(*this, Names::ATTR_NAME_DRIVE_NUMBER, Common::UShortToString(driveNumber));
}

LogicalDrive::LogicalDrive(const LogicalDrive& other)
    : CloneableInherit(other), BMICForwardDevice(), ConcreteSCSIDevice(other),
      ConcreteLogicalIODevice(other), DeviceOperationRegistry<LogicalDrive>() {}

LogicalDrive::~LogicalDrive() = default;

// Only the type and drive-number texts are compared, so the parent plays no part in matching.
bool LogicalDrive::IsSameDevice(Core::Device& other) {
    return other.GetAttribute(Interface::QUORMod::ATTR_NAME_TYPE) ==
               Names::ATTR_VALUE_TYPE_LOGICAL_DRIVE &&
           other.GetAttribute(Names::ATTR_NAME_DRIVE_NUMBER) ==
               GetAttribute(Names::ATTR_NAME_DRIVE_NUMBER);
}

std::string LogicalDrive::GetKey() {
    std::string key;
    if (HasParent()) {
        Common::shared_ptr<Core::Device> controller = Operations::FindParentController(GetParent());
        if (controller) {
            key = controller->GetUniqueId() + ",LD:" + GetAttribute(Names::ATTR_NAME_DRIVE_NUMBER);
        }
    }
    // Without a parent, or with no controller found above it, the key is the bare drive number,
    // for example "3" instead of "<controller id>,LD:3".
    if (key.empty()) {
        key = GetAttribute(Names::ATTR_NAME_DRIVE_NUMBER);
    }
    return key;
}

Core::OperationReturn LogicalDrive::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorLogicalDrive>(*this, visitor);
}

// The number starts at 0 and the result of ParseInt16 is not checked, so the returned value is
// whatever the parse left in it.
std::uint16_t LogicalDrive::GetDriveNumber(Core::Device& device) {
    std::uint16_t number = 0;
    Common::ParseInt16(number, device.GetAttribute(Names::ATTR_NAME_DRIVE_NUMBER));
    return number;
}

// Fills only the inputs passed as sentinels, working on the callers' copies. A drive count of 0
// becomes the data drive map count of a parent Array, an empty level becomes the RAID attribute,
// and a parity group count of 0xFFFF becomes the parity group attribute or 0.
void LogicalDrive::FillCountInputs(std::uint16_t& driveCount, std::string& raidLevel,
                                   std::uint16_t& parityGroupCount) {
    if (driveCount == 0) {
        // A drive not below an array has no data drives to count.
        Common::shared_ptr<Core::Device> parent = GetParent();
        if (auto* array = dynamic_cast<Array*>(parent.get())) {
            driveCount = static_cast<std::uint16_t>(array->GetDataDriveMap().Count());
        }
    }
    if (raidLevel.empty()) {
        raidLevel = GetAttribute(Names::ATTR_NAME_RAID);
    }
    if (parityGroupCount == 0xFFFF) {
        parityGroupCount = 0;
        if (HasAttribute(Names::ATTR_NAME_PARITY_GROUP_COUNT)) {
            parityGroupCount =
                Common::StringToInt16(GetAttribute(Names::ATTR_NAME_PARITY_GROUP_COUNT));
        }
    }
}

// Counts data drives from drive count n and parity group count g. For example, RAID 5 with n = 4
// gives 3, RAID 50 with n = 12 and g = 2 gives (12 - 2) / 2 = 5, and RAID 60 with n = 12 and g = 2
// gives 4. RAID 4, 51, 61 and unknown levels give 0, as do RAID 50 and 60 with g = 0.
std::int64_t LogicalDrive::GetDataDriveCount(std::uint16_t driveCount, const std::string& level,
                                             std::uint16_t parityGroupCount) {
    std::string raid = level;
    FillCountInputs(driveCount, raid, parityGroupCount);
    const std::int64_t n = driveCount;
    const std::int64_t g = parityGroupCount;
    std::int64_t count = 0;
    if (raid == Names::ATTR_VALUE_RAID_0) {
        count = n;
    } else if (raid == Names::ATTR_VALUE_RAID_1 || raid == Names::ATTR_VALUE_RAID_10) {
        count = n / 2;
    } else if (raid == Names::ATTR_VALUE_RAID_5) {
        count = n - 1;
    } else if (raid == Names::ATTR_VALUE_RAID_50 && g != 0) {
        count = (n - g) / g;
    } else if (raid == Names::ATTR_VALUE_RAID_6) {
        count = n - 2;
    } else if (raid == Names::ATTR_VALUE_RAID_60 && g != 0) {
        count = (n - 2 * g) / g;
    } else if (raid == Names::ATTR_VALUE_RAID_1ZEV || raid == Names::ATTR_VALUE_RAID_10ZEV) {
        count = n / 3;
    }
    // Too few drives for the level have no data drives, not a negative count.
    return count < 0 ? 0 : count;
}

// Checks the group layout before counting. RAID 50 needs at least 6 drives, at least 2 groups,
// equal groups and 3 or more drives per group, so n = 12, g = 2 gives 10 but n = 10, g = 3 gives
// 0. RAID 60 needs 8 drives, 2 groups, equal groups and 4 drives per group, so n = 12, g = 3 gives
// 6. RAID 51 with n = 8 gives 3.
std::uint16_t LogicalDrive::GetValidatedDataDriveCount(std::uint16_t driveCount,
                                                       const std::string& level,
                                                       std::uint16_t parityGroupCount) {
    std::string raid = level;
    FillCountInputs(driveCount, raid, parityGroupCount);
    const int n = driveCount;
    const int g = parityGroupCount;
    int count = 0;
    if (raid == Names::ATTR_VALUE_RAID_0) {
        count = n;
    } else if (raid == Names::ATTR_VALUE_RAID_1 || raid == Names::ATTR_VALUE_RAID_10) {
        count = n / 2;
    } else if (raid == Names::ATTR_VALUE_RAID_1ZEV || raid == Names::ATTR_VALUE_RAID_10ZEV) {
        count = n / 3;
    } else if (raid == Names::ATTR_VALUE_RAID_4 || raid == Names::ATTR_VALUE_RAID_5) {
        count = n - 1;
    } else if (raid == Names::ATTR_VALUE_RAID_6) {
        count = n - 2;
    } else if (raid == Names::ATTR_VALUE_RAID_50) {
        count = (n >= 6 && g >= 2 && n % g == 0 && n / g >= 3) ? n - g : 0;
    } else if (raid == Names::ATTR_VALUE_RAID_60) {
        count = (n >= 8 && g >= 2 && n % g == 0 && n / g >= 4) ? n - 2 * g : 0;
    } else if (raid == Names::ATTR_VALUE_RAID_51) {
        count = n / 2 - 1;
    } else if (raid == Names::ATTR_VALUE_RAID_61) {
        count = n / 2 - 2;
    }
    // Too few drives for the level have no data drives; the count must not
    // wrap to a huge one.
    return static_cast<std::uint16_t>(count < 0 ? 0 : count);
}

// Uses this drive's own shared pointer as the start of the controller search.
void LogicalDrive::GetBlockCounts(const Common::copy_ptr<unsigned char>& identify,
                                  std::uint64_t& dataOffset, std::uint64_t& blocksPerDrive) {
    GetBlockCounts(GetSharedThis(), identify, dataOffset, blocksPerDrive);
}

void LogicalDrive::GetBlockCounts(Common::shared_ptr<Core::Device> device,
                                  const Common::copy_ptr<unsigned char>& identify,
                                  std::uint64_t& dataOffset, std::uint64_t& blocksPerDrive) {
    // The 4-byte fields at 66 and 78 are always read. The 8-byte fields at 234 and 242 replace
    // them only when a value is all ones and the first array controller the finder reaches
    // downward from the parent controller reports the greater-than-2TiB support attribute as true.
    dataOffset = Field(identify, 66, 4);
    blocksPerDrive = Field(identify, 78, 4);
    Common::shared_ptr<Core::Device> controller = Operations::FindParentController(device);
    if (!controller) {
        return;
    }
    Core::DeviceFinder finder(controller);
    finder.AddCriterion(Interface::QUORMod::ATTR_NAME_TYPE,
                        Core::AttributeValue(ControllerNames::ATTR_VALUE_TYPE_ARRAY_CONTROLLER));
    Common::shared_ptr<Core::Device> arrayController =
        finder.FindFirst(Core::DeviceFinder::DIRECTION_DOWN);
    // Without a controller, or without that attribute set to true, the 4-byte values stand, even
    // when they are all ones.
    if (!arrayController ||
        arrayController->GetAttribute(
            ControllerNames::ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED) !=
            ControllerNames::ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE) {
        return;
    }
    if (dataOffset == 0xFFFFFFFFu) {
        dataOffset = Field(identify, 234, 8);
    }
    if (blocksPerDrive == 0xFFFFFFFFu) {
        blocksPerDrive = Field(identify, 242, 8);
    }
}

// Appends to the state list, starting a new one when the attribute is absent; the whole list is
// written back, and a repeated text is added again.
void LogicalDrive::AddStateValue(Core::Device& device, const std::string& text) {
    Core::AttributeValue::List values;
    if (device.HasAttribute(Names::ATTR_NAME_STATE)) {
        values = device.GetAttributeValue(Names::ATTR_NAME_STATE).ToList();
    }
    values.PushBack(Core::AttributeValue(text));
    device.SetAttribute(Core::Attribute(Names::ATTR_NAME_STATE, Core::AttributeValue(values)));
}

// Requires different drive numbers and crossed signatures, where each drive's other-signature
// equals the other drive's signature. The pairing must then be striped with striped, or striped
// with mirrored when the controller has n-way mirroring on, before any size or setting is
// compared.
bool LogicalDrive::MatchesLogicalDrive(Core::Device& a, Common::shared_ptr<Core::Device> controller,
                                       Core::Device& b) {
    if (GetDriveNumber(a) == GetDriveNumber(b)) {
        return false;
    }
    if (!a.HasAttribute(Names::ATTR_NAME_SIGNATURE_OTHER) ||
        b.GetAttribute(Names::ATTR_NAME_SIGNATURE) !=
            a.GetAttribute(Names::ATTR_NAME_SIGNATURE_OTHER)) {
        return false;
    }
    if (!a.HasAttribute(Names::ATTR_NAME_SIGNATURE) ||
        b.GetAttribute(Names::ATTR_NAME_SIGNATURE_OTHER) !=
            a.GetAttribute(Names::ATTR_NAME_SIGNATURE)) {
        return false;
    }
    const bool nWay =
        controller && controller->GetAttribute(ControllerNames::ATTR_NAME_NWAY_MIRRORING_ENABLED) ==
                          ControllerNames::ATTR_VALUE_NWAY_MIRRORING_ENABLED_TRUE;
    auto striped = [](Core::Device& d) {
        return d.GetAttribute(Names::ATTR_NAME_RAID) == Names::ATTR_VALUE_RAID_0;
    };
    auto mirrored = [](Core::Device& d) {
        const std::string raid = d.GetAttribute(Names::ATTR_NAME_RAID);
        return raid == Names::ATTR_VALUE_RAID_1 || raid == Names::ATTR_VALUE_RAID_10;
    };
    const bool pairing = (striped(a) && striped(b)) || (striped(a) && mirrored(b) && nWay) ||
                         (mirrored(a) && striped(b) && nWay);
    if (!pairing) {
        return false;
    }
    std::int64_t totalA = Common::StringToInt64(a.GetAttribute(Names::ATTR_NAME_TOTAL_BLOCKS));
    std::int64_t totalB = Common::StringToInt64(b.GetAttribute(Names::ATTR_NAME_TOTAL_BLOCKS));
    // Under n-way mirroring a mirrored side's total is halved before comparing, so a mirrored
    // drive of 2000 blocks matches a RAID 0 drive of 1000.
    if (nWay && mirrored(a)) {
        totalA >>= 1;
    }
    if (nWay && mirrored(b)) {
        totalB >>= 1;
    }
    if (totalA != totalB) {
        return false;
    }
    // Each of these must be present on both drives with equal text; missing on both drives fails
    // too.
    for (const char* name : {Names::ATTR_NAME_STRIPE_SIZE, Names::ATTR_NAME_SECTORS,
                             Names::ATTR_NAME_ARRAY_ACCELERATOR, Names::ATTR_NAME_DATA_OFFSET}) {
        if (!BothEqual(a, b, name)) {
            return false;
        }
    }
    // Encryption settings count only when the controller has encryption enabled, and the detail
    // flags count only when the drive's encryption is on.
    if (!controller || controller->GetAttribute(ControllerNames::ATTR_NAME_ENCRYPTION_ENABLED) !=
                           ControllerNames::ATTR_VALUE_ENCRYPTION_ENABLED_TRUE) {
        return true;
    }
    if (!BothEqual(a, b, Names::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION)) {
        return false;
    }
    if (a.GetAttribute(Names::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION) !=
        Names::ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON) {
        return true;
    }
    for (const char* name : {Names::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT,
                             Names::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_WAIT,
                             Names::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING,
                             Names::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_WAITING,
                             Names::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING}) {
        if (!BothEqual(a, b, name)) {
            return false;
        }
    }
    const char* volatileKeys = Names::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE;
    const bool hasA = a.HasAttribute(volatileKeys);
    const bool hasB = b.HasAttribute(volatileKeys);
    // The volatile-keys attribute must be absent on both drives or equal on both; present on only
    // one, it fails.
    if (!hasA && !hasB) {
        return true;
    }
    return hasA && hasB && a.GetAttribute(volatileKeys) == b.GetAttribute(volatileKeys);
}

} // namespace Schema
