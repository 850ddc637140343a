/*
 * Implements the CISS pass-through request of the simulated adapter. miniport copies the fixed
 * CISS_PASS_THROUGH header out of the request buffer, takes the bytes after it as the data buffer,
 * finds the device by its LUN address and runs the CDB through Adapter::execute. It then folds the
 * SCSI status, the outcome's command status and its reach into the header's CommandStatus and
 * copies the header back over the buffer.
 */
#include "sim/devices/Adapter.h"

#include "platform/DeviceIo.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace devices {

using namespace Interface::SysMod;

namespace {

// CISS command status values of the simulated miniport.
constexpr std::uint16_t kCommandSuccess = 0;
constexpr std::uint16_t kCommandTargetStatus = 1;
constexpr std::uint16_t kCommandInvalid = 4;
constexpr std::uint16_t kCommandTimeout = 11;

// The CISS RAID miniport: the pass-through of a CDB to a CISS LUN.
class CissInterface : public DriverInterface {
public:
    explicit CissInterface(Adapter& a) : adapter(a) {}

    std::vector<std::string> signatures() const override { return {kCissSignature}; }

    // The controller at LUN address 0 also answers the controller reads.
    std::unique_ptr<ScsiDevice> makeController(const Fields& controller,
                                               const Fields& adapter) override {
        return std::unique_ptr<ScsiDevice>(new CissController(controller, adapter));
    }

    std::uint32_t miniport(MiniportRequest& r) override {
        // `fixed` includes the SRB_IO_CONTROL header, while header.Length counts only the bytes
        // after it, hence the subtractions below.
        const std::uint32_t fixed = sizeof(CISS_PASS_THROUGH);
        if (r.header.ControlCode != kCissPassThroughCode) {
            r.setReturnCode(1);
            return 0;
        }
        // A request too short to hold the rest of the pass-through header is rejected before
        // anything is copied.
        if (r.header.Length < fixed - sizeof(SRB_IO_CONTROL))
            return platform::kDeviceErrorInvalidParameter;
        CISS_PASS_THROUGH pt;
        std::memcpy(&pt, r.buffer, fixed);
        // Whatever follows the fixed header is the data buffer.
        const std::uint32_t dataLength = r.header.Length - (fixed - sizeof(SRB_IO_CONTROL));
        // A CDB length larger than the Cdb array is refused with return code 1.
        if (pt.CdbLength > sizeof pt.Cdb) {
            r.setReturnCode(1);
            return 0;
        }

        ScsiDevice* device = adapter.deviceByLunAddress(pt.LunAddress);
        // Status and sense are cleared first, so an unknown LUN address returns zeros in both.
        pt.ScsiStatus = 0;
        std::memset(pt.SenseData, 0, sizeof pt.SenseData);
        if (!device) {
            adapter.countCommand(CommandKind::Other); // no device at that address
            pt.CommandStatus = kCommandInvalid;
        } else {
            ScsiCommand c;
            c.cdb = pt.Cdb;
            c.cdbLength = pt.CdbLength;
            c.dataIn = pt.Direction == kCissDirectionIn;
            c.dataOut = pt.Direction == kCissDirectionOut;
            c.data = r.buffer + fixed;
            c.dataLength = dataLength;
            ScsiOutcome o = adapter.execute(*device, c);
            pt.ScsiStatus = o.status;
            // Any non-GOOD SCSI status becomes a target status.
            pt.CommandStatus = o.status == 0 ? kCommandSuccess : kCommandTargetStatus;
            // Only on GOOD does an answer's own command status (such as 2 or 3 from a BMIC entry)
            // replace success.
            if (o.status == 0 && o.commandStatus)
                pt.CommandStatus = o.commandStatus;
            // The controller reports a device that gave no answer, or is no
            // longer there, in its own command status.
            if (o.reach == ScsiOutcome::Reach::noAnswer)
                pt.CommandStatus = kCommandTimeout;
            else if (o.reach == ScsiOutcome::Reach::absent)
                pt.CommandStatus = kCommandInvalid;
            adapter.reachReported();
            // Sense longer than the SenseData array is cut off.
            if (!o.sense.empty())
                std::memcpy(pt.SenseData, o.sense.data(),
                            std::min<std::size_t>(o.sense.size(), sizeof pt.SenseData));
        }
        // The updated header goes back into the caller's buffer, so the status reaches the caller.
        std::memcpy(r.buffer, &pt, fixed);
        // The return code is 0 even when the command failed, because failures are reported in
        // CommandStatus.
        r.setReturnCode(0);
        return 0;
    }

private:
    Adapter& adapter;
};

} // namespace

std::unique_ptr<DriverInterface> makeCissInterface(Adapter& adapter, const Fields&) {
    return std::unique_ptr<DriverInterface>(new CissInterface(adapter));
}

} // namespace devices
} // namespace sim
