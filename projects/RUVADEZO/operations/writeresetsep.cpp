/*
 * Sends a WRITE BUFFER with no data that makes a SEP activate the firmware image it holds, and
 * decides when that reset is offered. The filter works through the SEP's parent controller. It
 * checks activation state always and controller status unless the parent is an HBA. It then checks
 * the SEP's flash support, minimum firmware and resettability. Last, again not for an HBA, it
 * checks whether the first array controller under the parent runs firmware listed in
 * kResetSepFirmwareRows. Each stage runs only while the result is still available, so the reason
 * reported comes from the first stage that refuses.
 */
#include "projects/RUVADEZO/operations/writeresetsep.h"

#include <string>

#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/filtercontrollerstatus.h"
#include "projects/RUVADEZO/operations/sepflashsupport.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace HB = Interface::ZivozudIzo::HostBusAdapter;
namespace SP = Interface::ZivozudIzo::SEP;

// visit passes this mode with a null buffer and a length of 0, so no image data goes out with it.
constexpr std::uint32_t kResetSepMode = 0x0F;
constexpr std::uint32_t kResetSepTransferSize = 4096;

// The controller firmware that may reset its SEPs: a controller qualifies
// when one row holds. Name rows count only for a controller that reports
// its firmware version.
struct ResetSepFirmwareRow {
    // Attribute looked up on the controller: either its name or its firmware family. Which one it
    // is decides whether the row needs a reported version.
    const char* attribute;
    const char* value;
    // Decimal text; null: any version qualifies.
    const char* minimum;
};

// The first qualifying row ends the search. A controller that matches one row but is below that
// row's minimum still goes on to later rows. Rows with a null minimum accept any version,
// including none.
const ResetSepFirmwareRow kResetSepFirmwareRows[] = {
    {AC::ATTR_NAME_CONTROLLER_NAME, AC::ATTR_VALUE_CONTROLLER_NAME_QUIBBEN, "1.94"},
    {AC::ATTR_NAME_CONTROLLER_NAME, AC::ATTR_VALUE_CONTROLLER_NAME_VORTAPIN, "1.72"},
    {AC::ATTR_NAME_CONTROLLER_NAME, AC::ATTR_VALUE_CONTROLLER_NAME_TALVORK, "1.94"},
    {AC::ATTR_NAME_CONTROLLER_NAME, AC::ATTR_VALUE_CONTROLLER_NAME_TROMEL, "1.94"},
    {AC::ATTR_NAME_CONTROLLER_NAME, AC::ATTR_VALUE_CONTROLLER_NAME_HALBERN, "1.94"},
    {AC::ATTR_NAME_CONTROLLER_NAME, AC::ATTR_VALUE_CONTROLLER_NAME_UFRAL, "1.94"},
    {AC::ATTR_NAME_CONTROLLER_NAME, AC::ATTR_VALUE_CONTROLLER_NAME_DUSKEL, "1.54"},
    {AC::ATTR_NAME_CONTROLLER_NAME, AC::ATTR_VALUE_CONTROLLER_NAME_SPIRLO, "1.54"},
    {AC::ATTR_NAME_CONTROLLER_NAME, AC::ATTR_VALUE_CONTROLLER_NAME_FENTRIS, "1.54"},
    {AC::ATTR_NAME_CONTROLLER_NAME, AC::ATTR_VALUE_CONTROLLER_NAME_WENDIC, "1.54"},
    {AC::ATTR_NAME_CONTROLLER_NAME, AC::ATTR_VALUE_CONTROLLER_NAME_PLOMMET, "2.49"},
    {AC::ATTR_NAME_CONTROLLER_NAME, AC::ATTR_VALUE_CONTROLLER_NAME_MOKORA, "1.54"},
    {AC::ATTR_NAME_CONTROLLER_NAME, AC::ATTR_VALUE_CONTROLLER_NAME_NEMBLE, "1.54"},
    {AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
     AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN, "1.54"},
    {AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA,
     "0.02"},
    {AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PASKOVANE,
     "0.01"},
    {AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN,
     nullptr},
    {AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA,
     nullptr},
    {AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OEM1,
     nullptr},
    {AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO,
     nullptr},
};

