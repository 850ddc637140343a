// Storage enclosures found below a controller, box index by box index: the
// probe loop, one device per physical enclosure, statuses, paths, and what a
// re-enumeration keeps and detaches.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/discoverstorageenclosure.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "tests/projects/ZIVOZUDIZO/operations/bmicanswerio.h"

namespace {

using EncDevicePtr = Common::shared_ptr<Core::Device>;
namespace EncAC = Interface::ZivozudIzo::ArrayController;
namespace EncSE = Interface::ZivozudIzo::StorageEnclosure;
namespace EncHB = Interface::ZivozudIzo::HostBusAdapter;
namespace EncQM = Interface::QUORMod;

// Returns "-" for an absent attribute, so expectations can tell "not set" apart from any real
// value, including an empty one.
std::string EncAttr(const Core::AttributeSource& d, const std::string& name) {
    return d.HasAttribute(name) ? d.GetAttribute(name) : "-";
}

void EncSet(Core::Device& d, const std::string& name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(d, name, value);
}

// A bus-parameters record of a box that holds something (bays at 266).
struct EncBox {
    // Every record is 1537 zero bytes with byte 266 set to 8, so a default-built box counts as
    // present. Tests clear byte 266 to model an index with nothing behind it.
    EncBox() : bytes(1537, 0) { bytes[266] = 8; }
    EncBox& u8(std::size_t at, std::uint8_t v) {
        // at() throws std::out_of_range for an offset past the record instead of writing outside
        // it.
        bytes.at(at) = v;
        return *this;
    }
    EncBox& text(std::size_t at, const std::string& t) {
        // Copies the text without a terminator. The record's zero fill ends it, so overwriting a
        // longer text with a shorter one leaves the old tail.
        std::memcpy(&bytes.at(at), t.data(), t.size());
        return *this;
    }
    EncBox& serial(const std::string& s) {
        // Clears the 24 bytes from 268 first, so a serial set on a copied box does not keep the
        // tail of the earlier one.
        std::fill(bytes.begin() + 268, bytes.begin() + 268 + 24, 0);
        return text(268, s);
    }
    std::vector<std::uint8_t> bytes;
};

// Fixture: a mod root with one array controller that has unique id "UID" and an OK status. Each
// test drives Discover and then reads the enclosures found below the controller.
class EnclosureDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset on both sides, so each test starts and ends with an empty command cache.
        CommandCache::ResetForTesting();
        root->AddDevice(controller);
        // The unique id is the fallback in enclosure identities when a box has no serial, as
        // "UID:3:0" in IdentityInquiryFieldsAndPort shows.
        EncSet(*controller, EncQM::ATTR_NAME_UNIQUE_ID, "UID");
        EncSet(*controller, EncAC::ATTR_NAME_STATUS, EncAC::ATTR_VALUE_STATUS_OK);
    }
    void TearDown() override { CommandCache::ResetForTesting(); }

    // One controller visit; boxes by box index, the rest of the indexes empty.
    Core::OperationReturn Discover(unsigned boxCount, const std::map<unsigned, EncBox>& boxes,
                                   bool identifyFails = false) {
        // Builds the answers. The identify read, keyed {0x11, 0}, is 1024 bytes with byte 160
        // holding boxCount. Each box record answers {0x65, index}. Any other read gets the
        // one-byte zero answer, which is what an empty index sees.
        BmicAnswer::AnswerDeviceIo io;
        io.answer.assign(1, 0); // every other read: zeros
        std::vector<std::uint8_t> identify(1024, 0);
        identify[160] = static_cast<std::uint8_t>(boxCount);
        io.answers[{0x11, 0}] = identify;
        for (const auto& box : boxes)
            io.answers[{0x65, box.first}] = box.second.bytes;
        // With identifyFails set the IO fails. ReenumerationKeepsFoundAndDetachesTheRest shows the
        // operation then fails and no enclosure remains.
        io.fail = identifyFails;
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::DiscoverStorageEnclosure>().Create();
        op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
        const Core::OperationReturn result = controller->PerformOperation(op);
        // probes is rebuilt from this call's commands only. Each command whose byte 6 is 0x65 is a
        // box probe, and its byte 5 is the index probed, kept in issue order.
        probes.clear();
        for (const auto& cdb : io.cdbs)
            if (cdb.size() > 6 && cdb[6] == 0x65)
                probes.push_back(cdb[5]);
        return result;
    }
    // Searches downward from the controller for devices whose type attribute is storage enclosure.
    Core::DeviceList Enclosures() {
        Core::DeviceFinder finder(controller);
        finder.AddCriterion(EncQM::ATTR_NAME_TYPE,
                            Core::AttributeValue(EncSE::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE));
        return finder.FindAll(Core::DeviceFinder::DIRECTION_DOWN);
    }
    std::size_t EnclosureCount() {
        const Core::DeviceList all = Enclosures();
        // DeviceList is counted by walking it with std::distance.
        return static_cast<std::size_t>(std::distance(all.begin(), all.end()));
    }
    EncDevicePtr OnlyEnclosure() {
        // Records a failure for any count other than one, but still returns the first enclosure.
        // When there is none it returns a null pointer, so callers ASSERT_TRUE before
        // dereferencing.
        EXPECT_EQ(1u, EnclosureCount());
        const Core::DeviceList all = Enclosures();
        return all.begin() == all.end() ? EncDevicePtr() : *all.begin();
    }
    // Discovery reads these controller attributes, so they must be set before Discover runs, not
    // after the boxes are built.
    void DualDomain(bool longNames) {
        EncSet(*controller, EncAC::ATTR_NAME_DUAL_DOMAIN_ENABLED,
               EncAC::ATTR_VALUE_DUAL_DOMAIN_ENABLED_TRUE);
        EncSet(*controller, EncAC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED,
               longNames ? EncAC::ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE
                         : EncAC::ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_FALSE);
    }

    EncDevicePtr root = Schema::ModRoot::Create();
    EncDevicePtr controller{
        new Schema::ArrayController(BmicAnswer::ControllerAddress("PCI\\ENCD0"), 32, 128, "K")};
    // Box indexes probed by the latest Discover call, in order.
    std::vector<unsigned> probes;
};

