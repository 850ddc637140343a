/*
 * Models a tree of storage devices in which each node holds an id and a StorageApiInterface
 * pointer and reads every attribute through it. Nodes link as children, with a single parent, or
 * as associates. A node's kind is looked up anew from its type attribute on each call, and status,
 * firmware, descriptions and detail blocks are chosen by that kind, several of them from tables of
 * interface member pointers. link fills in parent and controllerNode as nodes join, so the
 * controller a node reports depends on the order of linking, and the walks that dismantle or
 * delete a tree must start at the root.
 */
#include "os_common/hal/deviceBase.h"

#include <cctype>
#include <cstring>
#include <sstream>
#include <vector>

#include "os_common/generic/stringUtils.h"
#include "os_common/hal/deviceFinder.h"

namespace hal {

namespace {

using Identifier = std::string StorageApiInterface::*;

// AttrType values in the order they are tested; the first equal one decides.
struct KindRow {
    // A pointer to a std::string member of StorageApiInterface: each row names which of the
    // interface's strings to use, and a live interface is read through it with ->* or .*.
    Identifier type;
    std::int32_t kind;
};

// getDeviceType scans this top to bottom and returns the kind of the first identifier whose value
// equals the node's type attribute; two rows lead to GenericHba.
const KindRow kindOrder[] = {
    {&StorageApiInterface::HbaAttrNameType, DeviceBase::GenericHba},
    {&StorageApiInterface::HbaAttrAdapterTypeValueGeneric, DeviceBase::GenericHba},
    {&StorageApiInterface::HbaAttrAdapterTypeValueCsmi, DeviceBase::CsmiHba},
    {&StorageApiInterface::HbaAttrAdapterTypeValueNVMe, DeviceBase::NvmeHba},
    {&StorageApiInterface::CtrlAttrNameType, DeviceBase::Controller},
    {&StorageApiInterface::ExpanderAttrNameType, DeviceBase::Expander},
    {&StorageApiInterface::EnclosureAttrNameType, DeviceBase::Enclosure},
    {&StorageApiInterface::DriveCageAttrNameType, DeviceBase::DriveCage},
    {&StorageApiInterface::PhysicalDriveAttrNameType, DeviceBase::PhysicalDrive},
    {&StorageApiInterface::SEPAttrNameType, DeviceBase::Sep},
    {&StorageApiInterface::NonRavelinDriveAttrNameType, DeviceBase::NonArrayPhysicalDrive},
    {&StorageApiInterface::PhysicalDrive4knAttrNameType, DeviceBase::PhysicalDrive4K},
    {&StorageApiInterface::ArrayAttrNameType, DeviceBase::Array},
    {&StorageApiInterface::LunAttrNameType, DeviceBase::LogicalDrive},
    {&StorageApiInterface::MirrorGroupAttrNameType, DeviceBase::MirrorGroup},
    {&StorageApiInterface::ParityGroupAttrNameType, DeviceBase::ParityGroup},
    {&StorageApiInterface::PortAttrNameType, DeviceBase::Port},
};

// The three drive kinds share the physical drive attributes in every lookup below.
bool isDriveKind(std::int32_t kind) {
    return kind == DeviceBase::PhysicalDrive || kind == DeviceBase::PhysicalDrive4K ||
           kind == DeviceBase::NonArrayPhysicalDrive;
}

// The three adapter kinds; with Controller, these are the kinds isControllerKind accepts.
bool isHbaKind(std::int32_t kind) {
    return kind == DeviceBase::GenericHba || kind == DeviceBase::CsmiHba ||
           kind == DeviceBase::NvmeHba;
}

// Per kind: the status attribute and its good values.
struct StatusRow {
    std::int32_t kind;
    Identifier status;
    Identifier good;
    // Null when one value alone counts as good; the drive rows also accept predictive failure.
    Identifier alsoGood;
};

// Every kind of kindOrder has a row except Controller, MirrorGroup, ParityGroup and Port, which
// getStatus settles before it scans this table.
const StatusRow statusRows[] = {
    {DeviceBase::Expander, &StorageApiInterface::ExpanderAttrStatus,
     &StorageApiInterface::ExpanderAttrStatusValueOk, nullptr},
    {DeviceBase::Sep, &StorageApiInterface::SEPAttrStatus,
     &StorageApiInterface::SEPAttrStatusValueOk, nullptr},
    {DeviceBase::Enclosure, &StorageApiInterface::EnclosureAttrStatus,
     &StorageApiInterface::EnclosureAttrStatusValueOk, nullptr},
    {DeviceBase::PhysicalDrive, &StorageApiInterface::PhysicalDriveAttrStatus,
     &StorageApiInterface::PhysicalDriveAttrStatusValueOk,
     &StorageApiInterface::PhysicalDriveAttrStatusValuePredictiveFailure},
    {DeviceBase::PhysicalDrive4K, &StorageApiInterface::PhysicalDriveAttrStatus,
     &StorageApiInterface::PhysicalDriveAttrStatusValueOk,
     &StorageApiInterface::PhysicalDriveAttrStatusValuePredictiveFailure},
    {DeviceBase::NonArrayPhysicalDrive, &StorageApiInterface::PhysicalDriveAttrStatus,
     &StorageApiInterface::PhysicalDriveAttrStatusValueOk,
     &StorageApiInterface::PhysicalDriveAttrStatusValuePredictiveFailure},
    {DeviceBase::DriveCage, &StorageApiInterface::DriveCageAttrStatus,
     &StorageApiInterface::DriveCageAttrStatusValueOk, nullptr},
    {DeviceBase::GenericHba, &StorageApiInterface::HbaAttrStatus,
     &StorageApiInterface::HbaAttrStatusValueOk, nullptr},
    {DeviceBase::CsmiHba, &StorageApiInterface::HbaAttrStatus,
     &StorageApiInterface::HbaAttrStatusValueOk, nullptr},
    {DeviceBase::NvmeHba, &StorageApiInterface::HbaAttrStatus,
     &StorageApiInterface::HbaAttrStatusValueOk, nullptr},
    {DeviceBase::Array, &StorageApiInterface::ArrayAttrStatus,
     &StorageApiInterface::ArrayAttrStatusValueOk, nullptr},
    {DeviceBase::LogicalDrive, &StorageApiInterface::LunAttrStatus,
     &StorageApiInterface::LunAttrStatusValueOk, nullptr},
};

// One labelled line of a detail block: the node's id when the identifier is
// null, else the identifier's value.
struct DetailRow {
    const char* label;
    // Null in the first row of each table below, so every block starts with the node's id.
    Identifier value;
};

const DetailRow expanderRows[] = {
    {"\tID:            ", nullptr},
    {"\tBox:           ", &StorageApiInterface::ExpanderAttrBox},
    {"\tPort:          ", &StorageApiInterface::ExpanderAttrPort},
    {"\tVendor:        ", &StorageApiInterface::ExpanderAttrVendor},
    {"\tFirmware:      ", &StorageApiInterface::ExpanderAttrFirmware},
    {"\tStatus:        ", &StorageApiInterface::ExpanderAttrStatus},
};

const DetailRow sepRows[] = {
    {"\tID:       ", nullptr},
    {"\tBox:      ", &StorageApiInterface::SEPAttrBox},
    {"\tPort:     ", &StorageApiInterface::SEPAttrPort},
    {"\tDevice:   ", &StorageApiInterface::SEPAttrNumber},
    {"\tModel:    ", &StorageApiInterface::SEPAttrMarketName},
    {"\tType:     ", &StorageApiInterface::SEPAttrType},
    {"\tProduct:  ", &StorageApiInterface::SEPAttrProduct},
    {"\tVendor:   ", &StorageApiInterface::SEPAttrVendor},
    {"\tFirmware: ", &StorageApiInterface::SEPAttrFirmware},
    {"\tWWID:     ", &StorageApiInterface::SEPAttrWWID},
    {"\tStatus:   ", &StorageApiInterface::SEPAttrStatus},
};

const DetailRow enclosureRows[] = {
    {"\tID:            ", nullptr},
    {"\tBox:           ", &StorageApiInterface::EnclosureAttrBox},
    {"\tPort:          ", &StorageApiInterface::EnclosureAttrPort},
    {"\tModel:         ", &StorageApiInterface::EnclosureAttrMarketName},
    {"\tProduct:       ", &StorageApiInterface::EnclosureAttrProduct},
    {"\tVendor:        ", &StorageApiInterface::EnclosureAttrVendor},
    {"\tFirmware:      ", &StorageApiInterface::EnclosureAttrFirmware},
    {"\tSerial Number: ", &StorageApiInterface::EnclosureAttrSerialNumber},
    {"\tLocation:      ", &StorageApiInterface::EnclosureAttrLocation},
    {"\tStatus:        ", &StorageApiInterface::EnclosureAttrStatus},
    {"\tFan Status:    ", &StorageApiInterface::EnclosureAttrFanStatus},
    {"\tPSU Status:    ", &StorageApiInterface::EnclosureAttrPSUStatus},
    {"\tTemp Status:   ", &StorageApiInterface::EnclosureAttrTempStatus},
};

const DetailRow driveCageRows[] = {
    {"\tID:       ", nullptr},
    {"\tProduct:  ", &StorageApiInterface::DriveCageAttrProduct},
    {"\tVendor:   ", &StorageApiInterface::DriveCageAttrVendor},
    {"\tFirmware: ", &StorageApiInterface::DriveCageAttrFirmware},
    {"\tBays:     ", &StorageApiInterface::DriveCageAttrBays},
    {"\tStatus:   ", &StorageApiInterface::DriveCageAttrStatus},
};

const DetailRow arrayRows[] = {
    {"\tID:        ", nullptr},
    {"\tNumber:    ", &StorageApiInterface::ArrayAttrNumber},
    {"\tInterface: ", &StorageApiInterface::ArrayAttrInterface},
    {"\tType:      ", &StorageApiInterface::ArrayAttrType},
    {"\tStatus:    ", &StorageApiInterface::ArrayAttrStatus},
};

const DetailRow logicalDriveRows[] = {
    {"\tID:            ", nullptr},
    {"\tRAID:          ", &StorageApiInterface::LunAttrRaid},
    {"\tType:          ", &StorageApiInterface::LunAttrType},
    {"\tStatus:        ", &StorageApiInterface::LunAttrStatus},
    {"\tState:         ", &StorageApiInterface::LunAttrState},
    {"\tParity Groups: ", &StorageApiInterface::LunAttrParityGroups},
    {"\tStripe Size:   ", &StorageApiInterface::LunAttrStripeSize},
    {"\tUnique ID:     ", &StorageApiInterface::LunAttrUniqueID},
};

const DetailRow mirrorGroupRows[] = {
    {"\tID:   ", nullptr},
    {"\tType: ", &StorageApiInterface::MirrorGroupAttrType},
};

const DetailRow parityGroupRows[] = {
    {"\tID:   ", nullptr},
    {"\tType: ", &StorageApiInterface::ParityGroupAttrType},
};

const DetailRow portRows[] = {
    {"\tID:            ", nullptr},
    {"\tName:          ", &StorageApiInterface::PortAttrName},
    {"\tBMIC ID:       ", &StorageApiInterface::PortAttrID},
    {"\tMode:          ", &StorageApiInterface::PortAttrMode},
    {"\tPending Mode:  ", &StorageApiInterface::PortAttrPendingMode},
};

// Walks back over trailing white space only: leading space stays, and all-space text becomes
// empty.
std::string trimTrailingSpace(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) {
        --end;
    }
    return text.substr(0, end);
}

// Trailing white space removed, every line after the first indented.
std::string indented(const std::string& text, const std::string& indent) {
    std::string result = trimTrailingSpace(text);
    // Trimming first keeps a trailing newline from leaving a bare indent at the end: "a\nb\n" with
    // indent "\t" becomes "a\n\tb".
    replaceAll(result, "\n", "\n" + indent);
    return result;
}

} // namespace

