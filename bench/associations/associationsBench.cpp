// Times the association step on a simulated array controller of 32 and then
// 128 drives, with 8 ports, 4 enclosures, 16 logical drives in 4 arrays and 4
// active spares: every association operation is performed on every device
// of a tree built the way discovery leaves it. Prints the time and the
// device sends per device; neither should grow with the number of drives.
// See scripts/bench.
//
//   bench_associations [rounds]     association steps per machine (default 20)

#include "tests/fixtures/countingDeviceIo.h"
#include "platform/DeviceIo.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/associationarraycontrollerphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationarrayphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationmultiactuatorphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationphysicaldrivephysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationportdevice.h"
#include "projects/ZIVOZUDIZO/operations/associationstorageenclosureport.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/port.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "sim/Machine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;
namespace fs = std::filesystem;
namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace PO = Interface::ZivozudIzo::Port;

// WriteMachine and BuildTree both build their layout from these counts, so the JSON machine and
// the device tree stay in step.
constexpr unsigned kPorts = 8, kEnclosures = 4, kLogicalDrives = 16, kArrays = 4, kSpares = 4;

double wallSeconds() {
    using namespace std::chrono;
    // The steady clock never goes back, so the difference of two readings times a round even
    // though its epoch is unspecified.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

using CommandLayerTest::CountingDeviceIo;

std::string Hex2(unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    // Gives two uppercase hex digits of the low byte: 0x2C gives "2C".
    return std::string{digits[(v >> 4) & 15], digits[v & 15]};
}

// The LUN address of drive n: its number in bytes 6 and 7.
std::string Lun(unsigned n) {
    // Drive 5 gives "0000000000000501" and drive 127 gives "0000000000007F01". Hex2 keeps only the
    // low byte of the high byte plus one.
    return "000000000000" + Hex2(n & 0xFF) + Hex2((n >> 8) + 1);
}

std::string Address(const std::string& protocolAddress, const char* kind) {
    using namespace Interface::SysMod;
    // Only the protocol address and the device kind vary, so Run can name the controller to
    // CommandCache with exactly the string BuildTree creates it with.
    DeviceAddressLines lines;
    lines[kLineBaseId] = "0";
    // As text this is \\.\Scsi0:, the same path the adapter gets in WriteMachine, where the JSON
    // escapes it once more.
    lines[kLineNodePath] = "\\\\.\\Scsi0:";
    lines[kLineProtocol] = "0";
    lines[kLineProtocolAddress] = protocolAddress;
    lines[kLineDeviceKind] = kind;
    lines[kLineParentProtocolAddress] = "CISS:0000000000000000";
    return JoinAddress(lines);
}

// The last kSpares drives are spares; spare s stands in for drive s of
// logical drive s. Every other drive is a data drive of array n % kArrays.
unsigned FirstSpare(unsigned drives) {
    // With 32 drives the spares are drives 28 to 31; with 128 drives they are 124 to 127.
    return drives - kSpares;
}

std::string WriteMachine(const fs::path& folder, unsigned drives) {
    // Each drive count gets its own file, so the 32-drive and 128-drive machines do not overwrite
    // each other.
    const fs::path file = folder / ("associations-" + std::to_string(drives) + ".json");
    std::ofstream out(file);
    out << "{\"name\":\"bench\",\"adapters\":[{\"path\":\"\\\\\\\\.\\\\Scsi0:\","
           "\"interfaces\":[\"ciss\"],\"logicalDevices\":[";
    for (unsigned l = 0; l < kLogicalDrives; ++l) {
        out << (l ? "," : "") << "{\"lun\":" << l << ",\"raidLevel\":\"0\",\"status\":0";
        // Each of the first kSpares logical drives gets two status bytes for its spare: one bit
        // set in a bitmap byte, and one byte holding l. With 32 drives, l = 1 has spare 29, so
        // byte 830 gets 32 (bit 5) and byte 872 gets 1.
        if (l < kSpares) {
            const unsigned spare = FirstSpare(drives) + l;
            out << ",\"statusFields\":[{\"at\":" << 827 + spare / 8
                << ",\"u8\":" << (1u << spare % 8) << "},{\"at\":" << 843 + spare << ",\"u8\":" << l
                << "}]";
        }
        out << "}";
    }
    out << "],\"controller\":{\"identify\":{\"maxPhysicalDrives\":128},\"boxes\":[";
    for (unsigned b = 0; b < kEnclosures; ++b) {
        // Box b sets two bits of byte 423, shifted by 2b. That gives 3, 12, 48 and 192 for the
        // four boxes, so their bits do not overlap.
        out << (b ? "," : "") << "{\"index\":" << b + 1 << ",\"vendor\":\"QJ\",\"fields\":["
            << "{\"at\":423,\"u8\":" << (3u << (2 * b)) << "},{\"at\":425,\"u8\":9}";
        // Each box lists the connector names CN0 to CN7, eight wide, which are the same names
        // BuildTree gives the ports.
        for (unsigned p = 0; p < kPorts; ++p)
            out << ",{\"at\":" << 1210 + 8 * p << ",\"text\":\"CN" << p << "\",\"width\":8}";
        out << "]}";
    }
    out << "]},\"devices\":[";
    for (unsigned n = 0; n < drives; ++n) {
        // Byte 1947 holds n % kPorts, the same numbers BuildTree sets as the ports' connection
        // numbers.
        out << (n ? "," : "") << "{\"lunAddress\":\"" << Lun(n)
            << "\",\"inquiry\":{\"vendor\":\"QJ\",\"product\":\"QJ-HDD-S1200\",\"revision\":"
               "\"QJ01\"},\"identifyPhysical\":{\"fields\":[{\"at\":1947,\"u8\":"
            << n % kPorts << "},{\"at\":1948,\"u8\":255},{\"at\":1949,\"u8\":255},"
            << "{\"at\":1950,\"u8\":255}]}}";
    }
    out << "]}]}";
    return file.string();
}

void Set(Core::Device& device, const std::string& name, const std::string& value) {
    device.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

struct Machine {
    DevicePtr root = Schema::ModRoot::Create();
    // Each device paired with its operations, in the order they run. Logical drives have no
    // operations and are not listed.
    std::vector<std::pair<DevicePtr, std::vector<OperationPtr>>> visits;
    // Counts every device in the tree, logical drives included, so the per-device figures divide
    // by the whole tree.
    std::size_t devices = 0;
    unsigned long long links = 0;
};

template <class Op> OperationPtr Make() {
    OperationPtr op = DeviceOperationCreator<Op>().Create();
    // Each operation gets its own context.
    op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
    return op;
}

// The tree as discovery leaves it, and the association operations of each
// device in the order of a depth-first walk.
Machine BuildTree(unsigned drives) {
    Machine m;
    DevicePtr controller(new Schema::ArrayController(
        Address("CISS:0000000000000000", "ARRAY_CONTROLLER"), 32, 128, "K"));
    m.root->AddDevice(controller);
    Set(*controller, QM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK");
    Set(*controller, AC::ATTR_NAME_LOGICAL_DRIVE_COUNT, std::to_string(kLogicalDrives));
    Set(*controller, AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED,
        AC::ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
    Set(*controller, AC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED,
        AC::ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE);
    m.visits.push_back({controller, {Make<Operations::AssociationArrayControllerPhysicalDrive>()}});

    // One data bitmap and one spare bitmap per array; bit n % 8 of byte n / 8 marks drive n.
    std::vector<PhysicalDriveMap> data(kArrays), spare(kArrays);
    for (unsigned n = 0; n < drives; ++n) {
        // With 32 drives, drive 29 is a spare of array 1, so spare[1] gets bit 5 of byte 3.
        PhysicalDriveMap& map = n >= FirstSpare(drives) ? spare[n % kArrays] : data[n % kArrays];
        map.GetData()[n / 8] |= static_cast<unsigned char>(1u << (n % 8));
    }
    for (unsigned a = 0; a < kArrays; ++a) {
        DevicePtr array(new Schema::Array(
            static_cast<std::uint16_t>(a), LogicalDriveMap(), data[a], PhysicalDriveMap(), spare[a],
            PhysicalDriveMap(), PhysicalDriveMap(), Schema::Array::AddressList(), 0, false));
        controller->AddDevice(array);
        m.visits.push_back({array, {Make<Operations::AssociationArrayPhysicalDrive>()}});
        // Array a holds logical drives a, a+4, a+8 and a+12: four per array and sixteen in all.
        for (unsigned l = a; l < kLogicalDrives; l += kArrays) {
            DevicePtr logical(
                new Schema::LogicalDrive(static_cast<std::uint16_t>(l), "ld" + std::to_string(l)));
            array->AddDevice(logical);
            Set(*logical, Interface::ZivozudIzo::LogicalDrive::ATTR_NAME_DRIVE_NUMBER,
                std::to_string(l));
            ++m.devices;
        }
    }
    for (unsigned n = 0; n < drives; ++n) {
        const std::string lun = "CISS:" + Lun(n);
        DevicePtr drive(new Schema::PhysicalDrive(Address(lun, "PHYSICAL_DRIVE"), n, 0, 0));
        controller->AddDevice(drive);
        Set(*drive, PD::ATTR_NAME_DEVICE_NUMBER, std::to_string(n));
        Set(*drive, PD::ATTR_NAME_DRIVE_TYPE,
            n >= FirstSpare(drives) ? PD::ATTR_VALUE_DRIVE_TYPE_SPARE
                                    : PD::ATTR_VALUE_DRIVE_TYPE_DATA);
        std::vector<OperationPtr> ops;
        // The filter keeps the active-spare operation to spares.
        if (n >= FirstSpare(drives))
            ops.push_back(Make<Operations::AssociationPhysicalDrivePhysicalDrive>());
        // Every drive, spare or not, runs the multi-actuator operation.
        ops.push_back(Make<Operations::AssociationMultiActuatorPhysicalDrive>());
        m.visits.push_back({drive, ops});
    }
    for (unsigned p = 0; p < kPorts; ++p) {
        DevicePtr port(
            new Schema::Port("port" + std::to_string(p), static_cast<unsigned short>(p)));
        controller->AddDevice(port);
        Set(*port, PO::ATTR_NAME_PORT_NAME, "CN" + std::to_string(p));
        // The connection number is stored as an unsigned char value, not as a string like the
        // other attributes.
        port->SetAttribute(Core::Attribute(PO::ATTR_NAME_PORT_CONNECTION_NUMBER,
                                           Core::AttributeValue(static_cast<unsigned char>(p))));
        m.visits.push_back({port, {Make<Operations::AssociationPortDevice>()}});
    }
    for (unsigned b = 0; b < kEnclosures; ++b) {
        DevicePtr box(new Schema::StorageEnclosure(static_cast<unsigned char>(b + 1),
                                                   "SN" + std::to_string(b),
                                                   "BOX" + std::to_string(b)));
        controller->AddDevice(box);
        // Box indexes start at 1, as they do in the JSON boxes.
        Set(*box, Interface::ZivozudIzo::StorageEnclosure::ATTR_NAME_BOX_INDEX,
            std::to_string(b + 1));
        m.visits.push_back({box, {Make<Operations::AssociationStorageEnclosurePort>()}});
    }
    // Adds every visited device to the logical drives: 65 devices with 32 drives, 161 with 128.
    m.devices += m.visits.size();
    return m;
}

unsigned long long CountLinks(const DevicePtr& device) {
    unsigned long long n = 0;
    // Counts each device entry of each association, then recurses into the children, so a device
    // listed in two associations counts twice.
    for (auto a = device->AssociationsBegin(); a != device->AssociationsEnd(); ++a)
        for (auto d = (*a)->DevicesBegin(); d != (*a)->DevicesEnd(); ++d)
            ++n;
    for (auto c = device->ChildrenBegin(); c != device->ChildrenEnd(); ++c)
        n += CountLinks(*c);
    return n;
}

struct Figures {
    double nanosecondsPerDevice;
    double sendsPerDevice; // of the first step, with an empty command cache
    unsigned long long links;
};

Figures Run(const fs::path& folder, unsigned drives, int rounds) {
    sim::Machine::load(WriteMachine(folder, drives));
    // The reset keeps entries from the previous machine from answering for this one.
    CommandCache::ResetForTesting();
    // As during a re-enumeration: repeated reads are answered from memory.
    CommandCache::SetEnabled(true);
    CommandCache::SetDeviceCachingDefault(true);
    CommandCache::AddDevice(Address("CISS:0000000000000000", "ARRAY_CONTROLLER"));
    Machine m = BuildTree(drives);
    CountingDeviceIo io;
    io.recordSends = false;
    Figures f{};
    // Round 0 runs with an empty cache and is counted only for sends. Rounds 1 to rounds are
    // timed, so rounds + 1 steps run in all.
    for (int r = 0; r <= rounds; ++r) {
        const double start = wallSeconds();
        for (auto& visit : m.visits)
            for (OperationPtr& op : visit.second)
                visit.first->PerformOperation(op);
        if (r == 0) {
            // io.calls is read right after round 0, so it holds only that round's calls.
            f.sendsPerDevice = static_cast<double>(io.calls) / static_cast<double>(m.devices);
        } else {
            f.nanosecondsPerDevice += (wallSeconds() - start) * 1e9;
        }
    }
    // The timed total is divided by rounds times devices; for example, 20 rounds of 65 devices
    // divide by 1300.
    f.nanosecondsPerDevice /= static_cast<double>(rounds) * static_cast<double>(m.devices);
    // Links are counted after the last round, on the tree as that round left it.
    f.links = CountLinks(m.root);
    // Unloaded so the next Run can load its own machine.
    sim::Machine::unload();
    return f;
}

} // namespace

int main(int argc, char** argv) {
    // A non-numeric argument reads as 0 through atoi and gets the usage line, just like a negative
    // one.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_associations [rounds]\n");
        return 2;
    }
    const fs::path folder = fs::temp_directory_path() / "cp-bench-associations";
    fs::create_directories(folder);
    // Both runs use the same round count, so their figures can be compared directly.
    const Figures few = Run(folder, 32, rounds);
    const Figures many = Run(folder, 128, rounds);
    // Removes both generated machine files along with the folder.
    fs::remove_all(folder);
    std::printf("association step: %.0f ns per device at 32 drives, %.0f ns at 128 (ratio %.2f)\n",
                few.nanosecondsPerDevice, many.nanosecondsPerDevice,
                many.nanosecondsPerDevice / few.nanosecondsPerDevice);
    std::printf("association step: %.2f device sends per device at 32 drives, %.2f at 128; "
                "%llu and %llu links\n",
                few.sendsPerDevice, many.sendsPerDevice, few.links, many.links);
    return 0;
}
