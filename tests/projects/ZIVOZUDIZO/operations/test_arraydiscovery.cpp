// Arrays and logical drives found behind a RAID controller: the records of
// the logical drives merged by shared data drives, arrays without logical
// drives carried over, failed reads, and the logical drives created from
// the array's list or, on a re-enumeration started at the array, afresh.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/discoverarray.h"
#include "projects/ZIVOZUDIZO/operations/discoverlogicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/discovermirrorgroup.h"
#include "projects/ZIVOZUDIZO/operations/discoverparitygroup.h"
#include "projects/ZIVOZUDIZO/operations/discoverremotevolumes.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/mirrorgroup.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/paritygroup.h"
#include "projects/ZIVOZUDIZO/schema/remotevolume.h"
#include "tests/projects/ZIVOZUDIZO/operations/bmicanswerio.h"

#include "projects/ZIVOZUDIZO/operations/registerdeviceoperations.h"
#include "sim/Machine.h"
#include "sim/devices/AdaptersSection.h"
#include "tests/fixtures/CommandLayerSupport.h"

#include <fstream>

namespace {

using AdDevicePtr = Common::shared_ptr<Core::Device>;
namespace AdQM = Interface::QUORMod;
namespace AdAC = Interface::ZivozudIzo::ArrayController;
namespace AdAR = Interface::ZivozudIzo::Array;
namespace AdLD = Interface::ZivozudIzo::LogicalDrive;

// Answers the logical-drive reads (0x50, 0x12, 0x55) by the logical drive
// number of the CDB; a number without an answer reads as not configured.
class AdDeviceIo : public BmicAnswer::AnswerDeviceIo {
public:
    // Looks at each pass-through request before the base class answers it. For the logical-drive
    // reads, and also for the 0x5D drive-pair read used by the group tests, it swaps in the bytes
    // stored for the drive named in the CDB. It then hands every call on to the base unchanged.
    bool deviceIoControl(platform::DeviceHandle handle, std::uint32_t code, void* in,
                         std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t& returned, std::uint32_t& lastError) override {
        // Only an input of at least one CISS_PASS_THROUGH is decoded; a null or shorter input goes
        // straight to the base with the answers as they stand. The memcpy reads the header into a
        // local instead of casting the caller's pointer.
        if (in != nullptr && inLength >= sizeof(BmicAnswer::CISS_PASS_THROUGH)) {
            BmicAnswer::CISS_PASS_THROUGH pt;
            std::memcpy(&pt, in, sizeof pt);
            // Byte 6 of the CDB selects the read and byte 1 carries the logical drive number used
            // for the perDrive key; Sent matches on the same byte 6.
            const std::uint8_t opcode = pt.Cdb[6];
            if (opcode == 0x50 || opcode == 0x12 || opcode == 0x55 || opcode == 0x5D) {
                const auto given = perDrive.find({opcode, pt.Cdb[1]});
                // The slot keyed by the opcode and 0 is overwritten on every matching request, so
                // it only ever holds the bytes for the drive just asked about. A drive with no
                // perDrive entry leaves an empty vector there, never the previous drive's bytes.
                answers[{opcode, 0}] =
                    given != perDrive.end() ? given->second : std::vector<std::uint8_t>();
            }
        }
        return AnswerDeviceIo::deviceIoControl(handle, code, in, inLength, out, outLength, returned,
                                               lastError);
    }
    // Counts recorded CDBs whose byte 0 is cdb0 and byte 6 is opcode; a CDB of 6 bytes or fewer
    // never counts, and each match adds the bool as 1. Discover clears cdbs first, so a count
    // covers one discovery.
    int Sent(std::uint8_t cdb0, std::uint8_t opcode) const {
        int n = 0;
        for (const auto& cdb : cdbs) {
            n += cdb.size() > 6 && cdb[0] == cdb0 && cdb[6] == opcode;
        }
        return n;
    }
    // Answers keyed by (opcode, logical drive number). SetUp leaves io untouched, so table rows
    // must clear this themselves.
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::vector<std::uint8_t>> perDrive;
};

// Sets one bit per drive index: drive d goes to byte at + d / 8, bit d % 8, lowest bit first. For
// example, drive 10 at offset 98 sets 0x04 in byte 99. at() throws std::out_of_range for a drive
// past the vector's end instead of growing it.
void AdMark(std::vector<std::uint8_t>& bytes, std::size_t at, const std::vector<unsigned>& drives) {
    for (unsigned d : drives) {
        bytes.at(at + d / 8) |= static_cast<std::uint8_t>(1u << (d % 8));
    }
}

// One logical drive as the controller reports it.
struct AdVolume {
    // Configure keys both of this drive's answers with it, so a request must carry it in CDB byte
    // 1 to get them.
    std::uint8_t number;
    // Marked by Configure into the configuration answer at byte 98; their count goes to byte 10.
    std::vector<unsigned> data;
    // Marked at byte 114 of the configuration answer; a roaming flag alone, without spares here,
    // gives a dedicated array.
    std::vector<unsigned> spares;
    // Configure packs roaming as 1 and accelerated as 8 into byte 26 of the configuration answer.
    bool roaming;
    bool accelerated;
    // Written to byte 0 of the 3584-byte status answer; the tests use 0, 18 and 19.
    std::uint8_t status;
};

// Lists set bit indices in ascending order, asking FirstSetIndex for the next set bit after the
// last one found. The walk stops once the index reaches the map's size in bits, which is how
// "nothing left" is recognised. A map with bits 2 and 3 set gives {2, 3}.
std::vector<unsigned> AdBitsOf(const DriveMap& map) {
    std::vector<unsigned> out;
    for (std::uint64_t i = map.FirstSetIndex(0); i < map.GetSize() * 8;
         i = map.FirstSetIndex(i + 1)) {
        out.push_back(static_cast<unsigned>(i));
    }
    return out;
}

// Runs DiscoverArray against scripted answers. Configure describes the logical drives, and
// Discover runs the operation on the controller. Arrays and Summary then read back what was
// published. Table-driven tests call SetUp again per row to get a new controller.
class ArrayDiscoveryScripted : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset before and after each test so answers cached by one discovery are not served to
        // the next.
        CommandCache::ResetForTesting();
        // Only this single answer is reset; io.answers and io.perDrive keep whatever an earlier
        // row stored.
        io.answer.assign(1, 0);
        root = Schema::ModRoot::Create();
        // 32 logical drive numbers and 128 physical drives, as the loop-limit and group tests bear
        // out. Each SetUp replaces the root and controller, so rows never share published arrays.
        controller = AdDevicePtr(
            new Schema::ArrayController(BmicAnswer::ControllerAddress("PCI\\ADA0"), 32, 128, "K"));
        root->AddDevice(controller);
    }
    void TearDown() override { CommandCache::ResetForTesting(); }

    // Byte 0 of the identify answer is the number of configured logical drives that the discovery
    // loop looks for. Each volume gets a 1024-byte configuration answer and a status answer. No
    // original-configuration answer is written, so that read gets an empty reply unless a test
    // adds one.
    void Configure(const std::vector<AdVolume>& volumes, std::uint8_t count) {
        std::vector<std::uint8_t> identify(1024, 0);
        identify[0] = count;
        io.answers[{0x11, 0}] = identify;
        for (const AdVolume& v : volumes) {
            std::vector<std::uint8_t> config(1024, 0);
            config[10] = static_cast<std::uint8_t>(v.data.size());
            config[26] = static_cast<std::uint8_t>((v.roaming ? 1 : 0) | (v.accelerated ? 8 : 0));
            AdMark(config, 98, v.data);
            AdMark(config, 114, v.spares);
            std::vector<std::uint8_t> status(3584, 0);
            status[0] = v.status;
            io.perDrive[{0x50, v.number}] = config;
            io.perDrive[{0x12, v.number}] = status;
        }
    }
    Core::OperationReturn Discover() {
        // Cleared here so Sent counts only this discovery's commands.
        io.cdbs.clear();
        return controller->PerformOperation(
            DeviceOperationCreator<Operations::DiscoverArray>().Create());
    }
    // Direct Schema::Array children in child order, with no check for deleted objects.
    std::vector<Schema::Array*> Arrays() const {
        std::vector<Schema::Array*> out;
        for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
            if (auto* array = dynamic_cast<Schema::Array*>(it->get())) {
                out.push_back(array);
            }
        }
        return out;
    }
    // Per array, in number order: its logical drives (from its list) and
    // its spare rebuild mode.
    std::string Summary() const {
        // Keyed by array number, so the text follows number order whatever order the arrays were
        // published in. For example, array 0 holding logical drives 0 and 2 plus array 1 holding
        // drive 1 gives "{0;2;D}{1;D}".
        std::map<unsigned, std::string> byNumber;
        for (Schema::Array* array : Arrays()) {
            std::string text = "{";
            for (auto it = array->GetLogicalDriveAddresses().Begin();
                 it != array->GetLogicalDriveAddresses().End(); ++it) {
                text += std::to_string(it->second) + ";";
            }
            // A rebuild mode of 1 prints R and any other value prints D. The A mark is added only
            // when the array reports the accelerated I/O path.
            text += array->GetSpareRebuildMode() == 1 ? "R" : "D";
            text += array->IsAcceleratedIOPath() ? "A}" : "}";
            byNumber[array->GetArrayNumber()] = text;
        }
        std::string out;
        for (const auto& entry : byNumber) {
            out += entry.second;
        }
        return out;
    }

    AdDeviceIo io;
    AdDevicePtr root = Schema::ModRoot::Create();
    AdDevicePtr controller;
};

