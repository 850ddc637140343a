// The SMBIOS table walk: the raw table the system returns (through the same
// firmware-table seam the simulated machine answers) published as the server,
// and every structure type walked with its strings read.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/FirmwareTable.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/SYSMOD/core/serversmbiosinfopublisher.h"
#include "projects/ZIVOZUDIZO/operations/discoverserver.h"
#include "projects/ZIVOZUDIZO/operations/discoverslot.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/server.h"

namespace fuzz_smbios {

// Installs itself as the process's firmware table when built and puts the previous one back when
// destroyed, so it must outlive the publisher and discovery calls below that read the table.
class InputTable : public platform::FirmwareTable {
public:
    InputTable(const std::uint8_t* data, std::size_t size) : data(data), size(size) {
        previous = platform::setFirmwareTable(this);
    }
    ~InputTable() override { platform::setFirmwareTable(previous); }
    std::uint32_t getSystemFirmwareTable(std::uint32_t, std::uint32_t, void* buffer,
                                         std::uint32_t capacity) override {
        // Copies only when the whole input fits, but always returns the input's size: a 300-byte
        // input with capacity 256 writes nothing and reports 300, and an empty input reports 0.
        if (size != 0 && size <= capacity)
            std::memcpy(buffer, data, size);
        return static_cast<std::uint32_t>(size);
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    platform::FirmwareTable* previous;
};

// Accepts every device without keeping it, so RemoveDevice can only return the end of its empty
// list.
class ServerParent : public Core::DeviceSubscriber {
public:
    bool AddDevice(Common::shared_ptr<Core::Device>) override { return true; }
    Core::DeviceList::iterator RemoveDevice(Common::shared_ptr<Core::Device>) override {
        return list.End();
    }
    Core::DeviceList list;
};

} // namespace fuzz_smbios

CP_FUZZ_TARGET(smbios) {
    fuzz_smbios::InputTable table(data, size);
    ServerSMBIOSInfoPublisher publisher;
    Common::shared_ptr<Schema::Server> server(new Schema::Server());
    fuzz_smbios::ServerParent parent;
    (void)publisher.PublishServer(server, parent);
    for (unsigned type = 0; type < 256; ++type) {
        // The cursor carries each type's walk from one structure to the next and starts each of
        // the 256 types at the table's beginning.
        const std::uint8_t* cursor = nullptr;
        int guard = 0;
        while (const std::uint8_t* s =
                   publisher.FindNextStructure(static_cast<std::uint8_t>(type), cursor)) {
            // Offsets 4 to 7 are each read as a string-index byte, whatever the structure's type
            // holds there.
            for (std::size_t offset = 4; offset < 8; ++offset)
                (void)publisher.GetStringField(s, offset);
            std::uint8_t value = 0;
            (void)ServerSMBIOSInfoPublisher::GetByte(s, 5, value);
            // Caps a type's walk at 100000 structures, so a table whose walk never ends still
            // returns.
            if (++guard > 100000)
                break;
        }
    }
    // The server and its slots as the root's discovery publishes them, for
    // a client that enables them.
    Common::shared_ptr<Core::Device> root = Schema::ModRoot::Create();
    Operations::DiscoverServer discoverServer;
    (void)discoverServer.visit(static_cast<Schema::ModRoot&>(*root));
    Operations::DiscoverSlot discoverSlot;
    (void)discoverSlot.visit(*server);
    return 0;
}
