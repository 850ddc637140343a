// Times discovery on generated machines of 8, 64, 256 and 1024 drives (one to
// four array controllers of at most 256 drives, each controller's drives in
// enclosures with an expander and an enclosure processor each). Per machine:
// a full discovery as the component runs it (the library started as the
// storage API starts it, the root re-enumerated) with the command cache off,
// a second discovery of that tree (cache off), which finds every device
// already there, and the first again on a tree of its own with the cache on;
// for each, the devices found, the processor time, the time per device, the
// commands per device by kind, as the simulated adapters counted them, and
// the controller reads that reached a device twice in the pass. The time per
// device should not grow with the machine, the cache should not cost
// processor time, and no pass should read the same record twice.
//
// Every tree is discovered twice before it is dropped (an untimed one comes
// first). Each tree's look-out is made before the tree, so that the freed
// blocks of the tree dropped before it are merged before its timed passes
// (below); the cache's tree and the uncached one take turns at going first,
// and the fastest of four rounds counts for each.
//
// Before the machines, the physical drive discovery of one controller of 16
// and of 256 drives is timed alone: each round re-enumerates the controller's
// drives, which are matched with the ones already below it.
//
//   bench_discovery [rounds [drives]]
//       rounds: re-discoveries of the single-controller part (default 20);
//       drives: only the machine of that many drives (8, 64, 256 or 1024),
//       for a profiler

#include "os_common/hal/storageApiQuor.h"
#include "platform/DeviceIo.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "projects/ZIVOZUDIZO/operations/discoverarraycontroller.h"
#include "projects/ZIVOZUDIZO/operations/discoverphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "sim/Machine.h"
#include "sim/devices/AdaptersSection.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
using nlohmann::json;
namespace fs = std::filesystem;

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double cpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

std::string Hex2(unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[(v >> 4) & 15], digits[v & 15]};
}

std::string Hex16(unsigned long long v) {
    std::string out;
    for (int shift = 56; shift >= 0; shift -= 8)
        out += Hex2(static_cast<unsigned>(v >> shift));
    return out;
}

// The LUN address of drive n: its number in bytes 6 and 7.
std::string Lun(unsigned n) {
    return "000000000000" + Hex2(n & 0xFF) + Hex2((n >> 8) + 1);
}

std::string NumberList(unsigned from, unsigned to) {
    std::string out;
    for (unsigned n = from; n < to; ++n)
        out += (n == from ? "" : ",") + std::to_string(n);
    return out;
}

// ---- the single-controller physical drive discovery ----

// A machine file of one CISS controller with `drives` SAS drives.
std::string WriteDriveMachine(const fs::path& folder, unsigned drives) {
    const fs::path file = folder / ("drives-" + std::to_string(drives) + ".json");
    std::ofstream out(file);
    out << "{\"name\":\"bench\",\"pnp\":{\"devices\":[{\"instanceId\":"
           "\"PCI\\\\VEN_C7A1&DEV_0323&SUBSYS_3245C7A1\\\\4&1A2B3C4D&0&0010\","
           "\"hardwareIds\":[\"PCI\\\\VEN_C7A1&DEV_0323&SUBSYS_3245C7A1&REV_01\"],"
           "\"class\":\"SCSIAdapter\",\"service\":\"qjcisss3\","
           "\"description\":\"Simulated RAID controller K100\","
           "\"location\":\"PCI bus 4, device 0, function 0\",\"uiNumber\":3,"
           "\"driverVersion\":\"10.2.0.31\",\"interfaces\":"
           "[\"\\\\\\\\.\\\\Scsi0:\"]}]},"
           "\"adapters\":[{\"path\":\"\\\\\\\\.\\\\Scsi0:\",\"interfaces\":[\"ciss\",\"csmi-"
           "vendor\"],"
           "\"csmi\":{\"driverName\":\"simciss\",\"driverVersion\":[10,2,0,31],\"status\":1,"
           "\"serialNumber\":\"SIM0000C0001\",\"slot\":3,"
           "\"pci\":{\"segment\":0,\"bus\":4,\"device\":0,\"function\":0}},"
           "\"controller\":{\"inquiry\":{\"vendor\":\"SIMSTOR\",\"product\":\"SR-4410 RAID\","
           "\"revision\":\"1.50\"},\"identify\":{\"firmwareVersion\":\"1.50\","
           "\"maxPhysicalDrives\":256}},"
           "\"devices\":[";
    for (unsigned n = 0; n < drives; ++n) {
        out << (n ? "," : "") << "{\"lunAddress\":\"" << Lun(n)
            << "\",\"inquiry\":{\"vendor\":\"SIMDISK\",\"product\":\"SD-1200 SAS\","
               "\"revision\":\"A3\"}}";
    }
    out << "],\"logicalDevices\":[{\"lun\":0,\"raidLevel\":\"5\",\"dataDrives\":["
        << NumberList(0, drives / 2) << "],\"spareDrives\":["
        << NumberList(drives / 2, drives / 2 + 2) << "]}]}]}";
    return file.string();
}

