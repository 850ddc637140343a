/*
 * Reads an array's member drives and logical drives and publishes the array's sizes, free space,
 * layout flags, type and status. In a top-down visit, AnalyseMemberDrives identifies each data
 * member once through a per-visit cache and publishes per-drive blocks, block size and alignment.
 * AnalyseLogicalDriveLayout then reads those back, senses each logical drive's status and
 * configuration, and works out gaps, the next data offset and free space. The status is chosen
 * last from what both found. A bottom-up visit only classifies the array type. Both copy the first
 * data member's array-drive attribute.
 */
#include "projects/ZIVOZUDIZO/operations/readarrayinfo.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/findlogicaldrives.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

namespace {

namespace AR = Interface::ZivozudIzo::Array;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace QM = Interface::QUORMod;

using DevicePtr = Common::shared_ptr<Core::Device>;
using ArrayRecord = Common::copy_ptr<unsigned char>;

void ArrayPublish(Core::Device& device, const std::string& name,
                  const Core::AttributeValue& value) {
    Core::AttributePublisher::PublishNonEmpty(device, Core::Attribute(name, value), false);
}

void ArrayPublishText(Core::Device& device, const std::string& name, const std::string& text) {
    ArrayPublish(device, name, Core::AttributeValue(text));
}

std::string ArrayDecimal(std::uint64_t value) {
    return std::to_string(static_cast<unsigned long long>(value));
}

// Little-endian field of a record; a field the record does not hold wholly
// reads 0 (device answers may be short).
std::uint64_t ArrayField(const ArrayRecord& record, std::size_t at, std::size_t width) {
    if (record.Bytes() == nullptr || record.Size() < at + width) {
        return 0;
    }
    std::uint64_t value = 0;
    // Bytes are taken from the highest down, so bytes 0x34 0x12 at `at` with width 2 give 0x1234.
    for (std::size_t i = width; i-- > 0;) {
        value = value << 8 | record.Bytes()[at + i];
    }
    return value;
}

// Copies a sense buffer into a byte record of the same size, so that ArrayField can read its
// fields with its bounds check.
template <class T> ArrayRecord ArrayRawBytes(const Common::copy_ptr<T>& buffer) {
    ArrayRecord out = ArrayRecord::MakeRaw(buffer.Size());
    if (buffer.Size() != 0 && buffer.Bytes() != nullptr) {
        std::memcpy(out.Bytes(), buffer.Bytes(), static_cast<std::size_t>(buffer.Size()));
    }
    return out;
}

// Bit n lives in byte n / 8 at bit n % 8, lowest bit first: drive 10 is bit 2 of byte 1. A null
// map or a bit past the map reads as not set.
bool ArrayMapBit(DriveMap& map, std::uint64_t n) {
    if (map.GetData() == nullptr || n >= map.GetSize() * 8) {
        return false;
    }
    return (map.GetData()[n / 8] >> (n % 8) & 1u) != 0;
}

// The array seen as its BMIC forwarding device, through which the identify and sense commands for
// its drives and logical drives are sent.
BMICDevice& ArrayBmic(Schema::Array& array) {
    return static_cast<BMICForwardDevice&>(array);
}

// The array controller at or below the array's parent controller; empty
// without a parent controller.
DevicePtr ArrayControllerOf(Schema::Array& array) {
    const DevicePtr parent = FindParentController(array.GetSharedThis());
    if (!parent) {
        return DevicePtr();
    }
    Core::DeviceFinder finder(parent);
    finder.AddCriterion(QM::ATTR_NAME_TYPE,
                        Core::AttributeValue(std::string(AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)));
    return finder.FindFirst(Core::DeviceFinder::DIRECTION_DOWN);
}

// Physical drives of one drive type below the array's parent controller;
// nothing without a parent controller.
Core::DeviceList ArrayDrivesOfType(Schema::Array& array, const char* driveType) {
    const DevicePtr parent = FindParentController(array.GetSharedThis());
    if (!parent) {
        return Core::DeviceList();
    }
    Core::DeviceFinder finder(parent);
    finder.AddCriterion(QM::ATTR_NAME_TYPE,
                        Core::AttributeValue(std::string(PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE)));
    finder.AddCriterion(PD::ATTR_NAME_DRIVE_TYPE, Core::AttributeValue(std::string(driveType)));
    return finder.FindAll(Core::DeviceFinder::DIRECTION_DOWN);
}

// Rounds up to a multiple of step, and a step of 0 or 1 leaves the value; for example 1000 with
// step 128 gives 1024.
std::uint64_t ArrayRoundUp(std::uint64_t value, std::uint64_t step) {
    if (step <= 1 || value % step == 0) {
        return value;
    }
    return value + (step - value % step);
}

// Two decimals, as in "0.15" for 0.1528.
std::string ArrayPercent(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The identify records of one visit, so a drive is asked once.
class ArrayMemberRecords {
public:
    ArrayMemberRecords(Schema::Array& array) : array(array) {}
    // Identify runs on the first request for a drive; later requests return the stored record and
    // the first outcome, so a failed identify is not retried within the visit. The returned
    // reference stays valid while the cache lives, since std::map nodes do not move when others
    // are added.
    const ArrayRecord& Get(std::uint16_t drive, bool& succeeded) {
        auto found = records.find(drive);
        if (found == records.end()) {
            ArrayRecord record;
            const Core::OperationReturn outcome = Schema::IdentifyPhysicalDrive(
                array.GetSharedThis(), ArrayBmic(array), drive, record, 0);
            // The record is handed over, not copied: it is the drive's whole identify block.
            found = records.emplace(drive, std::make_pair(ArrayRecord(), outcome.IsSuccess())).first;
            found->second.first.swap(record);
        }
        succeeded = found->second.second;
        return found->second.first;
    }

private:
    Schema::Array& array;
    std::map<std::uint16_t, std::pair<ArrayRecord, bool>> records;
};

// A member counts as present when bit 0 of byte 103 of its identify record is set; an empty or
// short record reads as absent.
bool ArrayMemberPresent(const ArrayRecord& record) {
    return (ArrayField(record, 103, 1) & 1u) != 0;
}

} // namespace

// Each of these parses the attribute's text, or empty text when the attribute is missing. The
// 32-bit form casts ParseDecimalInt's result.
std::uint16_t GetAttributeAsUInt16(Core::Device& device, const std::string& name) {
    return Common::StringToInt16(device.HasAttribute(name) ? device.GetAttribute(name) : "");
}

std::int64_t GetAttributeAsInt64(Core::Device& device, const std::string& name) {
    return Common::StringToInt64(device.HasAttribute(name) ? device.GetAttribute(name) : "");
}

std::uint32_t GetAttributeAsUInt32(Core::Device& device, const std::string& name) {
    return static_cast<std::uint32_t>(
        Common::ParseDecimalInt(device.HasAttribute(name) ? device.GetAttribute(name) : ""));
}

// Letters in bijective base 26: 0 is "A", 25 "Z", 26 "AA", 27 "AB", 701 "ZZ" and 702 "AAA".
// Subtracting 1 after the division is what makes "AA" follow "Z" with no zero digit.
std::string ArrayLabelOf(std::uint16_t number) {
    std::string label;
    unsigned n = number;
    for (;;) {
        label.insert(label.begin(), static_cast<char>('A' + n % 26));
        if (n < 26) {
            return label;
        }
        n = n / 26 - 1;
    }
}

// Least common multiple by Euclid's algorithm, with 0 read as 1. Dividing before multiplying keeps
// the intermediate small. For example 4096 and 512 give 4096, and 6 and 4 give 12.
std::uint64_t AlignmentMultiple(std::uint64_t a, std::uint64_t b) {
    a = a == 0 ? 1 : a;
    b = b == 0 ? 1 : b;
    std::uint64_t x = a;
    std::uint64_t y = b;
    while (y != 0) {
        const std::uint64_t r = x % y;
        x = y;
        y = r;
    }
    return a / x * b;
}

ReadArrayInfo::ReadArrayInfo() : Core::DeviceOperation(15) {}

ReadArrayInfo::~ReadArrayInfo() = default;

std::string ReadArrayInfo::GetOperationName() {
    return AR::OPERATION_READ_ARRAY_INFO;
}

int ReadArrayInfo::GetCategory() {
    return CATEGORY_READ;
}

// Mode 2 visits publish only the type; any other visit does the member and layout analysis and
// sets the status.
Core::OperationReturn ReadArrayInfo::visit(Schema::Array& array) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    const Common::shared_ptr<Core::OperationContext> context = GetContext();
    if (context && context->IsMode2()) {
        PublishArrayType(array);
    } else {
        const DevicePtr controller = FindParentArrayController(array.GetSharedThis());
        bool erasing = false;
        bool initializing = false;
        bool sedQualification = false;
        bool failedLogicalDrive = false;
        std::string failedStatus;
        // Member analysis must come first: it publishes the per-drive block, reserved-block,
        // block-size and alignment attributes that the layout and spare checks read back. It
        // reports false when a data member is missing or did not answer identify.
        const bool identifyFailed = !AnalyseMemberDrives(array, erasing);
        PublishArrayLabel(array);
        if (result.IsSuccess()) {
            AnalyseLogicalDriveLayout(array, identifyFailed, erasing, initializing,
                                      sedQualification, failedLogicalDrive, failedStatus, result);
            // Spares are compared against the per-drive size just published; with a missing member
            // that size is 0.
            const bool sparesLargeEnough = AreSpareDrivesLargeEnough(array);
            if (result.IsSuccess()) {
                // Without a parent controller its rows read false.
                const bool sedWaiting =
                    controller &&
                    controller->IsAttributeTrue(
                        AC::ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD);
                const bool locked = controller && controller->IsAttributeTrue(
                                                      AC::ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED);
                // Only the first matching condition names the status, in this order: password
                // waits, failed physical drives or a missing member, erasing, gaps between logical
                // drives, small spares, initializing, SED qualification, and last a failed logical
                // drive's own status. AnalyseLogicalDriveLayout cleared the gaps attribute read
                // here and may have set it again in this visit.
                std::string status = AR::ATTR_VALUE_STATUS_OK;
                if (sedWaiting) {
                    status = AR::ATTR_VALUE_STATUS_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD;
                } else if (locked) {
                    status = AR::ATTR_VALUE_STATUS_CBE_WAITING_ON_CONTROLLER_PASSWORD;
                } else if (array.GetFailedDriveMap().Count() != 0 || identifyFailed) {
                    status = AR::ATTR_VALUE_STATUS_HAS_FAILED_PHYSICAL_DRIVE;
                } else if (erasing) {
                    status = AR::ATTR_VALUE_STATUS_HAS_ERASING_DRIVE;
                } else if (array.HasAttributeValue(AR::ATTR_NAME_ARRAY_HAS_GAPS,
                                                   AR::ATTR_VALUE_ARRAY_HAS_GAPS_TRUE)) {
                    status = AR::ATTR_VALUE_STATUS_LOGICAL_DRIVES_NOT_CONTIGUOUS;
                } else if (!sparesLargeEnough) {
                    status = AR::ATTR_VALUE_STATUS_SPARE_DRIVE_SIZE_TOO_SMALL;
                } else if (initializing) {
                    status = AR::ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE;
                } else if (sedQualification) {
                    status = AR::ATTR_VALUE_STATUS_HAS_LOGICAL_DRIVE_WITH_SED_QUAL_STATUS;
                } else if (failedLogicalDrive) {
                    status = failedStatus;
                }
                ArrayPublishText(array, AR::ATTR_NAME_STATUS, status);
            }
        }
        // The predictive-spare-rebuild attribute is published only when the parent controller has
        // that rebuild enabled; otherwise it keeps whatever it held.
        const DevicePtr parent = FindParentController(array.GetSharedThis());
        if (parent && parent->HasAttributeValue(AC::ATTR_NAME_PREDICTIVE_SPARE_REBUILD,
                                                AC::ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED)) {
            ArrayPublishText(
                array, AR::ATTR_NAME_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD,
                HasFailedDrivesFromPredictiveSpareRebuild(array)
                    ? AR::ATTR_VALUE_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD_TRUE
                    : AR::ATTR_VALUE_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD_FALSE);
        }
        ArrayPublishText(array, AR::ATTR_NAME_ARRAY_ON_BOOT_CONNECTOR,
                         IsArrayOnBootConnector(array)
                             ? AR::ATTR_VALUE_ARRAY_ON_BOOT_CONNECTOR_TRUE
                             : AR::ATTR_VALUE_ARRAY_ON_BOOT_CONNECTOR_FALSE);
    }
    // In both modes, the first data member's array-drive attribute is copied to the array when
    // that member has one; an empty association or a null first entry leaves it alone.
    const Common::shared_ptr<Core::DeviceAssociation> members =
        array.FindAssociation(AR::ASSOCIATION_DATA_DRIVE);
    if (members && members->DevicesBegin() != members->DevicesEnd() && *members->DevicesBegin()) {
        const DevicePtr first = *members->DevicesBegin();
        if (first->HasAttribute(PD::ATTR_NAME_ARRAY_DRIVE)) {
            ArrayPublishText(array, PD::ATTR_NAME_ARRAY_DRIVE,
                             first->GetAttribute(PD::ATTR_NAME_ARRAY_DRIVE));
        }
    }
    return result;
}

