/*
 * Implements the pairwise matching rules used by the association searches, plus helpers that read
 * drive numbers and spare maps. The rules decide which data drive an active spare replaces, what
 * backs a storage volume, which drives sit on a port and which ports an enclosure is cabled to.
 * Three of them issue controller commands through BMIC objects while matching.
 * ActiveSparePredicate keeps its logical drive list and spare maps across calls. Raw answers are
 * read at fixed byte offsets.
 */
#include "projects/ZIVOZUDIZO/operations/associationpredicates.h"

#include <cstring>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"

namespace Operations {

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace RV = Interface::ZivozudIzo::RemoteVolume;
namespace SV = Interface::ZivozudIzo::StorageVolume;
namespace PO = Interface::ZivozudIzo::Port;
namespace SE = Interface::ZivozudIzo::StorageEnclosure;
namespace NR = Interface::ZivozudIzo::NonRavelinPhysicalDrive;

// Connector PHY numbers of the drive in the identify answer, FFh for none.
constexpr std::size_t kConnectorPhys = 1947;
constexpr std::size_t kConnectorPhyCount = 4;

// Bus-parameters record fields.
constexpr std::size_t kShortConnectorName = 214;
// Path bits at kFurtherPathBits are read only when the length at kValidLength shows the answer
// reaches past them.
constexpr std::size_t kPathBits = 423;
constexpr std::size_t kFailedPathBits = 424;
constexpr std::size_t kActivePath = 425;
constexpr std::size_t kValidLength = 482;
constexpr std::size_t kLongConnectorNames = 1210;
constexpr std::size_t kFurtherPathBits = 1275;

// A port's connection number: one byte, as a value of that type or as the
// decimal text that port discovery publishes. Anything else names none.
bool ConnectionNumber(const Core::AttributeValue& value, unsigned char& connection) {
    // A value that survives the round trip through unsigned char unchanged is already a byte.
    // Otherwise the text form is tried, and connection is overwritten.
    connection = value.To<unsigned char>();
    if (value == Core::AttributeValue(connection)) {
        return true;
    }
    const std::string text = value.ToString();
    // The text must be up to three decimal digits and at most 255. "7" and "007" give 7 and "255"
    // gives 255, while "256", "-1" and "1a" fail. The length check also keeps stoi clear of
    // overflow.
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos || std::stoi(text) > 0xFF) {
        return false;
    }
    connection = static_cast<unsigned char>(std::stoi(text));
    return true;
}

std::string TextOf(const Core::Device& device, const std::string& name) {
    return device.GetAttribute(name);
}

} // namespace

// Works on Schema::PhysicalDrive only. An actuator device number is converted to its drive's
// number, so all actuators of one drive address the same number. A result above 0xFFFF, such as
// 70000, fails and leaves number untouched.
bool GetAddressedDriveNumber(Core::Device& device, std::uint16_t& number) {
    auto* drive = dynamic_cast<Schema::PhysicalDrive*>(&device);
    if (drive == nullptr) {
        return false;
    }
    std::uint32_t n = drive->GetDeviceNumber();
    if (Schema::PhysicalDrive::IsActuatorDeviceNumber(n)) {
        n = Schema::PhysicalDrive::GetDriveNumberFromActuatorNumber(n);
    }
    if (n > 0xFFFF) {
        return false;
    }
    number = static_cast<std::uint16_t>(n);
    return true;
}

