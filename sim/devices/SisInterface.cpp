/*
 * Answers the SIS miniport's requests by their control code. Open and the one-byte control request
 * only set a return code. Adapter information and FIB requests fill zeroed reply areas from two
 * optional lists that the constructor reads once from the entry's `sis` object. SCSI request
 * blocks go to the adapter's device at a bus, target and LUN address through Adapter::execute.
 * Their status, sense and moved length are then written back into the same block in the caller's
 * buffer.
 */
#include "sim/devices/Adapter.h"

#include "platform/DeviceIo.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace devices {

using namespace Interface::SysMod;

namespace {

// The request's payload starts at this offset; header.Length counts only the bytes after it, so a
// buffer ends at kHeader + Length.
constexpr std::uint32_t kHeader = sizeof(SRB_IO_CONTROL);
// What an adapter with overrunning answers claims was moved beyond the request's length, so the
// reported count exceeds the buffer.
constexpr std::uint32_t kSisInterfaceOverrun = 4096;

// FIB commands the simulated SIS firmware answers.
constexpr std::uint16_t kFibQueryFeatures = 703;
constexpr std::uint16_t kFibQueryAddress = 706;
// The feature bit at reply byte 112 of QUERY FEATURES; it is set only when the entry gives the
// three-part SCSI address that QUERY ADDRESS answers.
constexpr std::uint32_t kFeatureScsiAddress = 0x10000;

void sisInterfacePut16(std::uint8_t* p, std::uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}
void sisInterfacePut32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}

// The SIS miniport ("RORARA"): adapter open and information, FIB commands,
// SCSI request blocks, and the one-byte control request.
class SisInterface : public DriverInterface {
public:
    // The two lists are kept as given, and every handler tests their size before using them, so a
    // missing or short list simply leaves those answers zero.
    SisInterface(Adapter& a, const Fields& entry) : adapter(a) {
        const Fields sis = entry.child("sis");
        values = sis.numbers("adapterValues", 2, 0xFFFFFFFF);
        address = sis.numbers("scsiAddress", 3, 0xFF);
    }

    std::vector<std::string> signatures() const override { return {kSisSignature}; }

    // The SIS controller answers the controller reads of the CISS one.
    std::unique_ptr<ScsiDevice> makeController(const Fields& controller,
                                               const Fields& adapter) override {
        return std::unique_ptr<ScsiDevice>(new CissController(controller, adapter));
    }

    std::uint32_t miniport(MiniportRequest& r) override {
        switch (r.header.ControlCode) {
        case kSisOpenCode:
            r.setReturnCode(0);
            return 0;
        case kSisAdapterInfoCode:
            return adapterInfo(r);
        case kSisFibCode:
            return fib(r);
        case kSisScsiRequestCode:
            return scsi(r);
        case kSisControlCode:
            // This request reports completion as 1.
            r.setReturnCode(1);
            return 0;
        default:
            return platform::kDeviceErrorInvalidFunction;
        }
    }

private:
    // The reply has to reach byte 295 (the second page's words end there), so anything under 512
    // bytes is refused before any byte is touched.
    std::uint32_t adapterInfo(MiniportRequest& r) {
        if (r.header.Length < 512)
            return platform::kDeviceErrorInvalidParameter;
        // The page selector is read before the memset, because the reply area it sits in is
        // cleared next.
        const std::uint8_t page = r.buffer[kHeader];
        std::memset(r.buffer + kHeader, 0, r.header.Length);
        // Page 2 carries the two adapter values at buffer offsets 288 and 292, counted from the
        // buffer's start. Any other page advertises, through bit 0x2 of byte 284, that page 2
        // exists, but only when both values are configured.
        if (page == 2) {
            if (values.size() == 2) {
                sisInterfacePut32(r.buffer + 288, static_cast<std::uint32_t>(values[0]));
                sisInterfacePut32(r.buffer + 292, static_cast<std::uint32_t>(values[1]));
            }
        } else if (values.size() == 2) {
            r.buffer[284] |= 0x2; // the second page is there
        }
        r.setReturnCode(0);
        return 0;
    }

