/*
 * Finds the array controllers listed by the storage adapter iterator and publishes one device for
 * each under the root, in order of slot text. Each address text is split into lines, and an
 * adapter whose IDs give no controller name, or whose name is not allowed, is skipped. A healthy
 * adapter that answers identify controller becomes an ArrayController built from that answer and
 * any feature pages. Any other adapter becomes a FailedArrayController with its status published.
 * Both kinds then get the same driver, PCI, slot, ID and name attributes from the address lines,
 * and an identity from IdentityText.
 */
#include "projects/ZIVOZUDIZO/operations/discoverarraycontroller.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/controlleridtables.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/storageadapterdiscovery.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/failedarraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace FAC = Interface::ZivozudIzo::FailedArrayController;
namespace SM = Interface::SysMod;

// Used when identify is not run or reports 0 for a maximum, and for the BMIC device opened before
// identify.
constexpr std::uint16_t kDefaultLogicalDrives = 32;
constexpr std::uint16_t kDefaultPhysicalDrives = 128;
// IdentityText hashes exactly this many bytes whatever the text's length; feature pages are padded
// to at least kFeaturePagesSize.
constexpr std::size_t kIdentityBufferSize = 256;
constexpr std::size_t kFeaturePagesSize = 1024;
const char* const kUnknown = "UNKNOWN";

// A line read as hexadecimal; 0 for a line the reader refuses (empty, not
// hexadecimal, longer than 8 digits), never a partly read value.
std::uint32_t ControllerHexLine(const std::string& line) {
    // Example: "1A2B" gives 6699, while "XYZ" gives 0.
    std::uint32_t value = 0;
    if (Common::HexStringToUInt32(line, value) != 0) {
        return 0;
    }
    return value;
}

// 1 to 8 hexadecimal digits and nothing else.
bool IsShortHex(const std::string& text) {
    if (text.empty() || text.size() > 8) {
        return false;
    }
    for (char c : text) {
        const bool digit =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) {
            return false;
        }
    }
    return true;
}

// One part of the PCI location in unsigned decimal; empty (not published)
// for the part's all-F "unknown" text and for a part that is not
// hexadecimal.
std::string ControllerPciPart(const std::string& part) {
    // Also true for an empty part, so an empty part publishes nothing. Example: "0A" gives "10",
    // and "FF" gives empty.
    if (part.find_first_not_of('F') == std::string::npos) {
        return std::string();
    }
    std::uint32_t value = 0;
    if (!IsShortHex(part) || Common::HexStringToUInt32(part, value) != 0) {
        return std::string();
    }
    return Common::ToString(value);
}

std::string TrimBlanks(const std::string& text) {
    const char* const blanks = " \t\r\n\v\f";
    // Example: "  S:3 " gives "S:3"; text that is all blanks gives empty.
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The slot text's kind and fields ("S": slot; "T": blade slot, slot; "M":
// root port, slot, cabinet, blade, mezzanine information; "C": cabinet,
// cell, I/O cabinet, I/O bay, I/O chassis, slot).
struct SlotFields {
    std::string kind;
    // Fields the slot text does not supply keep these defaults; bladeSlot keeps "NA", which stops
    // ATTR_NAME_BLADE_SLOT from being published.
    std::string slot = kUnknown;
    std::string bladeSlot = "NA";
    std::string rootPort = kUnknown, cabinet = kUnknown, blade = kUnknown, mezzInfo = kUnknown;
    std::string cell = kUnknown, ioCabinet = kUnknown, ioBay = kUnknown, ioChassis = kUnknown;
};

// Each field runs up to the next ":", the last one takes the rest.
void ReadFields(const std::string& rest, const std::vector<std::string*>& fields) {
    // Example for kind M: rest "2:5:1" sets rootPort 2, slot 5 and cabinet 1, while blade and
    // mezzInfo stay UNKNOWN. The last field keeps any further colons, so kind S with rest "3:4"
    // gives slot "3:4".
    std::size_t at = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (at > rest.size()) {
            return;
        }
        if (i + 1 == fields.size()) {
            *fields[i] = rest.substr(at);
            return;
        }
        const std::size_t colon = rest.find(':', at);
        if (colon == std::string::npos) {
            *fields[i] = rest.substr(at);
            return;
        }
        *fields[i] = rest.substr(at, colon - at);
        at = colon + 1;
    }
}

