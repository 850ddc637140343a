// Enclosure information: the SEP and backplane attributes of a bus-parameters
// record, the canonical product ids and marketing names of enclosures.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/enclosureproductid.h"
#include "projects/ZIVOZUDIZO/operations/enclosureproductids.h"
#include "projects/ZIVOZUDIZO/operations/readstorageenclosureinfo.h"
#include "projects/ZIVOZUDIZO/operations/sepbackplaneinfo.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "tests/fixtures/answerRecord.h"
#include "tests/projects/ZIVOZUDIZO/operations/bmicanswerio.h"

#include "projects/ZIVOZUDIZO/operations/sensordata.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace SE = Interface::ZivozudIzo::StorageEnclosure;
namespace Ids = Operations::EnclosureProductIds;

using answertest::Attr;

// Writes a plain string attribute onto a device. Every helper and case in this file uses it, so
// attribute values here are compared as strings.
void SetEnclosureText(Core::Device& d, const std::string& name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(d, name, value);
}

// Builds an enclosure with no parent and no product id. The tests that need an ancestry attach it
// under a controller themselves.
DevicePtr NewEnclosure() {
    return DevicePtr(new Schema::StorageEnclosure(1, "SN-E1", "ENC-1"));
}

// An empty name or family leaves that attribute off the controller, rather than setting it to an
// empty string. The enclosure look-ups then see it as absent.
DevicePtr NewEnclosureController(const std::string& name, const std::string& family) {
    DevicePtr c(new Schema::ArrayController("c", 32, 128, "K"));
    if (!name.empty())
        SetEnclosureText(*c, AC::ATTR_NAME_CONTROLLER_NAME, name);
    if (!family.empty())
        SetEnclosureText(*c, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, family);
    return c;
}

// ---- SEP and backplane attributes -----------------------------------------

using Bus = Common::copy_ptr<_SENSE_BUS_PARAMETERS>;

// One table row: the bytes and texts to place in a zeroed record, whether the controller reports
// the UBM caps field, and the attributes expected afterwards.
struct BusCase {
    const char* what;
    std::map<std::size_t, std::uint8_t> bytes;
    std::map<std::size_t, std::string> texts;
    bool ubmCaps;
    std::map<std::string, std::string> expected; // "-" for absent
};

