// Runs against the simulated machine (native build).

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/QUORMOD/core/device.h"
#include "tests/fixtures/CommandLayerSupport.h"
#include "tests/fixtures/machineFile.h"

namespace {

using namespace CommandLayerTest;
namespace QM = Interface::QUORMod;

// Takes ints so CDB literals read plainly in the tables; each value is cut to its low eight bits.
std::vector<std::uint8_t> Cdb(std::initializer_list<int> bytes) {
    std::vector<std::uint8_t> v;
    for (int b : bytes)
        v.push_back(static_cast<std::uint8_t>(b));
    return v;
}

// The smallest data area the CISS pass-through carries; a no-data command's
// CDB says 0.
constexpr std::uint32_t NoData = 8;

// This is the simulated adapter the fixture's controller and the tree tests talk to; the retry and
// delivery tests build Scsi1, Scsi2, Scsi3 and Scsi9 the same way, and each of those answers
// differently.
const std::string Scsi0 = ControllerAddress("\\\\.\\Scsi0:", "PCI\\SIM0");

// ---- what goes out ----------------------------------------------------------

struct ControllerCommands : MachineTest {
    // Records every pass-through while the fixture lives: sent holds the CDB and data length of
    // each one, and calls counts them.
    CountingDeviceIo io;
    // Keeps the waits between retries in RecordedSleeps::waits(), which the retry tests read.
    RecordedSleeps sleeps;
    // The second argument is the logical-drive maximum (GetMaxLogicalDrives returns 64 through a
    // forward device); with 64, the logical-drive status read probes and grows its buffer, while
    // controllers built with 32 do not.
    ConcreteBMICDevice controller{Scsi0, 64, 128};

