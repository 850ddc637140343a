/*
 * Finds the machine's storage adapters and sorts them into four lists of joined address lines.
 * DiscoverStorageAdapters lists the storage-port interfaces and resolves each one to a device
 * node. It fills a DeviceAddressLines with the node's instance id, the interface path, the
 * upper-cased service name and the ids parsed from its hardware id, then asks a predicate for an
 * adapter type. ClassifyAndFill sets the device kind and protocol lines from that type, and for
 * miniport-backed kinds it queries CSMI driver info, status and configuration. The device kind
 * then picks the list. StorageAdapterIterator's predicate maps the service name through a
 * once-filled table and the controller id tables; CacheFrontDiscoverStorageAdapters lets a
 * registered cache front replace the live walk.
 */
#include "projects/SYSMOD/core/storageadapterdiscovery.h"

#include "platform/DeviceIo.h"
#include "platform/FileVersion.h"
#include "platform/Module.h"
#include "platform/OsInfo.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/map.h"
#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/commandcachefronts.h"
#include "projects/SYSMOD/core/commandtrace.h"
#include "projects/SYSMOD/core/controlleridtables.h"
#include "projects/SYSMOD/core/csmicommandhandler.h"
#include "projects/SYSMOD/core/devicenode.h"
#include "projects/SYSMOD/core/miniportcontext.h"
#include "projects/SYSMOD/core/windows_sis.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace Interface {
namespace SysMod {
namespace Discovery {

namespace {

// Keys are upper-case service names, so lookups must pass upper-cased text.
typedef Common::map<std::string, EnStorageAdapterType> TypeTable;

struct TypeTableHolder {
    std::once_flag filled;
    TypeTable table;
};

// call_once fills the table a single time, so concurrent first callers all wait for one complete
// fill.
const TypeTable& StorageAdapterTypeTable() {
    static platform::LibraryStatic<TypeTableHolder> holder;
    std::call_once(holder->filled, [] {
        static const struct {
            const char* service;
            EnStorageAdapterType type;
        } rows[] = {
            {"QJCISSS2", STORAGE_ADAPTER_CISS},  {"QJCISSS3", STORAGE_ADAPTER_CISS},
            {"QJAHCISR", STORAGE_ADAPTER_CISS},  {"QJRN2", STORAGE_ADAPTER_CISS},
            {"QJRN3", STORAGE_ADAPTER_CISS},     {"TARVODQ", STORAGE_ADAPTER_CISS},
            {"TARVODQA", STORAGE_ADAPTER_CISS},  {"TARVODQ2", STORAGE_ADAPTER_CISS},
            {"TARVODQ2A", STORAGE_ADAPTER_CISS}, {"TARVOSWR", STORAGE_ADAPTER_CISS},
            {"QJRNMD", STORAGE_ADAPTER_CISS},    {"QJCISSS", STORAGE_ADAPTER_CISS},
            {"VAVOVE", STORAGE_ADAPTER_SIS},     {"TSR_SAS2", STORAGE_ADAPTER_CSMI},
            {"VMCPQIS", STORAGE_ADAPTER_PQI},    {"TARVOPQI", STORAGE_ADAPTER_PQI},
            {"TARVORNMD", STORAGE_ADAPTER_PQI},  {"IANVME", STORAGE_ADAPTER_NVME},
            {"NVME", STORAGE_ADAPTER_NVME},      {"STORNVME", STORAGE_ADAPTER_NVME},
        };
        for (const auto& row : rows)
            holder->table.Insert(TypeTable::value_type(row.service, row.type));
    });
    return holder->table;
}

// HasMiniportProperty uses these to ask only whether the storage miniport property exists; the
// answer's contents are not read.
constexpr std::uint32_t kIoctlStorageQueryProperty = 0x2D1400;
constexpr std::uint32_t kStorageMiniportProperty = 5;
constexpr std::uint32_t kPropertyExistsQuery = 1;
// Driver paths this long or longer are not read for a pass number.
constexpr std::size_t kMaxPath = 260;
// A list that grows between its size query and its read is asked for again
// this many times.
constexpr int kInterfaceListAttempts = 4;

std::string Upper(const std::string& text) {
    return Common::ToUpper(text);
}

// Fixed-width upper-case hex of the low `digits` nibbles; higher bits are dropped. HexDigits(0xA,
// 4) gives "000A" and HexDigits(0x1234, 2) gives "34".
std::string HexDigits(std::uint32_t value, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = hex[value & 0xF];
        value >>= 4;
    }
    return out;
}

// Reads hex digits; at most `max`, at least one. Case-insensitive.
bool ReadHex(const std::string& text, std::size_t& at, std::size_t max, std::uint32_t& value) {
    value = 0;
    std::size_t read = 0;
    while (at < text.size() && read < max) {
        const char c = text[at];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        value = value * 16 + static_cast<std::uint32_t>(d);
        ++at;
        ++read;
    }
    return read > 0;
}

// `at` advances only on a match, and the match is case-sensitive.
bool Expect(const std::string& text, std::size_t& at, const char* literal) {
    const std::size_t n = std::strlen(literal);
    if (text.compare(at, n, literal) != 0)
        return false;
    at += n;
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void SkipBlanks(const std::string& text, std::size_t& at) {
    while (at < text.size() && IsBlank(text[at]))
        ++at;
}

// A decimal number as "%d" reads it (sign, digits); false without digits.
bool ReadDecimal(const std::string& text, std::size_t& at, long long& value) {
    SkipBlanks(text, at);
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    std::size_t digits = 0;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (value < (1LL << 40))
            value = value * 10 + (text[at] - '0');
        ++at;
        ++digits;
    }
    if (negative)
        value = -value;
    return digits > 0;
}

// The text of a fixed field, within its width, on one line.
std::string Field(const void* field, std::size_t width) {
    return OneLine(Common::FixedFieldToString(field, width));
}

// The answer is copied out with memcpy rather than read through a cast pointer, so the buffer's
// alignment does not matter.
template <class T> T ReadAnswer(const MiniportContext& context) {
    T answer;
    static_assert(sizeof(T) <= MiniportContext::kBufferSize, "answer fits the context");
    std::memcpy(&answer, context.buffer, sizeof answer);
    return answer;
}

// Example: 1, 2, 3, 4 gives "1.2-3.4".
std::string RevisionText(std::uint16_t major, std::uint16_t minor, std::uint16_t build,
                         std::uint16_t release) {
    return Common::UShortToString(major) + "." + Common::UShortToString(minor) + "-" +
           Common::UShortToString(build) + "." + Common::UShortToString(release);
}

// The order matters. Driver info gives the file name that the pass-number lookup reads, and the
// status decides whether the configuration is asked for at all. The context argument depends only
// on whether the type is CISS.
void CsmiProbes(DeviceAddressLines& lines, EnStorageAdapterType type) {
    DeviceNode node(lines, false);
    MiniportContext context(type == STORAGE_ADAPTER_CISS ? 1 : 0);
    if (GetCSMIDriverInfo(context, node)) {
        const auto info = ReadAnswer<CSMI_SAS_DRIVER_INFO_BUFFER>(context);
        lines[kLineDriverFile] = Field(info.Name, sizeof info.Name);
        lines[kLineDriverVersion] = Common::UShortToString(info.MajorRevision) + "." +
                                    Common::UShortToString(info.MinorRevision) + "." +
                                    Common::UShortToString(info.BuildRevision) + "." +
                                    Common::UShortToString(info.ReleaseRevision);
    }
    // UNKNOWN stays when the status query fails, and that skips every configuration probe below.
    lines[kLineAdapterStatus] = "UNKNOWN";
    // This runs whether or not driver info was read. Without a usable driver file name the version
    // comes back unchanged.
    lines[kLineDriverVersion] =
        GetDriverVersionWithPass(lines[kLineDriverFile], lines[kLineDriverVersion]);
    if (GetCSMIControllerStatus(context, node)) {
        const auto status = ReadAnswer<CSMI_SAS_CNTLR_STATUS_BUFFER>(context);
        switch (status.Status) {
        case 1:
            lines[kLineAdapterStatus] = "OK";
            break;
        case 2:
            lines[kLineAdapterStatus] = "FAILED";
            // Example: failure code 0x1F gives "FAILED:001F"; a zero code gives just "FAILED".
            if (status.FailureCode != 0)
                lines[kLineAdapterStatus] += ":" + HexDigits(status.FailureCode, 4);
            break;
        case 3:
            lines[kLineAdapterStatus] = "OFFLINE";
            break;
        case 4:
            lines[kLineAdapterStatus] = "POWEROFF";
            break;
        default:
            lines[kLineAdapterStatus] = "UNKNOWN";
            break;
        }
    }
    if (lines[kLineAdapterStatus] != "OK")
        return;
    if (type == STORAGE_ADAPTER_CISS) {
        if (GetCSMIControllerConfigVendor(context, node)) {
            const auto config = ReadAnswer<CSMI_VENDOR_CNTLR_CONFIG_BUFFER>(context);
            // The slot line is replaced from the configuration only for the QJRN3 driver; other
            // drivers keep the slot text from the device node.
            if (lines[kLineDriverName] == "QJRN3")
                lines[kLineSlot] = "S:" + Common::UShortToString(config.SlotNumber);
            lines[kLineSerialNumber] = Field(config.SerialNumber, sizeof config.SerialNumber);
            // A serial of ten zeros is treated as no serial.
            if (lines[kLineSerialNumber] == "0000000000")
                lines[kLineSerialNumber].clear();
            // The segment counts only when the configuration marks it valid; otherwise it is 0.
            lines[kLinePciLocation] =
                PciLocationText(config.SegmentValid ? config.PciSegment : 0, config.BusNumber,
                                config.DeviceNumber, config.FunctionNumber);
        }
    } else if (GetCSMIControllerConfig(context, node)) {
        const auto config = ReadAnswer<CSMI_SAS_CNTLR_CONFIG_BUFFER>(context);
        lines[kLineSerialNumber] = Field(config.SerialNumber, sizeof config.SerialNumber);
        lines[kLinePciLocation] = PciLocationText(config.PciSegment, config.BusNumber,
                                                  config.DeviceNumber, config.FunctionNumber);
        // Firmware and option ROM revisions are filled only for the CSMI type, not for PQI.
        if (type == STORAGE_ADAPTER_CSMI) {
            lines[kLineFirmwareVersion] =
                RevisionText(config.MajorRevision, config.MinorRevision, config.BuildRevision,
                             config.ReleaseRevision);
            lines[kLineOptionRomVersion] =
                RevisionText(config.BiosMajorRevision, config.BiosMinorRevision,
                             config.BiosBuildRevision, config.BiosReleaseRevision);
        }
    }
}

// The interface's instance id; false when its buffer cannot be had.
bool InterfaceInstanceId(const std::u16string& path, std::u16string& id, bool& noMemory) {
    noMemory = false;
    std::uint32_t type = 0, size = 0;
    std::uint32_t rc = platform::deviceTree().getDeviceInterfaceProperty(
        path, platform::DevProperty::InstanceId, type, nullptr, size);
    if (rc != platform::kCrBufferSmall || size < 2 || size > 0x10000)
        return false;
    std::vector<char16_t> buffer;
    try {
        buffer.assign(size / 2 + 1, 0);
    } catch (const std::bad_alloc&) {
        noMemory = true;
        return false;
    }
    rc = platform::deviceTree().getDeviceInterfaceProperty(path, platform::DevProperty::InstanceId,
                                                           type, buffer.data(), size);
    if (rc != platform::kCrSuccess)
        return false;
    // One extra char keeps a zero at the end. Example: size 20 gives an 11-char buffer and at most
    // 10 chars scanned, stopping at the first NUL.
    const std::size_t chars = size / 2 < buffer.size() ? size / 2 : buffer.size() - 1;
    std::size_t n = 0;
    while (n < chars && buffer[n] != 0)
        ++n;
    id.assign(buffer.data(), n);
    return true;
}

// The present storage-port interfaces as paths; false when the list cannot
// be had.
bool InterfacePaths(std::vector<std::u16string>& paths) {
    for (int attempt = 0; attempt < kInterfaceListAttempts; ++attempt) {
        std::uint32_t length = 0;
        if (platform::deviceTree().getDeviceInterfaceListSize(
                platform::DeviceInterfaceClass::StoragePort, length) != platform::kCrSuccess)
            return false;
        std::vector<char16_t> list;
        try {
            // The extra char guarantees a zero at list[length] even when the list fills `length`
            // chars.
            list.assign(length + 1u, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        const std::uint32_t rc = platform::deviceTree().getDeviceInterfaceList(
            platform::DeviceInterfaceClass::StoragePort, list.data(), length);
        if (rc == platform::kCrBufferSmall)
            continue; // an interface arrived since the size was asked
        if (rc != platform::kCrSuccess)
            return false;
        // The walk stays inside the buffer whatever the list holds.
        std::size_t at = 0;
        // Example: "A\0B\0\0" with length 5 yields "A" and "B".
        while (at < length && list[at] != 0) {
            std::size_t end = at;
            while (end < length && list[end] != 0)
                ++end;
            paths.emplace_back(list.data() + at, end - at);
            at = end + 1;
        }
        return true;
    }
    return false;
}

// Types 0, 3 and 5 ask the miniport; the others the device node.
void ClassifyAndFill(DeviceAddressLines& lines, platform::DevInst node, EnStorageAdapterType type) {
    using platform::DevProperty;
    lines[kLineDriverMode] = "NO";
    lines[kLineSlot] = "UNKNOWN";
    // GetAdapterSlotText itself returns "UNKNOWN" when the UI number cannot be read.
    lines[kLineSlot] = GetAdapterSlotText(node);
    lines[kLineDriverVersion] = OneLine(GetDevNodeProperty(node, DevProperty::DriverVersion));
    switch (type) {
    case STORAGE_ADAPTER_CISS:
    case STORAGE_ADAPTER_PQI:
        lines[kLineDeviceKind] = "ARRAY_CONTROLLER";
        lines[kLineProtocol] = type == STORAGE_ADAPTER_CISS ? "0" : "4";
        lines[kLineProtocolAddress] = "CISS:0000000000000000";
        // Driver mode is YES:ENABLED only for a CISS adapter whose service is QJCISSS3.
        if (type == STORAGE_ADAPTER_CISS && lines[kLineDriverName] == "QJCISSS3")
            lines[kLineDriverMode] = "YES:ENABLED";
        break;
    case STORAGE_ADAPTER_SIS:
        lines[kLineDeviceKind] = "ARRAY_CONTROLLER";
        lines[kLineProtocol] = "2";
        lines[kLineDriverFile] = "vavove.sys";
        break;
    case STORAGE_ADAPTER_BAD_DRIVER:
        lines[kLineAdapterStatus] = "BAD_DRIVER";
        lines[kLineDeviceKind] = "ARRAY_CONTROLLER";
        lines[kLineDriverFile] = lines[kLineDriverName];
        break;
    case STORAGE_ADAPTER_CSMI:
        lines[kLineDeviceKind] = "CSMI_HBA";
        break;
    case STORAGE_ADAPTER_NVME:
        lines[kLineDeviceKind] = "NVME_DEVICE";
        break;
    default:
        lines[kLineDeviceKind] = "DUMB_HBA";
        lines[kLineDriverFile] = lines[kLineDriverName];
        break;
    }
    // CISS, PQI and CSMI adapters are probed only when their node path opens and the property
    // query succeeds. Otherwise they keep just the lines set by the switch.
    const bool miniportKind =
        type == STORAGE_ADAPTER_CISS || type == STORAGE_ADAPTER_PQI || type == STORAGE_ADAPTER_CSMI;
    if (miniportKind && HasMiniportProperty(lines)) {
        CsmiProbes(lines, type);
        return;
    }
    // A SIS adapter whose address probe fails becomes DUMB_HBA, which sends it to otherAdapters in
    // DiscoverStorageAdapters.
    if (type == STORAGE_ADAPTER_SIS) {
        if (ProbeSISAddress(lines)) {
            lines[kLineAdapterStatus] = "OK";
            lines[kLinePciLocation] =
                PciLocationFromLocationInfo(GetDevNodeProperty(node, DevProperty::LocationInfo));
        } else {
            lines[kLineDeviceKind] = "DUMB_HBA";
            Common::DebugLog::Printf(kLogDiscovery, "Virtual SEP node was not found");
        }
        lines[kLineOsDiskPath].clear();
        lines[kLineDeviceDescription] = OneLine(GetDevNodeProperty(node, DevProperty::DeviceDesc));
    } else if (type == STORAGE_ADAPTER_BAD_DRIVER) {
        lines[kLinePciLocation] =
            PciLocationFromLocationInfo(GetDevNodeProperty(node, DevProperty::LocationInfo));
    }
}

} // namespace

StorageAdapterDiscoveryPredicate::~StorageAdapterDiscoveryPredicate() = default;

// The base predicate accepts every adapter as plain.
bool StorageAdapterDiscoveryPredicate::accept(const DeviceAddressLines&,
                                              EnStorageAdapterType& type) {
    type = STORAGE_ADAPTER_PLAIN;
    return true;
}

// The match is exact, so the caller must upper-case the service name.
bool LookUpStorageAdapterType(const std::string& upperCaseService, EnStorageAdapterType& type) {
    const TypeTable& table = StorageAdapterTypeTable();
    TypeTable::const_iterator it = table.Find(upperCaseService);
    if (it == table.End())
        return false;
    type = it->second;
    return true;
}

// CR and LF are removed, not replaced: "a\r\nb" becomes "ab".
std::string OneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            out.push_back(c);
    return out;
}

// Only the "PCI\VEN_xxxx&DEV_xxxx&SUBSYS_xxxxxxxx" form is parsed; the prefix is case-sensitive
// and the hex is not. The first four SUBSYS digits are the subsystem device and the last four the
// vendor, and the line puts the vendor first. Example: "PCI\VEN_ABCD&DEV_0123&SUBSYS_4567890A"
// gives device id "ABCD0123" and subsystem id "890A4567".
bool ParseAdapterHardwareId(const std::string& hardwareId, const std::string& upperCaseService,
                            DeviceAddressLines& lines) {
    std::size_t at = 0;
    std::uint32_t vendor = 0, device = 0, subsystemDevice = 0, subsystemVendor = 0;
    if (Expect(hardwareId, at, "PCI\\VEN_") && ReadHex(hardwareId, at, 4, vendor) &&
        Expect(hardwareId, at, "&DEV_") && ReadHex(hardwareId, at, 4, device) &&
        Expect(hardwareId, at, "&SUBSYS_") && ReadHex(hardwareId, at, 4, subsystemDevice) &&
        ReadHex(hardwareId, at, 4, subsystemVendor)) {
        lines[kLineDeviceId] = HexDigits(vendor, 4) + HexDigits(device, 4);
        lines[kLineSubsystemId] = HexDigits(subsystemVendor, 4) + HexDigits(subsystemDevice, 4);
        return true;
    }
    // ATAPI adapters are kept with zero ids; any other unparsed id makes DiscoverStorageAdapters
    // skip the adapter.
    if (upperCaseService == "ATAPI") {
        lines[kLineDeviceId] = "00000000";
        lines[kLineSubsystemId] = "00000000";
        return true;
    }
    return false;
}

// Example: 7 on a non-cell system gives "S:7". On a cell system 1234 is padded to "01234" and
// gives "C:0:0:0:1:2:34". Numbers of more than five digits give the all-UNKNOWN form.
std::string SlotTextFromUiNumber(std::uint32_t number, bool cellSystem) {
    if (number == 0)
        return "UNKNOWN";
    const std::string decimal = Common::ToString(number);
    if (!cellSystem)
        return "S:" + decimal;
    if (decimal.size() > 5)
        return "C:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN";
    const std::string d = std::string(5 - decimal.size(), '0') + decimal;
    return std::string("C:0:0:") + d[0] + ":" + d[1] + ":" + d[2] + ":" + d.substr(3, 2);
}

// The property must come back exactly 4 bytes long.
std::string GetAdapterSlotText(platform::DevInst node) {
    std::uint32_t type = 0, number = 0, size = sizeof number;
    if (platform::deviceTree().getDevNodeProperty(node, platform::DevProperty::UINumber, type,
                                                  &number, size) != platform::kCrSuccess ||
        size != sizeof number)
        return "UNKNOWN";
    // The registry is read only for a nonzero number.
    return SlotTextFromUiNumber(number, number != 0 && IsCellSystem());
}

// Reads the registry on every call. It is true when any subkey name starts with "CELL" in any
// case. Keys that fail to enumerate are skipped, and the walk ends at no-more-keys or after 65535
// indices.
bool IsCellSystem() {
    platform::RegKey key = nullptr;
    if (platform::regOpenKey(platform::regLocalMachine(), u"HARDWARE\\ACPI\\DSDT\\QJ",
                             platform::kKeyRead, key) != platform::kErrorSuccess)
        return false;
    bool cell = false;
    for (std::uint32_t index = 0; index < 65535 && !cell; ++index) {
        std::u16string name;
        const std::int32_t rc = platform::regEnumKey(key, index, name);
        if (rc == platform::kErrorNoMoreKeys)
            break;
        if (rc != platform::kErrorSuccess)
            continue;
        cell = name.size() >= 4 && Upper(platform::wideToUtf8(name.substr(0, 4))) == "CELL";
    }
    platform::regCloseKey(key);
    return cell;
}

// Ten hex digits: four for the segment and two each for bus, device and function. Example: (0, 3,
// 0, 1) gives "0000030001".
std::string PciLocationText(std::uint16_t segment, std::uint8_t bus, std::uint8_t device,
                            std::uint8_t function) {
    return HexDigits(segment, 4) + HexDigits(bus, 2) + HexDigits(device, 2) +
           HexDigits(function, 2);
}

// Example: "PCI bus 3, device 0, function 1" gives "FFFF030001". The text carries no segment, so
// it is FFFF, and each number is cut to 8 bits. Any other form gives all F's.
std::string PciLocationFromLocationInfo(const std::string& location) {
    std::size_t at = 0;
    long long bus = 0, device = 0, function = 0;
    if (Expect(location, at, "PCI bus") && ReadDecimal(location, at, bus) &&
        Expect(location, at, ", device") && ReadDecimal(location, at, device) &&
        Expect(location, at, ", function") && ReadDecimal(location, at, function))
        return "FFFF" + HexDigits(static_cast<std::uint32_t>(bus) & 0xFF, 2) +
               HexDigits(static_cast<std::uint32_t>(device) & 0xFF, 2) +
               HexDigits(static_cast<std::uint32_t>(function) & 0xFF, 2);
    return "FFFFFFFFFF";
}

// "Pass" is preferred when both spellings occur. The word must be the second token, and the number
// must fit 32 bits. Example: "5.1.2 Pass 12" gives 12, while "Pass 12" alone fails because "Pass"
// is then the first token.
bool ParsePassNumber(const std::string& fileVersion, std::uint32_t& pass) {
    const char* word = nullptr;
    if (fileVersion.find("Pass") != std::string::npos)
        word = "Pass";
    else if (fileVersion.find("pass") != std::string::npos)
        word = "pass";
    else
        return false;
    // The first token, then the word, then a decimal number of 32 bits.
    std::size_t at = 0;
    SkipBlanks(fileVersion, at);
    const std::size_t tokenStart = at;
    while (at < fileVersion.size() && !IsBlank(fileVersion[at]))
        ++at;
    if (at == tokenStart)
        return false;
    SkipBlanks(fileVersion, at);
    if (!Expect(fileVersion, at, word))
        return false;
    SkipBlanks(fileVersion, at);
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (at < fileVersion.size() && fileVersion[at] >= '0' && fileVersion[at] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(fileVersion[at] - '0');
        if (value > 0xFFFFFFFFull)
            return false;
        ++at;
        ++digits;
    }
    if (digits == 0)
        return false;
    pass = static_cast<std::uint32_t>(value);
    return true;
}

// Path separators, a drive colon and the dot names are refused, so only a bare file name is joined
// onto the drivers folder.
bool IsPlainDriverFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of("\\/:") == std::string::npos;
}

std::string GetDriverVersionWithPass(const std::string& driverFile, const std::string& version) {
    if (!IsPlainDriverFileName(driverFile))
        return version;
    const std::string folder = platform::windowsDirectoryA();
    if (folder.empty())
        return version;
    const std::string path = folder + "\\system32\\drivers\\" + driverFile;
    if (path.size() >= kMaxPath)
        return version;
    std::string fileVersion;
    if (!platform::readFileVersionText(path, fileVersion))
        return version;
    std::uint32_t pass = 0;
    if (!ParsePassNumber(fileVersion, pass) || pass == 0)
        return version;
    return version + " Pass " + Common::ToString(pass);
}

// Same two-call pattern, with sizes capped at 1 MiB. The scan stops at the first NUL, so a
// multi-string property such as HardwareIds yields only its first entry.
std::string GetDevNodeProperty(platform::DevInst node, platform::DevProperty property) {
    std::uint32_t type = 0, size = 0;
    if (platform::deviceTree().getDevNodeProperty(node, property, type, nullptr, size) !=
            platform::kCrBufferSmall ||
        size < 2 || size > 0x100000)
        return std::string();
    std::vector<char16_t> buffer(size / 2 + 1, 0);
    std::uint32_t got = size;
    if (platform::deviceTree().getDevNodeProperty(node, property, type, buffer.data(), got) !=
        platform::kCrSuccess)
        return std::string();
    // Only the smaller of the two reported sizes is trusted.
    const std::size_t chars = (got < size ? got : size) / 2;
    std::size_t n = 0;
    while (n < chars && buffer[n] != 0)
        ++n;
    return platform::wideToUtf8(std::u16string(buffer.data(), n));
}

// The answer is only whether the query call succeeded; the output is discarded and the handle is
// closed first.
bool HasMiniportProperty(const DeviceAddressLines& lines) {
    std::uint32_t error = 0;
    const platform::DeviceHandle handle = platform::createFileA(
        lines[kLineNodePath], platform::kGenericRead,
        platform::kFileShareRead | platform::kFileShareWrite, platform::kOpenExisting, 0, error);
    if (handle == platform::kInvalidDeviceHandle)
        return false;
    // The property id goes at byte 0 and the query type at byte 4; the rest stays zero.
    std::uint8_t query[12] = {};
    std::memcpy(query, &kStorageMiniportProperty, 4);
    std::memcpy(query + 4, &kPropertyExistsQuery, 4);
    std::uint8_t out[512] = {};
    std::uint32_t returned = 0;
    const bool ok = platform::deviceIoControl(handle, kIoctlStorageQueryProperty, query,
                                              sizeof query, out, sizeof out, returned, error);
    platform::closeHandle(handle);
    return ok;
}

// Appends to the lists without clearing them. It returns the number of adapters appended, or 0
// when the interface list cannot be had.
unsigned DiscoverStorageAdapters(AdapterList& arrayControllers, AdapterList& csmiAdapters,
                                 AdapterList& nvmeDevices, AdapterList& otherAdapters,
                                 StorageAdapterDiscoveryPredicate& predicate) {
    using platform::DevProperty;
    // The type table is built before any predicate can look it up.
    StorageAdapterTypeTable();
    std::vector<std::u16string> paths;
    if (!InterfacePaths(paths))
        return 0;
    platform::DeviceTree& tree = platform::deviceTree();
    unsigned count = 0;
    for (const std::u16string& path : paths) {
        std::u16string instanceId;
        bool noMemory = false;
        // An allocation failure ends the whole walk and keeps the adapters already found; any
        // other failure skips only this interface.
        if (!InterfaceInstanceId(path, instanceId, noMemory)) {
            if (noMemory)
                break;
            continue;
        }
        DeviceAddressLines lines;
        platform::DevInst node = 0;
        if (tree.locateDevNode(node, instanceId) != platform::kCrSuccess)
            continue;
        lines[kLineBaseId] = OneLine(GetDevNodeProperty(node, DevProperty::InstanceId));
        lines[kLineNodePath] = OneLine(platform::wideToUtf8(path));
        const std::string hardwareId = GetDevNodeProperty(node, DevProperty::HardwareIds);
        lines[kLineDriverName] = OneLine(Upper(GetDevNodeProperty(node, DevProperty::Service)));
        if (!ParseAdapterHardwareId(hardwareId, lines[kLineDriverName], lines))
            continue;
        EnStorageAdapterType type = STORAGE_ADAPTER_PLAIN;
        // The predicate both filters and types the adapter; ClassifyAndFill then relies on the
        // type it sets.
        if (!predicate.accept(lines, type))
            continue;
        ClassifyAndFill(lines, node, type);

        // Only the first three kinds are logged; every accepted adapter lands in exactly one list.
        const std::string& kind = lines[kLineDeviceKind];
        const char* format = nullptr;
        AdapterList* target = nullptr;
        if (kind == "ARRAY_CONTROLLER") {
            lines[kLineDeviceDescription] =
                OneLine(GetDevNodeProperty(node, DevProperty::DeviceDesc));
            format = "Discovered Tarvo RAID/HBA Controller. BaseID: %s. Node: %s. Driver ID: %s";
            target = &arrayControllers;
        } else if (kind == "CSMI_HBA") {
            format = "Discovered CSMI HBA Controller. BaseID: %s. Node: %s. Driver ID: %s";
            target = &csmiAdapters;
        } else if (kind == "NVME_DEVICE") {
            format = "Discovered NVME Device. BaseID: %s. Node: %s. Driver ID: %s";
            lines[kLineOsDiskPath].clear();
            lines[kLineDeviceDescription] =
                OneLine(GetDevNodeProperty(node, DevProperty::DeviceDesc));
            lines[kLinePciLocation] =
                PciLocationFromLocationInfo(GetDevNodeProperty(node, DevProperty::LocationInfo));
            target = &nvmeDevices;
        } else {
            lines[kLineOsDiskPath].clear();
            lines[kLineDeviceDescription] =
                OneLine(GetDevNodeProperty(node, DevProperty::DeviceDesc));
            std::string location = OneLine(GetDevNodeProperty(node, DevProperty::LocationInfo));
            // For a node whose location starts with "Channel ", the description, location, base id
            // and ids come from the parent node instead. If the parent's hardware id does not
            // parse, the node's own ids stay.
            if (location.compare(0, 8, "Channel ") == 0) {
                lines[kLineChannelLocation] = location;
                platform::DevInst parent = 0;
                std::uint32_t length = 0;
                if (tree.getParent(parent, node) == platform::kCrSuccess &&
                    tree.getDeviceIdSize(length, parent) == platform::kCrSuccess &&
                    length < 0x10000) {
                    std::vector<char16_t> id(length + 1u, 0);
                    if (tree.getDeviceId(parent, id.data(), length + 1u) == platform::kCrSuccess) {
                        std::size_t n = 0;
                        while (n < length && id[n] != 0)
                            ++n;
                        lines[kLineDeviceDescription] =
                            OneLine(GetDevNodeProperty(parent, DevProperty::DeviceDesc));
                        location = OneLine(GetDevNodeProperty(parent, DevProperty::LocationInfo));
                        lines[kLineBaseId] =
                            OneLine(platform::wideToUtf8(std::u16string(id.data(), n)));
                        ParseAdapterHardwareId(
                            GetDevNodeProperty(parent, DevProperty::HardwareIds),
                            Upper(GetDevNodeProperty(parent, DevProperty::Service)), lines);
                    }
                }
            }
            // The location is the parent's when it was replaced above. An empty one leaves the PCI
            // location line unset.
            if (!location.empty())
                lines[kLinePciLocation] = PciLocationFromLocationInfo(location);
            target = &otherAdapters;
        }
        if (format)
            Common::DebugLog::Printf(kLogDiscovery, format, lines[kLineBaseId].c_str(),
                                     lines[kLineNodePath].c_str(), lines[kLineDriverName].c_str());
        target->push_back(JoinAddress(lines));
        ++count;
    }
    return count;
}

// When a cache front registers its own discovery, that function replaces the live walk entirely.
void CacheFrontDiscoverStorageAdapters(AdapterList& arrayControllers, AdapterList& csmiAdapters,
                                       AdapterList& nvmeDevices, AdapterList& otherAdapters,
                                       StorageAdapterDiscoveryPredicate& predicate) {
    const CommandCacheFronts* fronts = GetCommandCacheFronts();
    if (fronts != nullptr && fronts->discoverStorageAdapters != nullptr)
        fronts->discoverStorageAdapters(arrayControllers, csmiAdapters, nvmeDevices, otherAdapters,
                                        predicate);
    else
        DiscoverStorageAdapters(arrayControllers, csmiAdapters, nvmeDevices, otherAdapters,
                                predicate);
}

} // namespace Discovery

