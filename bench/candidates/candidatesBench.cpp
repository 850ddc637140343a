// Times the installer's candidate step (support, SPC, restriction and status
// filters over the device tree, the road lists, the flash modes and the
// summary) over 100 and 1000 test devices: one controller for every nine
// drives, eight Tessaro drives. The time per device should not grow with the
// device count. See scripts/bench.
//
//   bench_candidates [rounds]     candidate steps per device count (default 10)

#include "bench/flashBenchSupport.h"
#include "os_common/installer/installer.h"
#include "os_common/logging/componentLogger.h"
#include "tests/fixtures/installerFiles.h"
#include "tests/fixtures/testDevices.h"
#include "tests/os_common/installer/deviceFilterFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using flashbench::FormattingLogger;
using flashbench::wallSeconds;

// The test component with one more rule, for the bench's drive model; its
// controllers use the component's first model.
std::string benchComponent() {
    std::string text = installertest::validComponentXml();
    const std::string drives = "    <sw_keys_and>\n      <sw_key name=\"DRV-1\">\n"
                               "        <sw_key_expectedpath>firmware:sd:sas"
                               "</sw_key_expectedpath>\n      </sw_key>\n    </sw_keys_and>\n";
    text.insert(text.find("  </sw_keys>"), drives);
    const std::string version = " 1.20 build7";
    text.replace(text.find(version), version.size(), "QJD5");
    return text;
}

// One candidate step over a fresh tree of the given size; returns seconds.
double candidateStep(int deviceCount) {
    devicetest::TestStorageApi api;
    FormattingLogger logger;
    filtertest::TestInstaller installer(&logger);
    installer.getComponentXmlHandler().parseString(benchComponent().c_str());
    installer.useOptions({});
    filtertest::TreeBuilder tree(api, installer.getRootDevice(), false);
    filtertest::Controller* controller = nullptr;
    for (int i = 0; i < deviceCount; ++i) {
        const std::string id = std::to_string(1000000 + i);
        if (i % 10 == 0) {
            controller = tree.controller("C" + id, "MODEL-A");
            controller->modes = {hal::FlashDeviceBase::Deferred};
            continue;
        }
        filtertest::Disk* disk = tree.disk("D" + id, filtertest::sas, "DRV-1", controller);
        disk->modes = {hal::FlashDeviceBase::Immediate};
        api.set("D" + id, "PhysicalDriveAttrSerialNumber", "SN" + id);
    }
    TessaroInventory* tessaro = TessaroInventory::instance();
    for (int i = 0; i < 8; ++i) {
        tessaro->drives.push_back(filtertest::tessaroDrive("DRV-1", "TS" + std::to_string(i)));
    }
    const double start = wallSeconds();
    installer.identifyFlashCandidates();
    const double elapsed = wallSeconds() - start;
    if (installer.flashableDeviceSet().size() != static_cast<std::size_t>(deviceCount)) {
        std::fprintf(stderr, "%zu of %d devices flashable\n", installer.flashableDeviceSet().size(),
                     deviceCount);
        std::exit(1);
    }
    TessaroInventory::shutdown();
    NvmeBootInventory::shutdown();
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 10;
    if (argc > 1) {
        rounds = std::atoi(argv[1]);
        if (rounds <= 0) {
            std::fprintf(stderr, "usage: bench_candidates [rounds]\n");
            return 2;
        }
    }
    // The image look-up lists the working folder: give it one with a single
    // file in it, as a component folder would have.
    installertest::WorkingFolder folder("bench-candidates");
    folder.write("CP000001.xml", "x");
    std::printf("Flash candidate step, %d runs each\n", rounds);
    double perDevice[2] = {0, 0};
    const int counts[2] = {100, 1000};
    for (int n = 0; n < 2; ++n) {
        double total = 0;
        for (int round = 0; round < rounds; ++round) {
            total += candidateStep(counts[n]);
        }
        perDevice[n] = total / rounds / counts[n];
        std::printf("%5d devices: %8.3f ms per step, %7.2f us per device\n", counts[n],
                    total / rounds * 1e3, perDevice[n] * 1e6);
    }
    std::printf("ratio 1000/100 per device: %.2f\n", perDevice[1] / perDevice[0]);
    return 0;
}
