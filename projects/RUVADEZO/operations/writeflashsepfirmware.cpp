#include "projects/RUVADEZO/operations/writeflashsepfirmware.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/DeviceIo.h"
#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/COMMON/clock.h"
#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/list.h"
#include "projects/COMMON/stringutils.h"
#include "projects/COMMON/synchronization.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/driveflashsupport.h"
#include "projects/RUVADEZO/operations/sepflashsupport.h"
#include "projects/RUVADEZO/operations/sepflashthreadable.h"
#include "projects/RUVADEZO/operations/writeflasharraycontrollerfirmware.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace HB = Interface::ZivozudIzo::HostBusAdapter;
namespace SP = Interface::ZivozudIzo::SEP;
namespace SA = Interface::RuvadEzo::SEP;

using PauseSepBackgroundActivity = NoTransferControllerCommand<PauseBackgroundActivityTrait>;
using ResumeSepBackgroundActivity = NoTransferControllerCommand<ResumeBackgroundActivityTrait>;

// The wait for a reset SEP: a first pause, then rounds of a pause and a look.
constexpr std::uint32_t kSepResetPauseMs = 15000;
constexpr int kSepRediscoverRounds = 25;

void PublishSepFlashRefusal(Core::OperationReturn& result, const char* reason) {
    result.SetAttribute(
        Core::Attribute(QM::ATTR_NAME_STATUS, Core::AttributeValue(QM::ATTR_VALUE_STATUS_FAILED)));
    result.SetAttribute(
        Core::Attribute(QM::ATTR_NAME_OPERATION_FAILURE_REASON, Core::AttributeValue(reason)));
}

// The SEPs of one product below a controller: how many there are, and the
// unique ids of those that may be flashed, in the finder's order.
struct SepCapabilityProduct {
    std::size_t count = 0;
    std::vector<std::string> passingIds;
};

// The text a product id names the SEPs of a controller by when no product is
// chosen; it selects nothing.
constexpr const char kSepUnknownProduct[] = "UNKNOWN";

