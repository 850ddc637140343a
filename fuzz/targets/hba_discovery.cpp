// A host bus adapter's whole re-enumeration behind its CSMI driver: the
// drives outside the RAID controllers (the CSMI walk of phys, attached
// devices and SMP answers, then each drive's SCSI, ATA or NVMe
// identification), the storage enclosures formed by expanders with an
// enclosure processor, and what the library reads of each. Or the root's:
// the adapters the system shows (its device tree: storage-port and IDE
// adapters with their disks, CSMI and SIS adapters, RAID controllers) and
// everything found below them, the system's own disk answers (device
// numbers, identifiers, partition layouts, volumes' extents, geometry)
// included. Every driver request is answered from the input at the device
// I/O seam, over the start of the request's buffer (see answerStream.h; a
// controller pass-through request takes its answer as the data the
// controller returns).
//
// The input: one byte choosing the walk, then the answers.
//   bit 0     0: the adapter \\.\Scsi0: (bit 7: a RAID controller that
//             speaks PQI, else a CSMI host bus adapter), 1: the root
//   bit 1     then the reads the library runs on demand rather than in a
//             re-enumeration (a device's phys, an enclosure processor's UBM
//             backplanes, the controller's identify LEDs, an enclosure's
//             bus parameters, an expander's SMP pass-through), on every
//             device of the tree
//   bits 2-6  the simulated machine whose device tree, registry, volumes and
//             files the walk sees (kMachines; the answers never come from it)
// A seed is recorded from the same machine file:
//   fuzz_replay --record hba_discovery tests/fixtures/machines/osdisks.json OUT 0D

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/answerStream.h"
#include "os_common/hal/storageApiQuor.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/ZIVOZUDIZO/operations/discoverphy.h"
#include "projects/ZIVOZUDIZO/operations/discoverubmbackplane.h"
#include "projects/ZIVOZUDIZO/operations/readdeviceledinfo.h"
#include "projects/ZIVOZUDIZO/operations/readstorageenclosureinfo.h"
#include "projects/ZIVOZUDIZO/operations/sendsmpcommand.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "sim/Machine.h"

namespace fuzz_hba_discovery {

// The machines of the choice byte's bits 2-6, in tests/fixtures/machines/.
const char* const kMachines[] = {
    "csmi-topology.json",
    "hba-enclosure-topology.json",
    "nonravelin-drives.json",
    "osdisks.json",
    "discovery.json",
    "tapes-phys-external.json",
    "hba-discovery.json",
    "enclosure-cages-expanders.json",
    "controller-ports.json",
    "ports.json",
    "nonravelin-reenumeration.json",
    "lookalike-controllers.json",
    "discovery-cell.json",
    "controller-discovery.json",
    "physical-drive-discovery.json",
    "flash-host.json",
    "commands.json",
    "backplane-pic.json",
    "enclosures.json",
};
constexpr unsigned kMachineCount = sizeof kMachines / sizeof kMachines[0];

// Loads the machine unless it is the one loaded; while a seed is recorded,
// the recorder has loaded the machine named on its command line.
void useMachine(unsigned index) {
    static int loaded = -1;
    if (cpfuzz::recordedAnswers() != nullptr) {
        loaded = -1;
        return;
    }
    if (loaded == static_cast<int>(index))
        return;
    sim::Machine::load(std::string(CP_FUZZ_MACHINES "/") + kMachines[index]);
    loaded = static_cast<int>(index);
}

std::string csmiAdapterAddress() {
    Interface::SysMod::DeviceAddressLines lines;
    lines[Interface::SysMod::kLineNodePath] = "\\\\.\\Scsi0:";
    lines[Interface::SysMod::kLineProtocol] = "3";
    return Interface::SysMod::JoinAddress(lines);
}

// A controller that speaks PQI: the expanders found below it carry SMP.
std::string pqiControllerAddress() {
    return cpfuzz::controllerAtScsi0("1");
}

void collect(const Common::shared_ptr<Core::Device>& device,
             std::vector<Common::shared_ptr<Core::Device>>& out) {
    out.push_back(device);
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it)
        collect(*it, out);
}

void run(const Common::shared_ptr<Core::Device>& device,
         const Common::shared_ptr<Core::DeviceOperation>& op) {
    if (!op->pFilterImpl()->Evaluate(device).IsAvailable())
        return;
    op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
    (void)device->PerformOperation(op);
}