TEST_F(ArrayDiscoveryScripted, LogicalDrivesMergeIntoArraysByTheirDataDrives) {
    // Each row gives the logical drives, the identify count, whether the controller claims I/O
    // bypass support, and the expected Summary text.
    struct Row {
        const char* what;
        std::vector<AdVolume> volumes;
        std::uint8_t count;
        bool bypass;
        const char* arrays;
    };
    // In the accelerated row, LDs 0 and 1 share drive 0 and both are accelerated, so their array
    // gets A; LD 3 on drive 1 is not, so the second array gets none. In the unconfigured row,
    // numbers 1 and 2 have no answers, so discovery goes on to 3 for its second drive. In the
    // parity row the count is 1 yet LD 2 is found, so the two left-out drives were not counted.
    const Row rows[] = {
        {"two logical drives on one drive set",
         {{0, {0, 1}, {}, false, false, 0}, {1, {0, 1}, {}, false, false, 0}},
         2,
         false,
         "{0;1;D}"},
        // One step only: LD 2 bridges both and joins the first.
        {"a bridge joins the first match",
         {{0, {0, 1}, {}, false, false, 0},
          {1, {2, 3}, {}, false, false, 0},
          {2, {1, 2}, {}, false, false, 0}},
         3,
         false,
         "{0;2;D}{1;D}"},
        {"roaming when any logical drive has roaming spares",
         {{0, {0, 1}, {5}, true, false, 0}, {1, {0, 1}, {}, false, false, 0}},
         2,
         false,
         "{0;1;R}"},
        {"the roaming bit without spares is dedicated",
         {{0, {0, 1}, {}, true, false, 0}},
         1,
         false,
         "{0;D}"},
        {"accelerated only when all are",
         {{0, {0}, {}, false, true, 0},
          {1, {0}, {}, false, true, 0},
          {2, {1}, {}, false, true, 0},
          {3, {1}, {}, false, false, 0}},
         4,
         true,
         "{0;1;DA}{2;3;D}"},
        {"the accelerated bit without bypass support",
         {{0, {0}, {}, false, true, 0}},
         1,
         false,
         "{0;D}"},
        {"unconfigured numbers skipped and not counted",
         {{0, {0}, {}, false, false, 0}, {3, {1}, {}, false, false, 0}},
         2,
         false,
         "{0;D}{3;D}"},
        {"a parity initialisation the controller cannot report is left out",
         {{0, {0}, {}, false, false, 18},
          {1, {1}, {}, false, false, 19},
          {2, {2}, {}, false, false, 0}},
         1,
         false,
         "{2;D}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Gives the row a new controller, so the bypass attribute has to be set after this and
        // before Discover.
        SetUp();
        if (row.bypass) {
            Core::AttributeSubscriber::SetStringAttribute(
                *controller, AdAC::ATTR_NAME_IO_BYPASS_SUPPORTED,
                AdAC::ATTR_VALUE_IO_BYPASS_SUPPORTED_TRUE);
        }
        Configure(row.volumes, row.count);
        EXPECT_TRUE(Discover().IsSuccess());
        EXPECT_EQ(Summary(), row.arrays);
        // Discovery only reads: no controller write of any kind.
        EXPECT_EQ(io.Sent(0x27, 0x51), 0);
        for (const auto& cdb : io.cdbs) {
            EXPECT_NE(cdb.at(0), 0x27);
        }
        // SetUp does not reset io; without this, a drive answer from one row would still be served
        // in the next.
        io.perDrive.clear();
    }
}

TEST_F(ArrayDiscoveryScripted, CountsAndLimitsOfTheLogicalDriveLoop) {
    // 255 in byte 0: the count is the word at 154.
    Configure({{0, {0}, {}, false, false, 0}, {1, {1}, {}, false, false, 0}}, 255);
    // Only byte 154 is set and 155 stays 0, so the word reads as 1. Discovery stops after LD 0
    // with one configuration request, and LD 1 is never read although it is configured.
    io.answers[{0x11, 0}][154] = 1;
    EXPECT_TRUE(Discover().IsSuccess());
    EXPECT_EQ(Summary(), "{0;D}");
    EXPECT_EQ(io.Sent(0x26, 0x50), 1);

    // More configured than there are numbers: the loop stops at the maximum.
    SetUp();
    // SetUp keeps io, so the first case's drive answers are removed by hand; Configure then
    // rewrites identify with the count 40.
    io.perDrive.clear();
    Configure({{0, {0}, {}, false, false, 0}}, 40);
    EXPECT_TRUE(Discover().IsSuccess());
    // With 40 configured and only LD 0 answering, each of the 32 numbers, 0 to 31, is tried once
    // and the loop ends there.
    EXPECT_EQ(io.Sent(0x26, 0x50), 32);
    EXPECT_EQ(Summary(), "{0;D}");
}

TEST_F(ArrayDiscoveryScripted, RapidParityInitialisationCountsWhenTheControllerReportsIt) {
    // Once the controller reports rapid parity initialisation, the statuses 18 and 19 that dropped
    // both drives in the merge test keep them.
    Core::AttributeSubscriber::SetStringAttribute(
        *controller, AdAC::ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED,
        AdAC::ATTR_VALUE_RAPID_PARITY_INITIALIZATION_SUPPORTED_TRUE);
    Configure({{0, {0}, {}, false, false, 18}, {1, {1}, {}, false, false, 19}}, 2);
    EXPECT_TRUE(Discover().IsSuccess());
    EXPECT_EQ(Summary(), "{0;D}{1;D}");
}

TEST_F(ArrayDiscoveryScripted, AnyFailedReadPublishesNoArray) {
    // Each predicate picks the command to fail by its CDB: byte 6 for the read, byte 1 for the
    // logical drive.
    const std::vector<std::pair<const char*, std::function<bool(const std::vector<std::uint8_t>&)>>>
        failures = {
            {"identify", [](const std::vector<std::uint8_t>& c) { return c[6] == 0x11; }},
            {"configuration of LD 1",
             [](const std::vector<std::uint8_t>& c) { return c[6] == 0x50 && c[1] == 1; }},
            {"status of LD 0",
             [](const std::vector<std::uint8_t>& c) { return c[6] == 0x12 && c[1] == 0; }},
            {"original configuration",
             [](const std::vector<std::uint8_t>& c) { return c[6] == 0x55; }},
        };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.first);
        SetUp();
        Configure({{0, {0}, {}, false, false, 0},
                   {1, {1}, {}, false, false, 0},
                   {2, {2}, {}, false, false, 0}},
                  3);
        // Makes the 0x55 read part of discovery so the original-configuration row has a command to
        // fail.
        io.perDrive[{0x50, 0}][57] = 2; // a transformation in progress
        io.failWhen = failure.second;
        const Core::OperationReturn result = Discover();
        // Cleared right after the run so nothing in later rows or checks is failed by it.
        io.failWhen = nullptr;
        EXPECT_FALSE(result.IsSuccess());
        // Whichever read fails, nothing partial is published: the controller has no array child.
        EXPECT_TRUE(Arrays().empty());
        // The loop ends after the failing drive.
        EXPECT_EQ(io.Sent(0x26, 0x50) <= 2, true);
        io.perDrive.clear();
    }
}