DriveFlash::CapabilityNode MakeSepChoiceClass(const char* name, const char* type,
                                              const char* cardinality) {
    return DriveFlash::CapabilityNode(new CapabilityClass(
        Core::AttributeValue(name), Core::AttributeValue(type), Core::AttributeValue(cardinality),
        Core::AttributeValue(QM::ATTR_VALUE_ACTION_ABSOLUTE),
        Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
}

// Releases an image read from a file when the visit ends, whatever the path.
struct SepFileImage {
    std::uint8_t* data = nullptr;
    ~SepFileImage() { delete[] data; }
};

} // namespace

WriteFlashSEPFirmware::WriteFlashSEPFirmware() : Core::DeviceOperation(7) {}

WriteFlashSEPFirmware::~WriteFlashSEPFirmware() = default;

namespace {

// SEPs of the reset group are flashed this many at a time unless the request
// says otherwise, and rest this long before their reset.
constexpr std::uint16_t kSepResetGroupBatch = 8;
constexpr std::uint32_t kSepResetGroupPauseMs = 2000;

// A SEP chosen by the controller visit, with what the operation thread
// worked out for it before any flash thread exists: the look-ups walk the
// tree, whose lock that thread holds while it waits for the flash threads.
struct SelectedSep {
    Common::shared_ptr<Core::Device> device;
    std::string productKey;
    bool flashable = false;
    bool atMinimum = false;
};
using SelectedSeps = std::vector<SelectedSep>;

// What the flash of the selected SEPs needs from the visit's arguments.
struct SepControllerRequest {
    bool parentIsHba = false;
    bool resetSep = true;
    bool disableHotplug = true;
    bool serial = true;
    std::string productKey = kSepUnknownProduct;
    SelectedSeps selection;
    std::uint16_t batchSize = 0;
    BMICDevice* bmic = nullptr;
    SCSIDevice* scsi = nullptr;
    const std::uint8_t* image = nullptr;
    std::int32_t imageSize = 0;
    bool hasRescanDelay = false;
    std::uint32_t rescanDelayMs = 0;
    bool skipScan = false;
};

using SepJobs = std::vector<std::unique_ptr<SEPFlashThreadable>>;

// Families whose driver finds the reset SEPs again without being asked to
// rescan.
const char* const kSepNoScanFamilies[] = {
    AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA,
    AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PASKOVANE,
    AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN,
    AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO,
    AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OEM1,
    AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA,
};

bool IsSepNoScanFamily(const std::string& family) {
    for (const char* each : kSepNoScanFamilies) {
        if (family == each)
            return true;
    }
    return false;
}

// A wait after a reset must fit the 32-bit milliseconds of the sleep.
constexpr std::uint64_t kSepMaxRescanDelaySeconds = 0xFFFFFFFFull / 1000;

Core::OperationReturn SepReturnList(const Common::list<Core::OperationReturn>& results) {
    Core::OperationReturn list(QM::ATTR_VALUE_STATUS_OPERATION_RETURN_LIST);
    list.SetAttribute(
        Core::Attribute(QM::ATTR_NAME_OPERATION_RETURN_LIST, Core::AttributeValue(results)));
    return list;
}

// The result of a selected SEP that got no flash job, so that a success
// never stands for SEPs that were left as they were.
Core::OperationReturn SepSkippedResult(const SelectedSep& sep, const char* reason) {
    Core::OperationReturn skipped(QM::ATTR_VALUE_STATUS_FAILED);
    skipped.SetAttribute(
        Core::Attribute(QM::ATTR_NAME_UNIQUE_ID,
                        Core::AttributeValue(sep.device->GetAttribute(QM::ATTR_NAME_UNIQUE_ID))));
    skipped.SetAttribute(
        Core::Attribute(QM::ATTR_NAME_OPERATION_FAILURE_REASON, Core::AttributeValue(reason)));
    return skipped;
}

void SendSepScan(SCSIDevice& scsi) {
    Common::DebugLog::Printf(2, "Scanning for the devices");
    CISSScan scan;
    Core::OperationReturn ignored(QM::ATTR_VALUE_STATUS_SUCCESS);
    publishCommandStatus(scan, scsi, ignored);
    Common::DebugLog::Printf(2, "Scan completed");
}

// The jobs one after the other on the operation's own thread; true when
// every job ended in success.
bool SerialSEPFlash(SepJobs& jobs, const FlashProductInfo& record, const std::string& productKey,
                    SCSIDevice& scsi, bool resetSep, bool behindArrayController, bool skipScan) {
    Common::DebugLog::Printf(2, "Serial flash started");
    // The reset of a SEP also weighs the latest failure of an earlier SEP of
    // the same run.
    Core::OperationReturn lastFailure(QM::ATTR_VALUE_STATUS_SUCCESS);
    bool ok = true;
    for (const std::unique_ptr<SEPFlashThreadable>& job : jobs) {
        job->PreFlash();
        job->Flash();
        if (!job->GetResult().IsSuccess()) {
            lastFailure = job->GetResult();
            ok = false;
        }
        if (productKey == kSepUnknownProduct || !resetSep ||
            !ShouldResetSEPsAfterFlash(record, lastFailure)) {
            job->PostFlash();
            continue;
        }
        if (IsSEPResetGroupKey(productKey))
            Common::Sleep(kSepResetGroupPauseMs);
        job->ResetSEP();
        job->PostFlash();
        Common::DebugLog::Printf(2, "Waiting for the SEP to come back online after reset");
        Common::Sleep(record.waitMs);
        if (behindArrayController) {
            if (!skipScan)
                SendSepScan(scsi);
            job->RediscoverSEP();
        }
        if (!job->GetResult().IsSuccess())
            ok = false;
    }
    return ok;
}

// The failing jobs' results, in job order.
Common::list<Core::OperationReturn> GatherSepFailures(const SepJobs& jobs) {
    Common::list<Core::OperationReturn> failures;
    for (const std::unique_ptr<SEPFlashThreadable>& job : jobs) {
        const Core::OperationReturn each = job->GetResult();
        if (!each.IsSuccess())
            failures.push_back(each);
    }
    return failures;
}

// Runs every job on a thread of its own, at most `batchSize` at once (0:
// all at once); each batch has ended before the next starts, and all have
// ended when this returns.
void RunSepJobsInBatches(SepJobs& jobs, std::uint16_t batchSize) {
    std::vector<std::unique_ptr<Common::Synchronization::Thread>> threads;
    Common::Synchronization::ThreadList batch;
    // The batch only borrows the threads: it is joined and emptied on every
    // way out before `threads` lets them go.
    // Each join waits on the jobs' device requests: the caller's tree lock is
    // let go of meanwhile (platform::AtDevice), as for a request of its own.
    struct BatchEnd {
        Common::Synchronization::ThreadList& list;
        ~BatchEnd() {
            const platform::AtDevice waiting;
            list.JoinAll();
            list.clear();
        }
    } batchEnd{batch};
    std::size_t i = 1;
    for (const std::unique_ptr<SEPFlashThreadable>& job : jobs) {
        threads.emplace_back(new Common::Synchronization::Thread);
        Common::Synchronization::Thread& thread = *threads.back();
        if (thread.Start(*job)) {
            batch.Add(&thread);
        } else {
            // Without a thread of its own the job runs here, so that its
            // result is its flash's and not the untouched success it starts
            // with.
            (*job)();
            job->Done();
        }
        if (batchSize != 0 && i % batchSize == 0) {
            const platform::AtDevice waiting;
            batch.JoinAll();
            batch.clear();
        }
        ++i;
    }
    const platform::AtDevice waiting;
    batch.JoinAll();
    batch.clear();
}

void FlashSEPsOfController(SepControllerRequest& request, Core::OperationReturn& result) {
    const bool behindArrayController = !request.parentIsHba;
    const bool known = request.productKey != kSepUnknownProduct;

    bool paused = false;
    if (result.IsSuccess() && known && behindArrayController && request.bmic != nullptr) {
        Common::DebugLog::Printf(2, "Issuing pause background activity");
        PauseSepBackgroundActivity pause(request.disableHotplug ? 1 : 0, 0);
        Core::OperationReturn ignored(QM::ATTR_VALUE_STATUS_SUCCESS);
        publishCommandStatus(pause, *request.bmic, ignored);
        Common::DebugLog::Printf(2, "Pause background activity completed");
        paused = true;
    }

    if (result.IsSuccess()) {
        FlashProductInfo record;
        record.mode = kSEPFlashModeEF;
        record.transferSize = 4096;
        record.waitMs = 20;
        record.resetOnFlashError = 0;
        record.boxOrder = 255;
        if (!request.selection.empty())
            LookupFlashProductInfo(request.selection.front().productKey, record);
        if (known) {
            if (request.hasRescanDelay)
                record.waitMs = request.rescanDelayMs;
            if (record.boxOrder > 1) {
                Core::DeviceList ordered;
                for (const SelectedSep& each : request.selection)
                    ordered.push_back(each.device);
                WriteFlashSEPFirmware::OrderSEPSelection(ordered, request.productKey);
                SelectedSeps reordered;
                for (const Common::shared_ptr<Core::Device>& device : ordered) {
                    for (const SelectedSep& each : request.selection) {
                        if (each.device.get() == device.get()) {
                            reordered.push_back(each);
                            break;
                        }
                    }
                }
                request.selection.swap(reordered);
            }
        }

        SepJobs jobs;
        Common::list<Core::OperationReturn> skipped;
        for (const SelectedSep& each : request.selection) {
            if (!each.flashable) {
                skipped.push_back(
                    SepSkippedResult(each, QM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE));
                continue;
            }
            if (!each.atMinimum) {
                skipped.push_back(SepSkippedResult(
                    each, QM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION));
                continue;
            }
            // Every job takes the first SEP's mode and piece size; the
            // selection holds SEPs of one product key only.
            switch (record.mode) {
            case kSEPFlashModeEF:
                jobs.emplace_back(new ModeEFSEPFlashThreadable(each.device, request.productKey,
                                                               request.image, request.imageSize,
                                                               behindArrayController));
                break;
            case kSEPFlashMode7:
                jobs.emplace_back(new Mode7SEPFlashThreadable(each.device, request.productKey,
                                                              request.image, request.imageSize,
                                                              behindArrayController));
                break;
            case kSEPFlashModeE:
                jobs.emplace_back(new ModeESEPFlashThreadable(
                    each.device, request.productKey, request.image, request.imageSize,
                    static_cast<std::int32_t>(record.transferSize), behindArrayController));
                break;
            default:
                skipped.push_back(SepSkippedResult(
                    each, QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED));
                break;
            }
        }

        const bool skipScan = request.skipScan;
        SCSIDevice& scsi = *request.scsi;
        if (request.serial) {
            if (!SerialSEPFlash(jobs, record, request.productKey, scsi, request.resetSep,
                                behindArrayController, skipScan)) {
                const Common::list<Core::OperationReturn> failures = GatherSepFailures(jobs);
                if (!failures.empty())
                    result = SepReturnList(failures);
            }
        } else {
            Common::DebugLog::Printf(2, "Parallel flash started");
            RunSepJobsInBatches(jobs, request.batchSize);
            // Every flash thread has ended: the results are read from here on.
            const Common::list<Core::OperationReturn> failures = GatherSepFailures(jobs);
            if (!failures.empty())
                result = SepReturnList(failures);
            if (known && request.resetSep && ShouldResetSEPsAfterFlash(record, result)) {
                if (IsSEPResetGroupKey(request.productKey))
                    Common::Sleep(kSepResetGroupPauseMs);
                for (const std::unique_ptr<SEPFlashThreadable>& job : jobs) {
                    job->ResetSEP();
                    job->PostFlash();
                }
                Common::DebugLog::Printf(2, "Waiting for the SEP to come back online after reset");
                Common::Sleep(record.waitMs);
                if (!skipScan)
                    SendSepScan(scsi);
                Common::list<Core::OperationReturn> afterReset;
                for (const std::unique_ptr<SEPFlashThreadable>& job : jobs) {
                    if (behindArrayController)
                        job->RediscoverSEP();
                    const Core::OperationReturn each = job->GetResult();
                    if (!each.IsSuccess())
                        afterReset.push_back(each);
                }
                if (!afterReset.empty())
                    result = SepReturnList(afterReset);
            } else if (record.mode == kSEPFlashModeEF) {
                // These jobs paused the adapter's activity before their
                // download and leave the resume to their caller.
                for (const std::unique_ptr<SEPFlashThreadable>& job : jobs)
                    job->PostFlash();
            }
        }

        // Added after the reset decision, which weighs the flashes only.
        if (!skipped.empty()) {
            Common::list<Core::OperationReturn> all;
            if (result.HasAttribute(QM::ATTR_NAME_OPERATION_RETURN_LIST))
                all = result.GetAttributeValue(QM::ATTR_NAME_OPERATION_RETURN_LIST)
                          .ToOperationReturnList();
            for (const Core::OperationReturn& each : skipped)
                all.push_back(each);
            result = SepReturnList(all);
        }
    }

    // Only a pause this visit sent is undone.
    if (paused) {
        Common::DebugLog::Printf(2, "Issuing resume background activity");
        ResumeSepBackgroundActivity resume(0, 0);
        Core::OperationReturn ignored(QM::ATTR_VALUE_STATUS_SUCCESS);
        publishCommandStatus(resume, *request.bmic, ignored);
        Common::DebugLog::Printf(2, "Resume background activity completed");
    }
}

// The SEP's sort key for the flash order: its attribute as an unsigned
// 16-bit decimal number.
std::uint16_t SepOrderKey(Core::Device& sep, const char* name) {
    std::uint16_t key = 0;
    Common::ParseInt16(key, sep.GetAttribute(name));
    return key;
}

bool EverySepHas(Core::DeviceList& seps, const char* name) {
    for (const Common::shared_ptr<Core::Device>& sep : seps) {
        if (!sep->HasAttribute(name))
            return false;
    }
    return true;
}

// Reads a text argument that must be decimal digits only and at most
// `maximum`.
bool ReadSepNumber(const Core::DeviceOperation& operation, const char* name, std::uint64_t maximum,
                   std::uint64_t& value) {
    return DriveFlash::ParseDecimal(operation.GetArgument(name), maximum, value);
}

void PublishSepArgumentInvalid(const char* name, Core::OperationReturn& result) {
    PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, name, result);
}

// How a controller visit names the SEPs to flash, and the image it flashes.
struct SepControllerArguments {
    bool hasUniqueId = false;
    bool byProduct = false;
    std::string productId;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
};

// The arguments of a controller visit, checked before anything is sent: the
// download command refuses an image it cannot describe without a status of
// its own, and a wait or batch size that wraps would flash or wait other
// than asked. The flash switches go into `request`.
SepControllerArguments ReadSepControllerArguments(Core::DeviceOperation& operation,
                                                  SepControllerRequest& request,
                                                  Core::OperationReturn& result) {
    SepControllerArguments args;
    args.hasUniqueId = operation.HasArgument(QM::ATTR_NAME_UNIQUE_ID);
    const bool hasProductId = operation.HasArgument(SP::ATTR_NAME_PRODUCT_ID);
    args.productId = operation.GetArgument(SP::ATTR_NAME_PRODUCT_ID);
    args.byProduct = hasProductId && args.productId != kSepUnknownProduct;
    if (!operation.HasArgument(SA::ATTR_NAME_BUFFER_ADDRESS))
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, SA::ATTR_NAME_BUFFER_ADDRESS,
                              result);
    if (!operation.HasArgument(SA::ATTR_NAME_BUFFER_SIZE))
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, SA::ATTR_NAME_BUFFER_SIZE,
                              result);
    if (!args.hasUniqueId && !hasProductId)
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, SP::ATTR_NAME_PRODUCT_ID,
                              result);
    if (!args.byProduct && !args.hasUniqueId)
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, QM::ATTR_NAME_UNIQUE_ID,
                              result);
    if (args.hasUniqueId && args.byProduct) {
        result = Core::OperationReturn(QM::ATTR_VALUE_STATUS_FAILURE);
        result.SetAttribute(Core::Attribute(
            QM::ATTR_NAME_OPERATION_FAILURE_REASON,
            Core::AttributeValue(
                SA::ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_ARGUMENT_COMBINATION)));
    }

    if (result.IsSuccess()) {
        std::uint64_t batch = 0;
        std::uint64_t delay = 0;
        if (!ReadSepNumber(operation, SA::ATTR_NAME_BUFFER_ADDRESS,
                           std::numeric_limits<std::uintptr_t>::max(), args.address) ||
            args.address == 0) {
            PublishSepArgumentInvalid(SA::ATTR_NAME_BUFFER_ADDRESS, result);
        } else if (!ReadSepNumber(operation, SA::ATTR_NAME_BUFFER_SIZE, ScsiCdb::kMax24,
                                  args.size) ||
                   args.size == 0) {
            PublishSepArgumentInvalid(SA::ATTR_NAME_BUFFER_SIZE, result);
        } else if (operation.HasArgument(SA::ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE) &&
                   !ReadSepNumber(operation, SA::ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE, 0xFFFF,
                                  batch)) {
            PublishSepArgumentInvalid(SA::ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE, result);
        } else if (operation.HasArgument(SA::ATTR_NAME_RESCAN_DELAY) &&
                   !ReadSepNumber(operation, SA::ATTR_NAME_RESCAN_DELAY, kSepMaxRescanDelaySeconds,
                                  delay)) {
            PublishSepArgumentInvalid(SA::ATTR_NAME_RESCAN_DELAY, result);
        }
        request.batchSize = static_cast<std::uint16_t>(batch);
        request.hasRescanDelay = operation.HasArgument(SA::ATTR_NAME_RESCAN_DELAY);
        request.rescanDelayMs = static_cast<std::uint32_t>(delay * 1000);
    }

    request.resetSep =
        !operation.HasArgument(SA::ATTR_NAME_RESET_SEP) ||
        operation.IsArgumentValue(SA::ATTR_NAME_RESET_SEP, SA::ATTR_VALUE_RESET_SEP_TRUE);
    request.disableHotplug = !operation.HasArgument(SA::ATTR_NAME_DISABLE_HOTPLUG_EVENTS) ||
                             operation.IsArgumentValue(SA::ATTR_NAME_DISABLE_HOTPLUG_EVENTS,
                                                       SA::ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE);
    request.serial =
        !operation.IsArgumentValue(SA::ATTR_NAME_FLASH_TYPE, SA::ATTR_VALUE_FLASH_TYPE_PARALLEL);
    return args;
}

