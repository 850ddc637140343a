// Where the drive sits and how it is reached: the port mode of the
// connectors that lead to it, its port, box and bay, the redundant paths of
// a dual-domain drive, the controller that created its configuration, and
// whether it is the controller's boot volume.

#include <cstdint>
#include <string>
#include <typeinfo>

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveidentify.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveris.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/port.h"

namespace Operations {

namespace {

namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PO = Interface::ZivozudIzo::Port;
namespace QM = Interface::QUORMod;
namespace ID = PhysicalDriveIdentify;

// Number of path slots in the record. The alternate connector, alternate box and long name arrays
// each hold this many entries, and the path masks are scanned over this many bits.
constexpr unsigned kPaths = 8;
constexpr unsigned kNamedPaths = 4; // the paths with a text of their own
// Long names lie back to back, so name i starts at kLongConnectorNames + 8 × i.
constexpr std::size_t kLongNameWidth = 8;

// The port-mode names by the record's mode byte, 3 and above unknown.
const char* const* PortModeNames() {
    // Indexes 0 to 2 match the mode byte values 0 to 2. Index 3 is the fallback used for any
    // larger byte.
    static const char* const names[4] = {
        PD::ATTR_VALUE_PORT_MODE_RAVELIN,
        PD::ATTR_VALUE_PORT_MODE_HBA,
        PD::ATTR_VALUE_PORT_MODE_MIXED,
        PD::ATTR_VALUE_PORT_MODE_UNKNOWN,
    };
    return names;
}

// Port devices are told apart by their class first: a look at the
// attributes, or a cast, of every sibling drive would cost more than the
// rest of the read.
bool IsPort(Core::Device& device, const std::string& number) {
    // The typeid test requires an exact Schema::Port, so an object of a class derived from it does
    // not match. Attribute lookups run only after it passes.
    return typeid(device) == typeid(Schema::Port) &&
           device.HasAttributeValue(QM::ATTR_NAME_TYPE, PO::ATTR_VALUE_TYPE_PORT) &&
           device.HasAttributeValue(PO::ATTR_NAME_PORT_CONNECTION_NUMBER, number);
}

// The port of that connection number below the controller. Ports are the
// controller's children, so those are looked at first; the deeper search
// leaves out the drives' subtrees, so that a refresh of every drive does
// not walk every other drive once per phy.
Common::shared_ptr<Core::Device> FindPort(const Common::shared_ptr<Core::Device>& controller,
                                          const std::string& number) {
    // The first pass looks at direct children only.
    for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
        if (*it && IsPort(**it, number)) {
            return *it;
        }
    }
    // The second pass searches below each child that is not a drive, in order, and returns the
    // first match.
    for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
        if (!*it) {
            continue;
        }
        const Core::Device& child = **it;
        if (typeid(child) == typeid(Schema::PhysicalDrive)) {
            continue;
        }
        Core::DeviceFinder finder(*it);
        finder.AddCriterion(QM::ATTR_NAME_TYPE, Core::AttributeValue(PO::ATTR_VALUE_TYPE_PORT));
        finder.AddCriterion(PO::ATTR_NAME_PORT_CONNECTION_NUMBER, Core::AttributeValue(number));
        Common::shared_ptr<Core::Device> found =
            finder.FindFirst(Core::DeviceFinder::DIRECTION_DOWN);
        if (found) {
            return found;
        }
    }
    return Common::shared_ptr<Core::Device>();
}

std::string TrimmedText(const AnswerView& id, std::size_t at, std::size_t width) {
    return Common::Trim(id.Text(at, width));
}

// The cast widens the byte so that it prints as a number rather than a character.
std::string Decimal(std::uint8_t value) {
    return Common::ToString(static_cast<unsigned int>(value));
}

bool DeviceSays(const Common::shared_ptr<Core::Device>& device, const std::string& name) {
    return device && device->IsAttributeTrue(name);
}

} // namespace

