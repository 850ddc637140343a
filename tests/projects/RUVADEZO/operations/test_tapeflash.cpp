/*
 * These tests cover the write of tape drive firmware through SCSI WRITE BUFFER. A TapeFlashTree
 * puts one RecordingTapeDrive below an array controller whose driver name sets the size limit. The
 * recording drive keeps every CDB, its timeout, length and data pointer, and can fail a chosen
 * send. Each test adds arguments to the operation and calls visit on the drive directly. It then
 * checks the recorded CDBs, the returned status attributes and the flash log, or evaluates the
 * filter and capabilities for that tree. The tests cover the segment split, default transfer
 * sizes, argument refusals, filter verdicts and the modes the schema offers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/writeflashtapedrive.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"
#include "tests/projects/RUVADEZO/operations/scsiFlashTestSupport.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;
namespace TD = Interface::RuvadEzo::TapeDrive;

using TapeFlashSent = ScsiFlashTest::Received;

// A tape drive whose SCSI access records every CDB; the send numbered
// `failAt` (0-based) ends in CHECK CONDITION, sense 5/24/00.
class RecordingTapeDrive : public ScsiFlashTest::Recording<Schema::TapeDrive, 0x24> {
public:
    // The 0x24 template argument appears as the failed command's ASC, reported as "36" in decimal,
    // in the failure test below.
    RecordingTapeDrive() : Recording("tape-0", 3) {}
};

// A controller (with the given driver) holding one recording tape drive.
struct TapeFlashTree {
    // qjraid.sys is the default driver, and the capabilities test shows it gets the 16777215
    // limit.
    explicit TapeFlashTree(const char* driver = "qjraid.sys")
        : root(Schema::ModRoot::Create()),
          controller(new Schema::ArrayController("c", 32, 128, "K")),
          tape(new RecordingTapeDrive()) {
        Core::AttributeSubscriber::SetStringAttribute(*controller, QM::ATTR_NAME_TYPE,
                                                      AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        Core::AttributeSubscriber::SetStringAttribute(*controller, QM::ATTR_NAME_STATUS,
                                                      "ATTR_VALUE_STATUS_OK");
        Core::AttributeSubscriber::SetStringAttribute(*controller, AC::ATTR_NAME_DRIVER_NAME,
                                                      driver);
        root->AddDevice(controller);
        controller->AddDevice(tape);
    }
    DevicePtr root;
    Common::shared_ptr<Schema::ArrayController> controller;
    Common::shared_ptr<RecordingTapeDrive> tape;
};

TEST(TapeFlashSequence, SegmentsActivationAndBufferIdPerMode) {
    struct Row {
        const char* mode; // null: no argument
        const char* id;   // null: no argument
        const char* transfer;
        std::uint32_t size;
        // Expected (mode byte, offset, length) per CDB.
        std::vector<std::vector<std::uint32_t>> cdbs;
        const char* startLine;
    };
    // For 239 with size 100000 in 32768-byte segments, the pieces are 32768 × 3 = 98304 and then
    // 1696, followed by an activation CDB. Mode 4 sends 200000 bytes in one CDB and ignores the
    // transfer size. With no mode given, mode 7 applies: 40000 splits into 32768 and 7232.
    const Row rows[] = {
        {"239",
         "3",
         "32768",
         100000,
         {{0x0E, 0, 32768},
          {0x0E, 32768, 32768},
          {0x0E, 65536, 32768},
          {0x0E, 98304, 1696},
          {0x0F, 0, 0}},
         "mode:0xEF id:0x03"},
        {"239",
         nullptr,
         "32768",
         65536,
         {{0x0E, 0, 32768}, {0x0E, 32768, 32768}, {0x0F, 0, 0}},
         "mode:0xEF id:0x00"},
        {"7", "0", "32768", 65536, {{0x07, 0, 32768}, {0x07, 32768, 32768}}, "mode:0x07"},
        {"4", nullptr, "32768", 200000, {{0x04, 0, 200000}}, "mode:0x04"},
        {"5", nullptr, nullptr, 1000, {{0x05, 0, 1000}}, "mode:0x05"},
        {"6",
         "9",
         "1000",
         2500,
         {{0x06, 0, 1000}, {0x06, 1000, 1000}, {0x06, 2000, 500}},
         "id:0x09"},
        {"14", nullptr, "4096", 4096, {{0x0E, 0, 4096}}, "mode:0x0E"},
        // No mode: 7 in segments of 32768.
        {nullptr, nullptr, nullptr, 40000, {{0x07, 0, 32768}, {0x07, 32768, 7232}}, "mode:0x07"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode ? row.mode : "none") + " " + std::to_string(row.size));
        TapeFlashTree tree;
        std::vector<std::uint8_t> image(row.size, 0xA5);
        Operations::WriteFlashTapeDrive op;
        ScsiFlashTest::AddArg(op, TD::ATTR_NAME_BUFFER_ADDRESS, ScsiFlashTest::ImageAddress(image));
        ScsiFlashTest::AddArg(op, TD::ATTR_NAME_BUFFER_SIZE, std::to_string(row.size));
        if (row.mode) {
            ScsiFlashTest::AddArg(op, TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, row.mode);
        }
        if (row.id) {
            ScsiFlashTest::AddArg(op, TD::ATTR_NAME_SCSI_WRITE_BUFFER_ID, row.id);
        }
        if (row.transfer) {
            ScsiFlashTest::AddArg(op, TD::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, row.transfer);
        }
        ScsiFlashTest::FlashLog log;
        Core::OperationReturn result = op.visit(*tree.tape);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_SUCCESS);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_UNIQUE_ID),
                  tree.tape->GetAttribute(QM::ATTR_NAME_UNIQUE_ID));
        const std::vector<TapeFlashSent>& sent = tree.tape->sent;
        ASSERT_EQ(sent.size(), row.cdbs.size());
        // The buffer id defaults to 0. Every CDB, including the mode 15 activation, is expected to
        // carry the given id.
        const std::uint8_t id = row.id ? static_cast<std::uint8_t>(std::stoi(row.id)) : 0;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            ASSERT_EQ(sent[i].cdb.size(), 10u);
            EXPECT_EQ(sent[i].cdb[0], 0x3B);
            EXPECT_EQ(sent[i].cdb[1], row.cdbs[i][0]) << i;
            EXPECT_EQ(sent[i].cdb[2], id) << i;
            EXPECT_EQ(ScsiFlashTest::Get24(sent[i].cdb, 3), row.cdbs[i][1]) << i;
            EXPECT_EQ(ScsiFlashTest::Get24(sent[i].cdb, 6), row.cdbs[i][2]) << i;
            // Saving and activating take longer than the OS layer's default.
            EXPECT_EQ(sent[i].timeout, 60u) << i;
            EXPECT_EQ(sent[i].length, row.cdbs[i][2]) << i;
            if (row.cdbs[i][2] != 0) {
                // Straight from the caller's buffer.
                EXPECT_EQ(sent[i].data, image.data() + row.cdbs[i][1]) << i;
            }
        }
        EXPECT_NE(log.Text().find(row.startLine), std::string::npos) << log.Text();
        // One dump per command object: the segments, then the activation.
        const bool activates = row.cdbs.back()[0] == 0x0F;
        EXPECT_EQ(log.Count("LowLevelStatus..."), activates ? 2u : 1u);
        EXPECT_EQ(log.Count("Flash succeeded"), 1u);
        EXPECT_EQ(log.Count("Activating firmware SCSI WRITE BUFFER"), activates ? 1u : 0u);
    }
}

TEST(TapeFlashSequence, AFailingSegmentStopsTheRunWithItsStatus) {
    TapeFlashTree tree;
    // failAt is 0-based, so the second send fails. For 100000 bytes that is the segment at offset
    // 32768.
    tree.tape->failAt = 1;
    std::vector<std::uint8_t> image(100000, 1);
    Operations::WriteFlashTapeDrive op;
    ScsiFlashTest::AddArg(op, TD::ATTR_NAME_BUFFER_ADDRESS, ScsiFlashTest::ImageAddress(image));
    ScsiFlashTest::AddArg(op, TD::ATTR_NAME_BUFFER_SIZE, "100000");
    ScsiFlashTest::AddArg(op, TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "239");
    ScsiFlashTest::FlashLog log;
    Core::OperationReturn result = op.visit(*tree.tape);
    // The second segment failed: no third, no activation.
    EXPECT_EQ(tree.tape->sent.size(), 2u);
    EXPECT_NE(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_SUCCESS);
    // SCSI status 2 is CHECK CONDITION. The sense key 5 and ASC 0x24, given here as decimal 36,
    // come from the recording drive.
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_STATUS), "2");
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_SENSE_KEY), "5");
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_ASC), "36");
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_UNIQUE_ID),
              tree.tape->GetAttribute(QM::ATTR_NAME_UNIQUE_ID));
    EXPECT_EQ(log.Count("Activating firmware"), 0u);
    EXPECT_EQ(log.Count("Flash failed"), 1u);
    // The failed command's dump shows its status and sense.
    EXPECT_NE(
        log.Text().find("ScsiStatus.......0x02\nSenseKey.........0x05\nASC..............0x24"),
        std::string::npos)
        << log.Text();
}

TEST(TapeFlashDefaults, TransferSizeWithAndWithoutResolvingAgainstTheSchema) {
    struct Row {
        const char* mode; // null: no argument
        bool resolve;
        std::uint32_t segment;
    };
    // Without resolving, the operation uses 32768. Resolving against the schema fills in the
    // schema default of 4096 only when a mode is given. With no mode, the mode stays absent and
    // 32768 still applies.
    const Row rows[] = {
        {nullptr, false, 32768}, {nullptr, true, 32768}, {"7", false, 32768},
        {"7", true, 4096},       {"239", true, 4096},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode ? row.mode : "none") + (row.resolve ? " resolved" : ""));
        TapeFlashTree tree;
        std::vector<std::uint8_t> image(40000, 2);
        Operations::WriteFlashTapeDrive op;
        ScsiFlashTest::AddArg(op, TD::ATTR_NAME_BUFFER_ADDRESS, ScsiFlashTest::ImageAddress(image));
        ScsiFlashTest::AddArg(op, TD::ATTR_NAME_BUFFER_SIZE, "40000");
        if (row.mode) {
            ScsiFlashTest::AddArg(op, TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, row.mode);
        }
        if (row.resolve) {
            // Resolving also fills in buffer id "0" but never adds a mode that the caller left
            // out.
            op.ResolveArguments(tree.tape);
            EXPECT_EQ(op.GetArgument(TD::ATTR_NAME_SCSI_WRITE_BUFFER_ID), "0");
            EXPECT_EQ(op.HasArgument(TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE), row.mode != nullptr);
        }
        Core::OperationReturn result = op.visit(*tree.tape);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_SUCCESS);
        ASSERT_FALSE(tree.tape->sent.empty());
        EXPECT_EQ(ScsiFlashTest::Get24(tree.tape->sent[0].cdb, 6), row.segment);
    }
}

TEST(TapeFlashArguments, RefusalsNameTheArgumentAndSendNothing) {
    struct Row {
        const char* driver;
        // Each argument is paired with its text. "@" is replaced by the real address of a 16-byte
        // image before the argument is added.
        std::vector<std::pair<const char*, std::string>> args; // "@" stands for a real address
        const char* status;
        const char* argument;
        bool uniqueId;
    };
    const std::string big = "4294967295";
    // When both are missing, size is reported before address. Mode and id values past 8 bits,
    // negative modes, a transfer of 0 and a transfer of 16777216 are all refused. Behind kelvraid
    // a mode 5 size of 258049 is refused, as with vavove.sys. With a size of 4294967295 and the
    // default 32768-byte segments, the offsets pass 24 bits. An address of 0 or non-numeric text
    // is refused. Modes 15 and 1 are refused only after the start line is logged.
    const Row rows[] = {
        {"qjraid.sys",
         {{TD::ATTR_NAME_BUFFER_SIZE, "10"}},
         QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
         TD::ATTR_NAME_BUFFER_ADDRESS,
         false},
        {"qjraid.sys",
         {},
         QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
         TD::ATTR_NAME_BUFFER_SIZE,
         false},
        // No 8-bit wrap: 263 is not mode 7, 256 not id 0.
        {"qjraid.sys",
         {{TD::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {TD::ATTR_NAME_BUFFER_SIZE, "10"},
          {TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "263"}},
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE,
         false},
        {"qjraid.sys",
         {{TD::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {TD::ATTR_NAME_BUFFER_SIZE, "10"},
          {TD::ATTR_NAME_SCSI_WRITE_BUFFER_ID, "256"}},
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         TD::ATTR_NAME_SCSI_WRITE_BUFFER_ID,
         false},
        {"qjraid.sys",
         {{TD::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {TD::ATTR_NAME_BUFFER_SIZE, "10"},
          {TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "-7"}},
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE,
         false},
        {"qjraid.sys",
         {{TD::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {TD::ATTR_NAME_BUFFER_SIZE, "10"},
          {TD::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "0"}},
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         TD::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE,
         false},
        {"qjraid.sys",
         {{TD::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {TD::ATTR_NAME_BUFFER_SIZE, "10"},
          {TD::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "16777216"}},
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         TD::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE,
         false},
        // Behind the older RAID stack's driver the limit is 258048.
        {"vavove.sys",
         {{TD::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {TD::ATTR_NAME_BUFFER_SIZE, "10"},
          {TD::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "258049"}},
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         TD::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE,
         false},
        {"kelvraid",
         {{TD::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {TD::ATTR_NAME_BUFFER_SIZE, "258049"},
          {TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "5"}},
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         TD::ATTR_NAME_BUFFER_SIZE,
         false},
        {"qjraid.sys",
         {{TD::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {TD::ATTR_NAME_BUFFER_SIZE, "16777216"},
          {TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "4"}},
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         TD::ATTR_NAME_BUFFER_SIZE,
         false},
        // Segments whose offsets pass 24 bits.
        {"qjraid.sys",
         {{TD::ATTR_NAME_BUFFER_ADDRESS, "@"}, {TD::ATTR_NAME_BUFFER_SIZE, big}},
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         TD::ATTR_NAME_BUFFER_SIZE,
         false},
        {"qjraid.sys",
         {{TD::ATTR_NAME_BUFFER_ADDRESS, "@"}, {TD::ATTR_NAME_BUFFER_SIZE, "0"}},
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         TD::ATTR_NAME_BUFFER_SIZE,
         false},
        {"qjraid.sys",
         {{TD::ATTR_NAME_BUFFER_ADDRESS, "0"}, {TD::ATTR_NAME_BUFFER_SIZE, "10"}},
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         TD::ATTR_NAME_BUFFER_ADDRESS,
         false},
        {"qjraid.sys",
         {{TD::ATTR_NAME_BUFFER_ADDRESS, "x1"}, {TD::ATTR_NAME_BUFFER_SIZE, "10"}},
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         TD::ATTR_NAME_BUFFER_ADDRESS,
         false},
        // Mode 15 alone needs no buffer and is refused as a mode, after the
        // start line, with the unique id.
        {"qjraid.sys",
         {{TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "15"}},
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE,
         true},
        {"qjraid.sys",
         {{TD::ATTR_NAME_BUFFER_ADDRESS, "@"},
          {TD::ATTR_NAME_BUFFER_SIZE, "10"},
          {TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "1"}},
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE,
         true},
    };
    std::vector<std::uint8_t> image(16, 3);
    for (const Row& row : rows) {
        TapeFlashTree tree(row.driver);
        Operations::WriteFlashTapeDrive op;
        std::string trace = row.argument;
        for (const auto& arg : row.args) {
            ScsiFlashTest::AddArg(
                op, arg.first, arg.second == "@" ? ScsiFlashTest::ImageAddress(image) : arg.second);
            trace += " " + arg.second;
        }
        SCOPED_TRACE(trace);
        ScsiFlashTest::FlashLog log;
        Core::OperationReturn result = op.visit(*tree.tape);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), row.argument);
        EXPECT_TRUE(tree.tape->sent.empty());
        // Only the mode refusals come after the start line. Those alone carry the unique id and
        // log both "Flash started" and "Flash failed".
        EXPECT_EQ(result.HasAttribute(QM::ATTR_NAME_UNIQUE_ID), row.uniqueId);
        EXPECT_EQ(log.Count("Flash started"), row.uniqueId ? 1u : 0u);
        EXPECT_EQ(log.Count("Flash failed"), row.uniqueId ? 1u : 0u);
    }
}

TEST(TapeFlashFilter, ControllerStatusOnlineActivationAndNoDevice) {
    // One operation object serves every block. Each verdict comes from a fresh tree through the
    // same filter.
    Operations::WriteFlashTapeDrive op;
    {
        TapeFlashTree tree;
        EXPECT_TRUE(op.pFilterImpl()->Evaluate(tree.tape).IsAvailable());
    }
    {
        TapeFlashTree tree;
        // Pending activation: refused (the strict flag).
        Core::AttributeSubscriber::SetStringAttribute(*tree.controller, AC::ATTR_NAME_OFA_STATUS,
                                                      AC::ATTR_VALUE_OFA_STATUS_INITIATE_PENDING);
        Core::FilterReturn verdict = op.pFilterImpl()->Evaluate(tree.tape);
        EXPECT_FALSE(verdict.IsAvailable());
        EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
                  QM::ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE);
    }
    {
        TapeFlashTree tree;
        Core::AttributeSubscriber::SetStringAttribute(*tree.controller, QM::ATTR_NAME_STATUS,
                                                      "ATTR_VALUE_STATUS_FAILED");
        Core::FilterReturn verdict = op.pFilterImpl()->Evaluate(tree.tape);
        EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
                  "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK");
    }
    // An empty device pointer gets the not-applicable-operation reason instead of a crash.
    Core::FilterReturn none = op.pFilterImpl()->Evaluate(DevicePtr());
    EXPECT_FALSE(none.IsAvailable());
    EXPECT_EQ(none.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
              QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE);
}

// The first child class named `name` below `node`, or empty.
Common::shared_ptr<Core::Capability> TapeFlashClass(Core::Capability& node, const char* name) {
    // Matches on the class's attribute-name value and returns the first match, so a duplicated
    // name would hide later entries.
    for (auto it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        if ((*it)->GetAttribute(QM::ATTR_NAME_ATTRIBUTE_NAME) == name) {
            return *it;
        }
    }
    return Common::shared_ptr<Core::Capability>();
}

TEST(TapeFlashCapabilities, ModesAndLimitsFollowTheControllerDriver) {
    for (const char* driver : {"qjraid.sys", "vavove.sys"}) {
        SCOPED_TRACE(driver);
        const std::string limit = std::string(driver) == "qjraid.sys" ? "16777215" : "258048";
        TapeFlashTree tree(driver);
        Operations::WriteFlashTapeDrive op;
        Common::shared_ptr<Core::Capability> root = op.GetCapabilities(tree.tape);
        auto id = TapeFlashClass(*root, TD::ATTR_NAME_SCSI_WRITE_BUFFER_ID);
        ASSERT_TRUE(id);
        EXPECT_EQ(id->GetAttribute(QM::ATTR_NAME_MAXIMUM_VALUE), "255");
        auto modes = TapeFlashClass(*root, TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE);
        ASSERT_TRUE(modes);
        std::vector<std::string> names;
        for (auto it = modes->ChildrenBegin(); it != modes->ChildrenEnd(); ++it) {
            const std::string mode = (*it)->GetAttribute(TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE);
            names.push_back(mode);
            // Modes 4 and 5 send the image whole. They offer no transfer size, and their buffer
            // size is capped by the driver limit. The other modes cap the transfer size by the
            // limit and allow a buffer size of up to 4294967295.
            const bool whole = mode == "4" || mode == "5";
            auto transfer = TapeFlashClass(**it, TD::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE);
            EXPECT_EQ(static_cast<bool>(transfer), !whole) << mode;
            if (transfer) {
                EXPECT_EQ(transfer->GetAttribute(QM::ATTR_NAME_MAXIMUM_VALUE), limit);
            }
            auto size = TapeFlashClass(**it, TD::ATTR_NAME_BUFFER_SIZE);
            ASSERT_TRUE(size) << mode;
            EXPECT_EQ(size->GetAttribute(QM::ATTR_NAME_MAXIMUM_VALUE),
                      whole ? limit : std::string("4294967295"));
            EXPECT_TRUE(TapeFlashClass(**it, TD::ATTR_NAME_BUFFER_ADDRESS)) << mode;
        }
        // The schema offers exactly these six modes in this order, without 1 or 15, which matches
        // the refusal of those two modes above.
        EXPECT_EQ(names, std::vector<std::string>({"4", "5", "6", "7", "14", "239"}));
    }
}

} // namespace