// The image's place and length in the buffer variant, checked before anything
// is sent: the download command refuses them without a status of its own,
// which would read as a success with nothing sent.
bool ReadSepBufferArguments(const Core::DeviceOperation& operation, std::uint64_t& address,
                            std::uint64_t& size, Core::OperationReturn& result) {
    if (!DriveFlash::ParseDecimal(operation.GetArgument(SA::ATTR_NAME_BUFFER_ADDRESS),
                                  std::numeric_limits<std::uintptr_t>::max(), address) ||
        address == 0) {
        PublishSepArgumentInvalid(SA::ATTR_NAME_BUFFER_ADDRESS, result);
        return false;
    }
    if (!DriveFlash::ParseDecimal(operation.GetArgument(SA::ATTR_NAME_BUFFER_SIZE), ScsiCdb::kMax24,
                                  size) ||
        size == 0) {
        PublishSepArgumentInvalid(SA::ATTR_NAME_BUFFER_SIZE, result);
        return false;
    }
    return true;
}

// A SEP that may not be flashed is refused before the controller is paused,
// so that nothing at all reaches the devices. `productKey` and `info` get
// the product and its flash rules.
bool CheckSepCanBeFlashed(const Common::shared_ptr<Core::Device>& sep, std::string& productKey,
                          FlashProductInfo& info, Core::OperationReturn& result) {
    if (!IsFlashableSEPProduct(sep)) {
        PublishSepFlashRefusal(result, QM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE);
        return false;
    }
    if (!IsSEPFirmwareAtMinimum(sep)) {
        PublishSepFlashRefusal(
            result, QM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION);
        return false;
    }
    productKey = GetSEPFlashProductKey(sep);
    info.mode = kSEPFlashModeEF;
    info.transferSize = 4096;
    LookupFlashProductInfo(productKey, info);
    if (info.mode != kSEPFlashMode7 && info.mode != kSEPFlashModeE &&
        info.mode != kSEPFlashModeEF) {
        PublishSepFlashRefusal(result, QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED);
        return false;
    }
    return true;
}