TEST_F(EnclosureDiscovery, ProbesUntilTheBoxCountIsReached) {
    // Each case gives the box count in the identify answer, the indexes holding boxes, and the
    // expected last probe, number of probes and number of enclosures.
    struct Case {
        const char* what;
        unsigned boxCount;
        std::vector<unsigned> at;
        unsigned lastProbe;
        std::size_t probes;
        std::size_t enclosures;
    } cases[] = {
        {"count reached at index 5", 3, {0, 2, 5}, 5, 6, 3},
        {"count above the boxes", 5, {0, 2, 5}, 15, 16, 3},
        {"one box", 1, {4}, 4, 5, 1},
    };
    // Traced cases: count 3 with boxes at 0, 2 and 5 probes 0 to 5 and stops at the third box,
    // giving 6 probes. Count 5 with three boxes never reaches the count and probes 0 to 15, giving
    // 16. Count 1 with a box at 4 probes 0 to 4.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<unsigned, EncBox> boxes;
        for (unsigned index : c.at)
            boxes[index].serial("SN-" + std::to_string(index));
        EXPECT_TRUE(Discover(c.boxCount, boxes).IsSuccess());
        EXPECT_EQ(c.probes, probes.size());
        // 99 only marks "no probe at all", so an empty list fails the comparison instead of
        // calling back() on an empty vector.
        EXPECT_EQ(c.lastProbe, probes.empty() ? 99u : probes.back());
        EXPECT_EQ(c.enclosures, EnclosureCount());
    }
}