std::size_t DrivesBelow(const DevicePtr& device) {
    namespace QM = Interface::QUORMod;
    namespace PD = Interface::ZivozudIzo::PhysicalDrive;
    std::size_t n = 0;
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it)
        n += (*it)->GetAttribute(QM::ATTR_NAME_TYPE) == PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE;
    return n;
}

double nanosecondsPerDrive(const fs::path& folder, unsigned count, int rounds) {
    sim::Machine::load(WriteDriveMachine(folder, count));
    CommandCache::ResetForTesting();
    DevicePtr root = Schema::ModRoot::Create();
    root->PerformOperation(DeviceOperationCreator<Operations::DiscoverArrayController>().Create());
    if (root->ChildrenBegin() == root->ChildrenEnd()) {
        std::fprintf(stderr, "bench_discovery: no controller found\n");
        std::exit(1);
    }
    const DevicePtr controller = *root->ChildrenBegin();
    const Common::shared_ptr<Core::DeviceOperation> op =
        DeviceOperationCreator<Operations::DiscoverPhysicalDrive>().Create();
    // One untimed discovery first: it creates the drives; the timed ones
    // find them again.
    controller->PerformOperation(op);
    const double start = wallSeconds();
    for (int r = 0; r < rounds; ++r) {
        const Core::OperationReturn result = controller->PerformOperation(op);
        if (!result.IsSuccess()) {
            std::fprintf(stderr, "bench_discovery: a discovery of %u drives failed: %s\n", count,
                         result.GetAttribute(Interface::QUORMod::ATTR_NAME_STATUS).c_str());
            std::exit(1);
        }
    }
    const double elapsed = wallSeconds() - start;
    const std::size_t found = DrivesBelow(controller);
    if (found != count) {
        std::fprintf(stderr, "bench_discovery: %zu of %u drives found\n", found, count);
        std::exit(1);
    }
    CommandCache::ResetForTesting();
    sim::Machine::unload();
    return elapsed * 1e9 / (static_cast<double>(rounds) * count);
}

// ---- whole machines ----

// Rounds of full discoveries per machine (an even number: the cache's tree
// and the uncached one go first as often); the fastest is shown.
constexpr int kMachineRounds = 4;

struct MachineShape {
    unsigned drives;
    unsigned controllers;
    unsigned enclosuresPerController;
};

