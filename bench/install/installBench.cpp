// Times the installer's flash run over the engine's devices (flash-time
// filters, grouping, one drive task on the supervised pool, result
// collection) with 8 and with 64 SAS drives behind one adapter, over a
// storage API that answers at once: the install time per drive should not
// grow with the drive count. See scripts/bench.
//
//   bench_install [rounds]     flash runs per drive count (default 20)

#include "bench/flashBenchSupport.h"
#include "os_common/flash/diskFlashTask.h"
#include "os_common/installer/installer.h"
#include "os_common/logging/componentLogger.h"
#include "platform/EventLog.h"
#include "tests/fixtures/testDevices.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace flashbench;

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_install [rounds]\n");
        return 2;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path folder;
    const fs::path image = writeDriveImage("install", folder);
    if (image.empty()) {
        return 1;
    }

    QuietEventLog events;
    platform::setEventLog(&events);
    FormattingLogger logger;
    VersionXml xml;

    std::printf("Flash run, one adapter of SAS drives, %d runs each\n", rounds);
    int result = 0;
    for (const int count : {8, 64}) {
        SasAdapter adapter(count);
        double total = 0;
        for (int r = 0; r < rounds && result == 0; ++r) {
            const std::vector<std::unique_ptr<devicetest::TestDisk>> disks = adapter.makeDisks();
            hal::DeviceSet devices;
            for (const auto& disk : disks) {
                devices.insert(disk.get());
            }
            Corvane::Installer installer(&logger);
            const char* const line[] = {"bench_install", "/f"};
            installer.registerOptions();
            installer.parseOptions(2, line);
            // Supervision passes that neither wait nor see a stall.
            installer.setPoolTiming([](std::uint32_t) { std::this_thread::yield(); },
                                    []() { return 0.0; });
            installer.setTaskMaker([&](std::int32_t, const Corvane::FlashTask::DeviceList& group) {
                return new FileDiskTask(group, xml, installer.getTaskXmlHandler(), logger,
                                        installer.getOptionParser(), image.string());
            });
            const double start = wallSeconds();
            std::int32_t status = -1;
            try {
                installer.flashDevices(devices);
            } catch (const Corvane::Installer::InstallerExitException& outcome) {
                status = outcome.getExitStatus();
            }
            total += wallSeconds() - start;
            if (status != 21) {
                std::fprintf(stderr, "status %d after %d drives\n", status, count);
                result = 1;
            }
        }
        if (result != 0) {
            break;
        }
        std::printf("%4d drives: %8.3f ms per run, %7.2f us per drive\n", count,
                    1e3 * total / rounds, 1e6 * total / rounds / count);
    }
    platform::setEventLog(nullptr);
    fs::remove_all(folder, error);
    return result;
}