TEST_F(EnclosureDiscovery, AnIndexWithoutInquiryBaysOrExpandersHoldsNoBox) {
    EncBox empty;
    // Index 0 clears byte 266 but keeps a serial and a nonzero byte 107, yet yields no enclosure,
    // so a serial or status alone does not make a box. Index 1 has only byte 267 set and is found.
    empty.u8(266, 0).serial("SN-GHOST").u8(107, 1);
    EncBox expanderOnly;
    expanderOnly.u8(266, 0).u8(267, 1).serial("SN-EXP");
    EXPECT_TRUE(Discover(2, {{0, empty}, {1, expanderOnly}}).IsSuccess());
    // With one box the count of 2 is never reached, so all 16 indexes are probed.
    EXPECT_EQ(16u, probes.size());
    EXPECT_EQ("SN-EXP", EncAttr(*OnlyEnclosure(), EncSE::ATTR_NAME_SERIAL_NUMBER));
}

TEST_F(EnclosureDiscovery, NewEnclosureAttributes) {
    const std::string F = "ATTR_VALUE_FAN_STATUS_", P = "ATTR_VALUE_POWER_SUPPLY_STATUS_",
                      T = "ATTR_VALUE_TEMPERATURE_STATUS_", S = "ATTR_VALUE_STATUS_";
    // Each case sets bytes 107, 108, 109 and 325 and expects the four status attributes, where "-"
    // means absent. In these rows the overall status follows the worst part: a FAILURE fan or
    // CRITICAL_CONDITION temperature gives CRITICAL, and any DEGRADED, NOT_REDUNDANT or WARNING
    // part gives DEGRADED.
    struct Case {
        std::uint8_t f, t, v, redundancy;
        std::string fan, power, temperature, status;
    } cases[] = {
        {0x00, 0x00, 0x00, 0, "-", "-", "-", S + "OK"},
        {0x11, 0x00, 0x01, 0, F + "DEGRADED", "-", "-", S + "DEGRADED"},
        {0x01, 0x00, 0x01, 0, F + "FAILURE", "-", "-", S + "CRITICAL"},
        {0x10, 0x02, 0x03, 0, F + "DEGRADED", "-", T + "CRITICAL_CONDITION", S + "CRITICAL"},
        {0x00, 0x01, 0x02, 3, "-", P + "NOT_REDUNDANT", T + "WARNING_CONDITION", S + "DEGRADED"},
        {0x08, 0x00, 0x09, 3, F + "OK", P + "REDUNDANT_DEGRADED", "-", S + "DEGRADED"},
        {0x00, 0x00, 0x0B, 0, F + "OK", P + "REDUNDANT", T + "OK", S + "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fan + " " + c.power + " " + c.temperature);
        EncBox box;
        // The box sits at index 2 with a count of 1, so probing stops there after three probes.
        box.serial("SN-1").u8(107, c.f).u8(108, c.t).u8(109, c.v).u8(325, c.redundancy);
        EXPECT_TRUE(Discover(1, {{2, box}}).IsSuccess());
        const EncDevicePtr e = OnlyEnclosure();
        ASSERT_TRUE(e);
        EXPECT_EQ(c.fan, EncAttr(*e, EncSE::ATTR_NAME_FAN_STATUS));
        EXPECT_EQ(c.power, EncAttr(*e, EncSE::ATTR_NAME_POWER_SUPPLY_STATUS));
        EXPECT_EQ(c.temperature, EncAttr(*e, EncSE::ATTR_NAME_TEMPERATURE_STATUS));
        EXPECT_EQ(c.status, EncAttr(*e, EncSE::ATTR_NAME_STATUS));
        // A refresh keeps attributes that the new reading lacks: start over.
        Discover(0, {});
    }
}

// Found again without a power-supply state, an enclosure loses the one it
// had instead of keeping a stale reading.
TEST_F(EnclosureDiscovery, AnEmptyPowerSupplyStatusIsRemovedFromTheKeptEnclosure) {
    EncBox redundant;
    redundant.serial("SN-PS").u8(109, 0x08);
    EXPECT_TRUE(Discover(1, {{0, redundant}}).IsSuccess());
    const EncDevicePtr e = OnlyEnclosure();
    ASSERT_TRUE(e);
    EXPECT_EQ("ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT",
              EncAttr(*e, EncSE::ATTR_NAME_POWER_SUPPLY_STATUS));
    EncBox silent;
    silent.serial("SN-PS");
    EXPECT_TRUE(Discover(1, {{0, silent}}).IsSuccess());
    // Same pointer: the device is updated in place, so e sees the removal.
    EXPECT_EQ(e.get(), OnlyEnclosure().get());
    EXPECT_EQ("-", EncAttr(*e, EncSE::ATTR_NAME_POWER_SUPPLY_STATUS));
}

// The same for the fan and temperature statuses: a kept enclosure shows only
// what its latest answer reports.
TEST_F(EnclosureDiscovery, StatusesNoLongerReportedAreRemovedFromTheKeptEnclosure) {
    EncBox reporting;
    reporting.serial("SN-FT").u8(107, 0x11).u8(108, 0x02).u8(109, 0x03);
    EXPECT_TRUE(Discover(1, {{0, reporting}}).IsSuccess());
    const EncDevicePtr e = OnlyEnclosure();
    ASSERT_TRUE(e);
    EXPECT_EQ("ATTR_VALUE_FAN_STATUS_DEGRADED", EncAttr(*e, EncSE::ATTR_NAME_FAN_STATUS));
    EXPECT_EQ("ATTR_VALUE_TEMPERATURE_STATUS_CRITICAL_CONDITION",
              EncAttr(*e, EncSE::ATTR_NAME_TEMPERATURE_STATUS));
    EncBox silent;
    silent.serial("SN-FT");
    EXPECT_TRUE(Discover(1, {{0, silent}}).IsSuccess());
    EXPECT_EQ(e.get(), OnlyEnclosure().get());
    EXPECT_EQ("-", EncAttr(*e, EncSE::ATTR_NAME_FAN_STATUS));
    EXPECT_EQ("-", EncAttr(*e, EncSE::ATTR_NAME_TEMPERATURE_STATUS));
    // With nothing reported, the overall status returns to OK rather than keeping the earlier
    // CRITICAL.
    EXPECT_EQ("ATTR_VALUE_STATUS_OK", EncAttr(*e, EncSE::ATTR_NAME_STATUS));
}

TEST_F(EnclosureDiscovery, IdentityInquiryFieldsAndPort) {
    EncBox box;
    // The product id fills all 16 bytes from 16 with no terminator, and the firmware text follows
    // at 32. The expected "ABCDEFGHIJKLMNOP" shows the field is read at a fixed width of 16.
    box.text(8, "QJVENDOR").text(16, "ABCDEFGHIJKLMNOP").text(32, "QJ12").u8(36, 1);
    // The serial is space-padded and comes back trimmed. Byte 105 becomes the box attribute, the
    // text at 214 becomes the port, and byte 128 set to 1 gives an external location.
    box.serial("  SN-7  ").u8(105, 4).text(214, "2E").u8(128, 1);
    EXPECT_TRUE(Discover(1, {{2, box}}).IsSuccess());
    EncDevicePtr e = OnlyEnclosure();
    ASSERT_TRUE(e);
    // The identity is serial, box index and 0 joined by colons, so "SN-7" at index 2 gives
    // "SN-7:2:0".
    EXPECT_EQ("SN-7:2:0", static_cast<Schema::StorageEnclosure&>(*e).GetIdentity());
    EXPECT_EQ("ABCDEFGHIJKLMNOP", EncAttr(*e, EncSE::ATTR_NAME_PRODUCT_ID));
    EXPECT_EQ("QJVENDOR", EncAttr(*e, EncSE::ATTR_NAME_VENDOR_ID));
    EXPECT_EQ("QJ12", EncAttr(*e, EncSE::ATTR_NAME_FIRMWARE_REVISION));
    EXPECT_EQ("4", EncAttr(*e, EncSE::ATTR_NAME_BOX));
    EXPECT_EQ("2", EncAttr(*e, EncSE::ATTR_NAME_BOX_INDEX));
    EXPECT_EQ("2E", EncAttr(*e, EncSE::ATTR_NAME_PORT));
    EXPECT_EQ("ATTR_VALUE_LOCATION_EXTERNAL", EncAttr(*e, EncSE::ATTR_NAME_LOCATION));

    // A product id cut at its NUL; a blank serial falls back to the
    // controller's unique id.
    EncBox cut;
    // No serial and byte 128 left at 0: the identity falls back to "UID" and the location is
    // internal.
    cut.text(16, "TARN-").u8(36, 1);
    EXPECT_TRUE(Discover(1, {{3, cut}}).IsSuccess());
    e = OnlyEnclosure();
    ASSERT_TRUE(e);
    EXPECT_EQ("TARN-", EncAttr(*e, EncSE::ATTR_NAME_PRODUCT_ID));
    EXPECT_EQ("UID:3:0", static_cast<Schema::StorageEnclosure&>(*e).GetIdentity());
    EXPECT_EQ("ATTR_VALUE_LOCATION_INTERNAL", EncAttr(*e, EncSE::ATTR_NAME_LOCATION));
}

// Copies the port/box pairs into int pairs so they compare with vector literals. Here the first of
// each pair is a box index and the second is 0.
std::vector<std::pair<int, int>> EncPairs(const EncDevicePtr& e) {
    std::vector<std::pair<int, int>> pairs;
    for (const auto& pair : static_cast<Schema::StorageEnclosure&>(*e).GetPortBoxPairs())
        pairs.emplace_back(pair.first, pair.second);
    return pairs;
}

// One serial at two box indexes is one enclosure reached by two paths: it
// keeps the identity, box and serial of the first and the box index of the
// last. A critical temperature stays critical when the second path is read.
TEST_F(EnclosureDiscovery, SecondPathJoinsTheFirstAndKeepsCriticalStatus) {
    EncBox first;
    first.serial("SN-D").u8(105, 1).u8(107, 0x10).u8(108, 0x02).u8(109, 0x03);
    EncBox second = first;
    // The second copy has a padded serial that trims to the same "SN-D", box 9, and cleared fan
    // and temperature bytes, while byte 109 is kept.
    second.serial("  SN-D ").u8(105, 9).u8(107, 0).u8(108, 0);
    EXPECT_TRUE(Discover(2, {{3, first}, {13, second}}).IsSuccess());
    // A count of 2 is reached at index 13, so indexes 0 to 13 are probed, 14 in all.
    EXPECT_EQ(14u, probes.size());
    EncDevicePtr e = OnlyEnclosure();
    ASSERT_TRUE(e);
    EXPECT_EQ("SN-D:3:0", static_cast<Schema::StorageEnclosure&>(*e).GetIdentity());
    // Paths are listed in probe order, index 3 and then 13.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 0}, {13, 0}}), EncPairs(e));
    EXPECT_EQ("13", EncAttr(*e, EncSE::ATTR_NAME_BOX_INDEX));
    EXPECT_EQ("1", EncAttr(*e, EncSE::ATTR_NAME_BOX));
    EXPECT_EQ("SN-D", EncAttr(*e, EncSE::ATTR_NAME_SERIAL_NUMBER));
    EXPECT_EQ("ATTR_VALUE_FAN_STATUS_DEGRADED", EncAttr(*e, EncSE::ATTR_NAME_FAN_STATUS));
    EXPECT_EQ("ATTR_VALUE_TEMPERATURE_STATUS_CRITICAL_CONDITION",
              EncAttr(*e, EncSE::ATTR_NAME_TEMPERATURE_STATUS));
    // CRITICAL stays although the second reading alone reports no fan or temperature problem.
    EXPECT_EQ("ATTR_VALUE_STATUS_CRITICAL", EncAttr(*e, EncSE::ATTR_NAME_STATUS));

    // Found again the same way, it is the same device with the same paths.
    EXPECT_TRUE(Discover(2, {{3, first}, {13, second}}).IsSuccess());
    // A repeat run with the same boxes neither adds a device nor duplicates a path.
    EXPECT_EQ(e.get(), OnlyEnclosure().get());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 0}, {13, 0}}), EncPairs(e));
    Discover(0, {});

    // The second path's own reading counts when the first reported nothing.
    EncBox quiet;
    quiet.serial("SN-Q");
    EncBox failing;
    failing.serial("SN-Q").u8(107, 0x01).u8(109, 0x01);
    EXPECT_TRUE(Discover(2, {{3, quiet}, {13, failing}}).IsSuccess());
    e = OnlyEnclosure();
    ASSERT_TRUE(e);
    // The first path is silent and the second reports a failed fan, so the merged enclosure shows
    // FAILURE and CRITICAL.
    EXPECT_EQ("ATTR_VALUE_FAN_STATUS_FAILURE", EncAttr(*e, EncSE::ATTR_NAME_FAN_STATUS));
    EXPECT_EQ("ATTR_VALUE_STATUS_CRITICAL", EncAttr(*e, EncSE::ATTR_NAME_STATUS));
}