// The controller's fixed answers: identity, feature pages and the controller
// reads its information visit makes.
json ControllerEntry(unsigned c, unsigned drives, unsigned enclosures, unsigned maxDrives) {
    json controller = json::parse(R"({
      "inquiry": {"vendor": "SIMSTOR", "product": "SR-4410 RAID", "revision": "1.50"},
      "featurePages": [
        {"page": 1, "subpage": 1, "hex": "04"}, {"page": 2, "subpage": 1, "hex": "0010000008"},
        {"page": 14, "subpage": 4, "hex": "02"}, {"page": 9, "subpage": 1, "hex": "01"},
        {"page": 12, "subpage": 1, "hex": "00000002"}, {"page": 14, "subpage": 5, "hex": "01"},
        {"page": 14, "subpage": 6, "hex": "000301"}],
      "bmic": [
        {"opcode": 193, "requestWord": 0, "driveByte": 0, "size": 512,
         "fields": [{"at": 24, "u32": 512}, {"at": 32, "u32": 1}, {"at": 38, "u16": 1024},
                    {"at": 217, "u8": 0}, {"at": 40, "u16": 1}, {"at": 42, "u16": 1},
                    {"at": 210, "u8": 1}, {"at": 256, "u8": 2}]},
        {"opcode": 100, "size": 512, "fields": [{"at": 6, "u16": 65535}, {"at": 120, "u8": 15}]},
        {"opcode": 112, "size": 7168, "fields": [{"at": 100, "u16": 35}]},
        {"opcode": 114, "size": 16},
        {"opcode": 237, "size": 4, "fields": [{"at": 0, "u32": 2150}]},
        {"opcode": 238, "requestWord": 1, "size": 17,
         "fields": [{"at": 0, "u32": 4}, {"at": 4, "u32": 4}]},
        {"opcode": 238, "requestWord": 3, "size": 1, "fields": [{"at": 0, "u8": 4}]},
        {"opcode": 193, "requestWord": 196608, "driveByte": 1, "size": 512,
         "data": "170000010000000200000001021000041e1402021000041e18"},
        {"opcode": 212, "requestWord": 3, "size": 16, "fields": [{"at": 0, "u8": 255}]}]
    })");
    const std::string serial = "SIMC" + std::to_string(1000 + c);
    controller["bmic"].push_back(
        {{"opcode", 102},
         {"size", 2048},
         {"fields", json::array({{{"at", 4}, {"text", "HOSTSN0001"}},
                                 {{"at", 36}, {"hex", Hex16(0x50000C7A10000001ull + c * 0x1000)}},
                                 {{"at", 44}, {"text", serial}},
                                 {{"at", 492}, {"u8", 2}},
                                 {{"at", 718}, {"u8", 1}},
                                 {{"at", 750}, {"u8", 1}}})}});
    controller["identify"] = {{"firmwareVersion", "1.50"},
                              {"maxLogicalDrives", 32},
                              {"maxPhysicalDrives", maxDrives},
                              {"slot", 3 + c},
                              {"vendorId", "QJ"},
                              {"productId", "RA K100"},
                              {"fields", json::array({{{"at", 292}, {"u8", 0}}})}};
    // One box per enclosure; its expander and processor follow the drives.
    json boxes = json::array();
    for (unsigned e = 0; e < enclosures; ++e) {
        const unsigned expander = drives + e;
        const unsigned processor = drives + enclosures + e;
        boxes.push_back(
            {{"index", e},
             {"vendor", "QJENCL"},
             {"product", "TARN-X24"},
             {"revision", "QJ20"},
             {"serial", "SN-C" + std::to_string(c) + "-E" + std::to_string(e)},
             {"boxNumber", e + 1},
             {"bays", drives / enclosures},
             {"fields", json::array({{{"at", 214}, {"text", std::to_string(e + 1) + "I"}},
                                     {{"at", 267}, {"u8", 1}},
                                     {{"at", 373}, {"u16", expander}},
                                     {{"at", 324}, {"u8", 1}},
                                     {{"at", 341}, {"u16", processor}}})}});
    }
    controller["boxes"] = boxes;
    return controller;
}

