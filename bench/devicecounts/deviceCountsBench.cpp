// Times the configuration counts of a RAID controller with 8 arrays of 8
// data drives each (64 drives), two logical drives per array, every drive
// associated with its array the way the association step leaves it. Prints
// the time per count; it should grow with the devices, not with their
// square. See scripts/bench.
//
//   bench_devicecounts [rounds]     counts per run (default 2000)

#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace AR = Interface::ZivozudIzo::Array;
namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

// 8 arrays of 8 drives give 64 physical drives, and 8 arrays of 2 volumes give 16 logical drives.
constexpr unsigned kArrays = 8, kDrivesPerArray = 8, kVolumesPerArray = 2;

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void setText(Core::Device& d, const std::string& name, const std::string& text) {
    d.SetAttribute(Core::Attribute(name, Core::AttributeValue(text)));
}

} // namespace

int main(int argc, char** argv) {
    // strtol with no end pointer takes the leading digits, so "12x" gives 12. Text with no digits
    // gives 0, which is refused below.
    const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
    if (rounds <= 0) {
        std::fprintf(stderr, "rounds must be a positive number\n");
        return 2;
    }
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr controller(new Schema::ArrayController("bench-controller", 32, 128, "K"));
    root->AddDevice(controller);
    // Setting encryption on the controller, and on every logical drive below, is what gives the
    // published encrypted-drive count something to count.
    setText(*controller, AC::ATTR_NAME_ENCRYPTION_ENABLED, AC::ATTR_VALUE_ENCRYPTION_ENABLED_TRUE);
    for (unsigned a = 0; a < kArrays; ++a) {
        PhysicalDriveMap map;
        for (unsigned k = 0; k < kDrivesPerArray; ++k) {
            const unsigned n = a * kDrivesPerArray + k;
            // Drive n sets bit n % 8 of byte n / 8. For example, array 1 holds drives 8 to 15, so
            // byte 1 becomes 0xFF. Each array thus gets exactly the byte of its own eight drives.
            map.GetData()[n / 8] |= static_cast<unsigned char>(1u << (n % 8));
        }
        DevicePtr array(new Schema::Array(static_cast<std::uint16_t>(a), LogicalDriveMap(), map,
                                          PhysicalDriveMap(), PhysicalDriveMap(),
                                          PhysicalDriveMap(), PhysicalDriveMap(),
                                          Schema::Array::AddressList(), 1, false));
        // Only array 0 and its logical drives are of cache type; every other array and logical
        // drive is data.
        setText(*array, AR::ATTR_NAME_ARRAY_TYPE,
                a == 0 ? AR::ATTR_VALUE_ARRAY_TYPE_CACHE : AR::ATTR_VALUE_ARRAY_TYPE_DATA);
        controller->AddDevice(array);
        for (unsigned v = 0; v < kVolumesPerArray; ++v) {
            // Logical drive numbers run from 0 to 15 across the arrays, so none repeats.
            const unsigned n = a * kVolumesPerArray + v;
            DevicePtr volume(new Schema::LogicalDrive(static_cast<std::uint16_t>(n),
                                                      "bench-ld" + std::to_string(n)));
            setText(*volume, LD::ATTR_NAME_LOGICAL_DRIVE_TYPE,
                    a == 0 ? LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE
                           : LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA);
            setText(*volume, LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION,
                    LD::ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON);
            array->AddDevice(volume);
        }
        for (unsigned k = 0; k < kDrivesPerArray; ++k) {
            const unsigned n = a * kDrivesPerArray + k;
            // Drive number n is the same n whose bit is set in its array's map. Every drive is
            // typed as data, including the ones in array 0.
            DevicePtr drive(new Schema::PhysicalDrive("bench-pd" + std::to_string(n), n, 0, 0));
            setText(*drive, PD::ATTR_NAME_DRIVE_TYPE, PD::ATTR_VALUE_DRIVE_TYPE_DATA);
            // Each drive gets an association of its own that holds only its array. The drive
            // itself is added under the controller, not under the array.
            Common::shared_ptr<Core::DeviceAssociation> association(
                new Core::DeviceAssociation(PD::ASSOCIATION_DATA_DRIVE));
            association->AddDevice(array);
            drive->AddAssociation(association);
            controller->AddDevice(drive);
        }
    }
    auto& typed = static_cast<Schema::ArrayController&>(*controller);
    // One untimed call first, so that whatever the first publication alone does is kept out of the
    // measured time.
    Operations::PublishDeviceCounts(typed);
    const double start = wallSeconds();
    for (long r = 0; r < rounds; ++r) {
        Operations::PublishDeviceCounts(typed);
    }
    const double elapsed = wallSeconds() - start;
    // The totals printed here come from the constants. The attributes on the next line are what
    // the last PublishDeviceCounts call stored on the controller.
    std::printf("device counts: %u arrays, %u logical drives, %u physical drives\n", kArrays,
                kArrays * kVolumesPerArray, kArrays * kDrivesPerArray);
    std::printf("  arrays %s, data drives %s, cache drives %s, encrypted drives %s\n",
                controller->GetAttribute(AC::ATTR_NAME_ARRAY_COUNT).c_str(),
                controller->GetAttribute(AC::ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT).c_str(),
                controller->GetAttribute(AC::ATTR_NAME_CACHE_PHYSICAL_DRIVE_COUNT).c_str(),
                controller->GetAttribute(AC::ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT).c_str());
    // For example, 2000 rounds that take 0.01 s in all give 0.01 / 2000 * 1e6 = 5 us per count.
    std::printf("  %ld rounds, %.2f us per count\n", rounds, elapsed / rounds * 1e6);
    return 0;
}
