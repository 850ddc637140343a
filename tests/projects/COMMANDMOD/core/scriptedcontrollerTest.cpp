// Controller commands against the scripted BMIC part: what the templates put
// into the request and how execution reads the completions. Runs in both
// builds.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/COMMON/clock.h"
#include "tests/fixtures/scriptedController.h"

namespace {

namespace QM = Interface::QUORMod;

using ScriptedBmic::Completion;
using ScriptedBmic::ScriptedController;

// Every pause a command asks for, in milliseconds and in call order. It is cleared before each
// case.
std::vector<std::uint32_t> sleeps;
void RecordSleep(std::uint32_t ms) {
    sleeps.push_back(ms);
}

// Swaps in RecordSleep as the sleep function for each test, so retries return at once and their
// pauses can be counted. The previous function is restored afterwards.
struct Scripted : ::testing::Test {
    void SetUp() override {
        sleeps.clear();
        previous = Common::SetSleepFunction(&RecordSleep);
    }
    void TearDown() override { Common::SetSleepFunction(previous); }
    Common::SleepFunction previous = nullptr;
    ScriptedController controller;
};

TEST_F(Scripted, RetryRule) {
    Completion unitAttention;
    unitAttention.scsiStatus = 2;
    unitAttention.senseKey = 6;
    Completion notReady;
    notReady.scsiStatus = 2;
    notReady.senseKey = 2;
    notReady.asc = 4;
    // Differs from the retried not-ready case only in its ASC, 0x3A, and the command gives up on
    // it at once.
    Completion noMedium = notReady;
    noMedium.asc = 0x3A;
    // A one-entry script answers every send. With a budget of 60, a lasting not-ready condition is
    // sent 61 times with a 2000 ms pause after each send, the last included. Two unit attentions
    // pause only before the two resends.
    const struct {
        const char* what;
        std::vector<Completion> script;
        int budget;
        bool result;
        std::size_t sends;
        std::size_t pauses;
    } cases[] = {
        {"unit attention twice, then good",
         {unitAttention, unitAttention, Completion()},
         60,
         true,
         3,
         2},
        {"not ready on every send", {notReady}, 60, false, 61, 61},
        {"medium not present", {noMedium}, 60, false, 1, 0},
        {"no budget", {unitAttention}, 0, false, 1, 0},
    };
    for (const auto& c : cases) {
        ScriptedController device;
        device.script = c.script;
        // With the transfer size preset, each counted request is the command itself;
        // ProbeAndGrowth covers the probe.
        device.SetTransferSize(0x11, 1024);
        sleeps.clear();
        SenseControllerCommand<IdentifyControllerTrait> identify;
        identify.retryBudget = static_cast<std::uint8_t>(c.budget);
        EXPECT_EQ(c.result, identify.Execute(device)) << c.what;
        EXPECT_EQ(c.sends, device.requests.size()) << c.what;
        EXPECT_EQ(c.pauses, sleeps.size()) << c.what;
        for (std::uint32_t ms : sleeps)
            EXPECT_EQ(2000u, ms) << c.what;
    }
}

TEST_F(Scripted, ProbeAndGrowth) {
    // The first answer, at the default 1024 bytes, reports 2000. The command is then sent again at
    // 2000, and that size stays with the controller under 0x11.
    Completion reports;
    reports.reportedSize = 2000;
    reports.sizeField = 196;
    controller.script = {reports, Completion()};
    SenseControllerCommand<IdentifyControllerTrait> identify;
    EXPECT_TRUE(identify.Execute(controller));
    ASSERT_EQ(2u, controller.requests.size());
    EXPECT_EQ(1024u, controller.requests[0].dataLength);
    EXPECT_EQ(2000u, controller.requests[1].dataLength);
    EXPECT_EQ(2000u, controller.GetTransferSize(0x11));

    // A failed probe leaves the default and is the command's result.
    ScriptedController failing;
    // Sense key 5 with ASC 0x20 on the probe ends the command after one request, and the size
    // under 0x17 stays at 512.
    Completion refused;
    refused.scsiStatus = 2;
    refused.senseKey = 5;
    refused.asc = 0x20;
    failing.script = {refused};
    SenseControllerCommand<SenseMaintenanceTrait> maintenance;
    EXPECT_FALSE(maintenance.Execute(failing));
    EXPECT_EQ(1u, failing.requests.size());
    EXPECT_EQ(512u, failing.GetTransferSize(0x17));
}

TEST_F(Scripted, RequestFieldsOfTheTemplates) {
    // The first argument 0x0102 is split three ways. Its low byte 0x02 goes to the top byte of
    // requestWord, the second argument 0x42 to the next byte, and its high byte 0x01 to
    // requestByte2.
    SensePhysicalDriveCommand<ReadNVMELogPagesTrait, 0> log(0x0102, 0x42);
    log.Execute(controller);
    const auto& r = controller.requests.back();
    EXPECT_EQ(0xAA, r.opcode);
    EXPECT_EQ(0x02420000u, r.requestWord);
    EXPECT_EQ(0x01, r.requestByte2);
    EXPECT_EQ(0, r.requestByte1);
    EXPECT_EQ(0u, r.transferKind);

    // This command carries no data, and its second argument, 3, travels as transferLengthOverride.
    NoTransferControllerCommand<FlashControllerFirmwareTrait> flash(7, 3);
    flash.Execute(controller);
    EXPECT_EQ(nullptr, controller.requests.back().data);
    EXPECT_EQ(0u, controller.requests.back().dataLength);
    EXPECT_EQ(3u, controller.requests.back().transferLengthOverride);
    EXPECT_EQ(5u, controller.requests.back().transferKind);

    SetOFASoftReset softReset;
    softReset.Execute(controller);
    EXPECT_EQ(5u, controller.requests.back().requestWord);
    EXPECT_EQ(4u, controller.requests.back().transferKind);
}

TEST_F(Scripted, PublishingLowLevelFailures) {
    // A low-level status of 170 is published in decimal, with a communication-error status and no
    // SCSI status attribute.
    Completion busy;
    busy.lowLevelStatus = 170;
    controller.script = {busy};
    controller.SetTransferSize(0x11, 1024);
    Core::OperationReturn result;
    SenseControllerCommand<IdentifyControllerTrait> identify;
    EXPECT_FALSE(publishCommandStatus(identify, static_cast<BMICDevice&>(controller), result));
    EXPECT_EQ("170", result.GetAttribute(QM::ATTR_NAME_LOW_LEVEL_STATUS));
    EXPECT_FALSE(result.HasAttribute(QM::ATTR_NAME_SCSI_STATUS));
    EXPECT_EQ("ATTR_VALUE_STATUS_COMMUNICATION_ERROR", result.GetAttribute(QM::ATTR_NAME_STATUS));

    Completion negative;
    // The low-level status is published as a signed 32-bit number, so 0xFFFFFFFE appears as -2.
    negative.lowLevelStatus = 0xFFFFFFFEu;
    ScriptedController other;
    other.script = {negative};
    other.SetTransferSize(0x11, 1024);
    Core::OperationReturn second;
    SenseControllerCommand<IdentifyControllerTrait> again;
    EXPECT_FALSE(publishCommandStatus(again, static_cast<BMICDevice&>(other), second));
    EXPECT_EQ("-2", second.GetAttribute(QM::ATTR_NAME_LOW_LEVEL_STATUS));
}

} // namespace