// Without a serial nothing says two box indexes are one enclosure; two
// serials stay two enclosures even where serial and index texts run together.
TEST_F(EnclosureDiscovery, BlankOrDifferentSerialsStayApart) {
    EncBox blank;
    // Both blank boxes fall back to "UID", yet their box indexes keep them as two enclosures.
    EXPECT_TRUE(Discover(2, {{1, blank}, {3, blank}}).IsSuccess());
    EXPECT_EQ(2u, EnclosureCount());
    Discover(0, {});

    EncBox a;
    a.serial("SN-D1");
    EncBox b;
    b.serial("SN-D");
    // "SN-D1" and "SN-D" share a prefix but are not matched as one.
    EXPECT_TRUE(Discover(2, {{0, a}, {1, b}}).IsSuccess());
    EXPECT_EQ(2u, EnclosureCount());
    Discover(0, {});

    // "SN1" at box index 10 and "SN11" at box index 0 once gave one text.
    EncBox shortSerial;
    shortSerial.serial("SN1");
    EncBox longSerial;
    longSerial.serial("SN11");
    EXPECT_TRUE(Discover(2, {{0, longSerial}, {10, shortSerial}}).IsSuccess());
    ASSERT_EQ(2u, EnclosureCount());
    std::vector<std::string> identities;
    for (const EncDevicePtr& e : Enclosures())
        identities.push_back(static_cast<Schema::StorageEnclosure&>(*e).GetIdentity());
    std::sort(identities.begin(), identities.end());
    // Without the colons both identities would read "SN110". Sorted as strings, '1' orders before
    // ':', so "SN11:0:0" comes first.
    EXPECT_EQ((std::vector<std::string>{"SN11:0:0", "SN1:10:0"}), identities);
}