template <class Op> void runIfAvailable(const Common::shared_ptr<Core::Device>& device) {
    run(device, Common::shared_ptr<Core::DeviceOperation>(new Op()));
}

// The SMP pass-through as a caller sends it: REPORT GENERAL, the answer in
// the caller's buffer.
void reportGeneral(const Common::shared_ptr<Core::Device>& device) {
    std::uint8_t response[1024] = {};
    Interface::SysMod::Command::SMPRequest record{};
    record.frameType = 0x40;
    record.function = 0x00;
    record.response = response;
    record.responseCapacity = sizeof response;
    Common::shared_ptr<Core::DeviceOperation> op(new Operations::SendSMPCommand());
    op->AddArgument(Core::DeviceOperation::ACTION_VALUE, Interface::PassThru::ATTR_NAME_SMP_REQUEST,
                    Core::AttributeValue(&record));
    run(device, op);
}

// The reads the library runs on demand, each on the kinds of device it is
// registered for.
void onDemandReads(const Common::shared_ptr<Core::Device>& root) {
    namespace Z = Interface::ZivozudIzo;
    std::vector<Common::shared_ptr<Core::Device>> devices;
    collect(root, devices);
    for (const auto& device : devices) {
        if (!device->HasAttribute(Interface::QUORMod::ATTR_NAME_TYPE))
            continue;
        const std::string type = device->GetAttribute(Interface::QUORMod::ATTR_NAME_TYPE);
        if (type == Z::SEP::ATTR_VALUE_TYPE_SEP) {
            runIfAvailable<Operations::DiscoverPhy>(device);
            runIfAvailable<Operations::DiscoverUBMBackplane>(device);
        } else if (type == Z::Expander::ATTR_VALUE_TYPE_EXPANDER) {
            runIfAvailable<Operations::DiscoverPhy>(device);
            reportGeneral(device);
        } else if (type == Z::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE ||
                   type == Z::TapeDrive::ATTR_VALUE_TYPE_TAPE_DRIVE) {
            runIfAvailable<Operations::DiscoverPhy>(device);
        } else if (type == Z::StorageEnclosure::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE) {
            runIfAvailable<Operations::ReadStorageEnclosureInfo>(device);
        } else if (type == Z::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER) {
            runIfAvailable<Operations::ReadDeviceLEDInfo>(device);
        }
    }
}

} // namespace fuzz_hba_discovery

CP_FUZZ_TARGET(hba_discovery) {
    namespace F = fuzz_hba_discovery;
    namespace Hb = Interface::ZivozudIzo::HostBusAdapter;
    if (size < 1)
        return 0;
    const unsigned choice = data[0];
    // The operations the product registers and enables, as its binding
    // starts the library: the enabled pairs decide what a re-enumeration
    // reaches below each device.
    static const bool started = (hal::StorageApiQuor::configureLibrary(), true);
    (void)started;
    F::useMachine((choice >> 2 & 31u) % F::kMachineCount);
    CommandCache::ResetForTesting();
    {
        cpfuzz::NoWaits noWaits;
        cpfuzz::DebugLogShare debugLog(size);
        cpfuzz::AnswerStream stream(data + 1, size - 1);
        cpfuzz::StreamDeviceIo driver(stream, true);
        Common::shared_ptr<Core::Device> root = Schema::ModRoot::Create();
        Core::Device::ReenumeratePredicate full;
        if (choice & 1u) {
            root->Reenumerate(full);
        } else if (choice & 128u) {
            Common::shared_ptr<Core::Device> controller(
                new Schema::ArrayController(F::pqiControllerAddress(), 32, 128, "K"));
            root->AddDevice(controller);
            controller->Reenumerate(full);
        } else {
            Common::shared_ptr<Core::Device> adapter(
                new Schema::HostBusAdapter(F::csmiAdapterAddress()));
            Core::AttributeSubscriber::SetStringAttribute(*adapter, Hb::ATTR_NAME_ADAPTER_TYPE,
                                                          Hb::ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA);
            root->AddDevice(adapter);
            adapter->Reenumerate(full);
        }
        if (choice & 2u)
            F::onDemandReads(root);
    }
    CommandCache::ResetForTesting();
    return 0;
}
