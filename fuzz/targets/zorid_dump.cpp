// The Zorid packet dumps: the command layer's rendering of a packet (with
// and without its header) and the flash engine's dump of an image or a
// controller's status record, over a buffer of exactly the input's size;
// the simulated controller's check of a queued packet, for the image size
// the packet claims and a fixed one, with either head limit; and the
// revision comparison the packet's flags come from (the input's first two
// lines).

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <string>
#include <vector>

#include "os_common/exception_handling/printInterface.h"
#include "os_common/flash/zorid/cvZorid.h"
#include "projects/COMMANDMOD/core/zorid.h"
#include "sim/devices/DeferredUpdates.h"

namespace fuzz_zorid_dump {

class DiscardingPrinter : public PrintInterface {
public:
    using PrintInterface::write;
    std::int32_t write(const char* text) override {
        const std::string copy(text);
        return static_cast<std::int32_t>(copy.size());
    }
};

} // namespace fuzz_zorid_dump

CP_FUZZ_TARGET(zorid_dump) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::uint8_t* at = bytes.empty() ? nullptr : bytes.data();
    const auto length = static_cast<std::uint32_t>(bytes.size());
    (void)Zorid::Dump(at, length);
    fuzz_zorid_dump::DiscardingPrinter printer;
    Corvane::CVZorid::dump(at, length, printer);
    const std::uint32_t claimed =
        bytes.size() >= 44
            ? static_cast<std::uint32_t>(bytes[40] | bytes[41] << 8 | bytes[42] << 16 |
                                         std::uint32_t(bytes[43]) << 24)
            : 0;
    (void)sim::devices::deferredPacketFault(bytes, claimed, 1024);
    (void)sim::devices::deferredPacketFault(bytes, 40000, 4096);

    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string::size_type cut = text.find('\n');
    const std::string current = text.substr(0, cut);
    const std::string fresh = cut == std::string::npos ? std::string() : text.substr(cut + 1, 64);
    (void)Zorid::CompareRevisions(current, fresh, false);
    (void)Zorid::CompareRevisions(current, fresh, true);
    return 0;
}