// The flash of one SEP in mode EF; the reset, when asked for, follows a
// success or a device flash error, and the SEP is then looked for again.
Core::OperationReturn FlashSepModeEF(const Common::shared_ptr<Core::Device>& sep,
                                     const std::string& productKey, const std::uint8_t* image,
                                     std::int32_t imageSize, bool parentIsHba, bool resetSep) {
    ModeEFSEPFlashThreadable job(sep, productKey, image, imageSize, !parentIsHba);
    job.PreFlash();
    job.Flash();
    Core::OperationReturn result = job.GetResult();
    if (resetSep) {
        const auto flashError = [&result] {
            return result.HasAttributeValue(QM::ATTR_NAME_STATUS,
                                            QM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
        };
        if (result.IsSuccess() || flashError()) {
            job.ResetSEP();
            result = job.GetResult();
        }
        if ((!parentIsHba && result.IsSuccess()) || flashError()) {
            Common::DebugLog::Printf(2, "Waiting for the SEP to come back online after reset");
            Common::Sleep(kSepResetPauseMs);
            bool found = false;
            for (int round = 0; round < kSepRediscoverRounds && !found; ++round) {
                Common::Sleep(kSepResetPauseMs);
                found = job.RediscoverSEP();
            }
            if (!found) {
                Common::DebugLog::Printf(2,
                                         "WARNING: Device did not answer ping after 375 seconds!");
            }
            result = job.GetResult();
        }
    }
    job.PostFlash();
    return result;
}

// The flash of one SEP by its product's mode.
Core::OperationReturn FlashOneSep(const Common::shared_ptr<Core::Device>& sep,
                                  const std::string& productKey, const FlashProductInfo& info,
                                  const std::uint8_t* image, std::int32_t imageSize,
                                  bool parentIsHba, bool resetSep) {
    const bool behindArrayController = !parentIsHba;
    if (info.mode == kSEPFlashModeEF) {
        return FlashSepModeEF(sep, productKey, image, imageSize, parentIsHba, resetSep);
    }
    if (info.mode == kSEPFlashMode7) {
        Mode7SEPFlashThreadable job(sep, productKey, image, imageSize, behindArrayController);
        job.PreFlash();
        job.Flash();
        job.PostFlash();
        return job.GetResult();
    }
    ModeESEPFlashThreadable job(sep, productKey, image, imageSize,
                                static_cast<std::int32_t>(info.transferSize),
                                behindArrayController);
    job.PreFlash();
    job.Flash();
    job.PostFlash();
    return job.GetResult();
}

void SelectSep(SepControllerRequest& request, const Common::shared_ptr<Core::Device>& sep,
               const SEPFlashCheck& check) {
    SelectedSep chosen;
    chosen.device = sep;
    chosen.productKey = check.productKey;
    chosen.flashable = check.flashable;
    chosen.atMinimum = check.atMinimum;
    request.selection.push_back(chosen);
    request.productKey = check.productKey;
}

// The SEPs below `self` that the arguments name, by product or by unique
// id, into the request; none when anything is wrong with them.
void SelectControllerSeps(Core::DeviceOperation& operation,
                          const Common::shared_ptr<Core::Device>& self,
                          const SepControllerArguments& args, SepControllerRequest& request,
                          Core::OperationReturn& result) {
    if (result.IsSuccess()) {
        if (args.byProduct) {
            Core::DeviceFinder finder(self);
            finder.AddCriterion(QM::ATTR_NAME_TYPE,
                                Core::AttributeValue(std::string(SP::ATTR_VALUE_TYPE_SEP)));
            for (const Common::shared_ptr<Core::Device>& sep :
                 finder.FindAll(Core::DeviceFinder::DIRECTION_DOWN)) {
                const SEPFlashCheck check = CheckSEPForFlash(sep);
                if (sep->GetAttribute(SP::ATTR_NAME_PRODUCT_ID) == args.productId ||
                    check.productKey == args.productId)
                    SelectSep(request, sep, check);
            }
            // The product is the first selected SEP's.
            if (!request.selection.empty())
                request.productKey = request.selection.front().productKey;
        } else if (args.hasUniqueId) {
            for (auto it = operation.ArgumentsBegin();
                 it != operation.ArgumentsEnd() && result.IsSuccess(); ++it) {
                if (it->first != Core::DeviceOperation::ACTION_VALUE ||
                    it->second.first != QM::ATTR_NAME_UNIQUE_ID)
                    continue;
                Core::DeviceFinder finder(self);
                finder.AddCriterion(QM::ATTR_NAME_TYPE,
                                    Core::AttributeValue(std::string(SP::ATTR_VALUE_TYPE_SEP)));
                finder.AddCriterion(QM::ATTR_NAME_UNIQUE_ID,
                                    Core::AttributeValue(it->second.second.ToString()));
                const Common::shared_ptr<Core::Device> sep =
                    finder.FindFirst(Core::DeviceFinder::DIRECTION_DOWN);
                if (sep)
                    SelectSep(request, sep, CheckSEPForFlash(sep));
                else
                    PublishSepArgumentInvalid(QM::ATTR_NAME_UNIQUE_ID, result);
            }
        }
    }
    // Nothing selected: there is no product whose flash rules would apply,
    // and a success would claim a flash that never happened.
    if (result.IsSuccess() && request.selection.empty())
        PublishSepArgumentInvalid(
            args.byProduct ? SP::ATTR_NAME_PRODUCT_ID : QM::ATTR_NAME_UNIQUE_ID, result);
    // One flash takes one product's mode, piece size and reset rules: SEPs
    // of other products would be flashed by the wrong ones.
    if (result.IsSuccess()) {
        for (const SelectedSep& each : request.selection) {
            if (each.productKey != request.selection.front().productKey) {
                result = Core::OperationReturn(QM::ATTR_VALUE_STATUS_FAILURE);
                result.SetAttribute(Core::Attribute(
                    QM::ATTR_NAME_OPERATION_FAILURE_REASON,
                    Core::AttributeValue(
                        SA::ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_ARGUMENT_COMBINATION)));
                break;
            }
        }
    }
    if (!result.IsSuccess()) {
        // Nothing was selected that could be flashed.
        request.productKey = kSepUnknownProduct;
        request.selection.clear();
    }
}

} // namespace