namespace {

// What the data members' identify records give the array.
struct MemberDriveFigures {
    std::uint64_t minimum = ~std::uint64_t(0); // the smallest member's blocks
    std::uint32_t ris = 0;                     // its reserved blocks
    std::uint16_t blockSize = 0;
    // The largest least common multiple of physical and logical block size over present members; a
    // missing member replaces it with its own block size.
    std::uint64_t alignment = 0;
    std::string interfaceName;
    std::string recordingName;
    // Cleared at the first member that is missing or fails identify.
    bool allPresent = true;
};

// Walks the data members until one is missing.
void ExamineDataMembers(Schema::Array& array, ArrayMemberRecords& records, bool largeDrives,
                        MemberDriveFigures& f, bool& erasing) {
    PhysicalDriveMap& data = array.GetDataDriveMap();
    const std::uint64_t dataBits = data.GetSize() * 8;
    bool examined = false;
    // The loop test runs before each member, so the missing member is itself fully processed and
    // then ends the walk.
    for (std::uint64_t i = 0; i < dataBits && f.allPresent; ++i) {
        if (!ArrayMapBit(data, i)) {
            continue;
        }
        examined = true;
        bool succeeded = false;
        const ArrayRecord& record = records.Get(static_cast<std::uint16_t>(i), succeeded);
        // A failed identify counts as missing. Its record still feeds the erase bit and the names
        // below, with short fields reading 0.
        const bool present = succeeded && ArrayMemberPresent(record);
        f.allPresent = present;
        // Bit 0x10 of the 16-bit field at 1222 marks erasing for any examined member, present or
        // not.
        if ((ArrayField(record, 1222, 2) & 0x10u) != 0) {
            erasing = true;
        }
        std::uint64_t blocks = ArrayField(record, 4, 4);
        // When the controller supports drives over 2 TiB, an all-ones 32-bit count is replaced by
        // the 64-bit count at 122.
        if (largeDrives && blocks == 0xFFFFFFFFu) {
            blocks = ArrayField(record, 122, 8);
        }
        const std::uint16_t size = static_cast<std::uint16_t>(ArrayField(record, 2, 2));
        if (present) {
            if (blocks < f.minimum) {
                f.minimum = blocks;
                // The reserved-block count comes from the same member as the smallest size, so the
                // two always describe one drive.
                f.ris = static_cast<std::uint32_t>(ArrayField(record, 8, 4));
            }
            if (size != 0) {
                f.blockSize = size;
            }
            // The physical block size kept in 16 bits, as the drives report
            // it: a product of 65536 or more wraps, and 0 counts as 1.
            const std::uint64_t exponent = ArrayField(record, 1795, 1);
            std::uint64_t physical =
                exponent >= 16 ? 0 : (static_cast<std::uint64_t>(size) << exponent) & 0xFFFFu;
            if (physical == 0) {
                physical = 1;
            }
            const std::uint64_t logical = f.blockSize == 0 ? 1 : f.blockSize;
            // With 4096-byte physical and 512-byte logical blocks the multiple is 4096.
            const std::uint64_t multiple = AlignmentMultiple(physical, logical);
            if (multiple > f.alignment) {
                f.alignment = multiple;
            }
        } else {
            // A missing member zeroes the sizes, so the array shows no capacity. The hotplug-error
            // attribute is published when its byte 102 is 0x25; otherwise its block size is taken,
            // even if it is 0.
            f.minimum = 0;
            f.ris = 0;
            if (ArrayField(record, 102, 1) == 0x25) {
                ArrayPublishText(array, AR::ATTR_NAME_ARRAY_HAS_HOTPLUG_ERROR_DRIVE,
                                 AR::ATTR_VALUE_ARRAY_HAS_HOTPLUG_ERROR_DRIVE_TRUE);
            } else {
                f.blockSize = size;
            }
            f.alignment = size;
        }
        // The names are overwritten on each member, so they come from the last one examined.
        f.interfaceName = Schema::GetDriveInterfaceName(record);
        f.recordingName = Schema::GetShingledMagneticRecordingName(record);
    }
    // With no member examined there is no smallest drive: its size is 0, not
    // the all-ones start value that would read as endless.
    if (!examined) {
        f.minimum = 0;
    }
}

// With a member missing, the names and block size come from the first
// member that is there.
void TakeFirstPresentMember(Schema::Array& array, ArrayMemberRecords& records,
                            MemberDriveFigures& f) {
    PhysicalDriveMap& data = array.GetDataDriveMap();
    const std::uint64_t dataBits = data.GetSize() * 8;
    for (std::uint64_t i = 0; i < dataBits; ++i) {
        if (!ArrayMapBit(data, i)) {
            continue;
        }
        bool succeeded = false;
        const ArrayRecord& record = records.Get(static_cast<std::uint16_t>(i), succeeded);
        // Records come from the cache, so no drive is identified twice. Presence alone decides
        // here, and the success flag is not consulted.
        if (!ArrayMemberPresent(record)) {
            continue;
        }
        f.recordingName = Schema::GetShingledMagneticRecordingName(record);
        f.interfaceName = Schema::GetDriveInterfaceName(record);
        const std::uint16_t size = static_cast<std::uint16_t>(ArrayField(record, 2, 2));
        // The missing member's block size is kept when this one reports 0 or has byte 102 equal to
        // 0x25.
        if (size != 0 && ArrayField(record, 102, 1) != 0x25) {
            f.blockSize = size;
        }
        // Only the first present member is used; with none present the figures stay as the walk
        // left them.
        return;
    }
}

// The kind of self-encrypting drives the present data and spare members are.
void PublishManagedSedType(Schema::Array& array, ArrayMemberRecords& records) {
    bool allOpal = true;
    bool allEnterprise = true;
    bool someSed = false;
    bool someNot = false;
    bool counted = false;
    // Data and spare members are both counted, and absent ones are skipped.
    PhysicalDriveMap* maps[] = {&array.GetDataDriveMap(), &array.GetSpareDriveMap()};
    for (PhysicalDriveMap* map : maps) {
        const std::uint64_t bits = map->GetSize() * 8;
        for (std::uint64_t i = 0; i < bits; ++i) {
            if (!ArrayMapBit(*map, i)) {
                continue;
            }
            bool succeeded = false;
            const ArrayRecord& record = records.Get(static_cast<std::uint16_t>(i), succeeded);
            if (!ArrayMemberPresent(record)) {
                continue;
            }
            counted = true;
            const std::uint64_t flags = ArrayField(record, 2554, 4);
            // The flags are the 32-bit field at 2554. For OPAL every counted drive needs 0x2000,
            // and for ENTERPRISE every one needs 0x4000; OPAL wins when both hold. Bit 0 set on
            // some drives but not all gives MIXED. For example, one drive with bit 0 and one
            // without, neither with 0x2000 or 0x4000, gives MIXED; all drives with bit 0 but
            // differing kinds give NONE.
            allOpal = allOpal && (flags & 0x2000u) != 0;
            allEnterprise = allEnterprise && (flags & 0x4000u) != 0;
            if ((flags & 1u) != 0) {
                someSed = true;
            } else {
                someNot = true;
            }
        }
    }
    const char* type = AR::ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_NONE;
    // "All" of no drive at all says nothing: such an array has no kind.
    if (counted && allOpal) {
        type = AR::ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_OPAL;
    } else if (counted && allEnterprise) {
        type = AR::ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_ENTERPRISE;
    } else if (someSed && someNot) {
        type = AR::ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_MIXED;
    }
    ArrayPublishText(array, AR::ATTR_NAME_ARRAY_MANAGED_SED_TYPE, type);
    array.RemoveAttribute(AR::ATTR_NAME_MANAGED_SED_ARRAY_SECURED);
}

// KB values shift the byte product right by 10, so 1,000,000 blocks of 512 bytes give 500,000 KB.
void PublishMemberFigures(Schema::Array& array, const MemberDriveFigures& f) {
    ArrayPublishText(array, AR::ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE, ArrayDecimal(f.minimum));
    ArrayPublish(array, AR::ATTR_NAME_TOTAL_KB_PER_PHYSICAL_DRIVE,
                 Core::AttributeValue(static_cast<unsigned long long>(
                     (static_cast<std::uint64_t>(f.blockSize) * f.minimum) >> 10)));
    ArrayPublishText(array, AR::ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE, ArrayDecimal(f.ris));
    ArrayPublish(array, AR::ATTR_NAME_RIS_KB_PER_PHYSICAL_DRIVE,
                 Core::AttributeValue(static_cast<unsigned long long>(
                     (static_cast<std::uint64_t>(f.blockSize) * f.ris) >> 10)));
    ArrayPublishText(array, AR::ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE, ArrayDecimal(f.blockSize));
    ArrayPublishText(array, AR::ATTR_NAME_INTERFACE, f.interfaceName);
    ArrayPublishText(array, AR::ATTR_NAME_SHINGLED_MAGNETIC_RECORDING_SUPPORT, f.recordingName);
    ArrayPublishText(array, AR::ATTR_NAME_ALIGNMENT_SIZE, ArrayDecimal(f.alignment));
}

} // namespace