json AdapterEntry(unsigned c, unsigned drives, unsigned enclosures) {
    const unsigned positions = drives + 2 * enclosures;
    const unsigned maxDrives = positions <= 128 ? 128 : 320;
    json adapter;
    adapter["path"] = "\\\\.\\Scsi" + std::to_string(c) + ":";
    adapter["interfaces"] = {"ciss", "csmi-vendor"};
    adapter["csmi"] = {{"driverName", "simciss"},
                       {"driverVersion", {10, 2, 0, 31}},
                       {"status", 1},
                       {"serialNumber", "SIMC" + std::to_string(1000 + c)},
                       {"slot", 3 + c},
                       {"pci", {{"segment", 0}, {"bus", 4 + c}, {"device", 0}, {"function", 0}}}};
    adapter["controller"] = ControllerEntry(c, drives, enclosures, maxDrives);
    json devices = json::array();
    const unsigned perBox = drives / enclosures;
    const unsigned long long sasBase =
        0x5000C7A200000000ull + (static_cast<unsigned long long>(c) << 16);
    for (unsigned n = 0; n < drives; ++n) {
        json d;
        d["lunAddress"] = Lun(n);
        d["sasAddress"] = Hex16(sasBase + n);
        d["wwid"] = Hex16(sasBase + n);
        d["boxIndex"] = n / perBox;
        const std::string serial = "C" + std::to_string(c) + "D" + std::to_string(n);
        if (n % 4 == 3) {
            d["reportDeviceType"] = 1;
            d["inquiry"] = {{"vendor", "ATA"}, {"product", "SA-960 SATA"}, {"revision", "B1"}};
            d["ata"] = {{"model", "SA-960 SATA"},
                        {"serial", serial},
                        {"firmware", "B1"},
                        {"sectors", 1875385008ull}};
        } else {
            d["inquiry"] = {{"vendor", "SIMDISK"}, {"product", "SD-1200 SAS"}, {"revision", "A3"}};
        }
        d["identifyPhysical"] = {{"box", n / perBox + 1},
                                 {"bay", n % perBox + 1},
                                 {"connector", std::to_string(n / perBox + 1) + "I"},
                                 {"serial", serial},
                                 {"blocks", 1875385008ull}};
        devices.push_back(d);
    }
    for (unsigned e = 0; e < enclosures; ++e) {
        const unsigned expander = drives + e;
        const std::string port = std::to_string(e + 1) + "I";
        devices.push_back({{"lunAddress", Lun(expander)},
                           {"sasAddress", Hex16(sasBase + expander)},
                           {"reportDeviceType", 5},
                           {"smp", {{"phyCount", 36}}},
                           {"inquiry",
                            {{"vendor", "QJEXPNDR"},
                             {"product", "QJ-SAS-EXP-48"},
                             {"revision", "QJ07"},
                             {"deviceType", 13}}},
                           {"identifyPhysical",
                            {{"model", "QJEXPNDRQJ-SAS-EXP-48"},
                             {"serial", "EXP-C" + std::to_string(c) + "-" + std::to_string(e)},
                             {"connector", port},
                             {"box", e + 1},
                             {"wwid", Hex16(sasBase + expander)},
                             {"fields", json::array({{{"at", 1220}, {"u8", e}}})}}}});
    }
    for (unsigned e = 0; e < enclosures; ++e) {
        const unsigned processor = drives + enclosures + e;
        const std::string port = std::to_string(e + 1) + "I";
        devices.push_back({{"lunAddress", Lun(processor)},
                           {"sasAddress", Hex16(sasBase + processor)},
                           {"reportDeviceType", 6},
                           {"inquiry",
                            {{"vendor", "QJSEPCTL"},
                             {"product", "TARN-X24-A"},
                             {"revision", "QJ05"},
                             {"deviceType", 13}}},
                           {"identifyPhysical",
                            {{"model", "QJSEPCTLTARN-X24-A      "},
                             {"serial", "SEP-C" + std::to_string(c) + "-" + std::to_string(e)},
                             {"connector", port},
                             {"box", e + 1},
                             {"wwid", Hex16(sasBase + processor)},
                             {"fields", json::array({{{"at", 1220}, {"u8", e}}})}}}});
    }
    adapter["devices"] = devices;
    // A RAID 5 logical drive over the first half of the drives, a RAID 1 of
    // two more and two spares; the rest stay unassigned.
    adapter["logicalDevices"] = json::array();
    if (drives >= 8) {
        std::vector<unsigned> data, mirror, spares;
        for (unsigned n = 0; n < drives / 2; ++n)
            data.push_back(n);
        mirror = {drives / 2, drives / 2 + 1};
        spares = {drives / 2 + 2, drives / 2 + 3};
        adapter["logicalDevices"].push_back(
            {{"lun", 0}, {"raidLevel", "5"}, {"dataDrives", data}, {"spareDrives", spares}});
        adapter["logicalDevices"].push_back(
            {{"lun", 1}, {"raidLevel", "1"}, {"dataDrives", mirror}, {"spareDrives", spares}});
    }
    return adapter;
}

