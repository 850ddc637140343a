// A host bus adapter's whole re-enumeration behind its CSMI driver: the
// drives outside the RAID controllers (the CSMI walk of phys, attached
// devices and SMP answers, then each drive's SCSI, ATA or NVMe
// identification), the storage enclosures formed by expanders with an
// enclosure processor, and what the library reads of each. Every driver
// request is answered from the input at the device I/O seam, over the start
// of the request's buffer (see answerStream.h).

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <string>

#include "fuzz/answerStream.h"
#include "os_common/hal/storageApiQuor.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"

namespace fuzz_hba_discovery {

std::string csmiAdapterAddress() {
    Interface::SysMod::DeviceAddressLines lines;
    lines[Interface::SysMod::kLineNodePath] = "\\\\.\\Scsi0:";
    lines[Interface::SysMod::kLineProtocol] = "3";
    return Interface::SysMod::JoinAddress(lines);
}

} // namespace fuzz_hba_discovery

CP_FUZZ_TARGET(hba_discovery) {
    namespace F = fuzz_hba_discovery;
    namespace Hb = Interface::ZivozudIzo::HostBusAdapter;
    // The operations the product registers and enables, as its binding
    // starts the library: the enabled pairs decide what a re-enumeration
    // reaches below each device.
    static const bool started = (hal::StorageApiQuor::configureLibrary(), true);
    (void)started;
    CommandCache::ResetForTesting();
    {
        cpfuzz::NoWaits noWaits;
        cpfuzz::DebugLogShare debugLog(size);
        cpfuzz::AnswerStream stream(data, size);
        cpfuzz::StreamDeviceIo driver(stream);
        Common::shared_ptr<Core::Device> root = Schema::ModRoot::Create();
        Common::shared_ptr<Core::Device> adapter(
            new Schema::HostBusAdapter(F::csmiAdapterAddress()));
        Core::AttributeSubscriber::SetStringAttribute(*adapter, Hb::ATTR_NAME_ADAPTER_TYPE,
                                                      Hb::ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA);
        root->AddDevice(adapter);
        Core::Device::ReenumeratePredicate full;
        adapter->Reenumerate(full);
    }
    CommandCache::ResetForTesting();
    return 0;
}