TEST_F(EnclosureDiscovery, MultiDomainPaths) {
    DualDomain(true);
    // One present path: no list.
    EncBox one;
    one.serial("SN-P").text(214, "1E").u8(425, 0).text(1210, "CN0");
    // With long names supported, the port comes from the text at 1210 ("CN0") rather than the
    // short "1E" at 214, and a single path gives no path list.
    EXPECT_TRUE(Discover(1, {{0, one}}).IsSuccess());
    EncDevicePtr e = OnlyEnclosure();
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->HasAttribute(EncSE::ATTR_NAME_MULTI_DOMAIN_PATHS));
    EXPECT_EQ("CN0", EncAttr(*e, EncSE::ATTR_NAME_PORT));

    // Paths 0 and 2, path 2 in use: the active path first.
    EncBox two = one;
    // Byte 425 moves to 2 and the long name "CN2" is placed at 1226, which becomes the port. The
    // active path's map reports box "6", taken from byte 444.
    two.u8(423, 0x01).u8(425, 2).text(1226, "CN2").u8(442, 5).u8(444, 6);
    EXPECT_TRUE(Discover(1, {{0, two}}).IsSuccess());
    e = OnlyEnclosure();
    ASSERT_TRUE(e);
    EXPECT_EQ("CN2", EncAttr(*e, EncSE::ATTR_NAME_PORT));
    EXPECT_EQ("ATTR_VALUE_MULTI_DOMAIN_STATUS_OK",
              EncAttr(*e, EncSE::ATTR_NAME_MULTI_DOMAIN_STATUS));
    const Core::AttributeValue::List paths =
        e->GetAttributeValue(EncSE::ATTR_NAME_MULTI_DOMAIN_PATHS).ToList();
    ASSERT_EQ(2, std::distance(paths.begin(), paths.end()));
    Core::AttributeValue::Map active;
    active[EncSE::ATTR_NAME_PORT] = "CN2";
    active[EncSE::ATTR_NAME_BOX] = "6";
    active[EncSE::ATTR_NAME_MULTI_DOMAIN_STATUS] = EncSE::ATTR_VALUE_MULTI_DOMAIN_STATUS_OK;
    active[EncSE::ATTR_NAME_IS_PATH_ACTIVE] = EncSE::ATTR_VALUE_IS_PATH_ACTIVE_TRUE;
    // Only the first entry is compared, because the active path is placed first.
    EXPECT_TRUE(*paths.begin() == Core::AttributeValue(active));

    // A path index of 9 names no path: the short name, and no active path.
    EncBox outside = one;
    outside.u8(423, 0x03).u8(425, 9).text(426, "A0").text(428, "A1");
    // Long names are turned off after the box is built but before Discover, so this run uses the
    // short port text.
    DualDomain(false);
    EXPECT_TRUE(Discover(1, {{0, outside}}).IsSuccess());
    e = OnlyEnclosure();
    ASSERT_TRUE(e);
    // With no valid path index, the port falls back to the short text at 214.
    EXPECT_EQ("1E", EncAttr(*e, EncSE::ATTR_NAME_PORT));
    const Core::AttributeValue::List inactive =
        e->GetAttributeValue(EncSE::ATTR_NAME_MULTI_DOMAIN_PATHS).ToList();
    ASSERT_EQ(2, std::distance(inactive.begin(), inactive.end()));
    for (const Core::AttributeValue& path : inactive) {
        Core::AttributeValue::Map notActive;
        // The first entry carries "A0" from 426 and the second "A1" from 428. Both show box "0"
        // and are inactive.
        notActive[EncSE::ATTR_NAME_PORT] = path == *inactive.begin() ? "A0" : "A1";
        notActive[EncSE::ATTR_NAME_BOX] = "0";
        notActive[EncSE::ATTR_NAME_MULTI_DOMAIN_STATUS] = EncSE::ATTR_VALUE_MULTI_DOMAIN_STATUS_OK;
        notActive[EncSE::ATTR_NAME_IS_PATH_ACTIVE] = EncSE::ATTR_VALUE_IS_PATH_ACTIVE_FALSE;
        EXPECT_TRUE(path == Core::AttributeValue(notActive));
    }
}

