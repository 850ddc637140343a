// The walks over what an adapter reports about the devices behind it: the
// CISS physical and logical device reports of an array controller (through
// the report-send seam), and the CSMI walk of an HBA's phys, SAS addresses,
// expanders (SMP REPORT GENERAL and DISCOVER) and SCSI identities, with every
// control code the driver answers taken from the input (through the same
// device I/O seam the simulated machine answers). The input is the answers in
// the order they are asked for (see answerStream.h); a driver's answer is
// written over the start of the buffer it was handed, as a driver does.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/answerStream.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/discoverphysicaldevices.h"

namespace fuzz_report_walks {

namespace SysMod = Interface::SysMod;

SysMod::DeviceAddress walkAdapter(const std::string& kind) {
    SysMod::DeviceAddressLines lines;
    lines[SysMod::kLineSubsystemId] = "C7A13245";
    lines[SysMod::kLineBaseId] = "PCI\\VEN_C7A1&DEV_0323\\4&1";
    lines[SysMod::kLineNodePath] = "\\\\?\\pci#ven_c7a1#1";
    lines[SysMod::kLineProtocol] = kind == "ARRAY_CONTROLLER" ? "0" : "";
    lines[SysMod::kLineProtocolAddress] = kind == "ARRAY_CONTROLLER" ? "CISS:0000000000000000" : "";
    lines[SysMod::kLineDeviceKind] = kind;
    return SysMod::JoinAddress(lines);
}

void noDiscoverWait(std::uint32_t) {}

} // namespace fuzz_report_walks

CP_FUZZ_TARGET(report_walks) {
    namespace F = fuzz_report_walks;
    namespace SysMod = Interface::SysMod;
    cpfuzz::DebugLogShare debugLog(size);
    cpfuzz::AnswerStream stream(data, size);
    const SysMod::ReportSendFunction previousSend = SysMod::SetReportSend(
        [&stream](const SysMod::DeviceAddress&, Interface::SysMod::Command::ScsiRequest* request) {
            std::uint32_t written = 0;
            const bool ok = stream.next(request->data, request->dataLength, written);
            if (written >= 4)
                cpfuzz::capReportListClaim(*request, 256);
            return ok;
        });
    const SysMod::DiscoverWaitFunction previousWait = SysMod::SetDiscoverWait(&F::noDiscoverWait);
    {
        cpfuzz::StreamDeviceIo io(stream);
        const SysMod::DeviceAddress controller = F::walkAdapter("ARRAY_CONTROLLER");
        SysMod::DeviceTypeAddressMap physical;
        (void)SysMod::DiscoverCISSPhysicalDevices(controller, physical);
        SysMod::AddressList external;
        SysMod::LogicalDeviceAddressMap local;
        (void)SysMod::DiscoverCISSLogicalDevices(controller, external, local);
        SysMod::DeviceTypeAddressMap behindHba;
        (void)SysMod::DiscoverCSMIPhysicalDevices(F::walkAdapter("CSMI_HBA"), behindHba);
    }
    SysMod::SetDiscoverWait(previousWait);
    SysMod::SetReportSend(previousSend);
    return 0;
}