// Called only on top-down visits; the hotplug attribute is cleared first so it reflects only this
// visit. With every member present the SED type is published. With one missing, the names and
// block size come from the first present member instead, and the SED type attribute is left as it
// was.
bool ReadArrayInfo::AnalyseMemberDrives(Schema::Array& array, bool& erasing) {
    array.RemoveAttribute(AR::ATTR_NAME_ARRAY_HAS_HOTPLUG_ERROR_DRIVE);
    const DevicePtr controller = ArrayControllerOf(array);
    const bool largeDrives =
        controller &&
        controller->IsAttributeTrue(AC::ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED);

    ArrayMemberRecords records(array);
    MemberDriveFigures figures;
    ExamineDataMembers(array, records, largeDrives, figures, erasing);
    if (!figures.allPresent) {
        TakeFirstPresentMember(array, records, figures);
    } else {
        PublishManagedSedType(array, records);
    }
    PublishMemberFigures(array, figures);
    return figures.allPresent;
}

void ReadArrayInfo::PublishArrayLabel(Schema::Array& array) {
    // Without an array number no label is published, and any earlier label stays.
    if (!array.HasAttribute(AR::ATTR_NAME_ARRAY_NUMBER)) {
        return;
    }
    std::uint16_t number = 0;
    Common::ParseInt16(number, array.GetAttribute(AR::ATTR_NAME_ARRAY_NUMBER));
    ArrayPublishText(array, AR::ATTR_NAME_ARRAY_LABEL, ArrayLabelOf(number));
}