void WriteFlashSEPFirmware::OrderSEPSelection(Core::DeviceList& seps,
                                              const std::string& productKey) {
    const char* name = nullptr;
    bool ascending = false;
    if (IsSEPSwitchGroupKey(productKey)) {
        name = SP::ATTR_NAME_DEVICE_NUMBER;
        ascending = true;
    } else if (EverySepHas(seps, SP::ATTR_NAME_ACTIVE_PATH_BOX)) {
        name = SP::ATTR_NAME_ACTIVE_PATH_BOX;
    } else if (EverySepHas(seps, SP::ATTR_NAME_BOX)) {
        name = SP::ATTR_NAME_BOX;
    } else {
        return;
    }
    std::vector<std::pair<std::uint16_t, Common::shared_ptr<Core::Device>>> keyed;
    for (const Common::shared_ptr<Core::Device>& sep : seps)
        keyed.emplace_back(SepOrderKey(*sep, name), sep);
    // Neighbour exchange: a pair is exchanged unless it is already strictly
    // in order, so SEPs with equal keys change places too.
    const std::size_t n = keyed.size();
    for (std::size_t pass = n; pass > 1; --pass) {
        for (std::size_t j = 0; j + 1 < pass; ++j) {
            const std::uint16_t earlier = keyed[j].first;
            const std::uint16_t later = keyed[j + 1].first;
            const bool inOrder = ascending ? earlier < later : earlier > later;
            if (!inOrder)
                std::swap(keyed[j], keyed[j + 1]);
        }
    }
    seps.clear();
    for (const auto& each : keyed)
        seps.push_back(each.second);
}

