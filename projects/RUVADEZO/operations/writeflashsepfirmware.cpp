#include "projects/RUVADEZO/operations/writeflashsepfirmware.h"

#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/COMMON/clock.h"
#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/driveflashsupport.h"
#include "projects/RUVADEZO/operations/sepflashsupport.h"
#include "projects/RUVADEZO/operations/sepflashthreadable.h"
#include "projects/RUVADEZO/operations/writeflasharraycontrollerfirmware.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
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

Core::OperationReturn WriteFlashSEPFirmware::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn WriteFlashSEPFirmware::visit(Schema::HostBusAdapter& /*device*/) {
    return NotSupportedYet();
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
    // The image's place and length are checked before anything is sent: the
    // download command refuses them without a status of its own, which would
    // read as a success with nothing sent.
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    if (bufferVariant) {
        if (!DriveFlash::ParseDecimal(GetArgument(SA::ATTR_NAME_BUFFER_ADDRESS),
                                      std::numeric_limits<std::uintptr_t>::max(), address) ||
            address == 0) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
                                  SA::ATTR_NAME_BUFFER_ADDRESS, result);
            return result;
        }
        if (!DriveFlash::ParseDecimal(GetArgument(SA::ATTR_NAME_BUFFER_SIZE), ScsiCdb::kMax24,
                                      size) ||
            size == 0) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, SA::ATTR_NAME_BUFFER_SIZE,
                                  result);
            return result;
        }
    }

    // A SEP that may not be flashed is refused before the controller is
    // paused, so that nothing at all reaches the devices.
    if (!IsFlashableSEPProduct(sep)) {
        PublishSepFlashRefusal(result, QM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE);
        return result;
    }
    if (!IsSEPFirmwareAtMinimum(sep)) {
        PublishSepFlashRefusal(
            result, QM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION);
        return result;
    }
    const std::string productKey = GetSEPFlashProductKey(sep);
    FlashProductInfo info;
    info.mode = kSEPFlashModeEF;
    info.transferSize = 4096;
    LookupFlashProductInfo(productKey, info);
    if (info.mode != kSEPFlashMode7 && info.mode != kSEPFlashModeE &&
        info.mode != kSEPFlashModeEF) {
        PublishSepFlashRefusal(result, QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED);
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
        const bool behindArrayController = !parentIsHba;
        const std::int32_t imageSize = static_cast<std::int32_t>(size);
        if (info.mode == kSEPFlashModeEF) {
            ModeEFSEPFlashThreadable job(sep, productKey, image, imageSize, behindArrayController);
            job.PreFlash();
            job.Flash();
            result = job.GetResult();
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
                    Common::DebugLog::Printf(2,
                                             "Waiting for the SEP to come back online after reset");
                    Common::Sleep(kSepResetPauseMs);
                    bool found = false;
                    for (int round = 0; round < kSepRediscoverRounds && !found; ++round) {
                        Common::Sleep(kSepResetPauseMs);
                        found = job.RediscoverSEP();
                    }
                    if (!found) {
                        Common::DebugLog::Printf(
                            2, "WARNING: Device did not answer ping after 375 seconds!");
                    }
                    result = job.GetResult();
                }
            }
            job.PostFlash();
        } else if (info.mode == kSEPFlashMode7) {
            Mode7SEPFlashThreadable job(sep, productKey, image, imageSize, behindArrayController);
            job.PreFlash();
            job.Flash();
            job.PostFlash();
            result = job.GetResult();
        } else {
            ModeESEPFlashThreadable job(sep, productKey, image, imageSize,
                                        static_cast<std::int32_t>(info.transferSize),
                                        behindArrayController);
            job.PreFlash();
            job.Flash();
            job.PostFlash();
            result = job.GetResult();
        }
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
