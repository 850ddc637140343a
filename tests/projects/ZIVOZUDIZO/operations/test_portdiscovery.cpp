// Ports, sensors and the surface-scan task of a RAID controller, against a
// device layer that answers the controller reads with bytes given here.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/discoverports.h"
#include "projects/ZIVOZUDIZO/operations/discoversensors.h"
#include "projects/ZIVOZUDIZO/operations/discovertasks.h"
#include "projects/ZIVOZUDIZO/operations/portpublishers.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/port.h"
#include "tests/projects/ZIVOZUDIZO/operations/bmicanswerio.h"

#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/ZIVOZUDIZO/operations/registerdeviceoperations.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "sim/Machine.h"
#include "tests/projects/ZIVOZUDIZO/operations/operationliststestsupport.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace P = Interface::ZivozudIzo::Port;

// A subsystem-information answer (2048 bytes) with the valid length given.
struct PdSubsystem {
    // Every field the helpers below leave alone reads as zero, so an unset count, name, mode or
    // flag is a zero byte in the answer the controller returns.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(2048, 0);
    // The valid length is written as a 32-bit value at offset 704 in host byte order. Cable
    // records start at 1260, so a length of 1260 or less leaves them outside the valid part of the
    // answer.
    explicit PdSubsystem(std::uint32_t validLength = 2048) { Put32(704, validLength); }
    // The caller must keep at + 4 within the 2048 bytes, because memcpy writes four bytes with no
    // check.
    void Put32(std::size_t at, std::uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    // The internal port count goes in byte 492 and the external count in byte 493. Discovery reads
    // at most eight of each.
    void Counts(std::uint8_t internal, std::uint8_t external) {
        bytes[492] = internal;
        bytes[493] = external;
    }
    // Internal record n starts at 708 + 32n and external record n at 964 + 32n. For example,
    // internal record 1 is at 740. Eight internal records (708 + 256) end exactly where external
    // record 0 begins.
    std::size_t Record(bool internal, std::size_t n) const {
        return (internal ? 708 : 964) + 32 * n;
    }
    // Internal short name n is at 504 + 12n and external short name n is at 600 + 12n. Only the
    // bytes of the string are copied, with no terminator, so an empty string leaves the field as
    // zeros.
    void ShortName(bool internal, std::size_t n, const char* two) {
        std::memcpy(&bytes[(internal ? 504 : 600) + 12 * n], two, std::strlen(two));
    }
    // Long names have an 8-byte stride: internal names from 1584 and external names from 1648.
    // Eight internal names fill exactly the 64 bytes before the external ones. Only strlen bytes
    // are copied.
    void LongName(bool internal, std::size_t n, const char* text) {
        std::memcpy(&bytes[(internal ? 1584 : 1648) + 8 * n], text, std::strlen(text));
    }
    // Cable record j is 40 bytes at 1260 + 40j. It holds the flags in bytes 0 to 3, the part
    // number from byte 4, the revision in bytes 20 and 21, the serial number from byte 22 and the
    // length in bytes 38 and 39.
    void Cable(std::size_t j, std::uint32_t flags, const char* part, const char* rev,
               const char* serial, std::uint16_t length) {
        const std::size_t at = 1260 + 40 * j;
        std::memcpy(&bytes[at], &flags, 4);
        std::memcpy(&bytes[at + 4], part, std::strlen(part));
        std::memcpy(&bytes[at + 20], rev, std::strlen(rev));
        // strlen stops at the first NUL in the serial string, so the bytes after it never reach
        // the answer.
        std::memcpy(&bytes[at + 22], serial, std::strlen(serial));
        std::memcpy(&bytes[at + 38], &length, 2);
    }
};

class PortDiscovery : public ::testing::Test {
protected:
    // The command cache is cleared before and after each test, so no answer from another test
    // carries into this one.
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override { CommandCache::ResetForTesting(); }

