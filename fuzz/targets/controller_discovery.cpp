// A RAID controller's whole re-enumeration, as the library runs it: every
// discovery and read operation registered for the controller and for what it
// finds below it (arrays, logical drives and their mirror and parity groups,
// remote volumes, physical drives, enclosures, cages, expanders, enclosure
// processors and their backplanes, ports, sensors, tasks), each reading the
// controller through its pass-through requests at the device I/O seam. The
// input is the data of those requests in the order they are sent (see
// answerStream.h: a failed answer comes back as CHECK CONDITION), after a
// first byte that picks the controller's name (see controllerNameOf) and
// whether the optional reads are on (see OptionalReads).

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <string>

#include "fuzz/answerStream.h"
#include "os_common/hal/storageApiQuor.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/controlleridtables.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/discoverphysicaldevices.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/ZIVOZUDIZO/operations/discovertasks.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/operations/readofastatus.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"

namespace fuzz_controller_discovery {

// The most devices a report lists: a small machine (a few drives, an
// enclosure with its expander and processor) reaches every kind of device,
// and each listed device costs its own reads.
constexpr std::uint32_t kReportEntries = 16;

// The controller's name as adapter discovery would have published it from
// its PCI identities: the row of the identity table the choice byte's low
// seven bits pick, or none past the table (an unknown controller). The name
// decides the firmware family, and the family which of the controller's
// answers are read at all.
std::string controllerNameOf(std::uint8_t choice) {
    choice &= 0x7Fu;
    const auto* table = Interface::SysMod::ControllerIdTables::GetPciTable();
    std::size_t rows = 0;
    while (table[rows].vendor != 0)
        ++rows;
    return choice < rows ? table[choice].controllerName : std::string();
}

// With bit 7 of the choice byte, the library's optional reads are on for the
// input (the creating controller's record on a drive, encryption, sanitize
// and the experimental features); the switches are library-wide, so the run
// leaves them as it found them.
class OptionalReads {
public:
    explicit OptionalReads(bool on) {
        for (std::size_t i = 0; i < kMasks; ++i) {
            saved[i] = Operations::IsCapabilityMaskOn(kMask[i]);
            if (on)
                Operations::SetCapabilityMask(kMask[i], true);
        }
    }
    ~OptionalReads() {
        for (std::size_t i = 0; i < kMasks; ++i)
            Operations::SetCapabilityMask(kMask[i], saved[i]);
    }
    OptionalReads(const OptionalReads&) = delete;
    OptionalReads& operator=(const OptionalReads&) = delete;

private:
    static constexpr std::size_t kMasks = 7;
    static constexpr Operations::CapabilityMask kMask[kMasks] = {
        Operations::CapabilityMask::READ_PDRIVE_CONTROLLER_INFO,
        Operations::CapabilityMask::ENCRYPTION_SUPPORT,
        Operations::CapabilityMask::SANITIZE_SUPPORT,
        Operations::CapabilityMask::DIRECT_ACCESS_SANITIZE_SUPPORT,
        Operations::CapabilityMask::EXPERIMENTAL,
        Operations::CapabilityMask::ORLANE_SUPPORT,
        Operations::CapabilityMask::VENTRIS_SUPPORT,
    };
    bool saved[kMasks];
};

// A client's progress poll of every logical drive found rebuilding or
// expanding (the operation's own filter picks them); the poll reads the
// drive's status again, past the enumeration's cache.
void pollProgress(const Common::shared_ptr<Core::Device>& device) {
    const std::string poll =
        Interface::ZivozudIzo::LogicalDrive::OPERATION_READ_EXPAND_REBUILD_INFO;
    if (device->HasOperation(poll))
        device->PerformOperation(device->GetOperation(poll));
    for (auto child = device->ChildrenBegin(); child != device->ChildrenEnd(); ++child)
        pollProgress(*child);
}

std::string discoveryControllerAddress() {
    return cpfuzz::controllerAtScsi0("0");
}

} // namespace fuzz_controller_discovery

CP_FUZZ_TARGET(controller_discovery) {
    namespace F = fuzz_controller_discovery;
    // The operations the product registers and enables, as its binding
    // starts the library: the enabled pairs decide what a re-enumeration
    // reaches below each device.
    static const bool started = (hal::StorageApiQuor::configureLibrary(), true);
    (void)started;
    if (size < 1)
        return 0;
    // Each input starts from a cold cache, as a first enumeration does.
    CommandCache::ResetForTesting();
    {
        cpfuzz::NoWaits noWaits;
        F::OptionalReads optional((data[0] & 0x80u) != 0);
        cpfuzz::DebugLogShare debugLog(size);
        cpfuzz::AnswerStream stream(data + 1, size - 1);
        cpfuzz::StreamDeviceIo driver(stream, true);
        // The device reports go to the controller as before; a fuzzed list
        // length is cut before the second read is sized from it.
        const Interface::SysMod::ReportSendFunction previousSend =
            Interface::SysMod::SetReportSend([](const Interface::SysMod::DeviceAddress& address,
                                                Interface::SysMod::Command::ScsiRequest* request) {
                const bool ok = Interface::SysMod::SendSCSICommand(address, request);
                if (ok)
                    cpfuzz::capReportListClaim(*request, F::kReportEntries);
                return ok;
            });
        Common::shared_ptr<Core::Device> root = Schema::ModRoot::Create();
        Common::shared_ptr<Core::Device> controller(
            new Schema::ArrayController(F::discoveryControllerAddress(), 32, 128, "K"));
        controller->SetAttribute(
            Core::Attribute(Interface::ZivozudIzo::ArrayController::ATTR_NAME_CONTROLLER_NAME,
                            Core::AttributeValue(F::controllerNameOf(data[0]))));
        root->AddDevice(controller);
        Core::Device::ReenumeratePredicate full;
        controller->Reenumerate(full);
        // What a client asks after the enumeration, from what the
        // enumeration read: the online firmware activation's state and the
        // logical drives' progress (their reads follow in the input), and
        // the RAID levels and stripe sizes the controller accepts.
        controller->PerformOperation(DeviceOperationCreator<Operations::ReadOFAStatus>().Create());
        F::pollProgress(controller);
        if (controller->HasOperation(
                Interface::ZivozudIzo::ArrayController::OPERATION_READ_ARRAY_CONTROLLER_INFO))
            (void)controller
                ->GetOperation(
                    Interface::ZivozudIzo::ArrayController::OPERATION_READ_ARRAY_CONTROLLER_INFO)
                ->GetCapabilities(controller);
        // The surface scan task, which the product registers but does not
        // run on its own: its state is the input's last answer.
        controller->PerformOperation(DeviceOperationCreator<Operations::DiscoverTasks>().Create());
        Interface::SysMod::SetReportSend(previousSend);
    }
    CommandCache::ResetForTesting();
    return 0;
}
