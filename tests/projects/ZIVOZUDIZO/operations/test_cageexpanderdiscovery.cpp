// Drive cages below storage enclosures (one per path to the enclosure) and
// expanders below controllers and enclosures, and the whole path from a
// controller to the drives of its boxes over re-enumerations.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/discoverdrivecage.h"
#include "projects/ZIVOZUDIZO/operations/discoverexpander.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/drivecage.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "tests/projects/ZIVOZUDIZO/operations/bmicanswerio.h"

#include "projects/ZIVOZUDIZO/operations/discoverarraycontroller.h"
#include "projects/ZIVOZUDIZO/operations/discoverstorageenclosure.h"
#include "projects/ZIVOZUDIZO/operations/registerdeviceoperations.h"
#include "sim/Machine.h"
#include "tests/projects/ZIVOZUDIZO/operations/operationliststestsupport.h"

namespace {

using CxDevicePtr = Common::shared_ptr<Core::Device>;
namespace CxAC = Interface::ZivozudIzo::ArrayController;
namespace CxSE = Interface::ZivozudIzo::StorageEnclosure;
namespace CxDC = Interface::ZivozudIzo::DriveCage;
namespace CxEX = Interface::ZivozudIzo::Expander;
namespace CxPD = Interface::ZivozudIzo::PhysicalDrive;
namespace CxQM = Interface::QUORMod;

// Returns the attribute, or "-" when it is absent, so an expectation can tell a missing attribute
// from an empty one.
std::string CxAttr(const Core::AttributeSource& d, const std::string& name) {
    return d.HasAttribute(name) ? d.GetAttribute(name) : "-";
}

void CxSet(Core::Device& d, const std::string& name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(d, name, value);
}

// Returns the children of device whose type attribute equals type, in child order; the
// expectations below rely on that order.
std::vector<CxDevicePtr> CxChildren(const CxDevicePtr& device, const char* type) {
    std::vector<CxDevicePtr> out;
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it)
        if ((*it)->GetAttribute(CxQM::ATTR_NAME_TYPE) == type)
            out.push_back(*it);
    return out;
}

// Creates the operation through its creator, gives it a new context, and performs it on the
// device, returning that result.
template <class Op> Core::OperationReturn CxRun(const CxDevicePtr& device) {
    Common::shared_ptr<Core::DeviceOperation> op = DeviceOperationCreator<Op>().Create();
    op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
    return device->PerformOperation(op);
}

// ---- drive cages, against recorded controller answers ----------------------

class CageDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh cache means no read kept by an earlier test is answered in place of io; io's
        // default answer becomes one zero byte.
        CommandCache::ResetForTesting();
        io.answer.assign(1, 0);
    }
    void TearDown() override { CommandCache::ResetForTesting(); }

    // A controller of `maxDrives` drives with one enclosure reached through
    // the given (box, cage) pairs.
    CxDevicePtr Enclosure(std::uint16_t maxDrives,
                          const std::vector<std::pair<unsigned, unsigned>>& pairs) {
        // Each call replaces the controller field with a new controller under root, so a second
        // call in one test leaves the first controller in the tree. The pairs are set on the
        // enclosure before it is published.
        controller = CxDevicePtr(new Schema::ArrayController(
            BmicAnswer::ControllerAddress("PCI\\CAGE0"), 32, maxDrives, "K"));
        root->AddDevice(controller);
        CxDevicePtr enclosure(new Schema::StorageEnclosure(1, "SN-C", "SN-C10"));
        for (const auto& pair : pairs)
            static_cast<Schema::StorageEnclosure&>(*enclosure)
                .AddPortBoxPair(
                    Schema::StorageEnclosure::PortBoxPair(static_cast<unsigned char>(pair.first),
                                                          static_cast<unsigned char>(pair.second)));
        Core::DevicePublisher::PublishDevice(*controller, enclosure);
        return enclosure;
    }
    void Box(std::uint32_t word, const std::vector<std::uint8_t>& bytes) {
        // Registers io's answer to opcode 0x65 for this request word.
        io.answers[{0x65, word}] = bytes;
    }

    BmicAnswer::AnswerDeviceIo io;
    CxDevicePtr root = Schema::ModRoot::Create();
    CxDevicePtr controller;
};

