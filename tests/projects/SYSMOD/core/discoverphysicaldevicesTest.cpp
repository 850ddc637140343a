#include "tests/projects/SYSMOD/core/FakeDeviceIo.h"

#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/addressmap.h"
#include "projects/SYSMOD/core/discoverphysicaldevices.h"
#include "projects/SYSMOD/core/miniportbuffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <map>
#include <set>
#include <vector>

using namespace Interface::SysMod;
using sysmodtest::Bytes;

namespace {

// An adapter address with the lines the discovery copies.
DeviceAddress Adapter(const std::string& kind, const std::string& protocol = "0",
                      const std::string& subsystem = "C7A13245") {
    DeviceAddressLines lines;
    lines[kLineSubsystemId] = subsystem;
    lines[kLineBaseId] = "PCI\\VEN_C7A1&DEV_0323\\4&1";
    lines[kLineNodePath] = "\\\\?\\pci#ven_c7a1#1";
    lines[kLineProtocol] = protocol;
    // Only an array controller gets a CISS protocol address. The tests expect discovered devices
    // to copy it as their parent protocol address.
    lines[kLineProtocolAddress] = kind == "ARRAY_CONTROLLER" ? "CISS:0000000000000000" : "";
    lines[kLineDeviceKind] = kind;
    return JoinAddress(lines);
}

// Parses a joined address back into its lines, so a test can compare one field instead of the
// whole string.
DeviceAddressLines Split(const std::string& address) {
    DeviceAddressLines lines;
    SplitAddress(address, lines);
    return lines;
}

// Returns one chosen line from each address, in list order, so an expectation also checks the
// order in which discovery appended them.
std::vector<std::string> Lines(const AddressList& list, std::size_t line) {
    std::vector<std::string> out;
    for (const std::string& address : list)
        out.push_back(Split(address)[line]);
    return out;
}

// A report entry: LUN address, WWID (8 or 16 bytes), device type and flags.
Bytes Entry(Bytes lun, Bytes wwid = Bytes(8, 0), std::uint8_t type = 0, std::uint8_t flags = 0) {
    // Builds a 24-byte entry with the LUN in bytes 0-7 and the WWID from byte 8. Type and flags go
    // in bytes 16 and 17 only for an 8-byte WWID, because a 16-byte WWID fills bytes 8-23. For
    // example, Entry(lun, Bytes(8, 0xAA), 2) gives 0xAA in bytes 8-15 and 2 in byte 16.
    Bytes e(24, 0);
    std::copy(lun.begin(), lun.end(), e.begin());
    std::copy(wwid.begin(), wwid.end(), e.begin() + 8);
    if (wwid.size() == 8) {
        e[16] = type;
        e[17] = flags;
    }
    return e;
}

// Answers the report sends from a list of entries; records each CDB.
struct ScriptedReport {
    // The reply is an 8-byte header followed by these 24-byte entries, concatenated in order.
    std::vector<Bytes> entries;
    std::uint32_t firstLength = 0xFFFFFFFF;  // the claimed length; else the real one
    std::uint32_t secondLength = 0xFFFFFFFF; // the same for the second reply
    // Holds a copy of each request's CDB in order. Its size after the push also picks which
    // claimed length applies.
    std::vector<Bytes> cdbs;
    // Holds the dataLength of each request, so a test can see the size of the second read.
    std::vector<std::uint32_t> allocations;
    // When set, each request is still recorded but the hook returns false and writes no data.
    bool fail = false;
    // The hook that was installed before construction; the destructor puts it back.
    ReportSendFunction previous;

    ScriptedReport() {
        // The lambda holds this, so the object must stay where it is while its hook is installed.
        previous = SetReportSend([this](const DeviceAddress&, Command::ScsiRequest* request) {
            cdbs.emplace_back(request->cdb, request->cdb + request->cdbLength);
            allocations.push_back(request->dataLength);
            if (fail)
                return false;
            Bytes reply(8, 0);
            for (const Bytes& e : entries)
                reply.insert(reply.end(), e.begin(), e.end());
            std::uint32_t length = static_cast<std::uint32_t>(entries.size() * 24);
            // The first request (cdbs has one element after the push) gets firstLength; every
            // later request gets secondLength.
            const std::uint32_t claimed = cdbs.size() == 1 ? firstLength : secondLength;
            if (claimed != 0xFFFFFFFF)
                length = claimed;
            // Writes the list length big-endian into header bytes 0-3. For example, two entries
            // give 48, stored as 0, 0, 0, 0x30.
            reply[0] = static_cast<std::uint8_t>(length >> 24);
            reply[1] = static_cast<std::uint8_t>(length >> 16);
            reply[2] = static_cast<std::uint8_t>(length >> 8);
            reply[3] = static_cast<std::uint8_t>(length);
            auto* out = static_cast<std::uint8_t*>(request->data);
            // The copy stops at the request's dataLength. An 8-byte header read therefore receives
            // only the length, and a larger read gets as many entries as fit.
            for (std::uint32_t i = 0; i < request->dataLength && i < reply.size(); ++i)
                out[i] = reply[i];
            return true;
        });
    }
    ~ScriptedReport() { SetReportSend(previous); }
};

} // namespace