Core::OperationReturn WriteFlashSEPFirmware::visit(Schema::ArrayController& device) {
    return VisitController(device, &device, device);
}

Core::OperationReturn WriteFlashSEPFirmware::visit(Schema::HostBusAdapter& device) {
    return VisitController(device, nullptr, device);
}

Core::OperationReturn WriteFlashSEPFirmware::VisitController(Core::Device& device, BMICDevice* bmic,
                                                             SCSIDevice& scsi) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    const Common::shared_ptr<Core::Device> self = DriveFlash::SharedDevice(device);
    const Common::shared_ptr<Core::Device> parent = FindParentController(self);
    SepControllerRequest request;
    request.parentIsHba =
        parent && parent->HasAttributeValue(QM::ATTR_NAME_TYPE, HB::ATTR_VALUE_TYPE_HBA);
    request.bmic = bmic;
    request.scsi = &scsi;

    const SepControllerArguments args = ReadSepControllerArguments(*this, request, result);
    SelectControllerSeps(*this, self, args, request, result);

    if (HasArgument(SA::ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE)) {
        // As read with the other arguments.
    } else if (IsSEPResetGroupKey(request.productKey)) {
        request.batchSize = kSepResetGroupBatch;
    } else {
        request.batchSize = static_cast<std::uint16_t>(request.selection.size());
    }

    request.image =
        reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(args.address));
    request.imageSize = static_cast<std::int32_t>(args.size);
    request.skipScan =
        request.parentIsHba ||
        IsSepNoScanFamily(device.GetAttribute(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY));
    FlashSEPsOfController(request, result);
    return result;
}

