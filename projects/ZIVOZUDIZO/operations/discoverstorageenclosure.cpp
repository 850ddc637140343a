/*
 * Discovers storage enclosures behind two kinds of controller and publishes them into the device
 * tree. On an array controller, the identify answer gives a box count, and box indexes are probed
 * with a bus-parameters command until that many answer. Answers that share a serial fold into one
 * enclosure as extra paths, and enclosures already in the tree that no probe matched are
 * unpublished. On a host bus adapter, addresses are sorted into expanders and the drives and SEPs
 * under them. The expander tree is then walked from its roots, and an enclosure is made from a SEP
 * found there.
 */
#include "projects/ZIVOZUDIZO/operations/discoverstorageenclosure.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/addressmap.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/boxanswers.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/enclosureproductid.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/operations/sepbackplaneinfo.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"

namespace Operations {

namespace {

namespace SE = Interface::ZivozudIzo::StorageEnclosure;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace HB = Interface::ZivozudIzo::HostBusAdapter;
namespace QM = Interface::QUORMod;

// At most box indexes 0 to 15 are tried; probing stops earlier once the reported count of boxes
// has answered.
constexpr unsigned kEnclosureMaxBoxIndexes = 16;
// Offset in the identify-controller answer of the byte that holds the number of boxes.
constexpr std::size_t kEnclosureBoxCountByte = 160;
// Only path bits 0 to 7 of the path masks are examined, so an active path index of 8 or more maps
// to no bit.
constexpr unsigned kEnclosurePaths = 8;

// The environment of one box as this probe reads it.
struct EnclosureBoxStatus {
    // Each field stays empty when the answer's validity bits do not cover it; an empty value
    // matches no status in EnclosureOverallStatus and is removed or left unpublished downstream.
    std::string fan;
    std::string power;
    std::string temperature;
    // Derived from the three fields by EnclosureOverallStatus, never read from the answer.
    std::string overall;
};

// Critical is tested before degraded: a failed fan or a critical temperature
// must never read as merely degraded.
std::string EnclosureOverallStatus(const std::string& fan, const std::string& power,
                                   const std::string& temperature) {
    // Example: fan OK, power redundant-degraded and temperature OK give degraded; the same with a
    // failed fan gives critical. Empty fields match nothing, so a box reporting nothing reads OK.
    if (fan == SE::ATTR_VALUE_FAN_STATUS_FAILURE ||
        temperature == SE::ATTR_VALUE_TEMPERATURE_STATUS_CRITICAL_CONDITION)
        return SE::ATTR_VALUE_STATUS_CRITICAL;
    if (fan == SE::ATTR_VALUE_FAN_STATUS_DEGRADED ||
        power == SE::ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT_DEGRADED ||
        temperature == SE::ATTR_VALUE_TEMPERATURE_STATUS_WARNING_CONDITION)
        return SE::ATTR_VALUE_STATUS_DEGRADED;
    return SE::ATTR_VALUE_STATUS_OK;
}

EnclosureBoxStatus ReadEnclosureStatus(const BusParametersAnswer& box) {
    // f carries the fan and power bits, t the temperature bits, and v says which of these the box
    // answered with.
    const std::uint8_t f = box.StatusBits();
    const std::uint8_t t = box.TemperatureBits();
    const std::uint8_t v = box.ValidityBits();
    EnclosureBoxStatus s;
    // The fan is read only when validity bit 0x01 is set; otherwise it stays empty.
    if (v & 0x01)
        s.fan = (f & 0x10)   ? SE::ATTR_VALUE_FAN_STATUS_DEGRADED
                : (f & 0x01) ? SE::ATTR_VALUE_FAN_STATUS_FAILURE
                             : SE::ATTR_VALUE_FAN_STATUS_OK;
    // Unlike fan and temperature, power can be set without a validity bit: a redundancy value of 3
    // alone gives not redundant, and validity bit 0x08 then overrides that with redundant or
    // redundant-degraded, chosen by status bit 0x08.
    if (box.PowerSupplyRedundancy() == 3)
        s.power = SE::ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT;
    if ((v & 0x08) && !(f & 0x08))
        s.power = SE::ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT;
    else if ((v & 0x08) && (f & 0x08))
        s.power = SE::ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT_DEGRADED;
    // Temperature is read only when validity bit 0x02 is set; otherwise it stays empty.
    if (v & 0x02)
        s.temperature = (t & 0x01)   ? SE::ATTR_VALUE_TEMPERATURE_STATUS_WARNING_CONDITION
                        : (t & 0x02) ? SE::ATTR_VALUE_TEMPERATURE_STATUS_CRITICAL_CONDITION
                                     : SE::ATTR_VALUE_TEMPERATURE_STATUS_OK;
    s.overall = EnclosureOverallStatus(s.fan, s.power, s.temperature);
    return s;
}

void SetEnclosureText(Core::Device& device, const std::string& name, const std::string& text) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, text);
}