SlotFields ParseSlot(const std::string& text) {
    SlotFields s;
    // UNKNOWN, text without a colon and an unknown kind all return the defaults with an empty
    // kind, so no kind-specific attributes are published.
    if (text == kUnknown) {
        return s;
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return s;
    }
    const std::string kind = text.substr(0, colon);
    const std::string rest = text.substr(colon + 1);
    if (kind == "S") {
        ReadFields(rest, {&s.slot});
    } else if (kind == "T") {
        ReadFields(rest, {&s.bladeSlot, &s.slot});
    } else if (kind == "M") {
        ReadFields(rest, {&s.rootPort, &s.slot, &s.cabinet, &s.blade, &s.mezzInfo});
    } else if (kind == "C") {
        ReadFields(rest, {&s.cabinet, &s.cell, &s.ioCabinet, &s.ioBay, &s.ioChassis, &s.slot});
    } else {
        return s;
    }
    s.kind = kind;
    return s;
}

std::string MinusOneIfUnknown(const std::string& field) {
    // Used only for kind C, where an unknown field is published as -1.
    return field == kUnknown ? std::string("-1") : field;
}

// ATTR_NAME_STATUS of a controller that cannot be used, by its status text.
void PublishFailedStatus(Core::Device& device, const std::string& status) {
    // Exact status texts are matched before the FAILED prefix, so FAILED_COMMUNICATION is not read
    // as a lockup; any status that matches nothing is UNKNOWN.
    const char* value = AC::ATTR_VALUE_STATUS_UNKNOWN;
    if (status == "FAILED_COMMUNICATION") {
        value = AC::ATTR_VALUE_STATUS_COMMUNICATION_FAILED;
    } else if (status == "OFFLINE") {
        value = AC::ATTR_VALUE_STATUS_OFFLINE;
    } else if (status == "POWEROFF") {
        value = AC::ATTR_VALUE_STATUS_POWEROFF;
    } else if (status == "BAD_DRIVER") {
        value = AC::ATTR_VALUE_STATUS_SYS_PQI_DRIVER_CONFLICT;
    } else if (status == "MISSING_NODE") {
        value = AC::ATTR_VALUE_STATUS_MISSING_NODE;
    } else if (status.compare(0, 6, "FAILED") == 0) {
        value = AC::ATTR_VALUE_STATUS_LOCKED_UP;
        // The code after "FAILED:" is published only when it is a plain
        // 32-bit hexadecimal number; anything else would be a made-up value.
        const std::string code = status.size() > 7 ? status.substr(7) : std::string();
        // The code starts after 7 characters: "FAILED:1F" publishes lockup code 31, and "FAILED"
        // alone publishes none.
        std::uint32_t number = 0;
        if (IsShortHex(code) && Common::HexStringToUInt32(code, number) == 0) {
            PublishTextValue(device, FAC::ATTR_NAME_FAILED_ARRAY_CONTROLLER_LOCKUP_CODE,
                             Common::ToString(number));
        }
    }
    PublishTextValue(device, AC::ATTR_NAME_STATUS, value);
}

// What identify controller tells of a working controller.
struct IdentifiedController {
    // The defaults stay for a failed controller, whose identify answer is never read.
    std::uint16_t maxLogical = kDefaultLogicalDrives;
    std::uint16_t maxPhysical = kDefaultPhysicalDrives;
    std::string slotNumber = kUnknown;
    bool wideSlot = false;
};

} // namespace

DiscoverArrayController::DiscoverArrayController() : Core::DeviceOperation(7) {}

DiscoverArrayController::~DiscoverArrayController() = default;

// Compares only the slot lines, as plain strings, with UNKNOWN treated as S:0; so S:10 sorts
// before S:9.
bool DiscoverArrayController::CompareSlotText(const std::string& first, const std::string& second) {
    SM::DeviceAddressLines a, b;
    SM::SplitAddress(first, a);
    SM::SplitAddress(second, b);
    const std::string left = a[SM::kLineSlot] == kUnknown ? "S:0" : a[SM::kLineSlot];
    const std::string right = b[SM::kLineSlot] == kUnknown ? "S:0" : b[SM::kLineSlot];
    return left.compare(right) < 0;
}