// Returns an empty map for a device that is not a logical drive, or when the status command fails.
// Otherwise each set bit i of the expanding-drives map becomes key i, mapped to the drive number
// at index i of the replaced-drive bytes.
SpareMap ReadLogicalDriveSpareMap(DevicePtr logicalDrive) {
    SpareMap spares;
    auto* drive = dynamic_cast<Schema::LogicalDrive*>(logicalDrive.get());
    if (drive == nullptr) {
        return spares;
    }
    BMICDevice& bmic = static_cast<BMICForwardDevice&>(*drive);
    SenseLogicalDriveStatus status(Schema::LogicalDrive::GetDriveNumber(*drive));
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    if (!ExecuteCommand(status, bmic, result)) {
        return spares;
    }
    // Both cuts are bounded by the answer: a map or offset outside it reads
    // as zero, so no bit is set for it.
    LogicalDriveStatusExpandingDrives active(bmic, status.dataBuffer);
    LogicalDriveStatusDriveBytes replaced(bmic, status.dataBuffer);
    const unsigned char* bits = active.GetData();
    const std::uint64_t count = bits != nullptr ? active.GetSize() * 8 : 0;
    // Keys are unsigned short, so indices past 0xFFFF are dropped. Example: byte 1 = 08h sets bit
    // 3, so i = 11 and spares[11] = replaced.GetValue(11).
    for (std::uint64_t i = 0; i < count && i <= 0xFFFF; ++i) {
        if ((bits[i / 8] >> (i % 8) & 1u) != 0) {
            spares[static_cast<unsigned short>(i)] = replaced.GetValue(i);
        }
    }
    return spares;
}

// Caches by raw logical drive pointer, so the status command runs once per logical drive for the
// life of this predicate. A failed read is cached too, as an empty map.
const SpareMap& ActiveSparePredicate::SpareMapOf(const DevicePtr& logicalDrive) {
    auto found = spareMaps.find(logicalDrive.get());
    if (found == spareMaps.end()) {
        found = spareMaps.emplace(logicalDrive.get(), ReadLogicalDriveSpareMap(logicalDrive)).first;
    }
    return found->second;
}

bool ActiveSparePredicate::Matches(DevicePtr visited, DevicePtr candidate) {
    if (!visited || !candidate || visited.get() == candidate.get()) {
        return false;
    }
    if (!visited->HasAttributeValue(PD::ATTR_NAME_DRIVE_TYPE, PD::ATTR_VALUE_DRIVE_TYPE_SPARE) ||
        !candidate->HasAttributeValue(PD::ATTR_NAME_DRIVE_TYPE, PD::ATTR_VALUE_DRIVE_TYPE_DATA)) {
        return false;
    }
    std::uint16_t spare = 0;
    std::uint16_t data = 0;
    // Both drives are compared by addressed number, so a spare actuator maps to its whole drive's
    // number.
    if (!GetAddressedDriveNumber(*visited, spare) || !GetAddressedDriveNumber(*candidate, data)) {
        return false;
    }
    // The lookup happens on the first call that gets this far and uses the controller of that
    // call's visited drive. Later calls reuse the result even if it came up empty.
    if (!logicalDrivesFound) {
        logicalDrivesFound = true;
        controller = FindParentController(visited);
        if (controller) {
            logicalDrives = FindDevices(
                controller,
                Core::Attribute(QM::ATTR_NAME_TYPE,
                                Core::AttributeValue(LD::ATTR_VALUE_TYPE_LOGICAL_DRIVE)));
        }
    }
    // Matches when any logical drive's map has the spare's number as a key whose replaced drive is
    // the candidate. For example, entry 11 -> 4 links spare 11 to data drive 4.
    for (const DevicePtr& logicalDrive : logicalDrives) {
        const SpareMap& spares = SpareMapOf(logicalDrive);
        const auto entry = spares.Find(spare);
        if (entry != spares.End() && entry->second == data) {
            return true;
        }
    }
    return false;
}