std::vector<std::uint8_t> CxBoxRecord(const std::string& vendor, const std::string& product,
                                      const std::string& revision, std::uint8_t bays,
                                      const std::string& port) {
    // Lays out a 1537-byte box record: vendor at 8, product at 16, revision at 32, port text at
    // 214, bay count at 266 and a 1 at 36. The short drive map from 216 is left empty for the
    // caller.
    std::vector<std::uint8_t> b(1537, 0);
    std::memcpy(&b[8], vendor.data(), vendor.size());
    std::memcpy(&b[16], product.data(), product.size());
    std::memcpy(&b[32], revision.data(), revision.size());
    b[36] = 1;
    b[266] = bays;
    std::memcpy(&b[214], port.data(), port.size());
    return b;
}

TEST_F(CageDiscovery, OneCagePerPathWithTheBoxIdentityAndDrives) {
    const CxDevicePtr enclosure = Enclosure(128, {{1, 0}, {3, 0}});
    std::vector<std::uint8_t> first = CxBoxRecord("QJENCL", "TARN-X12", "QJ20", 12, "1E");
    // Byte 216 holds drives 0 to 7 from the lowest bit, so 0x0A sets drives 1 and 3. Byte 217
    // holds drives 8 to 15, so 0x01 is drive 8.
    first[216] = 0x0A; // drives 1 and 3
    // The empty vendor and revision come out as absent attributes, shown as "-" below.
    std::vector<std::uint8_t> second = CxBoxRecord("", "TARN-X12", "", 12, "2E");
    second[217] = 0x01; // drive 8
    Box(1, first);
    Box(3, second);
    EXPECT_TRUE(CxRun<Operations::DiscoverDriveCage>(enclosure).IsSuccess());

    const std::vector<CxDevicePtr> cages = CxChildren(enclosure, CxDC::ATTR_VALUE_TYPE_DRIVE_CAGE);
    ASSERT_EQ(2u, cages.size());
    struct Expected {
        unsigned box;
        std::string port, vendor, revision;
        std::vector<unsigned> drives;
    } expected[] = {{1, "1E", "QJENCL", "QJ20", {1, 3}}, {3, "2E", "-", "-", {8}}};
    // The cages come in the order of the enclosure's pairs.
    for (std::size_t i = 0; i < cages.size(); ++i) {
        SCOPED_TRACE(i);
        auto& cage = static_cast<Schema::DriveCage&>(*cages[i]);
        EXPECT_EQ(expected[i].box, cage.GetBox());
        EXPECT_EQ(0u, cage.GetCageIndex());
        EXPECT_EQ(expected[i].port, CxAttr(cage, CxDC::ATTR_NAME_PORT));
        EXPECT_EQ(expected[i].vendor, CxAttr(cage, CxDC::ATTR_NAME_VENDOR_ID));
        EXPECT_EQ("TARN-X12", CxAttr(cage, CxDC::ATTR_NAME_PRODUCT_ID));
        EXPECT_EQ(expected[i].revision, CxAttr(cage, CxDC::ATTR_NAME_FIRMWARE_REVISION));
        EXPECT_EQ("12", CxAttr(cage, CxDC::ATTR_NAME_DRIVE_BAYS));
        EXPECT_EQ(CxDC::ATTR_VALUE_STATUS_OK, CxAttr(cage, CxDC::ATTR_NAME_STATUS));
        std::vector<unsigned> drives;
        for (unsigned n = 0; n < 128; ++n)
            if (cage.GetDriveMap().IsSet(n))
                drives.push_back(n);
        EXPECT_EQ(expected[i].drives, drives);
    }
    // The request word is cage × 256 + box.
    std::vector<unsigned> words;
    // The word is read big-endian from CDB bytes 4 and 5, and the opcode from byte 6. Both pairs
    // use cage 0, so the words are just boxes 1 and 3.
    for (const auto& cdb : io.cdbs)
        if (cdb.size() > 6 && cdb[6] == 0x65)
            words.push_back(static_cast<unsigned>(cdb[4] << 8 | cdb[5]));
    EXPECT_EQ((std::vector<unsigned>{1, 3}), words);

    // Found again, the cages are the same devices.
    EXPECT_TRUE(CxRun<Operations::DiscoverDriveCage>(enclosure).IsSuccess());
    // Comparing shared pointers compares identity, so the second discovery reused both cage
    // objects rather than adding or replacing them.
    EXPECT_EQ(cages, CxChildren(enclosure, CxDC::ATTR_VALUE_TYPE_DRIVE_CAGE));
}

