/*
 * Discovers SAS expanders, either below an array controller or below one of its storage
 * enclosures. Both visits end in PlaceExpanders. It walks the controller's address-map entries of
 * the expander kind, builds an Expander for each, identifies it through the controller, keeps
 * those that ExpanderSelection admits and publishes their identity. For an enclosure, the
 * selection comes from a sense bus parameters read for its box index. A controller visit uses the
 * default selection. The filter requires the nearest array controller at or above the device to
 * pass the firmware-activation check, and the device to be a controller or an enclosure with a box
 * index.
 */
#include "projects/ZIVOZUDIZO/operations/discoverexpander.h"

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/addressmap.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/boxanswers.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/expander.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

namespace {

namespace ExpNames = Interface::ZivozudIzo::Expander;
namespace ExpController = Interface::ZivozudIzo::ArrayController;
namespace ExpEnclosure = Interface::ZivozudIzo::StorageEnclosure;

constexpr std::uint8_t kExpanderDeviceKind = 5;
// This is the default box index, so a controller visit (count 0) keeps only expanders whose
// identify record gives box index 255.
constexpr std::uint8_t kExpanderNoBoxIndex = 255;
// Path indexes 0 to 7 are valid; they are also the bit positions tested in the active path mask.
constexpr std::uint8_t kExpanderPaths = 8;

// Which expanders a visit takes: those the box lists, or, when it lists none,
// those whose identify record names the box index.
struct ExpanderSelection {
    // This box index is compared with each identify record only when no list was read (count 0).
    std::uint8_t boxIndex = kExpanderNoBoxIndex;
    // A nonzero count switches from box-index matching to list membership.
    std::uint8_t count = 0;
    // This pointer does not own the answer. It points at the caller's local answer and is valid
    // only during that caller's PlaceExpanders call.
    BusParametersAnswer* listed = nullptr;