TEST_F(EnclosureDiscovery, ReenumerationKeepsFoundAndDetachesTheRest) {
    EncBox a;
    a.serial("SN-A");
    EncBox b;
    b.serial("SN-B");
    EXPECT_TRUE(Discover(2, {{0, a}, {1, b}}).IsSuccess());
    ASSERT_EQ(2u, EnclosureCount());
    // The next run keeps only SN-A at index 0, so this relies on SN-A being listed first.
    const EncDevicePtr kept = *Enclosures().begin();

    // Count 1 with only SN-A: SN-B is detached and SN-A is kept as the same device.
    EXPECT_TRUE(Discover(1, {{0, a}}).IsSuccess());
    EXPECT_EQ(kept.get(), OnlyEnclosure().get());

    // A count of 0 stops before any probe, even with a box answer present, and detaches every
    // enclosure.
    EXPECT_TRUE(Discover(0, {{0, a}}).IsSuccess());
    EXPECT_EQ(0u, EnclosureCount());
    EXPECT_TRUE(probes.empty());

    EXPECT_TRUE(Discover(1, {{0, a}}).IsSuccess());
    // One enclosure is rebuilt, then a failed identify read fails the operation and leaves none
    // attached.
    EXPECT_FALSE(Discover(1, {{0, a}}, true).IsSuccess());
    EXPECT_EQ(0u, EnclosureCount());
}

