// Times the storage API binding's attribute reads that miss (the device has
// no such attribute, so every read goes to the library) over library trees of
// 64 and 1024 devices: the time per device should not grow with the tree.
// See scripts/bench.
//
//   bench_storageapi [rounds]     reads of every device per tree (default 200)

#include "os_common/hal/storageApiQuor.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A plain library device keyed by its id; the tree stays as built.
class BenchDevice : public Core::DeviceComposite, public DeviceOperationRegistry<BenchDevice> {
public:
    explicit BenchDevice(std::string deviceId) : id(std::move(deviceId)) {}
    BenchDevice(const BenchDevice& other)
        : Core::DeviceComposite(other), DeviceOperationRegistry<BenchDevice>(), id(other.id) {}
    std::string GetKey() override { return id; }
    DevicePtr Clone() override { return DevicePtr(new BenchDevice(*this)); }
    Core::OperationReturn Accept(Core::VisitorDevice&) override {
        return Core::OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    }
    std::string id;
};

class BenchBinding : public hal::StorageApiQuor {
public:
    explicit BenchBinding(DevicePtr libraryRoot) : hal::StorageApiQuor(libraryRoot) {}
};

// A root with controllers of 31 drives each: `devices` devices below it.
DevicePtr buildTree(int devices, std::vector<std::string>& ids) {
    DevicePtr root(new BenchDevice("root"));
    DevicePtr controller;
    for (int d = 0; d < devices; ++d) {
        const std::string id = "dev" + std::to_string(d);
        DevicePtr device(new BenchDevice(id));
        if (d % 32 == 0) {
            root->AddDevice(device);
            controller = device;
        } else {
            controller->AddDevice(device);
        }
        ids.push_back(id);
    }
    return root;
}

double nanosecondsPerDevice(int devices, int rounds) {
    std::vector<std::string> ids;
    DevicePtr root = buildTree(devices, ids);
    BenchBinding api(root);
    const std::string missing = api.CtrlAttrSlot;
    std::size_t answered = 0;
    // One untimed round first, so that both sizes are timed warm.
    for (const std::string& id : ids) {
        answered += api.getAttribute(id, missing).size();
    }
    const double start = wallSeconds();
    for (int r = 0; r < rounds; ++r) {
        for (const std::string& id : ids) {
            answered += api.getAttribute(id, missing).size();
        }
    }
    const double elapsed = wallSeconds() - start;
    if (answered != 0) {
        std::fprintf(stderr, "a missing attribute read as text\n");
    }
    return elapsed * 1e9 / (static_cast<double>(devices) * rounds);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_storageapi [rounds]\n");
        return 2;
    }
    std::printf("storage API attribute misses, %d rounds\n", rounds);
    const double small = nanosecondsPerDevice(64, rounds);
    const double large = nanosecondsPerDevice(1024, rounds);
    std::printf("  %5d devices: %10.0f ns per device\n", 64, small);
    std::printf("  %5d devices: %10.0f ns per device\n", 1024, large);
    std::printf("  ratio 1024/64: %.2f (flat is about 1)\n", small > 0 ? large / small : 0.0);
    return 0;
}