void DiscoverArrayController::SortAddressTexts(std::vector<std::string>& addresses) {
    const std::size_t n = addresses.size();
    // Bubble sort: after pass k the last k entries are in place, so n-1 passes leave the list
    // ordered by CompareSlotText.
    for (std::size_t pass = 1; pass < n; ++pass) {
        for (std::size_t i = 0; i + pass < n; ++i) {
            if (!CompareSlotText(addresses[i], addresses[i + 1])) {
                addresses[i].swap(addresses[i + 1]);
            }
        }
    }
}

// The text is cut to 255 bytes and zero-padded to 256, and the CRC covers all 256 bytes, so texts
// that differ only past byte 255 get the same identity; the CRC is returned in decimal.
std::string DiscoverArrayController::IdentityText(const std::string& slot,
                                                  const std::string& pciLocation,
                                                  const std::string& baseId) {
    const std::string text = TrimBlanks(slot) + ":" + pciLocation + ":" + baseId;
    unsigned char buffer[kIdentityBufferSize] = {};
    std::memcpy(buffer, text.data(),
                text.size() < kIdentityBufferSize - 1 ? text.size() : kIdentityBufferSize - 1);
    return Common::ToString(
        static_cast<unsigned int>(Schema::Crc32(0, buffer, kIdentityBufferSize)));
}