// Only some spares are compared: those below the parent controller whose device number is set in
// this array's spare map and that report total blocks. One smaller than the per-drive size gives
// false, and no such spare gives true.
bool ReadArrayInfo::AreSpareDrivesLargeEnough(Schema::Array& array) {
    const std::uint64_t perDrive = static_cast<std::uint64_t>(
        GetAttributeAsInt64(array, AR::ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE));
    const Core::DeviceList spares = ArrayDrivesOfType(array, PD::ATTR_VALUE_DRIVE_TYPE_SPARE);
    for (const DevicePtr& device : spares) {
        auto* drive = dynamic_cast<Schema::PhysicalDrive*>(device.get());
        if (drive == nullptr || !ArrayMapBit(array.GetSpareDriveMap(), drive->GetDeviceNumber()) ||
            !drive->HasAttribute(PD::ATTR_NAME_TOTAL_BLOCKS)) {
            continue;
        }
        std::uint64_t blocks = 0;
        Common::ParseInt64(blocks, drive->GetAttribute(PD::ATTR_NAME_TOTAL_BLOCKS));
        if (blocks < perDrive) {
            return false;
        }
    }
    return true;
}

// A data drive counts only when its number is set in this array's data map, since the search
// covers every drive below the parent controller.
bool ReadArrayInfo::HasFailedDrivesFromPredictiveSpareRebuild(Schema::Array& array) {
    for (const DevicePtr& device : ArrayDrivesOfType(array, PD::ATTR_VALUE_DRIVE_TYPE_DATA)) {
        auto* drive = dynamic_cast<Schema::PhysicalDrive*>(device.get());
        if (drive != nullptr &&
            drive->HasAttributeValue(PD::ATTR_NAME_STATUS,
                                     PD::ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA) &&
            ArrayMapBit(array.GetDataDriveMap(), drive->GetDeviceNumber())) {
            return true;
        }
    }
    return false;
}