// One map per present path, the active ones first; a path index above 7
// adds no active path.
Core::AttributeValue::List EnclosurePathList(const BusParametersAnswer& box, bool longNames) {
    // Example: active index 2 gives active 0x04; a further mask of 0x02 and a failed mask of 0x01
    // make present 0x07. Paths 0, 1 and 2 then get maps, with path 2 first as the only active one,
    // followed by 0 and 1.
    const std::uint8_t path = box.ActivePathIndex();
    unsigned active = path < kEnclosurePaths ? 1u << path : 0u;
    unsigned present = box.FurtherPathMask() | box.FailedPathMask() | active;
    // A bit in the extra active mask that is not also present is still skipped by the loop.
    active |= box.MoreActivePathMask();
    present |= box.MorePresentPathMask();
    const std::uint8_t failed = box.FailedPathMask();

    Core::AttributeValue::List activeList;
    Core::AttributeValue::List otherList;
    for (unsigned i = 0; i < kEnclosurePaths; ++i) {
        if (!(present >> i & 1u))
            continue;
        const bool isActive = (active >> i & 1u) != 0;
        Core::AttributeValue::Map map;
        // Which connector text is used follows the controller's long-names flag; surrounding
        // blanks are trimmed.
        map[SE::ATTR_NAME_PORT] =
            Common::Trim(longNames ? box.LongConnectorName(i) : box.PathPortName(i));
        map[SE::ATTR_NAME_BOX] = Common::ToString(box.PathBoxNumber(i));
        // This per-path status comes from the path's own failed bit, apart from the enclosure-wide
        // multi-domain status.
        map[SE::ATTR_NAME_MULTI_DOMAIN_STATUS] =
            (failed >> i & 1u) ? SE::ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                               : SE::ATTR_VALUE_MULTI_DOMAIN_STATUS_OK;
        map[SE::ATTR_NAME_IS_PATH_ACTIVE] =
            isActive ? SE::ATTR_VALUE_IS_PATH_ACTIVE_TRUE : SE::ATTR_VALUE_IS_PATH_ACTIVE_FALSE;
        (isActive ? activeList : otherList).PushBack(Core::AttributeValue(map));
    }
    // Appending the inactive maps after the loop keeps the active ones first, while each group
    // keeps index order.
    for (const Core::AttributeValue& other : otherList)
        activeList.PushBack(other);
    return activeList;
}

void SetEnclosureBoxIndex(Core::Device& enclosure, unsigned char boxIndex) {
    enclosure.SetAttribute(
        Core::Attribute(SE::ATTR_NAME_BOX_INDEX, Core::AttributeValue(boxIndex)));
}