TEST(CissPhysicalReport, EntriesDecodeByTypeAndLun) {
    ScriptedReport report;
    // Eight entries, of which six are expected. A LUN with a nonzero byte 3 alongside a
    // drive-style address is skipped, and type 3 is skipped. The expander's number is expected to
    // be 258 (0x102).
    report.entries = {
        Entry({0, 0, 0, 0, 0, 0, 0x05, 0x01}, Bytes(8, 0xAA), 2),    // drive 5
        Entry({0, 0, 0, 0, 0, 0, 0x05, 0x01}, Bytes(8, 0), 2, 0x01), // tape 5
        Entry({0, 0, 0, 0x01, 0, 0, 0x05, 0x01}, Bytes(8, 0), 2),    // another LUN: skipped
        Entry({0x0C, 0, 0, 0, 0, 0, 0, 0}, Bytes(8, 0), 7),          // external controller 12
        Entry({0, 0, 0, 0xC0, 0, 0, 0x02, 0x42}, Bytes(8, 0), 5),    // expander 0x102
        Entry({0, 0, 0, 0, 0, 0, 0x09, 0x01}, Bytes(8, 0), 6),       // SEP 9
        Entry({0, 0, 0, 0, 0, 0, 0x07, 0x01}, Bytes(8, 0), 9),       // NVMe drive 7
        Entry({0, 0, 0, 0, 0, 0, 0x08, 0x01}, Bytes(8, 0), 3),       // other type: skipped
    };
    DeviceTypeAddressMap result;
    // A stale SEP address is placed first. The SEP list is later expected to hold only number 9,
    // so the call must replace what the map held rather than append to it.
    result[kDeviceTypeSep].push_back("stale");
    // The six are drive 5, tape 5, external controller 12, expander 258, SEP 9 and NVMe drive 7.
    EXPECT_EQ(DiscoverUnmaskedPhysicalDevices(Adapter("ARRAY_CONTROLLER"), result), 6u);

    // Type 9 (NVMe) lands in the physical drive list after drive 5, in report order.
    EXPECT_EQ(Lines(result[kDeviceTypePhysicalDrive], kLineDeviceNumber),
              (std::vector<std::string>{"5", "7"}));
    // Flag 0x01 on a type-2 entry sends it to the tape list instead of the drive list.
    EXPECT_EQ(Lines(result[kDeviceTypeTapeDrive], kLineDeviceNumber),
              (std::vector<std::string>{"5"}));
    EXPECT_EQ(Lines(result[kDeviceTypeExternalArrayController], kLineDeviceKind),
              (std::vector<std::string>{"EXTERNAL_ARRAY_CONTROLLER"}));
    EXPECT_EQ(Lines(result[kDeviceTypeExternalArrayController], kLineDeviceNumber),
              (std::vector<std::string>{"12"}));
    EXPECT_EQ(Lines(result[kDeviceTypeExpander], kLineDeviceNumber),
              (std::vector<std::string>{"258"}));
    EXPECT_EQ(Lines(result[kDeviceTypeSep], kLineDeviceNumber), (std::vector<std::string>{"9"}));

    const DeviceAddressLines drive = Split(*result[kDeviceTypePhysicalDrive].Begin());
    const DeviceAddressLines adapter = Split(Adapter("ARRAY_CONTROLLER"));
    EXPECT_EQ(drive[kLineBaseId], adapter[kLineBaseId]);
    EXPECT_EQ(drive[kLineNodePath], adapter[kLineNodePath]);
    EXPECT_EQ(drive[kLineProtocol], "0");
    // The protocol address is "CISS:" followed by the eight LUN bytes in hex. The bytes 0, 0, 0,
    // 0, 0, 0, 5, 1 give 0000000000000501.
    EXPECT_EQ(drive[kLineProtocolAddress], "CISS:0000000000000501");
    EXPECT_EQ(drive[kLineDeviceKind], "PHYSICAL_DRIVE");
    EXPECT_EQ(drive[kLineParentProtocolAddress], "CISS:0000000000000000");
    // The unique identifier is expected empty even though drive 5's WWID bytes are all 0xAA.
    EXPECT_EQ(drive[kLineUniqueIdentifier], "");

    // Header first, then the whole list.
    ASSERT_EQ(report.cdbs.size(), 2u);
    // Opcode 0xC3 with 0x02 in byte 1, and the allocation length big-endian in bytes 6-9. The
    // first read asks for 8 bytes, the header only. The second asks for 8 * 24 + 8 = 200 bytes,
    // the header plus all eight entries.
    EXPECT_EQ(report.cdbs[0], (Bytes{0xC3, 0x02, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}));
    EXPECT_EQ(report.cdbs[1], (Bytes{0xC3, 0x02, 0, 0, 0, 0, 0, 0, 0, 8 * 24 + 8, 0, 0}));
}

