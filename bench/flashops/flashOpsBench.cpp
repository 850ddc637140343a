// Times the library's drive flash operation (WriteFlashPhysicalDrive) on 8,
// 64 and 256 SAS drives outside the RAID controllers, spread over 4
// simulated CSMI adapters: every drive is flashed with a 1 MiB image in WRITE
// BUFFER mode 7 segments of 32768 bytes (buffer arguments, the rest resolved
// against the schema). The product itself flashes SAS drives through the
// storage API's own WRITE BUFFER request; this times the library operation,
// which it reaches for NVMe drives. Prints the time and the WRITE
// BUFFER commands per drive; the time should not grow with the drive count,
// and every drive takes exactly 32 commands. See scripts/bench.
//
//   bench_flashops [rounds]     flashes of every drive per machine (default 5)

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/writeflashphysicaldrive.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "sim/Machine.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace HB = Interface::ZivozudIzo::HostBusAdapter;
namespace RP = Interface::RuvadEzo::PhysicalDrive;
using DevicePtr = Common::shared_ptr<Core::Device>;

constexpr unsigned kAdapters = 4;
constexpr std::uint32_t kImageSize = 1u << 20;

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string nodePath(unsigned adapter) {
    return "\\\\.\\Scsi" + std::to_string(adapter) + ":";
}

std::string sasAddress(unsigned drive) {
    char text[17];
    std::snprintf(text, sizeof text, "5000C7A1%08X", drive + 1);
    return text;
}

// A drive that counts the WRITE BUFFER commands it is sent.
class CountingDrive : public Schema::NonRavelinPhysicalDrive {
public:
    using Schema::NonRavelinPhysicalDrive::NonRavelinPhysicalDrive;
    using ConcreteATADevice::Send;
    using ConcreteCSMIDevice::Send;
    using ConcreteNVMEDevice::Send;
    bool Send(ScsiCommand& command) override {
        const auto& r = command.GetRequest();
        if (r.cdb != nullptr && r.cdbLength == 10 && r.cdb[0] == 0x3B)
            ++writeBuffers;
        return ConcreteSCSIDevice::Send(command);
    }
    std::uint64_t writeBuffers = 0;
};

// A machine file of 4 CSMI adapters with the drives dealt out in turn.
std::string writeMachine(const fs::path& folder, unsigned drives) {
    const fs::path file = folder / ("flash-ops-" + std::to_string(drives) + ".json");
    std::ofstream out(file);
    out << "{\"name\":\"bench\",\"adapters\":[";
    for (unsigned a = 0; a < kAdapters; ++a) {
        out << (a ? "," : "") << "{\"path\":\"\\\\\\\\.\\\\Scsi" << a
            << ":\",\"interfaces\":[\"csmi\"],\"csmi\":{\"driverName\":\"qjsas\"},\"devices\":[";
        bool first = true;
        for (unsigned d = a; d < drives; d += kAdapters) {
            out << (first ? "" : ",") << "{\"sasAddress\":\"" << sasAddress(d)
                << "\",\"inquiry\":{\"vendor\":\"QJDISK\",\"product\":\"QJ-HDD 1200 SAS\","
                   "\"revision\":\"QJ01\"},\"download\":{\"imageSize\":"
                << kImageSize << ",\"newRevision\":\"QJ02\"}}";
            first = false;
        }
        out << "]}";
    }
    out << "]}";
    return file.string();
}

std::string driveAddress(unsigned drive) {
    using namespace Interface::SysMod;
    DeviceAddressLines lines;
    lines[kLineNodePath] = nodePath(drive % kAdapters);
    lines[kLineProtocol] = "3";
    lines[kLineProtocolAddress] = "CSMI:0:" + sasAddress(drive);
    lines[kLineDeviceKind] = "PHYSICAL_DRIVE";
    lines[kLineParentProtocolAddress] = lines[kLineProtocolAddress];
    return JoinAddress(lines);
}