TEST(SEPBackplaneInfo, RecordsBecomeAttributes) {
    // Value prefixes shared by many rows; each expectation appends only the suffix.
    const std::string P = "ATTR_VALUE_BACKPLANE_PIC_";
    const std::string T = "ATTR_VALUE_SEP_REPORTED_BACKPLANE_TYPE_";
    // Fixed texts placed at three offsets in every row but the last. This shows which text a given
    // backplane kind publishes, and which it ignores.
    const std::map<std::size_t, std::string> names = {
        {1194, "PIC-NAME-16CHARS"}, {1284, "UBM-PART-0042"}, {1316, "UBM PRODUCT NAME"}};
    // The rows trace the entry list that starts at offset 324. In "SSP first, PIC second" the
    // count at 324 is 2 and the codes at 325 and 326 are 3 and 5. The reported type follows the
    // first entry, SSP. The presence of a 5 anywhere in the scanned entries gives
    // PIC_PRESENT_TRUE. In the beyond-sixteen row the count is 20, but the 5 sits at 325 + 17.
    // That is past entries 325 to 340, so no PIC is found.
    const BusCase cases[] = {
        {"no SEP",
         {},
         names,
         true,
         {{SE::ATTR_NAME_BACKPLANE_PIC_PRESENT, P + "PRESENT_FALSE"},
          {SE::ATTR_NAME_SEP_DEVICE_COUNT, "-"},
          {SE::ATTR_NAME_SEP_REPORTED_BACKPLANE_TYPE, "-"},
          {SE::ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME, "-"}}},
        {"SSP first, PIC second",
         {{324, 2}, {325, 3}, {326, 5}, {1190, 12}, {1191, 3}, {1193, 1}},
         names,
         true,
         {{SE::ATTR_NAME_SEP_DEVICE_COUNT, "2"},
          {SE::ATTR_NAME_SEP_REPORTED_BACKPLANE_TYPE, T + "SSP"},
          {SE::ATTR_NAME_BACKPLANE_PIC_PRESENT, P + "PRESENT_TRUE"},
          {SE::ATTR_NAME_BACKPLANE_PIC_APPLICATION_FW_VERSION, "12"},
          {SE::ATTR_NAME_BACKPLANE_PIC_BOOTLOADER_FW_VERSION, "3"},
          {SE::ATTR_NAME_BACKPLANE_PIC_IN_BOOTLOADER, P + "IN_BOOTLOADER_TRUE"},
          {SE::ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME, "PIC-NAME-16CHARS"},
          {SE::ATTR_NAME_BACKPLANE_PIC_TYPE, "-"},
          {SE::ATTR_NAME_BACKPLANE_UBM_VERSION, "-"}}},
        {"PIC beyond the sixteen scanned entries",
         {{324, 20}, {325, 1}, {325 + 17, 5}},
         names,
         true,
         {{SE::ATTR_NAME_SEP_DEVICE_COUNT, "20"},
          {SE::ATTR_NAME_SEP_REPORTED_BACKPLANE_TYPE, T + "SGPIO"},
          {SE::ATTR_NAME_BACKPLANE_PIC_PRESENT, P + "PRESENT_FALSE"},
          {SE::ATTR_NAME_BACKPLANE_PIC_APPLICATION_FW_VERSION, "-"}}},
        {"unknown code",
         {{324, 1}, {325, 12}},
         names,
         true,
         {{SE::ATTR_NAME_SEP_REPORTED_BACKPLANE_TYPE, T + "UNKNOWN"},
          {SE::ATTR_NAME_BACKPLANE_PIC_PRESENT, P + "PRESENT_FALSE"}}},
        {"UBM without the caps field",
         {{324, 1},
          {325, 6},
          {1276, 3},
          {1277, 7},
          {1278, 0xA1},
          {1279, 0xC7},
          {1280, 0x10},
          {1281, 0x27},
          {1348, 1}},
         names,
         false,
         {{SE::ATTR_NAME_SEP_REPORTED_BACKPLANE_TYPE, T + "I2C_UBM_BACKPLANE"},
          {SE::ATTR_NAME_BACKPLANE_PIC_PRESENT, P + "PRESENT_TRUE"},
          {SE::ATTR_NAME_BACKPLANE_PIC_IMAGE_VERSION, "3.07"},
          {SE::ATTR_NAME_BACKPLANE_PIC_PCI_VENDOR_ID, "51105"},
          {SE::ATTR_NAME_BACKPLANE_PIC_MANAGER_DEVICE_CODE, "10000"},
          {SE::ATTR_NAME_BACKPLANE_PIC_PART_NUMBER, "UBM-PART-0042"},
          {SE::ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME, "UBM PRODUCT NAME"},
          {SE::ATTR_NAME_BACKPLANE_PIC_TYPE, P + "TYPE_UBM"},
          {SE::ATTR_NAME_BACKPLANE_PIC_APPLICATION_FW_VERSION, "-"},
          {SE::ATTR_NAME_BACKPLANE_UBM_VERSION, "-"},
          {SE::ATTR_NAME_BACKPLANE_UBM_PROGRAMMING_CAPS, "-"}}},
        {"UBM with the caps field, code 2",
         {{324, 1}, {325, 7}, {1280, 5}, {1348, 2}},
         names,
         true,
         {{SE::ATTR_NAME_BACKPLANE_UBM_VERSION, "5"},
          {SE::ATTR_NAME_BACKPLANE_UBM_PROGRAMMING_CAPS,
           "ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_UNKNOWN"}}},
        {"UBM with the caps field, code 3",
         {{324, 1}, {325, 7}, {1348, 3}},
         names,
         true,
         {{SE::ATTR_NAME_BACKPLANE_UBM_PROGRAMMING_CAPS,
           "ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_OFFLINE_SUPPORTED"}}},
        {"image version 1.123",
         {{324, 1}, {325, 7}, {1276, 1}, {1277, 123}},
         names,
         true,
         {{SE::ATTR_NAME_BACKPLANE_PIC_IMAGE_VERSION, "1.123"}}},
        {"bootloader byte 2",
         {{324, 1}, {325, 5}, {1193, 2}},
         names,
         true,
         {{SE::ATTR_NAME_BACKPLANE_PIC_IN_BOOTLOADER, P + "IN_BOOTLOADER_FALSE"}}},
        {"PIC and UBM: the UBM name wins",
         {{324, 2}, {325, 5}, {326, 7}, {1190, 4}},
         names,
         true,
         {{SE::ATTR_NAME_SEP_REPORTED_BACKPLANE_TYPE, T + "I2C_QJX_TULMA"},
          {SE::ATTR_NAME_BACKPLANE_PIC_APPLICATION_FW_VERSION, "4"},
          {SE::ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME, "UBM PRODUCT NAME"},
          {SE::ATTR_NAME_BACKPLANE_PIC_TYPE, P + "TYPE_UBM"}}},
        {"UBM without a part number",
         {{324, 1}, {325, 7}},
         {{1316, "UBM PRODUCT NAME"}},
         true,
         {{SE::ATTR_NAME_BACKPLANE_PIC_PART_NUMBER, "-"},
          {SE::ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME, "UBM PRODUCT NAME"}}},
    };
    // Each row builds a fresh record, controller and enclosure, so no attribute carries over from
    // an earlier row.
    for (const BusCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The record starts all zero, so any offset a row does not set reads as zero, and any text
        // it does not set reads as empty.
        Bus bus = Bus::MakeZeroed();
        for (const auto& b : c.bytes)
            bus.Get()->bytes[b.first] = b.second;
        // Texts are copied without a terminator. A 16-character name fills its field exactly, as
        // in the PIC name row.
        for (const auto& t : c.texts)
            std::memcpy(bus.Get()->bytes + t.first, t.second.data(), t.second.size());
        // Neither name nor family is set, because only the UBM caps attribute on the controller
        // matters to the publish step.
        DevicePtr controller = NewEnclosureController("", "");
        SetEnclosureText(*controller, AC::ATTR_NAME_UBM_CAPS_FIELD_SUPPORTED,
                         c.ubmCaps ? AC::ATTR_VALUE_UBM_CAPS_FIELD_SUPPORTED_TRUE
                                   : AC::ATTR_VALUE_UBM_CAPS_FIELD_SUPPORTED_FALSE);
        DevicePtr enclosure = NewEnclosure();
        // The controller is passed in so the publish step can read its UBM caps attribute. The
        // "UBM without the caps field" row shows that when caps is false, the UBM version and caps
        // stay absent even though byte 1348 is 1.
        Operations::PublishSEPBackplaneInfo(*enclosure, bus, controller);
        // Attr yields "-" for an absent attribute, so a "-" expectation checks that the publish
        // step did not set that name.
        for (const auto& e : c.expected)
            EXPECT_EQ(e.second, Attr(*enclosure, e.first)) << e.first;
    }
}