TEST(CissPhysicalReport, EmptyOrFailedReportsGiveNothing) {
    {
        ScriptedReport report;
        DeviceTypeAddressMap result;
        // With no entries the header claims length 0.
        EXPECT_EQ(DiscoverCISSPhysicalDevices(Adapter("ARRAY_CONTROLLER"), result), 0u);
        EXPECT_EQ(report.cdbs.size(), 1u); // a zero-length list is not read again
        EXPECT_TRUE(result.empty());
    }
    {
        ScriptedReport report;
        report.entries = {Entry({0, 0, 0, 0, 0, 0, 1, 1}, Bytes(8, 0), 2)};
        // Every send fails, including the first header read, so the scripted entry is never
        // returned.
        report.fail = true;
        DeviceTypeAddressMap result;
        EXPECT_EQ(DiscoverCISSPhysicalDevices(Adapter("ARRAY_CONTROLLER"), result), 0u);
        EXPECT_TRUE(result.empty());
    }
}

TEST(CissPhysicalReport, ClaimedLengthsAreBounded) {
    // A claimed length near 2^32 would wrap the second read's size; the
    // read is capped and the entries come from what both replies hold.
    ScriptedReport report;
    report.entries = {Entry({0, 0, 0, 0, 0, 0, 1, 1}, Bytes(8, 0), 2),
                      Entry({0, 0, 0, 0, 0, 0, 2, 1}, Bytes(8, 0), 2)};
    // A claimed length of 0xFFFFFFF0 plus the 8 header bytes would pass 2^32. The second
    // allocation is expected to be kMaxReportListLength + 8 instead.
    report.firstLength = 0xFFFFFFF0;
    report.secondLength = 24; // the list shrank between the reads
    DeviceTypeAddressMap result;
    // The second reply claims 24 bytes, which is one entry. Only drive 1 is decoded, although
    // drive 2's bytes follow it in the buffer.
    EXPECT_EQ(DiscoverCISSPhysicalDevices(Adapter("ARRAY_CONTROLLER"), result), 1u);
    ASSERT_EQ(report.allocations.size(), 2u);
    EXPECT_EQ(report.allocations[1], kMaxReportListLength + 8);
    EXPECT_EQ(Lines(result[kDeviceTypePhysicalDrive], kLineDeviceNumber),
              (std::vector<std::string>{"1"}));
}

