// Times control calls to the simulated machine through the project's own
// request builders, against the cost of the builders alone. See scripts/bench.
//
//   bench_sim [calls]     calls per machine (default 20000)

#include "platform/DeviceIo.h"
#include "projects/SYSMOD/core/csmicommandhandler.h"
#include "projects/SYSMOD/core/devicenode.h"
#include "sim/Machine.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Interface::SysMod;

// The six-byte command block that every inquire call sends; the 36-byte data buffer in inquire is
// what a call must fill to count as answered.
const std::uint8_t kInquiry[6] = {0x12, 0, 0, 0, 36, 0};

// Counts only the CPU time of the calling thread, so time spent waiting for a core or blocked is
// left out of the per-call figures.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string adapterPath(int a) {
    return "\\\\.\\Scsi" + std::to_string(a) + ":";
}

// Adapter goes into bits 16 and up and device into the low bits, then the value is written most
// significant byte first; adapter 2, device 5 ends in the bytes 00 02 00 05. Device values below
// 65536 stay clear of the adapter bits.
void sasAddress(int adapter, int device, std::uint8_t out[8]) {
    const std::uint64_t v =
        0x5000C50000000000ull | (std::uint64_t(adapter) << 16) | unsigned(device);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

// A machine of `adapters` CSMI adapters with `devices` SAS drives each.
std::string writeMachine(const std::string& folder, int adapters, int devices) {
    // The adapter path below is escaped twice, once for C++ and once for JSON, so the machine file
    // names the same path that adapterPath builds.
    std::string text = "{\"name\": \"bench\", \"adapters\": [\n";
    char hex[17];
    for (int a = 0; a < adapters; ++a) {
        text += std::string(a ? ",\n" : "") + "{\"path\": \"\\\\\\\\.\\\\Scsi" + std::to_string(a) +
                ":\", \"interfaces\": [\"csmi\"], \"csmi\": {\"driverName\": \"benchsas\"}, "
                "\"devices\": [";
        for (int d = 0; d < devices; ++d) {
            std::uint8_t sas[8];
            sasAddress(a, d, sas);
            for (int i = 0; i < 8; ++i)
                std::snprintf(hex + 2 * i, 3, "%02X", sas[i]);
            text += std::string(d ? "," : "") + "\n {\"sasAddress\": \"" + hex +
                    "\", \"inquiry\": {\"vendor\": \"BENCH\", \"product\": \"DRIVE " +
                    std::to_string(d) + "\", \"revision\": \"1.0\"}}";
        }
        text += "]}";
    }
    text += "\n]}\n";
    // For example 4 adapters of 256 devices are written to bench-4x256.json inside folder.
    const std::string path =
        folder + "/bench-" + std::to_string(adapters) + "x" + std::to_string(devices) + ".json";
    std::ofstream(path) << text;
    return path;
}

// A device backend that answers every call at once: what is left is the
// request builders' own cost.
class ImmediateDeviceIo : public platform::DeviceIo {
public:
    // Every open succeeds with the same handle value and no error.
    platform::DeviceHandle createFileA(const std::string&, std::uint32_t, std::uint32_t,
                                       std::uint32_t, std::uint32_t,
                                       std::uint32_t& lastError) override {
        lastError = 0;
        return 0x100;
    }
    bool deviceIoControl(platform::DeviceHandle, std::uint32_t, void* in, std::uint32_t inLength,
                         void* out, std::uint32_t outLength, std::uint32_t& bytesReturned,
                         std::uint32_t& lastError) override {
        // Copies the smaller of the two lengths from input to output and reports that many bytes
        // returned; memmove allows overlapping buffers, and the copy is skipped when both are the
        // same buffer.
        const std::uint32_t n = inLength < outLength ? inLength : outLength;
        if (n && in != out)
            std::memmove(out, in, n);
        bytesReturned = n;
        lastError = 0;
        return true;
    }
    bool closeHandle(platform::DeviceHandle) override { return true; }
};

// adapter indexes the nodes vector, so it must lie below the number of nodes opened.
struct Target {
    int adapter;
    std::uint8_t sas[8];
};

// One SSP INQUIRY; false when the simulated device did not answer it.
bool inquire(std::vector<std::unique_ptr<DeviceNode>>& nodes, MiniportContext& context,
             const Target& t) {
    std::uint8_t data[36];
    std::uint8_t sense[32];
    std::uint32_t length = sizeof data;
    std::uint8_t status = 0;
    // True only when the pass-through reports success and length is 36 afterwards; the data, sense
    // bytes and status are discarded.
    return SendCSMISSPPassThrough(context, *nodes[t.adapter], kTransferIn, 0, t.sas, kInquiry, 6,
                                  data, length, sense, sizeof sense, status) &&
           length == 36;
}

// With 2 adapters and 2 devices the order is adapter 0 device 0, adapter 1 device 0, adapter 0
// device 1, adapter 1 device 1; firstAdapter lets a thread take adapters starting past 0.
std::vector<Target> targetsOf(int adapters, int devices, int firstAdapter = 0) {
    std::vector<Target> out;
    // Round robin: each adapter in turn, then the next device.
    for (int d = 0; d < devices; ++d)
        for (int a = firstAdapter; a < firstAdapter + adapters; ++a) {
            Target t;
            t.adapter = a;
            sasAddress(a, d, t.sas);
            out.push_back(t);
        }
    return out;
}

std::vector<std::unique_ptr<DeviceNode>> openNodes(int adapters) {
    std::vector<std::unique_ptr<DeviceNode>> nodes;
    for (int a = 0; a < adapters; ++a) {
        // Nodes are opened in adapter order, so an adapter number is also its index; any node that
        // fails to open ends the program with status 1.
        nodes.emplace_back(new DeviceNode(adapterPath(a), false));
        if (!nodes.back()->IsOpen()) {
            std::fprintf(stderr, "cannot open %s\n", adapterPath(a).c_str());
            std::exit(1);
        }
    }
    return nodes;
}

// CPU seconds per call of `calls` calls, round robin over the targets.
double timeCalls(std::vector<std::unique_ptr<DeviceNode>>& nodes,
                 const std::vector<Target>& targets, long calls, bool mustAnswer) {
    MiniportContext context;
    // With mustAnswer false a device that does not answer is tolerated, which the bare run relies
    // on since its backend only echoes the input.
    for (const Target& t : targets) // every device once, unmeasured
        if (!inquire(nodes, context, t) && mustAnswer) {
            std::fprintf(stderr, "a simulated device did not answer\n");
            std::exit(1);
        }
    const double start = threadCpuSeconds();
    std::size_t next = 0;
    for (long i = 0; i < calls; ++i) {
        inquire(nodes, context, targets[next]);
        if (++next == targets.size())
            next = 0;
    }
    // calls is positive and targets is never empty here, so the division and the round robin are
    // sound.
    return (threadCpuSeconds() - start) / static_cast<double>(calls);
}

} // namespace

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 20000;
    if (calls <= 0) {
        std::fprintf(stderr, "usage: bench_sim [calls]\n");
        return 2;
    }
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char folderTemplate[] = "/tmp/cp-sim-bench-XXXXXX";
    const char* made = mkdtemp(folderTemplate);
    if (!made) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = made;
    ImmediateDeviceIo immediate;

    std::printf("Simulated CSMI SSP INQUIRY, round robin over all devices; %ld calls each\n",
                calls);
    std::printf("%-12s %10s %14s %16s %8s\n", "machine", "load ms", "us/call (sim)",
                "us/call (bare)", "ratio");
    // Twelve machines in all, from 1 x 8 to 16 x 1024 devices.
    for (int adapters : {1, 4, 16}) {
        for (int devices : {8, 64, 256, 1024}) {
            const std::string path = writeMachine(folder, adapters, devices);
            const double loadStart = wallSeconds();
            sim::Machine::load(path);
            // Load time is wall time, unlike the CPU time per call.
            const double loadMs = (wallSeconds() - loadStart) * 1e3;
            auto nodes = openNodes(adapters);
            const auto targets = targetsOf(adapters, devices);
            const double simulated = timeCalls(nodes, targets, calls, true);
            // The same open nodes are now served by the immediate backend, giving the builders'
            // cost without the simulation; the ratio column divides the simulated figure by this
            // one.
            platform::setDeviceIo(&immediate);
            const double bare = timeCalls(nodes, targets, calls, false);
            platform::setDeviceIo(nullptr);
            // Nodes are closed while the machine is still loaded, and the override is cleared
            // first.
            nodes.clear();
            sim::Machine::unload();
            std::remove(path.c_str());
            const std::string name = std::to_string(adapters) + " x " + std::to_string(devices);
            std::printf("%-12s %10.2f %14.2f %16.3f %8.0f\n", name.c_str(), loadMs, simulated * 1e6,
                        bare * 1e6, simulated / bare);
        }
    }

    // Threads on different adapters: each adapter has its own lock.
    // Ten times the calls: a run of a few milliseconds says little about threads.
    const int adapters = 4, devices = 256;
    const long threadCalls = calls * 10;
    const std::string path = writeMachine(folder, adapters, devices);
    sim::Machine::load(path);
    std::printf("\nThreads on %d adapters x %d devices; %ld calls per thread (%u cores)\n",
                adapters, devices, threadCalls, std::thread::hardware_concurrency());
    std::printf("%-8s %16s %10s %14s\n", "threads", "calls per second", "speed-up",
                "us/call (CPU)");
    double single = 0;
    for (int threads : {1, 4}) {
        std::vector<std::thread> workers;
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<long> cpuNanoseconds{0};
        double begin = 0;
        // Each worker opens its own nodes and context and builds its targets before counting
        // itself ready, so that setup stays outside the timed span.
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                // One thread goes round all adapters; several take one each.
                const int first = threads == 1 ? 0 : t;
                // With one thread, the targets cover all four adapters, 1024 in all; with four
                // threads, thread t gets only the 256 on adapter t.
                const int count = threads == 1 ? adapters : 1;
                std::vector<std::unique_ptr<DeviceNode>> nodes = openNodes(adapters);
                const auto targets = targetsOf(count, devices, first);
                MiniportContext context;
                ++ready;
                while (!go.load())
                    std::this_thread::yield();
                const double cpuStart = threadCpuSeconds();
                std::size_t next = 0;
                for (long i = 0; i < threadCalls; ++i) {
                    inquire(nodes, context, targets[next]);
                    if (++next == targets.size())
                        next = 0;
                }
                cpuNanoseconds += static_cast<long>((threadCpuSeconds() - cpuStart) * 1e9);
            });
        // Every worker is waiting on go before the wall clock starts, so the clock measures only
        // the calls.
        while (ready.load() < threads)
            std::this_thread::yield();
        begin = wallSeconds();
        go = true;
        for (auto& w : workers)
            w.join();
        // The single-thread run comes first, so single is set before it is divided by and its
        // speed-up prints as 1.00x.
        const double rate = static_cast<double>(threadCalls) * threads / (wallSeconds() - begin);
        if (threads == 1)
            single = rate;
        // CPU per call that stays flat while the rate does not grow means
        // the threads waited for cores, not for each other.
        std::printf("%-8d %16.0f %9.2fx %14.3f\n", threads, rate, rate / single,
                    static_cast<double>(cpuNanoseconds.load()) / 1e3 /
                        (double(threadCalls) * threads));
    }
    sim::Machine::unload();
    std::remove(path.c_str());
    // rmdir removes only an empty folder; every machine file has been removed by now.
    rmdir(folder.c_str());
    return 0;
}