struct Figures {
    double microsecondsPerDrive;
    double commandsPerDrive;
};

bool flash(const DevicePtr& drive, const std::vector<std::uint8_t>& image) {
    Common::shared_ptr<Core::DeviceOperation> op =
        DeviceOperationCreator<Operations::WriteFlashPhysicalDrive>().Create();
    const auto add = [&](const char* name, const std::string& value) {
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, name, Core::AttributeValue(value));
    };
    add(RP::ATTR_NAME_BUFFER_ADDRESS,
        std::to_string(reinterpret_cast<std::uintptr_t>(image.data())));
    add(RP::ATTR_NAME_BUFFER_SIZE, std::to_string(image.size()));
    op->ResolveArguments(drive);
    return drive->PerformOperation(op).IsSuccess();
}

Figures measure(const fs::path& folder, unsigned count, int rounds) {
    sim::Machine::load(writeMachine(folder, count));
    CommandCache::ResetForTesting();
    DevicePtr root = Schema::ModRoot::Create();
    std::vector<DevicePtr> adapters;
    for (unsigned a = 0; a < kAdapters; ++a) {
        DevicePtr hba(new Schema::HostBusAdapter(nodePath(a)));
        Core::AttributeSubscriber::SetStringAttribute(*hba, HB::ATTR_NAME_DEVICE_NODE_NAME,
                                                      nodePath(a));
        root->AddDevice(hba);
        adapters.push_back(hba);
    }
    std::vector<Common::shared_ptr<CountingDrive>> drives;
    for (unsigned d = 0; d < count; ++d) {
        Common::shared_ptr<CountingDrive> drive(new CountingDrive(driveAddress(d), ""));
        Core::AttributeSubscriber::SetStringAttribute(*drive, PD::ATTR_NAME_PROTOCOL,
                                                      PD::ATTR_VALUE_PROTOCOL_SAS);
        adapters[d % kAdapters]->AddDevice(drive);
        drives.push_back(drive);
    }
    const std::vector<std::uint8_t> image(kImageSize, 0x5A);
    // One untimed round first, so that every size is timed warm; it also
    // checks that each drive takes exactly its 32 segments.
    for (const auto& drive : drives) {
        if (!flash(drive, image) || drive->writeBuffers != kImageSize / 32768) {
            std::fprintf(stderr, "bench_flashops: a drive of %u was not flashed in 32 segments\n",
                         count);
            std::exit(1);
        }
        drive->writeBuffers = 0;
    }
    const double start = wallSeconds();
    for (int r = 0; r < rounds; ++r) {
        for (const auto& drive : drives) {
            if (!flash(drive, image)) {
                std::fprintf(stderr, "bench_flashops: a flash of %u drives failed\n", count);
                std::exit(1);
            }
        }
    }
    const double elapsed = wallSeconds() - start;
    std::uint64_t commands = 0;
    for (const auto& drive : drives)
        commands += drive->writeBuffers;
    sim::Machine::unload();
    const double flashes = static_cast<double>(rounds) * count;
    return {elapsed * 1e6 / flashes, static_cast<double>(commands) / flashes};
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_flashops [rounds]\n");
        return 2;
    }
    const fs::path folder = fs::temp_directory_path() / "cp-bench-flashops";
    fs::create_directories(folder);
    const unsigned counts[] = {8, 64, 256};
    Figures figures[3];
    for (int i = 0; i < 3; ++i)
        figures[i] = measure(folder, counts[i], rounds);
    fs::remove_all(folder);
    for (int i = 0; i < 3; ++i)
        std::printf("drive flash, 1 MiB in mode 7: %u drives, %.0f us and %.1f WRITE BUFFER "
                    "commands per drive\n",
                    counts[i], figures[i].microsecondsPerDrive, figures[i].commandsPerDrive);
    std::printf("drive flash: 256 against 8 drives, ratio %.2f\n",
                figures[2].microsecondsPerDrive / figures[0].microsecondsPerDrive);
    return 0;
}