// Logical drives and remote volumes match by an equal volume unique identifier. Physical drives
// match by model and serial, or else by WWID against that identifier. A multi-actuator drive is
// then vetoed on a LUN mismatch. Other types never match.
bool StorageVolumeLogicalDrivePredicate::Matches(DevicePtr visited, DevicePtr candidate) {
    if (!visited || !candidate) {
        return false;
    }
    const std::string type = TextOf(*candidate, QM::ATTR_NAME_TYPE);
    const std::string id = TextOf(*visited, SV::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER);
    if (type == LD::ATTR_VALUE_TYPE_LOGICAL_DRIVE || type == RV::ATTR_VALUE_TYPE_REMOTE_VOLUME) {
        return candidate->HasAttributeValue(SV::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, id);
    }
    if (type != PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE &&
        type != NR::ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE) {
        return false;
    }
    const std::string model = TextOf(*visited, SV::ATTR_NAME_VOLUME_MODEL);
    const std::string serial = TextOf(*visited, SV::ATTR_NAME_VOLUME_SERIAL_NUMBER);
    bool matched = false;
    // The volume model only has to occur inside the candidate's trimmed model, so "ABC" matches "
    // XABC12 ". The serial must equal the trimmed drive serial, or else the trimmed VPD80 serial.
    if (!model.empty() && !serial.empty() && candidate->HasAttribute(PD::ATTR_NAME_DRIVE_MODEL) &&
        Common::Trim(TextOf(*candidate, PD::ATTR_NAME_DRIVE_MODEL)).find(model) !=
            std::string::npos) {
        matched = candidate->HasAttribute(PD::ATTR_NAME_SERIAL_NUMBER) &&
                  serial == Common::Trim(TextOf(*candidate, PD::ATTR_NAME_SERIAL_NUMBER));
        if (!matched) {
            matched = candidate->HasAttribute(PD::ATTR_NAME_VPD80_SERIAL_NUMBER) &&
                      serial == Common::Trim(TextOf(*candidate, PD::ATTR_NAME_VPD80_SERIAL_NUMBER));
        }
    }
    bool answer = matched;
    // The WWID fallback runs only with a non-empty identifier.
    if (!matched && !id.empty()) {
        answer = candidate->HasAttributeValue(PD::ATTR_NAME_WWID, id);
    }
    // This check runs after either kind of match. It overturns a model, serial or WWID hit when
    // both sides give a LUN and the texts differ.
    if (candidate->IsAttributeTrue(PD::ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE) &&
        candidate->HasAttribute(PD::ATTR_NAME_LUN_NUMBER) &&
        visited->HasAttribute(SV::ATTR_NAME_VOLUME_LUN_ID) &&
        TextOf(*candidate, PD::ATTR_NAME_LUN_NUMBER) !=
            TextOf(*visited, SV::ATTR_NAME_VOLUME_LUN_ID)) {
        answer = false;
    }
    return answer;
}

// Mixed mode support is read once from the controller. A null controller leaves it false, which
// selects the port-name path.
PortDevicePredicate::PortDevicePredicate(const std::string& name, unsigned int linkDirection,
                                         DevicePtr controller)
    : AssociationPredicate(name, linkDirection), controller(controller),
      mixedModeSupported(controller && controller->HasAttributeValue(
                                           AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED,
                                           AC::ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE)) {}

PortDevicePredicate::~PortDevicePredicate() = default;