    // The CDB and data length of the one pass-through a command caused.
    template <class Command> Sent SendOnce(Command& command, bool expected = true) {
        // Clearing first makes the count cover this Execute alone; an empty Sent comes back when
        // nothing went out, so callers never index an empty vector.
        io.sent.clear();
        EXPECT_EQ(expected, command.Execute(controller));
        EXPECT_EQ(1u, io.sent.size());
        return io.sent.empty() ? Sent() : io.sent.back();
    }
};

// Presetting sizes for opcodes 0x11, 0x12 and 0x17 makes those reads go out once at the preset
// length instead of probing and resending. In each expected CDB, byte 0 is 0x26 for reads and 0x27
// for writes, byte 6 is the opcode, and bytes 7 and 8 are the length, high byte first: identify's
// 0x04, 0x00 is 1024, and the sensor read's 0x05, 0xEC is 1516.
TEST_F(ControllerCommands, CdbsOfEachWrapperClassAndKind) {
    // Remembered sizes keep the probing reads to one send here.
    for (std::uint8_t op : {0x11, 0x12, 0x17})
        controller.SetTransferSize(op, op == 0x11 ? 1024 : op == 0x12 ? 3584 : 512);
    // Commands are held through BmicCommand pointers so one loop sends every wrapper through the
    // same SendOnce.
    struct Case {
        const char* what;
        BmicCommand* command;
        std::vector<std::uint8_t> cdb;
        std::uint32_t dataLength;
        bool succeeds;
    };
    SenseControllerCommand<IdentifyControllerTrait> identify;
    // Drive number 261 is 0x0105: its low byte 5 goes to CDB byte 2 and its high byte 1 to byte 9,
    // as the expected row shows; MNP statistics 0x0304 splits the same way.
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 0> physical(261);
    SenseControllerCacheConfigStatistics statistics(0x0102);
    SetOFAInitiate initiate;
    SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> logical(0x0203);
    // The 32-bit argument fills CDB bytes 2 to 5, high byte first; with no data, bytes 7 and 8
    // stay zero while the pass-through still carries NoData bytes.
    NoTransferControllerCommand<PauseBackgroundActivityTrait> pause(0x11223344);
    SetControllerCommand<SetMaintenanceTrait> maintenance;
    SenseEncryptionClass<SenseControllerCommand<SenseEncryptionBootStatusTrait>,
                         SenseEncryptionBootStatusTrait, 8>
        encryption;
    SenseManagedSEDForeignKeyIdentifier foreignKey(0x0105);
    SenseMNPStatistics mnp(0x0304, 0, 2);
    GetExtendedDriveData extended(7, 1);
    SenseSensorInfoTemps sensors(1);
    SenseI2CInfo i2c;
    GetSenseFeaturePages features;
    FreeCollectBufferComponent freeBuffer;
    SenseControllerCommand<ReadDeferredUpdateTrait> deferred(0x10, 1, 1);
    // succeeds holds what the simulated machine answers; a command that fails was still sent once,
    // so its CDB is checked too.
    Case cases[] = {
        {"identify controller", &identify, Cdb({0x26, 0, 0, 0, 0, 0, 0x11, 0x04, 0, 0}), 1024,
         true},
        {"identify physical drive 261", &physical, Cdb({0x26, 0, 5, 0, 0, 0, 0x15, 0x0C, 0, 1}),
         3072, true},
        {"cache statistics", &statistics, Cdb({0x26, 1, 0, 1, 1, 2, 0xC1, 2, 0, 0}), 512, false},
        {"OFA initiate", &initiate, Cdb({0x27, 0, 0, 0, 0, 2, 0xD4, 0, 0x10, 0}), 16, true},
        // A number the machine lists no logical drive at reads as unconfigured.
        {"logical drive 0x203", &logical, Cdb({0x26, 3, 0, 0, 0, 0, 0x12, 0x0E, 0, 2}), 3584, true},
        {"no data", &pause, Cdb({0x27, 0, 0x11, 0x22, 0x33, 0x44, 0x98, 0, 0, 0}), NoData, true},
        {"write", &maintenance, Cdb({0x27, 0, 0, 0, 0, 0, 0x16, 2, 0, 0}), 512, true},
        {"encryption sub-command", &encryption, Cdb({0x26, 0, 0, 0, 0, 8, 0x1E, 2, 0, 0}), 512,
         false},
        {"foreign key by index", &foreignKey, Cdb({0x26, 5, 0, 0, 0, 3, 0xE8, 0, 0x40, 0}), 64,
         true},
        {"MNP statistics", &mnp, Cdb({0x26, 0, 4, 0, 2, 0, 0xA0, 2, 0, 3}), 512, false},
        {"extended drive data", &extended, Cdb({0x26, 0, 7, 0, 0, 1, 0x84, 0, 26, 0}), 26, false},
        {"sensor temperatures", &sensors, Cdb({0x26, 0, 0, 0, 0, 0, 0x78, 0x05, 0xEC, 1}), 1516,
         false},
        {"I2C information", &i2c, Cdb({0x26, 0, 0, 1, 0, 0, 0x80, 1, 0, 0}), 256, false},
        {"feature pages", &features, Cdb({0x26, 0, 0xFF, 0xFF, 0, 0, 0x61, 4, 0, 0}), 1024, false},
        {"free collected buffer", &freeBuffer, Cdb({0x27, 0, 0, 0, 0, 0, 0xD3, 0, 0, 1}), NoData,
         true},
        // Nothing is queued for drive 16: the controller answers zeros.
        {"deferred update read in blocks", &deferred, Cdb({0x26, 0, 0, 0, 0, 0x10, 0x26, 0, 1, 1}),
         32768, true},
    };
    for (Case& c : cases) {
        Sent s = SendOnce(*c.command, c.succeeds);
        EXPECT_EQ(c.cdb, s.cdb) << c.what;
        EXPECT_EQ(c.dataLength, s.dataLength) << c.what;
    }
}

// The bytes checked are the ones the simulated machine puts in each answer.
TEST_F(ControllerCommands, AnswersLandInTheBuffer) {
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1> physical(261);
    ASSERT_TRUE(physical.Execute(controller));
    EXPECT_EQ(0x5A, physical.dataBuffer.Bytes()[0]);
    SetOFAInitiate initiate;
    ASSERT_TRUE(initiate.Execute(controller));
    EXPECT_EQ(0xD4, initiate.dataBuffer.Bytes()[0]);
    EXPECT_EQ(0x02, initiate.dataBuffer.Bytes()[1]);
    // An underrun the controller reports is a completed command.
    SenseControllerCommand<SenseControllerParametersTrait> parameters;
    // Command status 2 maps to SUCCESS here, as in the status-table test, and Execute returns
    // true.
    EXPECT_TRUE(parameters.Execute(controller));
    EXPECT_EQ(2, parameters.GetCommandStatus());
    EXPECT_STREQ("ATTR_VALUE_STATUS_SUCCESS", parameters.GetStatusName());
    // A write the controller took short did not deliver its data.
    SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> segment(7);
    // The same command status 2 on a write makes Execute return false.
    EXPECT_FALSE(segment.Execute(controller));
    EXPECT_EQ(2, segment.GetCommandStatus());
}

// ---- transfer sizes and the probe ---------------------------------------------

TEST_F(ControllerCommands, ProbeGrowsTheBufferOnceAndIsRemembered) {
    // With no preset size, the first logical-drive status read goes out at 3584, the answer
    // reports 4096, and a second send at 4096 follows; the grown size is stored on the controller
    // for opcode 0x12.
    SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> first(0);
    io.sent.clear();
    ASSERT_TRUE(first.Execute(controller));
    ASSERT_EQ(2u, io.sent.size());
    EXPECT_EQ(3584u, io.sent[0].dataLength);
    EXPECT_EQ(4096u, io.sent[1].dataLength);
    EXPECT_EQ(4096u, first.dataBuffer.Size());
    EXPECT_EQ(0x01, first.dataBuffer.Bytes()[0]);
    EXPECT_EQ(4096u, controller.GetTransferSize(0x12));

    // A new command object picks up the remembered 4096 from the controller, so one send suffices.
    SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> second(0);
    Sent s = SendOnce(second);
    EXPECT_EQ(4096u, s.dataLength);
}

TEST_F(ControllerCommands, NoProbeOnSmallControllers) {
    // Only the logical-drive maximum differs from the fixture's controller (32 instead of 64);
    // with it, the read stays at 3584 in a single send, and 3584 is still remembered.
    ConcreteBMICDevice small(Scsi0, 32, 128);
    SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(0);
    io.sent.clear();
    ASSERT_TRUE(status.Execute(small));
    ASSERT_EQ(1u, io.sent.size());
    EXPECT_EQ(3584u, io.sent[0].dataLength);
    EXPECT_EQ(3584u, small.GetTransferSize(0x12));
}

TEST_F(ControllerCommands, SharedOpcodesShareOneSizeAndBuffersNeverShrink) {
    // Both sub-commands share one opcode, so the 640 stored after the first read becomes the
    // length of the second too, and its buffer grows to match.
    SenseManagedSEDClass<SenseControllerCommand<SenseManagedSEDMasterKeyIdentifierExtendedTrait>,
                         SenseManagedSEDMasterKeyIdentifierExtendedTrait, 8>
        extended;
    EXPECT_EQ(640u, SendOnce(extended).dataLength);
    SenseManagedSEDClass<SenseControllerCommand<SenseManagedSEDControllerPasswordTrait>,
                         SenseManagedSEDControllerPasswordTrait, 1>
        password;
    EXPECT_EQ(640u, SendOnce(password).dataLength);
    EXPECT_EQ(640u, password.dataBuffer.Size());

    // The other way round: a smaller remembered size leaves the buffer as it is.
    ConcreteBMICDevice fresh(Scsi0, 64, 128);
    // A remembered size of 1 is below the 17 bytes power mode sends, so the larger length is used
    // and the remembered 1 is not raised.
    fresh.SetTransferSize(0xEE, 1);
    GetPowerMode power;
    io.sent.clear();
    power.Execute(fresh);
    ASSERT_EQ(1u, io.sent.size());
    EXPECT_EQ(17u, io.sent[0].dataLength);
    EXPECT_EQ(1u, fresh.GetTransferSize(0xEE));
}

TEST_F(ControllerCommands, AReportedSizeBeyondTheCdbFieldIsCapped) {
    // The reported size does not fit the 16-bit length in CDB bytes 7 and 8, so the resend, the
    // remembered size and the buffer all stop at 0xFFFF.
    SenseControllerCommand<SenseMaintenanceTrait> maintenance;
    io.sent.clear();
    ASSERT_TRUE(maintenance.Execute(controller));
    ASSERT_EQ(2u, io.sent.size());
    EXPECT_EQ(0xFFFFu, io.sent[1].dataLength);
    EXPECT_EQ(0xFFFFu, controller.GetTransferSize(0x17));
    EXPECT_EQ(0xFFFFu, maintenance.dataBuffer.Size());
}

TEST_F(ControllerCommands, WritesAndNoDataCommandsLeaveTheSizesAlone) {
    // A write and a no-data command leave opcodes 0x51 and 0x40 at 0, the value for a size never
    // stored.
    SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> set(0);
    SendOnce(set);
    NoTransferControllerCommand<SoftResetControllerTrait> reset;
    const Sent s = SendOnce(reset);
    EXPECT_EQ(0, s.cdb[7] | s.cdb[8]);
    EXPECT_EQ(NoData, s.dataLength);
    EXPECT_EQ(0u, controller.GetTransferSize(0x51));
    EXPECT_EQ(0u, controller.GetTransferSize(0x40));
}

TEST_F(ControllerCommands, ALengthTheCdbCannotCarryIsRefusedUnsent) {
    using Big = SetControllerCommand<FlashFBWCTrait>;
    // 0x10000 is one past what the 16-bit CDB length carries, so Execute refuses before any
    // pass-through and still leaves a FAILURE name.
    Big write(0, 0, 0, Big::Buffer::MakeRaw(0x10000));
    io.calls = 0;
    EXPECT_FALSE(write.Execute(controller));
    EXPECT_EQ(0, io.calls);
    EXPECT_TRUE(write.HasStatusName());
    EXPECT_STREQ("ATTR_VALUE_STATUS_FAILURE", write.GetStatusName());
}

// ---- retry ------------------------------------------------------------------------

TEST_F(ControllerCommands, RetriesUnitAttentionAndNotReady) {
    {
        // The log capture lives only in this block, so the two retry lines counted belong to this
        // command.
        CapturedLog log;
        ConcreteBMICDevice scsi1(ControllerAddress("\\\\.\\Scsi1:", "PCI\\SIM1"), 32, 128);
        SenseControllerCommand<IdentifyControllerTrait> identify;
        scsi1.SetTransferSize(0x11, 1024);
        io.sent.clear();
        EXPECT_TRUE(identify.Execute(scsi1));
        // Scsi1 answers with conditions that are retried twice before it succeeds: three sends,
        // two logged retries and two waits of 2000.
        EXPECT_EQ(3u, io.sent.size());
        EXPECT_EQ(2, log.Count("BMIC COMMAND RETRY"));
        EXPECT_EQ((std::vector<std::uint32_t>{2000, 2000}), RecordedSleeps::waits());
    }
    // waits() is shared and still holds Scsi1's two entries.
    RecordedSleeps::waits().clear();
    ConcreteBMICDevice scsi2(ControllerAddress("\\\\.\\Scsi2:", "PCI\\SIM2"), 32, 128);
    SenseControllerCommand<IdentifyControllerTrait> identify;
    scsi2.SetTransferSize(0x11, 1024);
    io.sent.clear();
    // Scsi2 keeps answering NOT READY with ASC 04h, so retries run until the budget is used: 61
    // sends, and the sense from the last one stays on the command.
    EXPECT_FALSE(identify.Execute(scsi2));
    EXPECT_EQ(61u, io.sent.size());
    EXPECT_EQ(61u, RecordedSleeps::waits().size());
    EXPECT_EQ(2, identify.GetSenseKey());
    EXPECT_EQ(4, identify.GetASC());
}

TEST_F(ControllerCommands, NoRetryForMediumNotPresentOrWithoutBudget) {
    ConcreteBMICDevice scsi3(ControllerAddress("\\\\.\\Scsi3:", "PCI\\SIM3"), 32, 128);
    scsi3.SetTransferSize(0x11, 1024);
    SenseControllerCommand<IdentifyControllerTrait> identify;
    io.sent.clear();
    // Scsi3 answers ASC 3Ah, which is not retried, so there is one send.
    EXPECT_FALSE(identify.Execute(scsi3));
    EXPECT_EQ(1u, io.sent.size());
    EXPECT_EQ(0x3A, identify.GetASC());

    ConcreteBMICDevice scsi2(ControllerAddress("\\\\.\\Scsi2:", "PCI\\SIM2"), 32, 128);
    scsi2.SetTransferSize(0x11, 1024);
    SenseControllerCommand<IdentifyControllerTrait> once;
    // A budget of 0 allows only the first send, even on Scsi2, which would otherwise be retried,
    // and no wait is recorded.
    once.retryBudget = 0;
    io.sent.clear();
    EXPECT_FALSE(once.Execute(scsi2));
    EXPECT_EQ(1u, io.sent.size());
    EXPECT_TRUE(RecordedSleeps::waits().empty());
}

// The retry rule reads the sense key and ASC of either sense format: NOT
// READY, ASC 04h is retried until the budget is spent in both.
class ControllerSenseFormats : public machinefiletest::MachineFile {
protected:
    // Loads the controller-sense setup of command-layer.json for each test.
    ControllerSenseFormats() : MachineFile("command-layer.json", "controller-sense") {}
};

TEST_F(ControllerSenseFormats, RetryRuleReadsEitherFormat) {
    for (const char* format : {"fixed", "descriptor"}) {
        SCOPED_TRACE(format);
        // Injects, for Scsi3 only, a CHECK CONDITION with key 2 and ASC 4 on CDBs starting 0x26,
        // in the sense format under test; Reload makes the machine use it.
        Fresh([&](nlohmann::json& j) {
            for (auto& adapter : j["adapters"]) {
                if (adapter["path"] == "\\\\.\\Scsi3:")
                    adapter["controller"]["faults"]["checkCondition"] = nlohmann::json::array(
                        {{{"cdb", "26"}, {"senseKey", 2}, {"asc", 4}, {"senseFormat", format}}});
            }
        });
        Reload();
        // Made inside the loop so sends and waits start fresh for each format.
        CountingDeviceIo io;
        RecordedSleeps sleeps;
        ConcreteBMICDevice scsi3(ControllerAddress("\\\\.\\Scsi3:", "PCI\\SIM3"), 32, 128);
        scsi3.SetTransferSize(0x11, 1024);
        SenseControllerCommand<IdentifyControllerTrait> identify;
        EXPECT_FALSE(identify.Execute(scsi3));
        // 61 sends, the same as Scsi2's unending NOT READY, shows the rule read the key and ASC
        // out of both formats.
        EXPECT_EQ(61u, io.sent.size());
        EXPECT_EQ(2, identify.GetSenseKey());
        EXPECT_EQ(4, identify.GetASC());
    }
}

// ---- forwarding through the tree ------------------------------------------------

class TestController : public Core::DeviceComposite, public ConcreteBMICDevice {
public:
    // The node is both a tree device and a controller with the fixture's limits; the key "C" is
    // what IsSameDevice compares.
    TestController(const std::string& address) : ConcreteBMICDevice(address, 64, 128) {}
    std::string GetKey() override { return "C"; }
    Common::shared_ptr<Core::Device> Clone() override { return Common::shared_ptr<Core::Device>(); }
    Core::OperationReturn Accept(Core::VisitorDevice&) override { return Core::OperationReturn(); }
    bool IsSameDevice(Core::Device& other) override { return other.GetKey() == GetKey(); }
};

// A tree node whose BMIC calls go to a controller part above it in the tree.
class TestChild : public Core::DeviceComposite, public BMICForwardDevice {
public:
    explicit TestChild(const std::string& k) : key(k) {}
    std::string GetKey() override { return key; }
    Common::shared_ptr<Core::Device> Clone() override { return Common::shared_ptr<Core::Device>(); }
    Core::OperationReturn Accept(Core::VisitorDevice&) override { return Core::OperationReturn(); }
    bool IsSameDevice(Core::Device& other) override { return other.GetKey() == GetKey(); }
    std::string key;
};

// A node without a BMIC part, like the server above the controllers.
class TestRoot : public Core::DeviceComposite {
public:
    std::string GetKey() override { return "R"; }
    Common::shared_ptr<Core::Device> Clone() override { return Common::shared_ptr<Core::Device>(); }
    Core::OperationReturn Accept(Core::VisitorDevice&) override { return Core::OperationReturn(); }
    bool IsSameDevice(Core::Device& other) override { return other.GetKey() == GetKey(); }
};

// The drive sits two levels below the controller; its limit comes from the controller node, and a
// size stored through it lands there.
TEST_F(ControllerCommands, ForwardDevicesClimbToTheController) {
    Common::shared_ptr<Core::Device> root(new TestRoot);
    Common::shared_ptr<Core::Device> controllerNode(new TestController(Scsi0));
    Common::shared_ptr<Core::Device> cage(new TestChild("G"));
    Common::shared_ptr<Core::Device> drive(new TestChild("D"));
    ASSERT_TRUE(root->AddDevice(controllerNode));
    ASSERT_TRUE(controllerNode->AddDevice(cage));
    ASSERT_TRUE(cage->AddDevice(drive));
    auto* forward = dynamic_cast<BMICDevice*>(drive.get());
    ASSERT_NE(nullptr, forward);
    EXPECT_EQ(64, forward->GetMaxLogicalDrives());
    forward->SetTransferSize(0x15, 1024);
    EXPECT_EQ(1024u, dynamic_cast<BMICDevice*>(controllerNode.get())->GetTransferSize(0x15));

    // The 1024 stored for opcode 0x15 is below the 3072 this read carries, so one send goes out at
    // 3072.
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 0> physical(261);
    io.sent.clear();
    EXPECT_TRUE(physical.Execute(*forward));
    ASSERT_EQ(1u, io.sent.size());
    // The buffer grew to the size the controller remembers for the opcode.
    EXPECT_EQ(3072u, io.sent[0].dataLength);

    // A chain that meets no controller part behaves as an orphan.
    Common::shared_ptr<Core::Device> stray(new TestChild("S"));
    // The stray hangs straight off the root, which has no BMIC part, so the climb finds no
    // controller: nothing is sent and the limits read 0.
    ASSERT_TRUE(root->AddDevice(stray));
    io.calls = 0;
    EXPECT_FALSE(physical.Execute(*dynamic_cast<BMICDevice*>(stray.get())));
    EXPECT_EQ(0, io.calls);
    EXPECT_EQ(0, dynamic_cast<BMICDevice*>(stray.get())->GetMaxPhysicalDrives());
    // Detaches the nodes this test attached to the root.
    root->RemoveDevice(stray);
    root->RemoveDevice(controllerNode);
}

TEST_F(ControllerCommands, AForwardDeviceWithoutControllerFailsWithoutSending) {
    // Not in any tree at all: every call falls back to zeros or failure without a pass-through.
    TestChild orphan("O");
    SenseControllerCommand<IdentifyControllerTrait> identify;
    io.calls = 0;
    EXPECT_FALSE(identify.Execute(orphan));
    EXPECT_EQ(0, io.calls);
    EXPECT_EQ(0, orphan.GetMaxLogicalDrives());
    EXPECT_EQ(0u, orphan.GetTransferSize(0x11));
    EXPECT_TRUE(identify.HasStatusName());
    EXPECT_STREQ("ATTR_VALUE_STATUS_FAILURE", identify.GetStatusName());

    // Publishing for the orphan returns false and sets a FAILURE status and a SCSI status of "0".
    Core::OperationReturn result;
    SenseControllerCommand<IdentifyControllerTrait> again;
    EXPECT_FALSE(publishCommandStatus(again, static_cast<BMICDevice&>(orphan), result));
    EXPECT_EQ("ATTR_VALUE_STATUS_FAILURE", result.GetAttribute(QM::ATTR_NAME_STATUS));
    EXPECT_EQ("0", result.GetAttribute(QM::ATTR_NAME_SCSI_STATUS));
}

// ---- publishing ---------------------------------------------------------------

TEST_F(ControllerCommands, PublishingStopsAChainAtTheFirstFailure) {
    // On success, the result is marked successful and no SCSI attributes are added.
    Core::OperationReturn result;
    SenseControllerCommand<IdentifyControllerTrait> identify;
    EXPECT_TRUE(publishCommandStatus(identify, static_cast<BMICDevice&>(controller), result));
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_FALSE(result.HasAttribute(QM::ATTR_NAME_SCSI_STATUS));

    // CHECK CONDITION, ILLEGAL REQUEST, invalid command (no answer for 0x59).
    SenseControllerCommand<SenseExpansionAbilityTrait> expansion;
    // Values are published as decimal strings, so ASC 0x20 appears as "32".
    EXPECT_FALSE(publishCommandStatus(expansion, static_cast<BMICDevice&>(controller), result));
    EXPECT_EQ("2", result.GetAttribute(QM::ATTR_NAME_SCSI_STATUS));
    EXPECT_EQ("5", result.GetAttribute(QM::ATTR_NAME_SCSI_SENSE_KEY));
    EXPECT_EQ("32", result.GetAttribute(QM::ATTR_NAME_SCSI_ASC));
    EXPECT_EQ("0", result.GetAttribute(QM::ATTR_NAME_SCSI_ASCQ));
    EXPECT_EQ("1", result.GetAttribute(QM::ATTR_NAME_SCSI_COMMAND_STATUS));
    EXPECT_EQ("ATTR_VALUE_STATUS_FAILURE", result.GetAttribute(QM::ATTR_NAME_STATUS));

    // Already failed: nothing is sent, nothing changes.
    io.calls = 0;
    SenseControllerCommand<IdentifyControllerTrait> later;
    // With result already holding a failure, the command is not run and the earlier attributes
    // stay; the call returns true.
    EXPECT_TRUE(publishCommandStatus(later, static_cast<BMICDevice&>(controller), result));
    EXPECT_EQ(0, io.calls);
    EXPECT_EQ("32", result.GetAttribute(QM::ATTR_NAME_SCSI_ASC));
}

TEST_F(ControllerCommands, PublishingAnUndeliveredCommand) {
    // A path no adapter answers: the open fails below the controller road.
    ConcreteBMICDevice missing(ControllerAddress("\\\\.\\Scsi9:", "PCI\\SIM9"), 32, 128);
    Core::OperationReturn result;
    SenseControllerCommand<IdentifyControllerTrait> identify;
    EXPECT_FALSE(publishCommandStatus(identify, static_cast<BMICDevice&>(missing), result));
    // The undelivered outcome publishes a low-level status but no SCSI status, and its name comes
    // from the low-level path: COMMUNICATION_ERROR.
    EXPECT_NE("", result.GetAttribute(QM::ATTR_NAME_LOW_LEVEL_STATUS));
    EXPECT_FALSE(result.HasAttribute(QM::ATTR_NAME_SCSI_STATUS));
    EXPECT_EQ("ATTR_VALUE_STATUS_COMMUNICATION_ERROR", result.GetAttribute(QM::ATTR_NAME_STATUS));
}

} // namespace