// Always accepts; only the type varies. A type is looked up only when both hex conversions return
// 0 and the service is in the table. CISS, SIS and PQI adapters keep their type only when the
// controller tables name the adapter and allow its discovery. Otherwise they become plain, even
// after being marked BAD_DRIVER.
bool StorageAdapterIterator::IteratorDiscoveryPredicate::accept(
    const DeviceAddressLines& lines, Discovery::EnStorageAdapterType& type) {
    using namespace Discovery;
    std::uint32_t subsystem = 0, device = 0;
    if (Common::HexStringToUInt32(lines[kLineSubsystemId], subsystem) == 0 &&
        Common::HexStringToUInt32(lines[kLineDeviceId], device) == 0 &&
        LookUpStorageAdapterType(lines[kLineDriverName], type)) {
        if (type != STORAGE_ADAPTER_CISS && type != STORAGE_ADAPTER_SIS &&
            type != STORAGE_ADAPTER_PQI)
            return true;
        const std::string name = ControllerIdTables::GetControllerName(
            Common::ToString(static_cast<unsigned int>(subsystem)),
            Common::ToString(static_cast<unsigned int>(device)));
        if (!name.empty()) {
            if (ControllerIdTables::IsMeldraWithDriverType2(name, type))
                type = STORAGE_ADAPTER_BAD_DRIVER;
            if (ControllerIdTables::IsDiscoveryAllowed(name))
                return true;
        }
    }
    type = STORAGE_ADAPTER_PLAIN;
    return true;
}

// The four lists are filled once, at construction.
StorageAdapterIterator::StorageAdapterIterator() {
    IteratorDiscoveryPredicate predicate;
    Discovery::CacheFrontDiscoverStorageAdapters(arrayControllers, csmiAdapters, nvmeDevices,
                                                 otherAdapters, predicate);
}

} // namespace SysMod
} // namespace Interface