DeviceBase::DeviceBase(const std::string& id, StorageApiInterface* hwInterface)
    : id(id), hwInterface(hwInterface) {
    // Only the base's kind can be read during construction: a derived node
    // that decides its kind otherwise is its own controller once linked.
    if (isControllerKind(DeviceBase::getDeviceType())) {
        // With a null interface the kind is Unknown, so the node is not its own controller;
        // otherwise controllerNode is left for link to set.
        controllerNode = this;
    }
}

DeviceBase::~DeviceBase() = default;

std::string DeviceBase::getId() const {
    return id;
}

std::string DeviceBase::getAttribute(const std::string& attribute) const {
    // A direct attribute read throws here, unlike the text getters below, which return empty text
    // when the interface is missing.
    if (hwInterface == nullptr) {
        throw UseOfNullInterfaceException(__FILE__, __LINE__);
    }
    return hwInterface->getAttribute(id, attribute);
}

std::string DeviceBase::getAttributeByName(const std::string& attribute) const {
    // The name is cut at its first NUL byte, so a string holding "Status\0x" reads "Status";
    // without a NUL the whole string is used.
    return getAttribute(attribute.substr(0, attribute.find('\0')));
}

std::string DeviceBase::getAttributeByName(const char* attribute) const {
    // A null pointer is read as the empty attribute name, which is still passed to the interface.
    return getAttribute(attribute == nullptr ? std::string() : std::string(attribute));
}

