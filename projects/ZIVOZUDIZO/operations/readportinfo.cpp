/*
 * Publishes a port's controller-side settings and its backplane discovery protocol. A port below
 * an array controller first needs a successful identify-controller command. The subsystem and
 * parameter answers then give the rate limit, modes and, for external ports, cable information of
 * the port's own entry. If the port has a connection number, three protocol sub-pages (current,
 * next reboot, default) and the protocol feature page add protocols, link widths, supported
 * protocols and target counts. Code tables turn raw answer bytes into attribute values, falling
 * back to UNKNOWN values.
 */
#include "projects/ZIVOZUDIZO/operations/readportinfo.h"

#include <cstddef>

#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfoports.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/portpublishers.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace PiAC = Interface::ZivozudIzo::ArrayController;
namespace PiP = Interface::ZivozudIzo::Port;

// Discovery-protocol answer (0x83): six bytes per connection from byte 2.
constexpr std::size_t kProtocolEntryStride = 6;
// With stride 6, connection 2 starts at byte 12. Its protocol code is then at byte 14, its found
// connector at 15 and its link width at 16.
constexpr std::size_t kProtocolCodeAt = 2;
constexpr std::size_t kFoundConnectorAt = 3;
constexpr std::size_t kLinkWidthAt = 4;
// Connections 0 to 15 are decoded; a higher number publishes nothing.
constexpr std::uint8_t kHighestProtocolConnection = 15;

// Feature page 0x0E/7, offsets in the page's data (after its four header
// bytes): the supported protocols of connection c at c, the supported link
// widths at 18.
constexpr std::uint8_t kProtocolFeaturePage = 0x0E;
constexpr std::uint8_t kProtocolFeatureSubpage = 7;
constexpr std::size_t kSupportedLinkWidthsAt = 18;
// Bit 7 of a connection's supported byte is also the direct-attach row of
// kPortInfoSupportedProtocols.
constexpr unsigned kDirectAttachBit = 7;

// One protocol code with its attribute value for each of the three time frames.
struct PortInfoProtocolRow {
    std::uint8_t code;
    const char* current;
    const char* nextReboot;
    const char* byDefault;
};

// Codes 3, 4 and anything above 7 have no row and fall to the unknown row.
const PortInfoProtocolRow kPortInfoProtocols[] = {
    {0, PiAC::ATTR_VALUE_BP_CURRENT_DISCOVERY_PROTOCOL_AUTODETECT,
     PiAC::ATTR_VALUE_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL_AUTODETECT,
     PiAC::ATTR_VALUE_BP_DEFAULT_DISCOVERY_PROTOCOL_AUTODETECT},
    {1, PiAC::ATTR_VALUE_BP_CURRENT_DISCOVERY_PROTOCOL_UBM_SAS_SATA,
     PiAC::ATTR_VALUE_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL_UBM_SAS_SATA,
     PiAC::ATTR_VALUE_BP_DEFAULT_DISCOVERY_PROTOCOL_UBM_SAS_SATA},
    {2, PiAC::ATTR_VALUE_BP_CURRENT_DISCOVERY_PROTOCOL_SGPIO,
     PiAC::ATTR_VALUE_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL_SGPIO,
     PiAC::ATTR_VALUE_BP_DEFAULT_DISCOVERY_PROTOCOL_SGPIO},
    {5, PiAC::ATTR_VALUE_BP_CURRENT_DISCOVERY_PROTOCOL_UBM_PCIE,
     PiAC::ATTR_VALUE_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL_UBM_PCIE,
     PiAC::ATTR_VALUE_BP_DEFAULT_DISCOVERY_PROTOCOL_UBM_PCIE},
    {6, PiAC::ATTR_VALUE_BP_CURRENT_DISCOVERY_PROTOCOL_VPP,
     PiAC::ATTR_VALUE_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL_VPP,
     PiAC::ATTR_VALUE_BP_DEFAULT_DISCOVERY_PROTOCOL_VPP},
    {7, PiAC::ATTR_VALUE_BP_CURRENT_DISCOVERY_PROTOCOL_DIRECT_ATTACH,
     PiAC::ATTR_VALUE_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL_DIRECT_ATTACH,
     PiAC::ATTR_VALUE_BP_DEFAULT_DISCOVERY_PROTOCOL_DIRECT_ATTACH},
};

