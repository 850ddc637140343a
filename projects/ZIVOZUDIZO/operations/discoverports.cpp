/*
 * Builds one port device for each internal and external connector of an array controller and
 * publishes each port under the controller. The data comes from three BMIC answers: identify,
 * subsystem information and controller parameters. visit runs those commands in that order and
 * stops at the first one that fails. Each port gets its id, name and location before SortPorts
 * runs, because the sort reads the published name. The internal ports are built, sorted and
 * published as one group before the external group, and the external ids continue after the
 * internal count.
 */
#include "projects/ZIVOZUDIZO/operations/discoverports.h"

#include <cstdint>

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfoports.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/portpublishers.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/port.h"

namespace Operations {

namespace {

namespace P = Interface::ZivozudIzo::Port;
namespace AC = Interface::ZivozudIzo::ArrayController;

// Offsets into the subsystem answer: short names take 2 bytes in 12-byte slots, and long names
// take 8-byte slots. With eight ports per kind, the internal short table (504 + 12 * 8) ends at
// 600 and the internal long table (1584 + 8 * 8) ends at 1648, which is exactly where each
// external table starts.
constexpr std::size_t kShortNameInternalAt = 504;
constexpr std::size_t kShortNameExternalAt = 600;
constexpr std::size_t kShortNameStride = 12;
constexpr std::size_t kLongNameInternalAt = 1584;
constexpr std::size_t kLongNameExternalAt = 1648;
constexpr std::size_t kLongNameSize = 8;

// Long name (when supported), else short name, else the position with "I"
// or "E".
std::string PortName(const AnswerView& subsystem, bool internal, std::size_t n, bool longNames) {
    // Example: internal port n = 2 with long names first reads 8 bytes at 1584 + 16 = 1600. If
    // that trims to blank, it reads 2 bytes at 504 + 24 = 528. If that is also blank, the name is
    // "3I", because the fallback counts from 1.
    std::string name;
    if (longNames) {
        name = Common::Trim(subsystem.Text((internal ? kLongNameInternalAt : kLongNameExternalAt) +
                                               kLongNameSize * n,
                                           kLongNameSize));
    }
    if (name.empty()) {
        name = Common::Trim(subsystem.Text(
            (internal ? kShortNameInternalAt : kShortNameExternalAt) + kShortNameStride * n, 2));
    }
    if (name.empty()) {
        name = Common::ToString(static_cast<unsigned int>(n + 1)) + (internal ? "I" : "E");
    }
    return name;
}

} // namespace

DiscoverPorts::DiscoverPorts() : Core::DeviceOperation(7) {}

DiscoverPorts::~DiscoverPorts() = default;

void DiscoverPorts::SortPorts(std::vector<Common::shared_ptr<Core::Device>>& ports) {
    // Each pass moves the greatest remaining name to position s - 1, and with fewer than two ports
    // the outer loop does not run.
    const std::size_t m = ports.size();
    for (std::size_t s = m; s >= 2; --s) {
        for (std::size_t i = 0; i + 1 < s; ++i) {
            const std::string first = ports[i]->GetAttribute(P::ATTR_NAME_PORT_NAME);
            const std::string second = ports[i + 1]->GetAttribute(P::ATTR_NAME_PORT_NAME);
            if (!(first.compare(second) < 0)) {
                ports[i].swap(ports[i + 1]);
            }
        }
    }
}

Core::OperationReturn DiscoverPorts::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    SenseIdentifyController identify;
    // A failed identify returns with whatever ExecuteCommand left in result, and no port is
    // published.
    if (!ExecuteCommand(identify, &controller, result)) {
        return result;
    }
    const bool longNames = controller.IsAttributeTrue(AC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED);
    const bool rateLimit =
        controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED);

    BMICDevice& bmic = controller;
    SenseSubsystemInformation subsystemCommand;
    // A failed subsystem or parameters command returns result as it was initialised, with success
    // status and no ports.
    if (!subsystemCommand.Execute(bmic)) {
        return result;
    }
    SenseControllerParameters parametersCommand;
    if (!parametersCommand.Execute(bmic)) {
        return result;
    }
    const AnswerView subsystem(subsystemCommand.dataBuffer);
    const AnswerView parameters(parametersCommand.dataBuffer);
    const AnswerView identifyData(identify.dataBuffer);
    // Every port is built on the controller's SCSI address and told apart from the others only by
    // its index.
    const std::string address = static_cast<ConcreteSCSIDevice&>(controller).GetAddress();

    // The tables hold eight ports of each kind: a larger count is taken as
    // eight, so no field of another table is read as a ninth port's.
    std::size_t internalCount = subsystem.U8(PortRecordLayout::kInternalCountAt);
    std::size_t externalCount = subsystem.U8(PortRecordLayout::kExternalCountAt);
    if (internalCount > kMaxPortsPerKind) {
        internalCount = kMaxPortsPerKind;
    }
    if (externalCount > kMaxPortsPerKind) {
        externalCount = kMaxPortsPerKind;
    }

    std::vector<Common::shared_ptr<Core::Device>> internalPorts;
    for (std::size_t i = 0; i < internalCount; ++i) {
        // Internal ports take indices 0 to internalCount - 1, and each index fits a byte because
        // the count is clamped above.
        const std::uint8_t index = static_cast<std::uint8_t>(i);
        Common::shared_ptr<Core::Device> port(new Schema::Port(address, index));
        PublishTextValue(*port, P::ATTR_NAME_PORT_ID,
                         Common::ToString(static_cast<unsigned int>(index)));
        PublishTextValue(*port, P::ATTR_NAME_PORT_NAME, PortName(subsystem, true, i, longNames));
        PublishTextValue(*port, P::ATTR_NAME_PORT_LOCATION, P::ATTR_VALUE_PORT_LOCATION_INTERNAL);
        if (rateLimit) {
            PublishPortPhyRateLimit(*port, subsystem, true, i);
        }
        PublishPortModes(controller, *port, PortRecord(subsystem, true, i), identifyData,
                         parameters, index);
        PublishPortPhyCount(*port, subsystem, i, true);
        internalPorts.push_back(port);
    }
    // Sorting changes only the order of publishing; each port keeps the id and index it was built
    // with.
    SortPorts(internalPorts);
    for (const auto& port : internalPorts) {
        Core::DevicePublisher::PublishDevice(controller, port);
    }

    std::vector<Common::shared_ptr<Core::Device>> externalPorts;
    for (std::size_t j = 0; j < externalCount; ++j) {
        // External indices follow the internal ones. With 3 internal and 2 external ports, the
        // external ports get ids 3 and 4, while their names and table slots use j = 0 and 1.
        const std::uint8_t index = static_cast<std::uint8_t>(internalCount + j);
        Common::shared_ptr<Core::Device> port(new Schema::Port(address, index));
        PublishTextValue(*port, P::ATTR_NAME_PORT_ID,
                         Common::ToString(static_cast<unsigned int>(index)));
        PublishTextValue(*port, P::ATTR_NAME_PORT_NAME, PortName(subsystem, false, j, longNames));
        PublishTextValue(*port, P::ATTR_NAME_PORT_LOCATION, P::ATTR_VALUE_PORT_LOCATION_EXTERNAL);
        if (rateLimit) {
            PublishPortPhyRateLimit(*port, subsystem, false, j);
        }
        PublishPortModes(controller, *port, PortRecord(subsystem, false, j), identifyData,
                         parameters, index);
        // Managed cable information is read for external ports only.
        PublishManagedCableInfo(controller, *port, subsystem, j);
        PublishPortPhyCount(*port, subsystem, j, false);
        externalPorts.push_back(port);
    }
    SortPorts(externalPorts);
    for (const auto& port : externalPorts) {
        Core::DevicePublisher::PublishDevice(controller, port);
    }
    return result;
}

std::string DiscoverPorts::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_PORTS;
}

int DiscoverPorts::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverPorts::pFilterImpl() {
    class DiscoverPortsFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // Every device is handed to FilterOFAStatus(0); this filter adds no type check of its
            // own.
            return FilterOFAStatus(0).Evaluate(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverPortsFilter());
}

} // namespace Operations