std::int32_t DeviceBase::getAttributeAsInt(const std::string& attribute) const {
    std::istringstream stream(getAttribute(attribute));
    std::int32_t value = 0;
    // Reads the leading integer after any white space: "42abc" gives 42, while "abc", empty text
    // and out-of-range numbers give 0, the same as "0".
    if (!(stream >> value)) {
        return 0;
    }
    return value;
}

bool DeviceBase::isControllerKind(std::int32_t kind) {
    return kind == Controller || isHbaKind(kind);
}

std::int32_t DeviceBase::getDeviceType() const {
    if (hwInterface == nullptr) {
        return Unknown;
    }
    // The type is read from the interface on every call, so each method below that asks for the
    // kind makes a fresh read.
    const std::string type = getAttribute(hwInterface->AttrType);
    for (const KindRow& row : kindOrder) {
        if (type == hwInterface->*row.type) {
            return row.kind;
        }
    }
    return Unknown;
}

std::string DeviceBase::getFirmwareVersion() const {
    if (hwInterface == nullptr) {
        return std::string();
    }
    const StorageApiInterface& api = *hwInterface;
    const std::int32_t kind = getDeviceType();
    // These are the non-drive, non-adapter kinds with a firmware attribute of their own; every
    // other kind falls through to the family tests.
    switch (kind) {
    case Expander:
        return getAttribute(api.ExpanderAttrFirmware);
    case Sep:
        return getAttribute(api.SEPAttrFirmware);
    case Enclosure:
        return getAttribute(api.EnclosureAttrFirmware);
    case DriveCage:
        return getAttribute(api.DriveCageAttrFirmware);
    case Controller:
        return getAttribute(api.CtrlAttrFirmware);
    default:
        break;
    }
    if (isDriveKind(kind)) {
        return getAttribute(api.PhysicalDriveAttrFirmware);
    }
    if (isHbaKind(kind)) {
        // Adapters publish their firmware under the controller's identifier.
        return getAttribute(api.CtrlAttrFirmware);
    }
    // Arrays, logical drives, groups, ports and Unknown have no firmware text.
    return std::string();
}