bool PortDevicePredicate::Matches(DevicePtr visited, DevicePtr candidate) {
    if (!visited || !candidate ||
        !candidate->HasAttributeValue(QM::ATTR_NAME_TYPE, PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE)) {
        return false;
    }
    if (mixedModeSupported) {
        // Only a port that names its connection and a drive whose identify
        // answer arrived can be matched by PHY: a zeroed record or a missing
        // number would read as connection 0.
        unsigned char connection = 0;
        if (!visited->HasAttribute(PO::ATTR_NAME_PORT_CONNECTION_NUMBER) ||
            !ConnectionNumber(visited->GetAttributeValue(PO::ATTR_NAME_PORT_CONNECTION_NUMBER),
                              connection)) {
            return false;
        }
        auto* bmic = dynamic_cast<BMICDevice*>(controller.get());
        std::uint16_t drive = 0;
        if (bmic == nullptr || !GetAddressedDriveNumber(*candidate, drive)) {
            return false;
        }
        Common::copy_ptr<unsigned char> identify;
        // An identify command is sent for every candidate tested, so this path costs one
        // controller round trip per drive.
        if (!Schema::IdentifyPhysicalDrive(candidate, *bmic, drive, identify, 0).IsSuccess()) {
            return false;
        }
        const AnswerView record(identify);
        if (!record.Holds(kConnectorPhys, kConnectorPhyCount)) {
            return false;
        }
        // Matches when any of the four connector PHY bytes equals the port's connection. With
        // connection 5 and PHYs FFh, 05h, FFh, FFh, the drive is on this port.
        for (std::size_t i = 0; i < kConnectorPhyCount; ++i) {
            if (record.U8(kConnectorPhys + i) == connection) {
                return true;
            }
        }
        return false;
    }
    // Without mixed mode, a drive belongs to the port whose name equals the drive's port attribute
    // text.
    if (!candidate->HasAttribute(PD::ATTR_NAME_PORT)) {
        return false;
    }
    return visited->HasAttributeValue(PO::ATTR_NAME_PORT_NAME,
                                      TextOf(*candidate, PD::ATTR_NAME_PORT));
}

// Asks the controller for the enclosure's bus parameters. Matches the port when its name is one of
// the connectors on the enclosure's paths.
bool StorageEnclosurePortPredicate::Matches(DevicePtr visited, DevicePtr candidate) {
    if (!visited || !candidate ||
        !visited->HasAttributeValue(QM::ATTR_NAME_TYPE, SE::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE) ||
        !candidate->HasAttributeValue(QM::ATTR_NAME_TYPE, PO::ATTR_VALUE_TYPE_PORT)) {
        return false;
    }
    const std::string port = TextOf(*candidate, PO::ATTR_NAME_PORT_NAME);
    if (dynamic_cast<Schema::StorageEnclosure*>(visited.get()) == nullptr) {
        return false;
    }
    const DevicePtr parent = FindParentController(visited);
    // A host bus adapter has no controller BMIC part.
    auto* bmic = dynamic_cast<ConcreteBMICDevice*>(parent.get());
    if (bmic == nullptr) {
        return false;
    }
    SenseControllerCommand<SenseBusParametersTrait> command(
        Common::StringToInt8(TextOf(*visited, SE::ATTR_NAME_BOX_INDEX)), 0);
    if (!command.Execute(*bmic)) {
        return false;
    }
    const AnswerView record(command.dataBuffer);
    // The mask unites working and failed paths with the active path and, when the answer is long
    // enough, the further path bits. Example: path bits 01h, failed 04h and active 2 give 05h, so
    // paths 0 and 2 are checked.
    std::uint8_t paths =
        static_cast<std::uint8_t>(record.U8(kFailedPathBits) | record.U8(kPathBits));
    const std::uint8_t active = record.U8(kActivePath);
    // An active path of 8 or more adds no bit, which also keeps the shift in range.
    if (active < 8) {
        paths = static_cast<std::uint8_t>(paths | 1u << active);
    }
    if (record.U32(kValidLength) > kFurtherPathBits) {
        paths = static_cast<std::uint8_t>(paths | record.U8(kFurtherPathBits));
    }
    const bool longNames = parent->IsAttributeTrue(AC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED);
    bool answer = false;
    for (unsigned int i = 0; i < 8; ++i) {
        if ((paths >> i & 1u) == 0) {
            continue;
        }
        // Long names come from an 8-byte slot per path, at 1226 for path 2. Short names are a
        // single two-byte field, so every set bit compares the same name.
        const std::string name = longNames
                                     ? Common::Trim(record.Text(kLongConnectorNames + 8 * i, 8))
                                     : record.Text(kShortConnectorName, 2);
        // The loop does not stop at a hit; once set, the answer stays true.
        if (name == port) {
            answer = true;
        }
    }
    return answer;
}

} // namespace Operations
