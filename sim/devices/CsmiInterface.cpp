/*
 * Simulates a miniport's CSMI driver interface. Each request's control code selects either a fixed
 * answer built at construction from the adapter's configuration entry, or an SSP, SMP, phy or
 * activity request run against the Adapter's devices. One class serves two forms, chosen by the
 * two factory functions at the end. The standard form answers every supported code. The vendor
 * form answers only driver info, controller configuration and status, and it uses its own record
 * layout for the configuration. Every path writes the ReturnCode into the request header and
 * returns 0. SMP requests are first offered to the CsmiTopology as a DISCOVER, then to the
 * adapter's SMP targets.
 */
#include "sim/devices/Adapter.h"
#include "sim/devices/CsmiFrames.h"
#include "sim/devices/CsmiPhys.h"

#include "platform/DeviceIo.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace devices {

using namespace Interface::SysMod;

namespace {

// Connection status values of the simulated miniport.
constexpr std::uint8_t kCsmiInterfaceConnectionAccepted = 0;
constexpr std::uint8_t kCsmiInterfaceConnectionNoDestination = 3;
constexpr std::uint8_t kCsmiInterfaceSspStatusCompleted = 1;

// How far past its buffer an "overrunAnswers" adapter claims its answers go.
constexpr std::uint32_t kOverrun = 4096;
constexpr std::uint32_t kCsmiGetPhyInfo = 20;

// Writes text into a fixed char field: the field is zero-filled first, and text longer than width
// - 1 characters is cut, so the last byte stays zero. width must be at least 1.
void copyText(char* field, std::size_t width, const std::string& text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

// The CSMI interfaces of a miniport: the standard one ("CSMIALL", "CSMISAS")
// and the CISS drivers' own ("ZLKCSMI"), which answers the same probes with a
// shorter controller configuration.
class CsmiInterface : public DriverInterface {
public:
    // The answers to the probes do not change: they are built here, at load.
    CsmiInterface(Adapter& a, const Fields& entry, bool vendorForm)
        : adapter(a), vendor(vendorForm), topology(entry) {
        // Every fixed answer takes its values from the csmi child of the entry, and the PCI
        // location from csmi.pci.
        const Fields csmi = entry.child("csmi");
        const Fields pci = csmi.child("pci");

        copyText(info.Name, sizeof info.Name, csmi.text("driverName"));
        copyText(info.Description, sizeof info.Description, csmi.text("driverDescription"));
        auto v = csmi.numbers("driverVersion", 4, 0xFFFF);
        // The revisions are set only when the list has exactly four numbers; otherwise they stay
        // zero from the member's value initialisation.
        if (v.size() == 4) {
            info.MajorRevision = static_cast<std::uint16_t>(v[0]);
            info.MinorRevision = static_cast<std::uint16_t>(v[1]);
            info.BuildRevision = static_cast<std::uint16_t>(v[2]);
            info.ReleaseRevision = static_cast<std::uint16_t>(v[3]);
        }
        auto c = csmi.numbers("csmiVersion", 2, 0xFFFF);
        if (c.size() == 2) {
            info.CsmiMajorRevision = static_cast<std::uint16_t>(c[0]);
            info.CsmiMinorRevision = static_cast<std::uint16_t>(c[1]);
        }

        // Location and serial are read once and shared by the standard and the vendor
        // configuration records.
        const auto slot = static_cast<std::uint16_t>(csmi.number("slot", 0, 0xFFFF));
        const auto bus = static_cast<std::uint8_t>(pci.number("bus", 0, 0xFF));
        const auto device = static_cast<std::uint8_t>(pci.number("device", 0, 0x1F));
        const auto function = static_cast<std::uint8_t>(pci.number("function", 0, 7));
        const auto segment = static_cast<std::uint16_t>(pci.number("segment", 0, 0xFFFF));
        const std::string serial = csmi.text("serialNumber");

        config.SlotNumber = slot;
        config.BusNumber = bus;
        config.DeviceNumber = device;
        config.FunctionNumber = function;
        config.PciSegment = segment;
        copyText(config.SerialNumber, sizeof config.SerialNumber, serial);
        auto fw = csmi.numbers("firmwareVersion", 4, 0xFFFF);
        if (fw.size() == 4) {
            config.MajorRevision = static_cast<std::uint16_t>(fw[0]);
            config.MinorRevision = static_cast<std::uint16_t>(fw[1]);
            config.BuildRevision = static_cast<std::uint16_t>(fw[2]);
            config.ReleaseRevision = static_cast<std::uint16_t>(fw[3]);
        }
        auto bios = csmi.numbers("biosVersion", 4, 0xFFFF);
        if (bios.size() == 4) {
            config.BiosMajorRevision = static_cast<std::uint16_t>(bios[0]);
            config.BiosMinorRevision = static_cast<std::uint16_t>(bios[1]);
            config.BiosBuildRevision = static_cast<std::uint16_t>(bios[2]);
            config.BiosReleaseRevision = static_cast<std::uint16_t>(bios[3]);
        }

        vendorConfig.SlotNumber = slot;
        vendorConfig.BusNumber = bus;
        vendorConfig.DeviceNumber = device;
        vendorConfig.FunctionNumber = function;
        // The vendor record flags the segment as valid only when the entry names one; the standard
        // record carries the segment either way.
        if (pci.has("segment")) {
            vendorConfig.SegmentValid = 1;
            vendorConfig.PciSegment = segment;
        }
        copyText(vendorConfig.SerialNumber, sizeof vendorConfig.SerialNumber, serial);

        status.Status = static_cast<std::uint32_t>(csmi.number("status", 1, 0xFFFFFFFF));
        status.OfflineReason =
            static_cast<std::uint32_t>(csmi.number("offlineReason", 0, 0xFFFFFFFF));
        status.FailureCode = static_cast<std::uint16_t>(csmi.number("failureCode", 0, 0xFFFF));
    }

    // The vendor form answers only to its own signature, the standard form to both standard ones.
    std::vector<std::string> signatures() const override {
        if (vendor)
            return {kCsmiVendorSignature};
        return {kCsmiAllSignature, kCsmiSasSignature};
    }

    std::uint32_t miniport(MiniportRequest& r) override {
        // Codes that the vendor form does not handle break out of the switch and, like unknown
        // codes, get BadControlCode.
        switch (r.header.ControlCode) {
        case kCsmiGetDriverInfo:
            // The second argument is the least header Length that the request must declare for
            // each record; the vendor form uses its own values.
            return answer(r, vendor ? 172 : 176, info);
        case kCsmiGetControllerConfig:
            return vendor ? answer(r, 168, vendorConfig) : answer(r, 180, config);
        case kCsmiGetControllerStatus:
            return answer(r, 36, status);
        case kCsmiSspPassThrough:
            if (!vendor)
                return ssp(r);
            break;
        case kCsmiGetPhyInfo:
            if (!vendor) {
                // With overrunAnswers, the reported phy count exceeds the number of entries
                // written.
                topology.answerPhyInfo(r.buffer, r.size, adapter.overrunAnswers());
                return 0;
            }
            break;
        case kCsmiSmpPassThrough:
            if (!vendor) {
                // A DISCOVER to an expander with listed phys is answered from the topology;
                // anything else goes to the adapter's SMP targets by SAS address.
                if (topology.answerDiscover(r.buffer, r.size))
                    return 0;
                runCsmiSmpFrame(r.buffer, r.size, [this](const std::uint8_t* sas) {
                    return adapter.smpTargetBySasAddress(sas);
                });
                return 0;
            }
            break;
        case kCsmiActivityOn:
        case kCsmiActivityOff:
            if (!vendor)
                return activity(r);
            break;
        default:
            break;
        }
        r.setReturnCode(kCsmiStatusBadControlCode);
        return 0;
    }

private:
    // A fixed answer; the request's Length must cover the record.
    template <class Record>
    std::uint32_t answer(MiniportRequest& r, std::uint32_t length, const Record& fixed) {
        // Length is the body size the caller declared, while size is the real buffer. Both must be
        // large enough before the record is written.
        if (r.header.Length < length || r.size < sizeof(Record)) {
            r.setReturnCode(kCsmiStatusInvalidParameter);
            return 0;
        }
        Record record = fixed;
        // Copying the caller's header echoes its signature, control code and lengths back
        // unchanged. The ReturnCode is set after the copy so the record cannot overwrite it.
        record.Header = r.header;
        std::memcpy(r.buffer, &record, sizeof record);
        r.setReturnCode(kCsmiStatusSuccess);
        return 0;
    }

    std::uint32_t ssp(MiniportRequest& r) {
        const std::uint32_t fixed = sizeof(CSMI_SAS_SSP_PASSTHRU_BUFFER);
        // header.Length excludes the SRB_IO_CONTROL header, so the least it can declare is the
        // fixed pass-through part minus that header.
        if (r.header.Length < fixed - sizeof(SRB_IO_CONTROL)) {
            r.setReturnCode(kCsmiStatusInvalidParameter);
            return 0;
        }
        CSMI_SAS_SSP_PASSTHRU_BUFFER pt;
        std::memcpy(&pt, r.buffer, fixed);
        // The data room is what Length declares beyond the fixed part: with Length at that least
        // value plus 512, room is 512. Unlike runSspPayload, this bounds the data by the declared
        // Length, not by the buffer size.
        const std::uint32_t room = r.header.Length + sizeof(SRB_IO_CONTROL) - fixed;
        if (pt.DataLength > room || pt.CdbLength > sizeof pt.Cdb) {
            r.setReturnCode(kCsmiStatusInvalidParameter);
            return 0;
        }
        // The device is found by DestinationSasAddress, not by the LUN field as in the BMIC path.
        ScsiDevice* device = adapter.deviceBySasAddress(pt.DestinationSasAddress);
        if (!device) {
            adapter.countCommand(CommandKind::Other); // no device at that address
            pt.ConnectionStatus = kCsmiInterfaceConnectionNoDestination;
            std::memcpy(r.buffer, &pt, fixed);
            r.setReturnCode(kCsmiStatusInvalidParameter);
            return 0;
        }
        ScsiCommand c;
        c.cdb = pt.Cdb;
        c.cdbLength = pt.CdbLength;
        c.dataIn = (pt.Flags & kCsmiSspRead) != 0;
        c.dataOut = (pt.Flags & kCsmiSspWrite) != 0;
        // Data is read from or written to the caller's buffer, right after the fixed part.
        c.data = r.buffer + fixed;
        c.dataLength = pt.DataLength;
        // A PQI controller is itself the target at SAS address 0.
        ScsiOutcome o = adapter.execute(*device, c);
        pt.ConnectionStatus = kCsmiInterfaceConnectionAccepted;
        pt.SspStatus = kCsmiInterfaceSspStatusCompleted;
        pt.Status = o.status;
        std::uint32_t responseLength =
            static_cast<std::uint32_t>(std::min<std::size_t>(o.sense.size(), sizeof pt.Response));
        std::memset(pt.Response, 0, sizeof pt.Response);
        if (responseLength)
            std::memcpy(pt.Response, o.sense.data(), responseLength);
        pt.DataPresent = responseLength ? kCsmiSspSenseDataPresent : 0;
        pt.DataBytes = o.transferred;
        // Whatever the device returned, an overrunAnswers adapter reports 4096 more data bytes
        // than requested. It also reports a response length of the Response field size plus 4096,
        // with sense marked present.
        if (adapter.overrunAnswers()) {
            pt.DataBytes = pt.DataLength + kOverrun;
            pt.DataPresent = kCsmiSspSenseDataPresent;
            responseLength = sizeof pt.Response + kOverrun;
        }
        // ResponseLength is big-endian in two bytes, high byte first.
        pt.ResponseLength[0] = static_cast<std::uint8_t>(responseLength >> 8);
        pt.ResponseLength[1] = static_cast<std::uint8_t>(responseLength);
        std::memcpy(r.buffer, &pt, fixed);
        r.setReturnCode(kCsmiStatusSuccess);
        return 0;
    }

    std::uint32_t activity(MiniportRequest& r) {
        // The activity record's body must fit the declared Length; the device is then looked up by
        // the record's SAS address.
        if (r.header.Length < sizeof(CSMI_ACTIVITY_BUFFER) - sizeof(SRB_IO_CONTROL)) {
            r.setReturnCode(kCsmiStatusInvalidParameter);
            return 0;
        }
        CSMI_ACTIVITY_BUFFER request;
        std::memcpy(&request, r.buffer, sizeof request);
        ScsiDevice* device = adapter.deviceBySasAddress(request.SasAddress);
        // Activity on pauses the device's background activity, off resumes it.
        if (device)
            device->setBackgroundActivity(r.header.ControlCode == kCsmiActivityOn, false);
        // An unknown SAS address changes only the return code.
        r.setReturnCode(device ? kCsmiStatusSuccess : kCsmiStatusInvalidParameter);
        return 0;
    }

    // The Adapter is held by reference, so it must outlive this interface.
    Adapter& adapter;
    // True for the vendor form, which limits miniport to the three fixed answers.
    bool vendor;
    // The four fixed records are value-initialised, filled once in the constructor, and copied by
    // answer for each request.
    CSMI_SAS_DRIVER_INFO_BUFFER info{};
    CSMI_SAS_CNTLR_CONFIG_BUFFER config{};
    CSMI_VENDOR_CNTLR_CONFIG_BUFFER vendorConfig{};
    CSMI_SAS_CNTLR_STATUS_BUFFER status{};
    // Declared last and built from the whole entry in the initialiser list.
    CsmiTopology topology;
};

} // namespace

// Builds the standard form, which answers the standard signatures and every supported code.
std::unique_ptr<DriverInterface> makeCsmiInterface(Adapter& adapter, const Fields& entry) {
    return std::unique_ptr<DriverInterface>(new CsmiInterface(adapter, entry, false));
}

// Builds the vendor form, which answers only the vendor signature and the three fixed records.
std::unique_ptr<DriverInterface> makeVendorCsmiInterface(Adapter& adapter, const Fields& entry) {
    return std::unique_ptr<DriverInterface>(new CsmiInterface(adapter, entry, true));
}

} // namespace devices
} // namespace sim
