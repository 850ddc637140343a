/*
 * Reads fixed offsets of a controller's subsystem-information answer and publishes one port's
 * attributes from them. PortRecord slices a port's record out of the internal or external table,
 * and the publishers turn its bytes, the phy map, the managed-cable table and the pending-mode
 * byte of the parameters answer into text values. Port numbers at or past kMaxPortsPerKind are
 * refused before a table is indexed, except in PublishPortModes, which is handed an already sliced
 * record. Values go through PublishTextValue, so empty text never replaces a known value;
 * PublishManagedCableInfo instead removes its attributes first.
 */
#include "projects/ZIVOZUDIZO/operations/portpublishers.h"

#include <string>

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfoports.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"

namespace Operations {

namespace {

namespace P = Interface::ZivozudIzo::Port;
namespace AC = Interface::ZivozudIzo::ArrayController;

// Phy maps are 8-byte values read every 12 bytes from these starts; e.g. internal port 1's map is
// at 496 + 12 = 508.
constexpr std::size_t kPhyMapInternalAt = 496;
constexpr std::size_t kPhyMapExternalAt = 592;
constexpr std::size_t kPhyMapStride = 12;
// The answer's valid length, compared with kCableAt to tell whether the cable table is present.
constexpr std::size_t kValidLengthAt = 704;
constexpr std::size_t kCableAt = 1260;
constexpr std::size_t kCableSize = 40;
// The pending mode of connection c is the parameters byte at 207 + c.
constexpr std::size_t kParametersPendingAt = 207;

// Keeps codes 0 to 2 and maps every larger code to 3, the UNKNOWN slot of both mode tables, so any
// byte indexes them within range.
unsigned Clamp(std::uint8_t mode) {
    return mode > 2 ? 3u : mode;
}

// Indexed by Clamp's result, so the order must follow the mode codes 0, 1, 2 with UNKNOWN last.
const char* const kPortModes[] = {P::ATTR_VALUE_PORT_MODE_RAVELIN, P::ATTR_VALUE_PORT_MODE_HBA,
                                  P::ATTR_VALUE_PORT_MODE_MIXED, P::ATTR_VALUE_PORT_MODE_UNKNOWN};
const char* const kPendingModes[] = {
    P::ATTR_VALUE_PENDING_PORT_MODE_RAVELIN, P::ATTR_VALUE_PENDING_PORT_MODE_HBA,
    P::ATTR_VALUE_PENDING_PORT_MODE_MIXED, P::ATTR_VALUE_PENDING_PORT_MODE_UNKNOWN};

std::string PortTrimmedText(const AnswerView& view, std::size_t at, std::size_t width) {
    return Common::Trim(view.Text(at, width));
}

} // namespace

AnswerView PortRecord(const AnswerView& subsystem, bool internal, std::size_t n) {
    if (n >= kMaxPortsPerKind) {
        return AnswerView(); // would be another table's bytes
    }
    // Port n's record starts kSize * n bytes after its table's start; e.g. external port 3 is at
    // kExternalAt + 3 * kSize.
    const std::size_t base =
        internal ? PortRecordLayout::kInternalAt : PortRecordLayout::kExternalAt;
    return subsystem.Sub(base + PortRecordLayout::kSize * n, PortRecordLayout::kSize);
}

void PublishPortModes(Schema::ArrayController& controller, Core::Device& port,
                      const AnswerView& record, const AnswerView& /*identify*/,
                      const AnswerView& parameters, std::uint8_t portIndex) {
    PublishTextValue(port, P::ATTR_NAME_SAS_ADDRESS, record.Hex(PortRecordLayout::kSasAddress, 8));
    const std::uint8_t connection = record.U8(PortRecordLayout::kConnection);
    PublishTextValue(port, P::ATTR_NAME_PORT_CONNECTION_NUMBER, Common::ToString(connection));
    // Without mixed mode the connection number just published is overwritten by the port index,
    // and no mode attribute is published.
    if (!controller.IsAttributeTrue(AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED)) {
        PublishTextValue(port, P::ATTR_NAME_PORT_CONNECTION_NUMBER, Common::ToString(portIndex));
        return;
    }
    const unsigned mode = Clamp(record.U8(PortRecordLayout::kMode));
    PublishTextValue(port, P::ATTR_NAME_PORT_MODE, kPortModes[mode]);
    // Indexed by the record's connection byte, not by the port index.
    const unsigned pending = Clamp(parameters.U8(kParametersPendingAt + connection));
    // The pending mode is published only when the controller cannot change connector mode at
    // runtime.
    if (!controller.IsAttributeTrue(AC::ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED)) {
        PublishTextValue(port, P::ATTR_NAME_PENDING_PORT_MODE, kPendingModes[pending]);
    }
    const std::uint8_t support = record.U8(PortRecordLayout::kFlags);
    PublishTextValue(port, P::ATTR_NAME_PORT_MODE_SUPPORT_BITMAP, Common::ToString(support));
    unsigned supported = 0;
    // Counts bits 0 to 6 of the support byte; bit 7 is not counted. E.g. 0x03 gives 2, so the port
    // has more than one mode, while 0x00 and 0x04 both count as one mode.
    for (unsigned bit = 0; bit < 7; ++bit) {
        supported += (support >> bit) & 1u;
    }
    PublishTextValue(port, P::ATTR_NAME_PORT_HAS_ONE_MODE,
                     supported <= 1 ? P::ATTR_VALUE_PORT_HAS_ONE_MODE_TRUE
                                    : P::ATTR_VALUE_PORT_HAS_ONE_MODE_FALSE);
    // Compares clamped codes, so two different unknown codes (say 5 and 4, both clamped to 3) read
    // as unchanged.
    PublishTextValue(port, P::ATTR_NAME_PORT_MODE_CHANGED,
                     mode != pending ? P::ATTR_VALUE_PORT_MODE_CHANGED_TRUE
                                     : P::ATTR_VALUE_PORT_MODE_CHANGED_FALSE);
    PublishTextValue(port, P::ATTR_NAME_PORT_IS_BOOT_CONNECTOR,
                     record.Bit8(12, 0) ? P::ATTR_VALUE_PORT_IS_BOOT_CONNECTOR_TRUE
                                        : P::ATTR_VALUE_PORT_IS_BOOT_CONNECTOR_FALSE);
}

void PublishPortPhyRateLimit(Core::Device& port, const AnswerView& subsystem, bool internal,
                             std::size_t portNumber) {
    // Byte 11 of the port's record; codes 8 to 12 name a limit, and every other code, 0 included,
    // publishes DISABLE.
    const std::uint8_t code = PortRecord(subsystem, internal, portNumber).U8(11);
    const char* value = P::ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_DISABLE;
    switch (code) {
    case 8:
        value = P::ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_1GB;
        break;
    case 9:
        value = P::ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_3GB;
        break;
    case 10:
        value = P::ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_6GB;
        break;
    case 11:
        value = P::ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_12GB;
        break;
    case 12:
        value = P::ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_24GB;
        break;
    default:
        break;
    }
    PublishTextValue(port, P::ATTR_NAME_PORT_PHY_RATE_MAX_LIMIT, value);
}

void PublishManagedCableInfo(Schema::ArrayController& /*controller*/, Core::Device& port,
                             const AnswerView& subsystem, std::size_t externalPort) {
    // All nine cable attributes are removed first, so a refresh with no cable, or with fewer flags
    // set, drops values from an earlier answer.
    for (const char* name :
         {P::ATTR_NAME_MANAGED_CABLE_CONNECTED, P::ATTR_NAME_MANAGED_CABLE_NON_QJ_CABLE_CONNECTED,
          P::ATTR_NAME_MANAGED_CABLE_HAS_LINK_FAULTS,
          P::ATTR_NAME_MANAGED_CABLE_FW_COMMUNICATION_ERROR, P::ATTR_NAME_MANAGED_CABLE_FW_DISABLED,
          P::ATTR_NAME_MANAGED_CABLE_LENGTH, P::ATTR_NAME_MANAGED_CABLE_SERIALNO,
          P::ATTR_NAME_MANAGED_CABLE_REVISION, P::ATTR_NAME_MANAGED_CABLE_PARTNO}) {
        port.RemoveAttribute(name);
    }
    // The table is read only when the valid length goes past its start and the port is one of the
    // eight slots.
    if (subsystem.U32(kValidLengthAt) <= kCableAt || externalPort >= kMaxPortsPerKind) {
        return;
    }
    // Each external port has a 40-byte slot; port 2's starts at 1260 + 2 * 40 = 1340.
    const AnswerView cable = subsystem.Sub(kCableAt + kCableSize * externalPort, kCableSize);
    const std::uint32_t flags = cable.U32(0);
    // With bit 0 clear only CONNECTED false is published; the other attributes stay removed.
    if ((flags & 1u) == 0) {
        PublishTextValue(port, P::ATTR_NAME_MANAGED_CABLE_CONNECTED,
                         P::ATTR_VALUE_MANAGED_CABLE_CONNECTED_FALSE);
        return;
    }
    PublishTextValue(port, P::ATTR_NAME_MANAGED_CABLE_CONNECTED,
                     P::ATTR_VALUE_MANAGED_CABLE_CONNECTED_TRUE);
    // Flag bits 2, 3, 16 and 17 publish only their TRUE value; a clear bit leaves the attribute
    // absent rather than FALSE.
    if (flags & (1u << 2)) {
        PublishTextValue(port, P::ATTR_NAME_MANAGED_CABLE_NON_QJ_CABLE_CONNECTED,
                         P::ATTR_VALUE_MANAGED_CABLE_NON_QJ_CABLE_CONNECTED_TRUE);
    }
    if (flags & (1u << 3)) {
        PublishTextValue(port, P::ATTR_NAME_MANAGED_CABLE_HAS_LINK_FAULTS,
                         P::ATTR_VALUE_MANAGED_CABLE_HAS_LINK_FAULTS_TRUE);
    }
    if (flags & (1u << 16)) {
        PublishTextValue(port, P::ATTR_NAME_MANAGED_CABLE_FW_COMMUNICATION_ERROR,
                         P::ATTR_VALUE_MANAGED_CABLE_FW_COMMUNICATION_ERROR_TRUE);
    }
    if (flags & (1u << 17)) {
        PublishTextValue(port, P::ATTR_NAME_MANAGED_CABLE_FW_DISABLED,
                         P::ATTR_VALUE_MANAGED_CABLE_FW_DISABLED_TRUE);
    }
    // Slot layout: part number bytes 4 to 19, revision 20 to 21, serial 22 to 37, and length the
    // 16-bit value at 38; texts are trimmed, and an empty result is not published.
    PublishTextValue(port, P::ATTR_NAME_MANAGED_CABLE_LENGTH,
                     Common::ToString(static_cast<unsigned int>(cable.U16(38))));
    PublishTextValue(port, P::ATTR_NAME_MANAGED_CABLE_SERIALNO, PortTrimmedText(cable, 22, 16));
    PublishTextValue(port, P::ATTR_NAME_MANAGED_CABLE_REVISION, PortTrimmedText(cable, 20, 2));
    PublishTextValue(port, P::ATTR_NAME_MANAGED_CABLE_PARTNO, PortTrimmedText(cable, 4, 16));
}

void PublishPortPhyCount(Core::Device& port, const AnswerView& subsystem, std::size_t portNumber,
                         bool internal) {
    if (portNumber >= kMaxPortsPerKind) {
        return;
    }
    const std::size_t base = internal ? kPhyMapInternalAt : kPhyMapExternalAt;
    std::uint64_t map = subsystem.U64(base + kPhyMapStride * portNumber);
    unsigned int count = 0;
    // Each pass clears the lowest set bit, so the loop runs once per set bit: map 0b1011 gives 3.
    for (; map != 0; map &= map - 1) {
        ++count;
    }
    PublishTextValue(port, P::ATTR_NAME_PORT_PHY_COUNT, Common::ToString(count));
}

} // namespace Operations