std::string DeviceBase::getModelName() const {
    if (hwInterface == nullptr) {
        return std::string();
    }
    const StorageApiInterface& api = *hwInterface;
    const std::int32_t kind = getDeviceType();
    switch (kind) {
    case Sep:
        return getAttribute(api.SEPAttrProduct);
    case Enclosure:
        return getAttribute(api.EnclosureAttrMarketName);
    case Controller:
        return getAttribute(api.CtrlAttrMarketName);
    default:
        break;
    }
    if (isHbaKind(kind)) {
        return getAttribute(api.HbaAttrMarketName);
    }
    if (isDriveKind(kind)) {
        // The model text leads with the maker's word; the model is the rest.
        const std::string model = getAttribute(api.PhysicalDriveAttrModel);
        const std::size_t blank = model.find(' ');
        // "ABC XY123" passes " XY123" to trim; a model with no space comes back whole.
        return blank == std::string::npos ? model : trim(model.substr(blank));
    }
    return std::string();
}

std::string DeviceBase::getProductId() const {
    if (hwInterface == nullptr) {
        return std::string();
    }
    const std::int32_t kind = getDeviceType();
    if (isHbaKind(kind)) {
        return getAttribute(hwInterface->HbaAttrPciDeviceID);
    }
    if (kind == Controller) {
        // The subsystem id reads vendor half first; the product id is the
        // device half first.
        const std::string subsystem = trim(getAttribute(hwInterface->CtrlAttrSubSystemIdHex));
        if (subsystem.size() == 8) {
            // Example: "1234ABCD" becomes "ABCD1234"; text of any other length is returned
            // unswapped.
            return subsystem.substr(4) + subsystem.substr(0, 4);
        }
        return subsystem;
    }
    // Other kinds reuse the model name, so a drive's product id is its model without the first
    // word.
    return getModelName();
}

std::string DeviceBase::getSerialNumber() const {
    // Only the three drive kinds report a serial number here.
    if (hwInterface == nullptr || !isDriveKind(getDeviceType())) {
        return std::string();
    }
    return getAttribute(hwInterface->PhysicalDriveAttrSerialNumber);
}

std::string DeviceBase::getControllerStatusText() const {
    if (hwInterface == nullptr || getDeviceType() != Controller) {
        return std::string();
    }
    const StorageApiInterface& api = *hwInterface;
    std::string text = getAttribute(api.CtrlAttrStatus);
    // Extra lines are added only for a status that is neither blank nor exactly the OK value; the
    // OK test uses the untrimmed text.
    if (!trim(text).empty() && text != api.CtrlAttrStatusValueOk) {
        text += "\nState:              " + getAttribute(api.CtrlAttrState);
        text += "\nCache Status:       " + getAttribute(api.CtrlCacheAttrStatus);
        text += "\nCache State:        " + getAttribute(api.CtrlCacheAttrState);
    }
    return text;
}

// Returns false only for a missing interface or for a non-blank status that matches none of its
// kind's good values. text keeps the status read, or stays empty.
bool DeviceBase::getStatus(std::string& text) const {
    text.clear();
    if (hwInterface == nullptr) {
        return false;
    }
    const StorageApiInterface& api = *hwInterface;
    const std::int32_t kind = getDeviceType();
    // Unknown and kinds past Port are not judged: they count as good under a fixed text.
    if (kind <= Unknown || kind > Port) {
        text = "UNKNOWN DEVICE";
        return true;
    }
    if (kind == MirrorGroup || kind == ParityGroup || kind == Port) {
        return true;
    }
    if (kind == Controller) {
        // A bad controller's text carries its extra state lines, so only blank text or the bare OK
        // value passes.
        text = trim(getControllerStatusText());
        return text.empty() || text == api.CtrlAttrStatusValueOk;
    }
    for (const StatusRow& row : statusRows) {
        if (row.kind != kind) {
            continue;
        }
        text = getAttribute(api.*row.status);
        if (trim(text).empty()) {
            return true;
        }
        // Example: a drive reading the predictive-failure value passes, while an expander passes
        // only on its OK value.
        return text == api.*row.good || (row.alsoGood != nullptr && text == api.*row.alsoGood);
    }
    return true;
}

bool DeviceBase::checkStatus() const {
    std::string text;
    return getStatus(text);
}

bool DeviceBase::checkNode(const DeviceBase* node, std::string& text) const {
    // Nodes reach here only from the sets filled by link, which refuses null.
    return node->getStatus(text);
}

