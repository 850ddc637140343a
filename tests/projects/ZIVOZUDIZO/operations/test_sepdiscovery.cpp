// Enclosure processors below controllers and storage enclosures: which ones
// a visit takes, what their identify records and version pages say, and the
// processor an enclosure behind a host bus adapter already carries.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "os_common/hal/storageApiQuorOperations.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/discoversep.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "tests/projects/ZIVOZUDIZO/operations/bmicanswerio.h"

#include <nlohmann/json.hpp>

#include "projects/ZIVOZUDIZO/operations/discoverarraycontroller.h"
#include "projects/ZIVOZUDIZO/operations/registerdeviceoperations.h"
#include "projects/ZIVOZUDIZO/schema/drivecage.h"
#include "projects/ZIVOZUDIZO/schema/expander.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/server.h"
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"
#include "projects/ZIVOZUDIZO/schema/ubmbackplane.h"
#include "sim/Machine.h"
#include "tests/projects/ZIVOZUDIZO/operations/operationliststestsupport.h"

namespace {

using SdDevicePtr = Common::shared_ptr<Core::Device>;
namespace SdAC = Interface::ZivozudIzo::ArrayController;
namespace SdSE = Interface::ZivozudIzo::StorageEnclosure;
namespace SdSP = Interface::ZivozudIzo::SEP;
namespace SdQM = Interface::QUORMod;

// Looks up an attribute and yields "-" when it is absent, so every "-" these tests expect means
// the attribute was never set, not that it holds that text.
std::string SdAttr(const Core::AttributeSource& d, const std::string& name) {
    return d.HasAttribute(name) ? d.GetAttribute(name) : "-";
}

// Used to turn on controller capability flags between runs; the expectations that follow show
// discovery output changing once a flag is set.
void SdSet(Core::Device& d, const std::string& name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(d, name, value);
}

// Collects only the direct children typed as processors, in the parent's child order; backplanes,
// enclosures and deeper descendants are skipped.
std::vector<SdDevicePtr> SdSeps(const SdDevicePtr& device) {
    std::vector<SdDevicePtr> out;
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it)
        if ((*it)->GetAttribute(SdQM::ATTR_NAME_TYPE) == SdSP::ATTR_VALUE_TYPE_SEP)
            out.push_back(*it);
    return out;
}

// Gives the device numbers of a parent's processors in child order, with "-" for one without a
// number; tests compare these lists to spell out which processors a run placed.
std::vector<std::string> SdNumbers(const SdDevicePtr& parent) {
    std::vector<std::string> out;
    for (const SdDevicePtr& s : SdSeps(parent))
        out.push_back(SdAttr(*s, SdSP::ATTR_NAME_DEVICE_NUMBER));
    return out;
}

// Builds the discovery through its registered creator with a fresh context and lets the device
// perform it, so it takes the same route as a real request rather than calling visit directly.
Core::OperationReturn SdRun(const SdDevicePtr& device) {
    Common::shared_ptr<Core::DeviceOperation> op =
        DeviceOperationCreator<Operations::DiscoverSEP>().Create();
    op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
    return device->PerformOperation(op);
}

