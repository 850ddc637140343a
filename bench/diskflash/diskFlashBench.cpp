// Times the drive flash task over a storage API that answers at once, with 8
// and with 64 drives behind one adapter: every drive goes the whole direct
// road (status check, download modes, one WRITE BUFFER, outcome), so the time
// per drive should not grow with the drive count. See scripts/bench.
//
//   bench_diskflash [rounds]     task runs per drive count (default 50)

#include "bench/flashBenchSupport.h"
#include "os_common/flash/diskFlashTask.h"
#include "os_common/logging/componentLogger.h"
#include "os_common/ui/optionParser.h"
#include "os_common/xml/file/componentXmlHandler.h"
#include "os_common/xml/file/taskXmlHandler.h"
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
#include <vector>

using namespace flashbench;

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_diskflash [rounds]\n");
        return 2;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path folder;
    const fs::path image = writeDriveImage("diskflash", folder);
    if (image.empty()) {
        return 1;
    }

    QuietEventLog events;
    platform::setEventLog(&events);
    FormattingLogger logger;
    VersionXml xml;
    Corvane::TaskXmlHandler taskXml;
    OptionParser options;

    std::printf("Drive flash task, direct road, one adapter, %d runs each\n", rounds);
    int result = 0;
    for (const int count : {8, 64}) {
        SasAdapter adapter(count);
        double total = 0;
        for (int r = 0; r < rounds && result == 0; ++r) {
            const std::vector<std::unique_ptr<devicetest::TestDisk>> disks = adapter.makeDisks();
            Corvane::FlashTask::DeviceList list;
            for (const auto& disk : disks) {
                list.push_back(disk.get());
            }
            FileDiskTask task(list, xml, taskXml, logger, options, image.string());
            const double start = wallSeconds();
            task.run();
            total += wallSeconds() - start;
            if (task.getStatus() != 21) {
                std::fprintf(stderr, "status %d after %d drives\n", task.getStatus(), count);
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
