// Times top-down and bottom-up controller information visits of one
// simulated K100 whose logical drives are configured but unreadable, with a
// logical-drive limit of 32 and of 256: the top-down visit's commands and
// time grow with the limit (its logical-drive scans), the bottom-up visit's
// do not. See scripts/bench.
//
//   bench_controllerinfo [rounds]     visits per pass and machine (default 50)

#include "tests/fixtures/countingDeviceIo.h"
#include "platform/DeviceIo.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/readarraycontrollerinfo.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "sim/Machine.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;

// Reads the steady clock as seconds since its own epoch, so only the difference of two readings
// means anything.
double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

using CommandLayerTest::CountingDeviceIo;

// A K100 with feature pages and every read of a full visit, 8 configured
// logical drives and the given limit; no logical-drive read is answered, so
// both scans run to the limit.
std::string writeMachine(const std::string& folder, int limit) {
    // After C++ and then JSON unescaping, the adapter path becomes \\.\Scsi0:, the same node path
    // that controllerAddress gives the controller, which lets the visits reach this simulated
    // adapter. The limit goes into maxLogicalDrives, while logicalDriveCount stays at 8.
    const std::string text =
        "{\"name\": \"bench\", \"adapters\": [{\"path\": \"\\\\\\\\.\\\\Scsi0:\", "
        "\"interfaces\": [\"ciss\"], \"controller\": {\"identify\": {\"firmwareVersion\": "
        "\"1.50\", \"logicalDriveCount\": 8, \"maxLogicalDrives\": " +
        std::to_string(limit) +
        "}, \"featurePages\": [{\"page\": 1, \"subpage\": 1, \"hex\": \"04\"}, {\"page\": 14, "
        "\"subpage\": 4, \"hex\": \"02\"}], \"bmic\": [{\"opcode\": 102, \"size\": 2048}, "
        "{\"opcode\": 193, \"requestWord\": 0, \"driveByte\": 0, \"size\": 512}, {\"opcode\": "
        "100, \"size\": 512}, {\"opcode\": 112, \"size\": 7168}, {\"opcode\": 114, \"size\": "
        "16}]}}]}";
    // The file is named by its limit, so that main can rebuild the same path to remove it after
    // unloading the machine.
    const std::string path = folder + "/bench-" + std::to_string(limit) + ".json";
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before sim::Machine::load reads it.
    std::ofstream(path) << text;
    return path;
}

// The node path here must match the adapter path in writeMachine.
std::string controllerAddress() {
    using namespace Interface::SysMod;
    DeviceAddressLines lines;
    lines[kLineBaseId] = "0";
    lines[kLineNodePath] = "\\\\.\\Scsi0:";
    lines[kLineProtocol] = "0";
    lines[kLineProtocolAddress] = "CISS:0000000000000000";
    lines[kLineDeviceKind] = "ARRAY_CONTROLLER";
    lines[kLineParentProtocolAddress] = "CISS:0000000000000000";
    return JoinAddress(lines);
}

// Totals over every round of one pass: seconds is the wall time of all visits, calls is the
// counter's count after the last visit, and ok falls to false if any visit failed.
struct Measure {
    double seconds = 0;
    long calls = 0;
    bool ok = true;
};

// mode goes straight into each visit's OperationContext; main passes 1 for the top-down pass and 2
// for the bottom-up one. limit is also the controller's constructor argument, so the controller
// and the machine file agree on it.
Measure visits(int limit, int mode, int rounds) {
    Common::shared_ptr<Core::Device> controller(new Schema::ArrayController(
        controllerAddress(), static_cast<std::uint16_t>(limit), 128, "K"));
    Core::AttributeSubscriber::SetStringAttribute(*controller, AC::ATTR_NAME_CONTROLLER_NAME,
                                                  AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100);
    Measure m;
    CountingDeviceIo io;
    io.recordSends = false;
    // The timed span also covers the cache reset and the creation of each operation, not only the
    // device commands.
    const double start = wallSeconds();
    for (int r = 0; r < rounds; ++r) {
        // Every visit meets the controller afresh, as a new re-enumeration does.
        CommandCache::ResetForTesting();
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::ReadArrayControllerInfo>().Create();
        op->SetContext(
            Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(mode)));
        const Core::OperationReturn result = controller->PerformOperation(op);
        // Once a visit fails, ok stays false for the rest of the pass.
        m.ok = m.ok && result.IsSuccess();
    }
    m.seconds = wallSeconds() - start;
    m.calls = io.calls;
    return m;
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, so such an argument is refused below along with
    // negatives.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_controllerinfo [rounds]\n");
        return 2;
    }
    // mkdtemp overwrites the XXXXXX in place, so the template must be a writable array and not a
    // string literal.
    char folderTemplate[] = "/tmp/cp-controllerinfo-bench-XXXXXX";
    const char* made = mkdtemp(folderTemplate);
    if (made == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = made;
    std::printf("controller information visits of one K100, %d per line\n", rounds);
    std::printf("%-10s %6s %16s %16s\n", "pass", "limit", "calls per visit", "us per visit");
    // Indexed as [mode - 1][limit index], in microseconds per visit.
    double perVisit[2][2] = {};
    int status = 0;
    const int limits[2] = {32, 256};
    for (int l = 0; l < 2; ++l) {
        // Each limit has its own machine, loaded before both passes and unloaded after them.
        sim::Machine::load(writeMachine(folder, limits[l]));
        for (int mode = 1; mode <= 2; ++mode) {
            const Measure m = visits(limits[l], mode, rounds);
            // For example, 50 rounds that take 0.01 s in all give 0.01 * 1e6 / 50 = 200 us per
            // visit.
            perVisit[mode - 1][l] = m.seconds * 1e6 / rounds;
            std::printf("%-10s %6d %16.1f %16.1f%s\n", mode == 1 ? "top-down" : "bottom-up",
                        limits[l], static_cast<double>(m.calls) / rounds, perVisit[mode - 1][l],
                        m.ok ? "" : "  (a visit failed)");
            if (!m.ok)
                status = 1;
        }
        sim::Machine::unload();
        std::remove((folder + "/bench-" + std::to_string(limits[l]) + ".json").c_str());
    }
    rmdir(folder.c_str());
    // A ratio near 1 means the visit time does not depend on the limit. A ratio near 256 / 32 = 8
    // means it grows with the limit.
    std::printf("time ratio 256/32: top-down %.2f, bottom-up %.2f\n",
                perVisit[0][1] / perVisit[0][0], perVisit[1][1] / perVisit[1][0]);
    // The exit status is 1 if any visit in either pass or at either limit failed, and 0 otherwise.
    return status;
}