TEST(CissLogicalReport, LocalAndExternalDevices) {
    const Bytes wwid = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                        0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    struct Case {
        std::string protocol, subsystem;
        std::uint8_t opcode;
        std::string externalWwid;
    } cases[] = {
        {"0", "C7A13245", 0xC2, "000102030405060708090A0B0C0D0E0F"},
        {"2", "C7A13245", 0xC4, "000102030405060708090A0B0C0D0E0F"},
        {"4", kReversedWwidSubsystemId, 0xC2, "03020100070605040B0A09080F0E0D0C"},
    };
    for (const Case& c : cases) {
        ScriptedReport report;
        // The first two entries share a LUN and so a local number. The third has a different LUN
        // and is expected as the one external device.
        report.entries = {Entry({0x02, 0x01, 0, 0, 0, 0, 0, 0}, wwid),
                          Entry({0x02, 0x01, 0, 0, 0, 0, 0, 0}, Bytes(16, 0xEE)), // same number
                          Entry({0x03, 0x00, 0, 0, 0x01, 0, 0, 0}, wwid)};
        AddressList external;
        // The stale address must be gone afterwards, so the external list is replaced rather than
        // appended to.
        external.push_back("stale");
        LogicalDeviceAddressMap local;
        // The count is 3: it includes the duplicate LUN even though the local map keeps one
        // address for it.
        EXPECT_EQ(DiscoverCISSLogicalDevices(Adapter("ARRAY_CONTROLLER", c.protocol, c.subsystem),
                                             external, local),
                  3u);
        EXPECT_EQ(report.cdbs[0][0], c.opcode);
        EXPECT_EQ(report.cdbs[0][1], 0x01);
        ASSERT_EQ(local.size(), 1u);
        const DeviceAddressLines drive = Split(local.Begin()->second);
        // The key 0x0102 (258) is read from LUN bytes 0x02, 0x01 with the second byte as the high
        // byte.
        EXPECT_EQ(local.Begin()->first, 0x0102);
        EXPECT_EQ(drive[kLineUniqueIdentifier], std::string(32, 'E')); // the later one wins
        EXPECT_EQ(drive[kLineDeviceKind], "LOCAL_LOGICAL_DEVICE");
        EXPECT_EQ(drive[kLineDeviceNumber], "258");
        EXPECT_EQ(drive[kLineProtocol], c.protocol);
        // The protocol address carries the LUN bytes in their stored order as hex.
        EXPECT_EQ(drive[kLineProtocolAddress], "CISS:0201000000000000");
        ASSERT_EQ(external.size(), 1u);
        EXPECT_EQ(Split(*external.Begin())[kLineDeviceKind], "EXTERNAL_LOGICAL_DEVICE");
        EXPECT_EQ(Split(*external.Begin())[kLineUniqueIdentifier], c.externalWwid);
    }
}

TEST(LogicalAndPlaceholderAddresses, AddOnlyWhatIsMissing) {
    const DeviceAddress controller = Adapter("ARRAY_CONTROLLER");
    LogicalDeviceAddressMap map;
    // Returns 1 when it adds an address, keyed by the drive number, with a "BMIC:<number>"
    // protocol address.
    EXPECT_EQ(AddLogicalDriveAddress(controller, 4, map), 1u);
    const DeviceAddressLines drive = Split(map.Begin()->second);
    EXPECT_EQ(drive[kLineProtocolAddress], "BMIC:4");
    EXPECT_EQ(drive[kLineDeviceKind], "LOCAL_LOGICAL_DRIVE");
    EXPECT_EQ(drive[kLineParentProtocolAddress], "CISS:0000000000000000");
    // Overwritten so the next call can show that an existing number is left untouched and counted
    // as 0.
    map.Begin()->second = "kept";
    EXPECT_EQ(AddLogicalDriveAddress(controller, 4, map), 0u);
    EXPECT_EQ(map.Begin()->second, "kept");

    AddressList list;
    // For a CSMI HBA with an empty protocol no placeholder is made, and the function returns
    // false. For the controller, the placeholder has protocol 9, a bare "CISS:" address, an empty
    // kind and the controller's base id.
    EXPECT_FALSE(AddPlaceholderDeviceAddress(Adapter("CSMI_HBA", ""), 3, list));
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(AddPlaceholderDeviceAddress(controller, 3, list));
    const DeviceAddressLines placeholder = Split(*list.Begin());
    EXPECT_EQ(placeholder[kLineDeviceNumber], "3");
    EXPECT_EQ(placeholder[kLineProtocol], "9");
    EXPECT_EQ(placeholder[kLineProtocolAddress], "CISS:");
    EXPECT_EQ(placeholder[kLineDeviceKind], "");
    EXPECT_EQ(placeholder[kLineBaseId], Split(controller)[kLineBaseId]);
}

// ---- the CSMI walk ----------------------------------------------------------

namespace {

// An 8-byte SAS address. std::array compares element-wise, so it can key the std::map members
// below.
typedef std::array<std::uint8_t, 8> Sas;

// All test addresses share first byte 0x50 and differ in the last byte, so each device has its own
// key.
Sas SasOf(std::uint8_t last) {
    return Sas{0x50, 0, 0, 0, 0, 0, 0, last};
}

// The eight bytes in hex with no separator, the form the CSMI protocol addresses are expected to
// use.
std::string HexOf(const Sas& sas) {
    return Common::BytesToHexString(sas.data(), 8, "");
}

// A small SAS topology answering GET PHY INFO, SSP INQUIRY and SMP.
struct Topology {
    struct Link {
        std::uint8_t type = 0; // 0x10 end device, 0x20 expander
        std::uint8_t protocols = 0;
        Sas sas{};
    };
    // Answered to GET PHY INFO; the index is the phy number.
    std::vector<Link> adapterPhys;
    // Maps each expander's SAS address to its phys. The vector index is the phy number that
    // DISCOVER asks for.
    std::map<Sas, std::vector<Link>> expanders;
    std::map<Sas, std::uint8_t> peripheralType; // INQUIRY byte 0
    int claimedPhyCount = -1;                   // else the real count
    std::vector<Sas> discovers;                 // expander of each DISCOVER
    std::uint32_t reportGeneralBytes = 28;      // response bytes claimed
    std::uint32_t discoverBytes = 60;