bool DeviceBase::checkParentsStatus() const {
    std::string text;
    return checkParentsStatus(text);
}

bool DeviceBase::checkParentsStatus(std::string& text) const {
    // The walk starts at the parent and stops before the root, whose parent is null: for drive,
    // controller, root, only the controller is checked.
    for (const DeviceBase* ancestor = parent; ancestor != nullptr && ancestor->parent != nullptr;
         ancestor = ancestor->parent) {
        // On a failure, text holds that ancestor's status; on success it holds the last one
        // checked, if any.
        if (!checkNode(ancestor, text)) {
            return false;
        }
    }
    return true;
}

bool DeviceBase::checkAssociatesStatus() const {
    std::string text;
    return checkAssociatesStatus(text);
}

bool DeviceBase::checkAssociatesStatus(std::string& text) const {
    // Only the direct associates are checked, not what they link to.
    for (const DeviceBase* associate : associates) {
        if (!checkNode(associate, text)) {
            return false;
        }
    }
    return true;
}

bool DeviceBase::checkAssociatesTreeStatus() const {
    std::string text;
    return checkAssociatesTreeStatus(text);
}

// Looks two levels out: the associates and children of each non-Port associate are checked, but
// the associates themselves are not.
bool DeviceBase::checkAssociatesTreeStatus(std::string& text) const {
    for (const DeviceBase* associate : associates) {
        if (associate->getDeviceType() == Port) {
            continue;
        }
        for (const DeviceBase* related : associate->associates) {
            if (!checkNode(related, text)) {
                return false;
            }
        }
        for (const DeviceBase* child : associate->children) {
            if (!checkNode(child, text)) {
                return false;
            }
        }
    }
    return true;
}

void DeviceBase::refreshSubtree() {
    // Depth first: a child's own subtree is refreshed before the child itself, and this node is
    // not refreshed here.
    for (DeviceBase* child : children) {
        child->refreshSubtree();
        if (child->hwInterface != nullptr) {
            child->hwInterface->refresh(child->id);
        }
    }
    // Associates are refreshed but not descended into, and a node reachable along several links is
    // refreshed once per link.
    for (DeviceBase* associate : associates) {
        if (associate->hwInterface != nullptr) {
            associate->hwInterface->refresh(associate->id);
        }
    }
}

void DeviceBase::refreshTree() {
    // The subtree is refreshed before this node is re-enumerated; this node gets no refresh call
    // of its own.
    refreshSubtree();
    if (hwInterface != nullptr) {
        hwInterface->reenumerate(id);
    }
}

std::string DeviceBase::escape(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (const char byte : text) {
        // Classified as unsigned: a negative char handed to the C tests is
        // undefined. The printed value stays the signed one.
        const unsigned char code = static_cast<unsigned char>(byte);
        // White space and printable bytes pass unchanged; byte 0x07 becomes "<7>" and byte 0xFF
        // becomes "<-1>".
        if (std::isspace(code) != 0 || std::isprint(code) != 0) {
            result += byte;
        } else {
            result +=
                "<" + ::toString(static_cast<std::int32_t>(static_cast<signed char>(byte))) + ">";
        }
    }
    return result;
}

std::string DeviceBase::describe(std::int32_t kind) const {
    // hwInterface is used without a check; in this file describe is reached only after
    // getDescription has tested it.
    const StorageApiInterface& api = *hwInterface;
    const auto value = [this](const std::string& attribute) { return getAttribute(attribute); };
    switch (kind) {
    case Expander:
        return "Expander " + value(api.ExpanderAttrPort) + ":" + value(api.ExpanderAttrBox);
    case Sep:
        return "SEP " + value(api.SEPAttrProduct);
    case Enclosure:
        return "Enclosure " + value(api.EnclosureAttrProduct);
    case PhysicalDrive:
    case PhysicalDrive4K:
    case NonArrayPhysicalDrive: {
        std::string location = value(api.PhysicalDriveAttrPort) + ":" +
                               value(api.PhysicalDriveAttrBox) + ":" +
                               value(api.PhysicalDriveAttrBay);
        // When all three fields are empty the result is "::", so the serial number names the drive
        // instead.
        if (location == "::") {
            location = value(api.PhysicalDriveAttrSerialNumber);
        }
        return std::string(kind == PhysicalDrive4K ? "4k Blocksize " : "") + "Drive " + location;
    }
    case DriveCage:
        return "Drive Cage " + value(api.DriveCageAttrBus) + " Attached to Port " +
               value(api.DriveCageAttrPort);
    case GenericHba:
        return "Generic HBA " + value(api.HbaAttrMarketName) + " in Slot " + value(api.HbaAttrSlot);
    case CsmiHba:
        return "CSMI HBA " + value(api.HbaAttrMarketName) + " in Slot " + value(api.HbaAttrSlot);
    case NvmeHba:
        return "NVME HBA " + value(api.HbaAttrMarketName) + " in Slot " + value(api.HbaAttrSlot);
    case Controller:
        return value(api.CtrlAttrMarketName) + " in Slot " + value(api.CtrlAttrSlot);
    case Array:
        return "Array " + value(api.ArrayAttrName);
    case LogicalDrive:
        return "LUN " + value(api.LunAttrNumber) + " (" + value(api.LunAttrName) + ")";
    case MirrorGroup:
        return "Mirror Group " + value(api.MirrorGroupAttrNumber);
    case ParityGroup:
        return "Parity Group " + value(api.ParityGroupAttrNumber);
    case Port:
        return "Port " + value(api.PortAttrName);
    default:
        return "<" + value(api.AttrType) + ">";
    }
}