// LD 0 is under transformation on drives 0 and 1, and its original configuration lists 0, 1, 2, 3
// and 6. Drives 0 and 1 are still its data and 6 is now LD 1's spare, so only 2 and 3 are
// transient.
TEST_F(ArrayDiscoveryScripted, TransientDrivesAreThoseTheTransformationGaveUp) {
    Configure({{0, {0, 1}, {}, false, false, 0}, {1, {4}, {6}, false, false, 0}}, 2);
    io.perDrive[{0x50, 0}][57] = 2;
    std::vector<std::uint8_t> original(1024, 0);
    // Byte 10 holds the original data drive count: five, matching the five drives marked.
    original[10] = 5;
    AdMark(original, 98, {0, 1, 2, 3, 6});
    io.perDrive[{0x55, 0}] = original;
    EXPECT_TRUE(Discover().IsSuccess());
    const std::vector<Schema::Array*> arrays = Arrays();
    // One array for LD 0's drives 0 and 1 and one for LD 1's drive 4; they share no data drive.
    ASSERT_EQ(arrays.size(), 2u);
    // Drive 6 is now another logical drive's spare.
    EXPECT_EQ(AdBitsOf(arrays[0]->GetTransientDataDriveMap()), (std::vector<unsigned>{2, 3}));
}

