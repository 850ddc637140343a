/*
 * Reads the controller's deferred-update record for one physical drive into a memory buffer whose
 * address and size come in as arguments. visit checks that both arguments are present and well
 * formed and looks up the drive's number. It then sends a sense command built from that number
 * through the drive's BMIC interface and copies the reply into the buffer. The capability, name,
 * category and filter methods describe the operation to the framework, and availability is decided
 * by the shared deferred-update sense filter.
 */
#include "projects/RUVADEZO/operations/sensedeferredupdate.h"

#include <cstring>
#include <limits>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/deferredupdatesupport.h"
#include "projects/RUVADEZO/operations/driveflashsupport.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace RP = Interface::RuvadEzo::PhysicalDrive;

using SenseDeferredStatusCommand = SenseControllerCommand<SenseDeferredUpdateStatusTrait>;

} // namespace

SenseDeferredUpdate::SenseDeferredUpdate() : Core::DeviceOperation(7) {}

SenseDeferredUpdate::~SenseDeferredUpdate() = default;

Core::OperationReturn SenseDeferredUpdate::visit(Schema::PhysicalDrive& device) {
    // Starts as success, and each missing argument publishes its own status into this same result,
    // so a call missing both arguments reports both before returning.
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    if (!HasArgument(RP::ATTR_NAME_BUFFER_ADDRESS)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, RP::ATTR_NAME_BUFFER_ADDRESS,
                              result);
    }
    if (!HasArgument(RP::ATTR_NAME_BUFFER_SIZE)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, RP::ATTR_NAME_BUFFER_SIZE,
                              result);
    }
    if (!result.IsSuccess()) {
        return result;
    }
    // Texts that would wrap are refused: the record is written where the
    // address says, so a wrapped one writes into some other memory. Blanks
    // around the size change nothing and are let pass.
    std::uint64_t size = 0;
    // The size must parse as a decimal no larger than 0xFFFFFFFF and then equal kRecordSize
    // exactly, so 100 or 200 are refused just as unreadable text is.
    if (!DriveFlash::ParseDecimal(Common::Trim(GetArgument(RP::ATTR_NAME_BUFFER_SIZE)), 0xFFFFFFFFu,
                                  size) ||
        size != kRecordSize) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, RP::ATTR_NAME_BUFFER_SIZE,
                              result);
        return result;
    }
    std::uint64_t address = 0;
    // The address is bounded by the largest uintptr_t, so it fits a pointer on this platform, and
    // zero is refused; unlike the size, it is not trimmed first.
    if (!DriveFlash::ParseDecimal(GetArgument(RP::ATTR_NAME_BUFFER_ADDRESS),
                                  std::numeric_limits<std::uintptr_t>::max(), address) ||
        address == 0) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, RP::ATTR_NAME_BUFFER_ADDRESS,
                              result);
        return result;
    }
    // Without its number the record read would be another drive's.
    std::uint16_t number = 0;
    // A drive without a number ends in plain failure with no argument status, since the arguments
    // themselves were accepted.
    if (!DeferredUpdate::DriveNumber(device, number)) {
        return Core::OperationReturn(QM::ATTR_VALUE_STATUS_FAILURE);
    }
    // Splits the number across two fields: its low byte goes into the top byte of the first and
    // its high byte into the second, so drive 0x0203 gives 0x03000000 and 0x02.
    SenseDeferredStatusCommand command(static_cast<std::uint32_t>(number & 0xFF) << 24,
                                       static_cast<std::uint8_t>(number >> 8), 0);
    BMICDevice& bmic = device;
    // The buffer is written only when publishCommandStatus reports a pass; otherwise the memory at
    // the address is left as it was.
    if (publishCommandStatus(command, bmic, result)) {
        const std::size_t have = command.dataBuffer.Size();
        auto* destination = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
        // Zeroing first means a short reply leaves the tail at zero. For example, 100 returned
        // bytes fill bytes 0 to 99 while bytes 100 to 155 stay zero, and a longer reply is cut at
        // 156.
        std::memset(destination, 0, kRecordSize);
        std::memcpy(destination, command.dataBuffer.Bytes(),
                    have < kRecordSize ? have : kRecordSize);
    }
    return result;
}

// Publishes the two arguments visit needs as numeric classes with an open range, each holding one
// instance with an empty value. The device is not consulted, so every drive gets the same tree.
Common::shared_ptr<Core::Capability>
SenseDeferredUpdate::GetCapabilities(Common::shared_ptr<Core::Device> /*device*/) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    for (const char* name : {RP::ATTR_NAME_BUFFER_ADDRESS, RP::ATTR_NAME_BUFFER_SIZE}) {
        Common::shared_ptr<Core::Capability> node = DriveFlash::MakeClass(
            name, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC, QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
        node->AddCapability(DriveFlash::MakeInstance(Core::AttributeValue(""), false, false));
        root->AddCapability(node);
    }
    return root;
}

std::string SenseDeferredUpdate::GetOperationName() {
    return RP::OPERATION_SENSE_DEFERRED_UPDATE_STATUS;
}

int SenseDeferredUpdate::GetCategory() {
    return CATEGORY_READ;
}

// The filter class is local and holds no state; each call returns a new one that defers entirely
// to DeferredUpdate::EvaluateSenseFilter.
Common::shared_ptr<Core::Filter> SenseDeferredUpdate::pFilterImpl() {
    class SenseDeferredUpdateFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            return DeferredUpdate::EvaluateSenseFilter(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new SenseDeferredUpdateFilter());
}

} // namespace Operations
