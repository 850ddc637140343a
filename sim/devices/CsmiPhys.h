#pragma once

#include "sim/devices/MachineFields.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace sim {
namespace devices {

// What one phy sees at its other end.
struct PhyLink {
    std::uint8_t attachedType = 0;    // 0x10 end device, 0x20 edge, 0x30 fanout expander
    std::uint8_t targetProtocols = 0; // SATA 0x01, SMP 0x02, STP 0x04, SSP 0x08
    std::uint8_t attachedSas[8] = {};
    bool virtualPhy = false;
};

// The phys of an adapter (`csmi.phys`) or of an expander (`smp.phys`).
std::vector<PhyLink> decodePhys(const Fields& owner);

// The SAS topology of a CSMI adapter, decoded at load: its own phys, and the
// phys of each expander (a device with `smp` and `sasAddress`).
class CsmiTopology {
public:
    explicit CsmiTopology(const Fields& adapterEntry);

    // GET PHY INFO (control code 20) on the request buffer. With `overrun`
    // the phy count reads 255.
    void answerPhyInfo(std::uint8_t* buffer, std::uint32_t size, bool overrun) const;

    // An SMP DISCOVER (function 0x10) in a CSMI SMP pass-through buffer to an
    // expander that lists its phys: answers it and returns true. False leaves
    // the request to the other SMP answers.
    bool answerDiscover(std::uint8_t* buffer, std::uint32_t size) const;

private:
    struct Expander {
        std::uint8_t sas[8];
        std::vector<PhyLink> phys;
    };
    std::vector<PhyLink> adapterPhys;
    std::unordered_map<std::uint64_t, Expander> expanders;
};

} // namespace devices
} // namespace sim
