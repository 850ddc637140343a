#pragma once

#include <cstdint>
#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace Operations {

// Reads a whole image file into a new buffer (array new; the caller frees
// it) and sets `size` to the bytes read. On failure the result becomes
// FAILURE with the FILE_READ_ERROR reason and the errno, and `size` and
// `data` stay untouched. A file longer than a 32-bit signed length is
// refused the same way, and so is a read that comes back short.
void ReadFirmwareFile(const std::string& path, std::uint32_t& size, std::uint8_t*& data,
                      Core::OperationReturn& result);

// The precondition of the activation validate, initiate and soft reset:
// false, with the reason list published on the result, when the controller
// does not support or has not enabled online firmware activation.
bool CheckOFAAvailable(Schema::ArrayController& controller, Core::OperationReturn& result);

// Publishes the reasons of an activation answer whose byte 0 is not 0 as
// ATTR_NAME_VALIDATE_FAILURE_REASON (also an empty list); nothing for an
// accepted answer. Reads 3 bytes.
void PublishValidateFailureReasons(const std::uint8_t* answer, Core::OperationReturn& result);

// Writes controller firmware: the image in 16 KiB collect-buffer segments,
// the hardware security check where the controller has it, then the flash
// that stages it; also the online firmware activation commands.
class WriteFlashArrayControllerFirmware : public Schema::VisitorArrayController,
                                          public Core::DeviceOperation,
                                          public Core::CapabilityPublisher {
public:
    WriteFlashArrayControllerFirmware();
    ~WriteFlashArrayControllerFirmware() override;

    Core::OperationReturn visit(Schema::ArrayController& device) override;
    using Core::DeviceOperation::visit;
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    void SimpleFlash(Schema::ArrayController& controller, Core::OperationReturn& result);
    Core::OperationReturn SimpleFlashFromBuffer(Schema::ArrayController& controller);
    void HardwareSecurityUpdate(Schema::ArrayController& controller, Core::OperationReturn& result);
    void OFAValidate(Schema::ArrayController& controller, Core::OperationReturn& result);
    void OFAInitiate(Schema::ArrayController& controller, Core::OperationReturn& result);
    void OFAAbort(Schema::ArrayController& controller, Core::OperationReturn& result);
    void OFASoftReset(Schema::ArrayController& controller, Core::OperationReturn& result);

private:
    // Sends the image's segments while the result is SUCCESS.
    void SendSegments(Schema::ArrayController& controller, const std::uint8_t* image,
                      std::uint32_t size, bool log, Core::OperationReturn& result);
    // FLASH CONTROLLER FIRMWARE, with word 2 for TOFU.
    void Flash(Schema::ArrayController& controller, bool timeoutOnPlainFlash,
               Core::OperationReturn& result);
};

} // namespace Operations