// A further path to an enclosure made earlier in this visit: the first path's
// fan and temperature values stand, the power supply follows the rules below.
void AddEnclosurePath(Core::Device& controller, const std::string& identity, unsigned char boxIndex,
                      unsigned char cageIndex, EnclosureBoxStatus status) {
    // The search runs down from the controller, so candidates are the enclosures already under it,
    // including those published earlier in this visit.
    Core::DeviceFinder finder(controller.GetSharedThis());
    finder.AddCriterion(QM::ATTR_NAME_TYPE,
                        Core::AttributeValue(SE::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE));
    Schema::StorageEnclosure* enclosure = nullptr;
    for (const Common::shared_ptr<Core::Device>& found :
         finder.FindAll(Core::DeviceFinder::DIRECTION_DOWN)) {
        auto* candidate = dynamic_cast<Schema::StorageEnclosure*>(found.get());
        // The match uses the identity recorded for the first answer with this serial, which holds
        // that first answer's box index.
        if (candidate != nullptr && candidate->GetIdentity() == identity) {
            enclosure = candidate;
            break;
        }
    }
    // If no such enclosure is found, the extra path is dropped; DiscoverBox still counts the box
    // as found.
    if (enclosure == nullptr)
        return;
    // The new port-box pair records the extra path on the existing enclosure.
    enclosure->AddPortBoxPair(Schema::StorageEnclosure::PortBoxPair(boxIndex, cageIndex));

    // Fan: the first reading stands, and the local copy takes it so the overall status below uses
    // what the enclosure shows.
    if (!enclosure->HasAttribute(SE::ATTR_NAME_FAN_STATUS))
        PublishValue(*enclosure, SE::ATTR_NAME_FAN_STATUS, status.fan);
    else
        status.fan = enclosure->GetAttribute(SE::ATTR_NAME_FAN_STATUS);

    // Power: an empty reading removes the attribute, a stored not-redundant value is replaced by
    // this path's reading, and any other stored value is kept. Example: a first path reading not
    // redundant and a second reading redundant leave redundant.
    if (status.power.empty()) {
        enclosure->RemoveAttribute(SE::ATTR_NAME_POWER_SUPPLY_STATUS);
    } else if (enclosure->HasAttributeValue(SE::ATTR_NAME_POWER_SUPPLY_STATUS,
                                            SE::ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT)) {
        PublishValue(*enclosure, SE::ATTR_NAME_POWER_SUPPLY_STATUS, status.power);
    } else if (enclosure->HasAttribute(SE::ATTR_NAME_POWER_SUPPLY_STATUS)) {
        status.power = enclosure->GetAttribute(SE::ATTR_NAME_POWER_SUPPLY_STATUS);
    }

    if (!enclosure->HasAttribute(SE::ATTR_NAME_TEMPERATURE_STATUS))
        PublishValue(*enclosure, SE::ATTR_NAME_TEMPERATURE_STATUS, status.temperature);
    else
        status.temperature = enclosure->GetAttribute(SE::ATTR_NAME_TEMPERATURE_STATUS);

    // The same order as a new enclosure's: critical before degraded, then
    // this probe's own reading.
    std::string overall = EnclosureOverallStatus(status.fan, status.power, status.temperature);
    // Example: stored fan, power and temperature all OK give OK, so this path's own overall
    // reading decides and may still be degraded or critical.
    if (overall == SE::ATTR_VALUE_STATUS_OK)
        overall = status.overall;
    PublishValue(*enclosure, SE::ATTR_NAME_STATUS, overall);
    // The box index attribute ends as this latest path's index, while the identity keeps the first
    // one.
    SetEnclosureBoxIndex(*enclosure, boxIndex);
}

} // namespace

DiscoverStorageEnclosure::DiscoverStorageEnclosure() : Core::DeviceOperation(7) {}

DiscoverStorageEnclosure::~DiscoverStorageEnclosure() = default;

