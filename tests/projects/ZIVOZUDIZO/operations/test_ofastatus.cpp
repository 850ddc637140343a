/*
 * Tests the reading of a controller's OFA status in layers. First comes the decoding of a raw
 * answer into four attributes, then the two status predicates, then the operation's frame and
 * filter, and last full round trips against a simulated machine loaded from a fixture. Every check
 * reads the four attributes as one vector of strings, with "-" for an absent one, and compares the
 * whole vector. The round-trip fixture loads the machine and resets the command cache before each
 * test, and resets and unloads again after it, so no cached answer carries over between tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/readofastatus.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;

// The order here sets the order of every expected vector below: status, percent complete, delay
// time set, delay time remaining.
const char* const kNames[] = {AC::ATTR_NAME_OFA_STATUS, AC::ATTR_NAME_OFA_STATUS_PERCENT_COMPLETE,
                              AC::ATTR_NAME_OFA_DELAY_TIME_SET,
                              AC::ATTR_NAME_OFA_DELAY_TIME_REMAINING};

// The four OFA attributes of a controller, "-" for an absent one.
std::vector<std::string> OfaAttributes(const Core::Device& controller) {
    std::vector<std::string> out;
    // Absence turns into "-" so that present and absent attributes can be checked together in one
    // vector comparison.
    for (const char* name : kNames) {
        out.push_back(controller.HasAttribute(name) ? controller.GetAttribute(name) : "-");
    }
    return out;
}

// Both flags are written on every call, so each caller states supported and enabled outright; the
// filter rows and the not-enabled round trip depend on exactly these two values.
void SetSupport(Core::Device& controller, bool supported, bool enabled) {
    controller.SetAttribute(Core::Attribute(
        AC::ATTR_NAME_CONTROLLER_OFA_SUPPORTED,
        Core::AttributeValue(supported ? AC::ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_TRUE
                                       : AC::ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_FALSE)));
    controller.SetAttribute(Core::Attribute(
        AC::ATTR_NAME_CONTROLLER_OFA_ENABLED,
        Core::AttributeValue(enabled ? AC::ATTR_VALUE_CONTROLLER_OFA_ENABLED_TRUE
                                     : AC::ATTR_VALUE_CONTROLLER_OFA_ENABLED_FALSE)));
}

// Only the status text is set; the predicate table below shows that IsOFARunning and
// IsOFAInitiatePending depend on this one attribute.
void SetStatus(Core::Device& controller, const std::string& status) {
    Core::AttributeSubscriber::SetStringAttribute(controller, AC::ATTR_NAME_OFA_STATUS, status);
}

// Calls PublishAnswer directly on a byte buffer, with no machine or command layer. Code 251
// publishes all four attributes, 253 leaves out percent, and 252, 254 and 255 publish status only.
// Codes 1 to 6 and unrecognised codes publish status and percent only.
TEST(OFAStatusDecoding, AnswerBytesToTheAttributesPresentAndAbsent) {
    struct Row {
        std::vector<std::uint8_t> answer;  // bytes 0 to 5: code, percent, set, remaining
        std::vector<std::string> expected; // status, percent, set, remaining; "-" absent
    };
    // The two delays are 16-bit little-endian words in bytes 2-3 and 4-5, so 0x2C,0x01 gives
    // 0x012C = 300 and 0x58,0x02 gives 600. A remaining value of 0 is published as "1" (first and
    // third rows), and 0xFF,0xFF stays 65535.
    const std::vector<Row> rows = {
        {{251, 40, 0x2C, 0x01, 0, 0},
         {"ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING", "40", "300", "1"}},
        {{253, 90, 0x58, 0x02, 45, 0},
         {"ATTR_VALUE_OFA_STATUS_INITIATE_PENDING", "-", "600", "45"}},
        {{253, 0, 0, 0, 0, 0}, {"ATTR_VALUE_OFA_STATUS_INITIATE_PENDING", "-", "0", "1"}},
        {{255, 9, 1, 0, 2, 0}, {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING", "-", "-", "-"}},
        {{254, 9, 1, 0, 2, 0},
         {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_FAILED", "-", "-", "-"}},
        {{252, 9, 1, 0, 2, 0},
         {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_ABORTED", "-", "-", "-"}},
        {{0, 5, 1, 0, 2, 0}, {"ATTR_VALUE_OFA_STATUS_UNKNOWN", "5", "-", "-"}},
        {{100, 7, 1, 0, 2, 0}, {"ATTR_VALUE_OFA_STATUS_UNKNOWN", "7", "-", "-"}},
        {{7, 0, 0, 0, 0, 0}, {"ATTR_VALUE_OFA_STATUS_UNKNOWN", "0", "-", "-"}},
        {{250, 255, 0, 0, 0, 0}, {"ATTR_VALUE_OFA_STATUS_UNKNOWN", "255", "-", "-"}},
        {{1, 10, 0, 0, 0, 0}, {"ATTR_VALUE_OFA_STATUS_FLUSHING", "10", "-", "-"}},
        {{2, 20, 0, 0, 0, 0}, {"ATTR_VALUE_OFA_STATUS_PAUSING_BKGND", "20", "-", "-"}},
        {{3, 70, 5, 0, 6, 0}, {"ATTR_VALUE_OFA_STATUS_FINAL_CHECK", "70", "-", "-"}},
        {{4, 0, 0, 0, 0, 0}, {"ATTR_VALUE_OFA_STATUS_HOST_CALMING", "0", "-", "-"}},
        {{5, 0, 0, 0, 0, 0}, {"ATTR_VALUE_OFA_STATUS_METADATA_PREP", "0", "-", "-"}},
        {{6, 99, 0, 0, 0, 0}, {"ATTR_VALUE_OFA_STATUS_RESETTING", "99", "-", "-"}},
        {{251, 1, 0xFF, 0xFF, 0xFF, 0xFF},
         {"ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING", "1", "65535", "65535"}},
        // An answer too short to hold the fields is not read.
        {{251, 40, 0x2C, 0x01, 0}, {"ATTR_VALUE_OFA_STATUS_UNKNOWN", "-", "-", "-"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.answer[0]));
        // Each row gets a new controller, so an attribute published by one row cannot survive into
        // a row that expects it to be absent.
        Schema::ArrayController controller("c", 32, 128, "K");
        // The length is passed separately. The last row passes 5 bytes and gets UNKNOWN with
        // nothing else, so the size is checked before any field is read.
        Operations::OFAStatusDetail::PublishAnswer(controller, row.answer.data(),
                                                   row.answer.size());
        EXPECT_EQ(OfaAttributes(controller), row.expected);
    }
}

// Covers every status text plus no status at all. The six in-progress states, INITIATE_PENDING and
// UNKNOWN count as running. Only INITIATE_DELAYING and INITIATE_PENDING count as pending. The
// texts are matched whole, so a near match falls to the default: running but not pending.
TEST(OFAStatusTests, RunningAndInitiatePendingForEveryStatus) {
    struct Row {
        const char* status; // null: no status attribute
        bool running;
        bool pending;
    };
    const Row rows[] = {
        {"ATTR_VALUE_OFA_STATUS_FLUSHING", true, false},
        {"ATTR_VALUE_OFA_STATUS_PAUSING_BKGND", true, false},
        {"ATTR_VALUE_OFA_STATUS_FINAL_CHECK", true, false},
        {"ATTR_VALUE_OFA_STATUS_HOST_CALMING", true, false},
        {"ATTR_VALUE_OFA_STATUS_METADATA_PREP", true, false},
        {"ATTR_VALUE_OFA_STATUS_RESETTING", true, false},
        {"ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING", false, true},
        {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_ABORTED", false, false},
        {"ATTR_VALUE_OFA_STATUS_INITIATE_PENDING", true, true},
        {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_FAILED", false, false},
        {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING", false, false},
        {"ATTR_VALUE_OFA_STATUS_UNKNOWN", true, false},
        {"ATTR_VALUE_OFA_STATUS_NOT_ENABLED", false, false},
        {nullptr, false, false},
        // Whole texts: a value that only begins like a known one is none of them.
        {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING_", true, false},
        {"ATTR_VALUE_OFA_STATUS_INITIATE_PENDING ", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status == nullptr ? "(none)" : row.status);
        DevicePtr controller(new Schema::ArrayController("c", 32, 128, "K"));
        if (row.status != nullptr) {
            SetStatus(*controller, row.status);
        }
        EXPECT_EQ(Operations::IsOFARunning(controller), row.running);
        EXPECT_EQ(Operations::IsOFAInitiatePending(controller), row.pending);
    }
    // An empty device pointer is accepted and gives false from both predicates.
    EXPECT_FALSE(Operations::IsOFARunning(DevicePtr()));
    EXPECT_FALSE(Operations::IsOFAInitiatePending(DevicePtr()));
}

TEST(OFAStatusOperation, FrameAndFilterReasons) {
    // The operation is built through DeviceOperationCreator, and its name, category and pass mask
    // are fixed values.
    Common::shared_ptr<Core::DeviceOperation> op =
        DeviceOperationCreator<Operations::ReadOFAStatus>().Create();
    EXPECT_EQ(op->GetOperationName(), "OPERATION_READ_CONTROLLER_OFA_STATUS");
    EXPECT_EQ(op->GetCategory(), 2);
    EXPECT_EQ(op->GetPassMask(), 15);

    struct Row {
        bool controller, supported, enabled;
        const char* comment; // null: available
    };
    // Without a device, or with OFA unsupported, the filter refuses with the not-supported comment
    // even when enabled is true. Supported but disabled gets the second comment. Only both flags
    // true admits the device, and every refusal carries NOT_APPLICABLE.
    const Row rows[] = {
        {false, false, false, "OFA Not supported on this controller"},
        {true, false, true, "OFA Not supported on this controller"},
        {true, true, false, "OFA supported but not Enabled on this controller"},
        {true, true, true, nullptr},
    };
    for (const Row& row : rows) {
        DevicePtr device;
        if (row.controller) {
            device = DevicePtr(new Schema::ArrayController("c", 32, 128, "K"));
            SetSupport(*device, row.supported, row.enabled);
        }
        // The first row passes an empty pointer, so the filter must cope with no device before it
        // reads any flag.
        Core::FilterReturn verdict = Core::EvaluateOperationFilter(*op, device);
        if (row.comment == nullptr) {
            EXPECT_TRUE(verdict.IsAvailable());
            continue;
        }
        SCOPED_TRACE(row.comment);
        EXPECT_FALSE(verdict.IsAvailable());
        EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
                  QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON_COMMENT), row.comment);
    }
}

// With neither support flag set, PublishOFAStatus removes the seeded percent and status along with
// the rest. The result stays successful and keeps a single attribute, so nothing is added to it.
TEST(OFAStatusOperation, WithoutSupportEveryOFAAttributeGoesAndNothingIsTouched) {
    Schema::ArrayController controller("c", 32, 128, "K");
    controller.SetAttribute(
        Core::Attribute(AC::ATTR_NAME_OFA_STATUS_PERCENT_COMPLETE, Core::AttributeValue(50)));
    SetStatus(controller, AC::ATTR_VALUE_OFA_STATUS_FLUSHING);
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    Operations::PublishOFAStatus(controller, result);
    EXPECT_EQ(OfaAttributes(controller), (std::vector<std::string>{"-", "-", "-", "-"}));
    EXPECT_EQ(result.AttributeCount(), 1u);
    EXPECT_TRUE(result.IsSuccess());
}


// Controllers of ofa-status.json: Scsi0 answers 251, Scsi1 253, Scsi2 3,
// Scsi3 255; Scsi4 has no answer for sub-page 3.
class OFAStatusRoundTrip : public ::testing::Test {
protected:
    // Each test starts from the fixture machine and an empty command cache; TearDown resets before
    // unloading, so no cached answer reaches the next test.
    void SetUp() override {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/ofa-status.json");
        CommandCache::ResetForTesting();
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    // The port number picks which fixture controller answers, through its SCSI port path and a
    // per-port identifier.
    static std::string Address(int port) {
        return CommandLayerTest::ControllerAddress("\\\\.\\Scsi" + std::to_string(port) + ":",
                                                   "ofa" + std::to_string(port));
    }
    // Supported and enabled are the defaults, the state in which PublishOFAStatus sends its read.
    static Common::shared_ptr<Schema::ArrayController> Controller(int port, bool supported = true,
                                                                  bool enabled = true) {
        Common::shared_ptr<Schema::ArrayController> c(
            new Schema::ArrayController(Address(port), 32, 128, "K"));
        SetSupport(*c, supported, enabled);
        return c;
    }
    CommandLayerTest::RecordedSleeps sleeps;
};

// Each fixture controller is read once through PublishOFAStatus. INITIATE_DELAYING counts as not
// running and INITIATE_PENDING as running, as in the predicate table. Every publish sends exactly
// one command with the same fixed command bytes.
TEST_F(OFAStatusRoundTrip, EachControllerGetsTheAttributesOfItsAnswer) {
    struct Row {
        int port;
        std::vector<std::string> expected;
        bool running;
    };
    const Row rows[] = {
        {0, {"ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING", "40", "300", "1"}, false},
        {1, {"ATTR_VALUE_OFA_STATUS_INITIATE_PENDING", "-", "600", "45"}, true},
        {2, {"ATTR_VALUE_OFA_STATUS_FINAL_CHECK", "70", "-", "-"}, true},
        {3, {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING", "-", "-", "-"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.port);
        // The counter is made inside the loop before the read, so sent holds only this row's
        // command.
        CommandLayerTest::CountingDeviceIo io;
        Common::shared_ptr<Schema::ArrayController> controller = Controller(row.port);
        Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
        Operations::PublishOFAStatus(*controller, result);
        EXPECT_TRUE(result.IsSuccess());
        EXPECT_EQ(OfaAttributes(*controller), row.expected);
        EXPECT_EQ(Operations::IsOFARunning(controller), row.running);
        ASSERT_EQ(io.sent.size(), 1u);
        EXPECT_EQ(io.sent[0].cdb, (std::vector<std::uint8_t>{0x26, 0, 0, 0, 0, 3, 0xD4, 0, 16, 0}));
    }
}

// Supported but disabled: the status becomes NOT_ENABLED and no call reaches the device. The
// publish still succeeds, and NOT_ENABLED does not count as running.
TEST_F(OFAStatusRoundTrip, NotEnabledShowsSoAndSendsNothing) {
    CommandLayerTest::CountingDeviceIo io;
    Common::shared_ptr<Schema::ArrayController> controller = Controller(0, true, false);
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    Operations::PublishOFAStatus(*controller, result);
    EXPECT_EQ(OfaAttributes(*controller),
              (std::vector<std::string>{"ATTR_VALUE_OFA_STATUS_NOT_ENABLED", "-", "-", "-"}));
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(io.calls, 0);
    EXPECT_FALSE(Operations::IsOFARunning(controller));
}

// Scsi4 has no answer for sub-page 3, so the read fails and the SCSI status, sense key and ASC are
// copied into the result. The stale pending status and delay-set value are replaced by UNKNOWN
// alone, so the controller counts as running and no longer as pending.
TEST_F(OFAStatusRoundTrip, AFailedReadReplacesInitiatePendingByUnknownAndKeepsTheFailure) {
    Common::shared_ptr<Schema::ArrayController> controller = Controller(4);
    SetStatus(*controller, AC::ATTR_VALUE_OFA_STATUS_INITIATE_PENDING);
    controller->SetAttribute(
        Core::Attribute(AC::ATTR_NAME_OFA_DELAY_TIME_SET, Core::AttributeValue(60)));
    ASSERT_TRUE(Operations::IsOFAInitiatePending(controller));

    // Runs through PerformOperation, which dispatches to the operation's visit, rather than
    // calling PublishOFAStatus directly.
    Core::OperationReturn result =
        controller->PerformOperation(DeviceOperationCreator<Operations::ReadOFAStatus>().Create());
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_STATUS), "2"); // CHECK CONDITION
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_SENSE_KEY), "5");
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_ASC), "32");
    EXPECT_EQ(OfaAttributes(*controller),
              (std::vector<std::string>{"ATTR_VALUE_OFA_STATUS_UNKNOWN", "-", "-", "-"}));
    EXPECT_TRUE(Operations::IsOFARunning(controller));
    EXPECT_FALSE(Operations::IsOFAInitiatePending(controller));

    // The operation's own result starts successful, so a controller that
    // answers is read again and its attributes come back.
    Common::shared_ptr<Schema::ArrayController> answering = Controller(1);
    EXPECT_TRUE(
        answering->PerformOperation(DeviceOperationCreator<Operations::ReadOFAStatus>().Create())
            .IsSuccess());
    EXPECT_TRUE(Operations::IsOFAInitiatePending(answering));
}

// A result that has already failed makes PublishOFAStatus skip the read. The controller's status
// is still set to UNKNOWN, and the result keeps its FAILURE status.
TEST_F(OFAStatusRoundTrip, AnAlreadyFailedResultSendsNothingAndLeavesUnknown) {
    CommandLayerTest::CountingDeviceIo io;
    Common::shared_ptr<Schema::ArrayController> controller = Controller(3);
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_FAILURE);
    Operations::PublishOFAStatus(*controller, result);
    EXPECT_EQ(io.calls, 0);
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_FAILURE);
    EXPECT_EQ(OfaAttributes(*controller),
              (std::vector<std::string>{"ATTR_VALUE_OFA_STATUS_UNKNOWN", "-", "-", "-"}));
}

// Caching is switched on for Scsi3's address before two reads, and both reach the device, so OFA
// status is never answered from the cache.
TEST_F(OFAStatusRoundTrip, EveryReadReachesTheControllerWithTheCacheOn) {
    CommandCache::SetEnabled(true);
    CommandCache::AddDevice(Address(3));
    CommandCache::SetDeviceCaching(Address(3), true);
    ASSERT_TRUE(CommandCache::IsDeviceCachingOn(Address(3)));
    CommandLayerTest::CountingDeviceIo io;
    Common::shared_ptr<Schema::ArrayController> controller = Controller(3);
    for (int i = 0; i < 2; ++i) {
        Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
        Operations::PublishOFAStatus(*controller, result);
        EXPECT_TRUE(result.IsSuccess());
    }
    EXPECT_EQ(io.sent.size(), 2u);
}


} // namespace