std::string DeviceBase::getDescription() const {
    if (hwInterface == nullptr) {
        return std::string();
    }
    std::string text = describe(getDeviceType());
    const DeviceBase* controller = getControllerNode();
    if (controller != nullptr && controller != this) {
        // The recursion stops at a node whose controller is itself or null; link points each node
        // that reports isController at itself.
        text += " (" + controller->getDescription() + ")";
    }
    // The controller's part was escaped by its own call, and escaping it again leaves it as it is,
    // since escape only rewrites non-printing bytes.
    return escape(text);
}

std::string DeviceBase::printDetails(std::int32_t kind) const {
    const StorageApiInterface& api = *hwInterface;
    const auto rows = [this](const DetailRow* first, const DetailRow* last) {
        std::string block;
        for (const DetailRow* row = first; row != last; ++row) {
            block += row->label;
            // A null identifier prints the node's id; the others are read through the current
            // interface.
            block += row->value == nullptr ? id : getAttribute(hwInterface->*row->value);
            block += "\n";
        }
        return block;
    };
// A local helper for the table cases, undefined again after the switch.
#define CP_ROWS(table) rows(std::begin(table), std::end(table))
    switch (kind) {
    case Expander:
        return CP_ROWS(expanderRows);
    case Sep:
        return CP_ROWS(sepRows);
    case Enclosure:
        return CP_ROWS(enclosureRows);
    case DriveCage:
        return CP_ROWS(driveCageRows);
    case Array:
        return CP_ROWS(arrayRows);
    case LogicalDrive:
        return CP_ROWS(logicalDriveRows);
    case MirrorGroup:
        return CP_ROWS(mirrorGroupRows);
    case ParityGroup:
        return CP_ROWS(parityGroupRows);
    case Port:
        return CP_ROWS(portRows);
    default:
        break;
    }
#undef CP_ROWS
    const auto line = [](const char* label, const std::string& value) {
        return label + value + "\n";
    };
    // Adapters read their firmware from the controller identifiers, as getFirmwareVersion does.
    if (isHbaKind(kind)) {
        std::string firmware = getAttribute(api.CtrlAttrFirmware);
        const std::string build = getAttribute(api.CtrlAttrFirmwareBuild);
        if (!build.empty()) {
            // Adapters join the build with a dot and controllers below use "b": firmware "1.2"
            // with build "34" gives "1.2.34" and "1.2b34".
            firmware += "." + build;
        }
        return line("\tName:     ", getAttribute(api.HbaAttrName)) + line("\tID:       ", id) +
               line("\tFirmware: ", firmware) +
               line("\tStatus:   ", getAttribute(api.HbaAttrStatus));
    }
    if (kind == Controller) {
        std::string firmware = getAttribute(api.CtrlAttrFirmware);
        const std::string build = getAttribute(api.CtrlAttrFirmwareBuild);
        if (!build.empty()) {
            firmware += "b" + build;
        }
        std::string status = getControllerStatusText();
        // Continuation lines of a multi-line status keep the block's tab indent.
        replaceAll(status, "\n", "\n\t");
        return line("\tID:                 ", id) + line("\tFirmware:           ", firmware) +
               line("\tImmediate:               ", getAttribute(api.CtrlAttrImmediate)) +
               line("\tController Mode:         ", getAttribute(api.CtrlAttrControllerMode)) +
               line("\tPending Controller Mode: ",
                    getAttribute(api.CtrlAttrPendingControllerMode)) +
               line("\tFlash Direct:            ", getAttribute(api.CtrlAttrFlashDirect)) +
               line("\tZMR:                     ", getAttribute(api.CtrlAttrZmrMode)) +
               line("\tDriver:                  ", getAttribute(api.CtrlAttrDriverName) + " v" +
                                                       getAttribute(api.CtrlAttrDriverVersion)) +
               line("\tSerial Number:           ", getAttribute(api.CtrlAttrSerialNumber)) +
               line("\tSubsystem ID:            ", getAttribute(api.CtrlAttrSubSystemIdHex)) +
               line("\tStatus:                  ", status);
    }
    // Only Unknown and values outside the known kinds reach this.
    if (!isDriveKind(kind)) {
        return std::string();
    }
    std::string block;
    block.reserve(1024);
    // Turns an empty download count into "0", so a drive without either count shows "0/0".
    const auto orZero = [](const std::string& value) { return value.empty() ? "0" : value; };
    const std::string pending = getAttribute(api.PhysicalDriveAttrDeferredFirmware);
    const std::string vendor = getAttribute(api.PhysicalDriveAttrVendor);
    const DeviceBase* controller = getControllerNode();
    // Without a controller, or with one that has no interface, both controller lines read UNKNOWN.
    const bool controllerKnown = controller != nullptr && controller->hwInterface != nullptr;
    block += line("\tID:               ", id);
    block += line("\tWWID:             ", getAttribute(api.PhysicalDriveAttrWWID));
    block += line("\tModel:            ", getAttribute(api.PhysicalDriveAttrModel));
    block += line("\tType:             ", getAttribute(api.PhysicalDriveAttrInterface));
    block += line("\tDrive Type:       ", getAttribute(api.PhysicalDriveAttrType));
    block += line("\tFirmware:         ", getAttribute(api.PhysicalDriveAttrFirmware));
    block += line("\tPending Firmware: ", pending.empty() ? "N/A" : pending);
    // A vendor equal to PhysicalDriveAttrVendorValueQJ is shown under the fixed name; any other
    // vendor text is shown as read.
    block +=
        line("\tVendor:           ", vendor == api.PhysicalDriveAttrVendorValueQJ ? "QJX" : vendor);
    block += line("\tImmediate:        ", getAttribute(api.PhysicalDriveAttrImmediate));
    block += line("\tFFWDL/TFWDL:      ", orZero(getAttribute(api.PhysicalDriveAttrFFWDL)) + "/" +
                                              orZero(getAttribute(api.PhysicalDriveAttrTFWDL)));
    block += line("\tSPC Revision:     ", getAttribute(api.PhysicalDriveAttrSPCRev));
    block += line("\tActivateUcode:    ", getAttribute(api.PhysicalDriveAttrActivateUcode));
    block += line("\tPOA Support:      ", getAttribute(api.PhysicalDriveAttrPOA_SUP));
    block += line("\tHRA Support:      ", getAttribute(api.PhysicalDriveAttrHRA_SUP));
    block += line("\tDeviceBufSize:    ", getAttribute(api.PhysicalDriveAttrDevBufSize));
    // The masks are written as the bits they are; a negative read shows its
    // two's complement.
    block += line("\tFastWrBufModes:   0x",
                  toHexString(static_cast<std::uint32_t>(
                                  getAttributeAsInt(api.PhysicalDriveAttrFastWrBufModes)),
                              false));
    block += line("\tSuppWrBufModes:   0x",
                  toHexString(static_cast<std::uint32_t>(
                                  getAttributeAsInt(api.PhysicalDriveAttrSuppWrBufModes)),
                              false));
    block += line("\tSerial Number:    ", getAttribute(api.PhysicalDriveAttrSerialNumber));
    block += line("\tStatus:           ", getAttribute(api.PhysicalDriveAttrStatus));
    block += line("\tController:       ",
                  controllerKnown ? controller->getDescription() : std::string("UNKNOWN"));
    block += line("\tCtrl Immediate:   ", controllerKnown
                                              ? controller->getAttribute(api.CtrlAttrImmediate)
                                              : std::string("UNKNOWN"));
    return block;
}