Core::OperationReturn DiscoverArrayController::visit(Schema::ModRoot& root) {
    // Addresses are collected into a vector so they can be sorted before any adapter is contacted.
    std::vector<std::string> addresses;
    {
        SM::StorageAdapterIterator adapters;
        for (auto it = adapters.arrayControllers.Begin(); it != adapters.arrayControllers.End();
             ++it) {
            addresses.push_back(*it);
        }
    }
    SortAddressTexts(addresses);

    // Adapters that DiscoverAdapter declines come back null and are skipped; the visit reports
    // success whatever happened to single adapters.
    for (const std::string& address : addresses) {
        const Common::shared_ptr<Core::Device> device = DiscoverAdapter(address);
        if (device) {
            Core::DevicePublisher::PublishDevice(root, device);
        }
    }
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

Common::shared_ptr<Core::Device>
DiscoverArrayController::DiscoverAdapter(const std::string& address) {
    // Opened with the default maxima; the identify answer later sets the maxima of the published
    // controller, not of this BMIC device.
    ConcreteBMICDevice bmic(address, kDefaultLogicalDrives, kDefaultPhysicalDrives);
    return DiscoverAdapter(address, bmic);
}

Common::shared_ptr<Core::Device>
DiscoverArrayController::DiscoverAdapter(const std::string& address, BMICDevice& bmic) {
    SM::DeviceAddressLines lines;
    SM::SplitAddress(address, lines);
    std::string status = lines[SM::kLineAdapterStatus];
    // Only the exact text OK counts as healthy; every other status takes the failed-controller
    // path with that text.
    bool healthy = status == "OK";
    // IDs that do not parse become 0, and the name is then looked up with "0".
    const std::uint32_t deviceId = ControllerHexLine(lines[SM::kLineDeviceId]);
    const std::uint32_t subsystemId = ControllerHexLine(lines[SM::kLineSubsystemId]);

    std::string segment = "FFFF", bus = "FF", pciDevice = "FF", function = "FF";
    const std::string& location = lines[SM::kLinePciLocation];
    // Only a 10-character location is split, as 4+2+2+2 characters; otherwise the all-F defaults
    // make ControllerPciPart publish nothing.
    if (location.size() == 10) {
        segment = location.substr(0, 4);
        bus = location.substr(4, 2);
        pciDevice = location.substr(6, 2);
        function = location.substr(8, 2);
    }

    // The identity depends only on these address lines, not on whether the controller answers.
    const std::string identity =
        IdentityText(lines[SM::kLineSlot], location, lines[SM::kLineBaseId]);
    SlotFields slot = ParseSlot(lines[SM::kLineSlot]);

    const std::string name = SM::ControllerIdTables::GetControllerName(
        Common::ToString(subsystemId), Common::ToString(deviceId));
    // Unnamed and refused adapters are left alone, failed ones included.
    if (name.empty() || !SM::ControllerIdTables::IsDiscoveryAllowed(name)) {
        return Common::shared_ptr<Core::Device>();
    }

    IdentifiedController identified;
    Common::shared_ptr<Core::Device> device;
    if (healthy) {
        SenseIdentifyController identify;
        // A failed identify turns a healthy adapter into a failed one with status
        // FAILED_COMMUNICATION.
        if (!identify.Execute(bmic)) {
            healthy = false;
            status = "FAILED_COMMUNICATION";
        } else {
            const AnswerView answer(identify.dataBuffer);
            const bool usePages =
                IdentifyControllerHasExtendedFlags(answer) && answer.Bit32(268, 31);
            // Pages stay all zero unless the read succeeds, and a shorter answer is zero-padded,
            // so SetControllerCapabilityFlags always gets at least 1024 bytes.
            std::vector<std::uint8_t> pages(kFeaturePagesSize, 0);
            if (usePages) {
                GetSenseFeaturePages read;
                read.Execute(bmic);
                if (read.Execute(bmic)) {
                    const AnswerView got(read.dataBuffer);
                    pages.assign(got.Data(), got.Data() + got.Size());
                    if (pages.size() < kFeaturePagesSize) {
                        pages.resize(kFeaturePagesSize, 0);
                    }
                }
            }
            // A zero maximum in the answer keeps the default of 32 logical or 128 physical drives.
            if (answer.U16(152) != 0) {
                identified.maxLogical = answer.U16(152);
            }
            if (answer.U16(156) != 0) {
                identified.maxPhysical = answer.U16(156);
            }
            // The wide flag decides which all-ones value counts as an invalid slot number below:
            // 65535 for the 16-bit field, 255 for the 8-bit one.
            if (answer.U32(240) > 453) {
                identified.slotNumber =
                    Common::ToString(static_cast<unsigned int>(answer.U16(453)));
                identified.wideSlot = true;
            } else {
                identified.slotNumber = Common::ToString(static_cast<unsigned int>(answer.U8(189)));
            }
            Common::shared_ptr<Schema::ArrayController> controller(new Schema::ArrayController(
                address, identified.maxLogical, identified.maxPhysical, identity));
            SetControllerCapabilityFlags(*controller, answer,
                                         AnswerView(pages.data(), pages.size()), usePages);
            device = controller;
        }
    }
    if (!healthy) {
        // Created only here, so device is never null after this block.
        device = Common::shared_ptr<Core::Device>(new Schema::FailedArrayController(identity));
        PublishFailedStatus(*device, status);
    }

    PublishTextValue(*device, AC::ATTR_NAME_DRIVER_VERSION, lines[SM::kLineDriverVersion]);
    PublishTextValue(*device, AC::ATTR_NAME_DRIVER_NAME, lines[SM::kLineDriverFile]);
    const std::string& mode = lines[SM::kLineDriverMode];
    // Example: mode YES:DISABLED publishes supports true and enables false; a mode that does not
    // start with YES publishes both as false.
    PublishTextValue(*device, AC::ATTR_NAME_DRIVER_SUPPORTS_KOLBRIX,
                     mode.compare(0, 3, "YES") == 0 ? AC::ATTR_VALUE_DRIVER_SUPPORTS_KOLBRIX_TRUE
                                                    : AC::ATTR_VALUE_DRIVER_SUPPORTS_KOLBRIX_FALSE);
    PublishTextValue(*device, AC::ATTR_NAME_DRIVER_ENABLES_KOLBRIX,
                     mode == "YES:ENABLED" ? AC::ATTR_VALUE_DRIVER_ENABLES_KOLBRIX_TRUE
                                           : AC::ATTR_VALUE_DRIVER_ENABLES_KOLBRIX_FALSE);
    PublishTextValue(*device, AC::ATTR_NAME_BUS_TYPE, AC::ATTR_VALUE_BUS_TYPE_PCI);
    // Only a T slot text can change bladeSlot from NA.
    if (slot.bladeSlot != "NA") {
        PublishTextValue(*device, AC::ATTR_NAME_BLADE_SLOT, slot.bladeSlot);
    }
    PublishTextValue(*device, AC::ATTR_NAME_PCI_DOMAIN, ControllerPciPart(segment));
    PublishTextValue(*device, AC::ATTR_NAME_PCI_BUS, ControllerPciPart(bus));
    PublishTextValue(*device, AC::ATTR_NAME_PCI_DEVICE, ControllerPciPart(pciDevice));
    PublishTextValue(*device, AC::ATTR_NAME_PCI_FUNCTION, ControllerPciPart(function));

    // A slot text with no slot field falls back to the identify slot number, which is UNKNOWN for
    // a failed controller.
    if (slot.slot == kUnknown) {
        slot.slot = identified.slotNumber;
    }
    const bool numberValid =
        identified.wideSlot ? identified.slotNumber != "65535" : identified.slotNumber != "255";
    // For an S slot the identify number is preferred unless it is the invalid all-ones value;
    // other kinds publish the slot text's field.
    PublishTextValue(*device, AC::ATTR_NAME_SLOT,
                     slot.kind == "S" && numberValid ? identified.slotNumber : slot.slot);
    // Kind C publishes -1 for each UNKNOWN field and publishes the slot again in that form; kind M
    // publishes its fields as read.
    if (slot.kind == "C") {
        PublishTextValue(*device, AC::ATTR_NAME_CABINET, MinusOneIfUnknown(slot.cabinet));
        PublishTextValue(*device, AC::ATTR_NAME_CELL, MinusOneIfUnknown(slot.cell));
        PublishTextValue(*device, AC::ATTR_NAME_IO_CABINET, MinusOneIfUnknown(slot.ioCabinet));
        PublishTextValue(*device, AC::ATTR_NAME_IO_BAY, MinusOneIfUnknown(slot.ioBay));
        PublishTextValue(*device, AC::ATTR_NAME_IO_CHASSIS, MinusOneIfUnknown(slot.ioChassis));
        PublishTextValue(*device, AC::ATTR_NAME_SLOT, MinusOneIfUnknown(slot.slot));
    } else if (slot.kind == "M") {
        PublishTextValue(*device, AC::ATTR_NAME_SLOT, slot.slot);
        PublishTextValue(*device, AC::ATTR_NAME_CABINET, slot.cabinet);
        PublishTextValue(*device, AC::ATTR_NAME_BLADE, slot.blade);
        PublishTextValue(*device, AC::ATTR_NAME_ROOT_PORT, slot.rootPort);
        PublishTextValue(*device, AC::ATTR_NAME_MEZZ_INFO, slot.mezzInfo);
    }

    // Each ID is published in decimal from the parsed value and also as the raw hex line, so a
    // line that does not parse shows 0 in decimal.
    PublishTextValue(*device, AC::ATTR_NAME_SUBSYSTEM_ID, Common::ToString(subsystemId));
    PublishTextValue(*device, AC::ATTR_NAME_SUBSYSTEM_ID_HEX, lines[SM::kLineSubsystemId]);
    PublishTextValue(*device, AC::ATTR_NAME_DEVICE_ID, Common::ToString(deviceId));
    PublishTextValue(*device, AC::ATTR_NAME_DEVICE_ID_HEX, lines[SM::kLineDeviceId]);
    // Controllers of this firmware family get ATTR_NAME_SLOT published once more with the fixed
    // text 0b, after every other slot value.
    if (SM::ControllerIdTables::GetFirmwareFamily(name) ==
        AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TORVIK) {
        PublishTextValue(*device, AC::ATTR_NAME_SLOT, "0b");
    }
    PublishTextValue(*device, AC::ATTR_NAME_CONTROLLER_NAME, name);
    std::string marketing = GetControllerMarketingName(*device);
    // The device description line replaces a marketing name that is empty or equals the single
    // name tested here, but only when the line itself is not empty.
    if ((marketing.empty() || marketing == "Ravelin") &&
        !lines[SM::kLineDeviceDescription].empty()) {
        marketing = lines[SM::kLineDeviceDescription];
    }
    PublishTextValue(*device, AC::ATTR_NAME_MARKETING_NAME, marketing);
    return device;
}

std::string DiscoverArrayController::GetOperationName() {
    // Taken from the ModRoot vocabulary, since this operation visits the root.
    return Interface::ZivozudIzo::ModRoot::OPERATION_DISCOVER_ARRAY_CONTROLLERS;
}

int DiscoverArrayController::GetCategory() {
    return CATEGORY_DISCOVER;
}

} // namespace Operations