// Above 128 drives the map is (count + 7) / 8 bytes where the field at 405
// says; a long connector name, when the controller has them, names the port.
TEST_F(CageDiscovery, WideMapAndLongPortName) {
    // Pair (2, 1) is box 2 and cage 1, so the box is read with word 1 × 256 + 2 = 0x0102.
    const CxDevicePtr enclosure = Enclosure(256, {{2, 1}});
    CxSet(*controller, CxAC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED,
          CxAC::ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE);
    std::vector<std::uint8_t> box = CxBoxRecord("QJENCL", "TARN-W", "QJ30", 24, "3E");
    // The offset at 405 and 406 is little-endian: 0x0600 = 1536. 256 drives need (256 + 7) / 8 =
    // 32 bytes, ending at 1567, past the 1537-byte record.
    box[405] = 0x00;
    box[406] = 0x06; // the map at 1536 runs past the record: the answer grows
    box.resize(1536 + 32, 0);
    // The length at 412 and 413 becomes 1568 (0x20, 0x06), which covers the whole grown map.
    box[412] = static_cast<std::uint8_t>(box.size() & 0xFF);
    box[413] = static_cast<std::uint8_t>(box.size() >> 8);
    box[1536] = 0x01;      // drive 0
    box[1536 + 31] = 0x80; // drive 255
    box[216] = 0xFF;       // the short map is not read
    box[425] = 1;
    // With long names supported on the controller, this space-padded 8-byte name at 1218 becomes
    // the port, trimmed to CN-B1.
    std::memcpy(&box[1218], " CN-B1  ", 8);
    Box(0x0102, box);
    EXPECT_TRUE(CxRun<Operations::DiscoverDriveCage>(enclosure).IsSuccess());
    const std::vector<CxDevicePtr> cages = CxChildren(enclosure, CxDC::ATTR_VALUE_TYPE_DRIVE_CAGE);
    ASSERT_EQ(1u, cages.size());
    auto& cage = static_cast<Schema::DriveCage&>(*cages[0]);
    EXPECT_EQ(32u, cage.GetDriveMap().GetSize());
    std::vector<unsigned> drives;
    for (unsigned n = 0; n < 256; ++n)
        if (cage.GetDriveMap().IsSet(n))
            drives.push_back(n);
    EXPECT_EQ((std::vector<unsigned>{0, 255}), drives);
    EXPECT_EQ("CN-B1", CxAttr(cage, CxDC::ATTR_NAME_PORT));
    EXPECT_EQ(1u, cage.GetCageIndex());
}

TEST_F(CageDiscovery, NoPairsOrFailedReadsGiveNoCageAndStillSucceed) {
    const CxDevicePtr bare = Enclosure(128, {});
    // An enclosure without pairs reads no box; both this run and the failed read below still
    // succeed, with no cage.
    EXPECT_TRUE(CxRun<Operations::DiscoverDriveCage>(bare).IsSuccess());
    EXPECT_TRUE(CxChildren(bare, CxDC::ATTR_VALUE_TYPE_DRIVE_CAGE).empty());

    const CxDevicePtr unreadable = Enclosure(128, {{1, 0}});
    // With io failing, the box read for pair (1, 0) gets no answer, so no cage is made.
    io.fail = true;
    EXPECT_TRUE(CxRun<Operations::DiscoverDriveCage>(unreadable).IsSuccess());
    EXPECT_TRUE(CxChildren(unreadable, CxDC::ATTR_VALUE_TYPE_DRIVE_CAGE).empty());
}