namespace {

// Identify controller, a logical-drive status read and a physical-drive
// identify, through the controller's own part and a device below it, with
// the command cache on.
TEST_F(ControllerCommands, RoundTripThroughTheTreeAndTheCache) {
    // Caching is switched on globally and for Scsi0, so repeated reads to this controller can be
    // answered without a send.
    CommandCache::SetEnabled(true);
    CommandCache::SetDeviceCachingDefault(true);
    CommandCache::AddDevice(Scsi0);

    Common::shared_ptr<Core::Device> root(new TestRoot);
    Common::shared_ptr<Core::Device> controllerNode(new TestController(Scsi0));
    Common::shared_ptr<Core::Device> drive(new TestChild("D"));
    ASSERT_TRUE(root->AddDevice(controllerNode));
    ASSERT_TRUE(controllerNode->AddDevice(drive));
    auto& own = *dynamic_cast<BMICDevice*>(controllerNode.get());
    auto& below = *dynamic_cast<BMICDevice*>(drive.get());
    Core::OperationReturn result;

    io.sent.clear();
    SenseControllerCommand<IdentifyControllerTrait> identify;
    // This overload takes the tree node; bytes 5 to 8 of the identify answer hold the text "2.00"
    // on the simulated controller.
    ASSERT_TRUE(publishCommandStatus(identify, controllerNode.get(), result));
    EXPECT_EQ("2.00",
              std::string(reinterpret_cast<const char*>(identify.dataBuffer.Bytes()) + 5, 4));
    // The probe read the size the answer reports (1024): one send.
    EXPECT_EQ(1u, io.sent.size());

    SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(0);
    // Through the drive node, the status read probes and resends, adding two sends, and the grown
    // 4096 is stored on the controller part.
    ASSERT_TRUE(publishCommandStatus(status, drive.get(), result));
    EXPECT_EQ(3u, io.sent.size()); // probe, then the grown buffer
    EXPECT_EQ(4096u, status.dataBuffer.Size());
    EXPECT_EQ(4096u, own.GetTransferSize(0x12));

    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 0> physical(261);
    ASSERT_TRUE(publishCommandStatus(physical, below, result));
    EXPECT_EQ(0x5A, physical.dataBuffer.Bytes()[1]);
    EXPECT_EQ(4u, io.sent.size());

    // The same reads again: from memory, through either part.
    SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> statusAgain(0);
    // Neither read adds a send: the answers cached in the first round come back whether the
    // command goes through the drive or through the controller's own part.
    ASSERT_TRUE(publishCommandStatus(statusAgain, below, result));
    SenseControllerCommand<IdentifyControllerTrait> identifyAgain;
    ASSERT_TRUE(publishCommandStatus(identifyAgain, own, result));
    EXPECT_EQ(4u, io.sent.size());
    EXPECT_EQ(0x01, statusAgain.dataBuffer.Bytes()[0]);
    EXPECT_TRUE(result.IsSuccess());

    // Detaches the controller subtree this test attached to the root.
    root->RemoveDevice(controllerNode);
}

} // namespace
