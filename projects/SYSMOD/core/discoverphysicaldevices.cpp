/*
 * Finds the devices behind an adapter and writes one address string per device into maps and lists
 * keyed by type or drive number. For an array controller it reads CISS report lists in two passes
 * through SendReport, which a test script can replace. For other adapters it opens the node, asks
 * CSMI for the phy table, and walks each phy: end devices are identified with one SSP passthrough
 * read, and expanders are questioned over SMP phy by phy, recursing into deeper expanders. The
 * walk collects records in a map keyed by SAS address, so each device is recorded once, and these
 * records are turned into address lines at the end. Further helpers build logical drive and
 * number-only addresses from the controller's own lines.
 */
#include "projects/SYSMOD/core/discoverphysicaldevices.h"

#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/commandtrace.h"
#include "projects/SYSMOD/core/csmicommandhandler.h"
#include "projects/SYSMOD/core/miniportbuffers.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace Interface {
namespace SysMod {

namespace {

using Core::SysMod::CSMIPhysicalDeviceInfo;
// Keyed by SasKey of the device's SAS address; a second sighting of the same address is not
// recorded.
typedef Common::map<unsigned long long, CSMIPhysicalDeviceInfo> CsmiRecordMap;

// Guards reportSend only; an empty reportSend means the real SendSCSICommand is used.
std::mutex reportSendLock;
ReportSendFunction reportSend;

void RealWait(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
// Atomic so that SetDiscoverWait can replace it while a walk loads it on another thread.
std::atomic<DiscoverWaitFunction> discoverWait{&RealWait};

// The function is copied under the lock and called after the lock is released, so the lock is not
// held during the send.
bool SendReport(const DeviceAddress& address, Command::ScsiRequest* request) {
    ReportSendFunction send;
    {
        std::lock_guard<std::mutex> hold(reportSendLock);
        send = reportSend;
    }
    if (send)
        return send(address, request);
    return SendSCSICommand(address, request);
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    return Common::BytesToHexString(bytes, count, "");
}

// Example: bytes 00 00 00 30 give 48, two 24-byte entries.
std::uint32_t BigEndian32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// The two-pass read of a CISS report: the header for the list length, then
// the whole list. Gives the entries of 24 bytes that both replies and the
// buffer hold (0 when a send fails or the list is empty).
unsigned ReadReport(const DeviceAddress& adapter, std::uint8_t opcode, std::uint8_t format,
                    std::vector<std::uint8_t>& reply) {
    // Resizes and zeroes the reply to the allocation, and writes the allocation big-endian into
    // CDB bytes 6-9: an allocation of 56 writes 00 00 00 38.
    auto send = [&](std::uint32_t allocation) {
        reply.assign(allocation, 0);
        std::uint8_t cdb[12] = {opcode,
                                format,
                                0,
                                0,
                                0,
                                0,
                                static_cast<std::uint8_t>(allocation >> 24),
                                static_cast<std::uint8_t>(allocation >> 16),
                                static_cast<std::uint8_t>(allocation >> 8),
                                static_cast<std::uint8_t>(allocation),
                                0,
                                0};
        Command::ScsiRequest request{};
        request.transferKind = kTransferIn;
        request.timeout = 1000;
        request.cdb = cdb;
        request.cdbLength = sizeof cdb;
        request.data = reply.data();
        request.dataLength = allocation;
        return SendReport(adapter, &request);
    };
    // The first read asks only for the 8-byte header, whose first four bytes give the list length
    // in bytes.
    if (!send(8))
        return 0;
    std::uint32_t length = BigEndian32(reply.data());
    // A claimed length is capped so that the second read's size can neither
    // wrap nor grow without bound.
    if (length > kMaxReportListLength)
        length = kMaxReportListLength;
    // Example: a length of 72 gives 3 entries, 30 gives 1 with the remainder ignored, and under 24
    // gives 0 with no second read.
    const unsigned first = length / 24;
    if (first == 0)
        return 0;
    // After the cap, length + 8 is at most kMaxReportListLength + 8, so it cannot wrap.
    if (!send(length + 8))
        return 0;
    // The list may have shrunk between the two reads.
    std::uint32_t second = BigEndian32(reply.data());
    if (second > kMaxReportListLength)
        second = kMaxReportListLength;
    unsigned count = first;
    if (second / 24 < count)
        count = second / 24;
    // The reply holds length + 8 bytes, so this room is the entry count of the first header.
    // Example: first header 72 and second 48 give count 2.
    const std::size_t room = (reply.size() - 8) / 24;
    if (room < count)
        count = static_cast<unsigned>(room);
    return count;
}

// Addresses of one type keep the order in which they were appended.
void Append(DeviceTypeAddressMap& result, std::uint8_t type, const DeviceAddressLines& lines) {
    result[type].push_back(JoinAddress(lines));
}

// A fixed-width text field read within its width, with line breaks dropped so
// that it cannot shift the address lines.
std::string FieldText(const std::uint8_t* field, std::size_t width) {
    std::string text = Common::FixedFieldToString(field, width);
    std::string clean;
    for (char c : text)
        if (c != '\r' && c != '\n')
            clean.push_back(c);
    return clean;
}

// Builds the map key with sas[0] as the lowest byte; the key only has to be equal for equal
// addresses.
unsigned long long SasKey(const std::uint8_t* sas) {
    unsigned long long key = 0;
    for (int i = 7; i >= 0; --i)
        key = (key << 8) | sas[i];
    return key;
}

// One phy's view of what is attached to it, from an adapter phy entry or an
// expander's DISCOVER answer.
struct PhyEntry {
    // The phy number this entry is reported under; for entries found through an expander it is the
    // expander's own phy identifier.
    std::uint8_t ownPhy = 0;
    std::uint8_t port = 0;
    std::uint8_t attachedType = 0;
    std::uint8_t attachedProtocols = 0;
    std::uint8_t attachedSas[8] = {};
};

// The expander above a device; a device attached straight to the adapter has no Parent, and its
// record keeps zeroed parent fields.
struct Parent {
    std::uint8_t phy = 0;
    std::uint8_t sas[8] = {};
};

// Bits tested in PhyEntry.attachedProtocols.
constexpr std::uint8_t kSata = 0x01;
constexpr std::uint8_t kSmp = 0x02;
constexpr std::uint8_t kSsp = 0x08;
// The CSMI control code and buffer size of the phy information request; the buffer holds 32 bytes
// before 32 entries of 64 bytes: 32 + 32 × 64 = 2080.
constexpr std::uint32_t kGetPhyInfo = 20;
constexpr std::uint32_t kPhyInfoSize = 2080;
constexpr std::uint32_t kSmpBufferSize = sizeof(CSMI_SAS_SMP_PASSTHRU_BUFFER);
// Where the SMP response bytes start in the passthrough buffer; their count is read from the four
// bytes just before it, at 1068.
constexpr std::uint32_t kSmpResponseOffset = 1072;

// Shares one open node and one miniport context across every request of a walk, and collects the
// devices it finds in records.
struct CsmiWalk {
    DeviceNode& node;
    MiniportContext& context;
    CsmiRecordMap records;

    // The record takes the attached SAS address as its own address; without a parent, the parent
    // phy and SAS stay zero.
    CSMIPhysicalDeviceInfo MakeRecord(std::uint8_t type, const PhyEntry& entry,
                                      const Parent* parent, std::uint8_t phyIndex) {
        CSMIPhysicalDeviceInfo record{};
        record.deviceType = type;
        record.phyIdentifier = entry.ownPhy;
        std::memcpy(record.sasAddress, entry.attachedSas, 8);
        if (parent) {
            record.parentPhyIdentifier = parent->phy;
            std::memcpy(record.parentSasAddress, parent->sas, 8);
        }
        record.phyIndex = phyIndex;
        return record;
    }

    // Adds the record unless its SAS address is known; true when added.
    bool Record(const CSMIPhysicalDeviceInfo& record) {
        // Because expanders are recorded before their phys are walked, an expander reached again
        // by another path stops here, so loops in the answers do not recurse forever.
        const unsigned long long key = SasKey(record.sasAddress);
        if (records.Find(key) != records.End())
            return false;
        records.Insert(CsmiRecordMap::value_type(key, record));
        return true;
    }

    // Only attached type 0x10 is read; the 6-byte CDB asks for 116 bytes, and length comes back as
    // the number of bytes returned.
    void EndDevice(const PhyEntry& entry, const Parent* parent, std::uint8_t phyIndex) {
        if (entry.attachedType != 0x10)
            return;
        std::uint8_t cdb[6] = {0x12, 0, 0, 0, 116, 0};
        std::uint8_t data[116] = {};
        std::uint8_t sense[40] = {};
        std::uint32_t length = sizeof data;
        std::uint8_t status = 0;
        if (!SendCSMISSPPassThrough(context, node, kTransferIn, entry.ownPhy, entry.attachedSas,
                                    cdb, sizeof cdb, data, length, sense, sizeof sense, status) ||
            length == 0)
            return;
        // The product id is the 16-byte field, read within the bytes returned.
        const std::string product =
            length > 16 ? FieldText(data + 16, length - 16 < 16 ? length - 16 : 16) : std::string();
        std::uint8_t type = 0;
        // Byte 0 decides what is recorded: 0x00 becomes a record of type 0x10 and 0x0D one of type
        // 0x1D; 0x01 is only logged, and any other value is dropped.
        switch (data[0]) {
        case 0x00:
            Common::DebugLog::Printf(kLogDiscovery, "Direct Access Device. Product ID: %s",
                                     product.c_str());
            type = 0x10;
            break;
        case 0x01:
            Common::DebugLog::Printf(kLogDiscovery, "Sequential Access Device. Product ID: %s",
                                     product.c_str());
            return;
        case 0x0D:
            Common::DebugLog::Printf(kLogDiscovery, "SES Device. Product ID: %s", product.c_str());
            type = 0x1D;
            break;
        default:
            return;
        }
        Record(MakeRecord(type, entry, parent, phyIndex));
    }

    // One SMP request to the expander; the response bytes (at most 1016)
    // come back in `response`.
    bool Smp(const CSMIPhysicalDeviceInfo& expander, std::uint8_t port, std::uint8_t function,
             std::uint32_t requestLength, std::uint8_t phyIndex,
             std::vector<std::uint8_t>& response) {
        // Request layout: byte 28 expander phy, 29 port, 32-39 SAS address, 40-43 request length
        // in host byte order, 44 frame type, 45 function, and the request bytes continue from 44.
        std::vector<std::uint8_t> buffer(kSmpBufferSize, 0);
        buffer[28] = expander.phyIdentifier;
        buffer[29] = port;
        buffer[30] = 0;
        std::memcpy(&buffer[32], expander.sasAddress, 8);
        std::memcpy(&buffer[40], &requestLength, 4);
        buffer[44] = 0x40;
        buffer[45] = function;
        // Function 0x10 carries the phy to ask about in request byte 9, buffer offset 53.
        if (function == 0x10)
            buffer[44 + 9] = phyIndex;
        std::uint32_t returnCode = 0;
        // A send failure and a CSMI status other than success are both reported as false, leaving
        // response untouched.
        if (!SendCSMIRequest(context, node, kCsmiSmpPassThrough, buffer.data(), kSmpBufferSize,
                             returnCode) ||
            returnCode != kCsmiStatusSuccess)
            return false;
        std::uint32_t count = 0;
        std::memcpy(&count, &buffer[1068], 4);
        // The count reported by the driver is capped at kCsmiSmpBytesSize, so the copy cannot run
        // past the response area.
        if (count > kCsmiSmpBytesSize)
            count = kCsmiSmpBytesSize;
        response.assign(buffer.begin() + kSmpResponseOffset,
                        buffer.begin() + kSmpResponseOffset + count);
        return true;
    }

    // Adapter-attached expanders start at depth 1, and every expander found below one is at depth
    // + 1.
    void Expander(const PhyEntry& entry, const Parent* parent, std::uint8_t phyIndex,
                  unsigned depth = 1) {
        const CSMIPhysicalDeviceInfo expander =
            MakeRecord(entry.attachedType, entry, parent, phyIndex);
        // An expander at kMaxExpanderDepth is still recorded, but its phys are not walked.
        if (!Record(expander))
            return;
        // Every expander answer may name yet another expander; the walk goes
        // no deeper than any real cascade, so that made-up answers cannot
        // exhaust the stack.
        if (depth >= kMaxExpanderDepth)
            return;
        std::vector<std::uint8_t> response;
        // The phy count is response byte 9.
        if (!Smp(expander, entry.port, 0x00, 4, 0, response) || response.size() < 10)
            return;
        const unsigned phys = response[9];
        Common::DebugLog::Printf(kLogDiscovery, "Expander reports %d phys", static_cast<int>(phys));
        Parent self;
        self.phy = expander.phyIdentifier;
        std::memcpy(self.sas, expander.sasAddress, 8);
        for (unsigned j = 0; j < phys; ++j) {
            // Every DISCOVER is preceded by a 50 ms pause through discoverWait, so a 12-phy
            // expander waits 600 ms in all.
            discoverWait.load()(50);
            // DISCOVER is read up to its virtual-phy bit in byte 43.
            if (!Smp(expander, entry.port, 0x10, 12, static_cast<std::uint8_t>(j), response) ||
                response.size() < 44)
                continue;
            // Skips a phy that reports the expander itself, and one whose attached type bits (byte
            // 12, mask 0x70) are zero.
            if (std::memcmp(&response[24], expander.sasAddress, 8) == 0 ||
                (response[12] & 0x70) == 0)
                continue;
            PhyEntry next;
            next.ownPhy = expander.phyIdentifier;
            next.port = entry.port;
            next.attachedType = response[12] & 0x70;
            next.attachedProtocols = response[15] & 0x0F;
            std::memcpy(next.attachedSas, &response[24], 8);
            // Types above 0x10 are walked as expanders; other types become end devices when byte
            // 43 bit 7 or a SATA or SSP protocol bit is set, and EndDevice then reads only type
            // 0x10.
            if (next.attachedType > 0x10)
                Expander(next, &self, static_cast<std::uint8_t>(j), depth + 1);
            else if ((response[43] & 0x80) || (next.attachedProtocols & (kSata | kSsp)))
                EndDevice(next, &self, static_cast<std::uint8_t>(j));
        }
    }
};

// Example: phy 3 and SAS bytes 01 02 03 04 05 06 07 08 give "CSMI:3:0102030405060708", the form
// SendCSMICommand parses back.
std::string CsmiAddress(std::uint8_t phy, const std::uint8_t* sas) {
    return "CSMI:" + Common::ToString(static_cast<unsigned int>(phy)) + ":" + Hex(sas, 8);
}

} // namespace

// Returns the previous script; passing an empty function makes SendReport use SendSCSICommand
// again.
ReportSendFunction SetReportSend(ReportSendFunction send) {
    std::lock_guard<std::mutex> hold(reportSendLock);
    ReportSendFunction previous = reportSend;
    reportSend = send;
    return previous;
}

DiscoverWaitFunction SetDiscoverWait(DiscoverWaitFunction wait) {
    // Null installs RealWait, never null, so the walk always has a function to call.
    return discoverWait.exchange(wait ? wait : &RealWait);
}

unsigned DiscoverUnmaskedPhysicalDevices(const DeviceAddress& adapter,
                                         DeviceTypeAddressMap& result) {
    result = DeviceTypeAddressMap();
    Common::DebugLog::Printf(kLogDiscovery, "Entered DiscoverUnmaskedPhysicalDevices");
    DeviceAddressLines lines;
    SplitAddress(adapter, lines);
    // Only the kind line decides between the CISS report and the CSMI walk; the chosen function
    // empties result again.
    const unsigned count = lines[kLineDeviceKind] == "ARRAY_CONTROLLER"
                               ? DiscoverCISSPhysicalDevices(adapter, result)
                               : DiscoverCSMIPhysicalDevices(adapter, result);
    Common::DebugLog::Printf(kLogDiscovery, "DiscoverUnmaskedPhysicalDevices discovered %d devices",
                             static_cast<int>(count));
    return count;
}

unsigned DiscoverCISSPhysicalDevices(const DeviceAddress& adapter, DeviceTypeAddressMap& result) {
    result = DeviceTypeAddressMap();
    std::vector<std::uint8_t> reply;
    // Report opcode 0xC3, format 0x02; each 24-byte entry carries the 8-byte LUN in bytes 0-7, the
    // device type in byte 16 and flags in byte 17.
    const unsigned entries = ReadReport(adapter, 0xC3, 0x02, reply);
    DeviceAddressLines from;
    SplitAddress(adapter, from);
    unsigned added = 0;
    for (unsigned i = 0; i < entries; ++i) {
        const std::uint8_t* entry = reply.data() + 8 + 24 * i;
        const std::uint8_t* lun = entry;
        const std::uint8_t deviceType = entry[16];
        const std::uint8_t flags = entry[17];
        std::uint8_t code;
        const char* kind;
        std::uint16_t number;
        // Type 7 is numbered by LUN byte 0 alone and skips the LUN byte 3 test below.
        if (deviceType == 7) {
            code = kDeviceTypeExternalArrayController;
            kind = "EXTERNAL_ARRAY_CONTROLLER";
            number = lun[0];
        } else {
            // Entries with any of the low six bits of LUN byte 3 set are skipped.
            if (lun[3] & 0x3F)
                continue;
            // Example: LUN byte 7 = 0x01 and byte 6 = 5 give 5; byte 7 = 0x02 and byte 6 = 3 give
            // 259.
            number = static_cast<std::uint16_t>(((lun[7] & 0x3F) - 1) * 256 + lun[6]);
            if (deviceType == 1 || deviceType == 2 || deviceType == 9) {
                // Types 1, 2 and 9 split by flags bit 0 into tape drives and physical drives.
                const bool tape = flags & 0x01;
                code = tape ? kDeviceTypeTapeDrive : kDeviceTypePhysicalDrive;
                kind = tape ? "TAPE_DRIVE" : "PHYSICAL_DRIVE";
            } else if (deviceType == 5) {
                code = kDeviceTypeExpander;
                kind = "EXPANDER";
            } else if (deviceType == 6) {
                code = kDeviceTypeSep;
                kind = "SEP";
            } else {
                continue;
            }
        }
        DeviceAddressLines lines;
        lines[kLineBaseId] = from[kLineBaseId];
        lines[kLineNodePath] = from[kLineNodePath];
        lines[kLineDeviceNumber] = Common::UShortToString(number);
        lines[kLineProtocol] = from[kLineProtocol];
        lines[kLineProtocolAddress] = "CISS:" + Hex(lun, 8);
        lines[kLineDeviceKind] = kind;
        // The parent is the adapter's own protocol address, and the returned count covers only the
        // entries that were kept.
        lines[kLineParentProtocolAddress] = from[kLineProtocolAddress];
        Append(result, code, lines);
        ++added;
    }
    return added;
}

unsigned DiscoverCISSLogicalDevices(const DeviceAddress& controller, AddressList& external,
                                    LogicalDeviceAddressMap& local) {
    external = AddressList();
    local = LogicalDeviceAddressMap();
    DeviceAddressLines from;
    SplitAddress(controller, from);
    // Protocol SIS asks with opcode 0xC4, all others with 0xC2; both use format 0x01.
    const std::uint8_t opcode =
        Common::StringToInt16(from[kLineProtocol]) == PROTOCOL_SIS ? 0xC4 : 0xC2;
    std::vector<std::uint8_t> reply;
    const unsigned entries = ReadReport(controller, opcode, 0x01, reply);
    for (unsigned i = 0; i < entries; ++i) {
        // Each entry holds the 8-byte LUN in bytes 0-7 and a 16-byte world-wide id in bytes 8-23.
        const std::uint8_t* lun = reply.data() + 8 + 24 * i;
        std::uint8_t wwid[16];
        std::memcpy(wwid, lun + 8, 16);
        // The drive number is LUN byte 1 high, byte 0 low: bytes 05 01 give 261.
        const std::uint16_t number = static_cast<std::uint16_t>(lun[1] * 256 + lun[0]);
        DeviceAddressLines lines;
        lines[kLineBaseId] = from[kLineBaseId];
        lines[kLineNodePath] = from[kLineNodePath];
        lines[kLineDeviceNumber] = Common::UShortToString(number);
        lines[kLineProtocol] = from[kLineProtocol];
        lines[kLineProtocolAddress] = "CISS:" + Hex(lun, 8);
        lines[kLineParentProtocolAddress] = from[kLineProtocolAddress];
        // LUN byte 4 equal to 1 marks an external logical device; every other value is local.
        if (lun[4] == 1) {
            if (from[kLineSubsystemId] == kReversedWwidSubsystemId) {
                for (int group = 0; group < 4; ++group) {
                    std::uint8_t* g = wwid + 4 * group;
                    // Each 4-byte group is reversed: 01 02 03 04 becomes 04 03 02 01.
                    std::swap(g[0], g[3]);
                    std::swap(g[1], g[2]);
                }
            }
            lines[kLineUniqueIdentifier] = Hex(wwid, 16);
            lines[kLineDeviceKind] = "EXTERNAL_LOGICAL_DEVICE";
            external.push_back(JoinAddress(lines));
        } else {
            lines[kLineUniqueIdentifier] = Hex(wwid, 16);
            lines[kLineDeviceKind] = "LOCAL_LOGICAL_DEVICE";
            // Local devices are keyed by drive number; external ones keep report order in the
            // list.
            local.Insert(LogicalDeviceAddressMap::value_type(number, JoinAddress(lines)));
        }
    }
    // Counts every entry read, external and local alike.
    return entries;
}

// An existing entry for the number is left unchanged.
unsigned AddLogicalDriveAddress(const DeviceAddress& controller, std::uint16_t number,
                                LogicalDeviceAddressMap& addresses) {
    if (addresses.Find(number) != addresses.End())
        return 0;
    DeviceAddressLines from;
    SplitAddress(controller, from);
    DeviceAddressLines lines;
    lines[kLineBaseId] = from[kLineBaseId];
    lines[kLineNodePath] = from[kLineNodePath];
    lines[kLineDeviceNumber] = Common::UShortToString(number);
    lines[kLineProtocol] = from[kLineProtocol];
    // The "BMIC:" number is read back by SendLogicalIOCommand to find the drive.
    lines[kLineProtocolAddress] = "BMIC:" + Common::UShortToString(number);
    lines[kLineDeviceKind] = "LOCAL_LOGICAL_DRIVE";
    lines[kLineParentProtocolAddress] = from[kLineProtocolAddress];
    addresses.Insert(LogicalDeviceAddressMap::value_type(number, JoinAddress(lines)));
    return 1;
}

// Appends without emptying addresses; for any other kind nothing is added.
bool AddPlaceholderDeviceAddress(const DeviceAddress& adapter, std::uint16_t number,
                                 AddressList& addresses) {
    DeviceAddressLines from;
    SplitAddress(adapter, from);
    if (from[kLineDeviceKind] != "ARRAY_CONTROLLER")
        return false;
    DeviceAddressLines lines;
    lines[kLineBaseId] = from[kLineBaseId];
    lines[kLineNodePath] = from[kLineNodePath];
    lines[kLineDeviceNumber] = Common::UShortToString(number);
    // Protocol 9 with an empty CISS address, so the address carries no LUN.
    lines[kLineProtocol] = "9";
    lines[kLineProtocolAddress] = "CISS:";
    addresses.push_back(JoinAddress(lines));
    return true;
}

unsigned DiscoverDevicesOfType(const DeviceAddress& adapter, std::uint16_t type,
                               AddressList& addresses) {
    addresses = AddressList();
    DeviceTypeAddressMap found;
    // Runs a full discovery and keeps only the list for one type; an unknown type gives an empty
    // list and 0.
    DiscoverUnmaskedPhysicalDevices(adapter, found);
    DeviceTypeAddressMap::const_iterator it = found.Find(type);
    if (it != found.End())
        addresses = it->second;
    return static_cast<unsigned>(addresses.size());
}

unsigned DiscoverCSMIPhysicalDevices(const DeviceAddress& adapter, DeviceTypeAddressMap& result) {
    result = DeviceTypeAddressMap();
    Common::DebugLog::Printf(kLogDiscovery, "Entered DiscoverCSMIPhysicalDevices.");
    DeviceAddressLines from;
    SplitAddress(adapter, from);
    // Opened read-write from the address lines, so any ":CSMIDEVID:" suffix is dropped from the
    // node path.
    DeviceNode node(from, false);
    MiniportContext context(0);
    unsigned count = 0;
    if (!node.IsOpen()) {
        Common::DebugLog::Printf(kLogDiscovery,
                                 "Node open failed in DiscoverCSMIPhysicalDevices. Code: 0x%08X",
                                 node.GetLastError());
    } else {
        // The walk lives until the records are turned into addresses below; on a failed request
        // its map stays empty and nothing is added.
        CsmiWalk walk{node, context, CsmiRecordMap()};
        std::vector<std::uint8_t> info(kPhyInfoSize, 0);
        std::uint32_t returnCode = 0;
        if (!SendCSMIRequest(context, node, kGetPhyInfo, info.data(), kPhyInfoSize, returnCode) ||
            returnCode != kCsmiStatusSuccess) {
            Common::DebugLog::Printf(kLogDiscovery,
                                     "CSMI GetPhyInfo failed in DiscoverCSMIPhysicalDevices. "
                                     "ReturnCode: 0x%08X, llError: 0x%08X",
                                     returnCode, context.lowLevelStatus);
        } else {
            // The phy count is byte 28 of the phy information.
            unsigned phys = info[28];
            Common::DebugLog::Printf(kLogDiscovery, "CSMI GetPhysInfo returns %d phys",
                                     static_cast<int>(phys));
            // The buffer holds 32 entries, whatever the count says.
            if (phys > kMaxCsmiPhys)
                phys = kMaxCsmiPhys;
            for (unsigned i = 0; i < phys; ++i) {
                // Each 64-byte entry gives the own phy in byte 20, the port in 28, the attached
                // type in 36, the protocols in 39 and the attached SAS address in bytes 48-55.
                const std::uint8_t* raw = info.data() + 32 + 64 * i;
                PhyEntry entry;
                entry.ownPhy = raw[20];
                entry.port = raw[28];
                entry.attachedType = raw[36];
                entry.attachedProtocols = raw[39];
                std::memcpy(entry.attachedSas, raw + 48, 8);
                const std::uint8_t index = static_cast<std::uint8_t>(i);
                // At the adapter an end device needs a SATA or SSP bit, and an expander of type
                // 0x20 or 0x30 needs the SMP bit.
                if (entry.attachedType == 0x10 && (entry.attachedProtocols & (kSata | kSsp))) {
                    Common::DebugLog::Printf(kLogDiscovery, "Phy %d: End device.",
                                             static_cast<int>(i));
                    walk.EndDevice(entry, nullptr, index);
                } else if ((entry.attachedType == 0x20 || entry.attachedType == 0x30) &&
                           (entry.attachedProtocols & kSmp)) {
                    Common::DebugLog::Printf(kLogDiscovery, "Phy %d: Expander.",
                                             static_cast<int>(i));
                    walk.Expander(entry, nullptr, index);
                } else {
                    Common::DebugLog::Printf(kLogDiscovery, "Phy %d: Unknown or not connected.",
                                             static_cast<int>(i));
                }
            }
        }
        // The records come out in the map's key order, not in the order of the walk.
        for (const auto& entry : walk.records) {
            const CSMIPhysicalDeviceInfo& record = entry.second;
            std::uint8_t code;
            const char* kind;
            // Record types 0x1D, 0x10, 0x20 and 0x30 become SEP, physical drive and expander; any
            // other type is left out.
            if (record.deviceType == 0x1D) {
                code = kDeviceTypeSep;
                kind = "SEP";
            } else if (record.deviceType == 0x10) {
                code = kDeviceTypePhysicalDrive;
                kind = "PHYSICAL_DRIVE";
            } else if (record.deviceType == 0x20 || record.deviceType == 0x30) {
                code = kDeviceTypeExpander;
                kind = "EXPANDER";
            } else {
                continue;
            }
            DeviceAddressLines lines;
            lines[kLineBaseId] = from[kLineBaseId];
            lines[kLineNodePath] = from[kLineNodePath];
            // CSMI addresses carry protocol "3" and no device number line.
            lines[kLineProtocol] = "3";
            lines[kLineProtocolAddress] = CsmiAddress(record.phyIdentifier, record.sasAddress);
            lines[kLineDeviceKind] = kind;
            // For a device attached straight to the adapter the parent address is built from phy 0
            // and an all-zero SAS address.
            lines[kLineParentProtocolAddress] =
                CsmiAddress(record.parentPhyIdentifier, record.parentSasAddress);
            Append(result, code, lines);
            ++count;
        }
    }
    Common::DebugLog::Printf(kLogDiscovery, "DiscoverCSMIPhysicalDevices discovered %d devices",
                             static_cast<int>(count));
    return count;
}

} // namespace SysMod
} // namespace Interface