TEST_F(ArrayDiscoveryScripted, ArraysWithoutLogicalDrivesAreCarriedOverUnlessNowUsed) {
    // Each row gives the drives held by an old array 9 without logical drives, the number that
    // array should carry after discovery, and the array child count.
    struct Row {
        const char* what;
        std::vector<unsigned> oldDrives;
        std::uint16_t numberAfter;
        std::size_t arrays;
    };
    const Row rows[] = {
        {"drives still free: published after", {6, 7}, 1, 2},
        {"drives now used: dropped", {0, 5}, 9, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        PhysicalDriveMap data;
        for (unsigned d : row.oldDrives) {
            // Same bit layout as AdMark, written straight into the map's bytes.
            data.GetData()[d / 8] |= static_cast<unsigned char>(1u << (d % 8));
        }
        // Array number 9 with no logical drives and only its data map filled, added before
        // discovery as if left from an earlier pass.
        AdDevicePtr old(new Schema::Array(
            9, LogicalDriveMap(), data, PhysicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(),
            PhysicalDriveMap(), Schema::Array::AddressList(), 0, false));
        controller->AddDevice(old);
        Configure({{0, {0, 1}, {}, false, false, 0}}, 1);
        EXPECT_TRUE(Discover().IsSuccess());
        // In the first row drives 6 and 7 are unused by LD 0, so the old array is kept and
        // renumbered 1, after the new array 0. In the second row drive 0 belongs to LD 0, so the
        // old array is dropped and keeps 9.
        EXPECT_EQ(static_cast<Schema::Array*>(old.get())->GetArrayNumber(), row.numberAfter);
        // Arrays() counts every Schema::Array child without a deletion check, so both rows give 2;
        // the array number is what tells them apart.
        EXPECT_EQ(Arrays().size(), row.arrays);
        io.perDrive.clear();
    }
}

TEST_F(ArrayDiscoveryScripted, LogicalDrivesFromTheListOrAfreshFromTheMap) {
    LogicalDriveMap map;
    map.GetData()[0] = 0x12; // logical drives 1 and 4
    // Numbers 0 and 7 differ from the map's 1 and 4, so the output shows which source built the
    // logical drives.
    Schema::Array::AddressList list;
    list.push_back(Common::pair<std::string, std::uint16_t>("addr-0", 0));
    list.push_back(Common::pair<std::string, std::uint16_t>("", 7));
    struct Row {
        const char* what;
        const char* source; // the context's source device id, or none
        const char* drives;
    };
    const Row rows[] = {
        {"no source: the list, an empty address kept", nullptr, "0=addr-0;7=;"},
        {"another device's id: the list", "elsewhere", "0=addr-0;7=;"},
        {"started at this array: the map", "self", "1;4;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        AdDevicePtr array(new Schema::Array(0, map, PhysicalDriveMap(), PhysicalDriveMap(),
                                            PhysicalDriveMap(), PhysicalDriveMap(),
                                            PhysicalDriveMap(), list, 0, false));
        controller->AddDevice(array);
        // Read back so the "self" row can name this very array as the re-enumeration source.
        const std::string id = array->GetAttribute(AdQM::ATTR_NAME_UNIQUE_ID);
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::DiscoverLogicalDrive>().Create();
        Common::shared_ptr<Core::OperationContext> context(new Core::OperationContext(1));
        if (row.source != nullptr) {
            // Without the option, or with another device's id, the array's list is used; only its
            // own id switches discovery to the map.
            context->SetOption(AdQM::ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID,
                               std::string(row.source) == "self" ? id : row.source);
        }
        op->SetContext(context);
        EXPECT_TRUE(array->PerformOperation(op).IsSuccess());
        std::string drives;
        for (auto it = array->ChildrenBegin(); it != array->ChildrenEnd(); ++it) {
            drives += (*it)->GetAttribute(AdLD::ATTR_NAME_DRIVE_NUMBER);
            // Addresses print only for list rows; their expected "7=" shows an empty address still
            // yields a logical drive.
            if (std::string(row.source ? row.source : "") != "self") {
                drives += "=" + dynamic_cast<ConcreteSCSIDevice&>(**it).GetAddress();
            }
            drives += ";";
        }
        EXPECT_EQ(drives, row.drives);
    }
}

