// A user's simulated machine file: loaded and checked the way the simulated
// machine loads CP_SIM_MACHINE; a bad file must fail with a MachineError,
// never crash or hang. Every section model is named here, so that every
// section decoder is linked in and runs at each load.

#include "fuzz/fuzzTarget.h"

#include <string>

#include "sim/ComputerSection.h"
#include "sim/DeviceNodesSection.h"
#include "sim/FilesSection.h"
#include "sim/Machine.h"
#include "sim/NvmeBootSection.h"
#include "sim/OsSection.h"
#include "sim/PnpModel.h"
#include "sim/RegistrySection.h"
#include "sim/ServicesSection.h"
#include "sim/SmbiosSection.h"
#include "sim/devices/AdaptersSection.h"
#include "sim/devices/DiskStorage.h"
#include "sim/devices/OsDisk.h"
#include "sim/devices/VolumesSection.h"

namespace fuzz_machine_file {

void touchEverySection(sim::Machine& m) {
    (void)m.model<sim::ComputerSection>();
    (void)m.model<sim::DeviceNodesSection>();
    (void)m.model<sim::FilesSection>();
    (void)m.model<sim::FreeSpaceSection>();
    (void)m.model<sim::NvmeBootSection>();
    (void)m.model<sim::OsSection>();
    (void)m.model<sim::pnp::OsDetailsSection>();
    (void)m.model<sim::pnp::ProcessSection>();
    (void)m.model<sim::pnp::FilesInUseSection>();
    (void)m.model<sim::pnp::PnpModelSection>();
    (void)m.model<sim::RegistrySection>();
    (void)m.model<sim::ServicesSection>();
    (void)m.model<sim::SmbiosSection>();
    (void)m.model<sim::devices::AdaptersSection>();
    (void)m.model<sim::devices::DiskStorageSection>();
    (void)m.model<sim::devices::DisksSection>();
    (void)m.model<sim::devices::VolumesSection>();
}

} // namespace fuzz_machine_file

CP_FUZZ_TARGET(machine_file) {
    const std::string path = cpfuzz::scratchFile("machine.json", data, size);
    try {
        fuzz_machine_file::touchEverySection(sim::Machine::load(path));
    } catch (const sim::MachineError&) {
    }
    return 0;
}
