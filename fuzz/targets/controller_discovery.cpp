// A RAID controller's whole re-enumeration, as the library runs it: every
// discovery and read operation registered for the controller and for what it
// finds below it (arrays, logical drives and their mirror and parity groups,
// remote volumes, physical drives, enclosures, cages, expanders, enclosure
// processors and their backplanes, ports, sensors, tasks), each reading the
// controller through its pass-through requests at the device I/O seam. The
// input is the data of those requests in the order they are sent (see
// answerStream.h: a failed answer comes back as CHECK CONDITION).

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <string>

#include "fuzz/answerStream.h"
#include "os_common/hal/storageApiQuor.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"

namespace fuzz_controller_discovery {

std::string discoveryControllerAddress() {
    Interface::SysMod::DeviceAddressLines lines;
    lines[Interface::SysMod::kLineBaseId] = "0";
    lines[Interface::SysMod::kLineNodePath] = "\\\\.\\Scsi0:";
    lines[Interface::SysMod::kLineProtocol] = "0";
    lines[Interface::SysMod::kLineProtocolAddress] = "CISS:0000000000000000";
    lines[Interface::SysMod::kLineDeviceKind] = "ARRAY_CONTROLLER";
    lines[Interface::SysMod::kLineParentProtocolAddress] = "CISS:0000000000000000";
    return Interface::SysMod::JoinAddress(lines);
}

} // namespace fuzz_controller_discovery

CP_FUZZ_TARGET(controller_discovery) {
    namespace F = fuzz_controller_discovery;
    // The operations the product registers and enables, as its binding
    // starts the library: the enabled pairs decide what a re-enumeration
    // reaches below each device.
    static const bool started = (hal::StorageApiQuor::configureLibrary(), true);
    (void)started;
    // Each input starts from a cold cache, as a first enumeration does.
    CommandCache::ResetForTesting();
    {
        cpfuzz::NoWaits noWaits;
        cpfuzz::DebugLogShare debugLog(size);
        cpfuzz::AnswerStream stream(data, size);
        cpfuzz::StreamDeviceIo driver(stream, true);
        Common::shared_ptr<Core::Device> root = Schema::ModRoot::Create();
        Common::shared_ptr<Core::Device> controller(
            new Schema::ArrayController(F::discoveryControllerAddress(), 32, 128, "K"));
        root->AddDevice(controller);
        Core::Device::ReenumeratePredicate full;
        controller->Reenumerate(full);
    }
    CommandCache::ResetForTesting();
    return 0;
}