// An unprintable serial gives a checked identity that stays the same over
// re-enumerations, so the device is kept.
TEST_F(EnclosureDiscovery, UnprintableIdentityIsStable) {
    EncBox odd;
    odd.serial("SN\x01X");
    EXPECT_TRUE(Discover(1, {{0, odd}}).IsSuccess());
    const EncDevicePtr first = OnlyEnclosure();
    ASSERT_TRUE(first);
    const std::string identity = static_cast<Schema::StorageEnclosure&>(*first).GetIdentity();
    // The identity starts with "CHK_" instead of the serial text.
    EXPECT_EQ(0u, identity.find("CHK_"));
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(Discover(1, {{0, odd}}).IsSuccess());
        EXPECT_EQ(first.get(), OnlyEnclosure().get());
        EXPECT_EQ(identity, static_cast<Schema::StorageEnclosure&>(*first).GetIdentity());
    }
    // A second path looks for the identity as read, which the checked one
    // no longer is: it finds nothing and changes nothing, yet counts.
    EXPECT_TRUE(Discover(2, {{0, odd}, {2, odd}}).IsSuccess());
    // The count of 2 is reached at index 2, giving 3 probes, though no path is added.
    EXPECT_EQ(3u, probes.size());
    EXPECT_EQ(first.get(), OnlyEnclosure().get());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 0}}), EncPairs(first));
    // The box index stays 0, showing the second index did not update the device.
    EXPECT_EQ("0", EncAttr(*first, EncSE::ATTR_NAME_BOX_INDEX));
}