    // Reads the control code from input offset 16 and fakes a reply in out. The reply is chosen by
    // that code, and for SSP and SMP by the target SAS address taken from input bytes 32-39.
    std::uint32_t Answer(const sysmodtest::FakeDeviceIo::Call& call, std::uint8_t* out,
                         std::uint32_t&) {
        const std::uint32_t code = sysmodtest::Get32(call.in.data() + 16);
        Sas target;
        // Code 20 writes the phy count at byte 28 and one 64-byte record per phy from byte 32. At
        // most 32 records are filled, so a claimed count of 255 still leaves phys 32 and above
        // unwritten.
        if (code == 20) {
            out[28] = static_cast<std::uint8_t>(claimedPhyCount >= 0 ? claimedPhyCount
                                                                     : adapterPhys.size());
            for (std::size_t i = 0; i < adapterPhys.size() && i < 32; ++i) {
                std::uint8_t* e = out + 32 + 64 * i;
                e[20] = static_cast<std::uint8_t>(i);
                e[28] = static_cast<std::uint8_t>(0x10 + i);
                e[36] = adapterPhys[i].type;
                e[39] = adapterPhys[i].protocols;
                std::copy(adapterPhys[i].sas.begin(), adapterPhys[i].sas.end(), e + 48);
            }
            return 0;
        }
        std::copy(call.in.begin() + 32, call.in.begin() + 40, target.begin());
        if (code == Interface::SysMod::kCsmiSspPassThrough) {
            auto it = peripheralType.find(target);
            if (it == peripheralType.end())
                return 0x1F; // device not reachable
            // The INQUIRY data follows the passthru header. Byte 0 is the peripheral type, and a
            // 20-character product string starts at byte 16. The log is expected to show only its
            // first 16 characters.
            std::uint8_t* data = out + sizeof(CSMI_SAS_SSP_PASSTHRU_BUFFER);
            data[0] = it->second;
            const char product[] = "PRODUCT-ID-16CHRplus";
            std::memcpy(data + 16, product, 20);
            const std::uint32_t bytes = 116;
            std::memcpy(out + offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, DataBytes), &bytes, 4);
            return 0;
        }
        if (code == Interface::SysMod::kCsmiSmpPassThrough) {
            auto it = expanders.find(target);
            if (it == expanders.end())
                return 0x1F;
            // The SMP response starts at byte 1072 and its claimed length is written at 1068.
            // Input byte 45 equal to 0 selects REPORT GENERAL, with the phy count in response byte
            // 9. Any other value selects DISCOVER for the phy named in input byte 53.
            std::uint8_t* response = out + 1072;
            std::uint32_t count = 0;
            if (call.in[45] == 0x00) {
                response[9] = static_cast<std::uint8_t>(it->second.size());
                count = reportGeneralBytes;
            } else {
                discovers.push_back(target);
                const std::uint8_t phy = call.in[44 + 9];
                // at() throws for a phy past the expander's list, so discovery must not ask beyond
                // the reported count.
                const Link& link = it->second.at(phy);
                response[12] = link.type;
                response[15] = link.protocols;
                std::copy(target.begin(), target.end(), response + 16);
                std::copy(link.sas.begin(), link.sas.end(), response + 24);
                count = discoverBytes;
            }
            std::memcpy(out + 1068, &count, 4);
            return 0;
        }
        // Any other control code fails with 1.
        return 1;
    }
};

// Every pause discovery asks for, in order. Only the first CSMI test clears it and checks it.
std::vector<std::uint32_t> waits;
void RecordWait(std::uint32_t milliseconds) {
    waits.push_back(milliseconds);
}

} // namespace