std::string WriteMachine(const fs::path& folder, const MachineShape& shape) {
    json machine;
    machine["name"] = "bench-" + std::to_string(shape.drives);
    json pnp = json::array();
    json adapters = json::array();
    for (unsigned c = 0; c < shape.controllers; ++c) {
        const std::string cs = std::to_string(c);
        pnp.push_back({{"instanceId", "PCI\\VEN_C7A1&DEV_0323&SUBSYS_3245C7A1\\4&1A2B3C4D&0&00" +
                                          std::to_string(10 + c)},
                       {"hardwareIds",
                        {"PCI\\VEN_C7A1&DEV_0323&SUBSYS_3245C7A1&REV_01",
                         "PCI\\VEN_C7A1&DEV_0323&SUBSYS_3245C7A1"}},
                       {"class", "SCSIAdapter"},
                       {"service", "qjcisss3"},
                       {"description", "Simulated RAID controller K100"},
                       {"location", "PCI bus " + std::to_string(4 + c) + ", device 0, function 0"},
                       {"uiNumber", 3 + c},
                       {"driverVersion", "10.2.0.31"},
                       {"interfaces", {"\\\\.\\Scsi" + cs + ":"}}});
        adapters.push_back(
            AdapterEntry(c, shape.drives / shape.controllers, shape.enclosuresPerController));
    }
    machine["pnp"] = {{"devices", pnp}};
    machine["adapters"] = adapters;
    const fs::path file = folder / ("machine-" + std::to_string(shape.drives) + ".json");
    std::ofstream(file) << machine.dump();
    return file.string();
}

// Finds the controller reads that reach a device more than once in a pass:
// the same CISS LUN address, CDB and data-in direction on the same adapter.
// During the pass each read is only appended to a list reserved beforehand;
// the list is sorted and compared once the pass's time is taken, so that the
// look-out allocates nothing and costs the same per read at every machine
// size (a search tree of the reads seen would cost more per read, and more
// the bigger the machine, inside the time it measures).
class RepeatedReads : public platform::DeviceIo {
public:
    RepeatedReads()
        : previous(platform::setDeviceIo(this)),
          next(previous ? previous : &platform::systemDeviceIo()) {
        reads.reserve(1u << 16);
        paths.reserve(16);
        handles.reserve(64);
    }
    ~RepeatedReads() override { platform::setDeviceIo(previous); }

    platform::DeviceHandle createFileA(const std::string& path, std::uint32_t access,
                                       std::uint32_t share, std::uint32_t disposition,
                                       std::uint32_t flags, std::uint32_t& lastError) override {
        const platform::DeviceHandle h =
            next->createFileA(path, access, share, disposition, flags, lastError);
        std::lock_guard<std::mutex> g(mtx);
        std::size_t id = 0;
        while (id < paths.size() && paths[id] != path)
            ++id;
        if (id == paths.size())
            paths.push_back(path);
        for (auto& known : handles)
            if (known.first == h) {
                known.second = id;
                return h;
            }
        handles.emplace_back(h, id);
        return h;
    }
    bool deviceIoControl(platform::DeviceHandle handle, std::uint32_t code, void* in,
                         std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t& returned, std::uint32_t& lastError) override {
        using namespace Interface::SysMod;
        if (code == kIoctlScsiMiniport && in && inLength >= sizeof(CISS_PASS_THROUGH)) {
            CISS_PASS_THROUGH pt;
            std::memcpy(&pt, in, sizeof pt);
            if (std::memcmp(pt.Header.Signature, kCissSignature, sizeof kCissSignature - 1) == 0 &&
                pt.Direction == kCissDirectionIn && pt.CdbLength <= sizeof pt.Cdb) {
                std::lock_guard<std::mutex> g(mtx);
                Read read{};
                read.path = paths.size();
                for (const auto& known : handles)
                    if (known.first == handle)
                        read.path = known.second;
                std::memcpy(read.lun, pt.LunAddress, sizeof read.lun);
                read.cdbLength = pt.CdbLength;
                std::memcpy(read.cdb, pt.Cdb, std::min<std::size_t>(pt.CdbLength, sizeof read.cdb));
                reads.push_back(read);
            }
        }
        return next->deviceIoControl(handle, code, in, inLength, out, outLength, returned,
                                     lastError);
    }
    // A closed handle leaves the list: the simulated machine never hands a
    // handle out twice, so a list that kept them would grow with every open
    // of the pass, and each read's search of it would cost more the bigger
    // the machine, inside the time it measures.
    bool closeHandle(platform::DeviceHandle handle) override {
        {
            std::lock_guard<std::mutex> g(mtx);
            for (auto& known : handles)
                if (known.first == handle) {
                    known = handles.back();
                    handles.pop_back();
                    break;
                }
        }
        return next->closeHandle(handle);
    }