// With no controller the UBM version is left out. The other attributes are still published from
// the record: an all-zero image version reads "0.00".
TEST(SEPBackplaneInfo, NoControllerLeavesOutOnlyTheUbmCaps) {
    Bus bus = Bus::MakeZeroed();
    bus.Get()->bytes[324] = 1;
    bus.Get()->bytes[325] = 6;
    DevicePtr enclosure = NewEnclosure();
    Operations::PublishSEPBackplaneInfo(*enclosure, bus, DevicePtr());
    EXPECT_EQ("-", Attr(*enclosure, SE::ATTR_NAME_BACKPLANE_UBM_VERSION));
    EXPECT_EQ("0.00", Attr(*enclosure, SE::ATTR_NAME_BACKPLANE_PIC_IMAGE_VERSION));
    // A record cut short reads as zeros and empty texts, never past its end.
    Bus small = Bus::MakeRaw(326);
    small.Get()->bytes[324] = 1;
    small.Get()->bytes[325] = 7;
    DevicePtr other = NewEnclosure();
    Operations::PublishSEPBackplaneInfo(*other, small, DevicePtr());
    EXPECT_EQ("0", Attr(*other, SE::ATTR_NAME_BACKPLANE_PIC_MANAGER_DEVICE_CODE));
    EXPECT_EQ("-", Attr(*other, SE::ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME));
}

// ---- canonical product ids and marketing names -----------------------------

struct EnclosureTree {
    // root > controller > cage > enclosure; the cage has no controller name.
    // Without a named controller the walk ends at the root, which then
    // carries the family too.
    EnclosureTree(const std::string& family, const std::string& productId, bool named = true)
        : root(Schema::ModRoot::Create()),
          controller(NewEnclosureController(named ? "ATTR_VALUE_CONTROLLER_NAME_ANY" : "", family)),
          cage(new Schema::StorageEnclosure(9, "SN-CAGE", "CAGE")), enclosure(NewEnclosure()) {
        // Without a named controller the walk up the tree ends at the root, so the family has to
        // sit on the root to be seen at all.
        if (!named)
            SetEnclosureText(*root, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, family);
        // The tree is linked root to controller to cage to enclosure. The cage has no controller
        // name, so a look-up that stops at the first named ancestor has to pass over it.
        root->AddDevice(controller);
        controller->AddDevice(cage);
        cage->AddDevice(enclosure);
        // An empty product id leaves the attribute absent. This drives the "no product id" row to
        // an empty canonical id and the generic marketing name.
        if (!productId.empty())
            SetEnclosureText(*enclosure, SE::ATTR_NAME_PRODUCT_ID, productId);
    }
    // The fields keep every node of the tree alive for the whole test, since each device holds
    // only its children.
    DevicePtr root, controller, cage, enclosure;
};

// The rows show how look-ups work. Matching is exact: a missing trailing blank or a change of case
// gives no match, and the id is returned unchanged. An "IE " or "EE " prefix maps to the internal
// or external canonical id only below the RVM family. This holds whether the family sits on a
// named controller or on the root. "IE" with no following blank is not a prefix.
TEST(EnclosureProductId, CanonicalIdsAndMarketingNames) {
    const std::string rvm = AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN;
    const std::string other = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA";
    struct Case {
        const char* what;
        std::string family;
        std::string productId;
        bool named;
        std::string canonical;
        std::string marketing;
    } cases[] = {
        {"no product id", rvm, "", true, "", "Storage Enclosure"},
        {"a marketing key, named without its family", other, Ids::kMosvQ7Sas, true,
         Ids::kMosvQ7Canonical, "Mosvik Q7 SAS Shelf"},
        {"third family source, not a key", other, Ids::kTarnX41B, true, Ids::kTarnX41Canonical,
         "Tarnwick X41 Disk Enclosure"},
        {"short canonical id is a key", other, Ids::kMosvQ8, true, Ids::kMosvQ7Canonical,
         "Mosvik Q7 Storage Shelf"},
        {"unknown id", other, "NO-SUCH-ENCL    ", true, "NO-SUCH-ENCL    ", "Storage Enclosure"},
        {"internal prefix below the family", rvm, "IE 8SFF CAGE    ", true, Ids::kCanonicalInternal,
         "Storage Enclosure"},
        {"external prefix below the family", rvm, "EE 12LFF BOX    ", true, Ids::kCanonicalExternal,
         "Storage Enclosure"},
        {"internal prefix below another family", other, "IE 8SFF CAGE    ", true,
         "IE 8SFF CAGE    ", "Storage Enclosure"},
        {"no named ancestor, top of another family", other, "IE 8SFF CAGE    ", false,
         "IE 8SFF CAGE    ", "Storage Enclosure"},
        {"no named ancestor, top of the family", rvm, "EE X", false, Ids::kCanonicalExternal,
         "Storage Enclosure"},
        {"IE alone is no prefix", rvm, "IE", true, "IE", "Storage Enclosure"},
        {"prefixed ids skip the family table", rvm, std::string("IE ") + Ids::kTarnX41B, true,
         Ids::kCanonicalInternal, "Storage Enclosure"},
        {"trailing blank dropped", other, "TARN-X41-B", true, "TARN-X41-B", "Storage Enclosure"},
        {"other case", other, "tarn-x41-b      ", true, "tarn-x41-b      ", "Storage Enclosure"},
        {"first family gives the internal id", other, Ids::kKvrBackplane8B, true,
         Ids::kCanonicalInternal, "Storage Enclosure"},
    };
    // For each row the canonical id is checked first. Then the marketing name is written and read
    // back from the enclosure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnclosureTree tree(c.family, c.productId, c.named);
        EXPECT_EQ(c.canonical, Operations::GetCanonicalEnclosureProductId(tree.enclosure));
        Operations::SetEnclosureMarketingName(tree.enclosure);
        EXPECT_EQ(c.marketing, Attr(*tree.enclosure, SE::ATTR_NAME_MARKETING_NAME));
    }
}

