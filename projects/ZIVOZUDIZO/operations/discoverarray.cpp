/*
 * Builds one array device for each group of logical drives whose data drives overlap, by reading
 * each logical drive's configuration and status from the controller, and publishes the arrays
 * under the controller. Records for single drives are folded into a list by MergeArrayRecord as
 * they are read. byNumber remembers which list entry each logical drive went into, so its address
 * can be attached after the scan. Deleted array devices with an empty logical drive map are added
 * back only if their data drives overlap no current record. Before publishing, every existing
 * Array child forgets its logical drive addresses, and each record's transient drives are cleared
 * of any drive used anywhere as data or spare.
 */
#include "projects/ZIVOZUDIZO/operations/discoverarray.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/COMMON/list.h"
#include "projects/COMMON/map.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"

namespace Operations {

namespace {

namespace ArQM = Interface::QUORMod;
namespace ArAC = Interface::ZivozudIzo::ArrayController;
namespace ArLD = Interface::ZivozudIzo::LogicalDrive;

using ArraySenseOriginalConfiguration =
    SenseLogicalDriveCommand<SenseOriginalLogicalDriveConfigurationTrait>;
using ArrayStatusActiveSpares = LogicalDriveStatusExpandingDrives;

// Offsets and bit numbers into the identify and configuration answers, read through AnswerView;
// the U16 at kArrayFindWideLogicalCount is read only when the U8 count reads 255.
constexpr std::size_t kArrayFindLogicalCount = 0;
constexpr std::size_t kArrayFindWideLogicalCount = 154;
constexpr std::size_t kArrayFindConfigDriveCount = 10;
constexpr std::size_t kArrayFindConfigSpareFlags = 26;
constexpr unsigned kArrayFindRoamingBit = 0;
constexpr unsigned kArrayFindAcceleratedBit = 3;
constexpr std::size_t kArrayFindConfigFlags = 57;
constexpr unsigned kArrayFindOriginalExists = 1;

// What one logical drive (or, once merged, one array) contributes.
struct ArrayRecord {
    LogicalDriveMap logicalDrives;
    PhysicalDriveMap data;
    // Drives in the original configuration that are not in the current data map; before
    // publishing, every data and spare drive of any record is also removed.
    PhysicalDriveMap transient;
    PhysicalDriveMap spare;
    PhysicalDriveMap activeSpare;
    PhysicalDriveMap failed;
    // Filled only after the scan, with one (address, logical drive number) pair per logical drive
    // merged into this record; the address is empty when LogicalDeviceList has no entry for it.
    Schema::Array::AddressList addresses;
    // 1 when the record has spares and the roaming bit is set; after a merge it stays 1 if any
    // merged record had 1.
    std::uint32_t spareRebuildMode = 0;
    // After a merge this is true only if every merged record was accelerated.
    bool accelerated = false;
};

using ArrayRecords = Common::list<ArrayRecord>;

// Compares byte by byte over the shorter map's length, so bits past the end of the shorter map are
// ignored; a map without data never overlaps. Example: bytes 0x05 and 0x04 share bit 2 and give
// true.
bool ArrayMapsShareADrive(const DriveMap& a, const DriveMap& b) {
    const std::uint64_t common = a.GetSize() < b.GetSize() ? a.GetSize() : b.GetSize();
    if (a.GetData() == nullptr || b.GetData() == nullptr) {
        return false;
    }
    for (std::uint64_t i = 0; i < common; ++i) {
        if ((a.GetData()[i] & b.GetData()[i]) != 0) {
            return true;
        }
    }
    return false;
}

// One step only: the first record sharing a data drive takes the new one;
// records after it are not looked at, so a bridge between two arrays does
// not join them.
ArrayRecords::iterator MergeArrayRecord(ArrayRecords& records, const ArrayRecord& added,
                                        bool keep) {
    // With keep false the new record is ORed into the first overlapping record. With keep true an
    // overlap leaves the list untouched, so an old array is added only if none of its data drives
    // is in use. Either way the caller gets the entry the drives ended up in.
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (!ArrayMapsShareADrive(it->data, added.data)) {
            continue;
        }
        if (!keep) {
            it->logicalDrives.Or(added.logicalDrives);
            it->data.Or(added.data);
            it->transient.Or(added.transient);
            it->spare.Or(added.spare);
            it->activeSpare.Or(added.activeSpare);
            it->failed.Or(added.failed);
            if (added.spareRebuildMode == 1) {
                it->spareRebuildMode = 1;
            }
            it->accelerated = it->accelerated && added.accelerated;
        }
        return it;
    }
    // With no overlap the record starts a new array at the end of the list, and that position
    // fixes its later array number.
    return records.push_back(added);
}

// A map cut out of an answer replaces the record's map whole: bytes, size,
// source offset and offset-field width.
void TakeArrayMap(DriveMap& into, const DriveMap& from) {
    into = from;
}

bool ArrayControllerReadsTrue(const Core::Device& controller, const char* name,
                              const char* trueValue) {
    return controller.HasAttributeValue(name, trueValue);
}

} // namespace