Core::OperationReturn WriteFlashSEPFirmware::visit(Schema::SEP& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    const Common::shared_ptr<Core::Device> sep = DriveFlash::SharedDevice(device);

    const bool bufferVariant =
        HasArgument(SA::ATTR_NAME_BUFFER_ADDRESS) && HasArgument(SA::ATTR_NAME_BUFFER_SIZE);
    if (!bufferVariant && !HasArgument(SA::ATTR_NAME_FIRMWARE_FILE_NAME)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
                              SA::ATTR_NAME_FIRMWARE_FILE_NAME, result);
        return result;
    }
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    if (bufferVariant && !ReadSepBufferArguments(*this, address, size, result)) {
        return result;
    }
    std::string productKey;
    FlashProductInfo info;
    if (!CheckSepCanBeFlashed(sep, productKey, info, result)) {
        return result;
    }

    const Common::shared_ptr<Core::Device> parent = FindParentController(sep);
    const bool parentIsHba =
        parent && parent->HasAttributeValue(QM::ATTR_NAME_TYPE, HB::ATTR_VALUE_TYPE_HBA);
    const bool resetSep = !HasArgument(SA::ATTR_NAME_RESET_SEP) ||
                          IsArgumentValue(SA::ATTR_NAME_RESET_SEP, SA::ATTR_VALUE_RESET_SEP_TRUE);
    const bool disableHotplug = !HasArgument(SA::ATTR_NAME_DISABLE_HOTPLUG_EVENTS) ||
                                IsArgumentValue(SA::ATTR_NAME_DISABLE_HOTPLUG_EVENTS,
                                                SA::ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE);

    BMICDevice& controllerAccess = device;
    bool paused = false;
    if (!parentIsHba) {
        Common::DebugLog::Printf(2, "Issuing pause background activity");
        PauseSepBackgroundActivity pause(disableHotplug ? 1 : 0, 0);
        Core::OperationReturn ignored(QM::ATTR_VALUE_STATUS_SUCCESS);
        publishCommandStatus(pause, controllerAccess, ignored);
        Common::DebugLog::Printf(2, "Pause background activity completed");
        paused = true;
    }

    const std::uint8_t* image =
        reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
    SepFileImage fileImage;
    if (!bufferVariant) {
        std::uint32_t fileSize = 0;
        ReadFirmwareFile(GetArgument(SA::ATTR_NAME_FIRMWARE_FILE_NAME), fileSize, fileImage.data,
                         result);
        if (result.IsSuccess() && (fileSize == 0 || fileSize > ScsiCdb::kMax24)) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
                                  SA::ATTR_NAME_FIRMWARE_FILE_NAME, result);
        }
        image = fileImage.data;
        size = fileSize;
    }

    if (result.IsSuccess()) {
        Common::DebugLog::Printf(2, "Flash started");
        result = FlashOneSep(sep, productKey, info, image, static_cast<std::int32_t>(size),
                             parentIsHba, resetSep);
    }

    // The pause is never left in place, whatever became of the flash.
    if (paused) {
        Common::DebugLog::Printf(2, "Issuing resume background activity");
        ResumeSepBackgroundActivity resume(0, 0);
        Core::OperationReturn ignored(QM::ATTR_VALUE_STATUS_SUCCESS);
        publishCommandStatus(resume, controllerAccess, ignored);
        Common::DebugLog::Printf(2, "Resume background activity completed");
    }
    return result;
}