// Returns true on the first row whose attribute value the controller has and whose minimum its
// version meets. A controller without a version is read as version 0. Name rows are skipped for
// it, and a family row with a minimum such as 0.01 fails because 0 is below it, so only
// null-minimum rows can still accept it.
bool ResetSepControllerFirmwareQualifies(Core::Device& controller) {
    // Compared as exact decimals: a binary fraction would take versions that
    // differ beyond its precision for the same.
    const bool hasVersion = controller.HasAttribute(AC::ATTR_NAME_FIRMWARE_VERSION);
    const std::string version =
        hasVersion ? controller.GetAttribute(AC::ATTR_NAME_FIRMWARE_VERSION) : std::string("0");
    for (const ResetSepFirmwareRow& row : kResetSepFirmwareRows) {
        const bool byName = std::string(row.attribute) == AC::ATTR_NAME_CONTROLLER_NAME;
        if ((byName && !hasVersion) || !controller.HasAttributeValue(row.attribute, row.value)) {
            continue;
        }
        // For example, a controller matched by a name row with minimum 1.72 and version 1.80
        // qualifies, because the comparison gives zero or more. At version 1.70 the loop moves on
        // to the next row.
        if (row.minimum == nullptr || CompareDecimalVersions(version, row.minimum) >= 0) {
            return true;
        }
    }
    return false;
}

class WriteResetSEPFilter : public Core::Filter {
public:
    Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn result;
        // A null device gives a null parent, so it ends in the not-applicable branch below without
        // being dereferenced.
        const Common::shared_ptr<Core::Device> parent =
            device ? FindParentController(device) : Common::shared_ptr<Core::Device>();
        // Without a controller above there is no path to the SEP's
        // controller checks, nor a SEP the operation was meant for.
        if (!parent) {
            result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
            return result;
        }
        // An HBA parent skips both the controller status check and the controller firmware table.
        // Only the activation filter and the SEP's own checks apply to it.
        const bool hba = parent->HasAttributeValue(QM::ATTR_NAME_TYPE, HB::ATTR_VALUE_TYPE_HBA);
        // A pending activation refuses too.
        FilterOFAStatus activation(1);
        // Both controller filters are evaluated against the parent, not against the SEP itself.
        result = Core::Filter::Evaluate(activation, parent);
        if (result.IsAvailable() && !hba) {
            FilterControllerStatus status;
            result = Core::Filter::Evaluate(status, parent);
        }
        // A device not typed as SEP stops here with the parent's verdict and never reaches the SEP
        // checks.
        if (!result.IsAvailable() ||
            !device->HasAttributeValue(QM::ATTR_NAME_TYPE, SP::ATTR_VALUE_TYPE_SEP)) {
            return result;
        }
        // These checks run in this order, so a SEP that fails several reports only the first
        // reason. An unsupported flash and a SEP that cannot be reset share the same reason.
        if (!IsSEPFlashSupported(device)) {
            result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_CANNOT_BE_RESET);
        } else if (!IsSEPFirmwareAtMinimum(device)) {
            result.SetUnavailableReason(
                QM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION);
        } else if (!IsSEPResettable(device)) {
            result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_CANNOT_BE_RESET);
        }
        if (result.IsAvailable() && !hba) {
            // Searches downward from the parent for the first device typed as an array controller.
            // If none is found, or its firmware fits no row, the SEP is refused with a firmware
            // upgrade reason.
            Core::DeviceFinder finder(parent);
            finder.AddCriterion(QM::ATTR_NAME_TYPE, Core::AttributeValue(std::string(
                                                        AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)));
            const Common::shared_ptr<Core::Device> controller =
                finder.FindFirst(Core::DeviceFinder::DIRECTION_DOWN);
            if (!controller || !ResetSepControllerFirmwareQualifies(*controller)) {
                result.SetUnavailableReason(
                    QM::ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE);
            }
        }
        return result;
    }
};

} // namespace

WriteResetSEP::WriteResetSEP() : Core::DeviceOperation(7) {}

WriteResetSEP::~WriteResetSEP() = default;

// The result starts as success and takes the single command's status through publishCommandStatus.
Core::OperationReturn WriteResetSEP::visit(Schema::SEP& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    // Activates the image the SEP holds: WRITE BUFFER mode 0x0F, no data.
    FlashSESFirmware reset(kResetSepMode, nullptr, 0, kResetSepTransferSize, 0);
    // The command is issued through the SEP's SCSIDevice base.
    SCSIDevice* scsi = &device;
    publishCommandStatus(reset, scsi, result);
    return result;
}

std::string WriteResetSEP::GetOperationName() {
    return Interface::RuvadEzo::SEP::OPERATION_WRITE_RESET_SEP;
}

int WriteResetSEP::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteResetSEP::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteResetSEPFilter());
}

} // namespace Operations