TEST(CsmiWalk, TopologyWithNestedExpanderDuplicateAndTape) {
    const Sas disk = SasOf(0x01), ses = SasOf(0x02), e1 = SasOf(0x10), e2 = SasOf(0x20),
              disk2 = SasOf(0x03), tape = SasOf(0x04);
    Topology topology;
    // Adapter phy 3 is a default Link with type 0, which is expected to log as unknown or not
    // connected.
    topology.adapterPhys = {{0x10, 0x08, disk}, {0x20, 0x02, e1}, {0x10, 0x08, ses}, {}};
    // e1 reaches disk2 on two phys and lists itself on a third. The disk is expected once and e1
    // is not walked again.
    topology.expanders[e1] = {
        {0x10, 0x08, disk2}, {0x20, 0x02, e2}, {0x20, 0x02, e1}, {0x10, 0x08, disk2}};
    // e2 sees e1 again (a second path): it is not walked twice.
    topology.expanders[e2] = {{0x20, 0x02, e1}, {0x10, 0x08, tape}};
    // The tape answers INQUIRY with type 0x01 but gets no address; no tape list is expected.
    topology.peripheralType = {{disk, 0x00}, {ses, 0x0D}, {disk2, 0x00}, {tape, 0x01}};

    sysmodtest::FakeDeviceIo io;
    io.answer = [&](const sysmodtest::FakeDeviceIo::Call& call, std::uint8_t* out,
                    std::uint32_t& returned) { return topology.Answer(call, out, returned); };
    sysmodtest::CollectedLog log(0x8);
    waits.clear();
    DiscoverWaitFunction previous = SetDiscoverWait(&RecordWait);

    DeviceTypeAddressMap result;
    const unsigned count = DiscoverUnmaskedPhysicalDevices(Adapter("CSMI_HBA", ""), result);
    SetDiscoverWait(previous);

    // The five are disk, disk2, the SES device, e1 and e2.
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(Lines(result[kDeviceTypePhysicalDrive], kLineProtocolAddress),
              (std::vector<std::string>{"CSMI:0:" + HexOf(disk), "CSMI:1:" + HexOf(disk2)}));
    EXPECT_EQ(Lines(result[kDeviceTypePhysicalDrive], kLineParentProtocolAddress),
              (std::vector<std::string>{"CSMI:0:0000000000000000", "CSMI:1:" + HexOf(e1)}));
    EXPECT_EQ(Lines(result[kDeviceTypeSep], kLineProtocolAddress),
              (std::vector<std::string>{"CSMI:2:" + HexOf(ses)}));
    EXPECT_EQ(Lines(result[kDeviceTypeExpander], kLineProtocolAddress),
              (std::vector<std::string>{"CSMI:1:" + HexOf(e1), "CSMI:1:" + HexOf(e2)}));
    // Expanders found by the CSMI walk are expected to carry protocol 3.
    EXPECT_EQ(Lines(result[kDeviceTypeExpander], kLineProtocol),
              (std::vector<std::string>{"3", "3"}));
    EXPECT_EQ(result.Find(kDeviceTypeTapeDrive), result.End());

    // Every expander phy is asked once, after a 50 ms pause.
    EXPECT_EQ(topology.discovers.size(), 6u);
    EXPECT_EQ(waits, std::vector<std::uint32_t>(6, 50));
    EXPECT_NE(log.text().find("Sequential Access Device. Product ID: PRODUCT-ID-16CHR\n"),
              std::string::npos);
    EXPECT_NE(log.text().find("Phy 3: Unknown or not connected."), std::string::npos);
    EXPECT_NE(log.text().find("Expander reports 4 phys"), std::string::npos);
    EXPECT_NE(log.text().find("DiscoverCSMIPhysicalDevices discovered 5 devices"),
              std::string::npos);
    // One node, opened and closed.
    EXPECT_EQ(io.opens.size(), 1u);
    EXPECT_EQ(io.closes.size(), 1u);
}

TEST(CsmiWalk, PhyCountIsBoundedAndFailuresGiveNothing) {
    Topology topology;
    // The adapter claims 255 phys but has none. The log must show phy 31 and no phy 32, so the
    // walk stops at 32.
    topology.claimedPhyCount = 255;
    sysmodtest::FakeDeviceIo io;
    io.answer = [&](const sysmodtest::FakeDeviceIo::Call& call, std::uint8_t* out,
                    std::uint32_t& returned) { return topology.Answer(call, out, returned); };
    {
        sysmodtest::CollectedLog log(0x8);
        DeviceTypeAddressMap result;
        EXPECT_EQ(DiscoverCSMIPhysicalDevices(Adapter("CSMI_HBA", ""), result), 0u);
        EXPECT_NE(log.text().find("CSMI GetPhysInfo returns 255 phys"), std::string::npos);
        EXPECT_NE(log.text().find("Phy 31: Unknown"), std::string::npos);
        EXPECT_EQ(log.text().find("Phy 32:"), std::string::npos);
    }
    {
        io.answer = nullptr;
        // A failed open is expected in the log as an eight-digit hex code.
        io.openError = 2;
        sysmodtest::CollectedLog log(0x8);
        DeviceTypeAddressMap result;
        EXPECT_EQ(DiscoverCSMIPhysicalDevices(Adapter("CSMI_HBA", ""), result), 0u);
        EXPECT_NE(log.text().find("Node open failed in DiscoverCSMIPhysicalDevices. Code: "
                                  "0x00000002"),
                  std::string::npos);
    }
}