bool DiscoverStorageEnclosure::DiscoverBox(Schema::ArrayController& controller, BMICDevice& bmic,
                                           unsigned char boxIndex, unsigned char cageIndex,
                                           IdentityList& seenIdentities, Core::DeviceList& stale,
                                           Common::shared_ptr<Core::Device> controllerPtr) {
    // A failed command means no box at this index, and the index is not counted.
    SenseBusParameters command(BoxRequestIndex(cageIndex, boxIndex), 0);
    if (!command.Execute(bmic))
        return false;
    // The views read from command.dataBuffer, which lives until this call returns.
    const AnswerView answer(command.dataBuffer);
    const BusParametersAnswer box(answer);
    const std::string productId = box.ProductId();
    // An answer that holds no box is not counted toward the controller's box count.
    if (!box.HoldsBox())
        return false;

    std::string serial = box.SerialNumber();
    const std::string trimmedSerial = Common::Trim(serial);
    std::string identity = trimmedSerial;
    // With no serial, the controller's unique id, or an empty string, takes its place, still
    // followed by box and cage.
    if (identity.empty())
        identity = controller.HasAttribute(QM::ATTR_NAME_UNIQUE_ID)
                       ? controller.GetAttribute(QM::ATTR_NAME_UNIQUE_ID)
                       : std::string();
    // The box and cage numbers are digits only, so a ":" before each keeps
    // the three fields apart: "SN1" in box 10 and "SN11" in box 0 are two
    // enclosures, whatever the serial holds.
    identity += ":" + Common::ToString(static_cast<unsigned>(boxIndex)) + ":" +
                Common::ToString(static_cast<unsigned>(cageIndex));
    // Read once and used both for a new enclosure and for a path added to an earlier one.
    const EnclosureBoxStatus status = ReadEnclosureStatus(box);

    // A dual-domain enclosure answers with one serial at one box index per
    // path. The identity holds the box index, so it cannot tell that two
    // answers come from one enclosure: the serial does. Without a serial
    // nothing says so, and each box index stays an enclosure of its own.
    if (!trimmedSerial.empty()) {
        for (const SeenEnclosure& seen : seenIdentities) {
            if (seen.serial == trimmedSerial) {
                AddEnclosurePath(controller, seen.identity, boxIndex, cageIndex, status);
                return true;
            }
        }
    }
    // A serial is recorded even when empty; matching is skipped for empty serials, so such entries
    // never match.
    seenIdentities.PushBack(SeenEnclosure{trimmedSerial, identity});

    Common::shared_ptr<Core::Device> made(
        new Schema::StorageEnclosure(box.BoxNumber(), serial, identity));
    auto& enclosure = static_cast<Schema::StorageEnclosure&>(*made);
    enclosure.AddPortBoxPair(Schema::StorageEnclosure::PortBoxPair(boxIndex, cageIndex));

    PublishValue(enclosure, SE::ATTR_NAME_LOCATION,
                 box.IsExternal() ? SE::ATTR_VALUE_LOCATION_EXTERNAL
                                  : SE::ATTR_VALUE_LOCATION_INTERNAL);
    PublishValue(enclosure, SE::ATTR_NAME_FAN_STATUS, status.fan);
    // An empty power reading removes the attribute instead of publishing it, as AddEnclosurePath
    // does.
    if (status.power.empty())
        enclosure.RemoveAttribute(SE::ATTR_NAME_POWER_SUPPLY_STATUS);
    else
        PublishValue(enclosure, SE::ATTR_NAME_POWER_SUPPLY_STATUS, status.power);
    PublishValue(enclosure, SE::ATTR_NAME_TEMPERATURE_STATUS, status.temperature);
    PublishValue(enclosure, SE::ATTR_NAME_STATUS, status.overall);

    // The multi-domain status is set only when another path exists or has failed; a failed path
    // outranks the cabling check.
    if (box.FurtherPathMask() != 0 || box.FailedPathMask() != 0) {
        SetEnclosureText(enclosure, SE::ATTR_NAME_MULTI_DOMAIN_STATUS,
                         box.FailedPathMask() != 0 ? SE::ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                         : box.CablingNotRecommended()
                             ? SE::ATTR_VALUE_MULTI_DOMAIN_STATUS_CABLING_NOT_RECOMMENDED
                             : SE::ATTR_VALUE_MULTI_DOMAIN_STATUS_OK);
    }
    // The same flag picks long connector names or port names for the port text and for each path
    // map.
    const bool longNames = controller.IsAttributeTrue(AC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED);
    PublishValue(enclosure, SE::ATTR_NAME_PORT, box.PortText(longNames));
    SetEnclosureBoxIndex(enclosure, boxIndex);
    // Product, vendor and firmware are set only when the answer marks its inquiry data valid;
    // productId was read before the box check but is used only here.
    if (box.InquiryValid()) {
        SetEnclosureText(enclosure, SE::ATTR_NAME_PRODUCT_ID, productId);
        SetEnclosureText(enclosure, SE::ATTR_NAME_VENDOR_ID, box.VendorId());
        SetEnclosureText(enclosure, SE::ATTR_NAME_FIRMWARE_REVISION, box.FirmwareRevision());
    }
    // Path maps are published only when the controller has dual domain enabled.
    if (controller.IsAttributeTrue(AC::ATTR_NAME_DUAL_DOMAIN_ENABLED)) {
        // A list's text joins its maps' empty texts, so one path reads empty
        // and is left out.
        PublishValue(enclosure, SE::ATTR_NAME_MULTI_DOMAIN_PATHS,
                     Core::AttributeValue(EnclosurePathList(box, longNames)));
    }
    // Backplane details are taken from the same raw answer buffer, with the controller pointer.
    PublishSEPBackplaneInfo(enclosure, command.dataBuffer, controllerPtr);
    // Taking the match off stale keeps the end of the visit from unpublishing an enclosure it just
    // found; at most one entry is removed per box.
    for (auto it = stale.Begin(); it != stale.End(); ++it) {
        if (made->IsSameDevice(**it)) {
            stale.erase(it);
            break;
        }
    }
    // The marketing name is set before publishing, so it is part of what the tree receives.
    SetEnclosureMarketingName(made);
    Core::DevicePublisher::PublishDevice(controller, made);
    // An enclosure found again is the device already in the tree, refreshed
    // from the new one; a refresh only adds and replaces, so the statuses it
    // no longer reports are taken off here.
    const std::pair<const std::string*, const char*> reported[] = {
        {&status.fan, SE::ATTR_NAME_FAN_STATUS},
        {&status.power, SE::ATTR_NAME_POWER_SUPPLY_STATUS},
        {&status.temperature, SE::ATTR_NAME_TEMPERATURE_STATUS}};
    // The device the tree now holds is looked up among the controller's direct children; it may be
    // the earlier device refreshed rather than the one just made.
    for (auto it = controller.ChildrenBegin(); it != controller.ChildrenEnd(); ++it) {
        if (made->IsSameDevice(**it)) {
            for (const auto& field : reported) {
                if (field.first->empty())
                    (*it)->RemoveAttribute(field.second);
            }
            break;
        }
    }
    // true also covers a box folded into an earlier enclosure, so each answering box index counts
    // once toward boxCount.
    return true;
}