// Uses the same search and map test as above, with the boot-connector flag.
bool ReadArrayInfo::IsArrayOnBootConnector(Schema::Array& array) {
    for (const DevicePtr& device : ArrayDrivesOfType(array, PD::ATTR_VALUE_DRIVE_TYPE_DATA)) {
        auto* drive = dynamic_cast<Schema::PhysicalDrive*>(device.get());
        if (drive != nullptr && drive->IsAttributeTrue(PD::ATTR_NAME_DRIVE_ON_BOOT_CONNECTOR) &&
            ArrayMapBit(array.GetDataDriveMap(), drive->GetDeviceNumber())) {
            return true;
        }
    }
    return false;
}

namespace {

// The array's block size in bytes (B), its alignment in bytes (A) and in
// blocks (Ab), and the step the next data offset is rounded up to.
struct ArrayGeometry {
    // Defaults used when identify failed: 512-byte blocks aligned to one block.
    std::uint64_t B = 512;
    std::uint64_t A = 512;
    std::uint64_t Ab = 1;
    std::uint64_t nextStep = 1;
};

ArrayGeometry ReadArrayGeometry(Schema::Array& array, bool identifyFailed) {
    ArrayGeometry g;
    if (!identifyFailed) {
        g.B = GetAttributeAsUInt16(array, AR::ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE);
        g.A = 0;
        Common::ParseInt64(g.A, array.HasAttribute(AR::ATTR_NAME_ALIGNMENT_SIZE)
                                    ? array.GetAttribute(AR::ATTR_NAME_ALIGNMENT_SIZE)
                                    : std::string());
        // A block size of 0 leaves the alignment at one block.
        g.Ab = g.B != 0 ? g.A / g.B : 1;
    }
    // An alignment below the block size gives a quotient of 0: it means no
    // alignment beyond one block, never a division by 0.
    if (g.Ab == 0) {
        g.Ab = 1;
    }
    // The next data offset rounds to A / B blocks, or to 1 when that quotient or B is 0. With B
    // 512 and A 4096, Ab and nextStep are both 8.
    g.nextStep = g.B != 0 && g.A / g.B != 0 ? g.A / g.B : 1;
    return g;
}

// An array without logical drives: all of every member is free.
void PublishEmptyArraySpace(Schema::Array& array, const ArrayGeometry& g, std::uint64_t members) {
    // Without the per-drive total nothing is published.
    if (!array.HasAttribute(AR::ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE)) {
        return;
    }
    const std::uint64_t total = static_cast<std::uint64_t>(
        GetAttributeAsInt64(array, AR::ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE));
    const std::uint64_t ris =
        GetAttributeAsUInt32(array, AR::ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE);
    // Reserved blocks at or above the total leave 0 usable.
    const std::uint64_t usable = total > ris ? total - ris : 0;
    ArrayPublishText(array, AR::ATTR_NAME_NEXT_DATA_OFFSET, "0");
    // With 2 members of 1,000,000 blocks and 32,768 reserved, usable is 967,232 per member. Free
    // blocks are then 1,934,464 and, at 512 bytes per block, free KB is 967,232.
    ArrayPublishText(array, AR::ATTR_NAME_FREE_BLOCKS, ArrayDecimal(members * usable));
    ArrayPublish(
        array, AR::ATTR_NAME_FREE_KB,
        Core::AttributeValue(static_cast<unsigned long long>((members * g.B * usable) >> 10)));
    ArrayPublish(array, AR::ATTR_NAME_USED_KB, Core::AttributeValue(0u));
    ArrayPublishText(array, AR::ATTR_NAME_PERCENT_USED, "0.00");
    ArrayPublishText(array, AR::ATTR_NAME_PERCENT_FREE, "100.00");
}

// What the logical drives' states say of the array as a whole.
struct LogicalDriveStates {
    bool erasing = false;
    bool initializing = false;
    bool sedQualification = false;
    bool failed = false;
    std::string failedStatus; // the last failed drive's
    // Either empty or the transforming-true value.
    std::string transforming;
};

// Each status falls in at most one group, and statuses not listed change nothing. A failed status
// overwrites failedStatus, so the last failed drive in map order names it.
void ClassifyLogicalDriveStatus(const std::string& name, LogicalDriveStates& states) {
    if (name == LD::ATTR_VALUE_STATUS_INTERIM_RECOVERY ||
        name == LD::ATTR_VALUE_STATUS_READY_FOR_RECOVERY ||
        name == LD::ATTR_VALUE_STATUS_RECOVERING || name == LD::ATTR_VALUE_STATUS_EXPANDING ||
        name == LD::ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION ||
        name == LD::ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION ||
        name == LD::ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING ||
        name == LD::ATTR_VALUE_STATUS_VOLUME_ENCODE_REQUESTED ||
        name == LD::ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEY_REQUESTED) {
        states.transforming = AR::ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE;
    } else if (name == LD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS) {
        states.erasing = true;
    } else if (name == LD::ATTR_VALUE_STATUS_FAILED || name == LD::ATTR_VALUE_STATUS_SED_LOCKED ||
               name == LD::ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_ENCRYPTION_OFF) {
        states.failed = true;
        states.failedStatus = name;
    } else if (name == LD::ATTR_VALUE_STATUS_RPI_IN_PROGRESS ||
               name == LD::ATTR_VALUE_STATUS_RPI_QUEUED) {
        states.initializing = true;
    } else if (name == LD::ATTR_VALUE_STATUS_SED_QUAL_IN_PROGRESS ||
               name == LD::ATTR_VALUE_STATUS_SED_QUAL_FAILED) {
        states.sedQualification = true;
    }
}

// Where the logical drives lie on each member, from their configurations.
struct LogicalDriveLayout {
    // A drive's length in blocks and the alignment in bytes it was placed with.
    struct Placement {
        std::uint64_t blocks;
        std::uint64_t alignment;
    };
    // Sorted by offset so gaps are found in one pass; two drives at the same offset keep only the
    // later one.
    std::map<std::uint64_t, Placement> byOffset; // by data offset in blocks
    std::string faultTolerant;
    // The drive that starts last, its length and number.
    std::uint64_t greatest = 0;
    std::uint64_t greatestBlocks = 0;
    std::uint64_t greatestNumber = 0;
    // The smallest, over the drives, of B shifted by the lowest set bit of each drive's offset.
    std::uint64_t largestAligned = 0;
    bool unaligned = false;
    bool roaming = false;
    bool pathFailure = false;
};

// One logical drive's configuration into the layout.
void PlaceLogicalDrive(Schema::Array& array, const ArrayRecord& configRecord, std::uint16_t number,
                       const ArrayGeometry& g, bool ioBypass, LogicalDriveLayout& layout) {
    const std::uint64_t B = g.B;
    // A nonzero 16-bit field at 12 marks a fault-tolerant drive.
    if (ArrayField(configRecord, 12, 2) != 0) {
        layout.faultTolerant = AR::ATTR_VALUE_HAS_FAULT_TOLERANT_DRIVE_TRUE;
    }
    std::uint64_t D = 0;
    std::uint64_t N = 0;
    // GetBlockCounts fills D and N; the layout below uses D as the drive's offset on each member
    // and N as its length, both in blocks.
    Schema::LogicalDrive::GetBlockCounts(array.GetSharedThis(), configRecord, D, N);
    // A strip of 2^(shift + 9) bytes; a shift past 22 (a strip beyond
    // 2 GiB) is no strip a controller builds, and counts as none.
    const std::uint64_t shift = ArrayField(configRecord, 88, 1);
    const std::uint64_t strip = shift > 22 ? 0 : std::uint64_t(1) << (shift + 9);
    // For example a shift of 7 gives a 65536-byte strip, and X is never below one block.
    const std::uint64_t X = strip >= B ? strip : B;
    std::uint64_t alignment = X;
    if (B != 0) {
        const std::uint64_t q = X / B != 0 ? X / B : 1;
        // The drive keeps the strip as its alignment only when its offset is a whole number of
        // strips. With B 512 and X 65536 (q 128), an offset of 2048 keeps 65536, while an offset
        // of 100 falls back to 512. A fallback below A at an offset off the Ab grid marks the
        // array unaligned, as 100 with Ab 8 does.
        alignment = D % q == 0 ? X : B;
        if (alignment < g.A && D != 0 && D % g.Ab != 0) {
            layout.unaligned = true;
        }
    }
    if (D != 0) {
        // The lowest set bit of the offset within bits 0 to 20 gives B shifted by that bit: offset
        // 2048 (bit 11) gives 1,048,576 and offset 100 (bit 2) gives 2048. The smallest over all
        // drives is kept. An offset of 0, or one whose lowest set bit is above 20, adds nothing.
        for (unsigned j = 0; j <= 20; ++j) {
            if ((D >> j & 1u) != 0) {
                const std::uint64_t s = B << j;
                if (s != 0) {
                    layout.largestAligned =
                        layout.largestAligned == 0 ? s : std::min(layout.largestAligned, s);
                }
                break;
            }
        }
    }
    layout.byOffset[D] = LogicalDriveLayout::Placement{N, alignment};
    // Using `>=` lets a later drive at the same offset, or a first drive at offset 0, become the
    // greatest.
    if (D >= layout.greatest) {
        layout.greatest = D;
        layout.greatestBlocks = N;
        layout.greatestNumber = number;
    }
    const std::uint64_t flags26 = ArrayField(configRecord, 26, 1);
    // Bit 0 of byte 26 makes spare rebuild roaming, and bit 3 turns on the accelerated path when
    // the controller supports I/O bypass. Both only ever switch on here.
    if ((flags26 & 0x01u) != 0) {
        layout.roaming = true;
    }
    if (ioBypass && (flags26 & 0x08u) != 0) {
        array.SetAcceleratedIOPath(true);
    }
}

// Reads every logical drive's status and configuration; stops at the first
// command that fails, which `result` then tells.
void ReadLogicalDrives(Schema::Array& array, const ArrayGeometry& g, bool multiPath, bool ioBypass,
                       LogicalDriveStates& states, LogicalDriveLayout& layout,
                       Core::OperationReturn& result) {
    LogicalDriveMap& drives = array.GetLogicalDriveMap();
    const std::uint64_t bits = drives.GetSize() * 8;
    // The loop test stops at the first failure, so `continue` after a failed command just reaches
    // that test.
    for (std::uint64_t i = 0; i < bits && result.IsSuccess(); ++i) {
        if (!ArrayMapBit(drives, i)) {
            continue;
        }
        const std::uint16_t number = static_cast<std::uint16_t>(i);
        SenseLogicalDriveStatus status(number);
        if (!ExecuteCommand(status, ArrayBmic(array), result)) {
            continue;
        }
        const ArrayRecord statusRecord = ArrayRawBytes(status.dataBuffer);
        ClassifyLogicalDriveStatus(Schema::GetLogicalDriveStatusName(statusRecord), states);
        // Bit 1 of byte 1027 signals a path failure, and it is looked at only on multipath
        // controllers.
        if (multiPath && (ArrayField(statusRecord, 1027, 1) & 0x02u) != 0) {
            layout.pathFailure = true;
        }
        SenseLogicalDriveConfiguration config(number);
        if (!ExecuteCommand(config, ArrayBmic(array), result)) {
            continue;
        }
        PlaceLogicalDrive(array, ArrayRawBytes(config.dataBuffer), number, g, ioBypass, layout);
    }
}

// The space the logical drives take on each member: W is where a packed
// layout ends, E the next data offset.
struct ArraySpace {
    bool gaps = false;
    std::uint64_t largestGap = 0;
    std::uint64_t W = 0;
    std::uint64_t E = 0;
};

ArraySpace ComputeArraySpace(const LogicalDriveLayout& layout, const ArrayGeometry& g) {
    const std::uint64_t B = g.B;
    ArraySpace space;
    std::uint64_t previousEnd = 0;
    // Walks the drives by ascending offset. The space before a drive is tolerated up to its
    // alignment in blocks minus one, the padding an aligned start may need. With B 512, a previous
    // end at 1000 and a drive at 1024 aligned to 65536, the gap of 24 is within 127. A larger gap
    // marks gaps and ends the walk, and largestGap holds the largest gap met up to that point.
    for (const auto& entry : layout.byOffset) {
        const std::uint64_t D = entry.first;
        if (D != previousEnd) {
            const std::uint64_t gap = D - previousEnd;
            const std::uint64_t tolerance =
                B != 0 && entry.second.alignment / B != 0 ? entry.second.alignment / B - 1 : 0;
            space.largestGap = std::max(space.largestGap, gap);
            if (gap > tolerance) {
                space.gaps = true;
                break;
            }
        }
        previousEnd = D + entry.second.blocks;
    }
    std::uint64_t W = 0;
    // Without gaps, W repacks the drives from the first offset, rounding each start to Ab, or to
    // its own alignment in blocks when that is a larger multiple of A. Continuing the example with
    // A 4096 (Ab 8) and lengths 1000 and 500, both aligned to 65536: 0 + 1000 = 1000, then 1024 +
    // 500 = 1524, rounded to 1528.
    if (!space.gaps && B != 0 && !layout.byOffset.empty()) {
        W = layout.byOffset.begin()->first;
        for (const auto& entry : layout.byOffset) {
            const std::uint64_t a = entry.second.alignment;
            std::uint64_t step = g.Ab;
            if (g.A != 0 && a > g.A && a % g.A == 0) {
                step = a / B != 0 ? a / B : 1;
            }
            W = ArrayRoundUp(W, step) + entry.second.blocks;
        }
    } else {
        // With gaps or no drives, W is where the last-starting drive ends.
        W = layout.greatest + layout.greatestBlocks;
    }
    if (B != 0) {
        W = ArrayRoundUp(W, g.Ab);
    }
    space.W = W;
    // E is where the last-starting drive ends, rounded to nextStep: in the example 1024 + 500 =
    // 1524 becomes 1528.
    space.E = layout.greatest + layout.greatestBlocks;
    if (B != 0) {
        space.E = ArrayRoundUp(space.E, g.nextStep);
    }
    return space;
}

void PublishArraySpace(Schema::Array& array, const LogicalDriveLayout& layout,
                       const std::string& transforming, const ArraySpace& space,
                       const ArrayGeometry& g, std::uint64_t members, bool identifyFailed) {
    const std::uint64_t B = g.B;
    const std::uint64_t W = space.W;
    if (space.gaps) {
        // Published only when true; AnalyseLogicalDriveLayout removed it beforehand.
        ArrayPublishText(array, AR::ATTR_NAME_ARRAY_HAS_GAPS, AR::ATTR_VALUE_ARRAY_HAS_GAPS_TRUE);
    }
    ArrayPublishText(array, AR::ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE, layout.faultTolerant);
    ArrayPublishText(array, AR::ATTR_NAME_IS_ARRAY_TRANSFORMING, transforming);
    // The number published is that of the drive starting at the greatest offset.
    ArrayPublishText(array, AR::ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE,
                     ArrayDecimal(layout.greatestNumber));
    ArrayPublishText(array, AR::ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES,
                     layout.unaligned ? AR::ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_TRUE
                                      : AR::ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE);
    ArrayPublishText(array, AR::ATTR_NAME_NEXT_DATA_OFFSET, ArrayDecimal(space.E));
    ArrayPublishText(array, AR::ATTR_NAME_MAX_ALIGNED_PHYSICAL_DRIVE_BLOCK_SIZE,
                     ArrayDecimal(layout.largestAligned));
    ArrayPublish(array, AR::ATTR_NAME_ALIGNMENT_LARGEST_GAP_BLOCKS,
                 Core::AttributeValue(static_cast<unsigned long long>(space.largestGap)));
    // After a failed identify only zero free blocks and percentages are published, as plain "0",
    // and the KB figures are not touched.
    if (identifyFailed) {
        ArrayPublishText(array, AR::ATTR_NAME_FREE_BLOCKS, "0");
        ArrayPublishText(array, AR::ATTR_NAME_PERCENT_USED, "0");
        ArrayPublishText(array, AR::ATTR_NAME_PERCENT_FREE, "0");
        return;
    }
    const std::uint64_t total = static_cast<std::uint64_t>(
        GetAttributeAsInt64(array, AR::ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE));
    const std::uint64_t ris =
        GetAttributeAsUInt32(array, AR::ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE);
    // Reserved blocks at or above the drive's size leave nothing usable.
    const std::uint64_t U = total > ris ? total - ris : 0;
    // Free space per member is what lies past W; a W at or past U leaves none.
    const std::uint64_t perMemberFree = W < U ? U - W : 0;
    const std::uint64_t F = members * perMemberFree;
    // Used KB is total minus free, and free never exceeds total since perMemberFree is at most U.
    const std::uint64_t totalKB = (members * U * B) >> 10;
    const std::uint64_t freeKB = (F * B) >> 10;
    ArrayPublishText(array, AR::ATTR_NAME_FREE_BLOCKS, ArrayDecimal(F));
    ArrayPublish(array, AR::ATTR_NAME_FREE_KB,
                 Core::AttributeValue(static_cast<unsigned long long>(freeKB)));
    ArrayPublish(array, AR::ATTR_NAME_USED_KB,
                 Core::AttributeValue(static_cast<unsigned long long>(totalKB - freeKB)));
    ArrayPublish(array, AR::ATTR_NAME_TOTAL_KB,
                 Core::AttributeValue(static_cast<unsigned long long>(totalKB)));
    // Full when what is left on each member is below 32130 blocks' worth of
    // KB; nothing usable, or a packed end at or past it, is full too, so
    // W / U never divides by 0 nor exceeds 100.
    const bool full = U <= W || ((perMemberFree * B) >> 10) < ((32130 * B) >> 10);
    // With B 512 the limit is 16,065 KB. For U 1,000,000 and W 1528, 998,472 blocks are free,
    // which is above the limit, so used is 0.1528%, published as "0.15" with "99.85" free.
    const double used = full ? 100.0 : static_cast<double>(W) / static_cast<double>(U) * 100.0;
    ArrayPublishText(array, AR::ATTR_NAME_PERCENT_USED, ArrayPercent(used));
    ArrayPublishText(array, AR::ATTR_NAME_PERCENT_FREE, ArrayPercent(100.0 - used));
}

} // namespace