// The discovery thread takes the controller's tree lock and then looks up the id. Meanwhile the
// main thread looks up the id with no lock held, and that look-up walks up through the same
// controller. Both loops must finish, and every look-up must still resolve the prefixed id to the
// internal canonical id.
TEST(EnclosureProductId, CallerHoldingTheTreeLockAndAnotherThreadBothFinish) {
    EnclosureTree tree(AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN, "IE 8SFF CAGE    ");
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    // Only a deadlock reaches the limit; it stays under the test's own
    // time-out, so a deadlock is named rather than just timed out.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        // With a predicate, wait_for returns false only if finished is still false when 120
        // seconds are up. The watchdog still works if finished was set before the wait began, and
        // a spurious wake-up cannot end it early.
        if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return finished; })) {
            std::fprintf(stderr, "deadlock: canonical id look-up and the tree lock\n");
            std::abort();
        }
    });
    // Only the discovery thread changes mismatches. It is read only after join, so no lock is
    // needed around it.
    int mismatches = 0;
    // Discovery's side: the tree lock first, then the look-up.
    std::thread discovery([&] {
        for (int i = 0; i < 2000; ++i) {
            // The same lock object is taken by Lock and given back by Unlock on every pass. Each
            // look-up on this thread runs wholly inside the held lock.
            const auto lock = tree.controller->GetLock();
            lock->Lock();
            if (Operations::GetCanonicalEnclosureProductId(tree.enclosure) !=
                Ids::kCanonicalInternal)
                ++mismatches;
            lock->Unlock();
        }
    });
    // A flash worker's side: the look-up, which walks up the tree.
    int workerMismatches = 0;
    for (int i = 0; i < 2000; ++i) {
        if (Operations::GetCanonicalEnclosureProductId(tree.enclosure) != Ids::kCanonicalInternal)
            ++workerMismatches;
    }
    // The discovery thread has to be joined before finished is set. Otherwise the watchdog could
    // stop while discovery was still at risk of blocking.
    discovery.join();
    {
        // finished is written under the mutex the watchdog waits on, so the watchdog's predicate
        // check cannot miss the change.
        std::lock_guard<std::mutex> lock(m);
        finished = true;
    }
    cv.notify_one();
    watchdog.join();
    EXPECT_EQ(0, mismatches);
    EXPECT_EQ(0, workerMismatches);
}

// Four threads make their first marketing-name call at the same moment. Each must find the full
// name for the same product id, so a table built while another thread is reading it would show up
// as a generic or missing name.
TEST(EnclosureProductId, MarketingTableIsBuiltOnceUnderConcurrentFirstCalls) {
    // Several threads make the first calls at once; every one sees the table.
    DevicePtr enclosures[4];
    std::thread threads[4];
    for (int t = 0; t < 4; ++t) {
        enclosures[t] = NewEnclosure();
        SetEnclosureText(*enclosures[t], SE::ATTR_NAME_PRODUCT_ID, Ids::kBrunaJbod60);
    }
    for (int t = 0; t < 4; ++t)
        threads[t] = std::thread([&, t] { Operations::SetEnclosureMarketingName(enclosures[t]); });
    for (auto& t : threads)
        t.join();
    for (const auto& e : enclosures)
        EXPECT_EQ("Brunavik 60LFF Dense JBOD", Attr(*e, SE::ATTR_NAME_MARKETING_NAME));
}

// ---- the enclosure read ----------------------------------------------------

namespace QM = Interface::QUORMod;