Core::OperationReturn DiscoverStorageEnclosure::visit(Schema::ArrayController& device) {
    Core::OperationReturn result;
    const Common::shared_ptr<Core::Device> controller = device.GetSharedThis();
    Core::DeviceFinder finder(controller);
    finder.AddCriterion(QM::ATTR_NAME_TYPE,
                        Core::AttributeValue(SE::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE));
    // Every enclosure already below the controller starts as stale; each one matched by a box is
    // taken off the list.
    Core::DeviceList stale = finder.FindAll(Core::DeviceFinder::DIRECTION_DOWN);

    BMICDevice& bmic = device;
    SenseIdentifyController identify;
    // If identify fails, no box is probed and every enclosure still on the stale list is
    // unpublished; result carries what ExecuteCommand set.
    if (ExecuteCommand(identify, bmic, result)) {
        // Example: a count of 2 with boxes answering at indexes 0 and 3 stops after index 3; a
        // count of 0 probes nothing.
        const unsigned boxCount = AnswerView(identify.dataBuffer).U8(kEnclosureBoxCountByte);
        if (boxCount != 0) {
            // The identity count restarts before the first box of this visit.
            Schema::StorageEnclosure::StartIdentityCount();
            // seen lasts the whole visit, so a serial met at one index folds a later index's
            // answer into that enclosure.
            IdentityList seen;
            unsigned found = 0;
            for (unsigned index = 0; index < kEnclosureMaxBoxIndexes && found < boxCount; ++index) {
                // Only cage 0 is probed.
                if (DiscoverBox(device, bmic, static_cast<unsigned char>(index), 0, seen, stale,
                                controller))
                    ++found;
            }
        }
    }
    // Anything still stale was not matched by any probe this time and is taken out of the tree.
    for (const Common::shared_ptr<Core::Device>& gone : stale)
        Core::DevicePublisher::UnpublishDevice(device, gone);
    return result;
}