std::string DeviceBase::print() const {
    const std::int32_t kind = getDeviceType();
    // Out-of-range kinds print only the description, which getDescription has already escaped.
    if (kind <= Unknown || kind > Port) {
        return getDescription();
    }
    // The detail block is escaped too; the description part, already escaped, is left as it is.
    return escape(getDescription() + "\n" + printDetails(kind));
}

void DeviceBase::printTree(std::string& text) const {
    text.clear();
    // The reserve is an estimate of 1024 bytes per node; countNodes follows children only.
    text.reserve(1024 * countNodes());
    std::string indent;
    printSubtree(text, indent);
}

void DeviceBase::printSubtree(std::string& text, std::string& indent) const {
    // The first line takes the indent here, and indented carries it onto every further line of a
    // multi-line block.
    text += indent;
    text += indented(print(), indent);
    text += "\n";
    if (!associates.empty()) {
        text += indent + "===== ASSOCIATES =====\n";
        // Associates are listed by description only; their own links are not followed.
        for (const DeviceBase* associate : associates) {
            text += indent + indented(associate->getDescription(), indent) + "\n";
        }
        text += indent + "=== END ASSOCIATES ===\n";
    }
    // indent is shared down the recursion: one tab is added for the children and removed
    // afterwards, so a grandchild prints two tabs deeper than its grandparent.
    indent += '\t';
    for (const DeviceBase* child : children) {
        child->printSubtree(text, indent);
    }
    indent.pop_back();
}

std::size_t DeviceBase::countNodes() const {
    // Counts this node and its children only: a node reachable under two parents counts twice, and
    // associates do not count at all.
    std::size_t count = 1;
    for (const DeviceBase* child : children) {
        count += child->countNodes();
    }
    return count;
}