// Returned for any code missing from the table; its own code field is never compared.
const PortInfoProtocolRow kPortInfoUnknownProtocol = {
    0xFF, PiAC::ATTR_VALUE_BP_CURRENT_DISCOVERY_PROTOCOL_UNKNOWN,
    PiAC::ATTR_VALUE_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL_UNKNOWN,
    PiAC::ATTR_VALUE_BP_DEFAULT_DISCOVERY_PROTOCOL_UNKNOWN};

// Linear search; the returned reference is to static data, so it stays valid.
const PortInfoProtocolRow& PortInfoProtocolOf(std::uint8_t code) {
    for (const PortInfoProtocolRow& row : kPortInfoProtocols) {
        if (row.code == code) {
            return row;
        }
    }
    return kPortInfoUnknownProtocol;
}

// Indexed directly by the raw found-connector code, 0 to 11.
const char* const kPortInfoFoundConnectors[] = {
    PiAC::ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_NO_MANAGEMENT,
    PiAC::ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_DIRECT_SGPIO,
    PiAC::ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_SGPIO_OVER_SMP,
    PiAC::ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_SES_OVER_STP_ATAPI,
    PiAC::ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_I2C_QJX_VEXLAN,
    PiAC::ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_I2C_QJX_TULMA_BACKPLANE,
    PiAC::ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_I2C_QJX_UBM_BACKPLANE,
    PiAC::ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_I2C_QJX_UBM_TYPE1_BACKPLANE,
    PiAC::ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_NOT_CONNECTED,
    PiAC::ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_MIXED,
    PiAC::ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_VPP,
    PiAC::ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_DIRECT_ATTACH,
};

// For example, code 11 gives DIRECT_ATTACH and code 12 gives UNKNOWN.
const char* PortInfoFoundConnectorOf(std::uint8_t code) {
    const std::size_t known = sizeof kPortInfoFoundConnectors / sizeof kPortInfoFoundConnectors[0];
    return code < known ? kPortInfoFoundConnectors[code]
                        : PiAC::ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_UNKNOWN;
}

// A bit position in a capability byte, with the attribute it sets and its two values.
struct PortInfoSupportedRow {
    unsigned bit;
    const char* name;
    const char* yes;
    const char* no;
};

// In the order they are published.
const PortInfoSupportedRow kPortInfoSupportedProtocols[] = {
    {0, PiP::ATTR_NAME_BP_DISCOVERY_PROTOCOL_AUTODETECT_SUPPORTED,
     PiP::ATTR_VALUE_BP_DISCOVERY_PROTOCOL_AUTODETECT_SUPPORTED_TRUE,
     PiP::ATTR_VALUE_BP_DISCOVERY_PROTOCOL_AUTODETECT_SUPPORTED_FALSE},
    {1, PiP::ATTR_NAME_BP_DISCOVERY_PROTOCOL_UBM_SAS_SATA_SUPPORTED,
     PiP::ATTR_VALUE_BP_DISCOVERY_PROTOCOL_UBM_SAS_SATA_SUPPORTED_TRUE,
     PiP::ATTR_VALUE_BP_DISCOVERY_PROTOCOL_UBM_SAS_SATA_SUPPORTED_FALSE},
    {2, PiP::ATTR_NAME_BP_DISCOVERY_PROTOCOL_SGPIO_SUPPORTED,
     PiP::ATTR_VALUE_BP_DISCOVERY_PROTOCOL_SGPIO_SUPPORTED_TRUE,
     PiP::ATTR_VALUE_BP_DISCOVERY_PROTOCOL_SGPIO_SUPPORTED_FALSE},
    {5, PiP::ATTR_NAME_BP_DISCOVERY_PROTOCOL_UBM_PCIE_SUPPORTED,
     PiP::ATTR_VALUE_BP_DISCOVERY_PROTOCOL_UBM_PCIE_SUPPORTED_TRUE,
     PiP::ATTR_VALUE_BP_DISCOVERY_PROTOCOL_UBM_PCIE_SUPPORTED_FALSE},
    {6, PiP::ATTR_NAME_BP_DISCOVERY_PROTOCOL_VPP_SUPPORTED,
     PiP::ATTR_VALUE_BP_DISCOVERY_PROTOCOL_VPP_SUPPORTED_TRUE,
     PiP::ATTR_VALUE_BP_DISCOVERY_PROTOCOL_VPP_SUPPORTED_FALSE},
    {7, PiP::ATTR_NAME_BP_DISCOVERY_PROTOCOL_DIRECT_ATTACH_SUPPORTED,
     PiP::ATTR_VALUE_BP_DISCOVERY_PROTOCOL_DIRECT_ATTACH_SUPPORTED_TRUE,
     PiP::ATTR_VALUE_BP_DISCOVERY_PROTOCOL_DIRECT_ATTACH_SUPPORTED_FALSE},
};

