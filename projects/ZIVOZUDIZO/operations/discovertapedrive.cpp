/*
 * Discovers removable-media devices behind an array controller or one of its drive cages and
 * publishes them as tape drive devices. Discover first runs the controller identify command, then
 * builds a device map. For a cage, the map is either the cage's own drive map or sixteen numbers
 * computed from the bays per box; for a controller, it comes from a scan of the box count that
 * identify reports. Each kind-1 address in the controller's SCSI address map whose device number
 * the visit rules take is probed with a special inquiry. The device is kept only when its type is
 * removable media, then identified and published with its location, paths, identity, mode and
 * status.
 */
#include "projects/ZIVOZUDIZO/operations/discovertapedrive.h"

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/addressmap.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/boxanswers.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/drivevisitrules.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveidentify.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"

namespace Operations {

namespace {

namespace TapeQM = Interface::QUORMod;
namespace TapeAC = Interface::ZivozudIzo::ArrayController;
namespace TapeNames = Interface::ZivozudIzo::TapeDrive;
namespace TapeId = PhysicalDriveIdentify;

// Byte offsets into the controller identify answer, read with U8: the box count and the bays per
// box.
constexpr std::size_t kTapeBoxCount = 160;
constexpr std::size_t kTapeBaysPerBox = 53;
constexpr std::uint8_t kTapeDeviceKind = 1;
// A path count fits the bits of one byte. Each path's long connector name is a fixed 8-character
// field.
constexpr unsigned kTapePaths = 8;
constexpr std::size_t kTapeLongNameWidth = 8;

// Sequential access (1), write once (4) and optical memory (7).
bool IsRemovableMediaType(std::uint8_t type) {
    // Types 8 and above are rejected before the shift. For example, type 4 gives 0x92 >> 4 = 9,
    // whose low bit is 1, so it is kept; type 5 gives 4, whose low bit is 0, so it is rejected.
    return type < 8 && ((0x92u >> type) & 1u) != 0;
}

std::string TapeDecimal(std::uint8_t value) {
    return Common::ToString(static_cast<unsigned>(value));
}

// A cage's devices when the controller reports its bays per box: 16 device
// numbers from ((bays / 16) × box + cage) × 16, computed in 8 bits as the
// controller numbers them; a number beyond the map is left out.
void MarkCageNumbers(PhysicalDriveMap& map, std::uint8_t bays, std::uint8_t box,
                     std::uint8_t cage) {
    // For example, 32 bays, box 1 and cage 1 give (2 × 1 + 1) × 16 = 48, which marks device
    // numbers 48 to 63. With 64 bays, box 4 and cage 1, the result is 272, which wraps to 16 in 8
    // bits.
    const std::uint8_t start = static_cast<std::uint8_t>(((bays / 16) * box + cage) * 16);
    unsigned char* bytes = map.GetData();
    const std::uint64_t bits = map.GetSize() * 8;
    // The loop counts in unsigned, so a start of 248 runs from 248 to 263. Any number at or beyond
    // the map's bit count is skipped rather than written.
    for (unsigned n = start; n < static_cast<unsigned>(start) + 16u; ++n)
        if (bytes != nullptr && n < bits)
            bytes[n / 8] = static_cast<unsigned char>(bytes[n / 8] | (1u << (n % 8)));
}

// The port the device is reached by: the long name of the path in use when
// the controller has long names (a path index above 7 names none), else, or
// when that is blank, the two-character connector name.
std::string TapePortText(const AnswerView& id, bool longNames) {
    std::string port;
    const std::uint8_t active = id.U8(TapeId::kActivePath);
    // The long name sits at 8 × path index past the start of the long names. For example, path 2
    // reads bytes 16 to 23 of that field.
    if (longNames && active < kTapePaths)
        port = Common::Trim(
            id.Text(TapeId::kLongConnectorNames + kTapeLongNameWidth * active, kTapeLongNameWidth));
    // The two-space check catches a connector name that is all blanks. A long name cannot reach it
    // as blanks, because it has already been trimmed.
    if (port.empty() || port == "  ")
        port = id.Text(TapeId::kConnectorName, 2);
    return port;
}

// One entry per path the device reports present or failed.
void PublishTapePaths(Core::Device& tape, const AnswerView& id) {
    const std::uint8_t present = id.U8(TapeId::kPathsPresent);
    const std::uint8_t failed = id.U8(TapeId::kPathsFailed);
    const std::uint8_t active = id.U8(TapeId::kActivePath);
    Core::AttributeValue::List paths;
    for (unsigned j = 0; j < kTapePaths; ++j) {
        // A path is listed when either its present bit or its failed bit is set. If both are set,
        // it is reported as failed.
        if (((present | failed) >> j & 1u) == 0)
            continue;
        Core::AttributeValue::Map path;
        path[TapeNames::ATTR_NAME_PORT] =
            Core::AttributeValue(id.Text(TapeId::kAlternateConnectors + 2 * j, 2));
        path[TapeNames::ATTR_NAME_BOX] =
            Core::AttributeValue(TapeDecimal(id.U8(TapeId::kAlternateBoxes + j)));
        // Every path entry carries the device's own bay. Only the port and box differ from one
        // path to the next.
        path[TapeNames::ATTR_NAME_BAY] = Core::AttributeValue(TapeDecimal(id.U8(TapeId::kBay)));
        path[TapeNames::ATTR_NAME_MULTI_DOMAIN_STATUS] = Core::AttributeValue(
            std::string((failed >> j & 1u) ? TapeNames::ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                                           : TapeNames::ATTR_VALUE_MULTI_DOMAIN_STATUS_OK));
        path[TapeNames::ATTR_NAME_IS_PATH_ACTIVE] = Core::AttributeValue(
            std::string(active == j ? TapeNames::ATTR_VALUE_IS_PATH_ACTIVE_TRUE
                                    : TapeNames::ATTR_VALUE_IS_PATH_ACTIVE_FALSE));
        paths.PushBack(Core::AttributeValue(path));
    }
    // A list's text may read empty although it holds a path: it is stored
    // whenever it holds one.
    if (paths.begin() != paths.end())
        Core::AttributePublisher::PublishNonEmpty(
            tape,
            Core::Attribute(TapeNames::ATTR_NAME_MULTI_DOMAIN_PATHS, Core::AttributeValue(paths)),
            true);
}

// The device's location, paths, identity, boot-recovery mode and status.
void PublishTapeAttributes(Core::Device& tape, const Core::Device& controller, const AnswerView& id,
                           const SpecialInquiryAnswer& inquiry) {
    const std::string port = TapePortText(
        id, controller.IsAttributeTrue(TapeAC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED));
    PublishTextValue(tape, TapeNames::ATTR_NAME_PORT,
                     port == "??" ? std::string(TapeNames::ATTR_VALUE_PORT_UNKNOWN) : port);
    const std::uint8_t box = id.U8(TapeId::kBox);
    // A box or bay byte of 0xFF is published as unknown. Any other value is published in decimal,
    // so 3 becomes "3".
    PublishTextValue(tape, TapeNames::ATTR_NAME_BOX,
                     box == 0xFF ? std::string(TapeNames::ATTR_VALUE_BOX_UNKNOWN)
                                 : TapeDecimal(box));
    const std::uint8_t bay = id.U8(TapeId::kBay);
    PublishTextValue(tape, TapeNames::ATTR_NAME_BAY,
                     bay == 0xFF ? std::string(TapeNames::ATTR_VALUE_BAY_UNKNOWN)
                                 : TapeDecimal(bay));
    // The path list is published only when the controller reports multi-path support as true.
    if (controller.HasAttributeValue(TapeAC::ATTR_NAME_MULTI_PATH_SUPPORTED,
                                     TapeAC::ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE))
        PublishTapePaths(tape, id);
    PublishTextValue(tape, TapeNames::ATTR_NAME_WWID, id.Hex(TapeId::kWwid, TapeId::kWwidWidth));

    PublishTextValue(tape, TapeNames::ATTR_NAME_PRODUCT_ID, inquiry.ProductId());
    PublishTextValue(tape, TapeNames::ATTR_NAME_VENDOR_ID, inquiry.VendorId());
    PublishTextValue(tape, TapeNames::ATTR_NAME_REVISION_LEVEL, inquiry.Revision());
    PublishTextValue(tape, TapeNames::ATTR_NAME_ZELKON_PRODUCT_ID, inquiry.ZelkonProductId());
    PublishTextValue(tape, TapeNames::ATTR_NAME_ZELKON_VENDOR_ID, inquiry.ZelkonVendorId());
    PublishTextValue(tape, TapeNames::ATTR_NAME_ZELKON_REVISION_LEVEL, inquiry.ZelkonRevision());
    PublishTextValue(tape, TapeNames::ATTR_NAME_SERIAL_NUMBER, inquiry.SerialNumber());

    // Only the two vendors' devices with the signature know the mode; in it
    // the device presents itself as a CD/DVD device.
    const std::string vendor = inquiry.VendorId();
    const char* mode = TapeNames::ATTR_VALUE_KWOV_MODE_NOT_SUPPORTED;
    // The vendor texts are compared padded with spaces to eight characters, as the inquiry returns
    // them.
    if ((vendor == "ZELKON  " || vendor == "QJ      ") && inquiry.HasKwovSignature())
        mode = inquiry.PresentedType() == 5 ? TapeNames::ATTR_VALUE_KWOV_MODE_SUPPORTED_ENABLED
                                            : TapeNames::ATTR_VALUE_KWOV_MODE_SUPPORTED_DISABLED;
    PublishTextValue(tape, TapeNames::ATTR_NAME_KWOV_MODE, mode);
    // The status reads the mode attribute just published, so this call must stay after the mode is
    // set.
    PublishTextValue(tape, TapeNames::ATTR_NAME_STATUS,
                     tape.HasAttributeValue(TapeNames::ATTR_NAME_KWOV_MODE,
                                            TapeNames::ATTR_VALUE_KWOV_MODE_SUPPORTED_ENABLED)
                         ? TapeNames::ATTR_VALUE_STATUS_OK_KWOV_MODE
                         : TapeNames::ATTR_VALUE_STATUS_OK);

    const std::uint8_t present = id.U8(TapeId::kPathsPresent);
    const std::uint8_t failed = id.U8(TapeId::kPathsFailed);
    // Set only when some path bit is present or failed. A single failed path makes the whole
    // device report path failure.
    if (present != 0 || failed != 0)
        tape.SetAttribute(
            Core::Attribute(TapeNames::ATTR_NAME_MULTI_DOMAIN_STATUS,
                            Core::AttributeValue(std::string(
                                failed != 0 ? TapeNames::ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                                            : TapeNames::ATTR_VALUE_MULTI_DOMAIN_STATUS_OK))));
}

} // namespace

DiscoverTapeDrive::DiscoverTapeDrive() : Core::DeviceOperation(7) {}

DiscoverTapeDrive::~DiscoverTapeDrive() = default;

Core::OperationReturn DiscoverTapeDrive::visit(Schema::ArrayController& device) {
    return Discover(device, device);
}

Core::OperationReturn DiscoverTapeDrive::visit(Schema::DriveCage& device) {
    return Discover(device, device);
}

Core::OperationReturn DiscoverTapeDrive::Discover(Core::Device& visited, BMICDevice& bmic) {
    Core::OperationReturn result(TapeQM::ATTR_VALUE_STATUS_SUCCESS);
    const Common::shared_ptr<Core::Device> controller =
        FindParentArrayController(visited.GetSharedThis());
    SenseIdentifyController identify;
    // Identify runs before the controller check. When it fails, the result ExecuteCommand left in
    // `result` is returned.
    if (!ExecuteCommand(identify, bmic, result))
        return result;
    // Both a missing parent and a parent that is not an array controller lead to failure.
    if (!controller || dynamic_cast<Schema::ArrayController*>(controller.get()) == nullptr) {
        // Nothing to place the devices under: the visit did not do its work.
        return Core::OperationReturn(TapeQM::ATTR_VALUE_STATUS_FAILURE);
    }
    const AnswerView identifyAnswer(identify.dataBuffer);
    const std::string type = visited.GetAttribute(TapeQM::ATTR_NAME_TYPE);

    // The map starts empty, bound to the visited device's command channel, and is filled
    // differently for a cage and for a controller.
    PhysicalDriveMap box(&bmic);
    if (type == Interface::ZivozudIzo::DriveCage::ATTR_VALUE_TYPE_DRIVE_CAGE) {
        if (auto* cage = dynamic_cast<Schema::DriveCage*>(&visited)) {
            const std::uint8_t bays = identifyAnswer.U8(kTapeBaysPerBox);
            // When the controller reports zero bays per box, the cage's own drive map is used in
            // place of the computed numbers.
            if (bays == 0)
                box = cage->GetDriveMap();
            else
                MarkCageNumbers(box, bays, cage->GetBox(), cage->GetCageIndex());
        }
    } else {
        ScanControllerBoxes(bmic, identifyAnswer.U8(kTapeBoxCount), box,
                            BoxMapKind::kNonDiskDevices);
    }

    Interface::SysMod::AddressMap addresses(ControllerScsiAddress(*controller));
    // A controller with no kind-1 addresses ends the visit with success and publishes nothing.
    if (addresses.Count(kTapeDeviceKind) == 0)
        return result;
    for (auto it = addresses.Begin(kTapeDeviceKind); it != addresses.End(kTapeDeviceKind); ++it) {
        const std::uint16_t number = Interface::SysMod::GetDeviceNumberFromAddress(*it);
        // The visit type and the map decide which device numbers this visit publishes. Numbers
        // they reject are skipped without sending a command.
        if (!DriveVisitTakes(type, box, number))
            continue;
        SenseSpecialInquiry inquiry(number);
        // A failed inquiry skips only that device, and the loop goes on with the next address.
        if (!inquiry.Execute(bmic))
            continue;
        const SpecialInquiryAnswer inquiryAnswer{AnswerView(inquiry.dataBuffer)};
        if (!IsRemovableMediaType(inquiryAnswer.DeviceType()))
            continue;
        // Its outcome is not examined: a failed identify leaves zeros.
        Common::copy_ptr<unsigned char> identifyDevice;
        // The controller found above is passed so that the identify goes through that controller.
        Schema::IdentifyPhysicalDrive(controller, bmic, number, identifyDevice, 0);
        const Common::shared_ptr<Core::Device> tape(new Schema::TapeDrive(*it, number));
        PublishTapeAttributes(*tape, *controller, AnswerView(identifyDevice), inquiryAnswer);
        // Each tape is published under the visited device, cage or controller, not always under
        // the controller.
        Core::DevicePublisher::PublishDevice(visited, tape);
    }
    return result;
}

std::string DiscoverTapeDrive::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_TAPE_DRIVES;
}

int DiscoverTapeDrive::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverTapeDrive::pFilterImpl() {
    class DiscoverTapeDriveFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // Tape discovery has no drive-count condition: the OFA status filter alone decides
            // whether the visit runs.
            return FilterOFAStatus(0).Evaluate(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverTapeDriveFilter());
}

} // namespace Operations