std::string DeviceBase::getPath() const {
    // A root gives "/r"; its child "c" gives "r/c", with ids joined from the root down and no
    // leading slash.
    if (parent == nullptr) {
        return "/" + id;
    }
    std::vector<const DeviceBase*> chain;
    // Collects the chain from this node upward, then writes it root first.
    for (const DeviceBase* node = this; node != nullptr; node = node->parent) {
        chain.push_back(node);
    }
    std::string path;
    for (auto node = chain.rbegin(); node != chain.rend(); ++node) {
        if (node != chain.rbegin()) {
            path += "/";
        }
        path += (*node)->id;
    }
    return path;
}

void DeviceBase::collectNodes(Set& nodes) const {
    for (DeviceBase* associate : associates) {
        // insert reports false for a node already in the set, so shared nodes and cycles are
        // visited once; this node enters only if a link leads back to it.
        if (nodes.insert(associate).second) {
            associate->collectNodes(nodes);
        }
    }
    for (DeviceBase* child : children) {
        if (nodes.insert(child).second) {
            child->collectNodes(nodes);
        }
    }
}

DeviceBase::Set DeviceBase::disassociateTree() {
    // Only the root may be taken apart: the walk follows children and associates and never goes up
    // to a parent.
    if (parent != nullptr) {
        throw NonRootTreeDeleteException(__FILE__, __LINE__)
            << "Tried to disassociate nodes from non-Root device " << id;
    }
    Set nodes;
    collectNodes(nodes);
    // The root stays with its holder even when some node lists it.
    nodes.erase(this);
    // Each node loses every link, so no returned node points at another or at this root; the nodes
    // are returned still allocated.
    for (DeviceBase* node : nodes) {
        node->children.clear();
        node->associates.clear();
        node->parent = nullptr;
        node->controllerNode = nullptr;
    }
    children.clear();
    associates.clear();
    parent = nullptr;
    controllerNode = nullptr;
    return nodes;
}

void DeviceBase::deleteTree() {
    if (parent != nullptr) {
        throw NonRootTreeDeleteException(__FILE__, __LINE__)
            << "Tried to delete tree from non-Root device " << id;
    }
    Set nodes;
    collectNodes(nodes);
    // The root belongs to its holder: destroying it here, should some node
    // list it, would leave this call running on a freed node.
    nodes.erase(this);
    // The root's own links are dropped before the deletes, so it keeps no pointer to a freed node.
    children.clear();
    associates.clear();
    controllerNode = nullptr;
    for (DeviceBase* node : nodes) {
        // The destructor is defaulted and follows no links, so the set collected first is what
        // reaches the whole tree; each node must have come from new.
        delete node;
    }
}

bool DeviceBase::hasChild(const std::string& childId) const {
    for (const DeviceBase* child : children) {
        // Ids are compared, not pointers, so a different node with the same id counts as present.
        if (child->id == childId) {
            return true;
        }
    }
    return false;
}

bool DeviceBase::hasAssociate(const std::string& associateId) const {
    for (const DeviceBase* associate : associates) {
        if (associate->id == associateId) {
            return true;
        }
    }
    return false;
}

void DeviceBase::link(DeviceBase* node, bool asChild) {
    if (node == nullptr) {
        throw InvalidNullPointerException(__FILE__, __LINE__);
    }
    // A different node that shares this node's id is refused as well.
    if (node == this || node->id == id) {
        throw RecursiveParentChildException(__FILE__, __LINE__)
            << "Recursive loop parent<->child device " << id;
    }
    // Duplicates are judged per list: a node may be both a child and an associate.
    if (asChild ? hasChild(node->id) : hasAssociate(node->id)) {
        throw DuplicateChildException(__FILE__, __LINE__)
            << (asChild ? "Adding second child device ID " : "Adding second associate device ID ")
            << node->id << " to device " << id;
    }
    // A child link always sets the parent, replacing any earlier one; an associate takes this node
    // as parent only if it has none. For example, a drive first associated with a cage and then
    // made a controller's child ends with the controller as its parent.
    if (asChild || node->parent == nullptr) {
        node->parent = this;
    }
    // Controllers point at themselves. Other nodes take this node if it is a controller, or else
    // copy this node's controller as it stands now, so root, controller, cage, drive gives the
    // drive the controller. Later changes higher up are not passed down.
    if (node->isController()) {
        node->controllerNode = node;
    } else if (isController()) {
        node->controllerNode = this;
    } else {
        node->controllerNode = controllerNode;
    }
    (asChild ? children : associates).insert(node);
}

DeviceBase* DeviceBase::addChild(DeviceBase* child) {
    // Returns its argument so a new node can be linked and used in one expression.
    link(child, true);
    return child;
}

DeviceBase* DeviceBase::addAssociate(DeviceBase* associate) {
    link(associate, false);
    return associate;
}

DeviceBase::Set DeviceBase::find(const FinderList& finders) {
    Set found;
    for (DeviceFinder* finder : finders) {
        // Null finders are skipped; each of the others adds into the same result set, in list
        // order.
        if (finder != nullptr) {
            finder->collect(this, found);
        }
    }
    return found;
}

DeviceBase::Set DeviceBase::find(DeviceFinder& finder) {
    // A single finder builds its own result starting from this node.
    return finder.find(this);
}

} // namespace hal
