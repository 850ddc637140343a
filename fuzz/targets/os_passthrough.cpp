// What a driver hands back for an ATA or NVMe command sent straight to a
// drive: the ATA command wrapped in a SCSI ATA PASS-THROUGH CDB through the
// controller's pass-through (the registers read back from the sense data,
// fixed or descriptor format), the same on a SCSI bus through the system's
// SCSI pass-through, the system's own ATA pass-through (the returned task
// file), and the NVMe miniport pass-through (the completion status). Every
// driver request is answered from the input over the start of its buffer
// (see answerStream.h), header included, as a driver writes its answer.
// The input: one byte (bits 0-1 the way: 0 through the controller, 1 a SCSI
// bus, 2 the system's ATA pass-through, 3 NVMe; bit 2: the command reads
// data, else it carries none; bit 3: the controller speaks the older SIS
// protocol rather than CISS; bit 4: on the first two ways, SCSI commands
// rather than ATA ones, an SIS controller's wrapped in its BMIC payload for a
// drive behind it; bit 5: on the first way, SMP requests to an expander
// behind the controller, SIS or PQI), then the answers.
#include "fuzz/fuzzTarget.h"
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/answerStream.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/SYSMOD/core/miniportbuffers.h"

namespace fuzz_os_passthrough {

namespace SM = Interface::SysMod;

// An expander behind the controller: reached through the SIS controller's
// own SCSI address, or a PQI controller's LUN of the expander.
SM::DeviceAddress expanderAddress(bool sis) {
    SM::DeviceAddressLines lines;
    lines[SM::kLineBaseId] = "0";
    lines[SM::kLineDeviceKind] = "EXPANDER";
    lines[SM::kLineNodePath] = "\\\\.\\Scsi0:";
    lines[SM::kLineProtocol] = sis ? "2" : "1";
    lines[SM::kLineProtocolAddress] = "CISS:0000000000400000";
    lines[SM::kLineParentProtocolAddress] = sis ? "SCSI:1:5:0" : "CISS:0000000000400000";
    return SM::JoinAddress(lines);
}

SM::DeviceAddress driveAddress(unsigned way, bool sis) {
    SM::DeviceAddressLines lines;
    lines[SM::kLineBaseId] = "0";
    lines[SM::kLineDeviceKind] = "PHYSICAL_DRIVE";
    switch (way) {
    case 0:
        lines[SM::kLineNodePath] = "\\\\.\\Scsi0:";
        lines[SM::kLineProtocol] = sis ? "2" : "0";
        lines[SM::kLineProtocolAddress] = "CISS:0000000000400000";
        lines[SM::kLineParentProtocolAddress] = "CISS:0000000000000000";
        break;
    case 1:
        lines[SM::kLineNodePath] = "\\\\.\\PhysicalDrive1";
        lines[SM::kLineProtocol] = "5";
        lines[SM::kLineOsBusType] = "SCSI";
        break;
    case 2:
        lines[SM::kLineNodePath] = "\\\\.\\PhysicalDrive1";
        lines[SM::kLineProtocol] = "9";
        lines[SM::kLineOsBusType] = "ATA";
        break;
    default:
        lines[SM::kLineNodePath] = "\\\\.\\Scsi1:";
        lines[SM::kLineProtocol] = "9";
        lines[SM::kLineOsBusType] = "NVME";
        break;
    }
    return SM::JoinAddress(lines);
}

} // namespace fuzz_os_passthrough

CP_FUZZ_TARGET(os_passthrough) {
    namespace F = fuzz_os_passthrough;
    namespace SM = Interface::SysMod;
    if (size < 1)
        return 0;
    const unsigned way = data[0] & 3u;
    const bool reads = (data[0] & 4u) != 0;
    cpfuzz::DebugLogShare debugLog(size);
    cpfuzz::AnswerStream stream(data + 1, size - 1);
    cpfuzz::StreamDeviceIo driver(stream);
    const SM::DeviceAddress address = F::driveAddress(way, (data[0] & 8u) != 0);
    std::vector<std::uint8_t> buffer(reads ? 512 : 0);
    const bool scsiCommands = (data[0] & 16u) != 0 && way < 2;
    const bool smpCommands = (data[0] & 32u) != 0 && way == 0;
    const SM::DeviceAddress expander = F::expanderAddress((data[0] & 8u) != 0);
    // A few commands in a row, as a drive's identification sends them.
    for (int command = 0; command < 3; ++command) {
        if (smpCommands) {
            // REPORT GENERAL, then DISCOVER of the first phys.
            std::uint8_t response[1024] = {};
            std::uint8_t request[8] = {};
            request[1] = static_cast<std::uint8_t>(command);
            SM::Command::SmpRequest smp{};
            std::memset(smp.sasAddress, 0x50, sizeof smp.sasAddress);
            smp.frameType = 0x40;
            smp.function = command == 0 ? 0x00 : 0x10;
            smp.request = command == 0 ? nullptr : request;
            smp.requestLength = command == 0 ? 0 : sizeof request;
            smp.response = response;
            smp.responseCapacity = sizeof response;
            (void)SM::SendSMPCommand(expander, &smp);
            continue;
        }
        if (scsiCommands) {
            // INQUIRY, or TEST UNIT READY without data.
            const std::uint8_t inquiry[6] = {0x12, 0, 0, 0x02, 0x00, 0};
            const std::uint8_t ready[6] = {};
            std::uint8_t sense[32] = {};
            SM::Command::ScsiRequest request{};
            request.transferKind = reads ? SM::kTransferIn : SM::kTransferNone;
            request.timeout = 5;
            request.cdb = reads ? inquiry : ready;
            request.cdbLength = 6;
            request.data = reads ? buffer.data() : nullptr;
            request.dataLength = static_cast<std::uint32_t>(buffer.size());
            request.sense = sense;
            request.senseLength = sizeof sense;
            (void)SM::SendSCSICommand(address, &request);
            continue;
        }
        if (way == 3) {
            SM::Command::NvmeRequest request{};
            request.transferKind = reads ? SM::kTransferIn : SM::kTransferNone;
            request.timeout = 5;
            request.submissionEntry[0] = reads ? 0x06 : 0x09; // identify, set features
            request.data = reads ? buffer.data() : nullptr;
            request.dataLength = static_cast<std::uint32_t>(buffer.size());
            (void)SM::SendNVMECommand(address, &request);
            continue;
        }
        SM::Command::ATARequest request{};
        std::uint8_t result[32] = {};
        request.transferKind = reads ? SM::kTransferIn : SM::kTransferNone;
        request.timeout = 5;
        request.currentTaskFile[1] = reads ? 1 : 0;
        request.currentTaskFile[6] = reads ? 0xEC : 0xE7; // identify, flush cache
        request.data = reads ? buffer.data() : nullptr;
        request.dataLength = static_cast<std::uint32_t>(buffer.size());
        request.result = result;
        request.resultLength = sizeof result;
        (void)SM::SendATACommand(address, &request);
    }
    return 0;
}
