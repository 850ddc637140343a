/*
 * Finds the enclosure processors of an array controller or of a storage enclosure and publishes
 * each one under it. Each processor gets its port, box, identity, active path, subcomponent
 * versions, backplane details and a model name. Controller visits, and enclosures behind a
 * controller, go through PlaceSeps. PlaceSeps lists the processors in the controller's address map
 * and places them either by the device numbers that the enclosure's box reports or by the box
 * index named in each processor's identify record. PlaceOneSep publishes identity first, because
 * both the version read and the model name depend on the product id it sets. Enclosures behind a
 * host bus adapter reuse the processor recorded on the enclosure, and SepModelNames is filled once
 * on first use and shared by every call.
 */
#include "projects/ZIVOZUDIZO/operations/discoversep.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Module.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/addressmap.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/boxanswers.h"
#include "projects/ZIVOZUDIZO/operations/enclosureproductid.h"
#include "projects/ZIVOZUDIZO/operations/enclosureproductids.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"

namespace Operations {

namespace {

namespace SepNames = Interface::ZivozudIzo::SEP;
namespace SepController = Interface::ZivozudIzo::ArrayController;
namespace SepEnclosure = Interface::ZivozudIzo::StorageEnclosure;
namespace SepHba = Interface::ZivozudIzo::HostBusAdapter;

// kSepDeviceKind selects processor entries in the address map, and box index 255 marks processors
// of no box, which are the controller's own. kSepPaths bounds the path numbers whose long name and
// active bit are read. Flags and backplane buffer size are 32-bit reads at those offsets of the
// identify record, and the UBM bit is bit 20 of the flags.
constexpr std::uint8_t kSepDeviceKind = 6;
constexpr std::uint8_t kSepControllerBoxIndex = 255;
constexpr std::uint8_t kSepPaths = 8;
constexpr std::size_t kSepFlagsAt = 1932;
constexpr std::uint32_t kSepUbmBackplaneFlag = 0x00100000;
constexpr std::size_t kSepBackplaneBufferSizeAt = 2609;

// The product ids of the switches, expander cards, storage modules and
// enclosure processors whose processors carry a model name of their own. An
// enclosure's processor reports the enclosure's own product id, the one that
// also selects its version page.
const std::map<std::string, std::string>& SepModelNames() {
    // call_once fills the table on first use, so concurrent first callers do not build it twice,
    // and later calls return the same map.
    static std::once_flag filled;
    static platform::LibraryStatic<std::map<std::string, std::string>> table;
    std::call_once(filled, [] {
        static const char* const rows[][2] = {
            {"QJ-SASSW-8P     ", "Kelvar 8-Port SAS Switch"},
            {"QJ-SASSW-16P    ", "Kelvar 16-Port SAS Switch"},
            {"QJ-SASSW-24P    ", "Kelvar 24-Port SAS Switch"},
            {"QJ-SAS-EXP-24   ", "Kelvar 24-Port SAS Expander Card"},
            {"QJ-SAS-EXP-36   ", "Kelvar 36-Port SAS Expander Card"},
            {"QJ-SAS-EXP-48   ", "Kelvar 48-Port SAS Expander Card"},
            {"QJ-STGMOD-A     ", "Kelvar A Storage Module"},
            {"QJ-STGMOD-B     ", "Kelvar B Storage Module"},
            {"QJ-STGMOD-C     ", "Kelvar C Storage Module"},
            {EnclosureProductIds::kTarnX41A, "Tarnwick X41 Enclosure Processor"},
            {EnclosureProductIds::kMosvQ7Sas, "Mosvik Q7 Enclosure Processor"},
            {EnclosureProductIds::kOrsk2uA, "Orskel 2U Enclosure Processor"},
            {EnclosureProductIds::kKvrJbod12, "Kelvar 12LFF JBOD Enclosure Processor"},
        };
        // Keys are stored as written, trailing spaces included, and looked up with the untrimmed
        // product id, so a key matches only a product id with the same padding.
        for (const auto& row : rows)
            (*table)[row[0]] = row[1];
    });
    return *table;
}

// The subcomponents the older version page lists, in its parser's order.
const char* const kSepOlderVersionNames[ReadEnclosureSubcomponentVersions::kTextCount] = {
    SepNames::ATTR_NAME_SEP_VERSION,
    SepNames::ATTR_NAME_POWER_SUPPLY_VERSION,
    SepNames::ATTR_NAME_FAN_MODULE_1_VERSION,
    SepNames::ATTR_NAME_FAN_MODULE_2_VERSION,
    SepNames::ATTR_NAME_PORT_A_ENCLOSURE_LINK_MODULE_VERSION,
    SepNames::ATTR_NAME_PORT_B_ENCLOSURE_LINK_MODULE_VERSION,
    SepNames::ATTR_NAME_MIDPLANE_LOGIC_VERSION,
};

// The subcomponents the newer version page lists, in its parser's order.
const char* const kSepNewerVersionNames[ReadEnclosureSubcomponentVersions2::kTextCount] = {
    SepNames::ATTR_NAME_PORT_A_SAS_EXPANDER_VERSION,
    SepNames::ATTR_NAME_PORT_B_SAS_EXPANDER_VERSION,
    SepNames::ATTR_NAME_PORT_A_ENCLOSURE_LINK_MODULE_VERSION,
    SepNames::ATTR_NAME_PORT_B_ENCLOSURE_LINK_MODULE_VERSION,
    SepNames::ATTR_NAME_PORT_A1_SAS_EXTERNAL_CONNECTOR_VERSION,
    SepNames::ATTR_NAME_PORT_A2_SAS_EXTERNAL_CONNECTOR_VERSION,
    SepNames::ATTR_NAME_PORT_B1_SAS_EXTERNAL_CONNECTOR_VERSION,
    SepNames::ATTR_NAME_PORT_B2_SAS_EXTERNAL_CONNECTOR_VERSION,
    SepNames::ATTR_NAME_PORT_A_ALPHANUMERIC_DISPLAY_VERSION,
    SepNames::ATTR_NAME_PORT_B_ALPHANUMERIC_DISPLAY_VERSION,
    SepNames::ATTR_NAME_PORT_A_TEMPERATURE_SENSOR_VERSION,
    SepNames::ATTR_NAME_PORT_B_TEMPERATURE_SENSOR_VERSION,
    SepNames::ATTR_NAME_POWER_SUPPLY_VERSION,
    SepNames::ATTR_NAME_FAN_MODULE_1_VERSION,
    SepNames::ATTR_NAME_FAN_MODULE_2_VERSION,
    SepNames::ATTR_NAME_MIDPLANE_LOGIC_VERSION,
    SepNames::ATTR_NAME_MIDPLANE_TEMPERATURE_SENSOR_VERSION,
    SepNames::ATTR_NAME_DRIVE_BAY_VERSION,
    SepNames::ATTR_NAME_DRIVE_BAY_CONNECTOR_VERSION,
    SepNames::ATTR_NAME_7_SEGMENT_LED_DISPLAY_VERSION,
    SepNames::ATTR_NAME_POWER_CONVERTER_BOX_VERSION,
    SepNames::ATTR_NAME_ENCLOSURE_VERSION,
};

// The enclosure families whose processors answer the older version page,
// and the one that answers the newer page, by canonical product id.
const char* const kSepOlderPageModels[] = {
    EnclosureProductIds::kCanonicalExternal,
    EnclosureProductIds::kTarnX41Canonical,
    EnclosureProductIds::kOrsk2uCanonical,
};
const char* const kSepNewerPageModel = EnclosureProductIds::kMosvQ7Canonical;

// The model arrives trimmed and each listed id is trimmed before comparing, so padding on either
// side does not matter.
bool SepIsOlderPageModel(const std::string& model) {
    for (const char* id : kSepOlderPageModels)
        if (model == Common::Trim(id))
            return true;
    return false;
}

} // namespace

// The versions of the processor's subcomponents, read from the enclosure
// diagnostic pages its enclosure family answers. A page that cannot be read
// or parsed sets nothing.
void PublishSepComponentVersions(const Common::shared_ptr<Core::Device>& sep) {
    // Without a product id there is no family to choose a page by, and a processor that is not a
    // SCSI device cannot be sent the page reads.
    if (!sep || !sep->HasAttribute(SepNames::ATTR_NAME_PRODUCT_ID))
        return;
    auto* scsi = dynamic_cast<ConcreteSCSIDevice*>(sep.get());
    if (scsi == nullptr)
        return;
    // A canonical id that belongs to neither family reads no page and publishes nothing.
    const std::string model = Common::Trim(GetCanonicalEnclosureProductId(sep));
    if (SepIsOlderPageModel(model)) {
        // Each buffer is zero-filled to the page size and handed to the command by pointer, so it
        // must outlive that command's Execute and parse calls.
        std::vector<std::uint8_t> page(ReadEnclosureSubcomponentVersions::kPageSize, 0);
        ReadEnclosureSubcomponentVersions versions(page.data());
        if (!versions.Execute(*scsi) || !versions.ParseVersions())
            return;
        // Version text i goes to the attribute at position i of the older name list, so that
        // list's order must follow the parser's.
        for (std::size_t i = 0; i < ReadEnclosureSubcomponentVersions::kTextCount; ++i)
            PublishTextValue(*sep, kSepOlderVersionNames[i], versions.GetVersionText(i));
    } else if (model == Common::Trim(kSepNewerPageModel)) {
        std::vector<std::uint8_t> configuration(ReadEnclosureConfigurationDiagnosticPage::kPageSize,
                                                0);
        ReadEnclosureConfigurationDiagnosticPage read(configuration.data());
        if (!read.Execute(*scsi))
            return;
        // The processor's own version is the configuration page's product revision with "(1) " in
        // front. It stays published even if the version page below fails.
        PublishTextValue(*sep, SepNames::ATTR_NAME_SEP_VERSION, "(1) " + read.GetProductRevision());
        std::vector<std::uint8_t> page(ReadEnclosureSubcomponentVersions2::kPageSize, 0);
        ReadEnclosureSubcomponentVersions2 versions(page.data());
        // The version page is parsed against the configuration page, so the configuration read has
        // to succeed first.
        if (!versions.Execute(*scsi) || !versions.ParseVersions(configuration.data()))
            return;
        // Likewise, text i goes to position i of the newer name list.
        for (std::size_t i = 0; i < ReadEnclosureSubcomponentVersions2::kTextCount; ++i)
            PublishTextValue(*sep, kSepNewerVersionNames[i], versions.GetVersionText(i));
    }
}

namespace {

// Port, box, identity and active path of one processor, from its identify
// record. A path number above 7 names no path: the long name is not read and
// no active path is set.
void PublishSepIdentity(Core::Device& sep, const ExpanderIdentifyAnswer& record,
                        const Core::Device& controller) {
    const bool longNames =
        controller.IsAttributeTrue(SepController::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED);
    const std::uint8_t path = record.PathInUse();
    std::string port;
    // Example: with long names and path 3, the trimmed long name of path 3 is used. With path 9,
    // or with a blank long name, the short port name is used instead.
    if (longNames && path < kSepPaths)
        port = Common::Trim(record.LongConnectorName(path));
    if (port.empty())
        port = record.ShortPortName();
    PublishTextValue(sep, SepNames::ATTR_NAME_PORT,
                     port == "??" ? std::string(SepNames::ATTR_VALUE_PORT_UNKNOWN) : port);

    const std::uint8_t box = record.BoxNumber();
    if (box != 0 && box != 255)
        PublishTextValue(sep, SepNames::ATTR_NAME_BOX,
                         Common::ToString(static_cast<unsigned>(box)));

    PublishTextValue(sep, SepNames::ATTR_NAME_VENDOR_ID, record.VendorId());
    PublishTextValue(sep, SepNames::ATTR_NAME_PRODUCT_ID, record.ProductId());
    PublishTextValue(sep, SepNames::ATTR_NAME_FIRMWARE_REVISION, record.FirmwareRevision());
    PublishTextValue(sep, SepNames::ATTR_NAME_WWID, record.Wwid());

    // Example: path 2 with an active mask of 0x04 has bit 2 set, so the active path is published;
    // a mask of 0x03 leaves it unset.
    if (controller.IsAttributeTrue(SepController::ATTR_NAME_MULTI_PATH_SUPPORTED) &&
        path < kSepPaths && (record.ActivePathMask() >> path & 1u) != 0) {
        PublishTextValue(sep, SepNames::ATTR_NAME_ACTIVE_PATH_PORT,
                         longNames ? record.LongConnectorName(path) : record.PathPortName(path));
        PublishTextValue(sep, SepNames::ATTR_NAME_ACTIVE_PATH_BOX,
                         Common::ToString(static_cast<unsigned>(record.PathBoxNumber(path))));
    }
}

void PublishSepModelName(Core::Device& sep) {
    // Processors without a product id, or with one the table lacks, are named "SEP".
    std::string model = "SEP";
    if (sep.HasAttribute(SepNames::ATTR_NAME_PRODUCT_ID)) {
        const std::map<std::string, std::string>& table = SepModelNames();
        const auto found = table.find(sep.GetAttribute(SepNames::ATTR_NAME_PRODUCT_ID));
        if (found != table.end())
            model = found->second;
    }
    PublishTextValue(sep, SepNames::ATTR_NAME_MARKETING_NAME, model);
}

// Identifies one processor and, unless the box test drops it, describes it
// and places it below the parent. The identify's outcome is the outcome.
Core::OperationReturn PlaceOneSep(Core::Device& parent, Core::Device& controller, BMICDevice& bmic,
                                  const std::string& address, bool boxTest,
                                  std::uint8_t wantedBox) {
    // The processor device is built from its address to get the device number that the identify
    // command needs. It is published only if it passes the checks below.
    const Common::shared_ptr<Core::Device> made(new Schema::SEP(address, false, ""));
    const std::uint16_t number = static_cast<Schema::SEP&>(*made).GetDeviceNumber();
    Common::copy_ptr<unsigned char> identify;
    const Core::OperationReturn result =
        Schema::IdentifyPhysicalDrive(controller.GetSharedThis(), bmic, number, identify, 0);
    // A failed identify publishes nothing and hands its failure to the caller, which stops the
    // walk when in box mode.
    if (!result.IsSuccess())
        return result;
    const AnswerView view(identify);
    const ExpanderIdentifyAnswer record{view};
    // A processor of another box is dropped silently: the identify succeeded, so the caller gets
    // success and walks on.
    if (boxTest && record.BoxIndex() != wantedBox)
        return result;
    // Identity goes first, because it sets the product id that both the version read and the
    // model-name lookup depend on.
    PublishSepIdentity(*made, record, controller);
    PublishSepComponentVersions(made);
    if (controller.IsAttributeTrue(SepController::ATTR_NAME_ID_PHYS_DRIVE_INFO_SUPPORTED)) {
        // Example: flags of 0x00120000 include 0x00100000, so the UBM backplane attribute is yes;
        // flags of 0x00020000 give no.
        PublishYesNo(*made, SepNames::ATTR_NAME_SEP_HAS_UBM_BACKPLANE,
                     (view.U32(kSepFlagsAt) & kSepUbmBackplaneFlag) != 0);
        PublishTextValue(*made, SepNames::ATTR_NAME_SEP_BACKPLANE_BUFFER_SIZE,
                         Common::ToString(view.U32(kSepBackplaneBufferSizeAt)));
    }
    PublishSepModelName(*made);
    Core::DevicePublisher::PublishDevice(parent, made);
    return result;
}

// The processors of the controller that belong to the wanted box: those the
// box lists when every listed number is a processor's, else those whose
// identify record names the box (the first failed identify ends that walk).
Core::OperationReturn PlaceSeps(Core::Device& parent, Core::Device& controller, BMICDevice& bmic,
                                ConcreteSCSIDevice& scsi, std::uint8_t wantedBox,
                                const std::vector<std::uint16_t>& listed) {
    Core::OperationReturn result(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    // The processors are taken from the controller's address map, not from the parent. An
    // enclosure visit therefore sees all of the controller's processors and filters them.
    Interface::SysMod::AddressMap addresses(scsi.GetAddress());
    if (addresses.Count(kSepDeviceKind) == 0)
        return result;
    std::vector<std::pair<std::string, std::uint16_t>> seps;
    for (auto it = addresses.Begin(kSepDeviceKind); it != addresses.End(kSepDeviceKind); ++it)
        seps.emplace_back(*it, Schema::SEP(*it, false, "").GetDeviceNumber());

    // Listed mode needs a nonempty list in which every number is nonzero and belongs to a known
    // processor. Example: with processors numbered 4 and 5, a list of {4, 5} or {5} selects listed
    // mode, while {4, 0} or {4, 6} falls back to the box walk.
    bool listedMode = !listed.empty();
    for (const std::uint16_t number : listed) {
        bool known = false;
        for (const auto& sep : seps)
            known = known || sep.second == number;
        listedMode = listedMode && number != 0 && known;
    }
    if (listedMode) {
        // In listed mode each matching processor is placed without a box test. A failed identify
        // skips only that processor, and the operation still reports success.
        for (const auto& sep : seps) {
            bool wanted = false;
            for (const std::uint16_t number : listed)
                wanted = wanted || number == sep.second;
            if (wanted)
                PlaceOneSep(parent, controller, bmic, sep.first, false, wantedBox);
        }
        return result;
    }
    // In the box walk each processor's identify decides the outcome. The first failure ends the
    // walk and becomes the result, so later processors are not tried.
    for (const auto& sep : seps) {
        result = PlaceOneSep(parent, controller, bmic, sep.first, true, wantedBox);
        if (!result.IsSuccess())
            break;
    }
    return result;
}

} // namespace

DiscoverSEP::DiscoverSEP() : Core::DeviceOperation(7) {}

DiscoverSEP::~DiscoverSEP() = default;

// The controller's own processors: those of no box.
Core::OperationReturn DiscoverSEP::visit(Schema::ArrayController& device) {
    // An empty list always selects the box walk, so only processors whose records name box 255 are
    // placed.
    return PlaceSeps(device, device, device, device, kSepControllerBoxIndex, {});
}

// The enclosure's processors. Behind a host bus adapter, the one the
// enclosure's discovery recorded; behind a controller, those its box lists.
Core::OperationReturn DiscoverSEP::visit(Schema::StorageEnclosure& device) {
    const Common::shared_ptr<Core::Device> controller =
        device.HasParent() ? FindParentController(device.GetParent())
                           : Common::shared_ptr<Core::Device>();
    if (controller && controller->HasAttributeValue(Interface::QUORMod::ATTR_NAME_TYPE,
                                                    SepHba::ATTR_VALUE_TYPE_HBA)) {
        // An enclosure without a recorded processor has nothing to show.
        const Common::shared_ptr<Core::Device> sep = device.GetSEP();
        if (sep) {
            // The recorded processor has its versions read before it is published under the
            // enclosure.
            PublishSepComponentVersions(sep);
            Core::DevicePublisher::PublishDevice(device, sep);
        }
        return Core::OperationReturn(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    }
    auto* bmic = dynamic_cast<BMICDevice*>(controller.get());
    auto* scsi = dynamic_cast<ConcreteSCSIDevice*>(controller.get());
    // Placing processors needs the controller as both a BMIC device and a SCSI device. A missing
    // controller, or one that is not both, reports failure.
    if (bmic == nullptr || scsi == nullptr)
        return Core::OperationReturn(Interface::QUORMod::ATTR_VALUE_STATUS_FAILURE);

    // Without a box index attribute the enclosure is searched as box 255, the same as the
    // controller itself.
    const std::uint8_t box =
        device.HasAttribute(SepEnclosure::ATTR_NAME_BOX_INDEX)
            ? Common::StringToInt8(device.GetAttribute(SepEnclosure::ATTR_NAME_BOX_INDEX))
            : kSepControllerBoxIndex;
    std::vector<std::uint16_t> listed;
    SenseBusParameters command(BoxRequestIndex(0, box), 0);
    // If the bus parameters command fails, the list stays empty and PlaceSeps falls back to the
    // box walk. Otherwise device numbers are collected until SepDeviceNumber returns false.
    if (command.Execute(*bmic)) {
        const BusParametersAnswer answer{AnswerView(command.dataBuffer)};
        std::uint16_t number = 0;
        for (std::size_t i = 0; answer.SepDeviceNumber(i, number); ++i)
            listed.push_back(number);
    }
    return PlaceSeps(device, *controller, *bmic, *scsi, box, listed);
}

std::string DiscoverSEP::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_SEPS;
}

int DiscoverSEP::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverSEP::pFilterImpl() {
    // The controller above (or at) the device must not be activating new
    // firmware; below it, an enclosure behind a host bus adapter or one found
    // through a controller (it has a box index) has processors to find.
    class DiscoverSEPFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            namespace QM = Interface::QUORMod;
            Core::FilterReturn result;
            // The walk starts at the device itself, so a controller is checked against its own
            // status, and it stops at the nearest controller above.
            for (Common::shared_ptr<Core::Device> up = device; up; up = up->GetParent()) {
                if (up->HasAttributeValue(QM::ATTR_NAME_TYPE,
                                          SepController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
                    result = FilterOFAStatus(1).Evaluate(up);
                    break;
                }
            }
            // Any result that is not available is returned as it stands, before the type checks
            // run.
            if (!result.IsAvailable())
                return result;
            if (device->HasAttributeValue(QM::ATTR_NAME_TYPE,
                                          SepEnclosure::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE)) {
                const Common::shared_ptr<Core::Device> parent =
                    device->HasParent() ? device->GetParent() : Common::shared_ptr<Core::Device>();
                const bool behindHba =
                    parent &&
                    parent->HasAttributeValue(QM::ATTR_NAME_TYPE, SepHba::ATTR_VALUE_TYPE_HBA);
                // Example: an enclosure under a host bus adapter passes, while one under anything
                // else needs a box index attribute or it is not applicable.
                if (!behindHba && !device->HasAttribute(SepEnclosure::ATTR_NAME_BOX_INDEX))
                    result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
            } else if (!device->HasAttributeValue(
                           QM::ATTR_NAME_TYPE, SepController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
                // Devices that are neither enclosures nor controllers are not applicable.
                result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
            }
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverSEPFilter());
}

} // namespace Operations