// A bus-parameters record under construction.
struct BusRecord {
    // The record is 1537 zero bytes. Any field a test does not set reads as zero, which in the
    // read tests means invalid identity, no flags and empty texts.
    BusRecord() : bytes(1537, 0) {}
    BusRecord& u8(std::size_t at, std::uint8_t v) {
        // at() throws std::out_of_range for an offset past the end, so a wrong offset fails the
        // test instead of writing beyond the vector.
        bytes.at(at) = v;
        return *this;
    }
    BusRecord& u16(std::size_t at, std::uint16_t v) {
        // Words are stored low byte first. For example, u16(128, 0x0001) writes 1 at offset 128
        // and 0 at offset 129.
        return u8(at, v & 0xFF).u8(at + 1, static_cast<std::uint8_t>(v >> 8));
    }
    BusRecord& u32(std::size_t at, std::uint32_t v) {
        // A 32-bit value is written as two little-endian words, low word first, so its four bytes
        // run from the least to the most significant.
        return u16(at, v & 0xFFFF).u16(at + 2, static_cast<std::uint16_t>(v >> 16));
    }
    BusRecord& text(std::size_t at, const std::string& t) {
        // Only the start offset is bounds-checked by at(). The text must fit between that offset
        // and the end of the 1537 bytes.
        std::memcpy(&bytes.at(at), t.data(), t.size());
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

// root > array controller > enclosure with box index 3.
class EnclosureRead : public ::testing::Test {
protected:
    // The enclosure hangs directly below the array controller and has box index 3. Read's canned
    // answer is keyed on that index.
    void SetUp() override {
        // The cache is cleared before and after each test, so no state kept by CommandCache
        // carries into the next test's reads.
        CommandCache::ResetForTesting();
        root->AddDevice(controller);
        controller->AddDevice(enclosure);
        SetEnclosureText(*enclosure, SE::ATTR_NAME_BOX_INDEX, "3");
    }
    void TearDown() override { CommandCache::ResetForTesting(); }
    // Sets the controller's dual-domain and long-connector-name flags. MultiDomainPathsActiveFirst
    // turns both on and expects the multi-domain status, the path list, and a port taken from the
    // long name. IdentityConnectorAndMarketingName turns both off and expects no multi-domain
    // status.
    void Flags(bool dualDomain, bool longNames) {
        SetEnclosureText(*controller, AC::ATTR_NAME_DUAL_DOMAIN_ENABLED,
                         dualDomain ? AC::ATTR_VALUE_DUAL_DOMAIN_ENABLED_TRUE
                                    : AC::ATTR_VALUE_DUAL_DOMAIN_ENABLED_FALSE);
        SetEnclosureText(*controller, AC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED,
                         longNames ? AC::ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE
                                   : AC::ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_FALSE);
    }
    // One visit with the record as the answer for box index 3.
    Core::OperationReturn Read(const BusRecord& record, DevicePtr target = DevicePtr()) {
        // The answer is keyed by command 0x65 and box index 3, so a request for any other box
        // finds no record.
        BmicAnswer::AnswerDeviceIo io;
        io.answers[{0x65, 3}] = record.bytes;
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::ReadStorageEnclosureInfo>().Create();
        op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
        // With no target given, the fixture's enclosure under the array controller is read.
        const Core::OperationReturn result = (target ? target : enclosure)->PerformOperation(op);
        // The requests sent during this visit are kept for the tests. An empty list means the read
        // never issued the command.
        sent = io.cdbs;
        return result;
    }
    // A record with the identity valid.
    static BusRecord Identified() {
        // Identity fields are at offsets 8, 16 and 32, and the byte at 36 marks them valid. The
        // serial number is at 268, the short port name at 214, and the box at 105.
        // IdentityConnectorAndMarketingName reads each of them back.
        BusRecord r;
        r.text(8, "QJVENDOR").text(16, Ids::kTarnX41B).text(32, "QJ12").u8(36, 1);
        r.text(268, "SN-ENC-0001").text(214, "1E").u8(105, 2);
        return r;
    }

    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr controller{
        new Schema::ArrayController(BmicAnswer::ControllerAddress("PCI\\ENCL0"), 32, 128, "K")};
    DevicePtr enclosure = NewEnclosure();
    // Filled in by Read after each visit. Each call overwrites it, so it only ever holds the last
    // visit's requests.
    std::vector<std::vector<std::uint8_t>> sent;
};

TEST_F(EnclosureRead, EnvironmentStatus) {
    // Status value prefixes; each row supplies only the suffix.
    const std::string F = "ATTR_VALUE_FAN_STATUS_", W = "ATTR_VALUE_POWER_SUPPLY_STATUS_",
                      T = "ATTR_VALUE_TEMPERATURE_STATUS_", S = "ATTR_VALUE_STATUS_";
    // Each row sets bytes 107, 108, 109 and 325 and lists the expected fan, power, temperature and
    // overall status. For example, in row two only byte 325 is 3, which yields NOT_REDUNDANT power
    // while fan and temperature stay absent. In row four a fan FAILURE raises the overall status
    // to CRITICAL.
    struct Case {
        std::uint8_t b107, b108, b109, b325;
        std::string fan, power, temperature, status;
    } cases[] = {
        {0x00, 0x00, 0x00, 0x01, "-", "-", "-", S + "OK"},
        {0x00, 0x00, 0x00, 0x03, "-", W + "NOT_REDUNDANT", "-", S + "OK"},
        {0x11, 0x00, 0x01, 0x00, F + "DEGRADED", "-", "-", S + "DEGRADED"},
        {0x09, 0x00, 0x09, 0x03, F + "FAILURE", W + "REDUNDANT_DEGRADED", "-", S + "CRITICAL"},
        {0x00, 0x03, 0x02, 0x00, "-", "-", T + "WARNING_CONDITION", S + "DEGRADED"},
        {0x00, 0x02, 0x0B, 0x00, F + "OK", W + "REDUNDANT", T + "CRITICAL_CONDITION",
         S + "CRITICAL"},
    };
    for (const Case& c : cases) {
        // The trace prints the four bytes as numbers, so a failing row can be identified by its
        // inputs.
        SCOPED_TRACE(testing::Message() << int(c.b107) << "/" << int(c.b108) << "/" << int(c.b109)
                                        << "/" << int(c.b325));
        BusRecord r = Identified();
        r.u8(107, c.b107).u8(108, c.b108).u8(109, c.b109).u8(325, c.b325);
        // Every row reports success, whatever the environment. The environment results appear only
        // in the enclosure's attributes.
        EXPECT_EQ("ATTR_VALUE_STATUS_SUCCESS", Read(r).GetAttribute(QM::ATTR_NAME_STATUS));
        EXPECT_EQ(c.fan, Attr(*enclosure, SE::ATTR_NAME_FAN_STATUS));
        EXPECT_EQ(c.power, Attr(*enclosure, SE::ATTR_NAME_POWER_SUPPLY_STATUS));
        EXPECT_EQ(c.temperature, Attr(*enclosure, SE::ATTR_NAME_TEMPERATURE_STATUS));
        EXPECT_EQ(c.status, Attr(*enclosure, SE::ATTR_NAME_STATUS));
    }
}

TEST_F(EnclosureRead, IdentityConnectorAndMarketingName) {
    Flags(false, false);
    BusRecord r = Identified();
    r.u16(128, 0x0001).u8(324, 1).u8(325, 5).u8(1190, 7);
    Read(r);
    // One visit sends exactly one request. Byte 6 of that request carries the command and byte 5
    // carries the box index.
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0x65, sent[0][6]);
    EXPECT_EQ(3, sent[0][5]); // the box index is the request word
    EXPECT_EQ(std::string(Ids::kTarnX41B), Attr(*enclosure, SE::ATTR_NAME_PRODUCT_ID));
    EXPECT_EQ("QJVENDOR", Attr(*enclosure, SE::ATTR_NAME_VENDOR_ID));
    EXPECT_EQ("QJ12", Attr(*enclosure, SE::ATTR_NAME_FIRMWARE_REVISION));
    EXPECT_EQ("SN-ENC-0001", Attr(*enclosure, SE::ATTR_NAME_SERIAL_NUMBER));
    EXPECT_EQ("1E", Attr(*enclosure, SE::ATTR_NAME_PORT));
    EXPECT_EQ("2", Attr(*enclosure, SE::ATTR_NAME_BOX));
    EXPECT_EQ("ATTR_VALUE_LOCATION_EXTERNAL", Attr(*enclosure, SE::ATTR_NAME_LOCATION));
    EXPECT_EQ("Tarnwick X41 Disk Enclosure", Attr(*enclosure, SE::ATTR_NAME_MARKETING_NAME));
    // Offsets 324, 325 and 1190 give one entry with code 5, so the PIC application firmware
    // version is read from 1190, here 7.
    EXPECT_EQ("7", Attr(*enclosure, SE::ATTR_NAME_BACKPLANE_PIC_APPLICATION_FW_VERSION));
    // Dual domain is off here, so no multi-domain status is published.
    EXPECT_EQ("-", Attr(*enclosure, SE::ATTR_NAME_MULTI_DOMAIN_STATUS));

    // Identity not valid, record flag set: only the serial number of the
    // identity, and the generic name.
    BusRecord second = Identified();
    // Clearing byte 36 makes the identity invalid while byte 266 is set. The serial number is
    // still published, but the product and vendor ids are not, and the marketing name falls back
    // to the generic one.
    second.u8(36, 0).u8(266, 1);
    Read(second);
    EXPECT_EQ("-", Attr(*enclosure, SE::ATTR_NAME_PRODUCT_ID));
    EXPECT_EQ("-", Attr(*enclosure, SE::ATTR_NAME_VENDOR_ID));
    EXPECT_EQ("SN-ENC-0001", Attr(*enclosure, SE::ATTR_NAME_SERIAL_NUMBER));
    EXPECT_EQ("Storage Enclosure", Attr(*enclosure, SE::ATTR_NAME_MARKETING_NAME));
    // The PIC attributes of the first read were removed before this one.
    EXPECT_EQ("-", Attr(*enclosure, SE::ATTR_NAME_BACKPLANE_PIC_APPLICATION_FW_VERSION));
    EXPECT_EQ("ATTR_VALUE_BACKPLANE_PIC_PRESENT_FALSE",
              Attr(*enclosure, SE::ATTR_NAME_BACKPLANE_PIC_PRESENT));
}

TEST_F(EnclosureRead, MultiDomainPathsActiveFirst) {
    Flags(true, true);
    BusRecord r = Identified();
    // Offset 425 selects path 1 as active. The active path is listed first with its trimmed long
    // name "CN1" and box 5 (from byte 443), and it becomes the enclosure's port. Path 0 follows
    // with "CN0", whose leading and trailing blanks are both trimmed.
    r.u8(423, 0x03).u8(424, 0x02).u8(425, 1);
    r.text(1210, "  CN0   ").text(1218, "CN1     ").u8(442, 4).u8(443, 5);
    Read(r);
    EXPECT_EQ("ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE",
              Attr(*enclosure, SE::ATTR_NAME_MULTI_DOMAIN_STATUS));
    EXPECT_EQ("CN1", Attr(*enclosure, SE::ATTR_NAME_PORT));
    const Core::AttributeValue::List paths =
        enclosure->GetAttributeValue(SE::ATTR_NAME_MULTI_DOMAIN_PATHS).ToList();
    std::vector<std::map<std::string, std::string>> got;
    // Each path is a map of attribute values. The maps are turned into string maps so the whole
    // list can be compared in one step.
    for (const Core::AttributeValue& v : paths) {
        std::map<std::string, std::string> m;
        for (const auto& e : v.To<Core::AttributeValue::Map>())
            m[e.first] = e.second.ToString();
        got.push_back(m);
    }
    const std::vector<std::map<std::string, std::string>> expected = {
        {{SE::ATTR_NAME_PORT, "CN1"},
         {SE::ATTR_NAME_BOX, "5"},
         {SE::ATTR_NAME_MULTI_DOMAIN_STATUS, "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE"},
         {SE::ATTR_NAME_IS_PATH_ACTIVE, "ATTR_VALUE_IS_PATH_ACTIVE_TRUE"}},
        {{SE::ATTR_NAME_PORT, "CN0"},
         {SE::ATTR_NAME_BOX, "4"},
         {SE::ATTR_NAME_MULTI_DOMAIN_STATUS, "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK"},
         {SE::ATTR_NAME_IS_PATH_ACTIVE, "ATTR_VALUE_IS_PATH_ACTIVE_FALSE"}},
    };
    EXPECT_EQ(expected, got);

    // Active path 9: no active path, and the port is the short name.
    BusRecord none = Identified();
    // Active path 9 matches no path, so the single path is reported as inactive, and the port
    // stays the short name "1E" from offset 214.
    none.u8(423, 0x01).u8(425, 9).text(1210, "CN0     ");
    Read(none);
    EXPECT_EQ("1E", Attr(*enclosure, SE::ATTR_NAME_PORT));
    const Core::AttributeValue::List one =
        enclosure->GetAttributeValue(SE::ATTR_NAME_MULTI_DOMAIN_PATHS).ToList();
    ASSERT_EQ(1, std::distance(one.begin(), one.end()));
    EXPECT_EQ("ATTR_VALUE_IS_PATH_ACTIVE_FALSE", one.begin()
                                                     ->To<Core::AttributeValue::Map>()
                                                     .Find(SE::ATTR_NAME_IS_PATH_ACTIVE)
                                                     ->second.ToString());
    // A blank long name of the active path falls back to the short name.
    BusRecord blank = Identified();
    // Path 0 is active here, but its long name is all blanks, so the port again falls back to
    // "1E".
    blank.u8(423, 0x01).u8(425, 0).text(1210, "        ");
    Read(blank);
    EXPECT_EQ("1E", Attr(*enclosure, SE::ATTR_NAME_PORT));
}

TEST_F(EnclosureRead, NothingReadLeavesTheRemovedAttributesAway) {
    Flags(true, true);
    // Marks each attribute the read would remove as "old", plus the SEP device count. The count is
    // left alone, so it shows which attributes the read does not remove.
    const auto filled = [&] {
        for (const char* name : {SE::ATTR_NAME_FAN_STATUS, SE::ATTR_NAME_PORT, SE::ATTR_NAME_BOX,
                                 SE::ATTR_NAME_PRODUCT_ID, SE::ATTR_NAME_MARKETING_NAME,
                                 SE::ATTR_NAME_BACKPLANE_PIC_PRESENT})
            SetEnclosureText(*enclosure, name, "old");
        SetEnclosureText(*enclosure, SE::ATTR_NAME_SEP_DEVICE_COUNT, "2");
    };
    // Checks that every marked attribute is gone after a read that set nothing new, while the SEP
    // device count still reads "2".
    const auto cleared = [&] {
        for (const char* name : {SE::ATTR_NAME_FAN_STATUS, SE::ATTR_NAME_PORT, SE::ATTR_NAME_BOX,
                                 SE::ATTR_NAME_PRODUCT_ID, SE::ATTR_NAME_MARKETING_NAME,
                                 SE::ATTR_NAME_BACKPLANE_PIC_PRESENT})
            EXPECT_EQ("-", Attr(*enclosure, name)) << name;
        EXPECT_EQ("2", Attr(*enclosure, SE::ATTR_NAME_SEP_DEVICE_COUNT)); // not removed
    };
    {
        SCOPED_TRACE("record without identity or flags");
        filled();
        // Only a serial number is present, so the command is still sent (one request). The marked
        // attributes are removed, and the operation still reports success.
        EXPECT_EQ("ATTR_VALUE_STATUS_SUCCESS",
                  Read(BusRecord().text(268, "SN")).GetAttribute(QM::ATTR_NAME_STATUS));
        cleared();
        EXPECT_EQ(1u, sent.size());
    }
    {
        SCOPED_TRACE("no box index");
        filled();
        // Without a box index no request is sent at all. The old attributes are removed anyway.
        enclosure->RemoveAttribute(SE::ATTR_NAME_BOX_INDEX);
        EXPECT_EQ("ATTR_VALUE_STATUS_SUCCESS",
                  Read(Identified()).GetAttribute(QM::ATTR_NAME_STATUS));
        cleared();
        EXPECT_TRUE(sent.empty());
    }
    {
        SCOPED_TRACE("below a host bus adapter");
        // An enclosure below a host bus adapter, not an array controller. A direct visit clears
        // its port but sends nothing.
        DevicePtr adapter(new Schema::HostBusAdapter("PCI\\HBA0"));
        DevicePtr other = NewEnclosure();
        root->AddDevice(adapter);
        adapter->AddDevice(other);
        SetEnclosureText(*other, SE::ATTR_NAME_BOX_INDEX, "3");
        SetEnclosureText(*other, SE::ATTR_NAME_PORT, "old");
        EXPECT_EQ("ATTR_VALUE_STATUS_SUCCESS",
                  Read(Identified(), other).GetAttribute(QM::ATTR_NAME_STATUS));
        EXPECT_EQ("-", Attr(*other, SE::ATTR_NAME_PORT));
        EXPECT_TRUE(sent.empty());
        // The filter offers the read only below an array controller.
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::ReadStorageEnclosureInfo>().Create();
        // The operation filter offers the read for the enclosure under the array controller but
        // not for the one under the adapter.
        EXPECT_FALSE(Core::EvaluateOperationFilter(*op, other).IsAvailable());
        EXPECT_TRUE(Core::EvaluateOperationFilter(*op, enclosure).IsAvailable());
    }
}


// The enabled read on a hand-built controller of the simulated machine with
// two enclosures: a PIC backplane in box 1, a UBM backplane in box 2.
TEST(EnclosureReadOnMachine, TwoEnclosuresAndTheControllersSensors) {
    // The simulated machine answers the commands from the loaded fixture. The cache is cleared
    // first so no earlier test's state is seen.
    CommandCache::ResetForTesting();
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/enclosures.json");
    const auto ReadOperation = [] {
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::ReadStorageEnclosureInfo>().Create();
        op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
        return op;
    };

    DevicePtr root = Schema::ModRoot::Create();
    // The controller is built by hand at the simulated address. Its three flags are all true, so
    // the dual-domain, long-name and UBM caps paths are all exercised.
    DevicePtr controller(new Schema::ArrayController(
        CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "0"), 32, 128, "K"));
    root->AddDevice(controller);
    SetEnclosureText(*controller, AC::ATTR_NAME_DUAL_DOMAIN_ENABLED,
                     AC::ATTR_VALUE_DUAL_DOMAIN_ENABLED_TRUE);
    SetEnclosureText(*controller, AC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED,
                     AC::ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE);
    SetEnclosureText(*controller, AC::ATTR_NAME_UBM_CAPS_FIELD_SUPPORTED,
                     AC::ATTR_VALUE_UBM_CAPS_FIELD_SUPPORTED_TRUE);
    DevicePtr boxes[2];
    for (int i = 0; i < 2; ++i) {
        // Both the constructor number and the box index attribute are 1 and 2. The box index is
        // what picks the machine's record for each enclosure.
        boxes[i] = DevicePtr(new Schema::StorageEnclosure(static_cast<unsigned char>(i + 1),
                                                          "SN-" + std::to_string(i),
                                                          "ENC-" + std::to_string(i)));
        controller->AddDevice(boxes[i]);
        SetEnclosureText(*boxes[i], SE::ATTR_NAME_BOX_INDEX, std::to_string(i + 1));
        // Each enclosure is read as soon as it is attached, so the first read happens before the
        // second enclosure exists.
        EXPECT_TRUE(boxes[i]->PerformOperation(ReadOperation()).IsSuccess());
    }
    const Core::Device& pic = *boxes[0];
    EXPECT_EQ("TARN-X41-B      ", Attr(pic, SE::ATTR_NAME_PRODUCT_ID));
    EXPECT_EQ("QJENCL", Attr(pic, SE::ATTR_NAME_VENDOR_ID));
    EXPECT_EQ("QJ20", Attr(pic, SE::ATTR_NAME_FIRMWARE_REVISION));
    EXPECT_EQ("SN-BOX-0001", Attr(pic, SE::ATTR_NAME_SERIAL_NUMBER));
    EXPECT_EQ("ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT_DEGRADED",
              Attr(pic, SE::ATTR_NAME_POWER_SUPPLY_STATUS));
    EXPECT_EQ("ATTR_VALUE_STATUS_DEGRADED", Attr(pic, SE::ATTR_NAME_STATUS));
    EXPECT_EQ("CN0", Attr(pic, SE::ATTR_NAME_PORT));
    EXPECT_EQ("1", Attr(pic, SE::ATTR_NAME_BOX));
    EXPECT_EQ("ATTR_VALUE_LOCATION_INTERNAL", Attr(pic, SE::ATTR_NAME_LOCATION));
    EXPECT_EQ("ATTR_VALUE_MULTI_DOMAIN_STATUS_OK", Attr(pic, SE::ATTR_NAME_MULTI_DOMAIN_STATUS));
    // Path 1 is reported only in the further path bits (valid length 1300).
    const Core::AttributeValue::List picPaths =
        pic.GetAttributeValue(SE::ATTR_NAME_MULTI_DOMAIN_PATHS).ToList();
    // Two paths are listed, though only one would be found without the further path bits that the
    // fixture's valid length of 1300 allows.
    EXPECT_EQ(2, std::distance(picPaths.begin(), picPaths.end()));
    EXPECT_EQ("4", Attr(pic, SE::ATTR_NAME_BACKPLANE_PIC_APPLICATION_FW_VERSION));
    EXPECT_EQ("QJ PIC BP 8SFF", Attr(pic, SE::ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME));
    EXPECT_EQ("Tarnwick X41 Disk Enclosure", Attr(pic, SE::ATTR_NAME_MARKETING_NAME));