bool ReadArrayInfo::AnalyseLogicalDriveLayout(Schema::Array& array, bool identifyFailed,
                                              bool& erasing, bool& initializing,
                                              bool& sedQualification, bool& failedLogicalDrive,
                                              std::string& failedStatus,
                                              Core::OperationReturn& result) {
    // Removed first so that an attribute not published again this visit does not linger: gaps is
    // published only when true, and the others are skipped when there are no logical drives or a
    // read fails.
    static const char* const removed[] = {
        AR::ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE,           AR::ATTR_NAME_IS_ARRAY_TRANSFORMING,
        AR::ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE,      AR::ATTR_NAME_ARRAY_HAS_GAPS,
        AR::ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES,
    };
    for (const char* name : removed) {
        array.RemoveAttribute(name);
    }
    const ArrayGeometry geometry = ReadArrayGeometry(array, identifyFailed);
    const DevicePtr controller = ArrayControllerOf(array);
    const bool multiPath =
        controller && controller->IsAttributeTrue(AC::ATTR_NAME_MULTI_PATH_SUPPORTED);
    const bool ioBypass =
        controller && controller->IsAttributeTrue(AC::ATTR_NAME_IO_BYPASS_SUPPORTED);
    const std::uint64_t members = array.GetDataDriveMap().Count();
    bool keptGoing = true;

    // With no logical drives the accelerated-path flag is not reset, so the acceleration mode
    // below repeats its earlier value.
    if (array.GetLogicalDriveMap().Count() == 0) {
        PublishEmptyArraySpace(array, geometry, members);
    } else {
        // Reset before the reads, since PlaceLogicalDrive can only turn it on.
        array.SetAcceleratedIOPath(false);
        array.RemoveAttribute(AR::ATTR_NAME_SPARE_REBUILD_MODE);
        LogicalDriveStates states;
        LogicalDriveLayout layout;
        ReadLogicalDrives(array, geometry, multiPath, ioBypass, states, layout, result);
        // What the caller already knows of the members is only ever added to.
        erasing = erasing || states.erasing;
        initializing = initializing || states.initializing;
        sedQualification = sedQualification || states.sedQualification;
        if (states.failed) {
            failedLogicalDrive = true;
            failedStatus = states.failedStatus;
            // A failed logical drive makes the return false, though the space is still published
            // when every read succeeded.
            keptGoing = false;
        }
        if (multiPath) {
            array.SetAttribute(Core::Attribute(
                AR::ATTR_NAME_MULTI_DOMAIN_STATUS,
                Core::AttributeValue(
                    std::string(layout.pathFailure ? AR::ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                                                   : AR::ATTR_VALUE_MULTI_DOMAIN_STATUS_OK))));
        }
        array.SetAttribute(Core::Attribute(
            AR::ATTR_NAME_SPARE_REBUILD_MODE,
            Core::AttributeValue(std::string(layout.roaming
                                                 ? AR::ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING
                                                 : AR::ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED))));
        // Space is published only when every status and configuration read succeeded; a failure
        // leaves the removed attributes absent.
        if (result.IsSuccess()) {
            PublishArraySpace(array, layout, states.transforming,
                              ComputeArraySpace(layout, geometry), geometry, members,
                              identifyFailed);
        }
    }
    array.SetAttribute(Core::Attribute(
        AR::ATTR_NAME_ACCELERATION_MODE,
        Core::AttributeValue(std::string(array.IsAcceleratedIOPath()
                                             ? AR::ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH
                                             : AR::ATTR_VALUE_ACCELERATION_MODE_INDEPENDENT))));
    return keptGoing;
}