namespace {

namespace EnclosureSepNames = Interface::ZivozudIzo::SEP;

// Compared with each address's parent SAS text, and with the part of an expander key after its two
// phy characters.
constexpr const char* kEnclosureNoParentSas = "0000000000000000";
// Timeout set only on the serial-number command; the inquiry command keeps its own.
constexpr std::uint32_t kEnclosureSepTimeout = 15;

std::string EnclosurePortKey(std::uint8_t phy, const std::string& sasAddress) {
    // The phy as hex, then the address; DiscoverBehindAdapter drops the first two characters to
    // compare the address part, so the phy part is taken as two characters.
    return Common::ByteToHexString(phy) + sasAddress;
}

// The unit serial number of the SEP; byte 3 counts the characters from byte
// 4, never past the buffer. Empty when the page cannot be read.
std::string ReadEnclosureSepSerial(SCSIDevice& scsi) {
    // With the 4-byte header, 255 bytes leave at most 251 characters; the zero fill keeps
    // unwritten bytes defined.
    std::uint8_t page[255] = {};
    VPDPage80 command(page);
    command.SetBypassCache(true);
    command.SetTimeout(kEnclosureSepTimeout);
    if (!command.Execute(scsi))
        return std::string();
    // Example: a length byte of 12 yields bytes 4 to 15, and a length of 255 is clamped to 251.
    std::size_t count = page[3];
    if (count > sizeof page - 4)
        count = sizeof page - 4;
    return Common::Trim(std::string(reinterpret_cast<const char*>(page + 4), count));
}

} // namespace