TEST(ArrayDiscoveryFresh, WithoutAControllerAboveNothingIsCreated) {
    LogicalDriveMap map;
    // Bit 0 set: the map names logical drive 0.
    map.GetData()[0] = 1;
    AdDevicePtr array(new Schema::Array(0, map, PhysicalDriveMap(), PhysicalDriveMap(),
                                        PhysicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(),
                                        Schema::Array::AddressList(), 0, false));
    Core::AttributeSubscriber::SetStringAttribute(*array, AdQM::ATTR_NAME_UNIQUE_ID, "A-ID");
    Common::shared_ptr<Core::DeviceOperation> op =
        DeviceOperationCreator<Operations::DiscoverLogicalDrive>().Create();
    Common::shared_ptr<Core::OperationContext> context(new Core::OperationContext(1));
    // The source id equals the array's own id, so the map path is taken. With no controller above
    // the array it reports failure and adds no logical drive.
    context->SetOption(AdQM::ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID, "A-ID");
    op->SetContext(context);
    EXPECT_EQ(array->PerformOperation(op).GetAttribute(AdQM::ATTR_NAME_STATUS),
              "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(array->ChildrenBegin(), array->ChildrenEnd());
}

// The groups of a logical drive of the given level over the given data
// drives, from 16-bit mirror drive pair entries by drive index.
TEST_F(ArrayDiscoveryScripted, MirrorAndParityGroupsFromTheDrivePairAnswer) {
    // Each row gives the RAID level, the array's data drives, (drive index, 16-bit entry) pairs
    // for the 0x5D answer, the controller's drive count, and the expected "group:drives " text per
    // mirror and parity group.
    struct Row {
        const char* what;
        const char* raid;
        std::vector<unsigned> data;
        std::vector<std::pair<unsigned, std::uint16_t>> entries;
        std::uint16_t maxDrives;
        const char* mirror;
        const char* parity;
    };
    // For RAID 1+0 each entry names a drive's partner: mirror group 0 takes the first drive of
    // each pair, group 1 the partners, and each pair forms one parity group. RAID 5+0 and 6+0 read
    // the low byte as the parity group number, so 0x100 gives group 0. A three-drive set 0 yields
    // one mirror group per drive in reverse order; six drives in set 0, or set number 96, yield
    // none.
    const Row rows[] = {
        {"RAID 1+0 pairs 0-1 and 2-3",
         "ATTR_VALUE_RAID_10",
         {0, 1, 2, 3},
         {{0, 1}, {1, 0}, {2, 3}, {3, 2}},
         128,
         "0:0,2 1:1,3 ",
         "0:0,1 1:2,3 "},
        {"RAID 1: mirror only", "ATTR_VALUE_RAID_1", {0, 1}, {{0, 1}, {1, 0}}, 128, "0:0 1:1 ", ""},
        {"RAID 5+0: parity only, by the low byte",
         "ATTR_VALUE_RAID_50",
         {0, 1, 2, 3},
         {{0, 0x100}, {1, 0x100}, {2, 1}, {3, 1}},
         128,
         "",
         "0:0,1 1:2,3 "},
        {"RAID 6+0", "ATTR_VALUE_RAID_60", {0, 1}, {{0, 2}, {1, 2}}, 128, "", "2:0,1 "},
        {"RAID 5: neither", "ATTR_VALUE_RAID_5", {0, 1, 2}, {}, 128, "", ""},
        {"three-way RAID 1 on set 0",
         "ATTR_VALUE_RAID_1ZEV",
         {0, 1, 2},
         {{0, 0}, {1, 0}, {2, 0}},
         128,
         "0:2 1:1 2:0 ",
         ""},
        {"three-way six drives all in set 0",
         "ATTR_VALUE_RAID_1ZEV",
         {0, 1, 2, 3, 4, 5},
         {},
         128,
         "",
         ""},
        {"three-way set number 96",
         "ATTR_VALUE_RAID_1ZEV",
         {0, 1, 2},
         {{0, 0}, {1, 0}, {2, 96}},
         128,
         "",
         ""},
        {"three-way RAID 1+0 over two sets",
         "ATTR_VALUE_RAID_10ZEV",
         {0, 1, 2, 3, 4, 5},
         {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}},
         128,
         "0:2,5 1:1,4 2:0,3 ",
         "0:0,1,2 1:3,4,5 "},
        {"a partner beyond the map is listed and clears nothing",
         "ATTR_VALUE_RAID_10",
         {0, 1},
         {{0, 200}, {1, 0}},
         128,
         "0:0,1 1:200,0 ",
         "0:0,200 1:1,0 "},
        // Drive 800 of a 1024-drive controller: its entry lies past the
        // 1536-byte answer, so no groups and no read beyond it.
        {"an entry past the answer",
         "ATTR_VALUE_RAID_10",
         {0, 1, 800},
         {{0, 1}, {1, 0}},
         1024,
         "",
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        io.perDrive.clear();
        // SetUp's controller is replaced so the row's drive count reaches the constructor, under a
        // different address.
        root = Schema::ModRoot::Create();
        controller = AdDevicePtr(new Schema::ArrayController(
            BmicAnswer::ControllerAddress("PCI\\ADA1"), 32, row.maxDrives, "K"));
        root->AddDevice(controller);
        // The map is built from this controller; the last row sets drive 800, which is byte 100 of
        // it.
        PhysicalDriveMap data(dynamic_cast<BMICDevice*>(controller.get()));
        for (unsigned d : row.data) {
            data.GetData()[d / 8] |= static_cast<unsigned char>(1u << (d % 8));
        }
        AdDevicePtr array(new Schema::Array(
            0, LogicalDriveMap(), data, PhysicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(),
            PhysicalDriveMap(), Schema::Array::AddressList(), 0, false));
        controller->AddDevice(array);
        // Number 3, the drive number the 0x5D answer is stored under below.
        AdDevicePtr drive(new Schema::LogicalDrive(3, "ld3"));
        array->AddDevice(drive);
        Core::AttributeSubscriber::SetStringAttribute(*drive, AdLD::ATTR_NAME_RAID, row.raid);
        std::vector<std::uint8_t> answer(1536, 0);
        for (const auto& entry : row.entries) {
            // Two bytes per entry at drive index times 2, low byte first: {0, 0x100} writes 0x00
            // to byte 0 and 0x01 to byte 1. at() keeps an entry from landing past the 1536 bytes.
            answer.at(entry.first * 2) = static_cast<std::uint8_t>(entry.second);
            answer.at(entry.first * 2 + 1) = static_cast<std::uint8_t>(entry.second >> 8);
        }
        io.perDrive[{0x5D, 3}] = answer;
        // Both operations must succeed even where nothing is published, as in the rows expecting
        // empty text.
        EXPECT_TRUE(drive
                        ->PerformOperation(
                            DeviceOperationCreator<Operations::DiscoverMirrorGroup>().Create())
                        .IsSuccess());
        EXPECT_TRUE(drive
                        ->PerformOperation(
                            DeviceOperationCreator<Operations::DiscoverParityGroup>().Create())
                        .IsSuccess());
        std::string mirror;
        std::string parity;
        for (auto it = drive->ChildrenBegin(); it != drive->ChildrenEnd(); ++it) {
            std::string text;
            if (auto* group = dynamic_cast<Schema::MirrorGroup*>(it->get())) {
                text = (*it)->GetAttribute(
                           Interface::ZivozudIzo::MirrorGroup::ATTR_NAME_MIRROR_GROUP_NUMBER) +
                       ":";
                for (auto d = group->GetDriveIndexList().Begin();
                     d != group->GetDriveIndexList().End(); ++d) {
                    text += std::to_string(*d) + ",";
                }
                // The last comma becomes the space that ends the group, giving for example "0:0,2
                // ".
                text.back() = ' ';
                mirror += text;
            } else if (auto* group = dynamic_cast<Schema::ParityGroup*>(it->get())) {
                text = (*it)->GetAttribute(
                           Interface::ZivozudIzo::ParityGroup::ATTR_NAME_PARITY_GROUP_NUMBER) +
                       ":";
                for (auto d = group->GetDriveIndexList().Begin();
                     d != group->GetDriveIndexList().End(); ++d) {
                    text += std::to_string(*d) + ",";
                }
                text.back() = ' ';
                parity += text;
            }
        }
        EXPECT_EQ(mirror, row.mirror);
        EXPECT_EQ(parity, row.parity);
    }
}

// A logical drive with no array or controller above it: mirror group discovery still succeeds but
// adds no child and sends no command.
TEST(ArrayDiscoveryGroups, ALogicalDriveWithoutAnArrayGetsNoGroups) {
    AdDeviceIo io;
    AdDevicePtr drive(new Schema::LogicalDrive(0, "ld0"));
    Core::AttributeSubscriber::SetStringAttribute(*drive, AdLD::ATTR_NAME_RAID,
                                                  AdLD::ATTR_VALUE_RAID_10);
    EXPECT_TRUE(
        drive->PerformOperation(DeviceOperationCreator<Operations::DiscoverMirrorGroup>().Create())
            .IsSuccess());
    EXPECT_EQ(drive->ChildrenBegin(), drive->ChildrenEnd());
    EXPECT_TRUE(io.cdbs.empty());
}

// An external device's address as the remote volume reads it: an empty
// identifier line leaves the identifier unset and out of the key, the box
// is the target byte of the LUN.
TEST(ArrayDiscoveryRemoteVolume, AnEmptyIdentifierLineLeavesItOutOfTheKey) {
    namespace RV = Interface::ZivozudIzo::RemoteVolume;
    namespace SM = Interface::SysMod;
    struct Case {
        const char* identifier;
        const char* key;
    };
    // An empty identifier still leaves "RV:" before the number in the key; the second case carries
    // the identifier through unchanged.
    const Case cases[] = {
        {"", "RV:,V:7"},
        {"600C7A10000000000000000000000D07", "RV:600C7A10000000000000000000000D07,V:7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        SM::DeviceAddressLines lines;
        lines[SM::kLineUniqueIdentifier] = c.identifier;
        lines[SM::kLineDeviceNumber] = "7";
        lines[SM::kLineProtocolAddress] = "CISS:0700050040010000";
        lines[SM::kLineDeviceKind] = "EXTERNAL_LOGICAL_DEVICE";
        AdDevicePtr volume = Operations::MakeRemoteVolume(SM::JoinAddress(lines));
        EXPECT_EQ(volume->GetUniqueId(), c.key);
        // The first character decides: only a non-empty identifier line should set the attribute.
        EXPECT_EQ(volume->HasAttribute(RV::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER), *c.identifier != 0);
        EXPECT_EQ(volume->GetAttribute(RV::ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX), "5");
    }
}


// The machine's six logical drives: LD 0 on drives 0 and 1, LD 1 on 2 and
// 3, LD 2 on all four (joins LD 0's array), LD 3 on drive 1, and the split
// mirror LDs 4 and 5 on drives 4 and 5.
TEST(ArrayDiscoveryOnMachine, ReenumerationFindsAndKeepsTheArraysAndTypesTheSplitMirror) {
    CommandCache::ResetForTesting();
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/logical-drives.json");
    // Registration precedes Reenumerate here and in the groups test; the remote-volume test, which
    // calls PerformOperation directly, does without it.
    Core::RegisterDeviceOperations();
    AdDevicePtr root = Schema::ModRoot::Create();
    AdDevicePtr controller(new Schema::ArrayController(
        CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "0"), 32, 128, "K"));
    root->AddDevice(controller);
    // Default-constructed and passed unchanged to both passes.
    Core::Device::ReenumeratePredicate full;
    std::vector<AdDevicePtr> first;
    // The first pass records every array and logical drive object it sees; the second must see the
    // very same objects in the same order.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // A fresh counter per pass, so the write check below covers one re-enumeration.
        CommandLayerTest::CountingDeviceIo io;
        controller->Reenumerate(full);
        std::map<std::string, std::string> arrays;
        std::vector<AdDevicePtr> seen;
        for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
            // Deleted children and non-array children are skipped, so a dropped object cannot show
            // up in the result.
            if (!(*it)->IsNotDeleted() ||
                !(*it)->HasAttributeValue(AdQM::ATTR_NAME_TYPE, AdAR::ATTR_VALUE_TYPE_ARRAY)) {
                continue;
            }
            seen.push_back(*it);
            std::string drives;
            for (auto d = (*it)->ChildrenBegin(); d != (*it)->ChildrenEnd(); ++d) {
                seen.push_back(*d);
                // Each logical drive reads as "number=type;", with "-" for a missing type and "
                // noaddr" for an empty address; no expected entry has " noaddr".
                drives +=
                    (*d)->GetAttribute(AdLD::ATTR_NAME_DRIVE_NUMBER) + "=" +
                    ((*d)->HasAttribute(AdLD::ATTR_NAME_LOGICAL_DRIVE_TYPE)
                         ? (*d)->GetAttribute(AdLD::ATTR_NAME_LOGICAL_DRIVE_TYPE)
                         : std::string("-")) +
                    (dynamic_cast<ConcreteSCSIDevice&>(**d).GetAddress().empty() ? " noaddr" : "") +
                    ";";
            }
            arrays[(*it)->GetAttribute(AdAR::ATTR_NAME_ARRAY_NUMBER)] =
                ((*it)->HasAttribute(AdAR::ATTR_NAME_ARRAY_TYPE)
                     ? (*it)->GetAttribute(AdAR::ATTR_NAME_ARRAY_TYPE)
                     : std::string("-")) +
                " " + drives;
        }
        const std::string data = "ATTR_VALUE_ARRAY_TYPE_DATA ";
        const std::string ld = "=ATTR_VALUE_LOGICAL_DRIVE_TYPE_";
        // Array 0 holds LD 3 as well as 0 and 2, since drive 1 is one of its data drives. The
        // split mirror pair lands in arrays 2 and 3, each array and its logical drive carrying the
        // primary or backup type.
        EXPECT_EQ(arrays, (std::map<std::string, std::string>{
                              {"0", data + "0" + ld + "DATA;2" + ld + "DATA;3" + ld + "DATA;"},
                              {"1", data + "1" + ld + "DATA;"},
                              {"2", "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY 4" + ld +
                                        "SPLIT_MIRROR_SET_PRIMARY;"},
                              {"3", "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP 5" + ld +
                                        "SPLIT_MIRROR_SET_BACKUP;"}}));
        // Discovery and the reads behind it never write to the controller.
        for (const CommandLayerTest::Sent& sent : io.sent) {
            EXPECT_NE(sent.cdb.at(0), 0x27);
        }
        // The simulated adapter's own write count is checked as well as the CDBs the counting io
        // saw.
        EXPECT_EQ(sim::Machine::instance()
                      .model<sim::devices::AdaptersSection>()
                      .find("\\\\.\\Scsi0:")
                      ->controllerWrites(),
                  0u);
        if (pass == 0) {
            first = seen;
        } else {
            // Pointers, not values, are compared: re-enumeration must keep the objects it found
            // rather than publish new ones.
            ASSERT_EQ(seen.size(), first.size());
            for (std::size_t i = 0; i < seen.size(); ++i) {
                EXPECT_EQ(seen[i].get(), first[i].get()) << i;
            }
        }
    }
    // Cache reset and machine unloaded so the next test starts without this machine or its cached
    // answers.
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}