// ---- the expander filter ----------------------------------------------------

TEST(ExpanderDiscoveryFilter, ControllersAndEnclosuresWithABoxIndex) {
    // Expander discovery is offered on controllers and on enclosures that carry a box index. An
    // enclosure without one and a drive cage are not applicable; an available verdict carries no
    // reason, hence "-".
    Operations::DiscoverExpander op;
    CxDevicePtr root = Schema::ModRoot::Create();
    CxDevicePtr controller(
        new Schema::ArrayController(BmicAnswer::ControllerAddress("PCI\\F"), 32, 128, "K"));
    root->AddDevice(controller);
    CxDevicePtr throughController(new Schema::StorageEnclosure(1, "S", "S10"));
    CxDevicePtr withoutIndex(new Schema::StorageEnclosure(1, "T", "T"));
    throughController->SetAttribute(Core::Attribute(
        CxSE::ATTR_NAME_BOX_INDEX, Core::AttributeValue(static_cast<unsigned char>(1))));
    Core::DevicePublisher::PublishDevice(*controller, throughController);
    Core::DevicePublisher::PublishDevice(*controller, withoutIndex);
    const CxDevicePtr cage(new Schema::DriveCage(1, 0, "1E", PhysicalDriveMap()));
    Core::DevicePublisher::PublishDevice(*throughController, cage);

    struct Case {
        const char* what;
        CxDevicePtr device;
        bool available;
    } cases[] = {{"controller", controller, true},
                 {"enclosure with a box index", throughController, true},
                 {"enclosure without one", withoutIndex, false},
                 {"drive cage", cage, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Core::FilterReturn result = op.pFilterImpl()->Evaluate(c.device);
        EXPECT_EQ(c.available, result.IsAvailable());
        EXPECT_EQ(c.available ? "-" : CxQM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE,
                  CxAttr(result, CxQM::ATTR_NAME_UNAVAILABLE_REASON));
    }
}


// ---- expanders and the whole path, on a simulated machine -------------------

const char* const kCxFixture = "/machines/enclosure-cages-expanders.json";

std::string CxFixtureText() {
    // Reads the whole machine file at CP_TEST_FIXTURES plus kCxFixture into one string.
    std::ifstream in(std::string(CP_TEST_FIXTURES) + kCxFixture);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One expander device entry of the machine file.
std::string CxExpander(unsigned number, unsigned boxIndex, const std::string& connector,
                       unsigned box, const std::string& moreFields = "") {
    char lun[17];
    // The LUN address puts the number in hex, so 22 gives 0000000000001601; 16 characters plus the
    // terminator fill the buffer.
    std::snprintf(lun, sizeof lun, "000000000000%02X01", number);
    char wwid[17];
    // The WWID puts the number in decimal, so 22 gives 50000C7A10000A22, the value expected
    // further down.
    std::snprintf(wwid, sizeof wwid, "50000C7A10000A%02u", number);
    // The box index is the byte at 1220 of the identify answer. moreFields is appended inside the
    // same fields list, so it must begin with a comma.
    return std::string("{\"lunAddress\": \"") + lun +
           "\", \"reportDeviceType\": 5, \"inquiry\": {\"vendor\": \"QJEXPNDR\", \"product\": "
           "\"QJ-SAS-EXP-48\", \"revision\": \"QJ07\", \"deviceType\": 13}, "
           "\"identifyPhysical\": {\"model\": \"QJEXPNDRQJ-SAS-EXP-48\", \"serial\": "
           "\"EXPSER-" +
           std::to_string(number) + "\", \"connector\": \"" + connector +
           "\", \"box\": " + std::to_string(box) + ", \"wwid\": \"" + wwid +
           "\", \"fields\": [{\"at\": 1220, \"u8\": " + std::to_string(boxIndex) + "}" +
           moreFields + "]}}";
}

class ExpanderDiscovery : public ::testing::Test {
protected:
    void TearDown() override {
        // Both the cache and the loaded machine are global, so each test drops them.
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }

    // The fixture with its devices (and, when given, the controller's
    // check-condition faults) replaced, written into the test's folder;
    // the controller and an enclosure at box index `boxIndex` below it.
    void Load(const std::vector<std::string>& expanders, const std::string& faults = "",
              unsigned boxIndex = 1) {
        std::string text = CxFixtureText();
        std::string devices = "[";
        for (const std::string& e : expanders)
            devices += (devices.size() > 1 ? ", " : "") + e;
        devices += "]";
        // The fixture's device list, up to its closing bracket.
        const std::size_t at = text.find('[', text.rfind("\"devices\": ["));
        std::size_t end = at;
        for (int depth = 0; end < text.size(); ++end) {
            depth += text[end] == '[' ? 1 : text[end] == ']' ? -1 : 0;
            if (depth == 0)
                break;
        }
        text.replace(at, end + 1 - at, devices);
        if (!faults.empty()) {
            // Faults, when given, go in as a new key just before the first boxes list.
            const std::string anchor = "\"boxes\": [";
            text.replace(text.find(anchor), anchor.size(),
                         "\"faults\": {\"checkCondition\": [" + faults + "]}, " + anchor);
        }
        const char* folder = std::getenv("TMPDIR");
        // The edited file goes to TMPDIR, or to the working folder when TMPDIR is unset, and is
        // loaded from there.
        const std::string path = std::string(folder ? folder : ".") + "/cx-machine.json";
        std::ofstream(path) << text;
        sim::Machine::load(path);
        // Each Load builds a new root and a fresh cache, so a second Load in one test discards the
        // earlier controller and enclosure.
        CommandCache::ResetForTesting();
        root = Schema::ModRoot::Create();
        ASSERT_TRUE(CxRun<Operations::DiscoverArrayController>(root).IsSuccess());
        ASSERT_NE(root->ChildrenBegin(), root->ChildrenEnd());
        controller = *root->ChildrenBegin();
        // The enclosure is published directly with the chosen box index, without running enclosure
        // discovery.
        enclosure = CxDevicePtr(new Schema::StorageEnclosure(2, "SN-X", "SN-X10"));
        enclosure->SetAttribute(Core::Attribute(
            CxSE::ATTR_NAME_BOX_INDEX, Core::AttributeValue(static_cast<unsigned char>(boxIndex))));
        Core::DevicePublisher::PublishDevice(*controller, enclosure);
    }
    static std::vector<std::string> Numbers(const CxDevicePtr& parent) {
        // Returns the device numbers of the expanders below parent, in child order.
        std::vector<std::string> out;
        for (const CxDevicePtr& e : CxChildren(parent, CxEX::ATTR_VALUE_TYPE_EXPANDER))
            out.push_back(CxAttr(*e, CxEX::ATTR_NAME_DEVICE_NUMBER));
        return out;
    }

    CxDevicePtr root, controller, enclosure;
};

// The fixture's box 1 lists expanders 22 and 24; box 0 lists none.
TEST_F(ExpanderDiscovery, EachVisitTakesItsOwnExpanders) {
    Load({CxExpander(20, 255, "1I", 255), CxExpander(21, 0, "1I", 1), CxExpander(22, 7, "1E", 2),
          CxExpander(23, 1, "1E", 2), CxExpander(24, 255, "2E", 2)});
    // Only 20 and 24, the two whose box-index byte is 255, land under the controller; 21 (index
    // 0), 22 (index 7) and 23 (index 1) do not.
    EXPECT_TRUE(CxRun<Operations::DiscoverExpander>(controller).IsSuccess());
    EXPECT_EQ((std::vector<std::string>{"20", "24"}), Numbers(controller));
    // Listed expanders are the box's whatever their own box index says; one
    // that names the box but is not listed is not.
    EXPECT_TRUE(CxRun<Operations::DiscoverExpander>(enclosure).IsSuccess());
    EXPECT_EQ((std::vector<std::string>{"22", "24"}), Numbers(enclosure));

    // Identity: vendor and product are the two parts of the model field.
    const CxDevicePtr e = CxChildren(enclosure, CxEX::ATTR_VALUE_TYPE_EXPANDER).at(0);
    ASSERT_EQ("22", CxAttr(*e, CxEX::ATTR_NAME_DEVICE_NUMBER));
    EXPECT_EQ("QJEXPNDR", CxAttr(*e, CxEX::ATTR_NAME_VENDOR_ID));
    EXPECT_EQ("QJ-SAS-EXP-48", CxAttr(*e, CxEX::ATTR_NAME_PRODUCT_ID));
    EXPECT_EQ("QJ07", CxAttr(*e, CxEX::ATTR_NAME_FIRMWARE_REVISION));
    EXPECT_EQ("50000C7A10000A22", CxAttr(*e, CxEX::ATTR_NAME_WWID));
    EXPECT_EQ("1E", CxAttr(*e, CxEX::ATTR_NAME_PORT));
    EXPECT_EQ("2", CxAttr(*e, CxEX::ATTR_NAME_BOX));
    // The expander's id is built from the controller's id and its own number, not from the
    // enclosure's serial.
    EXPECT_EQ(std::string::npos, e->GetUniqueId().find("SN-X"));
    EXPECT_EQ(0u, e->GetUniqueId().find(controller->GetUniqueId() + ",E:22"));

    // An expander the box does not list is not even identified: its failing
    // identify does not reach the visit.
    Load({CxExpander(22, 7, "1E", 2), CxExpander(23, 1, "1E", 2)},
         "{\"cdb\": \"26001700000015\", \"senseKey\": 5, \"asc\": 36}");
    // The enclosure visit still succeeds with 22 alone. The controller visit, which does identify
    // 23, returns the failure.
    EXPECT_TRUE(CxRun<Operations::DiscoverExpander>(enclosure).IsSuccess());
    EXPECT_EQ((std::vector<std::string>{"22"}), Numbers(enclosure));
    EXPECT_FALSE(CxRun<Operations::DiscoverExpander>(controller).IsSuccess());
}

// Without a list, or when the box cannot be read, the expanders that name
// the enclosure's box index are its own.
TEST_F(ExpanderDiscovery, WithoutAListTheBoxIndexSelects) {
    const std::vector<std::string> expanders = {
        CxExpander(20, 255, "1I", 255), CxExpander(21, 0, "1I", 1), CxExpander(23, 0, "2I", 1)};
    // Box index 0 names box 0, which lists no expanders, so the index byte selects: 21 and 23
    // carry 0, while 20 carries 255.
    Load(expanders, "", 0);
    EXPECT_TRUE(CxRun<Operations::DiscoverExpander>(enclosure).IsSuccess());
    EXPECT_EQ((std::vector<std::string>{"21", "23"}), Numbers(enclosure));

    Load({CxExpander(21, 1, "1I", 1), CxExpander(22, 0, "1E", 2)},
         "{\"cdb\": \"26000000000165\", \"senseKey\": 5, \"asc\": 36}", 1);
    EXPECT_TRUE(CxRun<Operations::DiscoverExpander>(enclosure).IsSuccess());
    EXPECT_EQ((std::vector<std::string>{"21"}), Numbers(enclosure));
}

TEST_F(ExpanderDiscovery, PortAndBoxTexts) {
    Load(
        {CxExpander(20, 255, "??", 0), CxExpander(21, 255, "2E", 255),
         CxExpander(24, 255, "3E", 4,
                    ", {\"at\": 1736, \"u8\": 2}, {\"at\": 1738, \"u8\": 1}, {\"at\": 1741, "
                    "\"text\": \"4E\"}, {\"at\": 1756, \"u8\": 6}, {\"at\": 1959, \"text\": "
                    "\" CN-4   \"}"),
         CxExpander(25, 255, "5E", 5, ", {\"at\": 1736, \"u8\": 255}, {\"at\": 1738, \"u8\": 9}")});
    // Multi-path support is switched on before the first visit.
    CxSet(*controller, CxAC::ATTR_NAME_MULTI_PATH_SUPPORTED,
          CxAC::ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE);
    EXPECT_TRUE(CxRun<Operations::DiscoverExpander>(controller).IsSuccess());
    std::map<std::string, std::vector<std::string>> seen;
    for (const CxDevicePtr& e : CxChildren(controller, CxEX::ATTR_VALUE_TYPE_EXPANDER))
        seen[CxAttr(*e, CxEX::ATTR_NAME_DEVICE_NUMBER)] = {
            CxAttr(*e, CxEX::ATTR_NAME_PORT), CxAttr(*e, CxEX::ATTR_NAME_BOX),
            CxAttr(*e, CxEX::ATTR_NAME_ACTIVE_PATH_PORT),
            CxAttr(*e, CxEX::ATTR_NAME_ACTIVE_PATH_BOX)};
    // Path 9 names no path: the short name, and no active path.
    const std::map<std::string, std::vector<std::string>> shortNames = {
        {"20", {CxEX::ATTR_VALUE_PORT_UNKNOWN, "-", "-", "-"}},
        {"21", {"2E", "-", "-", "-"}},
        {"24", {"3E", "4", "4E", "6"}},
        {"25", {"5E", "5", "-", "-"}}};
    EXPECT_EQ(shortNames, seen);

    // With long names, the path in use names the port and the active path.
    CxSet(*controller, CxAC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED,
          CxAC::ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE);
    EXPECT_TRUE(CxRun<Operations::DiscoverExpander>(controller).IsSuccess());
    for (const CxDevicePtr& e : CxChildren(controller, CxEX::ATTR_VALUE_TYPE_EXPANDER)) {
        // Only 24 has a long name, so only its texts change; the spaces around CN-4 are trimmed.
        if (CxAttr(*e, CxEX::ATTR_NAME_DEVICE_NUMBER) != "24")
            continue;
        EXPECT_EQ("CN-4", CxAttr(*e, CxEX::ATTR_NAME_PORT));
        EXPECT_EQ("CN-4", CxAttr(*e, CxEX::ATTR_NAME_ACTIVE_PATH_PORT));
    }
}

// The first expander that cannot be identified ends the walk with its
// failure: the ones before it are placed, the ones after it not asked.
TEST_F(ExpanderDiscovery, FirstFailedIdentifyEndsTheWalk) {
    Load({CxExpander(20, 255, "1I", 255), CxExpander(21, 255, "2I", 255),
          CxExpander(22, 255, "3I", 255)},
         "{\"cdb\": \"26001500000015\", \"senseKey\": 5, \"asc\": 36}");
    const Core::OperationReturn result = CxRun<Operations::DiscoverExpander>(controller);
    EXPECT_FALSE(result.IsSuccess());
    // Only 20 was placed: the walk stopped at the failing identify, and 22 was never asked.
    EXPECT_EQ((std::vector<std::string>{"20"}), Numbers(controller));
}

// A controller with an internal enclosure and a dual-domain external one
// (one serial at box indexes 1 and 2): a re-enumeration gives the
// enclosures with their paths, a cage per path, the expanders and the cage
// drives; a second one keeps every object.
TEST(CageExpanderDiscoveryOnMachine, ReenumerationKeepsTheWholePath) {
    // Loads the unedited machine file. Expander discovery is optional: after checking that no
    // earlier test left such discoveries on, it is enabled for controllers and enclosures, whose
    // operation lists kept covers.
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + kCxFixture);
    CommandCache::ResetForTesting();
    OperationListsTest::KeptOperationLists kept;
    kept.Keep<Schema::ArrayController>();
    kept.Keep<Schema::StorageEnclosure>();
    ASSERT_EQ(std::vector<std::string>{}, OperationListsTest::EnabledOptionalDiscoveries())
        << "an earlier test left these discoveries on";
    Core::EnableOperation(CxAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
                          CxAC::OPERATION_DISCOVER_EXPANDERS);
    // Enclosures are enabled under the same operation name, taken from the controller's
    // vocabulary.
    Core::EnableOperation(CxSE::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE,
                          CxAC::OPERATION_DISCOVER_EXPANDERS);
    CxDevicePtr root = Schema::ModRoot::Create();
    // Each pass re-enumerates the whole tree from root with a default predicate.
    Core::Device::ReenumeratePredicate full;
    std::map<std::string, Core::Device*> first;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        root->Reenumerate(full);
        const std::vector<CxDevicePtr> controllers =
            CxChildren(root, CxAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        ASSERT_EQ(1u, controllers.size());
        const CxDevicePtr controller = controllers[0];
        const std::vector<CxDevicePtr> enclosures =
            CxChildren(controller, CxSE::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE);
        ASSERT_EQ(2u, enclosures.size());

        // all maps every unique id found to its object's address.
        std::map<std::string, Core::Device*> all;
        // Each enclosure is summarised as its port-box pairs, its box index, its cages with their
        // drive numbers, and its expanders. The summary is keyed by serial, so the enclosure order
        // does not matter.
        std::map<std::string, std::string> layout; // enclosure serial -> what is below it
        for (const CxDevicePtr& enclosure : enclosures) {
            auto& e = static_cast<Schema::StorageEnclosure&>(*enclosure);
            std::string text;
            for (const auto& pair : e.GetPortBoxPairs())
                text += "(" + std::to_string(pair.first) + "," + std::to_string(pair.second) + ")";
            text += " index " + CxAttr(e, CxSE::ATTR_NAME_BOX_INDEX);
            for (const CxDevicePtr& cage :
                 CxChildren(enclosure, CxDC::ATTR_VALUE_TYPE_DRIVE_CAGE)) {
                text += " cage " + CxAttr(*cage, CxDC::ATTR_NAME_PORT) + ":";
                for (const CxDevicePtr& drive :
                     CxChildren(cage, CxPD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE)) {
                    text += " " + CxAttr(*drive, CxPD::ATTR_NAME_DEVICE_NUMBER);
                    all[drive->GetUniqueId()] = drive.get();
                }
                all[cage->GetUniqueId()] = cage.get();
            }
            for (const CxDevicePtr& expander :
                 CxChildren(enclosure, CxEX::ATTR_VALUE_TYPE_EXPANDER)) {
                text += " expander " + CxAttr(*expander, CxEX::ATTR_NAME_DEVICE_NUMBER);
                all[expander->GetUniqueId()] = expander.get();
            }
            layout[CxAttr(e, CxSE::ATTR_NAME_SERIAL_NUMBER)] = text;
            all[enclosure->GetUniqueId()] = enclosure.get();
        }
        // The external enclosure shares one serial across box indexes 1 and 2, seen as two pairs
        // and index 2, with a cage per path: 1E with drive 3, and 2E with none.
        EXPECT_EQ((std::map<std::string, std::string>{
                      {"SN-INT-0001", "(0,0) index 0 cage 1I: 1 2 expander 21"},
                      {"SN-EXT-0002", "(1,0)(2,0) index 2 cage 1E: 3 cage 2E: expander 22"}}),
                  layout);
        std::vector<std::string> direct;
        for (const CxDevicePtr& d : CxChildren(controller, CxEX::ATTR_VALUE_TYPE_EXPANDER))
            direct.push_back("expander " + CxAttr(*d, CxEX::ATTR_NAME_DEVICE_NUMBER));
        for (const CxDevicePtr& d : CxChildren(controller, CxPD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE))
            direct.push_back("drive " + CxAttr(*d, CxPD::ATTR_NAME_DEVICE_NUMBER));
        // Expander 20 and drive 0 sit directly under the controller, outside any enclosure.
        EXPECT_EQ((std::vector<std::string>{"expander 20", "drive 0"}), direct);

        // The second pass must map each id to the same address as the first, showing that
        // re-enumeration kept every object rather than rebuilding it.
        if (pass == 0)
            first = all;
        else
            EXPECT_EQ(first, all);
    }
    // A plain test has no TearDown, so it drops the cache and the machine itself.
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}


} // namespace
