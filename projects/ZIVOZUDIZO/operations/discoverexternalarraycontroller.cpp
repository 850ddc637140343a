/*
 * Discovers the external array controllers reached through a local array controller. visit walks
 * the local controller's address-map entries of the external-controller kind and identifies each
 * through the local controller. It publishes identity and port attributes from the identify
 * record, reads the device-identification VPD page for the TBM and enclosure addresses, and adds
 * the remote box index from the CISS target number. The filter applies the firmware-activation
 * check to the visited controller.
 */
#include "projects/ZIVOZUDIZO/operations/discoverexternalarraycontroller.h"

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/addressmap.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveidentify.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/externalarraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

namespace {

namespace EacQM = Interface::QUORMod;
namespace EacNames = Interface::ZivozudIzo::ExternalArrayController;
namespace EacId = PhysicalDriveIdentify;

constexpr std::uint8_t kExternalControllerKind = 7;
// Ports 0 to 7 are the bit positions of the paths-present mask.
constexpr unsigned kExternalControllerPorts = 8;
// Identification descriptors the page walk reads.
constexpr std::uint8_t kDesignatorVendorSpecific = 0;
constexpr std::uint8_t kDesignatorNaa = 3;
// A vendor-specific designator must be at least 20 bytes long to hold the four address bytes at
// offsets 16 to 19.
constexpr std::size_t kTbmDesignatorLength = 20;
constexpr std::size_t kTbmAddressAt = 16;
constexpr std::size_t kNaaDesignatorLength = 8;

// Identity, port, world wide name and active port from the identify record.
void PublishExternalIdentity(Core::Device& external, const AnswerView& id) {
    // The model field holds the vendor id in its first 8 bytes and the product id in the next 16.
    PublishTextValue(external, EacNames::ATTR_NAME_VENDOR_ID, id.Text(EacId::kModel, 8));
    PublishTextValue(external, EacNames::ATTR_NAME_PRODUCT_ID, id.Text(EacId::kModel + 8, 16));
    PublishTextValue(external, EacNames::ATTR_NAME_FIRMWARE_REVISION,
                     id.Text(EacId::kFirmwareRevision, EacId::kFirmwareRevisionWidth));
    const std::string port = id.Text(EacId::kConnectorName, 2);
    if (port == "??")
        PublishTextValue(external, EacNames::ATTR_NAME_CONTROLLER_PORT,
                         EacNames::ATTR_VALUE_CONTROLLER_PORT_UNKNOWN);
    else if (port != "  ")
        PublishTextValue(external, EacNames::ATTR_NAME_CONTROLLER_PORT, port);
    PublishTextValue(external, EacNames::ATTR_NAME_WWID, id.Hex(EacId::kWwid, EacId::kWwidWidth));
    // Only a port the mask names valid (0 to 7) is the active one.
    const std::uint8_t active = id.U8(EacId::kActivePath);
    // Example: active path 3 with bit 3 set in the mask publishes the two bytes at
    // kAlternateConnectors + 6.
    if (active < kExternalControllerPorts && (id.U8(EacId::kPathsPresent) >> active & 1u) != 0)
        PublishTextValue(external, EacNames::ATTR_NAME_ACTIVE_PORT,
                         id.Text(EacId::kAlternateConnectors + 2 * active, 2));
}

// The TBM address of a vendor-specific designator of at least 20 bytes, and
// the enclosure address of the NAA designators of 8 bytes: the first is
// passed over, the last stands.
void PublishExternalAddresses(Core::Device& external, VPDPage83& page) {
    // The flag is set only after the check, so the first 8-byte NAA descriptor is never published.
    bool firstNaaSeen = false;
    for (auto it = page.Begin(); it != page.End(); ++it) {
        const AnswerView identifier(it->identifier.data(), it->identifier.size());
        if (it->identifierType == kDesignatorVendorSpecific &&
            it->identifierLength >= kTbmDesignatorLength) {
            std::string tbm;
            for (std::size_t i = 0; i < 4; ++i)
                tbm += (i ? "." : "") +
                       Common::ToString(static_cast<unsigned>(identifier.U8(kTbmAddressAt + i)));
            PublishTextValue(external, EacNames::ATTR_NAME_TBM_ADDRESS, tbm);
        } else if (it->identifierType == kDesignatorNaa &&
                   it->identifierLength == kNaaDesignatorLength) {
            if (firstNaaSeen)
                PublishTextValue(external, EacNames::ATTR_NAME_ENCLOSURE_ADDRESS,
                                 identifier.Hex(0, kNaaDesignatorLength));
            firstNaaSeen = true;
        }
    }
}

} // namespace

DiscoverExternalArrayController::DiscoverExternalArrayController() : Core::DeviceOperation(7) {}

DiscoverExternalArrayController::~DiscoverExternalArrayController() = default;

// The controllers of the external boxes the local controller reaches, in its
// address map's order. The first that cannot be identified ends the walk
// with its failure; the ones placed before it stay.
Core::OperationReturn DiscoverExternalArrayController::visit(Schema::ArrayController& device) {
    Core::OperationReturn result(EacQM::ATTR_VALUE_STATUS_SUCCESS);
    // The local controller's shared pointer is what identify uses to reach the external one.
    const Common::shared_ptr<Core::Device> self = device.GetSharedThis();
    Interface::SysMod::AddressMap addresses(static_cast<ConcreteSCSIDevice&>(device).GetAddress());
    if (addresses.Count(kExternalControllerKind) == 0)
        return result;
    for (auto it = addresses.Begin(kExternalControllerKind);
         it != addresses.End(kExternalControllerKind) && result.IsSuccess(); ++it) {
        const Common::shared_ptr<Core::Device> made(new Schema::ExternalArrayController(*it));
        auto& external = static_cast<Schema::ExternalArrayController&>(*made);
        Common::copy_ptr<unsigned char> identify;
        // Identify is sent by the external controller's device number through the local
        // controller's BMIC side.
        result =
            Schema::IdentifyPhysicalDrive(self, device, external.GetDeviceNumber(), identify, 0);
        if (!result.IsSuccess())
            break;
        PublishExternalIdentity(external, AnswerView(identify));
        VPDPage83 page;
        // A failed page read skips only the address attributes; the controller is still published.
        if (page.Execute(external))
            PublishExternalAddresses(external, page);
        // The remote box index is the CISS target number of the external controller's address, in
        // decimal.
        PublishTextValue(external, EacNames::ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX,
                         Common::ToString(static_cast<unsigned>(
                             Interface::SysMod::GetCISSTargetNumber(external.GetAddress()))));
        Core::DevicePublisher::PublishDevice(device, made);
    }
    return result;
}

std::string DiscoverExternalArrayController::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_EXTERNAL_ARRAY_CONTROLLERS;
}

int DiscoverExternalArrayController::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverExternalArrayController::pFilterImpl() {
    class DiscoverExternalArrayControllerFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // The visited local controller itself is checked for firmware activation.
            return FilterOFAStatus(0).Evaluate(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverExternalArrayControllerFilter());
}

} // namespace Operations