    bool Lists(std::uint16_t number) const {
        // Linear scan of the first count entries. An entry whose number cannot be read is passed
        // over, and a null list never matches.
        std::uint16_t entry = 0;
        for (std::size_t i = 0; listed != nullptr && i < count; ++i)
            if (listed->ExpanderDeviceNumber(i, entry) && entry == number)
                return true;
        return false;
    }
};

// Port, box, identity and active path of one expander, from its identify
// record. A path index above 7 names no path: no long name, no active path.
void PublishExpanderIdentity(Core::Device& expander, const ExpanderIdentifyAnswer& record,
                             const Core::Device& controller) {
    const bool longNames =
        controller.IsAttributeTrue(ExpController::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED);
    const std::uint8_t path = record.PathInUse();
    std::string port;
    // Both a long-name capability and a valid path are needed. A long name that trims to empty
    // falls back to the short port name.
    if (longNames && path < kExpanderPaths)
        port = Common::Trim(record.LongConnectorName(path));
    if (port.empty())
        port = record.ShortPortName();
    PublishTextValue(expander, ExpNames::ATTR_NAME_PORT,
                     port == "??" ? std::string(ExpNames::ATTR_VALUE_PORT_UNKNOWN) : port);

    const std::uint8_t box = record.BoxNumber();
    // Box numbers 0 and 255 are not published.
    if (box != 0 && box != 255)
        PublishTextValue(expander, ExpNames::ATTR_NAME_BOX,
                         Common::ToString(static_cast<unsigned>(box)));

    PublishTextValue(expander, ExpNames::ATTR_NAME_VENDOR_ID, record.VendorId());
    PublishTextValue(expander, ExpNames::ATTR_NAME_PRODUCT_ID, record.ProductId());
    PublishTextValue(expander, ExpNames::ATTR_NAME_FIRMWARE_REVISION, record.FirmwareRevision());
    PublishTextValue(expander, ExpNames::ATTR_NAME_WWID, record.Wwid());

    // Published only when the controller allows multiple paths, the path is valid and its bit is
    // set. Example: path 2 with mask 0b0100 gives (4 >> 2) & 1 = 1, so it is published. The long
    // name is not replaced by the short name here when it trims to empty.
    if (controller.HasAttributeValue(ExpController::ATTR_NAME_MULTI_PATH_SUPPORTED,
                                     ExpController::ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE) &&
        path < kExpanderPaths && (record.ActivePathMask() >> path & 1u) != 0) {
        PublishTextValue(expander, ExpNames::ATTR_NAME_ACTIVE_PATH_PORT,
                         longNames ? Common::Trim(record.LongConnectorName(path))
                                   : record.PathPortName(path));
        PublishTextValue(expander, ExpNames::ATTR_NAME_ACTIVE_PATH_BOX,
                         Common::ToString(static_cast<unsigned>(record.PathBoxNumber(path))));
    }
}

// Identifies the controller's expanders in its address map's order and
// places the selected ones below the visited device. The first identify that
// fails ends the walk with its failure.
Core::OperationReturn PlaceExpanders(Core::Device& visited, Core::Device& controller,
                                     BMICDevice& bmic, ConcreteSCSIDevice& scsi,
                                     const ExpanderSelection& selection) {
    // An address map with no expander entries returns success and sends nothing.
    Core::OperationReturn result(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    Interface::SysMod::AddressMap addresses(scsi.GetAddress());
    if (addresses.Count(kExpanderDeviceKind) == 0)
        return result;
    for (auto it = addresses.Begin(kExpanderDeviceKind);
         it != addresses.End(kExpanderDeviceKind) && result.IsSuccess(); ++it) {
        const Common::shared_ptr<Core::Device> made(new Schema::Expander(*it));
        // The device number comes from the expander built from the address entry, and it is the
        // number sent with identify.
        const std::uint16_t number = static_cast<Schema::Expander&>(*made).GetDeviceNumber();
        // With a list, unlisted expanders are skipped before any identify is sent to them.
        if (selection.count != 0 && !selection.Lists(number))
            continue;
        Common::copy_ptr<unsigned char> identify;
        // Identify goes through the controller. A failure stops the walk and is returned, and the
        // expanders already published stay.
        result =
            Schema::IdentifyPhysicalDrive(controller.GetSharedThis(), bmic, number, identify, 0);
        if (!result.IsSuccess())
            break;
        const ExpanderIdentifyAnswer record{AnswerView(identify)};
        // The box index matters only when no list was read.
        if (selection.count == 0 && record.BoxIndex() != selection.boxIndex)
            continue;
        PublishExpanderIdentity(*made, record, controller);
        // Expanders are published below the visited device, which is the controller or the
        // enclosure.
        Core::DevicePublisher::PublishDevice(visited, made);
    }
    return result;
}

} // namespace

DiscoverExpander::DiscoverExpander() : Core::DeviceOperation(7) {}

DiscoverExpander::~DiscoverExpander() = default;

// The expanders of no box, below the controller.
Core::OperationReturn DiscoverExpander::visit(Schema::ArrayController& device) {
    // The controller serves as visited device, controller, BMIC side and SCSI side at once, with
    // the default selection.
    return PlaceExpanders(device, device, device, device, ExpanderSelection());
}

// The expanders of the enclosure's box: those its bus parameters list, or,
// when the list is empty or cannot be read, those that name its box index.
Core::OperationReturn DiscoverExpander::visit(Schema::StorageEnclosure& device) {
    // An enclosure without a parent has no controller, and then the visit fails below.
    const Common::shared_ptr<Core::Device> controller =
        device.HasParent() ? FindParentArrayController(device.GetParent())
                           : Common::shared_ptr<Core::Device>();
    auto* bmic = dynamic_cast<BMICDevice*>(controller.get());
    auto* scsi = dynamic_cast<ConcreteSCSIDevice*>(controller.get());
    // PlaceExpanders needs both the BMIC and the SCSI side, so missing either one fails the visit.
    if (bmic == nullptr || scsi == nullptr)
        return Core::OperationReturn(Interface::QUORMod::ATTR_VALUE_STATUS_FAILURE);

    ExpanderSelection selection;
    // A missing box index attribute leaves the default 255.
    selection.boxIndex =
        device.HasAttribute(ExpEnclosure::ATTR_NAME_BOX_INDEX)
            ? Common::StringToInt8(device.GetAttribute(ExpEnclosure::ATTR_NAME_BOX_INDEX))
            : kExpanderNoBoxIndex;
    SenseBusParameters command(BoxRequestIndex(0, selection.boxIndex), 0);
    // The answer starts empty. It must stay alive through the PlaceExpanders call, because
    // selection.listed points at it.
    BusParametersAnswer listed{AnswerView()};
    // A failed read leaves count 0 and the pointer null, so expanders are then matched by box
    // index.
    if (command.Execute(*bmic)) {
        listed = BusParametersAnswer(AnswerView(command.dataBuffer));
        // A read that lists no expanders also gives count 0, with the same box-index fallback.
        selection.count = listed.ExpanderCount();
        selection.listed = &listed;
    }
    return PlaceExpanders(device, *controller, *bmic, *scsi, selection);
}

std::string DiscoverExpander::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_EXPANDERS;
}

int DiscoverExpander::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverExpander::pFilterImpl() {
    // The controller above (or at) the device must not be activating new
    // firmware, initiate-pending included; below it, only an enclosure with
    // a box index (one found through the controller) has expanders to find.
    class DiscoverExpanderFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            namespace QM = Interface::QUORMod;
            Core::FilterReturn result;
            // The walk starts at the device itself, so a visited controller checks itself.
            for (Common::shared_ptr<Core::Device> up = device; up; up = up->GetParent()) {
                if (up->HasAttributeValue(QM::ATTR_NAME_TYPE,
                                          ExpController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
                    result = FilterOFAStatus(1).Evaluate(up);
                    break;
                }
            }
            // An unavailable firmware-activation result is returned as it is, before the type
            // checks.
            if (!result.IsAvailable())
                return result;
            if (device->HasAttributeValue(QM::ATTR_NAME_TYPE,
                                          ExpEnclosure::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE)) {
                if (!device->HasAttribute(ExpEnclosure::ATTR_NAME_BOX_INDEX))
                    result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
            } else if (!device->HasAttributeValue(
                           QM::ATTR_NAME_TYPE, ExpController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
                // Any other device type is marked not applicable.
                result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
            }
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverExpanderFilter());
}

} // namespace Operations