// Bits 0, 1 and 2 stand for the widths 1, 2 and 4 of the attribute names.
const PortInfoSupportedRow kPortInfoLinkWidths[] = {
    {0, PiP::ATTR_NAME_PORT_LINK_WIDTH_1_SUPPORTED,
     PiP::ATTR_VALUE_PORT_LINK_WIDTH_1_SUPPORTED_TRUE,
     PiP::ATTR_VALUE_PORT_LINK_WIDTH_1_SUPPORTED_FALSE},
    {1, PiP::ATTR_NAME_PORT_LINK_WIDTH_2_SUPPORTED,
     PiP::ATTR_VALUE_PORT_LINK_WIDTH_2_SUPPORTED_TRUE,
     PiP::ATTR_VALUE_PORT_LINK_WIDTH_2_SUPPORTED_FALSE},
    {2, PiP::ATTR_NAME_PORT_LINK_WIDTH_4_SUPPORTED,
     PiP::ATTR_VALUE_PORT_LINK_WIDTH_4_SUPPORTED_TRUE,
     PiP::ATTR_VALUE_PORT_LINK_WIDTH_4_SUPPORTED_FALSE},
};

// The value of a target count of 1, 2, 4 or 8; empty (nothing published)
// for any other count.
std::string PortInfoTargetCountValue(unsigned count, bool pending) {
    switch (count) {
    case 1:
        return pending ? PiAC::ATTR_VALUE_PENDING_TARGET_COUNT_1
                       : PiAC::ATTR_VALUE_CURRENT_TARGET_COUNT_1;
    case 2:
        return pending ? PiAC::ATTR_VALUE_PENDING_TARGET_COUNT_2
                       : PiAC::ATTR_VALUE_CURRENT_TARGET_COUNT_2;
    case 4:
        return pending ? PiAC::ATTR_VALUE_PENDING_TARGET_COUNT_4
                       : PiAC::ATTR_VALUE_CURRENT_TARGET_COUNT_4;
    case 8:
        return pending ? PiAC::ATTR_VALUE_PENDING_TARGET_COUNT_8
                       : PiAC::ATTR_VALUE_CURRENT_TARGET_COUNT_8;
    default:
        return std::string();
    }
}

// The byte is widened to unsigned int before formatting, so 4 becomes "4".
std::string PortInfoDecimal(std::uint8_t value) {
    return Common::ToString(static_cast<unsigned int>(value));
}

} // namespace

ReadPortInfo::ReadPortInfo() : Core::DeviceOperation(7) {}

ReadPortInfo::~ReadPortInfo() = default;