TEST(CsmiWalk, ShortSmpResponsesAreNotRead) {
    const Sas e1 = SasOf(0x10), disk = SasOf(0x01);
    struct Case {
        std::uint32_t reportGeneralBytes, discoverBytes;
        std::size_t discovers, devices;
    } cases[] = {
        {10, 44, 1, 2},         // just long enough: the disk behind the expander
        {9, 60, 0, 1},          // no phy count: the expander alone
        {28, 43, 1, 1},         // DISCOVER without byte 43: the phy is skipped
        {0xFFFFFFFF, 60, 1, 2}, // a count beyond the frame is read as 1016 bytes
    };
    for (const Case& c : cases) {
        Topology topology;
        topology.adapterPhys = {{0x20, 0x02, e1}};
        topology.expanders[e1] = {{0x10, 0x08, disk}};
        topology.peripheralType = {{disk, 0x00}};
        topology.reportGeneralBytes = c.reportGeneralBytes;
        topology.discoverBytes = c.discoverBytes;
        sysmodtest::FakeDeviceIo io;
        io.answer = [&](const sysmodtest::FakeDeviceIo::Call& call, std::uint8_t* out,
                        std::uint32_t& returned) { return topology.Answer(call, out, returned); };
        DiscoverWaitFunction previous = SetDiscoverWait(&RecordWait);
        DeviceTypeAddressMap result;
        EXPECT_EQ(DiscoverCSMIPhysicalDevices(Adapter("CSMI_HBA", ""), result), c.devices)
            << c.reportGeneralBytes << " " << c.discoverBytes;
        SetDiscoverWait(previous);
        EXPECT_EQ(topology.discovers.size(), c.discovers) << c.reportGeneralBytes;
    }
}

TEST(CsmiWalk, AnEndlessCascadeOfExpandersIsWalkedToABoundedDepth) {
    // Each expander names a new one behind its only phy, far deeper than any
    // real cascade.
    Topology topology;
    // The chain is three times the depth limit, so only the bound can end the walk.
    const std::size_t chain = 3 * kMaxExpanderDepth;
    std::vector<Sas> expanders;
    for (std::size_t i = 0; i < chain; ++i)
        expanders.push_back(Sas{0x50, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(i >> 8),
                                static_cast<std::uint8_t>(i)});
    topology.adapterPhys = {{0x20, 0x02, expanders[0]}};
    // The last expander has no entry, and SMP to it would fail with 0x1F.
    for (std::size_t i = 0; i + 1 < chain; ++i)
        topology.expanders[expanders[i]] = {{0x20, 0x02, expanders[i + 1]}};
    sysmodtest::FakeDeviceIo io;
    io.answer = [&](const sysmodtest::FakeDeviceIo::Call& call, std::uint8_t* out,
                    std::uint32_t& returned) { return topology.Answer(call, out, returned); };
    DiscoverWaitFunction previous = SetDiscoverWait(&RecordWait);
    DeviceTypeAddressMap result;
    // kMaxExpanderDepth expanders are recorded. The deepest one recorded is not asked, so there
    // are one fewer DISCOVERs.
    EXPECT_EQ(DiscoverCSMIPhysicalDevices(Adapter("CSMI_HBA", ""), result), kMaxExpanderDepth);
    SetDiscoverWait(previous);
    EXPECT_EQ(topology.discovers.size(), kMaxExpanderDepth - 1);
}

// ---- the address map --------------------------------------------------------