DiscoverArray::DiscoverArray() : Core::DeviceOperation(7) {}

DiscoverArray::~DiscoverArray() = default;

// If identify fails, result is returned as ExecuteCommand left it and nothing is published.
Core::OperationReturn DiscoverArray::visit(Schema::ArrayController& device) {
    Core::OperationReturn result(ArQM::ATTR_VALUE_STATUS_SUCCESS);
    BMICDevice& bmic = device;
    SenseIdentifyController identify;
    if (!ExecuteCommand(identify, bmic, result)) {
        return result;
    }
    const AnswerView identifyAnswer(identify.dataBuffer);
    // When the 8-bit count reads 255, the 16-bit field is used instead, so a count such as 300 can
    // still be reported.
    std::uint32_t configuredCount = identifyAnswer.U8(kArrayFindLogicalCount);
    if (configuredCount == 255) {
        configuredCount = identifyAnswer.U16(kArrayFindWideLogicalCount);
    }

    const bool rpiSupported =
        ArrayControllerReadsTrue(device, ArAC::ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED,
                                 ArAC::ATTR_VALUE_RAPID_PARITY_INITIALIZATION_SUPPORTED_TRUE);
    const bool bypassSupported = ArrayControllerReadsTrue(
        device, ArAC::ATTR_NAME_IO_BYPASS_SUPPORTED, ArAC::ATTR_VALUE_IO_BYPASS_SUPPORTED_TRUE);

    // byNumber maps each logical drive number to the record it merged into; allData and allSpares
    // collect every data drive and every spare or active spare seen in the scan.
    ArrayRecords records;
    Common::map<std::uint16_t, ArrayRecords::iterator> byNumber;
    PhysicalDriveMap allData(&bmic);
    PhysicalDriveMap allSpares(&bmic);

    std::uint32_t found = 0;
    const std::uint32_t maxLogical = bmic.GetMaxLogicalDrives();
    // Scanning stops after configuredCount drives with a nonzero drive count have been found, at
    // the controller's maximum, or once result stops reporting success.
    for (std::uint32_t i = 0; result.IsSuccess() && i < maxLogical && found < configuredCount;
         ++i) {
        const std::uint16_t number = static_cast<std::uint16_t>(i);
        SenseLogicalDriveConfiguration config(number);
        SenseLogicalDriveStatus status(number);
        // A failed command skips this number; the loop condition and the check after the loop end
        // the visit if result no longer reports success.
        if (!ExecuteCommand(config, bmic, result) || !ExecuteCommand(status, bmic, result)) {
            continue;
        }
        // A logical drive still initialising its parity on a controller
        // that cannot say so takes no part; discovery only reads, so the
        // controller's stored configuration is left as it is.
        Common::copy_ptr<unsigned char> statusBytes =
            Common::copy_ptr<unsigned char>::MakeRaw(status.dataBuffer.Size());
        // Copies the status answer into a buffer of the same size for GetLogicalDriveStatusName;
        // an empty answer is not copied.
        if (status.dataBuffer.Size() != 0 && status.dataBuffer.Bytes() != nullptr) {
            std::memcpy(statusBytes.Bytes(), status.dataBuffer.Bytes(),
                        static_cast<std::size_t>(status.dataBuffer.Size()));
        }
        const std::string statusName = Schema::GetLogicalDriveStatusName(statusBytes);
        if ((statusName == ArLD::ATTR_VALUE_STATUS_RPI_IN_PROGRESS ||
             statusName == ArLD::ATTR_VALUE_STATUS_RPI_QUEUED) &&
            !rpiSupported) {
            continue;
        }
        const AnswerView configAnswer(config.dataBuffer);
        // A logical drive whose configuration lists zero drives is skipped and does not count
        // toward configuredCount.
        if (configAnswer.U16(kArrayFindConfigDriveCount) == 0) {
            continue;
        }
        ++found;

        ArrayRecord record;
        record.logicalDrives = LogicalDriveMap(&bmic);
        // Sets the drive's own bit: drive 10 sets bit 2 of byte 1, mask 0x04. A number beyond the
        // map's size sets no bit.
        if (i < record.logicalDrives.GetSize() * 8) {
            record.logicalDrives.GetData()[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
        }
        TakeArrayMap(record.data, LogicalDriveConfigDataDrives(bmic, config.dataBuffer));
        TakeArrayMap(record.spare, LogicalDriveConfigSpareDrives(bmic, config.dataBuffer));
        TakeArrayMap(record.activeSpare, ArrayStatusActiveSpares(bmic, status.dataBuffer));
        TakeArrayMap(record.failed, LogicalDriveStatusFailedDrives(bmic, status.dataBuffer));
        allData.Or(record.data);
        allSpares.Or(record.spare);
        allSpares.Or(record.activeSpare);

        record.transient = PhysicalDriveMap(&bmic);
        // The original configuration is read only when its flag bit says it exists; otherwise
        // transient stays the fresh map made just above.
        if (configAnswer.Bit8(kArrayFindConfigFlags, kArrayFindOriginalExists)) {
            ArraySenseOriginalConfiguration original(number);
            if (ExecuteCommand(original, bmic, result)) {
                TakeArrayMap(record.transient,
                             LogicalDriveConfigDataDrives(bmic, original.dataBuffer));
                // Keeps only original-configuration drives that are no longer data drives of this
                // logical drive.
                record.transient.AndNot(record.data);
            }
        }
        record.spareRebuildMode =
            record.spare.Count() != 0 &&
                    configAnswer.Bit8(kArrayFindConfigSpareFlags, kArrayFindRoamingBit)
                ? 1
                : 0;
        record.accelerated = bypassSupported && configAnswer.Bit8(kArrayFindConfigSpareFlags,
                                                                  kArrayFindAcceleratedBit);
        // byNumber stores the entry returned, which is the merged list record and not the local
        // copy.
        byNumber[number] = MergeArrayRecord(records, record, false);
    }
    // A failure in the scan returns before any array is published or any child is touched.
    if (!result.IsSuccess()) {
        return result;
    }

    // Arrays that lost their logical drives stay known by their drives,
    // unless a logical drive now uses them.
    Core::DeletedDeviceFinder finder(device.GetSharedThis());
    finder.AddCriterion(
        ArQM::ATTR_NAME_TYPE,
        Core::AttributeValue(std::string(Interface::ZivozudIzo::Array::ATTR_VALUE_TYPE_ARRAY)));
    const Core::DeviceList existing = finder.FindAll(Core::DeviceFinder::DIRECTION_DOWN);
    for (auto it = existing.Begin(); it != existing.End(); ++it) {
        auto* array = dynamic_cast<Schema::Array*>(it->get());
        // Only arrays with no logical drives left are restored. Their data and spare maps and
        // settings come from the deleted device, and the other maps are made fresh.
        if (array == nullptr || array->GetLogicalDriveMap().Count() != 0) {
            continue;
        }
        ArrayRecord record;
        record.logicalDrives = LogicalDriveMap(&bmic);
        record.transient = PhysicalDriveMap(&bmic);
        record.activeSpare = PhysicalDriveMap(&bmic);
        record.failed = PhysicalDriveMap(&bmic);
        record.data = array->GetDataDriveMap();
        record.spare = array->GetSpareDriveMap();
        record.spareRebuildMode = record.spare.Count() != 0 ? array->GetSpareRebuildMode() : 0;
        record.accelerated = array->IsAcceleratedIOPath();
        // An overlapping old array is dropped. A restored one gets no addresses, because only
        // byNumber entries receive them.
        MergeArrayRecord(records, record, true);
    }

    LogicalDeviceList logicalDevices(device);
    for (auto it = byNumber.begin(); it != byNumber.end(); ++it) {
        // A drive missing from LogicalDeviceList still adds a pair, with an empty address.
        auto entry = logicalDevices.Find(it->first);
        const std::string address =
            entry != logicalDevices.localDrives.End() ? entry->second : std::string();
        it->second->addresses.push_back(
            Common::pair<std::string, std::uint16_t>(address, it->first));
    }

    // An array's list holds the logical drives the controller reported for
    // it at the last visit. An array found again gets its new list when it
    // is published below; one the controller no longer reports may stay
    // (a re-enumeration that does not mark the controller's children keeps
    // it), but none of the logical drives it was found with may come back
    // from it.
    for (auto it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it) {
        if (auto* array = dynamic_cast<Schema::Array*>(it->get())) {
            array->ForgetLogicalDriveAddresses();
        }
    }

    // Array numbers follow list order: merged records in the order their first logical drive was
    // found, then restored arrays.
    std::uint16_t arrayNumber = 0;
    for (auto it = records.begin(); it != records.end(); ++it, ++arrayNumber) {
        // Done only here, once allData and allSpares hold every logical drive's drives, so a drive
        // used by any other array is never reported as transient.
        it->transient.AndNot(allData);
        it->transient.AndNot(allSpares);
        Core::DevicePublisher::PublishDevice(
            device,
            Common::shared_ptr<Core::Device>(new Schema::Array(
                arrayNumber, it->logicalDrives, it->data, it->transient, it->spare, it->activeSpare,
                it->failed, it->addresses, it->spareRebuildMode, it->accelerated)));
    }
    return result;
}

std::string DiscoverArray::GetOperationName() {
    // Taken from the ArrayController vocabulary, since this operation visits array controllers.
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_ARRAYS;
}

int DiscoverArray::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverArray::pFilterImpl() {
    class DiscoverArrayFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // The three checks run in order through FilterChain, and Result gives the chain's
            // outcome for the device.
            return FilterChain(device)
                .Then<FilterControllerStatusNoEncryptionLockoutCheck>()
                .Then([] { return FilterOFAStatus(0); })
                .Then<FilterControllerStatusHBAMode>()
                .Result();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverArrayFilter());
}

} // namespace Operations
