// The port read: port topics refreshed from the subsystem information and
// the backplane discovery protocol of the port's connection, against a
// device layer that answers the controller reads with bytes given here.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/readportinfo.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/port.h"
#include "tests/projects/ZIVOZUDIZO/operations/bmicanswerio.h"

#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/ZIVOZUDIZO/operations/registerdeviceoperations.h"
#include "sim/Machine.h"

namespace {

using PiDevicePtr = Common::shared_ptr<Core::Device>;
namespace PiAC = Interface::ZivozudIzo::ArrayController;
namespace PiP = Interface::ZivozudIzo::Port;
namespace PiQM = Interface::QUORMod;

// Second key of the feature-pages request (opcode 0x61); Build answers it and PagesFail fails it
// under this same key, so the two must match.
constexpr std::uint32_t kPiPagesWord = 0xFFFF0000u;

// What the controller answers and how the port looks before the read.
struct PiSetup {
    // False publishes the controller's GET_CURRENT support flag as FALSE; the read then sends no
    // discovery-protocol request and only the subsystem topics are refreshed.
    bool getCurrent = true;
    bool internal = true;
    // Identifier of the port; internal ports index the internal entries directly, external ones
    // count from firstExternal.
    std::uint8_t identifier = 0;
    std::uint8_t firstExternal = 2; // byte 492
    std::uint8_t connection = 3;    // byte 8 of the port's entry
    // Codes and widths land in the sub-page 0 answer; found is written only there, the other
    // sub-pages carry 0.
    std::uint8_t current = 7, found = 11, currentWidth = 2;
    std::uint8_t nextReboot = 7, nextRebootWidth = 2;
    std::uint8_t byDefault = 0;
    // Discovery-protocol sub-pages (second key of opcode 0x83) whose requests the device layer
    // fails.
    std::set<std::uint32_t> failedSubpages;
    bool pagesFail = false;
    int pageLength = 19;           // data length of page 0x0E/7; below 0: no such page
    std::uint8_t supported = 0x84; // direct attach and SGPIO
    std::uint8_t widths = 0x03;    // widths 1 and 2
    const char* phys = "8";
};

// The 32-byte entry of internal port i or external port j; each carries a
// SAS address that names it.
std::size_t PiEntry(bool internal, std::size_t n) {
    // Internal entry n starts at 708 + 32n and external entry n at 964 + 32n: internal 7 covers
    // bytes 932..963, so a ninth internal entry would overlap external 0.
    return (internal ? 708 : 964) + 32 * n;
}

// Builds the 2048-byte subsystem answer (opcode 0x66): byte 492 holds firstExternal, and eight
// internal plus eight external entries are filled; every other byte stays 0.
std::vector<std::uint8_t> PiSubsystem(const PiSetup& s) {
    std::vector<std::uint8_t> bytes(2048, 0);
    bytes[492] = s.firstExternal;
    bytes[493] = 2;
    for (int internal = 0; internal < 2; ++internal) {
        for (std::size_t n = 0; n < 8; ++n) {
            const std::size_t at = PiEntry(internal != 0, n);
            // Internal entry 0 gives 50000C7A10001000 and external entry 1 gives 50000C7A1000E001,
            // the texts the rows expect as the port's SAS address.
            const std::uint8_t sas[8] = {0x50,
                                         0x00,
                                         0x0C,
                                         0x7A,
                                         0x10,
                                         0x00,
                                         static_cast<std::uint8_t>(internal ? 0x10 : 0xE0),
                                         static_cast<std::uint8_t>(n)};
            std::memcpy(&bytes[at], sas, 8);
            // Every entry gets the same connection byte, so any port that finds an entry reads
            // setup.connection rather than the "3" AddPort published.
            bytes[at + 8] = s.connection;
            // Written in every entry, so the test's last check expects the rate limit exactly when
            // a SAS address was published.
            bytes[at + 11] = 10; // 6 Gb limit
        }
    }
    return bytes;
}

// A 98-byte discovery-protocol answer with a 6-byte slot per connection: connection 3 puts code,
// found and width at bytes 20, 21 and 22. Above 15 nothing is written and the answer stays all
// zero.
std::vector<std::uint8_t> PiProtocolAnswer(std::uint8_t connection, std::uint8_t code,
                                           std::uint8_t found, std::uint8_t width) {
    std::vector<std::uint8_t> bytes(98, 0);
    if (connection <= 15) {
        bytes[6 * connection + 2] = code;
        bytes[6 * connection + 3] = found;
        bytes[6 * connection + 4] = width;
    }
    return bytes;
}

// The feature pages: an unrelated page first, then 0x0E/7 with the given
// data length, then a page whose bytes a too-short 0x0E/7 would lend.
std::vector<std::uint8_t> PiFeaturePages(const PiSetup& s) {
    // Byte 2 holds the total length of the page list; entries start at byte 4, each a 4-byte
    // header (page, subpage, length) followed by its data.
    std::vector<std::uint8_t> bytes(1024, 0);
    std::size_t at = 4;
    // Writes one entry header at the cursor, moves the cursor past header and data, and returns
    // where the data begins.
    auto entry = [&](std::uint8_t page, std::uint8_t subpage, std::size_t length) {
        bytes[at] = page;
        bytes[at + 1] = subpage;
        bytes[at + 2] = static_cast<std::uint8_t>(length);
        at += 4;
        const std::size_t data = at;
        at += length;
        return data;
    };
    entry(0x01, 0x01, 2);
    if (s.pageLength >= 0) {
        // With the defaults: the first entry takes bytes 4..9, so this header sits at 10, data
        // runs 14..32, and the next entry starts at 33.
        const std::size_t data = entry(0x0E, 0x07, static_cast<std::size_t>(s.pageLength));
        // Support flags sit at the data offset equal to the connection number, 17 for connection
        // 3.
        bytes[data + s.connection] = s.supported;
        // Offset 18 of the data, byte 22 of the entry. With pageLength 18 this byte is the next
        // entry's page byte, which the following entry() call overwrites with 0x0E.
        bytes[data + 18] = s.widths;
    }
    const std::size_t next = entry(0x0E, 0x08, 24);
    // All-ones bytes, so a read that ran past a short 0x0E/7 would see every flag set.
    std::memset(&bytes[next], 0xFF, 24);
    // Default total is 61; the cast keeps only the low byte, which suffices for the lengths used
    // here.
    bytes[2] = static_cast<std::uint8_t>(at);
    return bytes;
}

void PiPublish(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributePublisher::PublishNonEmpty(
        device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

// A value without its attribute's own prefix ("DIRECT_ATTACH" for
// "ATTR_VALUE_BP_CURRENT_DISCOVERY_PROTOCOL_DIRECT_ATTACH"); "-" when absent.
std::string PiShort(const Core::Device& device, const char* name) {
    // Absent attributes become "-", the placeholder every expected row uses.
    if (!device.HasAttribute(name))
        return "-";
    const std::string value = device.GetAttribute(name);
    // substr(10) drops "ATTR_NAME_": for ATTR_NAME_LINK_WIDTH the prefix is
    // "ATTR_VALUE_LINK_WIDTH_". A value without that prefix, like a plain width "2", comes back
    // whole.
    const std::string prefix = "ATTR_VALUE_" + std::string(name).substr(10) + "_";
    return value.rfind(prefix, 0) == 0 ? value.substr(prefix.size()) : value;
}

class PortInfo : public ::testing::Test {
protected:
    // Cache state is static, so it is cleared both before and after each test to keep cached
    // answers from crossing tests.
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override { CommandCache::ResetForTesting(); }

    // A controller with one port below it, answered from the setup.
    PiDevicePtr Build(const PiSetup& s) {
        // Each Build replaces controller and root, so a port from an earlier Build is no longer
        // under the current controller.
        controller = PiDevicePtr(new Schema::ArrayController(
            BmicAnswer::ControllerAddress("PCI\\PORTINFO0"), 32, 128, "K"));
        root = Schema::ModRoot::Create();
        root->AddDevice(controller);
        PiPublish(*controller, PiAC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED,
                  PiAC::ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
        PiPublish(*controller, PiAC::ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED,
                  PiAC::ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED_TRUE);
        PiPublish(
            *controller, PiAC::ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT,
            s.getCurrent
                ? PiAC::ATTR_VALUE_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT_TRUE
                : PiAC::ATTR_VALUE_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT_FALSE);
        PiDevicePtr port = AddPort(s.internal, s.identifier, s.phys);
        io.answers.clear();
        // Answers are keyed by opcode and a second command word; for 0x83 that word is the
        // sub-page, and ProtocolReads reads it back from cdb[5].
        io.answers[{0x66, 0}] = PiSubsystem(s);
        io.answers[{0x64, 0}] = std::vector<std::uint8_t>(512, 0);
        // Sub-pages 0, 1 and 3 carry the current, next-reboot and default codes; only sub-page 0
        // reports a found connector.
        io.answers[{0x83, 0}] = PiProtocolAnswer(s.connection, s.current, s.found, s.currentWidth);
        io.answers[{0x83, 1}] = PiProtocolAnswer(s.connection, s.nextReboot, 0, s.nextRebootWidth);
        io.answers[{0x83, 3}] = PiProtocolAnswer(s.connection, s.byDefault, 0, 0);
        io.answers[{0x61, kPiPagesWord}] = PiFeaturePages(s);
        io.failRequests.clear();
        for (std::uint32_t subpage : s.failedSubpages)
            io.failRequests.insert({0x83, subpage});
        if (s.pagesFail)
            io.failRequests.insert({0x61, kPiPagesWord});
        // Cleared last, so only commands sent by the read under test are recorded.
        io.cdbs.clear();
        return port;
    }
    // A port as the port discovery leaves it: identifier, location and phy
    // count, and a connection number of its own.
    PiDevicePtr AddPort(bool internal, std::uint8_t identifier, const char* phys) {
        PiDevicePtr port(
            new Schema::Port(BmicAnswer::ControllerAddress("PCI\\PORTINFO0"), identifier));
        // Only the topics the port discovery would have left are published; the SAS address and
        // rate limit must come from the read itself.
        PiPublish(*port, PiP::ATTR_NAME_PORT_ID, std::to_string(identifier));
        PiPublish(*port, PiP::ATTR_NAME_PORT_LOCATION,
                  internal ? PiP::ATTR_VALUE_PORT_LOCATION_INTERNAL
                           : PiP::ATTR_VALUE_PORT_LOCATION_EXTERNAL);
        PiPublish(*port, PiP::ATTR_NAME_PORT_PHY_COUNT, phys);
        // Fixed at "3" whatever setup.connection is; the row with no subsystem entry and the
        // failing-subsystem cases rely on this number being read.
        PiPublish(*port, PiP::ATTR_NAME_PORT_CONNECTION_NUMBER, "3");
        controller->AddDevice(port);
        return port;
    }
    static Core::OperationReturn Read(const PiDevicePtr& port) {
        Operations::ReadPortInfo op;
        // A fresh operation per call; the cast requires a device that really is a Schema::Port.
        return op.visit(static_cast<Schema::Port&>(*port));
    }
    // The sub-pages of the discovery-protocol reads sent, in order.
    std::vector<int> ProtocolReads() const {
        std::vector<int> out;
        // The size check guards the cdb[6] opcode test; cdb[5] is taken as the sub-page.
        for (const auto& cdb : io.cdbs)
            if (cdb.size() > 6 && cdb[6] == 0x83)
                out.push_back(cdb[5]);
        return out;
    }

    BmicAnswer::AnswerDeviceIo io;
    // Held as members so the device tree Build made stays referenced after Build returns.
    PiDevicePtr root, controller;
};

bool PiSucceeded(const Core::OperationReturn& r) {
    // Success is judged only by the status attribute; failures are examined further through the
    // sense key.
    return r.GetAttribute(PiQM::ATTR_NAME_STATUS) == PiQM::ATTR_VALUE_STATUS_SUCCESS;
}

TEST_F(PortInfo, BackplaneDiscoveryProtocolCases) {
    // Columns: link width, current, next reboot, next-reboot width, default,
    // found connector, SGPIO and direct attach supported, widths 1/2/4
    // supported, current and pending target counts, the controller's
    // reboot flag, and the port's SAS address (its entry's topics ran).
    struct Row {
        // Used as the SCOPED_TRACE label, so a failing check names its row.
        const char* what;
        // Applied to a default PiSetup before Build, so each row states only what it changes.
        void (*tweak)(PiSetup&);
        // Fifteen texts in order: the thirteen portColumns, then the controller's reboot flag,
        // then the SAS address.
        std::vector<std::string> port;
        // Expected sub-pages of the 0x83 reads in send order; empty means none was sent.
        std::vector<int> protocolReads;
        bool succeeded;
    };
    // The three sub-pages read on full success: current, next reboot, default.
    const std::vector<int> all = {0, 1, 3};
    const Row rows[] = {
        {"no GET_CURRENT support: topics only",
         [](PiSetup& s) { s.getCurrent = false; },
         {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "50000C7A10001000"},
         {},
         true},
        {"7 and 7, width 2, 8 phys",
         [](PiSetup&) {},
         {"2", "DIRECT_ATTACH", "DIRECT_ATTACH", "2", "AUTODETECT", "DIRECT_ATTACH", "TRUE",
          "TRUE", "TRUE", "TRUE", "FALSE", "4", "4", "-", "50000C7A10001000"},
         all,
         true},
        {"2 then 7: reboot required, pending count only",
         [](PiSetup& s) { s.current = 2; },
         {"2", "SGPIO", "DIRECT_ATTACH", "2", "AUTODETECT", "DIRECT_ATTACH", "TRUE", "TRUE",
          "TRUE", "TRUE", "FALSE", "-", "4", "TRUE", "50000C7A10001000"},
         all,
         true},
        {"3 and 3: unknown, no flag",
         [](PiSetup& s) { s.current = s.nextReboot = 3; s.found = 12; s.byDefault = 4; },
         {"2", "UNKNOWN", "UNKNOWN", "2", "UNKNOWN", "UNKNOWN", "TRUE", "TRUE", "TRUE", "TRUE",
          "FALSE", "-", "-", "-", "50000C7A10001000"},
         all,
         true},
        {"3 then 4: the raw codes differ",
         [](PiSetup& s) { s.current = 3; s.nextReboot = 4; },
         {"2", "UNKNOWN", "UNKNOWN", "2", "AUTODETECT", "DIRECT_ATTACH", "TRUE", "TRUE", "TRUE",
          "TRUE", "FALSE", "-", "-", "TRUE", "50000C7A10001000"},
         all,
         true},
        {"current width 0: no current count",
         [](PiSetup& s) { s.currentWidth = 0; },
         {"0", "DIRECT_ATTACH", "DIRECT_ATTACH", "2", "AUTODETECT", "DIRECT_ATTACH", "TRUE",
          "TRUE", "TRUE", "TRUE", "FALSE", "-", "4", "-", "50000C7A10001000"},
         all,
         true},
        {"6 phys over width 4: count 1",
         [](PiSetup& s) { s.phys = "6"; s.currentWidth = s.nextRebootWidth = 4; s.widths = 0x04; },
         {"4", "DIRECT_ATTACH", "DIRECT_ATTACH", "4", "AUTODETECT", "DIRECT_ATTACH", "TRUE",
          "TRUE", "FALSE", "FALSE", "TRUE", "1", "1", "-", "50000C7A10001000"},
         all,
         true},
        {"direct attach not supported: no widths or counts",
         [](PiSetup& s) { s.supported = 0x04; },
         {"2", "DIRECT_ATTACH", "DIRECT_ATTACH", "2", "AUTODETECT", "DIRECT_ATTACH", "TRUE",
          "FALSE", "-", "-", "-", "-", "-", "-", "50000C7A10001000"},
         all,
         true},
        {"sub-page 0 fails: start texts, no link width",
         [](PiSetup& s) { s.failedSubpages = {0}; },
         {"-", "UNKNOWN", "UNKNOWN", "0", "UNKNOWN", "UNKNOWN", "TRUE", "TRUE", "TRUE", "TRUE",
          "FALSE", "-", "-", "-", "50000C7A10001000"},
         {0},
         false},
        {"sub-page 1 fails after code 2: flag set",
         [](PiSetup& s) { s.current = 2; s.failedSubpages = {1}; },
         {"2", "SGPIO", "UNKNOWN", "0", "UNKNOWN", "DIRECT_ATTACH", "TRUE", "TRUE", "TRUE", "TRUE",
          "FALSE", "-", "-", "TRUE", "50000C7A10001000"},
         {0, 1},
         false},
        {"page 0x0E/7 absent",
         [](PiSetup& s) { s.pageLength = -1; },
         {"2", "DIRECT_ATTACH", "DIRECT_ATTACH", "2", "AUTODETECT", "DIRECT_ATTACH", "-", "-",
          "-", "-", "-", "-", "-", "-", "50000C7A10001000"},
         all,
         true},
        {"feature pages fail: the result is not touched",
         [](PiSetup& s) { s.pagesFail = true; },
         {"2", "DIRECT_ATTACH", "DIRECT_ATTACH", "2", "AUTODETECT", "DIRECT_ATTACH", "-", "-",
          "-", "-", "-", "-", "-", "-", "50000C7A10001000"},
         all,
         true},
        // Its length covers the connection's byte but not the widths at 22:
        // the page counts as absent rather than lending the next page's
        // bytes.
        {"page 0x0E/7 too short for byte 22",
         [](PiSetup& s) { s.pageLength = 18; },
         {"2", "DIRECT_ATTACH", "DIRECT_ATTACH", "2", "AUTODETECT", "DIRECT_ATTACH", "-", "-",
          "-", "-", "-", "-", "-", "-", "50000C7A10001000"},
         all,
         true},
        {"connection 16: no protocol read",
         [](PiSetup& s) { s.connection = 16; },
         {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "50000C7A10001000"},
         {},
         true},
        {"external port 1",
         [](PiSetup& s) { s.internal = false; s.identifier = 3; },
         {"2", "DIRECT_ATTACH", "DIRECT_ATTACH", "2", "AUTODETECT", "DIRECT_ATTACH", "TRUE",
          "TRUE", "TRUE", "TRUE", "FALSE", "4", "4", "-", "50000C7A1000E001"},
         all,
         true},
        // The protocol is still read for the connection number the port
        // already had.
        {"external identifier below byte 492: no entry",
         [](PiSetup& s) { s.internal = false; s.identifier = 1; },
         {"2", "DIRECT_ATTACH", "DIRECT_ATTACH", "2", "AUTODETECT", "DIRECT_ATTACH", "TRUE",
          "TRUE", "TRUE", "TRUE", "FALSE", "4", "4", "-", "-"},
         all,
         true},
        // Internal entries end at byte 963: identifier 8 would read external
        // port 0's entry as its own.
        {"internal identifier 8: no entry",
         [](PiSetup& s) { s.identifier = 8; s.firstExternal = 8; },
         {"2", "DIRECT_ATTACH", "DIRECT_ATTACH", "2", "AUTODETECT", "DIRECT_ATTACH", "TRUE",
          "TRUE", "TRUE", "TRUE", "FALSE", "4", "4", "-", "-"},
         all,
         true},
    };
    // Thirteen names, matching the first thirteen entries of every Row::port. The target counts
    // follow the phy count divided by the width, rounded down: 8 phys at width 2 give 4, 6 phys at
    // width 4 give 1.
    const char* const portColumns[] = {
        PiAC::ATTR_NAME_LINK_WIDTH,
        PiAC::ATTR_NAME_BP_CURRENT_DISCOVERY_PROTOCOL,
        PiAC::ATTR_NAME_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL,
        PiAC::ATTR_NAME_BP_NEXT_REBOOT_LINK_WIDTH,
        PiAC::ATTR_NAME_BP_DEFAULT_DISCOVERY_PROTOCOL,
        PiAC::ATTR_NAME_BP_FOUND_CONNECTOR_PROTOCOL,
        PiP::ATTR_NAME_BP_DISCOVERY_PROTOCOL_SGPIO_SUPPORTED,
        PiP::ATTR_NAME_BP_DISCOVERY_PROTOCOL_DIRECT_ATTACH_SUPPORTED,
        PiP::ATTR_NAME_PORT_LINK_WIDTH_1_SUPPORTED,
        PiP::ATTR_NAME_PORT_LINK_WIDTH_2_SUPPORTED,
        PiP::ATTR_NAME_PORT_LINK_WIDTH_4_SUPPORTED,
        PiAC::ATTR_NAME_CURRENT_TARGET_COUNT,
        PiAC::ATTR_NAME_PENDING_TARGET_COUNT,
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PiSetup setup;
        // Each row starts from fresh defaults, so no tweak leaks into the next row.
        row.tweak(setup);
        // Rebuilding per row also resets the answers, failures and recorded commands.
        const PiDevicePtr port = Build(setup);
        const Core::OperationReturn result = Read(port);
        std::vector<std::string> got;
        for (const char* name : portColumns)
            got.push_back(PiShort(*port, name));
        got.push_back(
            PiShort(*controller, PiAC::ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL));
        // Compared in full rather than through PiShort, since its value carries no ATTR_VALUE_
        // prefix.
        got.push_back(port->HasAttribute(PiP::ATTR_NAME_SAS_ADDRESS)
                          ? port->GetAttribute(PiP::ATTR_NAME_SAS_ADDRESS)
                          : "-");
        EXPECT_EQ(row.port, got);
        EXPECT_EQ(row.protocolReads, ProtocolReads());
        EXPECT_EQ(row.succeeded, PiSucceeded(result));
        if (!row.succeeded) {
            // Rows that fail expect sense key 5 from the failed request.
            EXPECT_EQ("5", result.GetAttribute(PiQM::ATTR_NAME_SCSI_SENSE_KEY));
        }
        // The speed limit comes with the entry.
        EXPECT_EQ(port->HasAttribute(PiP::ATTR_NAME_SAS_ADDRESS),
                  port->HasAttribute(PiP::ATTR_NAME_PORT_PHY_RATE_MAX_LIMIT));
    }
}

TEST_F(PortInfo, FailedReadsAndPortsWithoutController) {
    PiSetup setup;
    // Identify fails: nothing else is sent, nothing written on the port.
    PiDevicePtr port = Build(setup);
    // Inserted after Build, because Build clears failRequests.
    io.failRequests.insert({0x11, 0});
    const std::size_t before = port->AttributeCount();
    Core::OperationReturn result = Read(port);
    EXPECT_FALSE(PiSucceeded(result));
    EXPECT_EQ("5", result.GetAttribute(PiQM::ATTR_NAME_SCSI_SENSE_KEY));
    // Exactly one command means the read stops at the failed identify (0x11) before any subsystem
    // or protocol request.
    ASSERT_EQ(1u, io.cdbs.size());
    EXPECT_EQ(0x11, io.cdbs[0][6]);
    // An unchanged attribute count shows nothing was published or removed.
    EXPECT_EQ(before, port->AttributeCount());

    // Subsystem information fails: no topics, but the protocol is read for
    // the connection number the port has.
    for (std::uint8_t failing : {0x66, 0x64}) {
        SCOPED_TRACE(static_cast<int>(failing));
        // A fresh Build per pass clears the failure inserted by the previous pass.
        port = Build(setup);
        io.failRequests.insert({failing, 0});
        result = Read(port);
        EXPECT_TRUE(PiSucceeded(result));
        EXPECT_FALSE(port->HasAttribute(PiP::ATTR_NAME_SAS_ADDRESS));
        // DIRECT_ATTACH here proves the protocol read used the port's own connection number "3".
        EXPECT_EQ(PiAC::ATTR_VALUE_BP_CURRENT_DISCOVERY_PROTOCOL_DIRECT_ATTACH,
                  port->GetAttribute(PiAC::ATTR_NAME_BP_CURRENT_DISCOVERY_PROTOCOL));
    }

    // A port below no array controller is left as it is.
    PiDevicePtr alone(new Schema::Port(BmicAnswer::ControllerAddress("PCI\\PORTINFO1"), 0));
    // Cleared because the earlier reads in this test left their commands recorded.
    io.cdbs.clear();
    result = Read(alone);
    EXPECT_TRUE(PiSucceeded(result));
    EXPECT_TRUE(io.cdbs.empty());
}

// Every port sends the same controller-wide reads: with the command cache
// on, the first port's answers serve the other seven.
TEST_F(PortInfo, EightPortsShareTheCachedReads) {
    PiSetup setup;
    // Build creates port 0 and the answers; the returned pointer is dropped and port 0 is later
    // taken back as the controller's first child.
    Build(setup);
    std::vector<PiDevicePtr> ports;
    for (std::uint8_t i = 1; i < 8; ++i)
        ports.push_back(AddPort(true, i, "4"));
    const std::string address = BmicAnswer::ControllerAddress("PCI\\PORTINFO0");
    // All three calls are needed for caching: global enable, registration of the controller's
    // address, and per-device caching on.
    CommandCache::SetEnabled(true);
    CommandCache::AddDevice(address);
    CommandCache::SetDeviceCaching(address, true);
    // Port 0 is appended last, so port 1 is read first and fills the cache.
    ports.push_back(*controller->ChildrenBegin());
    for (const PiDevicePtr& port : ports) {
        EXPECT_TRUE(PiSucceeded(Read(port)));
        EXPECT_EQ(PiAC::ATTR_VALUE_BP_CURRENT_DISCOVERY_PROTOCOL_DIRECT_ATTACH,
                  port->GetAttribute(PiAC::ATTR_NAME_BP_CURRENT_DISCOVERY_PROTOCOL));
    }
    std::vector<int> opcodes;
    for (const auto& cdb : io.cdbs)
        opcodes.push_back(cdb[6]);
    // Seven commands for eight reads: one identify, both subsystem reads, the three protocol
    // sub-pages and the feature pages. Any uncached request would lengthen this list.
    EXPECT_EQ((std::vector<int>{0x11, 0x66, 0x64, 0x83, 0x83, 0x83, 0x61}), opcodes);
}


// Per port: current, next-reboot and default protocols, found connector,
// link widths now and after the reboot, autodetect, UBM SAS/SATA and direct
// attach supported, width 4 supported, current and pending target counts.
std::vector<std::string> PiMachineColumns(const Core::Device& port) {
    // Twelve names, matching each row of kPiMachinePorts.
    const char* const names[] = {
        PiAC::ATTR_NAME_BP_CURRENT_DISCOVERY_PROTOCOL,
        PiAC::ATTR_NAME_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL,
        PiAC::ATTR_NAME_BP_DEFAULT_DISCOVERY_PROTOCOL,
        PiAC::ATTR_NAME_BP_FOUND_CONNECTOR_PROTOCOL,
        PiAC::ATTR_NAME_LINK_WIDTH,
        PiAC::ATTR_NAME_BP_NEXT_REBOOT_LINK_WIDTH,
        PiP::ATTR_NAME_BP_DISCOVERY_PROTOCOL_AUTODETECT_SUPPORTED,
        PiP::ATTR_NAME_BP_DISCOVERY_PROTOCOL_UBM_SAS_SATA_SUPPORTED,
        PiP::ATTR_NAME_BP_DISCOVERY_PROTOCOL_DIRECT_ATTACH_SUPPORTED,
        PiP::ATTR_NAME_PORT_LINK_WIDTH_4_SUPPORTED,
        PiAC::ATTR_NAME_CURRENT_TARGET_COUNT,
        PiAC::ATTR_NAME_PENDING_TARGET_COUNT,
    };
    std::vector<std::string> out;
    for (const char* name : names)
        out.push_back(PiShort(port, name));
    return out;
}

// Indexed by port identifier 0..2; both the hand-built and the discovered ports must match these
// rows.
const std::vector<std::vector<std::string>> kPiMachinePorts = {
    // connection 0: direct attach now and after the reboot, 4 phys, width 1
    {"DIRECT_ATTACH", "DIRECT_ATTACH", "AUTODETECT", "DIRECT_ATTACH", "1", "1", "TRUE", "TRUE",
     "TRUE", "TRUE", "4", "4"},
    // connection 1: SGPIO now, direct attach with width 2 after the reboot
    {"SGPIO", "DIRECT_ATTACH", "AUTODETECT", "DIRECT_SGPIO", "0", "2", "TRUE", "FALSE", "TRUE",
     "TRUE", "-", "2"},
    // connection 2 (the external port): UBM, direct attach not supported
    {"UBM_SAS_SATA", "UBM_SAS_SATA", "UBM_SAS_SATA", "I2C_QJX_UBM_BACKPLANE", "4", "4", "TRUE",
     "TRUE", "FALSE", "-", "-", "-"},
};

// On the machine file: the read on the three ports of a hand-built
// controller, then the ports a re-enumeration from the root discovers and
// reads itself.
TEST(PortInfoOnMachine, HandBuiltAndDiscoveredPorts) {
    // The machine file answers the controller reads here in place of the AnswerDeviceIo used by
    // the PortInfo fixture.
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/ports.json");
    CommandCache::ResetForTesting();
    {
        PiDevicePtr root = Schema::ModRoot::Create();
        PiDevicePtr controller(
            new Schema::ArrayController(BmicAnswer::ControllerAddress("0"), 32, 128, "K"));
        root->AddDevice(controller);
        PiPublish(*controller,
                  PiAC::ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT,
                  PiAC::ATTR_VALUE_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT_TRUE);
        for (std::uint8_t id = 0; id < 3; ++id) {
            SCOPED_TRACE(static_cast<int>(id));
            PiDevicePtr port(new Schema::Port(BmicAnswer::ControllerAddress("0"), id));
            PiPublish(*port, PiP::ATTR_NAME_PORT_ID, std::to_string(id));
            PiPublish(*port, PiP::ATTR_NAME_PORT_LOCATION,
                      id < 2 ? PiP::ATTR_VALUE_PORT_LOCATION_INTERNAL
                             : PiP::ATTR_VALUE_PORT_LOCATION_EXTERNAL);
            // No connection number is published, so the connection the results depend on can only
            // come from the read.
            PiPublish(*port, PiP::ATTR_NAME_PORT_PHY_COUNT, "4");
            // Added before the read, because the read needs an array controller above the port.
            controller->AddDevice(port);
            Operations::ReadPortInfo op;
            EXPECT_TRUE(PiSucceeded(op.visit(static_cast<Schema::Port&>(*port))));
            EXPECT_EQ(kPiMachinePorts[id], PiMachineColumns(*port));
        }
        // Set by connection 1, which is SGPIO now and direct attach after the reboot.
        EXPECT_EQ(PiAC::ATTR_VALUE_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL_TRUE,
                  controller->GetAttribute(
                      PiAC::ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL));
    }

    CommandCache::ResetForTesting();
    // Registering the operations lets the re-enumeration discover the ports and run the port read
    // itself.
    Core::RegisterDeviceOperations();
    PiDevicePtr root = Schema::ModRoot::Create();
    Core::Device::ReenumeratePredicate full;
    root->Reenumerate(full);
    PiDevicePtr controller;
    // If several children were array controllers, the last one would be kept.
    for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it)
        if ((*it)->GetAttribute(PiQM::ATTR_NAME_TYPE) == PiAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)
            controller = *it;
    ASSERT_TRUE(controller);
    std::vector<PiDevicePtr> ports(3);
    for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
        if ((*it)->GetAttribute(PiQM::ATTR_NAME_TYPE) != PiP::ATTR_VALUE_TYPE_PORT)
            continue;
        // stoul throws on a non-numeric identifier; the ASSERT_LT that follows keeps the ports[id]
        // store in range.
        const unsigned id = std::stoul((*it)->GetAttribute(PiP::ATTR_NAME_PORT_ID));
        ASSERT_LT(id, 3u);
        ports[id] = *it;
    }
    for (std::size_t id = 0; id < 3; ++id) {
        SCOPED_TRACE(id);
        // A null entry means discovery found no port with that identifier.
        ASSERT_TRUE(ports[id]);
        EXPECT_EQ(kPiMachinePorts[id], PiMachineColumns(*ports[id]));
    }
    EXPECT_EQ(
        PiAC::ATTR_VALUE_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL_TRUE,
        controller->GetAttribute(PiAC::ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL));
    // Reset before unloading so no cached answers from this machine remain for later tests.
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}


} // namespace
