// Times the physical drive information read on simulated array controllers
// of 8 and 128 drives: every drive's visit sends its commands through the
// simulated controller, and the time per drive should not grow with the
// number of drives behind it. The controller mixes RAID and HBA ports, so
// every visit also looks up the ports of the drive's two phys among the
// controller's children, where the ports follow the drives. See
// scripts/bench.
//
//   bench_driveinfo [rounds]     visits of every drive per machine (default 50)

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/readphysicaldriveinfo.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/port.h"
#include "projects/ZIVOZUDIZO/schema/server.h"
#include "sim/Machine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace fs = std::filesystem;

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string Hex2(unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[(v >> 4) & 15], digits[v & 15]};
}

// The LUN address of drive n: its number in bytes 6 and 7.
std::string Lun(unsigned n) {
    return "000000000000" + Hex2(n & 0xFF) + Hex2((n >> 8) + 1);
}

std::string Address(const std::string& protocolAddress, const std::string& parent,
                    const char* kind) {
    using namespace Interface::SysMod;
    DeviceAddressLines lines;
    lines[kLineBaseId] = "0";
    lines[kLineNodePath] = "\\\\.\\Scsi0:";
    lines[kLineProtocol] = "0";
    lines[kLineProtocolAddress] = protocolAddress;
    lines[kLineDeviceKind] = kind;
    lines[kLineParentProtocolAddress] = parent;
    return JoinAddress(lines);
}

// A machine file of one CISS controller with `drives` SAS drives.
std::string WriteMachine(const fs::path& folder, unsigned drives) {
    const fs::path file = folder / ("drive-info-" + std::to_string(drives) + ".json");
    std::ofstream out(file);
    out << "{\"name\":\"bench\",\"adapters\":[{\"path\":\"\\\\\\\\.\\\\Scsi0:\","
           "\"interfaces\":[\"ciss\"],\"controller\":{\"identify\":{\"maxPhysicalDrives\":128}},"
           "\"devices\":[";
    for (unsigned n = 0; n < drives; ++n) {
        out << (n ? "," : "") << "{\"lunAddress\":\"" << Lun(n)
            << "\",\"inquiry\":{\"vendor\":\"QJ\",\"product\":\"QJ-HDD-S1200\",\"revision\":"
               "\"QJ01\"},\"pages\":{\"vpd\":{\"80\":\"00800004514A3031\"}},"
               "\"identifyPhysical\":{\"rpm\":10000,\"blocks\":2344225968,"
               "\"fields\":[{\"at\":1947,\"u32\":4294902016}]}}"; // phys on ports 0 and 1
    }
    out << "]}]}";
    return file.string();
}

double nanosecondsPerDrive(const fs::path& folder, unsigned count, int rounds) {
    sim::Machine::load(WriteMachine(folder, count));
    CommandCache::ResetForTesting();
    DevicePtr root(new Schema::Server);
    DevicePtr controller(new Schema::ArrayController(
        Address("CISS:0000000000000000", "CISS:0000000000000000", "ARRAY_CONTROLLER"), 32, 128,
        "K"));
    root->AddDevice(controller);
    std::vector<Schema::PhysicalDrive*> drives;
    for (unsigned n = 0; n < count; ++n) {
        const std::string lun = "CISS:" + Lun(n);
        auto* drive = new Schema::PhysicalDrive(Address(lun, lun, "PHYSICAL_DRIVE"), n, 0, 0);
        controller->AddDevice(DevicePtr(drive));
        drives.push_back(drive);
    }
    namespace AC = Interface::ZivozudIzo::ArrayController;
    namespace PO = Interface::ZivozudIzo::Port;
    Core::AttributeSubscriber::SetStringAttribute(*controller,
                                                  AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED,
                                                  AC::ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
    for (unsigned short p = 0; p < 4; ++p) {
        DevicePtr port(new Schema::Port("port", p));
        Core::AttributeSubscriber::SetStringAttribute(*port, PO::ATTR_NAME_PORT_CONNECTION_NUMBER,
                                                      std::to_string(p));
        Core::AttributeSubscriber::SetStringAttribute(*port, PO::ATTR_NAME_PORT_MODE,
                                                      PO::ATTR_VALUE_PORT_MODE_RAVELIN);
        controller->AddDevice(port);
    }
    Operations::ReadPhysicalDriveInfo op;
    std::size_t published = 0;
    // One untimed round first, so that both sizes are timed warm.
    for (Schema::PhysicalDrive* d : drives) {
        op.visit(*d);
    }
    const double start = wallSeconds();
    for (int r = 0; r < rounds; ++r) {
        for (Schema::PhysicalDrive* d : drives) {
            op.visit(*d);
        }
    }
    const double elapsed = wallSeconds() - start;
    for (Schema::PhysicalDrive* d : drives) {
        namespace PD = Interface::ZivozudIzo::PhysicalDrive;
        published += d->HasAttribute(PD::ATTR_NAME_SERIAL_NUMBER) &&
                     d->HasAttributeValue(PD::ATTR_NAME_DRIVE_CONNECTOR_DUAL_DOMAIN,
                                          PD::ATTR_VALUE_DRIVE_CONNECTOR_DUAL_DOMAIN_TRUE);
    }
    if (published != count) {
        std::fprintf(stderr, "bench_driveinfo: %zu of %u drives identified with their ports\n",
                     published, count);
        std::exit(1);
    }
    sim::Machine::unload();
    return elapsed * 1e9 / (static_cast<double>(rounds) * count);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_driveinfo [rounds]\n");
        return 2;
    }
    const fs::path folder = fs::temp_directory_path() / "cp-bench-driveinfo";
    fs::create_directories(folder);
    const double few = nanosecondsPerDrive(folder, 8, rounds);
    const double many = nanosecondsPerDrive(folder, 128, rounds);
    fs::remove_all(folder);
    std::printf("physical drive read: %.0f ns per drive at 8 drives, %.0f ns at 128 (ratio %.2f)\n",
                few, many, many / few);
    return 0;
}