// Runs only when the array controller supports HBA mixed mode. After the drive's port mode and its
// four connector phys are published, each phy other than FFh is looked up as a controller port.
// That port's mode, pending mode and boot flag are folded into the summary attributes.
void PublishDrivePortMode(PhysicalDriveVisit& visit) {
    const Common::shared_ptr<Core::Device>& a = visit.arrayController;
    if (!a || !a->HasAttributeValue(AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED,
                                    AC::ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE)) {
        return;
    }
    Schema::PhysicalDrive& d = visit.drive;
    const AnswerView id = visit.Identify();
    const std::uint8_t modeByte = id.U8(ID::kPortMode);
    // Any mode byte of 3 or more maps to the unknown name: 7 gives index 3.
    const unsigned m = modeByte < 3 ? modeByte : 3;
    const char* const* names = PortModeNames();
    PublishValue(d, PD::ATTR_NAME_PORT_MODE, names[m]);
    const char* const phyNames[] = {
        PD::ATTR_NAME_DRIVE_CONNECTOR_PHY0, PD::ATTR_NAME_DRIVE_CONNECTOR_PHY1,
        PD::ATTR_NAME_DRIVE_CONNECTOR_PHY2, PD::ATTR_NAME_DRIVE_CONNECTOR_PHY3};
    bool match = true, anyHba = false, anyPending = false, onBoot = false;
    unsigned count = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const std::uint8_t phy = id.U8(ID::kConnectorPhys + i);
        PublishValue(d, phyNames[i], Core::AttributeValue(static_cast<unsigned char>(phy)));
        if (phy == 0xFF) {
            continue;
        }
        // The count includes phys whose port was not found.
        ++count;
        const Common::shared_ptr<Core::Device> port = FindPort(a, Decimal(phy));
        if (!port) {
            continue;
        }
        const std::string pm = port->HasAttribute(PO::ATTR_NAME_PORT_MODE)
                                   ? port->GetAttribute(PO::ATTR_NAME_PORT_MODE)
                                   : std::string();
        // With an unknown drive mode no port can cause a mismatch. A port without a mode attribute
        // compares as an empty string and so mismatches a known mode.
        if (m < 3 && pm != names[m]) {
            match = false;
        }
        anyHba = anyHba || pm == PO::ATTR_VALUE_PORT_MODE_HBA;
        anyPending = anyPending || port->HasAttributeValue(PO::ATTR_NAME_PENDING_PORT_MODE,
                                                           PO::ATTR_VALUE_PENDING_PORT_MODE_HBA);
        onBoot = onBoot || port->IsAttributeTrue(PO::ATTR_NAME_PORT_IS_BOOT_CONNECTOR);
    }
    PublishYesNo(d, PD::ATTR_NAME_DRIVE_PORTS_MATCH, match);
    // HBA mode takes precedence over pending HBA. With neither, the drive type is left as it was.
    if (anyHba) {
        PublishValue(d, PD::ATTR_NAME_DRIVE_TYPE, PD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE);
    } else if (anyPending) {
        PublishValue(d, PD::ATTR_NAME_DRIVE_TYPE, PD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING);
    }
    PublishYesNo(d, PD::ATTR_NAME_DRIVE_ON_BOOT_CONNECTOR, onBoot);
    // Two or more phys other than FFh mark the drive as dual domain.
    PublishYesNo(d, PD::ATTR_NAME_DRIVE_CONNECTOR_DUAL_DOMAIN, count >= 2);
}

void PublishDriveLocation(PhysicalDriveVisit& visit) {
    Schema::PhysicalDrive& d = visit.drive;
    const AnswerView id = visit.Identify();
    std::string name;
    if (DeviceSays(visit.parentController, AC::ATTR_NAME_LONG_BOX_CONNECTOR_NAME_SUPPORTED)) {
        name = TrimmedText(id, ID::kLongBoxConnector, kLongNameWidth);
    } else if (DeviceSays(visit.parentController, AC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED)) {
        // Eight long names follow one another; an active path beyond them
        // has none.
        const std::uint8_t active = id.U8(ID::kActivePath);
        // An active path of 8 or more would index past the eight long names, so the two-character
        // name is used instead.
        if (active < kPaths) {
            name =
                TrimmedText(id, ID::kLongConnectorNames + kLongNameWidth * active, kLongNameWidth);
        }
    }
    if (name.empty()) {
        name = id.Text(ID::kConnectorName, 2);
    }
    PublishValue(d, PD::ATTR_NAME_PORT,
                 name == "??" ? std::string(PD::ATTR_VALUE_PORT_UNKNOWN) : name);
    const std::uint8_t box = id.U8(ID::kBox);
    const std::uint8_t bay = id.U8(ID::kBay);
    PublishValue(d, PD::ATTR_NAME_BOX,
                 box == 0xFF ? std::string(PD::ATTR_VALUE_BOX_UNKNOWN) : Decimal(box));
    PublishValue(d, PD::ATTR_NAME_BAY,
                 bay == 0xFF ? std::string(PD::ATTR_VALUE_BAY_UNKNOWN) : Decimal(bay));
}