// Only the controller's external logical devices become remote volumes,
// each known by its identifier and number, whichever controller shows it.
TEST(ArrayDiscoveryOnMachine, RemoteVolumesForTheExternalLogicalDevicesOnly) {
    CommandCache::ResetForTesting();
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/remote-volumes.json");
    AdDevicePtr root = Schema::ModRoot::Create();
    AdDevicePtr controller(new Schema::ArrayController(
        CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "0"), 32, 128, "K"));
    root->AddDevice(controller);
    namespace RV = Interface::ZivozudIzo::RemoteVolume;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // Run twice directly on the controller; both runs must give the same list.
        EXPECT_TRUE(controller
                        ->PerformOperation(
                            DeviceOperationCreator<Operations::DiscoverRemoteVolumes>().Create())
                        .IsSuccess());
        std::vector<std::string> volumes;
        for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
            // Only remote volumes may appear here; this operation publishes no arrays.
            ASSERT_NE(dynamic_cast<Schema::RemoteVolume*>(it->get()), nullptr);
            volumes.push_back((*it)->GetUniqueId() + " box " +
                              (*it)->GetAttribute(RV::ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX) +
                              ((*it)->HasAttribute(RV::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER)
                                   ? ""
                                   : " no identifier"));
        }
        // The simulated controller reports zeros for a volume without a
        // world-wide id; a second visit adds nothing.
        EXPECT_EQ(volumes,
                  (std::vector<std::string>{"RV:600C7A10000000000000000000000B01,V:1 box 0",
                                            "RV:00000000000000000000000000000000,V:2 box 0"}));
    }
    // The same volume seen through a second controller: its own object, with
    // the same identity.
    AdDevicePtr other(new Schema::ArrayController(
        CommandLayerTest::ControllerAddress("\\\\.\\Scsi1:", "0"), 32, 128, "K"));
    // A second controller on another adapter path, under the same root.
    root->AddDevice(other);
    EXPECT_TRUE(
        other
            ->PerformOperation(DeviceOperationCreator<Operations::DiscoverRemoteVolumes>().Create())
            .IsSuccess());
    std::size_t seenThroughOther = 0;
    for (auto it = other->ChildrenBegin(); it != other->ChildrenEnd(); ++it) {
        ++seenThroughOther;
    }
    ASSERT_EQ(seenThroughOther, 1u);
    // The keys match while the objects differ: each controller publishes its own remote volume for
    // the same device.
    EXPECT_EQ((*other->ChildrenBegin())->GetUniqueId(),
              (*controller->ChildrenBegin())->GetUniqueId());
    EXPECT_NE(other->ChildrenBegin()->get(), controller->ChildrenBegin()->get());
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}

