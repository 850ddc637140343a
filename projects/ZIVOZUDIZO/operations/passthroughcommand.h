#pragma once

// Pieces the raw command pass-through operations share: reading a pointer
// argument, and the SCSI command that carries a caller's bare request record.

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/QUORMOD/core/filterreturn.h"

namespace Operations {
namespace PassThrough {

// The pointer the argument holds; null when it holds a value of another
// kind, a null pointer, or is absent.
template <class T> T* PointerArgument(const Core::DeviceOperation& operation, const char* name) {
    return operation.GetArgumentValue(name).To<T*>();
}

// The admission of the BMIC pass-through: refused while the array controller
// at or above the device performs online firmware activation (a pending
// initiation does not count), and on a device without BMIC access.
Core::FilterReturn BMICFilter(const Common::shared_ptr<Core::Device>& device);

// The activation test of the SCSI, ATA and SMP pass-through: the array
// controller is looked for at and below the device, so only an operation on
// the controller itself is refused, and a pending initiation counts.
Core::FilterReturn ControllerActivationFilter(const Common::shared_ptr<Core::Device>& device);

// Sends the caller's 64-byte SCSI request record as it stands: its CDB, data
// buffer and time-out. The device writes its sense bytes into the command's
// own 32-byte buffer, from which the execution decodes them; the bytes then
// go into the caller's sense buffer as far as its length allows, and the
// outcome fields into the caller's record, so that a caller reading only its
// record never takes a failed command for a good one.
class PrivateSCSICommand : public ScsiCommand {
public:
    // The read form neither answers from nor fills the command cache: the
    // caller's command may be anything, and its answer is the device's now.
    PrivateSCSICommand(Interface::SysMod::Command::SCSIRequest& caller, bool readForm);
    bool Send(SCSIDevice& device) override;

private:
    Interface::SysMod::Command::SCSIRequest& caller;
};

} // namespace PassThrough
} // namespace Operations
