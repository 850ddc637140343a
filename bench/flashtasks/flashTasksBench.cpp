// Times the flash task's per-device loop (banners, status checks, outcome
// records, event-log entry) over a storage API that answers at once, with 8
// and with 64 devices on one controller: the time per device should not grow
// with the device count. See scripts/bench.
//
//   bench_flashtasks [rounds]     task runs per device count (default 50)

#include "bench/flashBenchSupport.h"
#include "os_common/flash/flashTask.h"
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
#include <memory>
#include <string>
#include <vector>

namespace {

using flashbench::FormattingLogger;
using flashbench::wallSeconds;

// Takes the place of the platform event log for the run: every source registration hands back this
// object as the source, and each report is counted and accepted, so the task's event-log entry
// costs only a counter increment.
class CountingEventLog : public platform::EventLog {
public:
    platform::EventSource registerSource(const std::u16string&) override { return this; }
    bool report(platform::EventSource, std::uint16_t, std::uint16_t, std::uint32_t,
                const std::u16string&) override {
        ++entries;
        return true;
    }
    bool deregisterSource(platform::EventSource) override { return true; }
    std::size_t entries = 0;
};

// Gives the component version as 2.00, while every disk below is created at version 1.00.
class VersionXml : public Corvane::ComponentXmlHandler {
public:
    std::string getVersion() const override { return "2.00"; }
};

// Every device flashes at once and succeeds.
class InstantTask : public Corvane::FlashTask {
public:
    using FlashTask::FlashTask;
    // Ends each device's flash at once by throwing ImmediateFlashSuccessException, so the timed
    // run is the task's loop around the flash; findImageFile likewise returns an empty path.
    void flash(hal::FlashDeviceBase*) override {
        throw ImmediateFlashSuccessException(__FILE__, __LINE__);
    }
    std::string findImageFile(hal::FlashDeviceBase*) override { return std::string(); }
};

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_flashtasks [rounds]\n");
        return 2;
    }
    CountingEventLog events;
    // Installed before any task runs and cleared at the end, before events goes out of scope.
    platform::setEventLog(&events);
    FormattingLogger logger;
    VersionXml xml;
    Corvane::TaskXmlHandler taskXml;
    OptionParser options;

    std::printf("Flash task loop, one controller, %d runs each\n", rounds);
    for (const int count : {8, 64}) {
        devicetest::TestStorageApi api;
        const std::string controllerId = "C" + std::to_string(count);
        devicetest::TestController controller(controllerId, &api, "5.00");
        controller.controller = &controller;
        // The fake storage API accepts pause and resume requests for this controller's id.
        api.acceptPause.insert(controllerId);
        api.acceptResume.insert(controllerId);
        std::vector<std::unique_ptr<devicetest::TestDisk>> disks;
        // Holds raw pointers into disks, which owns the devices, so the two must be kept in step.
        Corvane::FlashTask::DeviceList list;
        for (int d = 0; d < count; ++d) {
            const std::string id = controllerId + ":D" + std::to_string(d);
            disks.emplace_back(new devicetest::TestDisk(id, &api, "1.00", 2, "", &controller));
            api.setType(id, "PhysicalDriveAttrNameType");
            api.knownDevices.insert(id);
            list.push_back(disks.back().get());
        }
        double total = 0;
        for (int r = 0; r < rounds; ++r) {
            // The task is built outside the timed span, so total covers run() alone.
            InstantTask task(list, Corvane::Decoder(1, 2), ".", xml, taskXml, logger, options);
            const double start = wallSeconds();
            task.run();
            total += wallSeconds() - start;
            // Any final status other than 20 stops the benchmark with exit status 1.
            if (task.getStatus() != 20) {
                std::fprintf(stderr, "status %d after %d devices\n", task.getStatus(), count);
                return 1;
            }
            // The device logs grow with every run; start each run afresh.
            for (auto& disk : disks) {
                // getId is read from the old disk before reset destroys it; the new disk keeps the
                // same id, controller and version 1.00.
                disk.reset(
                    new devicetest::TestDisk(disk->getId(), &api, "1.00", 2, "", &controller));
            }
            // The old pointers in list now dangle, so each entry is repointed before the next
            // round's task is built.
            for (int d = 0; d < count; ++d) {
                list[static_cast<std::size_t>(d)] = disks[static_cast<std::size_t>(d)].get();
            }
        }
        // Example: a total of 0.5 s over 50 rounds of 64 devices prints 10.000 ms per run and
        // 156.25 us per device.
        std::printf("%4d devices: %8.3f ms per run, %7.2f us per device\n", count,
                    1e3 * total / rounds, 1e6 * total / rounds / count);
    }
    platform::setEventLog(nullptr);
    return 0;
}