    // A FIB is at least its 32-byte header, and the 16-bit command is read from payload byte 4.
    std::uint32_t fib(MiniportRequest& r) {
        if (r.header.Length < 32)
            return platform::kDeviceErrorInvalidParameter;
        std::uint8_t* reply = r.buffer + kHeader;
        std::uint16_t command;
        std::memcpy(&command, reply + 4, sizeof command);
        // The reply reuses the request's FIB header and fills what follows.
        std::memset(reply + 32, 0, r.header.Length - 32);
        if (command == kFibQueryFeatures) {
            if (r.header.Length >= 116 && address.size() == 3)
                sisInterfacePut32(reply + 112, kFeatureScsiAddress);
        } else if (command == kFibQueryAddress) {
            // QUERY ADDRESS needs room through byte 237 for three 16-bit fields and a configured
            // address. Otherwise it fails instead of answering zeros.
            if (r.header.Length < 238 || address.size() != 3)
                return platform::kDeviceErrorInvalidParameter;
            sisInterfacePut16(reply + 232, static_cast<std::uint16_t>(address[0]));
            sisInterfacePut16(reply + 234, static_cast<std::uint16_t>(address[1]));
            sisInterfacePut16(reply + 236, static_cast<std::uint16_t>(address[2]));
        } else {
            return platform::kDeviceErrorInvalidFunction;
        }
        r.setReturnCode(0);
        return 0;
    }

    // The fixed SIS_SCSI_REQUEST is copied into a local, changed there and copied back at the end.
    // Sense bytes and data are written straight into the buffer after the fixed part.
    std::uint32_t scsi(MiniportRequest& r) {
        const std::uint32_t fixed = sizeof(SIS_SCSI_REQUEST);
        if (r.header.Length < fixed - kHeader)
            return platform::kDeviceErrorInvalidParameter;
        SIS_SCSI_REQUEST request;
        std::memcpy(&request, r.buffer, fixed);
        SIS_SCSI_REQUEST_BLOCK& srb = request.Srb;
        const std::uint32_t senseArea = srb.SenseInfoBufferLength;
        const std::uint32_t dataOffset = SisDataOffset(senseArea);
        // In the check below, dataOffset is compared with end before the subtraction, so the
        // subtraction cannot wrap. For example, with Length 1000 and a 28-byte header, end is
        // 1028; a data offset of 200 then allows at most 828 data bytes.
        const std::uint32_t end = kHeader + r.header.Length;
        if (srb.Length != sizeof(SIS_SCSI_REQUEST_BLOCK) || srb.CdbLength > sizeof srb.Cdb ||
            dataOffset > end || srb.DataTransferLength > end - dataOffset)
            return platform::kDeviceErrorInvalidParameter;

        ScsiDevice* device = adapter.deviceByScsiAddress(srb.PathId, srb.TargetId, srb.Lun);
        if (!device) {
            // A missing device still counts as a command, and the block reports no device with
            // nothing moved and no SCSI status.
            adapter.countCommand(CommandKind::Other); // no device at that address
            srb.SrbStatus = kSrbStatusNoDevice;
            srb.ScsiStatus = 0;
            srb.DataTransferLength = 0;
        } else {
            ScsiCommand c;
            c.cdb = srb.Cdb;
            c.cdbLength = srb.CdbLength;
            c.dataIn = (srb.SrbFlags & kSrbFlagsDataIn) != 0;
            c.dataOut = (srb.SrbFlags & kSrbFlagsDataOut) != 0;
            c.data = r.buffer + dataOffset;
            c.dataLength = srb.DataTransferLength;
            ScsiOutcome o = adapter.execute(*device, c);
            srb.ScsiStatus = o.status;
            srb.DataTransferLength = o.transferred;
            std::uint32_t senseCopied = 0;
            // Sense goes back only when the caller allows autosense, and it is cut to the sense
            // area the caller declared. The block's sense length is rewritten to the bytes
            // actually copied.
            if (!o.sense.empty() && !(srb.SrbFlags & kSrbFlagsDisableAutosense)) {
                senseCopied =
                    std::min<std::uint32_t>(static_cast<std::uint32_t>(o.sense.size()), senseArea);
                std::memcpy(r.buffer + fixed, o.sense.data(), senseCopied);
            }
            srb.SenseInfoBufferLength = static_cast<std::uint8_t>(senseCopied);
            // Any non-zero SCSI status is an SRB error; autosense-valid is added only when sense
            // bytes were really copied.
            if (o.status == 0)
                srb.SrbStatus = kSrbStatusSuccess;
            else
                srb.SrbStatus = kSrbStatusError | (senseCopied ? kSrbStatusAutosenseValid : 0);
            // The overrun report replaces the real transfer count after the status is set.
            if (adapter.overrunAnswers())
                srb.DataTransferLength = r.header.Length + kSisInterfaceOverrun;
        }
        std::memcpy(r.buffer, &request, fixed);
        r.setReturnCode(0);
        return 0;
    }

    Adapter& adapter;
    std::vector<std::uint64_t> values;  // the second information page; none or 2
    std::vector<std::uint64_t> address; // the adapter's bus, target, LUN; none or 3
};

} // namespace

std::unique_ptr<DriverInterface> makeSisInterface(Adapter& adapter, const Fields& entry) {
    return std::unique_ptr<DriverInterface>(new SisInterface(adapter, entry));
}

} // namespace devices
} // namespace sim
