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

// A report's list length as the first, header-only read answers it: a claim
// of more than 256 entries is cut to 256 (and its remainder), since the
// entries past the answer's bytes are zeros that cost only time (a claim at
// the library's maximum builds 65,536 addresses). The cut of a claim above
// that maximum is a comparison, not worth nine inputs a second.
constexpr std::uint32_t kClaimCap = 24u * 256u;

void capListClaim(Interface::SysMod::Command::ScsiRequest& request, std::uint32_t written) {
    if (request.dataLength != 8 || written < 4 || request.data == nullptr)
        return;
    auto* bytes = static_cast<std::uint8_t*>(request.data);
    const std::uint32_t claim = static_cast<std::uint32_t>(bytes[0]) << 24 |
                                static_cast<std::uint32_t>(bytes[1]) << 16 |
                                static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    if (claim <= kClaimCap)
        return;
    const std::uint32_t capped = kClaimCap + claim % 24u;
    bytes[0] = 0;
    bytes[1] = 0;
    bytes[2] = static_cast<std::uint8_t>(capped >> 8);
    bytes[3] = static_cast<std::uint8_t>(capped);
}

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
            F::capListClaim(*request, written);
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
