/*
 * Exercises physical drive discovery against scripted and simulated controllers. Helpers build
 * drive bitmaps, pack little-endian fields into raw controller answers and collect the drives a
 * discovery left below a device, keyed by device number. The PddScripted fixture answers
 * controller reads from byte buffers the test fills before each Visit, records every command sent
 * and can fail chosen reads, so tests check both the resulting drive roles and which reads were
 * made. The machine tests load a JSON machine description, optionally rewritten by PddController,
 * run array controller discovery first, then run physical drive discovery on the controller and on
 * drive cages published under it. The command cache is reset around each test so no answer carries
 * over.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/discoverphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/drivecage.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "tests/projects/ZIVOZUDIZO/operations/bmicanswerio.h"

#include "projects/ZIVOZUDIZO/operations/discoverarraycontroller.h"
#include "sim/Machine.h"

namespace {

// Sets bit b%8 of byte b/8 for each listed drive, so 127 lands in byte 15, bit 7, and 9 in byte 1,
// bit 1; an empty list leaves the map clear.
PhysicalDriveMap PddMap(std::initializer_list<unsigned> bits) {
    PhysicalDriveMap map;
    for (unsigned b : bits)
        map.GetData()[b / 8] |= static_cast<unsigned char>(1u << (b % 8));
    return map;
}

// Traced: a starts as {0,3,9,127}; Or with {3,10} adds 10; AndNot {0,3} leaves {9,10,127}. That
// gives a count of 3, a first set bit of 9, and 127 as the first set bit at or after 11. An empty
// map reports 128, one past its last bit.
TEST(DriveMapOperations, BitsUnionMinusAndFirstSetStayInsideTheMap) {
    PhysicalDriveMap a = PddMap({0, 3, 9, 127});
    const PhysicalDriveMap b = PddMap({3, 10});
    EXPECT_TRUE(a.IsSet(127));
    // A number beyond the map reads as not set, never past its bytes.
    EXPECT_FALSE(a.IsSet(128));
    EXPECT_FALSE(a.IsSet(70000));
    a.Or(b);
    EXPECT_TRUE(a.IsSet(10));
    a.AndNot(PddMap({0, 3}));
    EXPECT_FALSE(a.IsSet(0));
    EXPECT_FALSE(a.IsSet(3));
    EXPECT_EQ(a.Count(), 3u);
    EXPECT_EQ(a.FirstSetIndex(), 9u);
    EXPECT_EQ(a.FirstSetIndex(11), 127u);
    EXPECT_EQ(PddMap({}).FirstSetIndex(), 128u);

    // Over the common length: a shorter map leaves the longer one's tail.
    PhysicalDriveMap empty;
    // A default DriveMap: Or with it adds nothing and AndNot with it removes nothing, as the two
    // counts show.
    DriveMap none;
    empty.Or(none);
    EXPECT_EQ(empty.Count(), 0u);
    PhysicalDriveMap full = PddMap({5, 120});
    full.AndNot(none);
    EXPECT_EQ(full.Count(), 2u);
}

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

// Device number → drive type (and active spare / transient flags) of the
// physical drives directly below the device.
std::map<std::string, std::string> PddDrivesBelow(const DevicePtr& device) {
    std::map<std::string, std::string> out;
    // Children not typed physical drive are skipped, and a later child with the same device number
    // replaces the earlier entry. Flags follow the type after a space, so an active spare reads as
    // the spare type, a space, then the active-spare true value.
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
        const DevicePtr& child = *it;
        if (child->GetAttribute(QM::ATTR_NAME_TYPE) != PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE)
            continue;
        std::string text = child->GetAttribute(PD::ATTR_NAME_DRIVE_TYPE);
        if (child->HasAttribute(PD::ATTR_NAME_IS_ACTIVE_SPARE))
            text += " " + child->GetAttribute(PD::ATTR_NAME_IS_ACTIVE_SPARE);
        if (child->HasAttribute(PD::ATTR_NAME_TRANSIENT_DATA_DRIVE))
            text += " " + child->GetAttribute(PD::ATTR_NAME_TRANSIENT_DATA_DRIVE);
        out[child->GetAttribute(PD::ATTR_NAME_DEVICE_NUMBER)] = text;
    }
    return out;
}

// Raw pointers in child order, so two calls can be compared to see whether discovery kept the same
// objects rather than building new ones.
std::vector<Core::Device*> PddChildren(const DevicePtr& device) {
    std::vector<Core::Device*> out;
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it)
        out.push_back(it->get());
    return out;
}

// Device number → drive type code of the physical drives below the device.
std::map<std::string, std::int32_t> PddCodesBelow(const DevicePtr& device) {
    // Uses dynamic_cast rather than the type attribute, so only children built as
    // Schema::PhysicalDrive count. In these tests code 5 goes with the data role, 6 with spare and
    // 2 with unassigned.
    std::map<std::string, std::int32_t> out;
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it)
        if (auto* drive = dynamic_cast<Schema::PhysicalDrive*>(it->get()))
            out[drive->GetAttribute(PD::ATTR_NAME_DEVICE_NUMBER)] = drive->GetDriveType();
    return out;
}

// ORs drive bits into a raw answer starting at byte offset at, one bit per drive as PddMap does.
// bytes.at throws std::out_of_range for a drive past the buffer instead of writing beyond it.
void PddMark(std::vector<std::uint8_t>& bytes, std::size_t at,
             std::initializer_list<unsigned> drives) {
    for (unsigned d : drives)
        bytes.at(at + d / 8) |= static_cast<std::uint8_t>(1u << (d % 8));
}

// Stores value low byte first: 700 (0x02BC) puts 0xBC at at and 0x02 at at + 1.
void PddPut16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

// A controller whose answers the test scripts: identify (0x11), the
// logical-drive reads of every number alike (0x50, 0x12, 0x55) and the box
// indexes (0x65); every other read answers zeros. It records what was sent.
class PddScripted : public ::testing::Test {
protected:
    // Resetting the command cache keeps answers cached by an earlier test from reaching this one;
    // the default answer starts as a single zero byte.
    void SetUp() override {
        CommandCache::ResetForTesting();
        io.answer.assign(1, 0);
    }
    void TearDown() override { CommandCache::ResetForTesting(); }

    // Builds a fresh array controller under root and replaces the controller member. maxPhysical
    // is passed as the third constructor argument, and 129 pushes discovery past 128-drive maps.
    // The controller is given the unique id UID.
    DevicePtr Controller(std::uint16_t maxPhysical = 128) {
        controller = DevicePtr(new Schema::ArrayController(
            BmicAnswer::ControllerAddress("PCI\\PDD0"), 32, maxPhysical, "K"));
        root->AddDevice(controller);
        Core::AttributeSubscriber::SetStringAttribute(*controller, QM::ATTR_NAME_UNIQUE_ID, "UID");
        return controller;
    }
    // The buffers are installed on each call, so bytes a test writes after Controller still count.
    // Every logical drive number shares the answer keyed 0. Clearing cdbs makes Sent report only
    // this visit's commands.
    Core::OperationReturn Visit(const DevicePtr& device) {
        io.answers[{0x11, 0}] = identify;
        io.answers[{0x50, 0}] = config;
        io.answers[{0x12, 0}] = status;
        io.answers[{0x55, 0}] = original;
        io.cdbs.clear();
        return device->PerformOperation(
            DeviceOperationCreator<Operations::DiscoverPhysicalDrive>().Create());
    }
    // What the reads of an opcode addressed, in order: the logical drive
    // (CDB bytes 1 and 9), the drive (bytes 2 and 9) or the box index (5).
    std::vector<unsigned> Sent(std::uint8_t opcode) const {
        // Only CDBs of at least 10 bytes with 0x26 in byte 0 are counted, and byte 6 selects the
        // opcode. The number is the low byte plus byte 9 shifted up, so byte 1 = 0x01 with byte 9
        // = 0x02 gives 513.
        std::vector<unsigned> out;
        for (const auto& cdb : io.cdbs) {
            if (cdb.size() < 10 || cdb[0] != 0x26 || cdb[6] != opcode)
                continue;
            if (opcode == 0x65)
                out.push_back(cdb[5]);
            else if (opcode == 0x15 || opcode == 0x92)
                out.push_back(cdb[2] | cdb[9] << 8);
            else
                out.push_back(cdb[1] | cdb[9] << 8);
        }
        return out;
    }
    // A box record that holds something: bays at 266, drives at 216.
    static std::vector<std::uint8_t> Box(std::initializer_list<unsigned> drives,
                                         std::size_t holds = 266) {
        // 1537 zero bytes. One nonzero byte at holds marks the record as holding something, and
        // drive bits start at 216, so Box({1}) sets bit 1 of byte 216.
        std::vector<std::uint8_t> bytes(1537, 0);
        bytes[holds] = 1;
        PddMark(bytes, 216, drives);
        return bytes;
    }

    // Scripted answers keyed by opcode and index, with every CDB sent recorded in cdbs and any
    // command that failWhen accepts answered as a failure.
    BmicAnswer::AnswerDeviceIo io;
    // Raw answers for identify, logical drive configuration, status and configuration before a
    // transformation, sized so every offset written fits; status must reach past byte 2000.
    std::vector<std::uint8_t> identify = std::vector<std::uint8_t>(1024, 0);
    std::vector<std::uint8_t> config = std::vector<std::uint8_t>(1024, 0);
    std::vector<std::uint8_t> status = std::vector<std::uint8_t>(3584, 0);
    std::vector<std::uint8_t> original = std::vector<std::uint8_t>(1024, 0);
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr controller;
};

// Each row fails one read of one logical drive and checks that discovery stops there. The result
// fails, carries the failed read's SCSI status, creates no drive and sends no read for a later
// logical drive.
TEST_F(PddScripted, AFailedLogicalDriveReadEndsTheVisitWithoutAnyDrive) {
    struct Row {
        const char* what;
        std::uint8_t opcode;
        unsigned logicalDrive;
    };
    const Row rows[] = {
        {"configuration of logical drive 1", 0x50, 1},
        {"status of logical drive 1", 0x12, 1},
        {"configuration before a transformation of logical drive 0", 0x55, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new root and controller per row, so drives from an earlier row cannot remain. The
        // buffers are shared across rows, but the same bits are marked each time, so repeating the
        // marks changes nothing.
        root = Schema::ModRoot::Create();
        Controller();
        // Two logical drives and drives 0 to 2 are present. Every logical drive reads the same
        // configuration naming drive 0, and the configuration before a transformation names drive
        // 1.
        identify[0] = 2;
        PddMark(identify, 54, {0, 1, 2});
        PddPut16(config, 10, 1);
        PddMark(config, 98, {0});
        config[57] = 2; // a configuration before a transformation exists
        PddPut16(original, 10, 1);
        PddMark(original, 98, {1});
        // Fails only the row's opcode for the row's logical drive, decoding the number from bytes
        // 1 and 9 as Sent does.
        io.failWhen = [&row](const std::vector<std::uint8_t>& cdb) {
            return cdb.size() >= 10 && cdb[0] == 0x26 && cdb[6] == row.opcode &&
                   static_cast<unsigned>(cdb[1] | cdb[9] << 8) == row.logicalDrive;
        };
        const Core::OperationReturn result = Visit(controller);
        EXPECT_FALSE(result.IsSuccess());
        // The failed read's own status is on the result.
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_STATUS).empty(), false);
        EXPECT_TRUE(PddCodesBelow(controller).empty());
        // No logical drive after the failed one is read, no drive is
        // identified, no non-disk device asked.
        for (std::uint8_t opcode : {0x50, 0x12, 0x55})
            for (unsigned n : Sent(opcode))
                EXPECT_LE(n, row.logicalDrive) << "opcode " << unsigned(opcode);
        EXPECT_TRUE(Sent(0x15).empty());
        EXPECT_TRUE(Sent(0x92).empty());
    }
}

// Identify byte 160 gives the number of boxes. Box indexes are asked from 0 until that many boxes
// are found or 16 indexes are asked, and a drive found in a box is left out of the controller's
// direct drives.
TEST_F(PddScripted, BoxScanAsksAtMostSixteenIndexesAndCountsOnlyBoxesFound) {
    struct Row {
        const char* what;
        std::uint8_t boxCount;
        std::map<std::uint32_t, std::vector<std::uint8_t>> boxes;
        std::set<unsigned> failing;
        std::vector<unsigned> probes;
        std::map<std::string, std::int32_t> direct;
    };
    // Code expected for a drive that belongs to no array here.
    const std::int32_t kFree = 2;
    // Row two traced: index 0 fails and index 1 answers zeros, so neither counts. Indexes 2 (byte
    // 36 set) and 3 (byte 267 set) are the two boxes, so the scan stops before 4 and drives 1 and
    // 2 go to those boxes. Row three: index 16 is never asked, so drive 2 stays direct.
    const Row rows[] = {
        {"no box: nothing asked, every drive the controller's",
         0,
         {{0, Box({1})}},
         {},
         {},
         {{"0", kFree}, {"1", kFree}, {"2", kFree}, {"3", kFree}}},
        {"a failed and an empty index are not counted; bytes 36 and 267 also hold a box",
         2,
         {{0, Box({1})}, {2, Box({1}, 36)}, {3, Box({2}, 267)}, {4, Box({3})}},
         {0},
         {0, 1, 2, 3},
         {{"0", kFree}, {"3", kFree}}},
        {"the scan stops after index 15",
         20,
         {{7, Box({1})}, {16, Box({2})}},
         {},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         {{"0", kFree}, {"2", kFree}, {"3", kFree}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        root = Schema::ModRoot::Create();
        Controller();
        identify[160] = row.boxCount;
        PddMark(identify, 54, {0, 1, 2, 3});
        // Answers are cleared per row so no box from an earlier row remains; Visit reinstalls the
        // four index-0 answers.
        io.answers.clear();
        for (const auto& box : row.boxes)
            io.answers[{0x65, box.first}] = box.second;
        const std::set<unsigned> failing = row.failing;
        // The failing set is copied into the lambda; a matching box index read fails.
        io.failWhen = [failing](const std::vector<std::uint8_t>& cdb) {
            return cdb.size() >= 10 && cdb[0] == 0x26 && cdb[6] == 0x65 &&
                   failing.count(cdb[5]) != 0;
        };
        EXPECT_TRUE(Visit(controller).IsSuccess());
        EXPECT_EQ(Sent(0x65), row.probes);
        EXPECT_EQ(PddCodesBelow(controller), row.direct);
    }
}

// With more than 128 drives, drive maps are found through offsets stored in the answers instead of
// at fixed 16-byte positions. The maps at identify 54 and config 98 are decoys that must be
// ignored.
TEST_F(PddScripted, AboveOneHundredTwentyEightDrivesEveryMapIsReadThroughItsOffsetField) {
    Controller(129);
    // 255 logical drives at byte 0: the count is the 16 bits at 154.
    identify[0] = 255;
    PddPut16(identify, 154, 2);
    // Present and non-disk maps of (129 + 7) / 8 bytes at 700 and 720; the
    // fixed 16-byte maps hold decoys.
    PddPut16(identify, 162, 700);
    PddPut16(identify, 166, 720);
    // Drives 0, 128, 129 and 135 are present. 129 is also marked non-disk, so no drive is created
    // for it, and drive 5, found only in the decoy map, is not created either.
    PddMark(identify, 700, {0, 128, 129, 135});
    PddMark(identify, 720, {129});
    PddMark(identify, 54, {5});
    // Config offsets 250 and 252 point to maps at 300 and 320. The expected roles show drive 128
    // taken as data from the first map and drive 0 as spare from the second, while drive 6 at 98
    // is ignored. Status offset 1008 points to 2000, which makes drive 0 an active spare.
    PddPut16(config, 10, 1);
    PddPut16(config, 250, 300);
    PddPut16(config, 252, 320);
    PddMark(config, 300, {128});
    PddMark(config, 320, {0});
    PddMark(config, 98, {6});
    PddPut16(status, 1008, 2000);
    PddMark(status, 2000, {0});
    ASSERT_TRUE(Visit(controller).IsSuccess());

    // Reads of logical drives 0 and 1 only; compared as a set, so their order is not checked.
    const std::vector<unsigned> configured = Sent(0x50);
    EXPECT_EQ(std::set<unsigned>(configured.begin(), configured.end()), (std::set<unsigned>{0, 1}));
    // Drive 135 lies past the 129 drives but inside the map's 136 bits.
    EXPECT_EQ(PddDrivesBelow(controller), (std::map<std::string, std::string>{
                                              {"0", std::string(PD::ATTR_VALUE_DRIVE_TYPE_SPARE) +
                                                        " " + PD::ATTR_VALUE_IS_ACTIVE_SPARE_TRUE},
                                              {"128", PD::ATTR_VALUE_DRIVE_TYPE_DATA},
                                              {"135", PD::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED}}));
}

// Arrays are placed by hand before the visit. An array with no logical drive gives its own data
// and spare maps, coded 5 and 6. Drives of an array that has a logical drive fall back to
// unassigned (2) when no logical drive configures them.
TEST_F(PddScripted, ArraysWithoutLogicalDrivesGiveTheirDrivesAsDataAndSpare) {
    Controller();
    PddMark(identify, 54, {1, 2, 3, 4});
    LogicalDriveMap none, one;
    // Sets logical drive 0 in the second array's map, so that array counts as having a logical
    // drive.
    one.GetData()[0] = 1;
    const Schema::Array::AddressList addresses;
    // The empty array's drives: data 1, spare 2. The other array has a
    // logical drive, so its drives 3 and 4 come only from logical drives
    // (none configured here): unassigned.
    controller->AddDevice(
        DevicePtr(new Schema::Array(0, none, PddMap({1}), PddMap({}), PddMap({2}), PddMap({}),
                                    PddMap({}), addresses, 0, false)));
    controller->AddDevice(
        DevicePtr(new Schema::Array(1, one, PddMap({3}), PddMap({}), PddMap({4}), PddMap({}),
                                    PddMap({}), addresses, 0, false)));
    ASSERT_TRUE(Visit(controller).IsSuccess());
    EXPECT_EQ(PddCodesBelow(controller),
              (std::map<std::string, std::int32_t>{{"1", 5}, {"2", 6}, {"3", 2}, {"4", 2}}));
    const std::map<std::string, std::string> roles = PddDrivesBelow(controller);
    EXPECT_EQ(roles.at("1"), PD::ATTR_VALUE_DRIVE_TYPE_DATA);
    EXPECT_EQ(roles.at("2"), std::string(PD::ATTR_VALUE_DRIVE_TYPE_SPARE) + " " +
                                 PD::ATTR_VALUE_IS_ACTIVE_SPARE_FALSE);
}

TEST_F(PddScripted, ACageWithNoArrayControllerAboveCreatesNothingAndFails) {
    // The cage's commands still reach a controller, but nothing above it is
    // typed an array controller any more.
    Controller();
    PddMark(identify, 54, {0, 1});
    const DevicePtr cage(new Schema::DriveCage(1, 0, "1I", PddMap({0, 1})));
    Core::DevicePublisher::PublishDevice(*controller, cage);
    Core::AttributeSubscriber::SetStringAttribute(*controller, QM::ATTR_NAME_TYPE, "OTHER");
    // Identify is still sent exactly once, then the visit fails with the failure status before any
    // drive is identified or created under the cage.
    const Core::OperationReturn result = Visit(cage);
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_FAILURE);
    EXPECT_EQ(Sent(0x11).size(), 1u);
    EXPECT_TRUE(PddCodesBelow(cage).empty());
    EXPECT_TRUE(Sent(0x15).empty());
}


// The controller and then its cage are discovered twice with the same operation object. Each drive
// appears under exactly one of them, and the second pass creates nothing new.
TEST(PhysicalDriveDiscoveryOnMachine, ControllerAndCageEachCreateTheirOwnDrivesOnce) {
    // The machine stays loaded until the unload at the end of the test.
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/physical-drive-discovery.json");
    CommandCache::ResetForTesting();
    DevicePtr root = Schema::ModRoot::Create();
    ASSERT_TRUE(root->PerformOperation(
                        DeviceOperationCreator<Operations::DiscoverArrayController>().Create())
                    .IsSuccess());
    ASSERT_EQ(PddChildren(root).size(), 1u);
    const DevicePtr controller = *root->ChildrenBegin();
    ASSERT_TRUE(dynamic_cast<Schema::ArrayController*>(controller.get()) != nullptr);

    // The cage of box 1 holds drives 1, 3 and 4 (the bus parameters' map).
    const DevicePtr cage(new Schema::DriveCage(2, 0, "1I", PddMap({1, 3, 4})));
    Core::DevicePublisher::PublishDevice(*controller, cage);

    const Common::shared_ptr<Core::DeviceOperation> op =
        DeviceOperationCreator<Operations::DiscoverPhysicalDrive>().Create();
    // The cage's children are recorded before each pass, and on the second pass they must match
    // pointer for pointer.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const std::vector<Core::Device*> before = PddChildren(cage);
        EXPECT_TRUE(controller->PerformOperation(op).IsSuccess());
        EXPECT_TRUE(cage->PerformOperation(op).IsSuccess());
        // Drives 0 and 3 are the logical drive's, 1 its active spare, 2 and
        // 4 unassigned; the controller keeps those in no box.
        const std::map<std::string, std::string> direct = PddDrivesBelow(controller);
        EXPECT_EQ(direct, (std::map<std::string, std::string>{
                              {"0", PD::ATTR_VALUE_DRIVE_TYPE_DATA},
                              {"2", PD::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED}}));
        EXPECT_EQ(PddDrivesBelow(cage), (std::map<std::string, std::string>{
                                            {"1", std::string(PD::ATTR_VALUE_DRIVE_TYPE_SPARE) +
                                                      " " + PD::ATTR_VALUE_IS_ACTIVE_SPARE_TRUE},
                                            {"3", PD::ATTR_VALUE_DRIVE_TYPE_DATA},
                                            {"4", PD::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED}}));
        if (pass == 1) {
            // A second discovery keeps the same objects.
            EXPECT_EQ(PddChildren(cage), before);
        }
    }
    // A drive found through the cage still carries its controller's id.
    for (auto it = cage->ChildrenBegin(); it != cage->ChildrenEnd(); ++it)
        EXPECT_EQ((*it)->GetUniqueId().find(controller->GetUniqueId() + ",PD:"), 0u);

    // Reset and unload so the next machine test starts from its own machine.
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}

// The fixture's controller with its devices and logical drives replaced,
// written into the test's own folder; the discovered controller, or none.
DevicePtr PddController(const std::string& devices, const std::string& logical,
                        const std::string& identifyFields = "", const std::string& boxes = "[]") {
    // Reads the whole fixture as text, edits it, writes it to $TMPDIR (or the current folder) as
    // pdd-machine.json and loads that. Every call overwrites the same file.
    std::ifstream in(std::string(CP_TEST_FIXTURES) + "/machines/physical-drive-discovery.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder ? folder : ".") + "/pdd-machine.json";
    // The fixture's device and logical-drive lists are swapped for the row's.
    auto swap = [&text](const std::string& key, const std::string& with) {
        // The last occurrence of the key is used. From its opening bracket, depth rises on [ and
        // falls on ], and the first return to zero ends the list, so nested lists inside it are
        // replaced whole.
        const std::size_t at = text.rfind("\"" + key + "\": [");
        std::size_t end = at;
        int depth = 0;
        for (std::size_t i = text.find('[', at); i < text.size(); ++i) {
            depth += text[i] == '[' ? 1 : text[i] == ']' ? -1 : 0;
            if (depth == 0) {
                end = i + 1;
                break;
            }
        }
        // Replaces the key and its list, so with the default the boxes entry becomes an empty
        // list.
        text.replace(at, end - at, "\"" + key + "\": " + with);
    };
    swap("devices", devices);
    swap("logicalDevices", logical);
    swap("boxes", boxes);
    // Fields become the first member of the identify object, followed by a comma that separates
    // them from the members already there.
    if (!identifyFields.empty()) {
        const std::string identify = "\"identify\": {";
        text.insert(text.find(identify) + identify.size(), "\"fields\": " + identifyFields + ",");
    }
    std::ofstream(path) << text;
    sim::Machine::load(path);
    // Cache reset after loading, so discovery queries the rewritten machine and gets no cached
    // answer.
    CommandCache::ResetForTesting();
    DevicePtr root = Schema::ModRoot::Create();
    root->PerformOperation(DeviceOperationCreator<Operations::DiscoverArrayController>().Create());
    // The static keeps the last root until the next call replaces it. The discovery result is not
    // checked, so a root with no child, returned as an empty pointer, is the only sign of failure.
    static DevicePtr keep;
    keep = root; // the controller's parent lives as long as the row
    return root->ChildrenBegin() == root->ChildrenEnd() ? DevicePtr() : *root->ChildrenBegin();
}

// The LUN address is twelve zero digits, then the drive number as two hex digits, then 01, so
// drive 7 gives 0000000000000701. more is appended inside the object after the inquiry, so it must
// begin with a comma.
std::string PddDisk(unsigned number, const std::string& more = "",
                    const std::string& inquiry = "{\"vendor\": \"SIMDISK\", \"product\": "
                                                 "\"SD-1200 SAS\"}") {
    char lun[17];
    std::snprintf(lun, sizeof lun, "000000000000%02X01", number);
    return std::string("{\"lunAddress\": \"") + lun + "\", \"inquiry\": " + inquiry + more + "}";
}

// Drive 3 is both spare and active spare of lun 1, while drive 1 is only a spare of lun 0, so only
// 3 carries the active-spare true flag. Drive 7, with two LUNs, appears as device numbers 7500 and
// 7501.
TEST(PhysicalDriveDiscoveryOnMachine, RoleOfEachDrive) {
    const std::string devices =
        "[" + PddDisk(0) + "," + PddDisk(1) + "," + PddDisk(2) + "," + PddDisk(3) + "," +
        PddDisk(4) + "," + PddDisk(5) + "," +
        PddDisk(6, ", \"tape\": true",
                "{\"vendor\": \"SIMTAPE\", \"product\": \"ST-9 LTO\", \"deviceType\": 1}") +
        "," + PddDisk(7, ", \"identifyPhysical\": {\"lunCount\": 2}") + "]";
    const std::string logical = "[{\"lun\": 0, \"dataDrives\": [0], \"spareDrives\": [0, 1], "
                                "\"originalDataDrives\": [0, 4]},"
                                " {\"lun\": 1, \"dataDrives\": [2, 7], \"spareDrives\": [3], "
                                "\"activeSpareDrives\": [3]}]";
    const DevicePtr controller = PddController(devices, logical);
    ASSERT_TRUE(controller);
    const Common::shared_ptr<Core::DeviceOperation> op =
        DeviceOperationCreator<Operations::DiscoverPhysicalDrive>().Create();
    EXPECT_TRUE(controller->PerformOperation(op).IsSuccess());
    const std::string spare = PD::ATTR_VALUE_DRIVE_TYPE_SPARE;
    // In data and spare: one data drive. Transient only: data, flagged. The
    // tape in no array is in the non-disk map: not created. The two-actuator
    // drive: its configured role and an unsupported second LUN.
    EXPECT_EQ(PddDrivesBelow(controller),
              (std::map<std::string, std::string>{
                  {"0", PD::ATTR_VALUE_DRIVE_TYPE_DATA},
                  {"1", spare + " " + PD::ATTR_VALUE_IS_ACTIVE_SPARE_FALSE},
                  {"2", PD::ATTR_VALUE_DRIVE_TYPE_DATA},
                  {"3", spare + " " + PD::ATTR_VALUE_IS_ACTIVE_SPARE_TRUE},
                  {"4", std::string(PD::ATTR_VALUE_DRIVE_TYPE_DATA) + " " +
                            PD::ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE},
                  {"5", PD::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED},
                  {"7500", PD::ATTR_VALUE_DRIVE_TYPE_DATA},
                  {"7501", PD::ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID}}));
    // Only the second LUN's entry is checked here: its LUN number attribute must be 1.
    for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
        if ((*it)->GetAttribute(PD::ATTR_NAME_DEVICE_NUMBER) == "7501") {
            EXPECT_EQ((*it)->GetAttribute(PD::ATTR_NAME_LUN_NUMBER), "1");
        }
    }
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}

TEST(PhysicalDriveDiscoveryOnMachine, SecondPassAddsDisksListedOnlyAmongNonDiskDevices) {
    // Every device here is listed among the controller's non-disk devices
    // (the tape flag) and in its non-disk map (8 to 12: byte 87); what the
    // device says of itself and its block size decide.
    const auto nonDisk = [](unsigned number, unsigned ownType, unsigned blockSize,
                            const char* more = "") {
        // The address holds the number's low byte, then its high part plus one, both in hex. 9
        // gives 0000000000000901 and 300 gives 0000000000002C02, so numbers past 255 are still
        // encoded.
        char lun[17];
        std::snprintf(lun, sizeof lun, "000000000000%02X%02X", number % 256,
                      (number / 256 + 1) % 256);
        return std::string("{\"lunAddress\": \"") + lun +
               "\", \"tape\": true, \"inquiry\": {\"vendor\": \"SIMTAPE\", \"product\": "
               "\"ST-9 LTO\", \"deviceType\": 1}, \"specialInquiry\": {\"deviceType\": " +
               std::to_string(ownType) +
               "}, \"identifyPhysical\": {\"blockSize\": " + std::to_string(blockSize) + "}" +
               more + "}";
    };
    // Own type and block size per drive: 8 is 0x00 with 512, 9 is 0x14 with 4096 and in box 1, 10
    // has block size 0, 11 is 0x01, 12 is 0x08, and 300 is 0x00 with 512.
    const std::string devices = "[" + nonDisk(8, 0x00, 512) + "," +
                                nonDisk(9, 0x14, 4096, ", \"boxIndex\": 1") + "," +
                                nonDisk(10, 0x00, 0) + "," + nonDisk(11, 0x01, 512) + "," +
                                nonDisk(12, 0x08, 512) + "," + nonDisk(300, 0x00, 512) + "]";
    // 31 sets the five low bits of identify byte 87, which the comment above gives as drives 8 to
    // 12 of the non-disk map. Box 1 is declared with 8 bays.
    const DevicePtr controller =
        PddController(devices, "[]", "[{\"at\": 87, \"u8\": 31}]", "[{\"index\": 1, \"bays\": 8}]");
    ASSERT_TRUE(controller);
    // The cage of box 1 holds drive 9; drive 300 lies beyond every map.
    const DevicePtr cage(new Schema::DriveCage(2, 0, "1I", PddMap({9})));
    Core::DevicePublisher::PublishDevice(*controller, cage);
    const Common::shared_ptr<Core::DeviceOperation> op =
        DeviceOperationCreator<Operations::DiscoverPhysicalDrive>().Create();
    // Drive 9 lies in box 1 and appears only under the cage, while 8 and 300 stay under the
    // controller.
    EXPECT_TRUE(controller->PerformOperation(op).IsSuccess());
    EXPECT_TRUE(cage->PerformOperation(op).IsSuccess());
    // 0x00 and 0x14 with a block size: unsupported for RAID. Block size 0,
    // a tape (left to the tape discovery) or another type: nothing.
    const std::string unsupported = PD::ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID;
    EXPECT_EQ(PddDrivesBelow(controller),
              (std::map<std::string, std::string>{{"8", unsupported}, {"300", unsupported}}));
    EXPECT_EQ(PddDrivesBelow(cage), (std::map<std::string, std::string>{{"9", unsupported}}));
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}

// Each row sets mode attributes on a freshly discovered controller with a single disk in no array,
// then checks the type that disk receives. A pending HBA mode with a different current mode gives
// the pending type, and HBA mode enabled on its own counts as HBA mode.
TEST(PhysicalDriveDiscoveryOnMachine, UnassignedDriveTypeFollowsTheControllerMode) {
    namespace AC = Interface::ZivozudIzo::ArrayController;
    struct Row {
        const char* what;
        std::vector<std::pair<const char*, const char*>> attributes;
        const char* type;
    };
    const std::vector<Row> rows = {
        {"HBA mode",
         {{AC::ATTR_NAME_CONTROLLER_MODE, AC::ATTR_VALUE_CONTROLLER_MODE_HBA}},
         PD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE},
        {"only the pending mode is HBA",
         {{AC::ATTR_NAME_CONTROLLER_MODE, AC::ATTR_VALUE_CONTROLLER_MODE_RAVELIN},
          {AC::ATTR_NAME_PENDING_CONTROLLER_MODE, AC::ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA}},
         PD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING},
        {"only HBA mode enabled",
         {{AC::ATTR_NAME_HBA_MODE_ENABLED, AC::ATTR_VALUE_HBA_MODE_ENABLED_TRUE}},
         PD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE},
        {"neither", {}, PD::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const DevicePtr controller = PddController("[" + PddDisk(0) + "]", "[]");
        ASSERT_TRUE(controller);
        // Attributes are set directly as string values, after PddController's discovery and before
        // the drive discovery.
        for (const auto& a : row.attributes)
            controller->SetAttribute(
                Core::Attribute(a.first, Core::AttributeValue(std::string(a.second))));
        EXPECT_TRUE(controller
                        ->PerformOperation(
                            DeviceOperationCreator<Operations::DiscoverPhysicalDrive>().Create())
                        .IsSuccess());
        EXPECT_EQ(PddDrivesBelow(controller),
                  (std::map<std::string, std::string>{{"0", row.type}}));
        // Each row loads its own machine through PddController, so each row resets the cache and
        // unloads it again.
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
}


} // namespace