Core::OperationReturn ReadPortInfo::visit(Schema::Port& device) {
    Core::OperationReturn result(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    const Common::shared_ptr<Core::Device> parent =
        FindParentArrayController(device.GetSharedThis());
    // With no parent array controller, the result stays success and nothing is published.
    if (auto* controller = dynamic_cast<Schema::ArrayController*>(parent.get())) {
        // The same controller object serves both as the device and as the command target.
        result = ReadControllerPort(device, *controller, *controller);
    }
    return result;
}

Core::OperationReturn ReadPortInfo::ReadControllerPort(Schema::Port& port,
                                                       Schema::ArrayController& controller,
                                                       ConcreteBMICDevice& bmic) {
    Core::OperationReturn result(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    SenseIdentifyController identify;
    // A failed identify ends the read with its failure in `result`.
    if (!ExecuteCommand(identify, bmic, result)) {
        return result;
    }
    const bool rateLimit =
        controller.IsAttributeTrue(PiAC::ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED);
    const bool internal =
        port.GetAttribute(PiP::ATTR_NAME_PORT_LOCATION) == PiP::ATTR_VALUE_PORT_LOCATION_INTERNAL;
    // The port's identifier indexes the subsystem answer's port entries.
    const std::uint8_t identifier = Common::StringToInt8(port.GetAttribute(PiP::ATTR_NAME_PORT_ID));

    SenseSubsystemInformation subsystemCommand;
    SenseControllerParameters parametersCommand;
    // These two use Execute directly, so their failure skips the port entry without touching
    // `result`. The protocol step below still runs.
    if (subsystemCommand.Execute(bmic) && parametersCommand.Execute(bmic)) {
        const AnswerView subsystem(subsystemCommand.dataBuffer);
        const AnswerView parameters(parametersCommand.dataBuffer);
        const AnswerView identifyData(identify.dataBuffer);
        if (internal) {
            // Only eight internal entries exist: a ninth identifier would
            // name the first external port's entry.
            if (identifier < kMaxPortsPerKind) {
                if (rateLimit) {
                    PublishPortPhyRateLimit(port, subsystem, true, identifier);
                }
                PublishPortModes(controller, port, PortRecord(subsystem, true, identifier),
                                 identifyData, parameters, identifier);
            }
        } else {
            // External identifiers continue after the internal ports, whose
            // count the port discovery also takes as at most eight.
            std::size_t firstExternal = subsystem.U8(PortRecordLayout::kInternalCountAt);
            if (firstExternal > kMaxPortsPerKind) {
                firstExternal = kMaxPortsPerKind;
            }
            // The subtraction happens only after the >= check, so it cannot wrap around.
            if (identifier >= firstExternal && identifier - firstExternal < kMaxPortsPerKind) {
                const std::size_t j = identifier - firstExternal;
                if (rateLimit) {
                    PublishPortPhyRateLimit(port, subsystem, false, j);
                }
                PublishPortModes(controller, port, PortRecord(subsystem, false, j), identifyData,
                                 parameters, identifier);
                PublishManagedCableInfo(controller, port, subsystem, j);
            }
        }
    }

    // The protocol step needs the connection number and records its failures in the main `result`.
    if (port.HasAttribute(PiP::ATTR_NAME_PORT_CONNECTION_NUMBER)) {
        const std::uint8_t connection =
            Common::StringToInt8(port.GetAttribute(PiP::ATTR_NAME_PORT_CONNECTION_NUMBER));
        PublishBackplaneDiscoveryProtocol(controller, bmic, port, connection, result);
    }
    return result;
}

void PublishBackplaneDiscoveryProtocol(Schema::ArrayController& controller,
                                       ConcreteBMICDevice& bmic, Core::Device& port,
                                       std::uint8_t connection, Core::OperationReturn& result) {
    if (!controller.IsAttributeTrue(
            PiAC::ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT) ||
        connection > kHighestProtocolConnection) {
        // Returns without publishing if the controller cannot report the current protocol or the
        // connection is above 15.
        return;
    }
    const std::size_t entry = kProtocolEntryStride * connection;
    // Starting values: UNKNOWN texts, code 0 and width 0. They stay whenever a sub-page is not
    // read.
    const char* currentText = kPortInfoUnknownProtocol.current;
    const char* nextRebootText = kPortInfoUnknownProtocol.nextReboot;
    const char* defaultText = kPortInfoUnknownProtocol.byDefault;
    const char* foundText = PiAC::ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_UNKNOWN;
    std::uint8_t currentCode = 0;
    std::uint8_t nextRebootCode = 0;
    std::uint8_t currentWidth = 0;
    std::uint8_t nextRebootWidth = 0;

    // A failed sub-page stays in the result, so the later ones are not sent
    // and keep their starting texts.
    SenseBPDiscoveryProtocolCurrent current;
    if (ExecuteCommand(current, bmic, result)) {
        const AnswerView answer(current.dataBuffer);
        currentCode = answer.U8(entry + kProtocolCodeAt);
        currentWidth = answer.U8(entry + kLinkWidthAt);
        // The current link width is published only when the current sub-page succeeds.
        PublishTextValue(port, PiAC::ATTR_NAME_LINK_WIDTH, PortInfoDecimal(currentWidth));
        currentText = PortInfoProtocolOf(currentCode).current;
        foundText = PortInfoFoundConnectorOf(answer.U8(entry + kFoundConnectorAt));
    }
    SenseBPDiscoveryProtocolNextReboot nextReboot;
    if (ExecuteCommand(nextReboot, bmic, result)) {
        const AnswerView answer(nextReboot.dataBuffer);
        nextRebootCode = answer.U8(entry + kProtocolCodeAt);
        nextRebootWidth = answer.U8(entry + kLinkWidthAt);
        nextRebootText = PortInfoProtocolOf(nextRebootCode).nextReboot;
    }
    SenseBPDiscoveryProtocolDefault byDefault;
    if (ExecuteCommand(byDefault, bmic, result)) {
        const AnswerView answer(byDefault.dataBuffer);
        defaultText = PortInfoProtocolOf(answer.U8(entry + kProtocolCodeAt)).byDefault;
    }

    // The raw codes decide: a change between two unknown codes, or from a
    // code read now to a next-reboot read that failed, still asks for a
    // reboot. The flag is never cleared here.
    if (currentCode != nextRebootCode) {
        PublishTextValue(controller,
                         PiAC::ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL,
                         PiAC::ATTR_VALUE_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL_TRUE);
    }
    // These are published even when every sub-page failed, showing the UNKNOWN texts and a
    // next-reboot width of "0".
    PublishTextValue(port, PiAC::ATTR_NAME_BP_CURRENT_DISCOVERY_PROTOCOL, currentText);
    PublishTextValue(port, PiAC::ATTR_NAME_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL, nextRebootText);
    PublishTextValue(port, PiAC::ATTR_NAME_BP_NEXT_REBOOT_LINK_WIDTH,
                     PortInfoDecimal(nextRebootWidth));
    PublishTextValue(port, PiAC::ATTR_NAME_BP_DEFAULT_DISCOVERY_PROTOCOL, defaultText);
    PublishTextValue(port, PiAC::ATTR_NAME_BP_FOUND_CONNECTOR_PROTOCOL, foundText);

    // A separate result, so a failed feature-page query does not make the operation fail.
    Core::OperationReturn pagesResult(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    GetSenseFeaturePages pagesCommand;
    if (!ExecuteCommand(pagesCommand, bmic, pagesResult)) {
        return;
    }
    const AnswerView pages(pagesCommand.dataBuffer);
    const FeaturePage page = FindFeaturePage(pages, kProtocolFeaturePage, kProtocolFeatureSubpage);
    // The page counts only when its own length reaches both bytes read
    // here; a shorter page would lend the next page's bytes.
    if (!page || !page.data.Holds(kSupportedLinkWidthsAt, 1) || !page.data.Holds(connection, 1)) {
        return;
    }
    // Bit n of this byte says whether the protocol of row n's bit is supported.
    const std::uint8_t supported = page.Byte(connection);
    for (const PortInfoSupportedRow& row : kPortInfoSupportedProtocols) {
        PublishTextValue(port, row.name, (supported >> row.bit & 1u) ? row.yes : row.no);
    }
    // Link widths and target counts are published only when direct attach is supported.
    if ((supported >> kDirectAttachBit & 1u) == 0) {
        return;
    }
    const std::uint8_t widths = page.Byte(kSupportedLinkWidthsAt);
    // The port's phy count, used as the dividend of the target counts.
    const unsigned phys = Common::StringToInt8(port.GetAttribute(PiP::ATTR_NAME_PORT_PHY_COUNT));
    for (const PortInfoSupportedRow& row : kPortInfoLinkWidths) {
        // Every width is set to "no" first, so a width that is no longer supported is reset and
        // each width ends with a value.
        PublishTextValue(port, row.name, row.no);
    }
    for (const PortInfoSupportedRow& row : kPortInfoLinkWidths) {
        if (widths >> row.bit & 1u) {
            PublishTextValue(port, row.name, row.yes);
        }
    }
    // Integer division: 8 phys at width 2 give 4 targets, 6 phys at width 4 give 1, and width 0
    // gives 0, which publishes nothing.
    const unsigned currentTargets = currentWidth != 0 ? phys / currentWidth : 0;
    const unsigned pendingTargets = nextRebootWidth != 0 ? phys / nextRebootWidth : 0;
    // Reads back the text published above, so the current count appears only while the current
    // protocol is direct attach.
    if (port.GetAttribute(PiAC::ATTR_NAME_BP_CURRENT_DISCOVERY_PROTOCOL) ==
        PiAC::ATTR_VALUE_BP_CURRENT_DISCOVERY_PROTOCOL_DIRECT_ATTACH) {
        PublishTextValue(port, PiAC::ATTR_NAME_CURRENT_TARGET_COUNT,
                         PortInfoTargetCountValue(currentTargets, false));
    }
    if (port.GetAttribute(PiAC::ATTR_NAME_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL) ==
        PiAC::ATTR_VALUE_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL_DIRECT_ATTACH) {
        PublishTextValue(port, PiAC::ATTR_NAME_PENDING_TARGET_COUNT,
                         PortInfoTargetCountValue(pendingTargets, true));
    }
}

std::string ReadPortInfo::GetOperationName() {
    return Interface::ZivozudIzo::Port::OPERATION_READ_PORT_INFO;
}

int ReadPortInfo::GetCategory() {
    return CATEGORY_READ;
}

// The filter never sets an unavailable reason.
Common::shared_ptr<Core::Filter> ReadPortInfo::pFilterImpl() {
    class ReadReadPortInfoFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return Core::FilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadReadPortInfoFilter());
}

} // namespace Operations