void WriteFlashSEPFirmware::AddProductCapabilities(Core::Capability& node,
                                                   const std::string& productKey,
                                                   bool isArrayController) {
    if (!IsSEPResetGroupKey(productKey))
        return;
    using DriveFlash::MakeClass;
    using DriveFlash::MakeInstance;
    DriveFlash::CapabilityNode reset =
        MakeClass(SA::ATTR_NAME_RESET_SEP, QM::ATTR_VALUE_INSTANCE_TYPE_STRING,
                  QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    reset->AddCapability(
        MakeInstance(Core::AttributeValue(SA::ATTR_VALUE_RESET_SEP_TRUE), false, false));
    reset->AddCapability(
        MakeInstance(Core::AttributeValue(SA::ATTR_VALUE_RESET_SEP_FALSE), true, false));
    node.AddCapability(reset);
    if (!isArrayController)
        return;
    DriveFlash::CapabilityNode hotplug =
        MakeClass(SA::ATTR_NAME_DISABLE_HOTPLUG_EVENTS, QM::ATTR_VALUE_INSTANCE_TYPE_STRING,
                  QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    hotplug->AddCapability(MakeInstance(
        Core::AttributeValue(SA::ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE), true, false));
    hotplug->AddCapability(MakeInstance(
        Core::AttributeValue(SA::ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE), false, false));
    node.AddCapability(hotplug);
}

Common::shared_ptr<Core::Capability>
WriteFlashSEPFirmware::GetCapabilities(Common::shared_ptr<Core::Device> device) {
    if (!device)
        return Core::DeviceOperation::GetCapabilities(device);
    const bool isSep = device->HasAttributeValue(QM::ATTR_NAME_TYPE, SP::ATTR_VALUE_TYPE_SEP);
    const bool isController =
        device->HasAttributeValue(QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER) ||
        device->HasAttributeValue(QM::ATTR_NAME_TYPE, HB::ATTR_VALUE_TYPE_HBA);
    if (!isSep && !isController)
        return Core::DeviceOperation::GetCapabilities(device);
    using DriveFlash::MakeClass;
    using DriveFlash::MakeInstance;
    const Common::shared_ptr<Core::Device> parent = FindParentController(device);
    const bool isArrayController =
        parent &&
        parent->HasAttributeValue(QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
    DriveFlash::CapabilityNode file =
        MakeClass(SA::ATTR_NAME_FIRMWARE_FILE_NAME, QM::ATTR_VALUE_INSTANCE_TYPE_FILE,
                  QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
    file->AddCapability(MakeInstance(Core::AttributeValue(""), true, false));
    DriveFlash::CapabilityNode root(new Core::Capability());
    if (isSep) {
        root->AddCapability(file);
        AddProductCapabilities(*root, GetSEPFlashProductKey(device), isArrayController);
        return root;
    }

    DriveFlash::CapabilityNode products =
        MakeSepChoiceClass(SP::ATTR_NAME_PRODUCT_ID, QM::ATTR_VALUE_INSTANCE_TYPE_STRING,
                           QM::ATTR_VALUE_CARDINALITY_SINGLE);
    DriveFlash::CapabilityNode uniqueIds =
        MakeSepChoiceClass(QM::ATTR_NAME_UNIQUE_ID, QM::ATTR_VALUE_INSTANCE_TYPE_DEVICE,
                           QM::ATTR_VALUE_CARDINALITY_MULTIPLE);
    // Each SEP's product and checks are worked out once and grouped by
    // product: the canonical product id walks the tree, and a controller with
    // many SEPs of many products would otherwise pay for every pair.
    Core::DeviceFinder finder(device);
    finder.AddCriterion(QM::ATTR_NAME_TYPE,
                        Core::AttributeValue(std::string(SP::ATTR_VALUE_TYPE_SEP)));
    const Core::DeviceList seps = finder.FindAll(Core::DeviceFinder::DIRECTION_DOWN);
    std::map<std::string, SepCapabilityProduct> byProduct;
    for (const Common::shared_ptr<Core::Device>& sep : seps) {
        const SEPFlashCheck check = CheckSEPForFlash(sep);
        SepCapabilityProduct& product = byProduct[check.canonicalProductId];
        ++product.count;
        if (check.Passes())
            product.passingIds.push_back(sep->GetAttribute(QM::ATTR_NAME_UNIQUE_ID));
    }
    std::size_t total = 0;
    for (const auto& entry : byProduct) {
        const SepCapabilityProduct& product = entry.second;
        for (const std::string& id : product.passingIds)
            uniqueIds->AddCapability(MakeInstance(Core::AttributeValue(id), false, false));
        // A product is offered only when all its SEPs may be flashed: choosing
        // it must not pick up one that may not.
        if (!product.passingIds.empty() && product.passingIds.size() == product.count) {
            DriveFlash::CapabilityNode instance =
                MakeInstance(Core::AttributeValue(entry.first), false, false);
            AddProductCapabilities(*instance, entry.first, isArrayController);
            products->AddCapability(instance);
        }
        total += product.passingIds.size();
    }
    const bool anyProduct = products->ChildrenBegin() != products->ChildrenEnd();
    const bool anySep = uniqueIds->ChildrenBegin() != uniqueIds->ChildrenEnd();
    if (anyProduct) {
        products->AddCapability(
            MakeInstance(Core::AttributeValue(kSepUnknownProduct), false, false));
        root->AddCapability(products);
    }
    if (anySep)
        root->AddCapability(uniqueIds);
    if (!anyProduct && !anySep)
        return root;
    root->AddCapability(file);

    DriveFlash::CapabilityNode batch =
        MakeClass(SA::ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC,
                  QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
    DriveFlash::PublishMaximum(*batch, Common::ToString(static_cast<unsigned long long>(total)));
    batch->SetAttribute(
        Core::Attribute(QM::ATTR_NAME_MINIMUM_VALUE, Core::AttributeValue(std::string("0"))));
    batch->AddCapability(MakeInstance(Core::AttributeValue(std::uint16_t(0)), true, false));
    root->AddCapability(batch);

    DriveFlash::CapabilityNode flashType =
        MakeClass(SA::ATTR_NAME_FLASH_TYPE, QM::ATTR_VALUE_INSTANCE_TYPE_STRING,
                  QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    flashType->AddCapability(
        MakeInstance(Core::AttributeValue(SA::ATTR_VALUE_FLASH_TYPE_SERIAL), true, true));
    flashType->AddCapability(
        MakeInstance(Core::AttributeValue(SA::ATTR_VALUE_FLASH_TYPE_PARALLEL), false, false));
    root->AddCapability(flashType);
    return root;
}

std::string WriteFlashSEPFirmware::GetOperationName() {
    return Interface::RuvadEzo::SEP::OPERATION_WRITE_FLASH_SEP_FIRMWARE;
}

int WriteFlashSEPFirmware::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashSEPFirmware::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashSEPFirmwareFilter());
}

} // namespace Operations