// One line per group below a logical drive: "MG0:0,2" or "PG1:2,3"; empty
// for any other device.
std::string AdGroupLine(Core::Device& device) {
    std::string text;
    // Stays null only on the early return, where the empty text is what callers use to skip
    // non-group children.
    const Common::list<unsigned short>* drives = nullptr;
    if (auto* mirror = dynamic_cast<Schema::MirrorGroup*>(&device)) {
        text = "MG" + device.GetAttribute(
                          Interface::ZivozudIzo::MirrorGroup::ATTR_NAME_MIRROR_GROUP_NUMBER);
        drives = &mirror->GetDriveIndexList();
    } else if (auto* parity = dynamic_cast<Schema::ParityGroup*>(&device)) {
        text = "PG" + device.GetAttribute(
                          Interface::ZivozudIzo::ParityGroup::ATTR_NAME_PARITY_GROUP_NUMBER);
        drives = &parity->GetDriveIndexList();
    } else {
        return text;
    }
    // Starts as ':' and becomes ',' after the first drive, so mirror group 0 with drives 0 and 2
    // gives "MG0:0,2".
    char separator = ':';
    for (auto d = drives->Begin(); d != drives->End(); ++d) {
        text += separator + std::to_string(*d);
        separator = ',';
    }
    return text;
}

