// Times the Tessaro road's listing on one simulated controller with 24 and
// with 240 drives: the time per drive should not grow with the drive count.
// See scripts/bench.
//
//   bench_tessaro [rounds]     listings per machine (default 20)

#include "os_common/installer/roads/tessaroInventory.h"
#include "sim/Machine.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Seconds from the steady clock as a double; only the difference between two calls means anything,
// and clock adjustments do not change it.
double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// One Tessaro controller with `drives` SAS drives in one enclosure.
std::string writeMachine(const std::string& folder, int drives) {
    // The opening brackets of the machine, adapter, controller and drive list are left open here;
    // the loop appends the drive entries and the closing text below closes all of them.
    std::string text = "{\"name\": \"bench\", \"adapters\": [{\"path\": \"\\\\\\\\.\\\\Scsi0:\", "
                       "\"interfaces\": [\"tessaro\"], \"tessaro\": {"
                       "\"controller\": {\"productName\": \"TSR-BENCH\", \"serialNumber\": "
                       "\"SVBENCH\"}, \"logicalDrives\": [{\"state\": 3}], "
                       "\"enclosures\": [{\"deviceId\": 500}], \"drives\": [";
    for (int d = 0; d < drives; ++d) {
        // Every entry after the first is preceded by a comma. For 240 drives the slots d % 256 run
        // 0 to 239, so no two drives in the one enclosure share a slot.
        text += std::string(d ? ", " : "") + "{\"deviceId\": " + std::to_string(d) +
                ", \"enclosureId\": 500, \"slot\": " + std::to_string(d % 256) +
                ", \"blocks\": 2097152, \"inquiry\": {\"product\": \"BENCH DRIVE\", "
                "\"revision\": \"B001\"}}";
    }
    text += "]}}]}";
    // The drive count is in the file name, so the 24-drive and 240-drive descriptions never
    // overwrite each other in the shared folder.
    const std::string path = folder + "/bench-" + std::to_string(drives) + ".json";
    std::ofstream(path) << text;
    return path;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_tessaro [rounds]\n");
        return 2;
    }
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
    // rather than a string literal.
    char folderTemplate[] = "/tmp/cp-tessaro-bench-XXXXXX";
    const char* made = mkdtemp(folderTemplate);
    if (made == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = made;
    // The client library's log stays off; its configuration is read from the
    // current folder.
    if (chdir(folder.c_str()) != 0) {
        std::perror("chdir");
        return 1;
    }
    std::ofstream(folder + "/tesslibconf.ini") << "DEBUGLEVEL=0\n";

    std::printf("Tessaro listing, one controller, %d listings each\n", rounds);
    for (const int drives : {24, 240}) {
        const std::string path = writeMachine(folder, drives);
        sim::Machine::load(path);
        double total = 0;
        std::size_t listed = 0;
        for (int r = 0; r < rounds; ++r) {
            // Every round gets its inventory from instance() and ends it with shutdown(), so each
            // listing starts from nothing instead of reusing the drives found in the previous
            // round.
            TessaroInventory* inventory = TessaroInventory::instance();
            const double start = wallSeconds();
            // Only initialize falls between the two clock reads; getting the instance and shutting
            // it down are not timed.
            inventory->initialize(nullptr);
            total += wallSeconds() - start;
            // Overwritten on every round, so the check after the loop compares only the last
            // round's listing with the drive count.
            listed = inventory->drives.size();
            TessaroInventory::shutdown();
        }
        sim::Machine::unload();
        std::remove(path.c_str());
        if (listed != static_cast<std::size_t>(drives)) {
            std::fprintf(stderr, "listed %zu drives of %d\n", listed, drives);
            return 1;
        }
        // Example: a total of 0.6 s over 20 rounds with 240 drives prints 30.000 ms per listing
        // and 125.00 us per drive.
        std::printf("%4d drives: %8.3f ms per listing, %7.2f us per drive\n", drives,
                    1e3 * total / rounds, 1e6 * total / rounds / drives);
    }
    // The configuration file goes first, because rmdir removes only an empty folder.
    std::remove((folder + "/tesslibconf.ini").c_str());
    rmdir(folder.c_str());
    return 0;
}