    void startPass() {
        std::lock_guard<std::mutex> g(mtx);
        reads.clear();
        repeats = 0;
        repeatsByCommand.clear();
    }
    // Counts the reads of the pass that an earlier one of it had already made.
    void finishPass() {
        std::lock_guard<std::mutex> g(mtx);
        std::sort(reads.begin(), reads.end());
        for (std::size_t i = 1; i < reads.size(); ++i) {
            if (!(reads[i - 1] == reads[i]))
                continue;
            ++repeats;
            const Read& r = reads[i];
            if (r.cdb[0] == 0x26)
                ++repeatsByCommand[r.cdb[6]];
            else
                ++repeatsByCommand[0x100 + r.cdb[0]];
        }
    }
    std::uint64_t repeats = 0;
    // Controller command, or 0x100 + the CDB's opcode for other reads.
    std::map<unsigned, std::uint64_t> repeatsByCommand;

private:
    struct Read {
        std::size_t path;
        unsigned char lun[8];
        unsigned char cdbLength;
        unsigned char cdb[16];
        bool operator<(const Read& o) const {
            if (path != o.path)
                return path < o.path;
            if (const int c = std::memcmp(lun, o.lun, sizeof lun))
                return c < 0;
            if (cdbLength != o.cdbLength)
                return cdbLength < o.cdbLength;
            return std::memcmp(cdb, o.cdb, cdbLength) < 0;
        }
        bool operator==(const Read& o) const {
            return path == o.path && std::memcmp(lun, o.lun, sizeof lun) == 0 &&
                   cdbLength == o.cdbLength && std::memcmp(cdb, o.cdb, cdbLength) == 0;
        }
    };

    platform::DeviceIo* previous;
    platform::DeviceIo* next;
    std::mutex mtx;
    // The adapters' paths, and the handles open on each (few of both).
    std::vector<std::string> paths;
    std::vector<std::pair<platform::DeviceHandle, std::size_t>> handles;
    std::vector<Read> reads;
};

// The storage API's start, on a root of the benchmark's own so that each
// machine starts from an empty tree.
class BenchStorageApi : public hal::StorageApiQuor {
public:
    BenchStorageApi() : hal::StorageApiQuor(Schema::ModRoot::Create()) {}
    using hal::StorageApiQuor::getRoot;
};

std::size_t CountDevices(const DevicePtr& device) {
    std::size_t n = 1;
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it)
        n += CountDevices(*it);
    return n;
}

sim::devices::CommandCounts MachineCounts(bool reset) {
    sim::devices::CommandCounts sum;
    for (const auto& adapter :
         sim::Machine::instance().model<sim::devices::AdaptersSection>().all()) {
        sum += adapter->commandCounts();
        if (reset)
            adapter->resetCommandCounts();
    }
    return sum;
}

struct Pass {
    std::uint64_t repeats = 0;
    std::map<unsigned, std::uint64_t> repeatsByCommand;
    std::size_t devices = 0;
    double cpuMs = 0;
    double wallMs = 0;
    sim::devices::CommandCounts counts;
};

Pass Discover(BenchStorageApi& api, RepeatedReads& reads) {
    MachineCounts(true);
    reads.startPass();
    Pass pass;
    const double cpu0 = cpuSeconds();
    const double wall0 = wallSeconds();
    api.reenumerateAll();
    pass.cpuMs = (cpuSeconds() - cpu0) * 1e3;
    pass.wallMs = (wallSeconds() - wall0) * 1e3;
    reads.finishPass();
    pass.devices = CountDevices(api.getRoot()) - 1;
    pass.counts = MachineCounts(false);
    pass.repeats = reads.repeats;
    pass.repeatsByCommand = reads.repeatsByCommand;
    return pass;
}

std::string PerDevice(std::uint64_t n, std::size_t devices) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", devices ? static_cast<double>(n) / devices : 0.0);
    return text;
}

void PrintPass(const char* label, unsigned drives, const Pass& p,
               std::map<unsigned, std::uint64_t>& opcodesSeen) {
    const auto& c = p.counts;
    std::printf("%6u %-7s %7zu %9.1f %8.1f %8s %7s %6s %6s %6s %6s %6s %6s\n", drives, label,
                p.devices, p.cpuMs, p.devices ? p.cpuMs * 1e3 / p.devices : 0.0,
                PerDevice(c.controllerReadTotal(), p.devices).c_str(),
                PerDevice(c.controllerWrites, p.devices).c_str(),
                PerDevice(c.scsi, p.devices).c_str(), PerDevice(c.ata, p.devices).c_str(),
                PerDevice(c.nvme, p.devices).c_str(), PerDevice(c.csmi, p.devices).c_str(),
                PerDevice(c.smp, p.devices).c_str(), PerDevice(c.other, p.devices).c_str());
    for (unsigned op = 0; op < 256; ++op)
        if (c.controllerReads[op])
            opcodesSeen[op] += 0;
}