// Evaluates the filter on devices built without a machine: a controller, enclosures under the
// controller with and without a box index, an enclosure under a host bus adapter, and a processor.
TEST(SepDiscoveryFilter, ControllersAndTheEnclosuresThatCanHoldProcessors) {
    Operations::DiscoverSEP op;
    SdDevicePtr root = Schema::ModRoot::Create();
    SdDevicePtr controller(
        new Schema::ArrayController(BmicAnswer::ControllerAddress("PCI\\SEPF"), 32, 128, "K"));
    root->AddDevice(controller);
    SdDevicePtr withIndex(new Schema::StorageEnclosure(1, "S", "S10"));
    withIndex->SetAttribute(Core::Attribute(SdSE::ATTR_NAME_BOX_INDEX,
                                            Core::AttributeValue(static_cast<unsigned char>(1))));
    SdDevicePtr withoutIndex(new Schema::StorageEnclosure(1, "T", "T"));
    Core::DevicePublisher::PublishDevice(*controller, withIndex);
    Core::DevicePublisher::PublishDevice(*controller, withoutIndex);
    SdDevicePtr hba(new Schema::HostBusAdapter(BmicAnswer::ControllerAddress("PCI\\SEPH")));
    root->AddDevice(hba);
    SdDevicePtr behindHba(new Schema::StorageEnclosure(1, "U", "U"));
    Core::DevicePublisher::PublishDevice(*hba, behindHba);
    // A processor is itself a device the filter must reject, so one is published to have a subject
    // of that type.
    SdDevicePtr sep(new Schema::SEP("", false, ""));
    Core::DevicePublisher::PublishDevice(*withIndex, sep);

    struct Case {
        const char* what;
        SdDevicePtr device;
        // The expected filter outcome; a false one also expects the not-applicable reason.
        bool available;
    } cases[] = {{"controller", controller, true},
                 {"enclosure with a box index", withIndex, true},
                 {"enclosure behind a host bus adapter", behindHba, true},
                 {"enclosure of a controller without a box index", withoutIndex, false},
                 {"processor", sep, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The filter is evaluated directly, without running the operation; the cases show that an
        // enclosure under a controller needs a box index, while one under a host bus adapter does
        // not.
        const Core::FilterReturn result = op.pFilterImpl()->Evaluate(c.device);
        EXPECT_EQ(c.available, result.IsAvailable());
        // An available result carries no unavailable reason, which SdAttr reports as "-"; each
        // rejected one must give not-applicable.
        EXPECT_EQ(c.available ? "-" : SdQM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE,
                  SdAttr(result, SdQM::ATTR_NAME_UNAVAILABLE_REASON));
    }
}

// Behind a host bus adapter the enclosure's recorded processor is placed
// below it and nothing is sent; an enclosure without one places nothing and
// still succeeds.
TEST(SepDiscoveryBehindHba, TheRecordedProcessorWithoutACommand) {
    // Cleared at both ends so cached state from other tests cannot affect this run, and none is
    // left behind.
    CommandCache::ResetForTesting();
    // The answering I/O records the command blocks sent; its list is checked empty at the end to
    // show that neither run sent a command.
    BmicAnswer::AnswerDeviceIo io;
    SdDevicePtr root = Schema::ModRoot::Create();
    SdDevicePtr hba(new Schema::HostBusAdapter(BmicAnswer::ControllerAddress("PCI\\SEPH2")));
    root->AddDevice(hba);
    SdDevicePtr with(new Schema::StorageEnclosure(1, "V", "V"));
    SdDevicePtr without(new Schema::StorageEnclosure(1, "W", "W"));
    Core::DevicePublisher::PublishDevice(*hba, with);
    Core::DevicePublisher::PublishDevice(*hba, without);
    // Attached with SetSEP, not published; the check after the run finds this same object among
    // the enclosure's children.
    SdDevicePtr recorded(new Schema::SEP("", true, "5000C7A100000042"));
    SdSet(*recorded, SdSP::ATTR_NAME_PRODUCT_ID, "QJ-UNLISTED     ");
    static_cast<Schema::StorageEnclosure&>(*with).SetSEP(recorded);

    EXPECT_TRUE(SdRun(with).IsSuccess());
    const std::vector<SdDevicePtr> placed = SdSeps(with);
    ASSERT_EQ(1u, placed.size());
    // Compares pointers: the child must be the recorded object itself, not a copy built from it.
    EXPECT_EQ(recorded.get(), placed[0].get());
    // The enclosure with no recorded processor still reports success and gains no child.
    EXPECT_TRUE(SdRun(without).IsSuccess());
    EXPECT_TRUE(SdSeps(without).empty());
    EXPECT_TRUE(io.cdbs.empty());
    CommandCache::ResetForTesting();
}

// The enclosure hangs directly off the root with no controller above it, and visit is called
// directly; the result must be a failure status rather than a filter rejection.
TEST(SepDiscoveryEnclosure, AControllerWithoutAccessPartsFails) {
    SdDevicePtr root = Schema::ModRoot::Create();
    SdDevicePtr enclosure(new Schema::StorageEnclosure(1, "X", "X"));
    enclosure->SetAttribute(Core::Attribute(SdSE::ATTR_NAME_BOX_INDEX,
                                            Core::AttributeValue(static_cast<unsigned char>(1))));
    root->AddDevice(enclosure);
    Operations::DiscoverSEP op;
    const Core::OperationReturn result =
        op.visit(static_cast<Schema::StorageEnclosure&>(*enclosure));
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ(SdQM::ATTR_VALUE_STATUS_FAILURE, SdAttr(result, SdQM::ATTR_NAME_STATUS));
}


// ---- on a simulated machine ---------------------------------------------------

nlohmann::json SdFixture() {
    // Reads the whole machine file into a string; the extra parentheses around the first iterator
    // keep the statement from being parsed as a function declaration.
    std::ifstream in(std::string(CP_TEST_FIXTURES) + "/machines/enclosure-cages-expanders.json");
    return nlohmann::json::parse(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// One processor entry of the machine file.
nlohmann::json SdSep(unsigned number, unsigned boxIndex, const std::string& product = "QJ-SEP-GEN",
                     const std::string& connector = "1I", unsigned box = 1) {
    // Each buffer of 17 holds 16 characters plus the terminator. For number 30 the LUN is
    // "0000000000001E01" (hex) and the WWID "50000C7A10000B30" (decimal), which is why processor
    // 34 is expected to have a WWID ending in 34.
    char lun[17];
    std::snprintf(lun, sizeof lun, "000000000000%02X01", number);
    char wwid[17];
    std::snprintf(wwid, sizeof wwid, "50000C7A10000B%02u", number);
    // The model is the vendor followed by the product padded with spaces to 16 characters;
    // "QJ-SEP-GEN" gets six spaces, matching the product id expected later. The box index goes
    // into the identify field at offset 1220.
    nlohmann::json sep = {
        {"lunAddress", lun},
        {"reportDeviceType", 6},
        {"inquiry",
         {{"vendor", "QJSEPCTL"}, {"product", product}, {"revision", "QJ03"}, {"deviceType", 13}}},
        {"identifyPhysical",
         {{"model", "QJSEPCTL" + product + std::string(16 - product.size(), ' ')},
          {"serial", "SEPSER-" + std::to_string(number)},
          {"connector", connector},
          {"box", box},
          {"wwid", wwid},
          {"fields", nlohmann::json::array({{{"at", 1220}, {"u8", boxIndex}}})}}}};
    return sep;
}

// Appends a typed value at an offset of the identify record; the kind is written as the key, here
// "u8", "u32" or "text".
void SdField(nlohmann::json& sep, unsigned at, const char* kind, const nlohmann::json& value) {
    sep["identifyPhysical"]["fields"].push_back({{"at", at}, {kind, value}});
}

// Each test loads a rewritten copy of the machine file and discovers the controller, then runs
// processor discovery on the controller or on an enclosure published below it.
class SepDiscovery : public ::testing::Test {
protected:
    // Runs after each test so the next one starts with no cached answers and no loaded machine.
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }

    // The fixture with the given processors, box 1 listing `listed`, the
    // controller's check-condition faults, and an enclosure at box index
    // `boxIndex` below the controller.
    void Load(const std::vector<nlohmann::json>& seps, const std::vector<unsigned>& listed = {},
              const std::string& faults = "", unsigned boxIndex = 1) {
        nlohmann::json machine = SdFixture();
        nlohmann::json& adapter = machine["adapters"][0];
        // Replaces the adapter's whole device list, so only the given processors exist on the
        // machine.
        adapter["devices"] = seps;
        for (nlohmann::json& box : adapter["controller"]["boxes"]) {
            // Only box 1 gets the list. For listed {32, 30} it gains a count of 2 at offset 324,
            // then 32 at 341 and 30 at 343, each as two bytes. An empty list still writes a count
            // of 0.
            if (box["index"] != 1)
                continue;
            box["fields"].push_back({{"at", 324}, {"u8", listed.size()}});
            for (std::size_t i = 0; i < listed.size(); ++i)
                box["fields"].push_back({{"at", 341 + 2 * i}, {"u16", listed[i]}});
        }
        // Assigning the key replaces any faults the fixture had with one check-condition entry
        // parsed from the given JSON text.
        if (!faults.empty())
            adapter["controller"]["faults"] = {
                {"checkCondition", nlohmann::json::array({nlohmann::json::parse(faults)})}};
        // The rewritten machine goes to a file under TMPDIR, or under the working directory when
        // TMPDIR is unset; each Load overwrites the same file.
        const char* folder = std::getenv("TMPDIR");
        const std::string path = std::string(folder ? folder : ".") + "/sd-machine.json";
        std::ofstream(path) << machine.dump();
        sim::Machine::load(path);
        // Cleared after loading because a test may call Load several times, so nothing cached
        // under the previous machine carries over.
        CommandCache::ResetForTesting();
        // A fresh root each time drops the devices of an earlier Load in the same test; the first
        // child that controller discovery places is taken as the controller.
        root = Schema::ModRoot::Create();
        ASSERT_TRUE(Run<Operations::DiscoverArrayController>(root).IsSuccess());
        ASSERT_NE(root->ChildrenBegin(), root->ChildrenEnd());
        controller = *root->ChildrenBegin();
        // The enclosure is built rather than discovered, with the chosen box index, and published
        // under the controller so its processors can be chosen by box 1's list or by the index.
        enclosure = SdDevicePtr(new Schema::StorageEnclosure(2, "SN-S", "SN-S10"));
        enclosure->SetAttribute(Core::Attribute(
            SdSE::ATTR_NAME_BOX_INDEX, Core::AttributeValue(static_cast<unsigned char>(boxIndex))));
        Core::DevicePublisher::PublishDevice(*controller, enclosure);
    }
    // Does the same as SdRun for any operation type; Load uses it for controller discovery.
    template <class Op> static Core::OperationReturn Run(const SdDevicePtr& device) {
        Common::shared_ptr<Core::DeviceOperation> op = DeviceOperationCreator<Op>().Create();
        op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
        return device->PerformOperation(op);
    }
    // Returns an empty pointer when no processor has that number.
    SdDevicePtr Find(const SdDevicePtr& parent, const std::string& number) {
        for (const SdDevicePtr& s : SdSeps(parent))
            if (SdAttr(*s, SdSP::ATTR_NAME_DEVICE_NUMBER) == number)
                return s;
        return SdDevicePtr();
    }

    // Set by Load; each Load replaces all three.
    SdDevicePtr root, controller, enclosure;
};

// An empty device list still succeeds with no processors. In the second load only the entries with
// box index 255 go to the controller; 31, indexed to box 1, does not.
TEST_F(SepDiscovery, ControllerTakesTheProcessorsOfNoBox) {
    Load({});
    EXPECT_TRUE(SdRun(controller).IsSuccess());
    EXPECT_TRUE(SdSeps(controller).empty());

    Load({SdSep(30, 255), SdSep(31, 1), SdSep(32, 255)});
    EXPECT_TRUE(SdRun(controller).IsSuccess());
    EXPECT_EQ((std::vector<std::string>{"30", "32"}), SdNumbers(controller));
}

// The first identify that fails ends the walk with its failure; the
// processors before it stay.
TEST_F(SepDiscovery, FirstFailedIdentifyEndsTheControllerWalk) {
    // All three processors belong to the controller; with the injected check-condition the run
    // fails and only 30 remains, so the walk stopped rather than skipping the failure.
    Load({SdSep(30, 255), SdSep(31, 255), SdSep(32, 255)}, {},
         "{\"cdb\": \"26001F00000015\", \"senseKey\": 5, \"asc\": 36}");
    EXPECT_FALSE(SdRun(controller).IsSuccess());
    EXPECT_EQ((std::vector<std::string>{"30"}), SdNumbers(controller));
}

TEST_F(SepDiscovery, WhichProcessorsAnEnclosureTakes) {
    // Box indexes: 30 has none (255), 31 and 33 are in box 1, and 32 is in box 7; the enclosure
    // under test is at box index 1.
    const std::vector<nlohmann::json> seps = {SdSep(30, 255), SdSep(31, 1), SdSep(32, 7),
                                              SdSep(33, 1)};
    // A valid list picks by number regardless of box index, as 30 and 32 show; a list with a 0, an
    // unknown number or an unreadable box falls back to box index 1, giving 31 and 33; a number
    // listed twice is placed once.
    struct Case {
        const char* what;
        std::vector<unsigned> listed;
        std::string faults;
        std::vector<std::string> expected;
    } cases[] = {
        {"a correct list, whatever the box index", {32, 30}, "", {"30", "32"}},
        {"no list: the box index", {}, "", {"31", "33"}},
        {"a listed 0", {32, 0}, "", {"31", "33"}},
        {"a number no processor has", {32, 40}, "", {"31", "33"}},
        {"a number listed twice", {32, 32}, "", {"32"}},
        {"an unreadable box",
         {32},
         "{\"cdb\": \"26000000000165\", \"senseKey\": 5, \"asc\": 36}",
         {"31", "33"}},
    };
    // Each case reloads the machine, so no devices or cache are shared between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load(seps, c.listed, c.faults);
        EXPECT_TRUE(SdRun(enclosure).IsSuccess());
        EXPECT_EQ(c.expected, SdNumbers(enclosure));
    }
    // In listed mode a failing identify is not reported and the walk goes on.
    Load(seps, {31, 32}, "{\"cdb\": \"26001F00000015\", \"senseKey\": 5, \"asc\": 36}");
    EXPECT_TRUE(SdRun(enclosure).IsSuccess());
    // 31 is dropped by the failed identify while 32 still appears, and the run still reports
    // success.
    EXPECT_EQ((std::vector<std::string>{"32"}), SdNumbers(enclosure));
}

// Five processors cover port and box reading: an unknown connector with box 0, an empty connector
// with box 255, and three that differ in the values at offsets 1736 and 1738.
TEST_F(SepDiscovery, IdentityPortsAndPaths) {
    nlohmann::json pathed = SdSep(34, 255, "QJ-SEP-GEN", "3E", 4);
    SdField(pathed, 1736, "u8", 2);
    SdField(pathed, 1738, "u8", 1);
    SdField(pathed, 1741, "text", "4E");
    SdField(pathed, 1756, "u8", 6);
    SdField(pathed, 1959, "text", " CN-4   ");
    nlohmann::json bitClear = SdSep(35, 255, "QJ-SEP-GEN", "5E", 5);
    SdField(bitClear, 1736, "u8", 1);
    SdField(bitClear, 1738, "u8", 1);
    nlohmann::json farPath = SdSep(36, 255, "QJ-SEP-GEN", "6E", 6);
    SdField(farPath, 1736, "u8", 255);
    SdField(farPath, 1738, "u8", 9);
    Load({SdSep(30, 255, "QJ-SEP-GEN", "??", 0), SdSep(31, 255, "QJ-SEP-GEN", "", 255), pathed,
          bitClear, farPath});

    // Without multi-path support no path is read.
    EXPECT_TRUE(SdRun(controller).IsSuccess());
    EXPECT_EQ("-", SdAttr(*Find(controller, "34"), SdSP::ATTR_NAME_ACTIVE_PATH_PORT));

    // Turning on multi-path support and rerunning updates the processors the first run placed.
    SdSet(*controller, SdAC::ATTR_NAME_MULTI_PATH_SUPPORTED,
          SdAC::ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE);
    EXPECT_TRUE(SdRun(controller).IsSuccess());
    std::map<std::string, std::vector<std::string>> seen;
    for (const SdDevicePtr& s : SdSeps(controller))
        seen[SdAttr(*s, SdSP::ATTR_NAME_DEVICE_NUMBER)] = {
            SdAttr(*s, SdSP::ATTR_NAME_PORT), SdAttr(*s, SdSP::ATTR_NAME_BOX),
            SdAttr(*s, SdSP::ATTR_NAME_ACTIVE_PATH_PORT),
            SdAttr(*s, SdSP::ATTR_NAME_ACTIVE_PATH_BOX)};
    const std::map<std::string, std::vector<std::string>> expected = {
        {"30", {SdSP::ATTR_VALUE_PORT_UNKNOWN, "-", "-", "-"}},
        {"31", {"-", "-", "-", "-"}},
        {"34", {"3E", "4", "4E", "6"}},
        {"35", {"5E", "5", "-", "-"}},
        // Path 9 names no path: the short port, no active path.
        {"36", {"6E", "6", "-", "-"}}};
    EXPECT_EQ(expected, seen);

    const SdDevicePtr s = Find(controller, "34");
    EXPECT_EQ("QJSEPCTL", SdAttr(*s, SdSP::ATTR_NAME_VENDOR_ID));
    EXPECT_EQ("QJ-SEP-GEN      ", SdAttr(*s, SdSP::ATTR_NAME_PRODUCT_ID));
    // Only the first four characters are checked; the stored revision may be longer.
    EXPECT_EQ("QJ03", SdAttr(*s, SdSP::ATTR_NAME_FIRMWARE_REVISION).substr(0, 4));
    EXPECT_EQ("50000C7A10000B34", SdAttr(*s, SdSP::ATTR_NAME_WWID));
    // "QJ-SEP-GEN" maps to no marketing name of its own, so the generic "SEP" is used.
    EXPECT_EQ("SEP", SdAttr(*s, SdSP::ATTR_NAME_MARKETING_NAME));
    // Unset here; the backplane test shows it needs the controller's drive-info flag.
    EXPECT_EQ("-", SdAttr(*s, SdSP::ATTR_NAME_SEP_HAS_UBM_BACKPLANE));

    // With long names the path in use names the port (trimmed) and the
    // active path (as read).
    SdSet(*controller, SdAC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED,
          SdAC::ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE);
    EXPECT_TRUE(SdRun(controller).IsSuccess());
    EXPECT_EQ("CN-4", SdAttr(*Find(controller, "34"), SdSP::ATTR_NAME_PORT));
    EXPECT_EQ(" CN-4   ", SdAttr(*Find(controller, "34"), SdSP::ATTR_NAME_ACTIVE_PATH_PORT));
    // Only 34 has text at offset 1959; 36 has none and keeps its short connector even with long
    // names on.
    EXPECT_EQ("6E", SdAttr(*Find(controller, "36"), SdSP::ATTR_NAME_PORT));
}

TEST_F(SepDiscovery, BackplaneFlagsOnlyWhenTheControllerReportsThem) {
    // Processor 30 carries values at offsets 1932 and 2609, while 31 carries neither; before the
    // flag is set, neither processor gets the two attributes.
    nlohmann::json with = SdSep(30, 255);
    SdField(with, 1932, "u32", 0x00100000);
    SdField(with, 2609, "u32", 70000);
    Load({with, SdSep(31, 255)});
    EXPECT_TRUE(SdRun(controller).IsSuccess());
    EXPECT_EQ("-", SdAttr(*Find(controller, "30"), SdSP::ATTR_NAME_SEP_HAS_UBM_BACKPLANE));
    EXPECT_EQ("-", SdAttr(*Find(controller, "30"), SdSP::ATTR_NAME_SEP_BACKPLANE_BUFFER_SIZE));

    SdSet(*controller, SdAC::ATTR_NAME_ID_PHYS_DRIVE_INFO_SUPPORTED,
          SdAC::ATTR_VALUE_ID_PHYS_DRIVE_INFO_SUPPORTED_TRUE);
    // With the flag set, 30 reads as having a UBM backplane with buffer size 70000, and 31 gets an
    // explicit false rather than being left unset.
    EXPECT_TRUE(SdRun(controller).IsSuccess());
    EXPECT_EQ(SdSP::ATTR_VALUE_SEP_HAS_UBM_BACKPLANE_TRUE,
              SdAttr(*Find(controller, "30"), SdSP::ATTR_NAME_SEP_HAS_UBM_BACKPLANE));
    EXPECT_EQ("70000", SdAttr(*Find(controller, "30"), SdSP::ATTR_NAME_SEP_BACKPLANE_BUFFER_SIZE));
    EXPECT_EQ(SdSP::ATTR_VALUE_SEP_HAS_UBM_BACKPLANE_FALSE,
              SdAttr(*Find(controller, "31"), SdSP::ATTR_NAME_SEP_HAS_UBM_BACKPLANE));
}

// The older page: one entry per subcomponent, version bytes 4 to 7. The
// newer one: the configuration page's revision and the element page.
TEST_F(SepDiscovery, ModelNamesAndComponentVersions) {
    nlohmann::json older = SdSep(30, 255, "KVR-JBOD-12LFF");
    // 164 zero bytes written as 328 hex digits, served as the D0 read-buffer page.
    std::string readBuffer(164 * 2, '0');
    const char entries[] = "10000000312E3230"
                           "10000100322E3035"; // SEP 1.20, power 2.05
    // Character offset 8 is byte 4, where the entries begin; sizeof minus one leaves out the
    // terminator, so 32 hex digits, two 8-byte entries, are copied.
    readBuffer.replace(8, sizeof entries - 1, entries);
    older["pages"] = {{"readBuffer", {{"D0", readBuffer}}}};
    nlohmann::json newer = SdSep(31, 255, "MOSV-Q7-SAS");
    std::string configuration(1032 * 2, '0');
    // 1032 zero bytes for diagnostic page 01; character 88 is byte 44, the same revision offset
    // that SdNewerPages uses.
    configuration.replace(88, 8, "332E3130"); // revision "3.10"
    newer["pages"] = {{"diagnostic", {{"01", configuration}}}};
    // Has no page answers, so its version stays unset.
    nlohmann::json failing = SdSep(32, 255, "TARN-X41-A");
    nlohmann::json unlisted = SdSep(33, 255, "QJ-UNLISTED");
    nlohmann::json nameless = SdSep(34, 255, "KVR-JBOD-12LFF");
    nameless["identifyPhysical"]["model"] = "QJSEPCTL"; // no product id after the vendor
    // Copies 30's pages, so the vendor-only model is the only thing that sets it apart.
    nameless["pages"] = older["pages"];
    Load({older, newer, failing, unlisted, nameless});
    EXPECT_TRUE(SdRun(controller).IsSuccess());

    const SdDevicePtr o = Find(controller, "30");
    // Versions read as "(index) text", one entry per element.
    EXPECT_EQ("(1) 1.20", SdAttr(*o, SdSP::ATTR_NAME_SEP_VERSION));
    EXPECT_EQ("(1) 2.05", SdAttr(*o, SdSP::ATTR_NAME_POWER_SUPPLY_VERSION));
    EXPECT_EQ("-", SdAttr(*o, SdSP::ATTR_NAME_FAN_MODULE_1_VERSION));
    // The newer page's element page cannot be read: only the revision.
    const SdDevicePtr n = Find(controller, "31");
    EXPECT_EQ("(1) 3.10", SdAttr(*n, SdSP::ATTR_NAME_SEP_VERSION));
    EXPECT_EQ("-", SdAttr(*n, SdSP::ATTR_NAME_PORT_A_SAS_EXPANDER_VERSION));
    EXPECT_EQ("-", SdAttr(*Find(controller, "32"), SdSP::ATTR_NAME_SEP_VERSION));

    // An enclosure's processor is named by the enclosure's product id.
    EXPECT_EQ("Kelvar 12LFF JBOD Enclosure Processor", SdAttr(*o, SdSP::ATTR_NAME_MARKETING_NAME));
    EXPECT_EQ("Mosvik Q7 Enclosure Processor", SdAttr(*n, SdSP::ATTR_NAME_MARKETING_NAME));
    // An unknown product id falls back to "SEP".
    EXPECT_EQ("SEP", SdAttr(*Find(controller, "33"), SdSP::ATTR_NAME_MARKETING_NAME));
    // Without a product id: no version page is read and the name is "SEP".
    const SdDevicePtr x = Find(controller, "34");
    EXPECT_EQ("-", SdAttr(*x, SdSP::ATTR_NAME_PRODUCT_ID));
    EXPECT_EQ("-", SdAttr(*x, SdSP::ATTR_NAME_SEP_VERSION));
    EXPECT_EQ("SEP", SdAttr(*x, SdSP::ATTR_NAME_MARKETING_NAME));
}

// One element type of the newer enclosure's pages: the number of elements
// its configuration header gives, the text of its overall descriptor and the
// text of each element descriptor.
struct SdElementType {
    // Written into the type's configuration header; the element descriptors are added as given,
    // whatever this count says.
    unsigned count = 0;
    std::string overall;
    std::vector<std::string> elements;
};

// Writes upper-case hex, high nibble first: {0x01, 0xAB} gives "01AB".
std::string SdHex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// The configuration page (enclosure descriptor of 36 bytes with revision
// "4.00", then the 22 type headers) and the element descriptor page of the
// given types, as the processor's diagnostic pages 01 and 07.
nlohmann::json SdNewerPages(const std::map<unsigned, SdElementType>& types) {
    // 12 header bytes, a 36-byte enclosure descriptor and 22 four-byte type headers make 136
    // bytes, so byte 3 holds 132, the length after the first four.
    std::vector<std::uint8_t> configuration(12 + 36 + 4 * 22, 0);
    configuration[0] = 0x01;
    configuration[3] = static_cast<std::uint8_t>(configuration.size() - 4);
    configuration[10] = 22;
    configuration[11] = 36;
    const std::string revision = "4.00";
    // The revision text sits at bytes 44 to 47, inside the enclosure descriptor that starts at
    // byte 12.
    std::copy(revision.begin(), revision.end(), configuration.begin() + 44);
    // The element page starts with an 8-byte header; its length goes into bytes 2 and 3 after all
    // descriptors are added.
    std::vector<std::uint8_t> elements(8, 0);
    elements[0] = 0x07;
    // Each descriptor is four bytes with the text length in the last one, followed by the text; an
    // empty text gives a bare four-byte descriptor.
    const auto descriptor = [&elements](const std::string& text) {
        elements.insert(elements.end(), {0, 0, 0, static_cast<std::uint8_t>(text.size())});
        elements.insert(elements.end(), text.begin(), text.end());
    };
    // All 22 types get an overall descriptor, including absent ones with count 0 and empty text,
    // so the descriptors stay in type order.
    for (unsigned j = 0; j < 22; ++j) {
        const auto found = types.find(j);
        const SdElementType type = found == types.end() ? SdElementType() : found->second;
        // The count goes in the second byte of type j's header, at 48 + 4j + 1; type 4 with two
        // elements writes 2 at byte 65.
        configuration[48 + 4 * j + 1] = static_cast<std::uint8_t>(type.count);
        descriptor(type.overall);
        for (const std::string& text : type.elements)
            descriptor(text);
    }
    // Big-endian length of everything after the first four bytes: with only empty descriptors, 8 +
    // 22 * 4 = 96 bytes give 92.
    elements[2] = static_cast<std::uint8_t>((elements.size() - 4) >> 8);
    elements[3] = static_cast<std::uint8_t>(elements.size() - 4);
    return {{"diagnostic", {{"01", SdHex(configuration)}, {"07", SdHex(elements)}}}};
}

// Each version the element page carries lands under its subcomponent's name:
// from the overall descriptor when it has text, else one per element; types
// without a version place nothing; the two types that stand for each other
// fill each other's gap.
TEST_F(SepDiscovery, NewerVersionPageNamesEachSubcomponent) {
    nlohmann::json newer = SdSep(31, 255, "MOSV-Q7-SATA");
    newer["pages"] = SdNewerPages({
        {0, {1, "", {"0.01"}}},         // no version in this type
        {3, {1, "1.03", {"9.99"}}},     // the overall descriptor's text wins
        {4, {2, "", {"4.01", "4.02"}}}, // one version per element
        {5, {1, "", {"5.01"}}},         //
        {10, {1, "", {"10.1"}}},        //
        {12, {1, "", {"12.1"}}},        // also fills type 6, which has none
        {16, {1, "", {"16.1"}}},        //
        {18, {1, "", {"18.1"}}},        //
        {19, {1, "", {"19.1"}}},        //
        {20, {1, "", {"20.1"}}},        // no version in this type
    });
    Load({newer});
    EXPECT_TRUE(SdRun(controller).IsSuccess());
    const SdDevicePtr s = Find(controller, "31");
    ASSERT_TRUE(s);
    // The revision comes from configuration bytes 44 to 47. Type 3's overall "1.03" replaces its
    // element's "9.99"; type 4's two elements give "(1) 4.01, (2) 4.02"; type 12's version shows
    // both under power supply and under the B1 connector.
    const std::map<std::string, std::string> expected = {
        {SdSP::ATTR_NAME_SEP_VERSION, "(1) 4.00"},
        {SdSP::ATTR_NAME_PORT_A_SAS_EXPANDER_VERSION, "-"},
        {SdSP::ATTR_NAME_PORT_B_SAS_EXPANDER_VERSION, "-"},
        {SdSP::ATTR_NAME_PORT_A_ENCLOSURE_LINK_MODULE_VERSION, "-"},
        {SdSP::ATTR_NAME_PORT_B_ENCLOSURE_LINK_MODULE_VERSION, "(1) 1.03"},
        {SdSP::ATTR_NAME_PORT_A1_SAS_EXTERNAL_CONNECTOR_VERSION, "(1) 4.01, (2) 4.02"},
        {SdSP::ATTR_NAME_PORT_A2_SAS_EXTERNAL_CONNECTOR_VERSION, "(1) 5.01"},
        {SdSP::ATTR_NAME_PORT_B1_SAS_EXTERNAL_CONNECTOR_VERSION, "(1) 12.1"},
        {SdSP::ATTR_NAME_PORT_B2_SAS_EXTERNAL_CONNECTOR_VERSION, "-"},
        {SdSP::ATTR_NAME_PORT_A_ALPHANUMERIC_DISPLAY_VERSION, "-"},
        {SdSP::ATTR_NAME_PORT_B_ALPHANUMERIC_DISPLAY_VERSION, "-"},
        {SdSP::ATTR_NAME_PORT_A_TEMPERATURE_SENSOR_VERSION, "(1) 10.1"},
        {SdSP::ATTR_NAME_PORT_B_TEMPERATURE_SENSOR_VERSION, "-"},
        {SdSP::ATTR_NAME_POWER_SUPPLY_VERSION, "(1) 12.1"},
        {SdSP::ATTR_NAME_FAN_MODULE_1_VERSION, "-"},
        {SdSP::ATTR_NAME_FAN_MODULE_2_VERSION, "-"},
        {SdSP::ATTR_NAME_MIDPLANE_LOGIC_VERSION, "-"},
        {SdSP::ATTR_NAME_MIDPLANE_TEMPERATURE_SENSOR_VERSION, "(1) 16.1"},
        {SdSP::ATTR_NAME_DRIVE_BAY_VERSION, "-"},
        {SdSP::ATTR_NAME_DRIVE_BAY_CONNECTOR_VERSION, "(1) 18.1"},
        {SdSP::ATTR_NAME_7_SEGMENT_LED_DISPLAY_VERSION, "(1) 19.1"},
        {SdSP::ATTR_NAME_POWER_CONVERTER_BOX_VERSION, "-"},
        {SdSP::ATTR_NAME_ENCLOSURE_VERSION, "-"},
    };
    // Reads each expected attribute so that one map comparison shows every mismatch at once, with
    // "-" marking an unset one.
    std::map<std::string, std::string> seen;
    for (const auto& row : expected)
        seen[row.first] = SdAttr(*s, row.first);
    EXPECT_EQ(expected, seen);
}

// Found again, the processors are the same devices.
TEST_F(SepDiscovery, ASecondRunKeepsTheProcessors) {
    // 30, with no box, goes to the controller; 31, in box 1 and listed, goes to the enclosure.
    Load({SdSep(30, 255), SdSep(31, 1)}, {31});
    EXPECT_TRUE(SdRun(controller).IsSuccess());
    EXPECT_TRUE(SdRun(enclosure).IsSuccess());
    const std::vector<SdDevicePtr> first = SdSeps(controller), firstBox = SdSeps(enclosure);
    EXPECT_TRUE(SdRun(controller).IsSuccess());
    EXPECT_TRUE(SdRun(enclosure).IsSuccess());
    // Comparing vectors of shared pointers compares the pointers, so the second run must keep the
    // same objects, not equal copies.
    EXPECT_EQ(first, SdSeps(controller));
    EXPECT_EQ(firstBox, SdSeps(enclosure));
    EXPECT_EQ((std::vector<std::string>{"31"}), SdNumbers(enclosure));
}

// ---- the whole tree, over re-enumerations -------------------------------------

// The host's pairs that discover, read or associate devices: the binding's
// list without its flash, write and pass-through operations.
std::vector<std::pair<std::string, std::string>> SdHostPairs() {
    // Prefix test used to choose operation names.
    const auto starts = [](const std::string& text, const char* head) {
        return text.compare(0, std::strlen(head), head) == 0;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    // Each entry holds two strings; the first is later passed as EnableOperation's first argument,
    // the operation name as the second.
    for (const auto& pair : hal::kEnabledOperations) {
        const std::string operation = pair[1];
        // Names ending in "_COMMAND" count as pass-through: "OPERATION_READ_X_COMMAND" would be
        // dropped while "OPERATION_READ_X" is kept. The size check keeps the compare in range.
        const bool passThrough = operation.size() > 8 &&
                                 operation.compare(operation.size() - 8, 8, "_COMMAND") == 0;
        if (starts(operation, "OPERATION_DISCOVER_") || starts(operation, "OPERATION_ASSOCIATION_") ||
            (starts(operation, "OPERATION_READ_") && !passThrough))
            pairs.emplace_back(pair[0], operation);
    }
    return pairs;
}

// Works like SdSeps for any type string.
std::vector<SdDevicePtr> SdChildren(const SdDevicePtr& device, const char* type) {
    std::vector<SdDevicePtr> out;
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it)
        if ((*it)->GetAttribute(SdQM::ATTR_NAME_TYPE) == type)
            out.push_back(*it);
    return out;
}

// What a re-enumeration placed: per enclosure serial (and "controller") its
// processors with their model names and versions and, below each, its
// backplanes; `objects` gets every enclosure and processor by unique id,
// `backplanes` the backplanes' unique ids.
std::map<std::string, std::string> SdLayout(const SdDevicePtr& controller,
                                            std::map<std::string, Core::Device*>& objects,
                                            std::vector<std::string>& backplanes) {
    std::map<std::string, std::string> layout;
    // Builds text such as "SEP 26 Mosvik Q7 Enclosure Processor [(1) 2.10] backplane 26:0"; a
    // parent without processors gives "".
    const auto describe = [&](const SdDevicePtr& parent) {
        std::string text;
        for (const SdDevicePtr& sep : SdSeps(parent)) {
            text += "SEP " + SdAttr(*sep, SdSP::ATTR_NAME_DEVICE_NUMBER) + " " +
                    SdAttr(*sep, SdSP::ATTR_NAME_MARKETING_NAME) + " [" +
                    SdAttr(*sep, SdSP::ATTR_NAME_SEP_VERSION) + "]";
            // Keyed by unique id, so the maps from two runs line up object by object.
            objects[sep->GetUniqueId()] = sep.get();
            for (const SdDevicePtr& plane : SdChildren(
                     sep, Interface::ZivozudIzo::UBMBackplane::ATTR_VALUE_TYPE_UBM_BACKPLANE)) {
                text += " backplane " + static_cast<Schema::UBMBackplane&>(*plane).GetIdentity();
                backplanes.push_back(plane->GetUniqueId());
            }
        }
        return text;
    };
    layout["controller"] = describe(controller);
    for (const SdDevicePtr& enclosure :
         SdChildren(controller, SdSE::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE)) {
        // Enclosures are keyed by serial; two enclosures with the same serial would share one
        // entry.
        layout[SdAttr(*enclosure, SdSE::ATTR_NAME_SERIAL_NUMBER)] = describe(enclosure);
        objects[enclosure->GetUniqueId()] = enclosure.get();
    }
    return layout;
}

// The fixture holds a processor in each enclosure (the internal one with a
// UBM backplane behind it) and one of the controller's own. With the host's
// pairs the enclosures' processors appear with model names and component
// versions; with every discovery pair the controller's processor and the
// backplane appear too, and a second re-enumeration keeps every object.
TEST(SepDiscoveryOnMachine, ReenumerationsPlaceProcessorsAndBackplanes) {
    // Loads the fixture file unchanged, unlike the fixture class's rewritten copies.
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/enclosure-cages-expanders.json");
    CommandCache::ResetForTesting();
    OperationListsTest::KeptOperationLists kept;
    kept.Keep<Schema::ModRoot>();
    kept.Keep<Schema::Server>();
    kept.Keep<Schema::ArrayController>();
    kept.Keep<Schema::HostBusAdapter>();
    kept.Keep<Schema::StorageEnclosure>();
    kept.Keep<Schema::DriveCage>();
    kept.Keep<Schema::Expander>();
    kept.Keep<Schema::PhysicalDrive>();
    kept.Keep<Schema::TapeDrive>();
    kept.Keep<Schema::SEP>();
    // Stops early if optional discoveries are still on, since the first layout expects no
    // controller processor and no backplane.
    ASSERT_EQ(std::vector<std::string>{}, OperationListsTest::EnabledOptionalDiscoveries())
        << "an earlier test left these discoveries on";
    // Only the host pairs are enabled for the first reenumeration.
    for (const auto& pair : SdHostPairs())
        Core::EnableOperation(pair.first, pair.second);
    SdDevicePtr root = Schema::ModRoot::Create();
    Core::Device::ReenumeratePredicate full;

    root->Reenumerate(full);
    std::vector<SdDevicePtr> controllers = SdChildren(root, SdAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
    ASSERT_EQ(1u, controllers.size());
    std::map<std::string, Core::Device*> objects;
    std::vector<std::string> backplanes;
    // With the host pairs alone, the controller's own processor and the backplane are missing,
    // while both enclosures' processors carry names and versions.
    const std::map<std::string, std::string> hostLayout = {
        {"controller", ""},
        {"SN-INT-0001", "SEP 26 Mosvik Q7 Enclosure Processor [(1) 2.10]"},
        {"SN-EXT-0002", "SEP 27 Tarnwick X41 Enclosure Processor [(1) 2.01]"}};
    EXPECT_EQ(hostLayout, SdLayout(controllers[0], objects, backplanes));
    for (const SdDevicePtr& enclosure :
         SdChildren(controllers[0], SdSE::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE)) {
        for (const SdDevicePtr& sep : SdSeps(enclosure)) {
            SCOPED_TRACE(SdAttr(*sep, SdSP::ATTR_NAME_DEVICE_NUMBER));
            // Processor 26 is treated as the internal enclosure's one.
            const bool internal = SdAttr(*sep, SdSP::ATTR_NAME_DEVICE_NUMBER) == "26";
            EXPECT_EQ(internal ? "(1) 3.01, (2) 3.02" : "-",
                      SdAttr(*sep, SdSP::ATTR_NAME_POWER_SUPPLY_VERSION));
            EXPECT_EQ(internal ? "-" : "(1) 1.05",
                      SdAttr(*sep, SdSP::ATTR_NAME_FAN_MODULE_1_VERSION));
            EXPECT_EQ(internal ? SdSP::ATTR_VALUE_SEP_HAS_UBM_BACKPLANE_TRUE
                               : SdSP::ATTR_VALUE_SEP_HAS_UBM_BACKPLANE_FALSE,
                      SdAttr(*sep, SdSP::ATTR_NAME_SEP_HAS_UBM_BACKPLANE));
        }
    }

    // Enabling the pairs the binding leaves off lets the next reenumerations place the
    // controller's processor and the backplane.
    for (const auto& pair : OperationListsTest::kBindingLeftOffDiscoveryPairs)
        Core::EnableOperation(pair[0], pair[1]);
    std::map<std::string, Core::Device*> first;
    std::vector<std::string> firstBackplanes;
    // Two passes: the first is compared with the host-only run, the second with the first pass.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        root->Reenumerate(full);
        controllers = SdChildren(root, SdAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        ASSERT_EQ(1u, controllers.size());
        std::map<std::string, Core::Device*> all;
        std::vector<std::string> planes;
        const std::map<std::string, std::string> everyLayout = {
            {"controller", "SEP 28 Kelvar A Storage Module [-]"},
            {"SN-INT-0001", "SEP 26 Mosvik Q7 Enclosure Processor [(1) 2.10] backplane 26:0"},
            {"SN-EXT-0002", "SEP 27 Tarnwick X41 Enclosure Processor [(1) 2.01]"}};
        EXPECT_EQ(everyLayout, SdLayout(controllers[0], all, planes));
        if (pass == 0) {
            first = all;
            firstBackplanes = planes;
            // The processors the host's pairs placed are kept as well.
            for (const auto& placed : objects)
                EXPECT_EQ(placed.second, all[placed.first]) << placed.first;
            // The backplane carries its record from the processor's answer.
            const SdDevicePtr internal =
                SdChildren(controllers[0], SdSE::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE).at(0);
            const std::vector<SdDevicePtr> below =
                SdChildren(SdSeps(internal).at(0),
                           Interface::ZivozudIzo::UBMBackplane::ATTR_VALUE_TYPE_UBM_BACKPLANE);
            ASSERT_EQ(1u, below.size());
            EXPECT_EQ(
                "51105",
                SdAttr(*below[0], Interface::ZivozudIzo::UBMBackplane::ATTR_NAME_PCI_VENDOR_ID));
            // The product id is padded with spaces to 40 characters.
            EXPECT_EQ("QJ-UBM-BP8" + std::string(30, ' '),
                      SdAttr(*below[0], Interface::ZivozudIzo::UBMBackplane::ATTR_NAME_PRODUCT_ID));
        } else {
            // The pointer maps match, so the second reenumeration replaced no object.
            EXPECT_EQ(first, all);
            // A backplane found again is put in under the same key.
            EXPECT_EQ(firstBackplanes, planes);
        }
    }
    // Done here because a plain test has no TearDown.
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}


} // namespace
