// Times the discovery of the physical drives behind one simulated array
// controller of 16 and of 256 drives: half of them data drives of one logical
// drive, a few spares, the rest unassigned. Each round is one re-enumeration
// of the controller (the drives found again are matched with the ones
// already below it). The time per drive should not grow with the number of
// drives: the address map is built once per visit and read through its
// index. See scripts/bench.
//
//   bench_discovery [rounds]     discoveries per machine (default 20)

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/discoverarraycontroller.h"
#include "projects/ZIVOZUDIZO/operations/discoverphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "sim/Machine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

std::string NumberList(unsigned from, unsigned to) {
    std::string out;
    for (unsigned n = from; n < to; ++n)
        out += (n == from ? "" : ",") + std::to_string(n);
    return out;
}

// A machine file of one CISS controller with `drives` SAS drives.
std::string WriteMachine(const fs::path& folder, unsigned drives) {
    const fs::path file = folder / ("discovery-" + std::to_string(drives) + ".json");
    std::ofstream out(file);
    out << "{\"name\":\"bench\",\"pnp\":{\"devices\":[{\"instanceId\":"
           "\"PCI\\\\VEN_C7A1&DEV_0323&SUBSYS_3245C7A1\\\\4&1A2B3C4D&0&0010\","
           "\"hardwareIds\":[\"PCI\\\\VEN_C7A1&DEV_0323&SUBSYS_3245C7A1&REV_01\"],"
           "\"class\":\"SCSIAdapter\",\"service\":\"qjcisss3\","
           "\"description\":\"Simulated RAID controller K100\","
           "\"location\":\"PCI bus 4, device 0, function 0\",\"uiNumber\":3,"
           "\"driverVersion\":\"10.2.0.31\",\"interfaces\":"
           "[\"\\\\\\\\.\\\\Scsi0:\"]}]},"
           "\"adapters\":[{\"path\":\"\\\\\\\\.\\\\Scsi0:\",\"interfaces\":[\"ciss\",\"csmi-"
           "vendor\"],"
           "\"csmi\":{\"driverName\":\"simciss\",\"driverVersion\":[10,2,0,31],\"status\":1,"
           "\"serialNumber\":\"SIM0000C0001\",\"slot\":3,"
           "\"pci\":{\"segment\":0,\"bus\":4,\"device\":0,\"function\":0}},"
           "\"controller\":{\"inquiry\":{\"vendor\":\"SIMSTOR\",\"product\":\"SR-4410 RAID\","
           "\"revision\":\"1.50\"},\"identify\":{\"firmwareVersion\":\"1.50\","
           "\"maxPhysicalDrives\":256}},"
           "\"devices\":[";
    for (unsigned n = 0; n < drives; ++n) {
        out << (n ? "," : "") << "{\"lunAddress\":\"" << Lun(n)
            << "\",\"inquiry\":{\"vendor\":\"SIMDISK\",\"product\":\"SD-1200 SAS\","
               "\"revision\":\"A3\"}}";
    }
    out << "],\"logicalDevices\":[{\"lun\":0,\"raidLevel\":\"5\",\"dataDrives\":["
        << NumberList(0, drives / 2) << "],\"spareDrives\":["
        << NumberList(drives / 2, drives / 2 + 2) << "]}]}]}";
    return file.string();
}

std::size_t DrivesBelow(const DevicePtr& device) {
    namespace QM = Interface::QUORMod;
    namespace PD = Interface::ZivozudIzo::PhysicalDrive;
    std::size_t n = 0;
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it)
        n += (*it)->GetAttribute(QM::ATTR_NAME_TYPE) == PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE;
    return n;
}

double nanosecondsPerDrive(const fs::path& folder, unsigned count, int rounds) {
    sim::Machine::load(WriteMachine(folder, count));
    CommandCache::ResetForTesting();
    DevicePtr root = Schema::ModRoot::Create();
    root->PerformOperation(DeviceOperationCreator<Operations::DiscoverArrayController>().Create());
    if (root->ChildrenBegin() == root->ChildrenEnd()) {
        std::fprintf(stderr, "bench_discovery: no controller found\n");
        std::exit(1);
    }
    const DevicePtr controller = *root->ChildrenBegin();
    const Common::shared_ptr<Core::DeviceOperation> op =
        DeviceOperationCreator<Operations::DiscoverPhysicalDrive>().Create();
    // One untimed discovery first: it creates the drives; the timed ones
    // find them again.
    controller->PerformOperation(op);
    const double start = wallSeconds();
    for (int r = 0; r < rounds; ++r) {
        const Core::OperationReturn result = controller->PerformOperation(op);
        if (!result.IsSuccess()) {
            std::fprintf(stderr, "bench_discovery: a discovery of %u drives failed: %s\n", count,
                         result.GetAttribute(Interface::QUORMod::ATTR_NAME_STATUS).c_str());
            std::exit(1);
        }
    }
    const double elapsed = wallSeconds() - start;
    const std::size_t found = DrivesBelow(controller);
    if (found != count) {
        std::fprintf(stderr, "bench_discovery: %zu of %u drives found\n", found, count);
        std::exit(1);
    }
    CommandCache::ResetForTesting();
    sim::Machine::unload();
    return elapsed * 1e9 / (static_cast<double>(rounds) * count);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_discovery [rounds]\n");
        return 2;
    }
    const fs::path folder = fs::temp_directory_path() / "cp-bench-discovery";
    fs::create_directories(folder);
    const double few = nanosecondsPerDrive(folder, 16, rounds);
    const double many = nanosecondsPerDrive(folder, 256, rounds);
    fs::remove_all(folder);
    std::printf("physical drive discovery: %.0f ns per drive at 16 drives, %.0f ns at 256 "
                "(ratio %.2f)\n",
                few, many, many / few);
    return 0;
}