void PrintOpcodes(const char* label, unsigned drives, const Pass& p,
                  const std::map<unsigned, std::uint64_t>& opcodesSeen) {
    std::printf("%6u %-7s", drives, label);
    for (const auto& op : opcodesSeen)
        std::printf(" %6s", PerDevice(p.counts.controllerReads[op.first], p.devices).c_str());
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_discovery [rounds]\n");
        return 2;
    }
    const fs::path folder =
        fs::temp_directory_path() / ("cp-bench-discovery-" + std::to_string(std::time(nullptr)));
    fs::create_directories(folder);
    std::vector<MachineShape> shapes = {{8, 1, 1}, {64, 1, 2}, {256, 1, 2}, {1024, 4, 2}};
    if (argc > 2) {
        const unsigned only = static_cast<unsigned>(std::atoi(argv[2]));
        std::vector<MachineShape> chosen;
        for (const MachineShape& shape : shapes)
            if (shape.drives == only)
                chosen.push_back(shape);
        if (chosen.empty()) {
            std::fprintf(stderr, "bench_discovery: no machine of %u drives\n", only);
            return 2;
        }
        shapes = chosen;
    } else {
        const double few = nanosecondsPerDrive(folder, 16, rounds);
        const double many = nanosecondsPerDrive(folder, 256, rounds);
        std::printf("physical drive discovery: %.0f ns per drive at 16 drives, %.0f ns at 256 "
                    "(ratio %.2f)\n\n",
                    few, many, many / few);
    }
    struct Passes {
        Pass first, cached, again;
    };
    std::vector<Passes> passes;
    hal::StorageApiQuor::configureLibrary();
    for (const MachineShape& shape : shapes) {
        sim::Machine::load(WriteMachine(folder, shape));
        CommandCache::ResetForTesting();
        // Every tree gets two discoveries before it is dropped, the untimed
        // one first as well: each timed first pass, with or without the
        // cache, then starts on a heap that has just freed a tree of two
        // passes. Otherwise the first round's first pass alone would start
        // on a fresh heap, and the cache's comparison would set unlike
        // passes side by side.
        {
            RepeatedReads reads;
            BenchStorageApi warmUp;
            Discover(warmUp, reads);
            Discover(warmUp, reads);
        }
        // Each round starts the library's trees afresh; the fastest round
        // counts, so that other work on the machine weighs less. The cache's
        // tree and the uncached one take turns at going first, so that
        // neither is always in the same place.
        //
        // Each tree has a look-out of its own, made before the tree: its
        // list, reserved up front, is a block big enough that the allocator
        // first merges the small blocks freed by the tree dropped just before
        // (glibc does so when a large block is asked for). With one look-out
        // per round only the round's first tree was spared that work; the
        // second paid for it inside its first timed pass (at 1024 drives
        // nearly twice the cache misses per device of the first), so that
        // the fastest of four rounds came from two, and which of the two
        // trees went second decided the cache's comparison.
        Passes best;
        for (int round = 0; round < kMachineRounds; ++round) {
            Passes now;
            const auto uncached = [&] {
                RepeatedReads reads;
                BenchStorageApi api;
                now.first = Discover(api, reads);
                now.again = Discover(api, reads);
            };
            // The cache's pass runs on a tree of its own, so that it is
            // compared with a discovery that also starts from nothing.
            const auto cached = [&] {
                RepeatedReads reads;
                BenchStorageApi cachedApi;
                CommandCache::SetEnabled(true);
                CommandCache::SetDeviceCachingDefault(true);
                now.cached = Discover(cachedApi, reads);
                Discover(cachedApi, reads);
                CommandCache::SetEnabled(false);
                CommandCache::ResetForTesting();
            };
            if (round % 2 == 0) {
                uncached();
                cached();
            } else {
                cached();
                uncached();
            }
            for (auto member : {&Passes::first, &Passes::cached, &Passes::again})
                if (round == 0 || (now.*member).cpuMs < (best.*member).cpuMs)
                    best.*member = now.*member;
        }
        passes.push_back(best);
    }
    sim::Machine::unload();
    fs::remove_all(folder);

    std::printf("full discovery (library start, root re-enumerated): first with the command "
                "cache off;\ncached: on a tree of its own with the cache on; again: the first "
                "tree re-enumerated, cache off\ncommands per device, as the simulated adapters "
                "counted them\n");
    std::printf("%6s %-7s %7s %9s %8s %8s %7s %6s %6s %6s %6s %6s %6s\n", "drives", "pass",
                "devices", "cpu ms", "us/dev", "ctlread", "ctlwr", "scsi", "ata", "nvme", "csmi",
                "smp", "other");
    std::map<unsigned, std::uint64_t> opcodes;
    struct Label {
        const char* name;
        Pass Passes::*member;
    };
    const Label labels[] = {
        {"first", &Passes::first}, {"cached", &Passes::cached}, {"again", &Passes::again}};
    for (std::size_t i = 0; i < passes.size(); ++i)
        for (const Label& l : labels)
            PrintPass(l.name, shapes[i].drives, passes[i].*l.member, opcodes);
    std::printf("\ncontroller reads per device by controller command\n%6s %-7s", "drives", "pass");
    for (const auto& op : opcodes)
        std::printf("   0x%02X", op.first);
    std::printf("\n");
    for (std::size_t i = 0; i < passes.size(); ++i)
        for (const Label& l : labels)
            PrintOpcodes(l.name, shapes[i].drives, passes[i].*l.member, opcodes);
    std::printf("\nreads repeated within a pass (same adapter, LUN address and CDB)\n");
    for (std::size_t i = 0; i < passes.size(); ++i)
        for (const Label& l : labels) {
            const Pass& p = passes[i].*l.member;
            std::printf("%6u %-7s %6llu", shapes[i].drives, l.name,
                        static_cast<unsigned long long>(p.repeats));
            for (const auto& r : p.repeatsByCommand)
                std::printf("  %s%02X:%llu", r.first >= 0x100 ? "cdb " : "0x", r.first & 0xFF,
                            static_cast<unsigned long long>(r.second));
            std::printf("\n");
        }

    // The summary: the first pass's controller reads, identifies and repeats
    // per device, and its processor time against the cache's.
    std::printf("\n| drives | controller reads per device, first pass | of them IDENTIFY PHYSICAL "
                "DRIVE (0x15) | identical reads repeated within the pass | us of processor per "
                "device | same with the command cache on |\n|---|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const Pass& p = passes[i].first;
        const Pass& c = passes[i].cached;
        const double devices = p.devices ? static_cast<double>(p.devices) : 1.0;
        std::printf("| %u | %.2f | %.2f | %llu | %.0f | %.0f |\n", shapes[i].drives,
                    static_cast<double>(p.counts.controllerReadTotal()) / devices,
                    static_cast<double>(p.counts.controllerReads[0x15]) / devices,
                    static_cast<unsigned long long>(p.repeats), p.cpuMs * 1e3 / devices,
                    c.devices ? c.cpuMs * 1e3 / static_cast<double>(c.devices) : 0.0);
    }
    if (passes.size() < 4)
        return 0;
    const Pass& at64 = passes[1].first;
    const Pass& at1024 = passes[3].first;
    const double perDevice64 = at64.cpuMs / at64.devices;
    const double perDevice1024 = at1024.cpuMs / at1024.devices;
    std::uint64_t repeats = 0;
    for (const Passes& p : passes)
        repeats += p.first.repeats + p.cached.repeats + p.again.repeats;
    std::printf("\nprocessor time per device at 1024 drives / at 64: %.2f (goal: at most 1.2); "
                "4 x 256 drives: %.0f ms (goal: under 100)\n",
                perDevice1024 / perDevice64, at1024.cpuMs);
    std::printf("controller reads per device at 1024 drives: %.2f (goal: at most 1.2); reads "
                "repeated within a pass, all passes: %llu (goal: 0)\n",
                static_cast<double>(at1024.counts.controllerReadTotal()) / at1024.devices,
                static_cast<unsigned long long>(repeats));
    std::printf("processor time per device with the cache on / off at 1024 drives: %.2f (goal: "
                "at most 1)\n",
                (passes[3].cached.cpuMs / passes[3].cached.devices) / perDevice1024);
    return 0;
}