    const Core::Device& ubm = *boxes[1];
    EXPECT_EQ("MOSV-Q7-SAS     ", Attr(ubm, SE::ATTR_NAME_PRODUCT_ID));
    EXPECT_EQ("ATTR_VALUE_STATUS_OK", Attr(ubm, SE::ATTR_NAME_STATUS));
    EXPECT_EQ("CN1", Attr(ubm, SE::ATTR_NAME_PORT));
    EXPECT_EQ("ATTR_VALUE_LOCATION_EXTERNAL", Attr(ubm, SE::ATTR_NAME_LOCATION));
    EXPECT_EQ("ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE",
              Attr(ubm, SE::ATTR_NAME_MULTI_DOMAIN_STATUS));
    // The UBM enclosure shows the same byte-to-attribute mapping as the table rows. It gives image
    // version "3.07", vendor id "51105", and, with caps support, the UBM version "10000" from the
    // manager device code word.
    EXPECT_EQ("3.07", Attr(ubm, SE::ATTR_NAME_BACKPLANE_PIC_IMAGE_VERSION));
    EXPECT_EQ("51105", Attr(ubm, SE::ATTR_NAME_BACKPLANE_PIC_PCI_VENDOR_ID));
    EXPECT_EQ("QJ-UBM-PN-77", Attr(ubm, SE::ATTR_NAME_BACKPLANE_PIC_PART_NUMBER));
    EXPECT_EQ("QJ UBM BACKPLANE", Attr(ubm, SE::ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME));
    EXPECT_EQ("10000", Attr(ubm, SE::ATTR_NAME_BACKPLANE_UBM_VERSION));
    EXPECT_EQ("ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_ONLINE_SUPPORTED",
              Attr(ubm, SE::ATTR_NAME_BACKPLANE_UBM_PROGRAMMING_CAPS));
    EXPECT_EQ("Mosvik Q7 SAS Shelf", Attr(ubm, SE::ATTR_NAME_MARKETING_NAME));

    // A box index the machine does not list answers zeros: nothing is read.
    DevicePtr absent(new Schema::StorageEnclosure(9, "SN-9", "ENC-9"));
    controller->AddDevice(absent);
    SetEnclosureText(*absent, SE::ATTR_NAME_BOX_INDEX, "9");
    absent->PerformOperation(ReadOperation());
    EXPECT_EQ("-", Attr(*absent, SE::ATTR_NAME_STATUS));

    // The controller's sensor data is read from the same machine. The test checks the count and
    // one byte from each of two sensors.
    const Operations::SensorData sensors(controller);
    ASSERT_EQ(4u, sensors.GetSensorCount());
    EXPECT_EQ(55, sensors.GetSensorInfo(1)->bytes[4]);
    EXPECT_EQ(7, sensors.GetSensorInfo(3)->bytes[10]);
    // Unloading the machine and clearing the cache keeps later tests from seeing this fixture or
    // its results.
    sim::Machine::unload();
    CommandCache::ResetForTesting();
}


} // namespace