// Runs only when the controller below supports multipath. Each present path gets a map of port,
// box, bay, status and active flag. The active path's map goes first in the published list and the
// others follow in bit order.
void ReadMultiDomainPaths(PhysicalDriveVisit& visit) {
    if (!visit.ControllerBelowPSays(AC::ATTR_NAME_MULTI_PATH_SUPPORTED)) {
        return;
    }
    Schema::PhysicalDrive& d = visit.drive;
    const AnswerView id = visit.Identify();
    const std::uint8_t paths = id.U8(ID::kPathsPresent);
    const std::uint8_t failed = id.U8(ID::kPathsFailed);
    const std::uint8_t active = id.U8(ID::kActivePath);
    // A path counts when its bit is set in either mask: present 0x01 and failed 0x02 give 0x03, so
    // paths 0 and 1 are listed, the second with a path-failure status.
    const unsigned present = paths | failed;
    const bool longNames =
        DeviceSays(visit.parentController, AC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED);
    const std::string bay = Decimal(id.U8(ID::kBay));

    Core::AttributeValue::List activeList;
    Core::AttributeValue::List otherList;
    unsigned total = 0;
    for (unsigned i = 0; i < kPaths; ++i) {
        if (!(present >> i & 1u)) {
            continue;
        }
        ++total;
        Core::AttributeValue::Map path;
        path[PD::ATTR_NAME_PORT] =
            longNames
                ? TrimmedText(id, ID::kLongConnectorNames + kLongNameWidth * i, kLongNameWidth)
                : TrimmedText(id, ID::kAlternateConnectors + 2 * i, 2);
        path[PD::ATTR_NAME_BOX] = Decimal(id.U8(ID::kAlternateBoxes + i));
        // Every path carries the drive's own bay; only the connector and the box differ between
        // paths.
        path[PD::ATTR_NAME_BAY] = bay;
        path[PD::ATTR_NAME_MULTI_DOMAIN_STATUS] =
            (failed >> i & 1u) ? PD::ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                               : PD::ATTR_VALUE_MULTI_DOMAIN_STATUS_OK;
        path[PD::ATTR_NAME_IS_PATH_ACTIVE] =
            i == active ? PD::ATTR_VALUE_IS_PATH_ACTIVE_TRUE : PD::ATTR_VALUE_IS_PATH_ACTIVE_FALSE;
        (i == active ? activeList : otherList).PushBack(Core::AttributeValue(path));
    }
    for (const Core::AttributeValue& other : otherList) {
        activeList.PushBack(other);
    }
    // A list's text may read empty although it holds a path: it is stored
    // whenever it holds one.
    if (activeList.begin() != activeList.end()) {
        Core::AttributePublisher::PublishNonEmpty(
            d, Core::Attribute(PD::ATTR_NAME_MULTI_DOMAIN_PATHS, Core::AttributeValue(activeList)),
            true);
    }
    // The active path and the total are published even when no path was found. The total counts
    // paths from both masks.
    PublishValue(d, PD::ATTR_NAME_MULTI_DOMAIN_PATH_ACTIVE_PATH,
                 Core::AttributeValue(static_cast<unsigned char>(active)));
    PublishValue(d, PD::ATTR_NAME_MULTI_DOMAIN_PATH_TOTAL_PATHS,
                 Core::AttributeValue(static_cast<unsigned char>(total)));
    const char* const pathNames[kNamedPaths] = {
        PD::ATTR_NAME_MULTI_DOMAIN_PATH_0, PD::ATTR_NAME_MULTI_DOMAIN_PATH_1,
        PD::ATTR_NAME_MULTI_DOMAIN_PATH_2, PD::ATTR_NAME_MULTI_DOMAIN_PATH_3};
    // Only the first four paths get attributes of their own, and only when set in the present
    // mask, so a path that is only in the failed mask gets none. The text is connector:box:bay and
    // always uses the two-character connector name.
    for (unsigned k = 0; k < kNamedPaths; ++k) {
        if (paths >> k & 1u) {
            PublishValue(d, pathNames[k],
                         id.Text(ID::kAlternateConnectors + 2 * k, 2) + ":" +
                             Decimal(id.U8(ID::kAlternateBoxes + k)) + ":" + bay);
        }
    }
}