    // The device is held as a Core::Device pointer but is always built as an ArrayController, so
    // the downcast holds.
    Schema::ArrayController& Controller() { return static_cast<Schema::ArrayController&>(*device); }
    // Publishes a support attribute on the controller. Discovery checks these attributes to decide
    // which fields to publish and which reads to send.
    void Support(const char* name, const std::string& value) {
        Core::AttributePublisher::PublishNonEmpty(
            *device, Core::Attribute(name, Core::AttributeValue(value)), false);
    }
    // Installs the subsystem bytes under opcode 0x66 and the parameter bytes under 0x64. The
    // parameters default to 512 zero bytes. Calling it again replaces both answers.
    void Answer(const PdSubsystem& s,
                std::vector<std::uint8_t> parameters = std::vector<std::uint8_t>(512, 0)) {
        io.answers[{0x66, 0}] = s.bytes;
        io.answers[{0x64, 0}] = parameters;
    }
    // Copies the child pointers in the device's own child order, which for ports is the sorted
    // name order the tests check.
    std::vector<DevicePtr> Children() {
        std::vector<DevicePtr> out;
        for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it)
            out.push_back(*it);
        return out;
    }
    // Collects one attribute from each child, in child order, so two columns can be compared index
    // by index.
    std::vector<std::string> Column(const char* name) {
        std::vector<std::string> out;
        for (const DevicePtr& child : Children())
            out.push_back(child->GetAttribute(name));
        return out;
    }
    // Builds a fresh operation each time and visits the fixture's controller.
    template <class Op> Core::OperationReturn Run() {
        Op op;
        return op.visit(Controller());
    }

    // The tests fill answers, fill failOpcodes to make those opcodes fail, and inspect cdbs to see
    // which commands were sent.
    BmicAnswer::AnswerDeviceIo io;
    // Every test that rebuilds the controller uses these same address and arguments.
    DevicePtr device{
        new Schema::ArrayController(BmicAnswer::ControllerAddress("PCI\\PORTS0"), 32, 128, "K")};
};

Core::OperationReturn VisitPorts(Schema::ArrayController& c) {
    Operations::DiscoverPorts op;
    return op.visit(c);
}

// A visit counts as successful only when its status attribute equals the success value, compared
// as a string.
bool PdSucceeded(const Core::OperationReturn& r) {
    return r.GetAttribute(Interface::QUORMod::ATTR_NAME_STATUS) == "ATTR_VALUE_STATUS_SUCCESS";
}

