/*
 * Decodes SAS phys from the configuration and answers two CSMI requests from them: GET PHY INFO
 * from the adapter's own phys, and SMP DISCOVER from an expander's phys. CsmiTopology keeps both,
 * with the expanders in a map keyed by their 8-byte SAS address packed into a number. A request's
 * destination address therefore finds its expander directly. Both answers write straight into the
 * caller's request buffer and set its ReturnCode last.
 */
#include "sim/devices/CsmiPhys.h"

#include "projects/SYSMOD/core/miniportbuffers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace sim {
namespace devices {

using namespace Interface::SysMod;

namespace {

// The buffer size is the 32-byte start plus 32 entries of 64 bytes each: 32 + 32 * 64 = 2080, so
// the largest allowed phy list fits.
constexpr std::uint32_t kPhyInfoSize = 2080;
constexpr std::size_t kMaxPhys = 32;

// Packs the 8 address bytes big-endian, first byte most significant, so 50 00 00 00 00 00 00 01
// becomes 0x5000000000000001.
std::uint64_t key(const std::uint8_t* sas) {
    std::uint64_t k = 0;
    for (int i = 0; i < 8; ++i)
        k = k << 8 | sas[i];
    return k;
}

void csmiPhysSetReturnCode(std::uint8_t* buffer, std::uint32_t code) {
    std::memcpy(buffer + offsetof(SRB_IO_CONTROL, ReturnCode), &code, 4);
}

} // namespace

std::vector<PhyLink> decodePhys(const Fields& owner) {
    std::vector<PhyLink> phys;
    // More than 32 phys is a configuration error, matching the 32 entries that GET PHY INFO can
    // hold.
    const std::vector<Fields> list = owner.list("phys");
    if (list.size() > kMaxPhys)
        owner.fail("phys", "lists more than 32 phys");
    for (const Fields& p : list) {
        PhyLink link;
        link.attachedType = static_cast<std::uint8_t>(p.number("attachedDeviceType", 0, 0x70));
        link.targetProtocols = static_cast<std::uint8_t>(p.number("targetProtocols", 0, 0x0F));
        const auto sas = p.hex("attachedSasAddress", 8);
        // An address may be omitted, which leaves it zero, but a given address must be exactly 8
        // bytes.
        if (!sas.empty() && sas.size() != 8)
            p.fail("attachedSasAddress", "must be 16 hex digits");
        if (sas.size() == 8)
            std::memcpy(link.attachedSas, sas.data(), 8);
        link.virtualPhy = p.flag("virtualPhy", false);
        phys.push_back(link);
    }
    return phys;
}

CsmiTopology::CsmiTopology(const Fields& entry) {
    adapterPhys = decodePhys(entry.child("csmi"));
    // Only devices with an smp child and an 8-byte sasAddress become expanders. One with no phys
    // is not kept, so a DISCOVER to it falls through to the other SMP answers. When two entries
    // share an address, the first is kept, because emplace does not replace.
    for (const Fields& d : entry.list("devices")) {
        if (!d.has("smp"))
            continue;
        const auto sas = d.hex("sasAddress", 8);
        if (sas.size() != 8)
            continue;
        Expander e;
        std::memcpy(e.sas, sas.data(), 8);
        e.phys = decodePhys(d.child("smp"));
        if (!e.phys.empty())
            expanders.emplace(key(e.sas), e);
    }
}

void CsmiTopology::answerPhyInfo(std::uint8_t* buffer, std::uint32_t size, bool overrun) const {
    // A buffer that is too short gets InvalidParameter, and nothing else is written.
    if (size < kPhyInfoSize) {
        csmiPhysSetReturnCode(buffer, kCsmiStatusInvalidParameter);
        return;
    }
    // Everything after the header is cleared, so entries beyond the list read as zeros.
    std::memset(buffer + sizeof(SRB_IO_CONTROL), 0, kPhyInfoSize - sizeof(SRB_IO_CONTROL));
    // Byte 28 holds the phy count; with overrun it reads 255, while only the listed phys have
    // entries.
    buffer[28] = overrun ? 255 : static_cast<std::uint8_t>(adapterPhys.size());
    for (std::size_t i = 0; i < adapterPhys.size(); ++i) {
        // Entry i is 64 bytes at offset 32 + 64 * i, so phy 1 starts at 96.
        std::uint8_t* e = buffer + 32 + 64 * i;
        const PhyLink& link = adapterPhys[i];
        e[0] = 0x10;
        e[2] = 0x08; // an SSP initiator
        e[12] = 0x50;
        e[19] = static_cast<std::uint8_t>(i);
        e[20] = static_cast<std::uint8_t>(i); // phy identifier
        e[28] = static_cast<std::uint8_t>(i); // port identifier
        e[36] = link.attachedType;
        e[39] = link.targetProtocols;
        std::memcpy(e + 48, link.attachedSas, 8);
    }
    csmiPhysSetReturnCode(buffer, kCsmiStatusSuccess);
}

bool CsmiTopology::answerDiscover(std::uint8_t* buffer, std::uint32_t size) const {
    CSMI_SAS_SMP_PASSTHRU_BUFFER smp;
    if (size < sizeof smp)
        return false;
    std::memcpy(&smp, buffer, sizeof smp);
    // Only a DISCOVER request frame of at least 12 bytes is answered here; returning false leaves
    // the buffer untouched.
    if (smp.RequestFrameType != 0x40 || smp.RequestFunction != 0x10 || smp.RequestLength < 12)
        return false;
    // The destination is matched through the same big-endian key used at load.
    auto it = expanders.find(key(smp.DestinationSasAddress));
    if (it == expanders.end())
        return false;
    const Expander& expander = it->second;
    // Request byte 9 is the phy identifier.
    const std::uint8_t phy = buffer[offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, RequestFrameType) + 9];
    // The response is 60 bytes, copied whole into the response area, and ResponseBytes reports 60.
    std::vector<std::uint8_t> frame(60, 0);
    frame[0] = 0x41;
    frame[1] = 0x10;
    frame[3] = 14; // response length in dwords after the header
    frame[9] = phy;
    std::memcpy(&frame[16], expander.sas, 8);
    // A phy identifier past the expander's list is still answered, with the expander's address and
    // the missing-phy result, rather than with an error return code.
    if (phy >= expander.phys.size()) {
        frame[2] = 0x10; // phy does not exist
    } else {
        const PhyLink& link = expander.phys[phy];
        frame[12] = link.attachedType;
        frame[15] = link.targetProtocols;
        std::memcpy(&frame[24], link.attachedSas, 8);
        frame[43] = link.virtualPhy ? 0x80 : 0x00;
    }
    smp.ConnectionStatus = 0;
    smp.ResponseBytes = static_cast<std::uint32_t>(frame.size());
    std::memcpy(buffer, &smp, sizeof smp);
    std::memcpy(buffer + offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, ResponseFrameType), frame.data(),
                frame.size());
    csmiPhysSetReturnCode(buffer, kCsmiStatusSuccess);
    return true;
}

} // namespace devices
} // namespace sim
