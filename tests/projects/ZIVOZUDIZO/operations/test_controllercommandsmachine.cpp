// The controller commands of the controller information operation against a
// simulated controller: an identify record larger than the first read asks
// for, and a read the controller ends with command status 4.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

namespace QM = Interface::QUORMod;
using CommandLayerTest::ControllerAddress;
using CommandLayerTest::CountingDeviceIo;
using CommandLayerTest::RecordedSleeps;

class ControllerCommandsOnMachine : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) +
                           "/machines/controller-command-sizes.json");
        CommandCache::ResetForTesting();
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }

    CountingDeviceIo io;
    RecordedSleeps sleeps;
    ConcreteBMICDevice controller{ControllerAddress("\\\\.\\Scsi0:", "PCI\\SIM0"), 32, 128};
};

// The first identify goes out with 1024 bytes, learns 1536 from byte 196 and
// goes out again with 1536, whose bytes past 1024 arrive; later identify
// reads go out once with 1536.
TEST_F(ControllerCommandsOnMachine, LargerIdentifyIsReadAgainThenOnceWithItsSize) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    SenseControllerCommand<IdentifyControllerTrait> first;
    io.sent.clear();
    EXPECT_TRUE(Operations::ExecuteCommand(first, controller, result));
    ASSERT_EQ(2u, io.sent.size());
    EXPECT_EQ(1024u, io.sent[0].dataLength);
    EXPECT_EQ(1536u, io.sent[1].dataLength);
    ASSERT_EQ(1536u, first.dataBuffer.Size());
    EXPECT_EQ(0xA5, first.dataBuffer.Bytes()[1500]);

    SenseControllerCommand<IdentifyControllerTrait> second;
    io.sent.clear();
    EXPECT_TRUE(Operations::ExecuteCommand(second, controller, result));
    ASSERT_EQ(1u, io.sent.size());
    EXPECT_EQ(1536u, io.sent[0].dataLength);
    EXPECT_TRUE(result.IsSuccess());
}

// Command status 4 with every other field 0: a failure whose five SCSI
// values read 4, 0, 0, 0, 0.
TEST_F(ControllerCommandsOnMachine, CommandStatusFourIsAFailureWithOnlyThatStatus) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    SenseControllerCommand<SenseControllerParametersTrait> parameters;
    EXPECT_FALSE(Operations::ExecuteCommand(parameters, controller, result));
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_FAILURE);
    const std::vector<std::string> got = {result.GetAttribute(QM::ATTR_NAME_SCSI_COMMAND_STATUS),
                                          result.GetAttribute(QM::ATTR_NAME_SCSI_STATUS),
                                          result.GetAttribute(QM::ATTR_NAME_SCSI_SENSE_KEY),
                                          result.GetAttribute(QM::ATTR_NAME_SCSI_ASC),
                                          result.GetAttribute(QM::ATTR_NAME_SCSI_ASCQ)};
    EXPECT_EQ(got, (std::vector<std::string>{"4", "0", "0", "0", "0"}));
    EXPECT_FALSE(result.HasAttribute(QM::ATTR_NAME_LOW_LEVEL_STATUS));
}

} // namespace