TEST(EnclosureDiscoveryFilter, ControllersAndCsmiAdaptersOnly) {
    Operations::DiscoverStorageEnclosure op;
    struct Case {
        const char* type;
        const char* adapterType;
        const char* status;
        std::string reason;
    } cases[] = {
        {EncAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER, "", EncAC::ATTR_VALUE_STATUS_OK, "-"},
        {EncAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER, "", EncAC::ATTR_VALUE_STATUS_NOT_OK,
         EncQM::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK},
        {EncHB::ATTR_VALUE_TYPE_HBA, EncHB::ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA, "", "-"},
        {EncHB::ATTR_VALUE_TYPE_HBA, EncHB::ATTR_VALUE_ADAPTER_TYPE_NVME, "",
         EncQM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE},
        {EncSE::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE, "", "",
         EncQM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.adapterType);
        EncDevicePtr device;
        // Only controller rows build an ArrayController. The rest build a StorageEnclosure and
        // relabel it through the type and adapter-type attributes, and the verdicts show the
        // filter reads those attributes.
        if (std::string(c.type) == EncAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)
            device = EncDevicePtr(
                new Schema::ArrayController(BmicAnswer::ControllerAddress("PCI\\F"), 32, 128, "K"));
        else
            device = EncDevicePtr(new Schema::StorageEnclosure(0, "S", "I"));
        EncSet(*device, EncQM::ATTR_NAME_TYPE, c.type);
        if (*c.adapterType)
            EncSet(*device, EncHB::ATTR_NAME_ADAPTER_TYPE, c.adapterType);
        if (*c.status)
            EncSet(*device, EncAC::ATTR_NAME_STATUS, c.status);
        const Common::shared_ptr<Core::Filter> filter = op.pFilterImpl();
        const Core::FilterReturn result = filter->Evaluate(device);
        // "-" marks an available result, which carries no unavailable-reason attribute.
        EXPECT_EQ(c.reason == "-", result.IsAvailable());
        EXPECT_EQ(c.reason, EncAttr(result, EncQM::ATTR_NAME_UNAVAILABLE_REASON));
    }
}

} // namespace