TEST_F(PortDiscovery, NamesOrderAndIds) {
    struct Case {
        const char* what;
        bool longNames;
        std::uint8_t internal, external;
        // Each entry pairs the long name with the short name for one port. An empty string leaves
        // that field as zeros.
        std::vector<std::pair<const char*, const char*>> internalNames; // long, short
        std::vector<std::pair<const char*, const char*>> externalNames;
        // The names and ids lists are the expected port names and port ids, in child order.
        std::vector<std::string> names, ids;
    } cases[] = {
        {"no ports", true, 0, 0, {}, {}, {}, {}},
        {"long, short, none",
         true,
         3,
         1,
         {{" Cx ", "Zz"}, {"", "Bb"}, {"", ""}},
         {{"", ""}},
         {"3I", "Bb", "Cx", "1E"},
         {"2", "1", "0", "3"}},
        {"long names unsupported", false, 1, 0, {{"LONG", "Sh"}}, {}, {"Sh"}, {"0"}},
        {"10I sorts first", true, 2, 0, {{"1I", ""}, {"10I", ""}}, {}, {"10I", "1I"}, {"1", "0"}},
        // Equal names are exchanged by every comparison that meets them.
        {"equal names", true, 2, 0, {{"A", ""}, {"A", ""}}, {}, {"A", "A"}, {"1", "0"}},
        {"2 + 2", true, 2, 2, {}, {}, {"1I", "2I", "1E", "2E"}, {"0", "1", "2", "3"}},
        // Counts above eight are taken as eight: no ninth port's bytes read.
        {"counts of 9", true, 9, 9, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new controller for each case keeps ports from an earlier case from being counted. The
        // io answers are not cleared, but Answer overwrites both of them below.
        device = DevicePtr(new Schema::ArrayController(BmicAnswer::ControllerAddress("PCI\\PORTS0"),
                                                       32, 128, "K"));
        // When long names are unsupported, the long name is ignored and the short name is used, as
        // in the third case.
        Support(AC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED,
                c.longNames ? AC::ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE
                            : AC::ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_FALSE);
        PdSubsystem s;
        s.Counts(c.internal, c.external);
        for (std::size_t i = 0; i < c.internalNames.size(); ++i) {
            s.LongName(true, i, c.internalNames[i].first);
            s.ShortName(true, i, c.internalNames[i].second);
        }
        for (std::size_t j = 0; j < c.externalNames.size(); ++j) {
            s.LongName(false, j, c.externalNames[j].first);
            s.ShortName(false, j, c.externalNames[j].second);
        }
        Answer(s);
        ASSERT_TRUE(PdSucceeded(VisitPorts(Controller())));
        // Only the "counts of 9" case has nine internal ports. Sixteen children means both counts
        // were clamped to eight. Port 7 has the default name "8I", and ids run on to 15 across the
        // externals.
        if (c.internal == 9) {
            EXPECT_EQ(16u, Children().size());
            EXPECT_EQ("8I", Children()[7]->GetAttribute(P::ATTR_NAME_PORT_NAME));
            EXPECT_EQ("15", Children()[15]->GetAttribute(P::ATTR_NAME_PORT_ID));
            continue;
        }
        EXPECT_EQ(c.names, Column(P::ATTR_NAME_PORT_NAME));
        EXPECT_EQ(c.ids, Column(P::ATTR_NAME_PORT_ID));
    }
}

TEST_F(PortDiscovery, ModesRateAndPhys) {
    PdSubsystem s;
    s.Counts(2, 0);
    const std::size_t r0 = s.Record(true, 0), r1 = s.Record(true, 1);
    // The SAS address is printed as hex in byte order, so these bytes become "5001AB000000000F".
    const std::uint8_t sas[8] = {0x50, 0x01, 0xAB, 0, 0, 0, 0, 0x0F};
    std::memcpy(&s.bytes[r0], sas, 8);
    s.bytes[r0 + 8] = 5;  // connection number
    s.bytes[r0 + 9] = 1;  // HBA
    // A zero support bitmap means no mode is listed, and the port is still reported as having one
    // mode.
    s.bytes[r0 + 10] = 0; // no mode listed
    s.bytes[r0 + 11] = 0; // rate code 0
    s.bytes[r0 + 12] = 1; // boot connector
    s.bytes[r1 + 8] = 6;
    s.bytes[r1 + 9] = 7;     // unknown
    // 0x83 is published as the decimal bitmap "131". Bits 0 and 1 give two modes, so has-one-mode
    // is false.
    s.bytes[r1 + 10] = 0x83; // two modes (bit 7 is not a mode)
    // The rate code selects the maximum phy-rate limit: 0 means the limit is disabled and 11 maps
    // to 12GB.
    s.bytes[r1 + 11] = 11;
    const std::uint64_t phys0 = 0x0F, phys1 = 0xF0F0000000000001ull;
    // The phy masks sit at 496 for port 0 and at 508 for port 1, 12 apart like the short names.
    // The phy count is the number of set bits: 0x0F gives 4, and 0xF0F0000000000001 gives 4 + 4 +
    // 1 = 9.
    std::memcpy(&s.bytes[496], &phys0, 8);
    std::memcpy(&s.bytes[508], &phys1, 8);
    std::vector<std::uint8_t> parameters(512, 0);
    // Pending modes are read at 207 plus the port's connection number. Port a has connection
    // number 5 and pending 1, which equals its current HBA mode, so it is unchanged. Port b has
    // connection number 6 and pending 2 (mixed) against current 7, so it is changed.
    parameters[207 + 5] = 1; // pending HBA: unchanged
    parameters[207 + 6] = 2; // pending mixed: changed
    Answer(s, parameters);
    // Mode attributes and record connection numbers are published only with mixed-mode support.
    // The first half of ModeSupportEdges shows that without it the connection number is the port
    // id.
    Support(AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED, AC::ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
    Support(AC::ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED,
            AC::ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED_TRUE);
    ASSERT_TRUE(PdSucceeded(VisitPorts(Controller())));
    const std::vector<DevicePtr> ports = Children();
    ASSERT_EQ(2u, ports.size());
    const Core::Device& a = *ports[0];
    EXPECT_EQ("5001AB000000000F", a.GetAttribute(P::ATTR_NAME_SAS_ADDRESS));
    EXPECT_EQ("5", a.GetAttribute(P::ATTR_NAME_PORT_CONNECTION_NUMBER));
    EXPECT_EQ(P::ATTR_VALUE_PORT_MODE_HBA, a.GetAttribute(P::ATTR_NAME_PORT_MODE));
    EXPECT_EQ(P::ATTR_VALUE_PENDING_PORT_MODE_HBA, a.GetAttribute(P::ATTR_NAME_PENDING_PORT_MODE));
    EXPECT_EQ(P::ATTR_VALUE_PORT_HAS_ONE_MODE_TRUE, a.GetAttribute(P::ATTR_NAME_PORT_HAS_ONE_MODE));
    EXPECT_EQ(P::ATTR_VALUE_PORT_MODE_CHANGED_FALSE,
              a.GetAttribute(P::ATTR_NAME_PORT_MODE_CHANGED));
    EXPECT_EQ(P::ATTR_VALUE_PORT_IS_BOOT_CONNECTOR_TRUE,
              a.GetAttribute(P::ATTR_NAME_PORT_IS_BOOT_CONNECTOR));
    EXPECT_EQ(P::ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_DISABLE,
              a.GetAttribute(P::ATTR_NAME_PORT_PHY_RATE_MAX_LIMIT));
    EXPECT_EQ("4", a.GetAttribute(P::ATTR_NAME_PORT_PHY_COUNT));
    const Core::Device& b = *ports[1];
    EXPECT_EQ(P::ATTR_VALUE_PORT_MODE_UNKNOWN, b.GetAttribute(P::ATTR_NAME_PORT_MODE));
    EXPECT_EQ(P::ATTR_VALUE_PENDING_PORT_MODE_MIXED,
              b.GetAttribute(P::ATTR_NAME_PENDING_PORT_MODE));
    EXPECT_EQ("131", b.GetAttribute(P::ATTR_NAME_PORT_MODE_SUPPORT_BITMAP));
    EXPECT_EQ(P::ATTR_VALUE_PORT_HAS_ONE_MODE_FALSE,
              b.GetAttribute(P::ATTR_NAME_PORT_HAS_ONE_MODE));
    EXPECT_EQ(P::ATTR_VALUE_PORT_MODE_CHANGED_TRUE, b.GetAttribute(P::ATTR_NAME_PORT_MODE_CHANGED));
    EXPECT_EQ(P::ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_12GB,
              b.GetAttribute(P::ATTR_NAME_PORT_PHY_RATE_MAX_LIMIT));
    EXPECT_EQ("9", b.GetAttribute(P::ATTR_NAME_PORT_PHY_COUNT));
}

TEST_F(PortDiscovery, ModeSupportEdges) {
    PdSubsystem s;
    s.Counts(2, 0);
    s.bytes[s.Record(true, 0) + 8] = 9;
    // When bit 7 is the only bit set, no real mode is listed, so this still counts as one mode.
    s.bytes[s.Record(true, 0) + 10] = 0x80; // bit 7 alone: one mode
    s.bytes[s.Record(true, 0) + 9] = 0;
    std::vector<std::uint8_t> parameters(512, 0);
    // This pending value sits at 207 plus connection number 9, so it belongs to port 0 once mixed
    // mode makes the record's connection number count.
    parameters[207 + 9] = 1;
    Answer(s, parameters);
    // Without mixed mode: connection number = id, no mode attribute.
    ASSERT_TRUE(PdSucceeded(VisitPorts(Controller())));
    for (const DevicePtr& port : Children()) {
        EXPECT_EQ(port->GetAttribute(P::ATTR_NAME_PORT_ID),
                  port->GetAttribute(P::ATTR_NAME_PORT_CONNECTION_NUMBER));
        EXPECT_FALSE(port->HasAttribute(P::ATTR_NAME_PORT_MODE));
        EXPECT_FALSE(port->HasAttribute(P::ATTR_NAME_PORT_HAS_ONE_MODE));
    }
    // Runtime change supported: no pending mode, yet the change still compares.
    device = DevicePtr(
        new Schema::ArrayController(BmicAnswer::ControllerAddress("PCI\\PORTS0"), 32, 128, "K"));
    Support(AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED, AC::ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
    Support(AC::ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED,
            AC::ATTR_VALUE_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED_TRUE);
    ASSERT_TRUE(PdSucceeded(VisitPorts(Controller())));
    const std::vector<DevicePtr> ports = Children();
    ASSERT_EQ(2u, ports.size());
    // Picks the port with id 0 without relying on the name order.
    const Core::Device& first =
        ports[0]->GetAttribute(P::ATTR_NAME_PORT_ID) == "0" ? *ports[0] : *ports[1];
    EXPECT_FALSE(first.HasAttribute(P::ATTR_NAME_PENDING_PORT_MODE));
    EXPECT_EQ("9", first.GetAttribute(P::ATTR_NAME_PORT_CONNECTION_NUMBER));
    // The current mode byte is 0 and the pending byte is 1. They differ, so the change is reported
    // even though no pending-mode attribute is published.
    EXPECT_EQ(P::ATTR_VALUE_PORT_MODE_CHANGED_TRUE,
              first.GetAttribute(P::ATTR_NAME_PORT_MODE_CHANGED));
    EXPECT_EQ(P::ATTR_VALUE_PORT_HAS_ONE_MODE_TRUE,
              first.GetAttribute(P::ATTR_NAME_PORT_HAS_ONE_MODE));
}

TEST_F(PortDiscovery, FailedReads) {
    PdSubsystem s;
    s.Counts(2, 1);
    Answer(s);
    for (std::uint8_t opcode : {0x66, 0x64}) {
        SCOPED_TRACE(int(opcode));
        // Assigning the set means only one opcode fails in each pass. A failed subsystem or
        // parameter read gives a successful visit with no ports.
        io.failOpcodes = {opcode};
        EXPECT_TRUE(PdSucceeded(VisitPorts(Controller())));
        EXPECT_TRUE(Children().empty());
    }
    // A failed identify is the visit's failure.
    io.failOpcodes = {0x11};
    EXPECT_FALSE(PdSucceeded(VisitPorts(Controller())));
    EXPECT_TRUE(Children().empty());
}

TEST_F(PortDiscovery, ManagedCableRefresh) {
    PdSubsystem s;
    s.Counts(0, 1);
    // Flags 1, 4, 8, bit 16 and bit 17 set. With them, connected and the four flag attributes
    // checked below are all true.
    s.Cable(0, 1u | 4u | 8u | (1u << 16) | (1u << 17), " PN-77 ", "B1", "SER9\0junk", 300);
    Answer(s);
    ASSERT_TRUE(PdSucceeded(VisitPorts(Controller())));
    ASSERT_EQ(1u, Children().size());
    Core::Device& port = *Children()[0];
    EXPECT_EQ(P::ATTR_VALUE_MANAGED_CABLE_CONNECTED_TRUE,
              port.GetAttribute(P::ATTR_NAME_MANAGED_CABLE_CONNECTED));
    // The part number is stored with surrounding spaces and published trimmed.
    EXPECT_EQ("PN-77", port.GetAttribute(P::ATTR_NAME_MANAGED_CABLE_PARTNO));
    EXPECT_EQ("B1", port.GetAttribute(P::ATTR_NAME_MANAGED_CABLE_REVISION));
    EXPECT_EQ("SER9", port.GetAttribute(P::ATTR_NAME_MANAGED_CABLE_SERIALNO));
    EXPECT_EQ("300", port.GetAttribute(P::ATTR_NAME_MANAGED_CABLE_LENGTH));
    for (const char* flag : {P::ATTR_NAME_MANAGED_CABLE_NON_QJ_CABLE_CONNECTED,
                             P::ATTR_NAME_MANAGED_CABLE_HAS_LINK_FAULTS,
                             P::ATTR_NAME_MANAGED_CABLE_FW_COMMUNICATION_ERROR,
                             P::ATTR_NAME_MANAGED_CABLE_FW_DISABLED})
        EXPECT_EQ(std::string(flag).replace(0, 9, "ATTR_VALUE") + "_TRUE", port.GetAttribute(flag));

    const std::vector<const char*> cableNames = {P::ATTR_NAME_MANAGED_CABLE_NON_QJ_CABLE_CONNECTED,
                                                 P::ATTR_NAME_MANAGED_CABLE_HAS_LINK_FAULTS,
                                                 P::ATTR_NAME_MANAGED_CABLE_FW_COMMUNICATION_ERROR,
                                                 P::ATTR_NAME_MANAGED_CABLE_FW_DISABLED,
                                                 P::ATTR_NAME_MANAGED_CABLE_LENGTH,
                                                 P::ATTR_NAME_MANAGED_CABLE_SERIALNO,
                                                 P::ATTR_NAME_MANAGED_CABLE_REVISION,
                                                 P::ATTR_NAME_MANAGED_CABLE_PARTNO};
    // A refresh after the cable was unplugged: only "not connected" stays.
    PdSubsystem unplugged;
    unplugged.Counts(0, 1);
    // Refreshes the port that was already published from a new answer whose cable flags are all
    // zero. Connected becomes false, and every other cable attribute is removed rather than left
    // stale.
    Operations::PublishManagedCableInfo(Controller(), port,
                                        Operations::AnswerView(unplugged.bytes.data(), 2048), 0);
    EXPECT_EQ(P::ATTR_VALUE_MANAGED_CABLE_CONNECTED_FALSE,
              port.GetAttribute(P::ATTR_NAME_MANAGED_CABLE_CONNECTED));
    for (const char* name : cableNames)
        EXPECT_FALSE(port.HasAttribute(name)) << name;
    // Valid length 1260 or less: the records are not there, nothing is set.
    PdSubsystem shortAnswer(1260);
    shortAnswer.Cable(0, 1, "P", "R", "S", 1);
    Operations::PublishManagedCableInfo(Controller(), port,
                                        Operations::AnswerView(shortAnswer.bytes.data(), 2048), 0);
    EXPECT_FALSE(port.HasAttribute(P::ATTR_NAME_MANAGED_CABLE_CONNECTED));
    for (const char* name : cableNames)
        EXPECT_FALSE(port.HasAttribute(name)) << name;
}

// ---- sensors ---------------------------------------------------------------

std::vector<std::uint8_t> PdSensorAnswer(
    const std::vector<std::tuple<std::uint32_t, std::uint8_t, std::uint16_t, std::uint32_t>>& s) {
    // The count is a 32-bit value at offset 0, and the 47-byte records start at 12. The buffer
    // holds (1516 - 12) / 47 = 32 records exactly.
    std::vector<std::uint8_t> a(1516, 0);
    const std::uint32_t count = static_cast<std::uint32_t>(s.size());
    std::memcpy(a.data(), &count, 4);
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Each tuple is (current, location code, gate, highest). The current value is at +4, the
        // location code at +10, the 16-bit gate at +13 and the 32-bit highest value since power-on
        // at +15.
        std::uint8_t* r = &a[12 + 47 * i];
        const std::uint32_t current = std::get<0>(s[i]);
        const std::uint16_t gate = std::get<2>(s[i]);
        const std::uint32_t highest = std::get<3>(s[i]);
        std::memcpy(r + 4, &current, 4);
        r[10] = std::get<1>(s[i]);
        std::memcpy(r + 13, &gate, 2);
        std::memcpy(r + 15, &highest, 4);
    }
    return a;
}

TEST_F(PortDiscovery, Sensors) {
    // Location codes 1, 9, 6, 1 and 7 map to ASIC, unknown, cache, ASIC and capacitor, as the
    // location column below checks.
    io.answers[{0x78, 0}] = PdSensorAnswer(
        {{40, 1, 1, 55}, {33, 9, 1, 34}, {29, 6, 0, 31}, {45, 1, 2, 50}, {21, 7, 1, 22}});
    // Without support nothing is sent.
    EXPECT_TRUE(PdSucceeded(Run<Operations::DiscoverSensors>()));
    // Without the support attribute, no command at all is sent and no sensor children are added.
    EXPECT_TRUE(io.cdbs.empty());
    EXPECT_TRUE(Children().empty());

    Support(AC::ATTR_NAME_BMIC_SENSOR_SUPPORTED, AC::ATTR_VALUE_BMIC_SENSOR_SUPPORTED_TRUE);
    EXPECT_TRUE(PdSucceeded(Run<Operations::DiscoverSensors>()));
    namespace S = Interface::ZivozudIzo::Sensor;
    // Sensor ids follow the record order in the answer, starting from 0.
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3", "4"}), Column(S::ATTR_NAME_SENSOR_ID));
    EXPECT_EQ((std::vector<std::string>{
                  S::ATTR_VALUE_SENSOR_LOCATION_ASIC, S::ATTR_VALUE_SENSOR_LOCATION_UNKNOWN,
                  S::ATTR_VALUE_SENSOR_LOCATION_CACHE, S::ATTR_VALUE_SENSOR_LOCATION_ASIC,
                  S::ATTR_VALUE_SENSOR_LOCATION_CAPACITOR}),
              Column(S::ATTR_NAME_SENSOR_LOCATION));
    EXPECT_EQ((std::vector<std::string>{"40", "33", "29", "45", "21"}),
              Column(S::ATTR_NAME_SENSOR_CURRENT_VALUE));
    EXPECT_EQ((std::vector<std::string>{"55", "34", "31", "50", "22"}),
              Column(S::ATTR_NAME_SENSOR_MAX_VALUE_SINCE_POWER_ON));
    // The later ASIC sensor replaces the first; the gated-off cache sensor
    // gives no controller value.
    EXPECT_EQ("45", device->GetAttribute(AC::ATTR_NAME_CONTROLLER_TEMPERATURE));
    // The cache sensor has gate 0. Gates 1 and 2 both let a value through, so any nonzero gate
    // does, and the ASIC sensor with gate 2 sets the controller temperature.
    EXPECT_FALSE(device->HasAttribute(AC::ATTR_NAME_CACHE_MODULE_TEMPERATURE));
    EXPECT_EQ("21", device->GetAttribute(AC::ATTR_NAME_SUPERCAP_TEMPERATURE));
}

// ---- surface-scan task ------------------------------------------------------

TEST_F(PortDiscovery, SurfaceScanTask) {
    namespace T = Interface::ZivozudIzo::Tasks;
    struct Case {
        std::uint16_t activity;
        bool fail;
        const char* status; // empty: none
    } cases[] = {{0, false, T::ATTR_VALUE_TASK_STATUS_STOPPED},
                 {1, false, T::ATTR_VALUE_TASK_STATUS_RUNNING},
                 {0x8000, false, T::ATTR_VALUE_TASK_STATUS_RUNNING},
                 {0, true, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.activity);
        // The cache is cleared for each case, so no case is answered from what an earlier case
        // left in the command cache.
        CommandCache::ResetForTesting();
        device = DevicePtr(new Schema::ArrayController(BmicAnswer::ControllerAddress("PCI\\PORTS0"),
                                                       32, 128, "K"));
        std::vector<std::uint8_t> answer(7168, 0);
        // The 16-bit activity word is at offset 100. Zero means stopped, and both 1 and 0x8000
        // mean running, so the high bit alone is enough.
        std::memcpy(&answer[100], &c.activity, 2);
        io.answers[{0x70, 0}] = answer;
        io.failOpcodes.clear();
        // When the read fails, the visit still succeeds and the task is still created with its
        // name and type, but the status is empty.
        if (c.fail)
            io.failOpcodes.insert(0x70);
        EXPECT_TRUE(PdSucceeded(Run<Operations::DiscoverTasks>()));
        ASSERT_EQ(1u, Children().size());
        const Core::Device& task = *Children()[0];
        EXPECT_EQ("SurfaceScan", task.GetAttribute(T::ATTR_NAME_TASK_NAME));
        EXPECT_EQ(T::ATTR_VALUE_TASK_TYPE_SURFACE_SCAN, task.GetAttribute(T::ATTR_NAME_TASK_TYPE));
        EXPECT_EQ(std::string(c.status), task.GetAttribute(T::ATTR_NAME_TASK_STATUS));
    }
}

TEST_F(PortDiscovery, SurfaceScanSizedFromTheAnswer) {
    std::vector<std::uint8_t> answer(9000, 0);
    const std::uint32_t size = 9000;
    // The 32-bit size at offset 1422 tells discovery to read the task answer a second time with
    // that length.
    std::memcpy(&answer[1422], &size, 4);
    answer[100] = 1;
    io.answers[{0x70, 0}] = answer;
    io.cdbs.clear();
    EXPECT_TRUE(PdSucceeded(Run<Operations::DiscoverTasks>()));
    ASSERT_EQ(2u, io.cdbs.size());
    // The allocation length is big-endian in cdb bytes 7 and 8. For example, 9000 is 0x2328, so
    // cdb[7] is 0x23 and cdb[8] is 0x28.
    auto length = [](const std::vector<std::uint8_t>& cdb) { return cdb[7] << 8 | cdb[8]; };
    // The first read always asks for 7168 bytes. The second read asks for the 9000 bytes named in
    // the first answer.
    EXPECT_EQ(7168, length(io.cdbs[0]));
    EXPECT_EQ(9000, length(io.cdbs[1]));
}


// A controller with two internal ports, one external port with a managed
// cable and three sensors: a re-enumeration from the root gives the ports in
// name order, the sensors and the task, and a second one keeps them.
TEST(PortDiscoveryOnMachine, ReenumerationKeepsPortsSensorsAndTask) {
    namespace QM = Interface::QUORMod;
    namespace S = Interface::ZivozudIzo::Sensor;
    namespace T = Interface::ZivozudIzo::Tasks;
    // The machine fixture supplies the controller, its port records, its cable record and its
    // sensor answers that the expectations below depend on.
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/controller-ports.json");
    CommandCache::ResetForTesting();
    OperationListsTest::KeptOperationLists kept;
    // Keeps the controller's operation lists so that enabling task discovery here is not left on
    // for later tests.
    kept.Keep<Schema::ArrayController>();
    // An optional discovery left enabled by an earlier test would add children, and the counts
    // below would then be wrong.
    ASSERT_EQ(std::vector<std::string>{}, OperationListsTest::EnabledOptionalDiscoveries())
        << "an earlier test left these discoveries on";
    // Task discovery is off by default, so it is enabled here for the task to appear.
    Core::EnableOperation(AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER, AC::OPERATION_DISCOVER_TASKS);
    DevicePtr root = Schema::ModRoot::Create();
    Core::Device::ReenumeratePredicate full;
    std::vector<DevicePtr> first;
    std::vector<std::string> firstIds;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        root->Reenumerate(full);
        DevicePtr controller;
        // If more than one child is an array controller, the last one found is used.
        for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it)
            if ((*it)->GetAttribute(QM::ATTR_NAME_TYPE) == AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)
                controller = *it;
        ASSERT_TRUE(controller);
        std::vector<DevicePtr> ports, sensors, tasks, all;
        for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
            const std::string type = (*it)->GetAttribute(QM::ATTR_NAME_TYPE);
            all.push_back(*it);
            if (type == P::ATTR_VALUE_TYPE_PORT)
                ports.push_back(*it);
            else if (type == S::ATTR_VALUE_TYPE_SENSOR)
                sensors.push_back(*it);
            else if (type == T::ATTR_VALUE_TYPE_TASK)
                tasks.push_back(*it);
        }
        ASSERT_EQ(3u, ports.size());
        // Each row holds the name, id, SAS address, phy count and cable-connected value ("-" if
        // absent). The ports are in name order, so id 1 comes before id 0.
        const std::vector<std::vector<std::string>> expected = {
            {"1I", "1", "50000C7A10000020", "4", "-"},
            {"2I", "0", "50000C7A10000010", "4", "-"},
            {"1E", "2", "50000C7A10000030", "4", P::ATTR_VALUE_MANAGED_CABLE_CONNECTED_TRUE}};
        for (std::size_t i = 0; i < ports.size(); ++i) {
            const Core::Device& port = *ports[i];
            const char* cable = P::ATTR_NAME_MANAGED_CABLE_CONNECTED;
            EXPECT_EQ(expected[i], (std::vector<std::string>{
                                       port.GetAttribute(P::ATTR_NAME_PORT_NAME),
                                       port.GetAttribute(P::ATTR_NAME_PORT_ID),
                                       port.GetAttribute(P::ATTR_NAME_SAS_ADDRESS),
                                       port.GetAttribute(P::ATTR_NAME_PORT_PHY_COUNT),
                                       port.HasAttribute(cable) ? port.GetAttribute(cable) : "-"}))
                << i;
        }
        EXPECT_EQ("QJ-CBL-2M", ports[2]->GetAttribute(P::ATTR_NAME_MANAGED_CABLE_PARTNO));
        EXPECT_EQ(P::ATTR_VALUE_MANAGED_CABLE_NON_QJ_CABLE_CONNECTED_TRUE,
                  ports[2]->GetAttribute(P::ATTR_NAME_MANAGED_CABLE_NON_QJ_CABLE_CONNECTED));
        ASSERT_EQ(3u, sensors.size());
        EXPECT_EQ("33", sensors[1]->GetAttribute(S::ATTR_NAME_SENSOR_MAX_VALUE_SINCE_POWER_ON));
        EXPECT_EQ("41", controller->GetAttribute(AC::ATTR_NAME_CONTROLLER_TEMPERATURE));
        EXPECT_EQ("36", controller->GetAttribute(AC::ATTR_NAME_CACHE_MODULE_TEMPERATURE));
        ASSERT_EQ(1u, tasks.size());
        EXPECT_EQ(T::ATTR_VALUE_TASK_STATUS_RUNNING,
                  tasks[0]->GetAttribute(T::ATTR_NAME_TASK_STATUS));
        // The first pass records the children and their unique ids. The second pass compares them
        // index by index, so the child order must stay the same too.
        if (pass == 0) {
            first = all;
            for (const DevicePtr& child : all)
                firstIds.push_back(child->GetUniqueId());
        } else {
            // Ports, sensors and the task stay the same objects, as every
            // rediscovered device does: a caller holding one keeps it.
            ASSERT_EQ(first.size(), all.size());
            for (std::size_t i = 0; i < all.size(); ++i) {
                EXPECT_EQ(firstIds[i], all[i]->GetUniqueId()) << i;
                EXPECT_EQ(first[i].get(), all[i].get())
                    << i << " " << all[i]->GetAttribute(QM::ATTR_NAME_TYPE);
            }
        }
    }
    // Clears the cache and unloads the machine so the next test starts without this fixture.
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}


} // namespace