void DiscoverStorageEnclosure::DiscoverBelowExpander(Schema::HostBusAdapter& adapter,
                                                     HbaTopology& topology, const std::string& key,
                                                     unsigned depth,
                                                     std::vector<std::string>& path) {
    // path holds the keys on the way down from the root; meeting one again would repeat the walk
    // forever, so it stops there.
    for (auto it = path.begin(); it != path.end(); ++it)
        if (*it == key)
            return;
    Common::list<std::string> devices;
    // The list is copied out of the map.
    const auto found = topology.attached.Find(key);
    if (found != topology.attached.End())
        devices = found->second;
    Common::list<std::string> drives;
    Common::shared_ptr<Core::Device> enclosure;
    // Drives are gathered for the enclosure, SEPs make it, and any other kind is ignored.
    for (auto it = devices.Begin(); it != devices.End(); ++it) {
        const std::uint8_t kind = Interface::SysMod::GetDeviceType(*it);
        if (kind == Interface::SysMod::kDeviceTypePhysicalDrive) {
            drives.push_back(*it);
            continue;
        }
        if (kind != Interface::SysMod::kDeviceTypeSep)
            continue;
        const std::string sas = Interface::SysMod::GetProtocolAddress(*it);
        const Common::shared_ptr<Core::Device> sep(new Schema::SEP(*it, true, sas));
        auto& sepScsi = static_cast<ConcreteSCSIDevice&>(static_cast<Schema::SEP&>(*sep));
        std::uint8_t inquiry[96] = {};
        SCSIIdentify standard(inquiry, sizeof inquiry);
        standard.SetBypassCache(true);
        // A SEP that does not answer the inquiry makes no enclosure, but drives under the same key
        // are still gathered.
        if (!standard.Execute(sepScsi))
            continue;
        // As in the standard SCSI inquiry layout, bytes 32 to 35 hold the revision and bytes 16 to
        // 31 the product; the product keeps its padding.
        const std::string revision =
            Common::TrimRight(std::string(reinterpret_cast<const char*>(inquiry + 32), 4));
        const std::string product(reinterpret_cast<const char*>(inquiry + 16), 16);
        // The depth below the adapter serves as the box number: a root expander is 1, its children
        // 2.
        PublishTextValue(*sep, EnclosureSepNames::ATTR_NAME_BOX, Common::ToString(depth));
        PublishTextValue(
            *sep, SE::ATTR_NAME_PORT,
            Common::ToString(static_cast<unsigned>(Interface::SysMod::GetPhyIdentifier(*it))));
        PublishTextValue(*sep, EnclosureSepNames::ATTR_NAME_WWID, sas);
        PublishTextValue(*sep, EnclosureSepNames::ATTR_NAME_FIRMWARE_REVISION, revision);
        PublishTextValue(*sep, EnclosureSepNames::ATTR_NAME_PRODUCT_ID, product);
        const std::string serial = ReadEnclosureSepSerial(sepScsi);
        // The serial is device text: an argument, never the format.
        Common::DebugLog::Printf(Common::DebugLog::OsDiscovery,
                                 "CSMI Enclosure Found. Index: %d, SN: %s", static_cast<int>(depth),
                                 serial.c_str());
        // Here the identity is the SEP's SAS address rather than serial plus box, and the depth is
        // cut to its low byte.
        auto* made =
            new Schema::StorageEnclosure(static_cast<unsigned char>(depth & 0xFF), serial, sas);
        enclosure = Common::shared_ptr<Core::Device>(made);
        made->SetSEP(sep);
        PublishTextValue(*enclosure, SE::ATTR_NAME_FIRMWARE_REVISION, revision);
        PublishTextValue(*enclosure, SE::ATTR_NAME_PRODUCT_ID, product);
    }
    if (enclosure) {
        auto& made = static_cast<Schema::StorageEnclosure&>(*enclosure);
        // enclosureDrives is keyed by identity and lasts the whole walk, so drives met under
        // another key for the same identity are merged without duplicates.
        Common::list<std::string>& known = topology.enclosureDrives[made.GetIdentity()];
        for (auto it = drives.Begin(); it != drives.End(); ++it)
            if (std::find(known.Begin(), known.End(), *it) == known.End())
                known.push_back(*it);
        made.SetDriveAddresses(known);
        SetEnclosureMarketingName(enclosure);
        Core::DevicePublisher::PublishDevice(adapter, enclosure);
    }
    // An expander with no child expanders ends the walk here.
    const auto below = topology.childExpanders.Find(key);
    if (below == topology.childExpanders.End())
        return;
    // The children are copied, and the key is on path only while they are walked, so siblings are
    // never taken as ancestors.
    const Common::list<std::string> children = below->second;
    path.push_back(key);
    for (auto it = children.Begin(); it != children.End(); ++it)
        DiscoverBelowExpander(adapter, topology, *it, depth + 1, path);
    path.pop_back();
}