TEST(AddressMapTest, GroupsIndexesAndPlaceholders) {
    ScriptedReport report;
    // Drive 4 appears twice with different WWIDs. Drive 3 and SEP 3 share a number but differ in
    // type.
    report.entries = {
        Entry({0, 0, 0, 0, 0, 0, 0x03, 0x01}, Bytes(8, 0), 2),    // drive 3
        Entry({0, 0, 0, 0, 0, 0, 0x04, 0x01}, Bytes(8, 0x01), 2), // drive 4
        Entry({0, 0, 0, 0, 0, 0, 0x04, 0x01}, Bytes(8, 0x02), 2), // drive 4 again, later
        Entry({0, 0, 0, 0, 0, 0, 0x03, 0x01}, Bytes(8, 0), 6),    // SEP 3
    };
    const DeviceAddress controller = Adapter("ARRAY_CONTROLLER");
    // Construction runs the discovery through the scripted report. Duplicate numbers stay in the
    // type lists, so there are three drives.
    AddressMap map(controller);
    EXPECT_EQ(map.Count(kDeviceTypePhysicalDrive), 3u);
    EXPECT_EQ(map.Count(kDeviceTypeTapeDrive), 0u);
    EXPECT_TRUE(map.Begin(kDeviceTypeTapeDrive) == map.End(kDeviceTypeTapeDrive));
    EXPECT_EQ(std::distance(map.AllBegin(), map.AllEnd()), 4);

    // The higher type code is gathered later and wins the number.
    EXPECT_EQ(map.GetDeviceType(map.FindByDeviceNumber(3)), kDeviceTypeSep);
    // Of one type the later address wins; both carry the same LUN, so the
    // third address of the drive list is the one.
    auto third = map.Begin(kDeviceTypePhysicalDrive);
    ++third;
    ++third;
    EXPECT_EQ(map.FindByDeviceNumber(4), *third);
    // An unknown number gives an empty address.
    EXPECT_EQ(map.FindByDeviceNumber(9), "");

    // Adds a placeholder (protocol 9) that is indexed by its number and counted in both the type
    // list and the list of all addresses.
    const std::string placeholder = map.AddDevicesOfType(controller, 9, kDeviceTypePhysicalDrive);
    EXPECT_EQ(Split(placeholder)[kLineProtocol], "9");
    EXPECT_EQ(map.FindByDeviceNumber(9), placeholder);
    EXPECT_EQ(map.Count(kDeviceTypePhysicalDrive), 4u);
    EXPECT_EQ(std::distance(map.AllBegin(), map.AllEnd()), 5);
}

TEST(AddressMapTest, DevicesOfOneTypeAreAllTheAddresses) {
    ScriptedReport report;
    report.entries = {
        Entry({0, 0, 0, 0, 0, 0, 0x05, 0x01}, Bytes(8, 0), 2),
        Entry({0, 0, 0, 0, 0, 0, 0x06, 0x01}, Bytes(8, 0x01), 2),
    };
    const DeviceAddress controller = Adapter("ARRAY_CONTROLLER");
    AddressMap map(controller);
    ASSERT_EQ(map.Count(kDeviceTypePhysicalDrive), 2u);
    // With a single type, the list of all addresses equals the drive list element for element.
    EXPECT_TRUE(std::equal(map.AllBegin(), map.AllEnd(), map.Begin(kDeviceTypePhysicalDrive),
                           map.End(kDeviceTypePhysicalDrive)));
    EXPECT_EQ(map.FindByDeviceNumber(6), *++map.Begin(kDeviceTypePhysicalDrive));

    // After a placeholder the list of all and the index are those of the
    // lists that hold it.
    const std::string placeholder = map.AddDevicesOfType(controller, 7, kDeviceTypePhysicalDrive);
    ASSERT_FALSE(placeholder.empty());
    std::vector<std::string> all(map.AllBegin(), map.AllEnd());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back(), placeholder);
    EXPECT_EQ(map.FindByDeviceNumber(5), all.front());
    EXPECT_EQ(map.FindByDeviceNumber(7), placeholder);
}

TEST(AddressMapTest, NothingBehindACsmiAdapterThatDoesNotOpen) {
    sysmodtest::FakeDeviceIo io;
    // The CSMI node fails to open, so discovery finds nothing. AddDevicesOfType then returns an
    // empty address and adds nothing, as AddPlaceholderDeviceAddress refuses an adapter with an
    // empty protocol.
    io.openError = 2;
    const DeviceAddress hba = Adapter("CSMI_HBA", "");
    AddressMap map(hba);
    EXPECT_EQ(map.Count(kDeviceTypePhysicalDrive), 0u);
    EXPECT_TRUE(map.AllBegin() == map.AllEnd());
    EXPECT_EQ(map.AddDevicesOfType(hba, 2, kDeviceTypePhysicalDrive), "");
    EXPECT_EQ(map.Count(kDeviceTypePhysicalDrive), 0u);
}