void ReadArrayInfo::PublishArrayType(Schema::Array& array) {
    // A cache array keeps its type untouched.
    if (array.HasAttributeValue(AR::ATTR_NAME_ARRAY_TYPE, AR::ATTR_VALUE_ARRAY_TYPE_CACHE)) {
        return;
    }
    array.RemoveAttribute(AR::ATTR_NAME_ARRAY_TYPE);
    std::string type = AR::ATTR_VALUE_ARRAY_TYPE_DATA;
    bool primarySeen = false;
    bool first = true;
    for (auto it = array.ChildrenBegin(); it != array.ChildrenEnd(); ++it) {
        const DevicePtr child = *it;
        // Only logical-drive children count; the first one without a type makes the array a data
        // array and ends the walk.
        if (!child ||
            !child->HasAttributeValue(QM::ATTR_NAME_TYPE, LD::ATTR_VALUE_TYPE_LOGICAL_DRIVE)) {
            continue;
        }
        if (!child->HasAttribute(LD::ATTR_NAME_LOGICAL_DRIVE_TYPE)) {
            type = AR::ATTR_VALUE_ARRAY_TYPE_DATA;
            break;
        }
        const std::string ldType = child->GetAttribute(LD::ATTR_NAME_LOGICAL_DRIVE_TYPE);
        // The first drive sets the type, and a type not listed leaves it data.
        if (first) {
            first = false;
            if (ldType == LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA) {
                type = AR::ATTR_VALUE_ARRAY_TYPE_DATA;
            } else if (ldType == LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY) {
                type = AR::ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY;
                primarySeen = true;
            } else if (ldType == LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP) {
                type = AR::ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP;
            } else if (ldType == LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN) {
                type = AR::ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN;
            } else if (ldType == LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE) {
                type = AR::ATTR_VALUE_ARRAY_TYPE_CACHE;
            }
            continue;
        }
        const bool isOrphan = type == AR::ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN;
        const bool isBackup = type == AR::ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP;
        const bool isPrimary = type == AR::ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY;
        // Later drives only move the type toward orphan. Orphan overrides anything, and backup
        // overrides all but backup and orphan. A primary among data or cache drives turns the type
        // to data and notes that a primary was seen. Data drives change nothing.
        if (ldType == LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN) {
            if (!isOrphan) {
                type = AR::ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN;
            }
        } else if (ldType == LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP) {
            if (!isBackup && !isOrphan) {
                type = AR::ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP;
            }
        } else if (ldType == LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY) {
            if (!isPrimary && !isBackup && !isOrphan) {
                type = AR::ATTR_VALUE_ARRAY_TYPE_DATA;
                primarySeen = true;
            }
        }
    }
    const bool isPrimary = type == AR::ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY;
    const bool isBackup = type == AR::ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP;
    // Primary and backup types are confirmed only when the first logical drive's split-mirror
    // partner exists and its parent holds as many logical drives as this array. With no logical
    // drives found, the type stands. A primary mixed with data is never confirmed. For example,
    // two primaries whose partner array holds one drive become data.
    if ((primarySeen && type == AR::ATTR_VALUE_ARRAY_TYPE_DATA) || isPrimary || isBackup) {
        const Core::DeviceList drives = FindLogicalDrives(array.GetSharedThis());
        bool confirmed = isPrimary || isBackup;
        if (confirmed && drives.begin() != drives.end()) {
            const DevicePtr partner = FindSplitMirrorPartner(*drives.begin());
            std::size_t count = 0;
            if (partner) {
                count = FindLogicalDrives(partner->GetParent()).size();
            }
            confirmed = count == drives.size();
        }
        // An unconfirmed backup becomes an orphan and anything else becomes data, and each logical
        // drive is relabelled to match.
        if (!confirmed) {
            const char* relabel = LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA;
            if (isBackup) {
                type = AR::ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN;
                relabel = LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN;
            } else {
                type = AR::ATTR_VALUE_ARRAY_TYPE_DATA;
            }
            for (const DevicePtr& drive : drives) {
                drive->SetAttribute(Core::Attribute(LD::ATTR_NAME_LOGICAL_DRIVE_TYPE,
                                                    Core::AttributeValue(std::string(relabel))));
            }
        }
    }
    ArrayPublishText(array, AR::ATTR_NAME_ARRAY_TYPE, type);
}

} // namespace Operations