Core::OperationReturn DiscoverStorageEnclosure::visit(Schema::HostBusAdapter& device) {
    // Identities are counted afresh for each adapter visit.
    Schema::StorageEnclosure::StartIdentityCount();
    // Every address in the adapter's map is passed on, and DiscoverBehindAdapter sorts them.
    Interface::SysMod::AddressMap map(static_cast<ConcreteSCSIDevice&>(device).GetAddress());
    Common::list<std::string> all;
    for (auto it = map.AllBegin(); it != map.AllEnd(); ++it)
        all.push_back(*it);
    DiscoverBehindAdapter(device, all);
    // Success is returned however many enclosures were found.
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

void DiscoverStorageEnclosure::DiscoverBehindAdapter(Schema::HostBusAdapter& adapter,
                                                     const Common::list<std::string>& addresses) {
    namespace Sys = Interface::SysMod;
    HbaTopology topology;
    // One pass builds two maps: childExpanders from a parent port key to its child expanders'
    // keys, and attached from a key to the addresses found there.
    for (auto it = addresses.Begin(); it != addresses.End(); ++it) {
        const std::uint8_t kind = Sys::GetDeviceType(*it);
        const std::string parentSas = Sys::GetParentSASAddress(*it);
        const std::string parentKey = EnclosurePortKey(Sys::GetParentPhyIdentifier(*it), parentSas);
        const bool underParent = parentSas != kEnclosureNoParentSas;
        if (kind == Sys::kDeviceTypeExpander) {
            const std::string own =
                EnclosurePortKey(Sys::GetPhyIdentifier(*it), Sys::GetProtocolAddress(*it));
            topology.childExpanders[parentKey].push_back(own);
            // An expander also files itself under its own key, so the walk meets its address there
            // and skips it, since it is neither drive nor SEP.
            topology.attached[own].push_back(*it);
        } else if (underParent &&
                   (kind == Sys::kDeviceTypePhysicalDrive || kind == Sys::kDeviceTypeSep)) {
            topology.attached[parentKey].push_back(*it);
        }
    }
    for (auto it = topology.childExpanders.begin(); it != topology.childExpanders.end(); ++it) {
        // Roots are the expanders under a key whose part after the two phy characters is
        // kEnclosureNoParentSas; keys shorter than two characters are skipped before substr is
        // called.
        if (it->first.size() < 2 || it->first.substr(2) != kEnclosureNoParentSas)
            continue;
        // Each root starts at depth 1 with a fresh path.
        const Common::list<std::string> roots = it->second;
        for (auto root = roots.Begin(); root != roots.End(); ++root) {
            std::vector<std::string> path;
            DiscoverBelowExpander(adapter, topology, *root, 1, path);
        }
    }
}

std::string DiscoverStorageEnclosure::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_STORAGE_ENCLOSURES;
}

int DiscoverStorageEnclosure::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverStorageEnclosure::pFilterImpl() {
    class DiscoverStorageEnclosureFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // Array controllers are judged by a chain of the controller-status check and then an
            // OFA status check given 0.
            if (device->HasAttributeValue(QM::ATTR_NAME_TYPE,
                                          AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
                return FilterChain(device)
                    .Then<FilterControllerStatusNoEncryptionLockoutCheck>()
                    .Then([] { return FilterOFAStatus(0); })
                    .Result();
            }
            Core::FilterReturn result;
            // Any other device is marked not applicable unless it is an HBA whose adapter type is
            // CSMI; such HBAs get a default result.
            if (!device->HasAttributeValue(QM::ATTR_NAME_TYPE, HB::ATTR_VALUE_TYPE_HBA) ||
                !device->HasAttributeValue(HB::ATTR_NAME_ADAPTER_TYPE,
                                           HB::ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA))
                result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverStorageEnclosureFilter());
}

} // namespace Operations