// An overall status is published only when some path is present; any failed bit reports a path
// failure.
void PublishMultiDomainStatus(PhysicalDriveVisit& visit) {
    const AnswerView id = visit.Identify();
    if (id.U8(ID::kPathsPresent) == 0) {
        return;
    }
    PublishValue(visit.drive, PD::ATTR_NAME_MULTI_DOMAIN_STATUS,
                 id.U8(ID::kPathsFailed) != 0 ? PD::ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                                              : PD::ATTR_VALUE_MULTI_DOMAIN_STATUS_OK);
}

// Gated by the READ_PDRIVE_CONTROLLER_INFO capability. When the drive's reserved information area
// is valid, the creating controller's serial number and the drive's box, bay and index there are
// published, the last three each stored as a byte.
void ReadCreatingController(PhysicalDriveVisit& visit) {
    if (!IsCapabilityMaskOn(CapabilityMask::READ_PDRIVE_CONTROLLER_INFO)) {
        return;
    }
    Schema::PhysicalDrive& d = visit.drive;
    const char* const creating[] = {PD::ATTR_NAME_CREATING_CONTROLLER_SERIAL_NUMBER,
                                    PD::ATTR_NAME_CREATING_CONTROLLER_DRIVE_BOX,
                                    PD::ATTR_NAME_CREATING_CONTROLLER_DRIVE_BAY,
                                    PD::ATTR_NAME_CREATING_CONTROLLER_DRIVE_INDEX};
    const PhysicalDriveRIS ris(d);
    if (!ris.IsValid()) {
        // An invalid area names no creating controller, also not the one an
        // earlier read found.
        for (const char* name : creating) {
            d.RemoveAttribute(name);
        }
        PublishYesNo(d, PD::ATTR_NAME_RIS_VALID, false);
        return;
    }
    PublishValue(d, creating[0], ris.GetCreatingControllerSerialNumber());
    PublishValue(d, creating[1],
                 Core::AttributeValue(static_cast<unsigned char>(ris.GetDriveBox())));
    PublishValue(d, creating[2],
                 Core::AttributeValue(static_cast<unsigned char>(ris.GetDriveBay())));
    PublishValue(d, creating[3],
                 Core::AttributeValue(static_cast<unsigned char>(ris.GetDriveIndex())));
    PublishYesNo(d, PD::ATTR_NAME_RIS_VALID, true);
}

// Marks the drive as a boot target when its long unique id equals the controller's primary or
// secondary boot volume text. The controller's primary attribute and the drive's long id must both
// exist, even for a secondary match. A drive that matches neither is left without the attribute
// rather than given a false value.
void PublishBootTarget(PhysicalDriveVisit& visit) {
    const Common::shared_ptr<Core::Device>& a = visit.arrayController;
    Schema::PhysicalDrive& d = visit.drive;
    if (!a || !a->HasAttribute(AC::ATTR_NAME_BOOT_VOLUME_PRIMARY) ||
        !d.HasAttribute(PD::ATTR_NAME_DRIVE_UNIQUE_ID_LONG)) {
        return;
    }
    const std::string unique = d.GetAttribute(PD::ATTR_NAME_DRIVE_UNIQUE_ID_LONG);
    const bool secondary = a->HasAttribute(AC::ATTR_NAME_BOOT_VOLUME_SECONDARY) &&
                           a->GetAttribute(AC::ATTR_NAME_BOOT_VOLUME_SECONDARY) == unique;
    if (a->GetAttribute(AC::ATTR_NAME_BOOT_VOLUME_PRIMARY) == unique || secondary) {
        PublishValue(d, PD::ATTR_NAME_BOOT_TARGET, PD::ATTR_VALUE_BOOT_TARGET_TRUE);
    }
}

} // namespace Operations
