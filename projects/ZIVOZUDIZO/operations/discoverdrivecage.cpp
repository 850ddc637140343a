/*
 * Discovers the drive cages of a storage enclosure. For each (box, cage) pair that the enclosure
 * reports, visit sends sense bus parameters through the enclosure's BMIC side and reads the answer
 * for the port text, identity, bay count and first drive map. From these it publishes a DriveCage
 * child with status OK. Long connector names are used only when the enclosure's parent advertises
 * that support. The filter applies the firmware-activation check to the enclosure itself.
 */
#include "projects/ZIVOZUDIZO/operations/discoverdrivecage.h"

#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/boxanswers.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/drivecage.h"

namespace Operations {

namespace {

namespace CageNames = Interface::ZivozudIzo::DriveCage;

} // namespace

DiscoverDriveCage::DiscoverDriveCage() : Core::DeviceOperation(7) {}

DiscoverDriveCage::~DiscoverDriveCage() = default;

// One cage per path (box index, cage index) through which the controller
// reaches the enclosure; a path whose read fails is passed over.
Core::OperationReturn DiscoverDriveCage::visit(Schema::StorageEnclosure& device) {
    // The parent may be absent; then longNames is false and the answer gives the short port text.
    const Common::shared_ptr<Core::Device> controller = device.GetParent();
    const bool longNames =
        controller &&
        controller->IsAttributeTrue(
            Interface::ZivozudIzo::ArrayController::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED);
    // Every sense command of this visit goes through the enclosure's own BMIC side.
    BMICDevice& bmic = device;
    const Schema::StorageEnclosure::PortBoxList pairs = device.GetPortBoxPairs();
    for (const Schema::StorageEnclosure::PortBoxPair& pair : pairs) {
        const unsigned char box = pair.first;
        const unsigned char cageIndex = pair.second;
        // The request index is built from the cage index and the box number of the pair.
        SenseBusParameters command(BoxRequestIndex(cageIndex, box), 0);
        // A failed read skips only this pair. The visit still ends in success, even when every
        // read fails.
        if (!command.Execute(bmic))
            continue;
        const BusParametersAnswer answer{AnswerView(command.dataBuffer)};

        // The first drive map of the record: 16 bytes at 216 up to 128
        // drives, else (count + 7) / 8 bytes where the field at 405 says.
        PhysicalDriveMap drives(&bmic);
        // The map is bound to the same BMIC device, and the first map of this answer is merged
        // into it.
        drives.Or(SenseBusParametersFirstMap(bmic, command.dataBuffer));

        const Common::shared_ptr<Core::Device> made(
            new Schema::DriveCage(box, cageIndex, answer.PortText(longNames), drives));
        PublishTextValue(*made, CageNames::ATTR_NAME_PRODUCT_ID, answer.ProductId());
        PublishTextValue(*made, CageNames::ATTR_NAME_VENDOR_ID, answer.VendorId());
        PublishTextValue(*made, CageNames::ATTR_NAME_FIRMWARE_REVISION, answer.FirmwareRevision());
        PublishTextValue(*made, CageNames::ATTR_NAME_DRIVE_BAYS,
                         Common::ToString(static_cast<unsigned>(answer.DriveBays())));
        // Only pairs whose read succeeded get this far, so every published cage carries status OK.
        PublishTextValue(*made, CageNames::ATTR_NAME_STATUS, CageNames::ATTR_VALUE_STATUS_OK);
        Core::DevicePublisher::PublishDevice(device, made);
    }
    return Core::OperationReturn(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
}

std::string DiscoverDriveCage::GetOperationName() {
    return Interface::ZivozudIzo::StorageEnclosure::OPERATION_DISCOVER_DRIVE_CAGES;
}

int DiscoverDriveCage::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverDriveCage::pFilterImpl() {
    class DiscoverDriveCageFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // Unlike the disk-extent filter, this checks the visited enclosure itself rather than
            // a controller found above it.
            return FilterOFAStatus(0).Evaluate(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverDriveCageFilter());
}

} // namespace Operations
