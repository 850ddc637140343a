// Times the extended information read of 8 and then 128 simulated NVMe
// drives, each behind its own "nvme" adapter as the operating system shows
// them: every other drive fails its Get Log Page, so both the pass-through
// and the operating system's query are timed. The read runs on every drive
// at each refresh, so its time and its device sends per drive must not grow
// with the number of drives. See scripts/bench.
//
//   bench_extendedinfo [rounds]     reads of every drive per machine (default 50)

#include "tests/fixtures/countingDeviceIo.h"
#include "platform/DeviceIo.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/readextendedinfo.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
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
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace HB = Interface::ZivozudIzo::HostBusAdapter;

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

using CommandLayerTest::CountingDeviceIo;

std::string NodePath(unsigned n) {
    return "\\\\.\\Scsi" + std::to_string(n) + ":";
}

std::string Lines(const std::string& path, const char* protocolAddress, const char* kind) {
    using namespace Interface::SysMod;
    DeviceAddressLines lines;
    lines[kLineNodePath] = path;
    lines[kLineProtocol] = "0";
    lines[kLineProtocolAddress] = protocolAddress;
    lines[kLineDeviceKind] = kind;
    lines[kLineParentProtocolAddress] = protocolAddress;
    return JoinAddress(lines);
}

std::string NvmeLines(const std::string& path) {
    using namespace Interface::SysMod;
    DeviceAddressLines lines;
    lines[kLineNodePath] = path;
    lines[kLineSlot] = "S:3";
    lines[kLineDriverName] = "nvmini";
    lines[kLineDriverVersion] = "1.2.3";
    lines[kLineDeviceKind] = "NVME_DEVICE";
    return JoinAddress(lines);
}

// Drive n has been powered for 1000 + n hours.
std::string WriteMachine(const fs::path& folder, unsigned drives) {
    const fs::path file = folder / ("extended-info-" + std::to_string(drives) + ".json");
    std::ofstream out(file);
    out << "{\"name\":\"bench\",\"adapters\":[";
    for (unsigned n = 0; n < drives; ++n) {
        out << (n ? "," : "") << "{\"path\":\"\\\\\\\\.\\\\Scsi" << n
            << ":\",\"interfaces\":[\"nvme\"],\"nvme\":{\"vendorId\":51105,"
               "\"model\":\"QJ-NVM-E1600\",\"firmware\":\"QJE1\",\"temperature\":310,"
               "\"percentageUsed\":"
            << 10 + n % 50 << ",\"powerOnHours\":" << 1000 + n;
        if (n % 2 == 1) // the Get Log Page fails; the storage query answers
            out << ",\"faults\":{\"completionStatus\":[0,6],\"completionStatusOpcode\":2}";
        out << "}}";
    }
    out << "]}";
    return file.string();
}

struct Figures {
    double nanosecondsPerDrive;
    double sendsPerDrive; // of the first round
};

Figures Run(const fs::path& folder, unsigned count, int rounds) {
    sim::Machine::load(WriteMachine(folder, count));
    CommandCache::ResetForTesting();
    DevicePtr root(new Schema::Server);
    std::vector<Schema::NonRavelinPhysicalDrive*> drives;
    for (unsigned n = 0; n < count; ++n) {
        const std::string path = NodePath(n);
        DevicePtr adapter(new Schema::HostBusAdapter(Lines(path, "NVME:0", "HOST_BUS_ADAPTER")));
        // The node path tells the adapters apart, as discovery leaves them.
        Core::AttributeSubscriber::SetStringAttribute(*adapter, HB::ATTR_NAME_DEVICE_NODE_NAME,
                                                      path);
        Core::AttributeSubscriber::SetStringAttribute(*adapter, HB::ATTR_NAME_ADAPTER_TYPE,
                                                      HB::ATTR_VALUE_ADAPTER_TYPE_NVME);
        root->AddDevice(adapter);
        auto* drive = new Schema::NonRavelinPhysicalDrive(Lines(path, "NVME:1", "PHYSICAL_DRIVE"),
                                                          NvmeLines(path));
        adapter->AddDevice(DevicePtr(drive));
        Core::AttributeSubscriber::SetStringAttribute(*drive, HB::ATTR_NAME_DEVICE_NODE_NAME, path);
        Core::AttributeSubscriber::SetStringAttribute(*drive, PD::ATTR_NAME_INTERFACE,
                                                      PD::ATTR_VALUE_INTERFACE_NVME_SSD);
        drives.push_back(drive);
    }
    Operations::ReadExtendedInfo op;
    Figures f{};
    {
        // One counted, untimed round first, so that both sizes are timed warm.
        CountingDeviceIo io;
        io.recordSends = false;
        for (Schema::NonRavelinPhysicalDrive* d : drives)
            op.visit(*d);
        f.sendsPerDrive = static_cast<double>(io.calls) / count;
    }
    const double start = wallSeconds();
    for (int r = 0; r < rounds; ++r)
        for (Schema::NonRavelinPhysicalDrive* d : drives)
            op.visit(*d);
    f.nanosecondsPerDrive = (wallSeconds() - start) * 1e9 / (static_cast<double>(rounds) * count);
    unsigned read = 0;
    for (unsigned n = 0; n < count; ++n)
        read += drives[n]->HasAttributeValue(PD::ATTR_NAME_EXINFO_POWER_ON_HOURS,
                                             std::to_string(1000 + n));
    if (read != count) {
        std::fprintf(stderr, "bench_extendedinfo: %u of %u drives read their health log\n", read,
                     count);
        std::exit(1);
    }
    sim::Machine::unload();
    return f;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_extendedinfo [rounds]\n");
        return 2;
    }
    const fs::path folder = fs::temp_directory_path() / "cp-bench-extendedinfo";
    fs::create_directories(folder);
    const Figures few = Run(folder, 8, rounds);
    const Figures many = Run(folder, 128, rounds);
    fs::remove_all(folder);
    std::printf("extended information read: %.0f ns per drive at 8 NVMe drives, %.0f ns at 128 "
                "(ratio %.2f)\n",
                few.nanosecondsPerDrive, many.nanosecondsPerDrive,
                many.nanosecondsPerDrive / few.nanosecondsPerDrive);
    std::printf("extended information read: %.2f device sends per drive at 8 NVMe drives, %.2f at "
                "128\n",
                few.sendsPerDrive, many.sendsPerDrive);
    return 0;
}