// A RAID 1+0 array of two logical drives, a RAID 5 array and an external
// volume. The logical drive read leaves each drive's RAID level, so the
// RAID 1+0 drives get their mirror and parity groups from the controller's
// pair answer; the RAID 5 drive gets none. Logical drive 4 still queues its
// parity initialisation on a controller that does not report it: it is only
// left out. A second re-enumeration keeps every object, and neither writes
// to the controller.
TEST(ArrayDiscoveryOnMachine, GroupsAndTheRemoteVolumeSurviveReenumeration) {
    CommandCache::ResetForTesting();
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/array-groups.json");
    Core::RegisterDeviceOperations();
    AdDevicePtr root = Schema::ModRoot::Create();
    AdDevicePtr controller(new Schema::ArrayController(
        CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "0"), 32, 128, "K"));
    root->AddDevice(controller);
    // Kept to check the adapter's write count on each pass.
    const sim::devices::Adapter* adapter =
        sim::Machine::instance().model<sim::devices::AdaptersSection>().find("\\\\.\\Scsi0:");
    ASSERT_NE(adapter, nullptr);
    Core::Device::ReenumeratePredicate full;
    std::vector<AdDevicePtr> first;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        controller->Reenumerate(full);
        std::vector<std::string> lines;
        std::vector<AdDevicePtr> seen;
        for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
            // Deleted children are skipped; children that are neither arrays nor remote volumes
            // are ignored below.
            if (!(*it)->IsNotDeleted()) {
                continue;
            }
            if ((*it)->HasAttributeValue(AdQM::ATTR_NAME_TYPE, AdAR::ATTR_VALUE_TYPE_ARRAY)) {
                seen.push_back(*it);
                lines.push_back("A" + (*it)->GetAttribute(AdAR::ATTR_NAME_ARRAY_NUMBER));
                for (auto d = (*it)->ChildrenBegin(); d != (*it)->ChildrenEnd(); ++d) {
                    seen.push_back(*d);
                    lines.push_back(" LD" + (*d)->GetAttribute(AdLD::ATTR_NAME_DRIVE_NUMBER) + " " +
                                    (*d)->GetAttribute(AdLD::ATTR_NAME_RAID) +
                                    (dynamic_cast<ConcreteSCSIDevice&>(**d).GetAddress().empty()
                                         ? " noaddr"
                                         : ""));
                    for (auto g = (*d)->ChildrenBegin(); g != (*d)->ChildrenEnd(); ++g) {
                        // AdGroupLine is called once to filter and once to print; empty text marks
                        // a child that is neither a mirror nor a parity group.
                        if ((*g)->IsNotDeleted() && !AdGroupLine(**g).empty()) {
                            seen.push_back(*g);
                            lines.push_back("  " + AdGroupLine(**g));
                        }
                    }
                }
            } else if (dynamic_cast<Schema::RemoteVolume*>(it->get()) != nullptr) {
                seen.push_back(*it);
                lines.push_back("RV " + (*it)->GetUniqueId());
            }
        }
        // Both RAID 1+0 logical drives sit on the same array drives, so each expects the same four
        // groups.
        const std::vector<std::string> raid10Groups = {"  MG0:0,2", "  MG1:1,3", "  PG0:0,1",
                                                       "  PG1:2,3"};
        // The controller's children in the order they were published.
        std::vector<std::string> expected = {"RV RV:600C7A10000000000000000000000C03,V:3", "A0",
                                             " LD0 ATTR_VALUE_RAID_10"};
        expected.insert(expected.end(), raid10Groups.begin(), raid10Groups.end());
        expected.push_back(" LD1 ATTR_VALUE_RAID_10");
        expected.insert(expected.end(), raid10Groups.begin(), raid10Groups.end());
        // LD 4 has no line: left out for its parity initialisation, it appears under no array.
        expected.insert(expected.end(), {"A1", " LD2 ATTR_VALUE_RAID_5"});
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(adapter->controllerWrites(), 0u);
        if (pass == 0) {
            first = seen;
        } else {
            ASSERT_EQ(seen.size(), first.size());
            for (std::size_t i = 0; i < seen.size(); ++i) {
                EXPECT_EQ(seen[i].get(), first[i].get()) << i;
            }
        }
    }
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}

// Above 128 physical drives each map is read where its offset field in the
// answer places it, (max + 7) / 8 bytes wide.
TEST(ArrayDiscoveryOnMachine, MapsOfAWideControllerComeFromTheirOffsetFields) {
    // A 300-drive controller: each map is (300 + 7) / 8 = 38 bytes, the size checked below.
    const std::string path = ::testing::TempDir() + "array-discovery-wide.json";
    // LD 0 on drives 2 and 200 with spare 250, failed drive 200, and an original set adding 299.
    // All but drive 2 lie beyond the first 16 bytes of a map.
    std::ofstream(path) << R"({"adapters":[{"path":"\\\\.\\Scsi0:","interfaces":["ciss"],
        "controller":{"identify":{"maxPhysicalDrives":300}},
        "logicalDevices":[{"lun":0,"raidLevel":"1","dataDrives":[2,200],"spareDrives":[250],
            "failedDrives":[200],"originalDataDrives":[2,200,299]}]}]})";
    CommandCache::ResetForTesting();
    sim::Machine::load(path);
    AdDevicePtr root = Schema::ModRoot::Create();
    AdDevicePtr controller(new Schema::ArrayController(
        CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "0"), 32, 300, "K"));
    root->AddDevice(controller);
    EXPECT_TRUE(
        controller->PerformOperation(DeviceOperationCreator<Operations::DiscoverArray>().Create())
            .IsSuccess());
    ASSERT_NE(controller->ChildrenBegin(), controller->ChildrenEnd());
    auto* array = dynamic_cast<Schema::Array*>(controller->ChildrenBegin()->get());
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->GetDataDriveMap().GetSize(), 38u);
    EXPECT_EQ(AdBitsOf(array->GetDataDriveMap()), (std::vector<unsigned>{2, 200}));
    EXPECT_EQ(AdBitsOf(array->GetSpareDriveMap()), (std::vector<unsigned>{250}));
    EXPECT_EQ(AdBitsOf(array->GetFailedDriveMap()), (std::vector<unsigned>{200}));
    // Only the original configuration's drives that are no longer data or spare are transient: of
    // 2, 200 and 299, that leaves 299.
    EXPECT_EQ(AdBitsOf(array->GetTransientDataDriveMap()), (std::vector<unsigned>{299}));
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}


} // namespace
