/*
 * Publishes the phys of an expander, physical drive, SEP or tape drive as Phy children of the
 * visited device. Each visit reduces its device to a 16-bit device number and a LUN and passes
 * them to Discover. Discover finds the array controller above the device, reads the device's
 * identify record through IdentifyPhysicalDrive, and reads per-phy tables at fixed offsets in that
 * record. For each phy up to the reported count, capped at 256, it publishes a status and, when
 * something is attached, link rates, the attached device type and the attached BMIC index. The
 * filter keeps the operation away from devices with no array controller above them.
 */
#include "projects/ZIVOZUDIZO/operations/discoverphy.h"

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveidentify.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/phy.h"

namespace Operations {

namespace {

namespace PhyQM = Interface::QUORMod;
namespace PhyNames = Interface::ZivozudIzo::Phy;
namespace PhyId = PhysicalDriveIdentify;

// Where the identify record keeps its phy tables; each holds 256 entries.
constexpr std::size_t kPhyTableEntries = 256;
// Each offset starts a table indexed by phy number. The byte tables use one byte per phy and the
// attached-index table uses two. Example: for phy 3, the type is at 199 and the index at 714.
constexpr std::size_t kPhyAttachedType = 196;
constexpr std::size_t kPhyAttachedIndex = 708;
constexpr std::size_t kPhyNegotiatedRate = 1224;
constexpr std::size_t kPhyMaximumRate = 2031;
constexpr std::size_t kPhyPhysicalRate = 2287;
// An attached-type byte of this value marks a phy with nothing on it.
constexpr std::uint8_t kPhyNothingAttached = 0xFF;
// When the record's device type equals this code, the pcie flag is set and passed to every
// rate-name lookup.
constexpr std::uint8_t kPhyPcieInterface = 9;

} // namespace

DiscoverPhy::DiscoverPhy() : Core::DeviceOperation(7) {}

DiscoverPhy::~DiscoverPhy() = default;

Core::OperationReturn DiscoverPhy::visit(Schema::Expander& device) {
    // Expanders, SEPs and tape drives use their device number directly, with LUN 0.
    return Discover(device, device, device.GetDeviceNumber(), 0);
}

// An actuator of a multi-actuator drive is asked as the drive it belongs to,
// with its own LUN: the low 16 bits of its synthetic number would name
// another drive.
Core::OperationReturn DiscoverPhy::visit(Schema::PhysicalDrive& device) {
    const std::uint32_t number = device.GetDiscoveredNumber();
    if (Schema::PhysicalDrive::IsActuatorDeviceNumber(number))
        return Discover(device, device,
                        static_cast<std::uint16_t>(
                            Schema::PhysicalDrive::GetDriveNumberFromActuatorNumber(number)),
                        device.GetLunNumber());
    // A plain drive's discovered number is cast straight down to 16 bits and asked with LUN 0.
    return Discover(device, device, static_cast<std::uint16_t>(number), 0);
}

Core::OperationReturn DiscoverPhy::visit(Schema::SEP& device) {
    return Discover(device, device, device.GetDeviceNumber(), 0);
}

Core::OperationReturn DiscoverPhy::visit(Schema::TapeDrive& device) {
    return Discover(device, device, device.GetDeviceNumber(), 0);
}

Core::OperationReturn DiscoverPhy::Discover(Core::Device& visited, BMICDevice& bmic,
                                            std::uint16_t number, std::uint8_t lun) {
    // A device without a parent has no controller to search, so an empty pointer is passed on.
    const Common::shared_ptr<Core::Device> controller =
        visited.HasParent() ? FindParentArrayController(visited.GetParent())
                            : Common::shared_ptr<Core::Device>();
    Common::copy_ptr<unsigned char> identify;
    Core::OperationReturn result =
        Schema::IdentifyPhysicalDrive(controller, bmic, number, identify, lun);
    // A failed identify returns its own result and publishes no phys.
    if (!result.IsSuccess())
        return result;

    const AnswerView id(identify);
    const bool pcie = id.U8(PhyId::kDeviceType) == kPhyPcieInterface;
    // The tables hold 256 entries: a larger count names no further phy.
    std::size_t count = id.U16(PhyId::kPhyCount);
    if (count > kPhyTableEntries)
        count = kPhyTableEntries;
    for (std::size_t i = 0; i < count; ++i) {
        // Each phy is numbered by its position in the tables.
        const Common::shared_ptr<Core::Device> phy(new Schema::Phy(static_cast<unsigned short>(i)));
        const std::uint8_t attached = id.U8(kPhyAttachedType + i);
        // With nothing attached, only the not-attached status is set; the rate and attached
        // attributes stay unset.
        if (attached == kPhyNothingAttached) {
            PublishTextValue(*phy, PhyNames::ATTR_NAME_STATUS,
                             PhyNames::ATTR_VALUE_STATUS_DEVICE_NOT_ATTACHED);
        } else {
            PublishTextValue(*phy, PhyNames::ATTR_NAME_STATUS, PhyNames::ATTR_VALUE_STATUS_OK);
            // The pcie flag is passed to each rate lookup, so the same byte can be named
            // differently for a PCIe device.
            PublishTextValue(
                *phy, PhyNames::ATTR_NAME_NEGOTIATED_LINK_RATE,
                Schema::GetNegotiatedLinkRateName(id.U8(kPhyNegotiatedRate + i), pcie));
            PublishTextValue(
                *phy, PhyNames::ATTR_NAME_NEGOTIATED_PHYSICAL_LINK_RATE,
                Schema::GetNegotiatedPhysicalLinkRateName(id.U8(kPhyPhysicalRate + i), pcie));
            PublishTextValue(*phy, PhyNames::ATTR_NAME_MAXIMUM_LINK_RATE,
                             Schema::GetMaximumLinkRateName(id.U8(kPhyMaximumRate + i), pcie));
            // The raw attached-type byte is stored as a number, not turned into a name.
            phy->SetAttribute(
                Core::Attribute(PhyNames::ATTR_NAME_ATTACHED_DEVICE_TYPE,
                                Core::AttributeValue(static_cast<unsigned char>(attached))));
            // The two-byte entry of phy i, read at 708 + 2 * i.
            phy->SetAttribute(Core::Attribute(PhyNames::ATTR_NAME_ATTACHED_BMIC_INDEX,
                                              Core::AttributeValue(static_cast<unsigned short>(
                                                  id.U16(kPhyAttachedIndex + 2 * i)))));
        }
        // Each phy is published under the visited device only after all of its attributes are set.
        Core::DevicePublisher::PublishDevice(visited, phy);
    }
    return result;
}

std::string DiscoverPhy::GetOperationName() {
    return Interface::ZivozudIzo::PhysicalDrive::OPERATION_DISCOVER_PHYS;
}

int DiscoverPhy::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverPhy::pFilterImpl() {
    // Only a device with a working array controller at or above it has phys
    // to ask for; a failed controller does not count.
    class WriteDiscoverPhyFilter : public Core::Filter {
    public:
        // Only the branch below marks the device unavailable; otherwise the default result is
        // returned unchanged.
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn result;
            Core::DeviceFinder finder(device);
            // The search runs upward from the device for any ancestor whose type is array
            // controller.
            finder.AddCriterion(
                PhyQM::ATTR_NAME_TYPE,
                Core::AttributeValue(std::string(
                    Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)));
            // A null device, or no array controller above it, makes the operation not applicable.
            if (!device || !finder.FindFirst(Core::DeviceFinder::DIRECTION_UP)) {
                result.SetUnavailableReason(PhyQM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
                result.SetUnavailableReasonComment(
                    "Parent controller not found - probably an HBA.");
            }
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteDiscoverPhyFilter());
}

} // namespace Operations
