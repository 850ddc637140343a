// What a controller does with its firmware after a flash, on simulated
// controllers (controller-activation.json): the online activation's validate,
// initiate with a delay, status, abort and soft reset; the toggle between its
// two ROM images and the soft reset that starts the chosen one; the requery
// of its devices, which the controller information read finds supported.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/writeflasharraycontrollerfirmware.h"
#include "projects/RUVADEZO/operations/writesoftresetarraycontroller.h"
#include "projects/RUVADEZO/operations/writetoggleactiveromimage.h"
#include "projects/ZIVOZUDIZO/operations/readarraycontrollerinfo.h"
#include "projects/ZIVOZUDIZO/operations/requeryphysicaldevice.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "sim/Machine.h"
#include "sim/devices/AdaptersSection.h"
#include "sim/devices/ControllerModules.h"
#include "tests/fixtures/CommandLayerSupport.h"
#include "tests/projects/RUVADEZO/operations/flashMachineFixture.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;
using Args = std::map<std::string, std::string>;
namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace RC = Interface::RuvadEzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

// Creates the operation through its registered creator and adds each argument as an ACTION_VALUE.
// Because std::map sorts its keys, arguments go in by name and not in the order written. The
// operation runs without a context, unlike ReadInfo.
template <class Op> Core::OperationReturn PerformOn(Core::Device& device, const Args& args = {}) {
    OperationPtr op = DeviceOperationCreator<Op>().Create();
    for (const auto& a : args) {
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, a.first,
                        Core::AttributeValue(a.second));
    }
    return device.PerformOperation(op);
}

// "-" stands for an absent attribute, so a test can expect that a value is missing with a single
// comparison.
std::string AttributeOf(const Core::Device& device, const char* name) {
    return device.HasAttribute(name) ? device.GetAttribute(name) : "-";
}

// The reasons a result carries, joined by blanks; "-" when it has none.
std::string ReasonsOf(const Core::OperationReturn& result) {
    if (!result.HasAttribute(QM::ATTR_NAME_VALIDATE_FAILURE_REASON)) {
        return "-";
    }
    std::string out;
    for (const Core::AttributeValue& v :
         result.GetAttributeValue(QM::ATTR_NAME_VALIDATE_FAILURE_REASON).ToList()) {
        // Two reasons "X" and "Y" give "X Y".
        out += (out.empty() ? "" : " ") + v.ToString();
    }
    return out;
}

// Only CDBs of at least 10 bytes with opcode 0x26 or 0x27 count, and from each one byte 6 is
// written as two uppercase hex digits. A toggle followed by a soft reset gives "FC 40"; every
// other command is skipped.
std::string Opcodes(const CommandLayerTest::CountingDeviceIo& io) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const auto& s : io.sent) {
        if (s.cdb.size() >= 10 && (s.cdb[0] == 0x26 || s.cdb[0] == 0x27)) {
            out += out.empty() ? "" : " ";
            out += kDigits[s.cdb[6] >> 4];
            out += kDigits[s.cdb[6] & 0x0F];
        }
    }
    return out;
}

class ControllerActivationMachine : public FlashMachineTest::MachineFile {
protected:
    ControllerActivationMachine()
        : MachineFile("controller-activation.json", "controller-activation-saved") {
        // The image that Flash hands over: 16385 bytes, each 0x5A. It is a member, so its address
        // stays valid for the whole test.
        image.assign(16385, 0x5A);
    }

    // A controller node as discovery builds it, in a tree of its own.
    Common::shared_ptr<Schema::ArrayController> Controller(int port) {
        // Port 0 gives the adapter name "\\.\Scsi0:", tagged "act0"; each port names one
        // controller of controller-activation.json.
        Common::shared_ptr<Schema::ArrayController> c(new Schema::ArrayController(
            CommandLayerTest::ControllerAddress("\\\\.\\Scsi" + std::to_string(port) + ":",
                                                "act" + std::to_string(port)),
            32, 128, "K"));
        Core::AttributeSubscriber::SetStringAttribute(*c, AC::ATTR_NAME_CONTROLLER_NAME,
                                                      AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100);
        // Each controller sits below its own root, and roots keeps those trees alive until the
        // fixture ends, so a second Controller call leaves the first tree alone.
        roots.push_back(Schema::ModRoot::Create());
        roots.back()->AddDevice(c);
        return c;
    }
    // The controller information read, which publishes what the controller
    // reports of its activation, its ROM images and its requery support.
    static void ReadInfo(Core::Device& controller) {
        // The result is discarded; tests read the attributes this read published on the
        // controller.
        OperationPtr op = DeviceOperationCreator<Operations::ReadArrayControllerInfo>().Create();
        op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
        controller.PerformOperation(op);
    }
    // The running (5) and pending (9) versions of the identify answer.
    static std::pair<std::string, std::string> Versions(Schema::ArrayController& controller) {
        // Each version is the 4 bytes at offset 5 (running) or offset 9 (pending) of the identify
        // data; a controller with nothing pending answers four blanks there, as the tests expect.
        SenseControllerCommand<IdentifyControllerTrait> identify;
        identify.Execute(controller);
        const std::uint8_t* b = identify.dataBuffer.Bytes();
        return {std::string(reinterpret_cast<const char*>(b + 5), 4),
                std::string(reinterpret_cast<const char*>(b + 9), 4)};
    }
    // The buffer address is the decimal text of the image's data pointer, and the size is its byte
    // count, 16385.
    Core::OperationReturn Flash(Schema::ArrayController& controller) {
        return PerformOn<Operations::WriteFlashArrayControllerFirmware>(
            controller, {{RC::ATTR_NAME_BUFFER_ADDRESS,
                          std::to_string(reinterpret_cast<std::uintptr_t>(image.data()))},
                         {RC::ATTR_NAME_BUFFER_SIZE, std::to_string(image.size())}});
    }
    // cmd is written last, so it overrides any ATTR_NAME_CMD given in more.
    static Core::OperationReturn Activation(Schema::ArrayController& controller, const char* cmd,
                                            const Args& more = {}) {
        Args args = more;
        args[RC::ATTR_NAME_CMD] = cmd;
        return PerformOn<Operations::WriteFlashArrayControllerFirmware>(controller, args);
    }
    // Saves the simulated machine, reads the file at path back as JSON and returns the controller
    // object of the adapter at that index in the "adapters" array.
    nlohmann::json SavedController(int adapter) {
        sim::Machine::instance().save();
        nlohmann::json saved;
        std::ifstream(path) >> saved;
        return saved["adapters"][adapter]["controller"];
    }
    // Finds the simulated adapter by its port name; if its controller is not a CissController, the
    // result is an empty list.
    static std::vector<std::uint32_t> Requeries(int port) {
        auto* controller = dynamic_cast<sim::devices::CissController*>(
            sim::Machine::instance()
                .model<sim::devices::AdaptersSection>()
                .find("\\\\.\\Scsi" + std::to_string(port) + ":")
                ->controller());
        return controller ? controller->controllerModules().requeries()
                          : std::vector<std::uint32_t>{};
    }

    std::vector<DevicePtr> roots;
};

TEST_F(ControllerActivationMachine, DelayedInitiationRunsDownWithTheStatusReadsAndStartsTheImage) {
    auto c = Controller(0);
    ReadInfo(*c);
    EXPECT_EQ("ATTR_VALUE_CONTROLLER_OFA_ENABLED_TRUE",
              AttributeOf(*c, AC::ATTR_NAME_CONTROLLER_OFA_ENABLED));
    EXPECT_EQ("ATTR_VALUE_OFA_STATUS_NOT_RUNNING", AttributeOf(*c, AC::ATTR_NAME_OFA_STATUS));

    // Nothing flashed yet: nothing to activate, which the controller says
    // with its reason.
    Core::OperationReturn validate = Activation(*c, RC::ATTR_VALUE_CMD_OFA_VALIDATE);
    EXPECT_EQ(QM::ATTR_VALUE_STATUS_FAILURE, validate.GetAttribute(QM::ATTR_NAME_STATUS));
    EXPECT_EQ("ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_UNDEFINED", ReasonsOf(validate));

    ASSERT_TRUE(Flash(*c).IsSuccess());
    EXPECT_EQ(std::make_pair(std::string("1.00"), std::string("2.50")), Versions(*c));
    EXPECT_EQ("-", ReasonsOf(Activation(*c, RC::ATTR_VALUE_CMD_OFA_VALIDATE)));

    // io is created just before the initiate, so io.sent holds only what the initiate sent.
    CommandLayerTest::CountingDeviceIo io;
    Core::OperationReturn initiate =
        Activation(*c, RC::ATTR_VALUE_CMD_OFA_INITIATE, {{RC::ATTR_NAME_OFA_INITIATE_DELAY, "2"}});
    EXPECT_TRUE(initiate.IsSuccess());
    EXPECT_EQ("-", ReasonsOf(initiate));
    ASSERT_EQ(1u, io.sent.size());
    // The delay argument "2" goes out in byte 5 of the single CDB.
    EXPECT_EQ(2, io.sent[0].cdb[5]);

    // Each status read is a tick of the delay; the pending initiation then
    // starts the flashed image.
    struct Step {
        const char* status;
        const char* remaining;
        const char* firmware;
    };
    // Each row is what one further ReadInfo shows: the delay counts down, and the image changes
    // only at the last row.
    const Step steps[] = {
        {"ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING", "2", "1.00"},
        {"ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING", "1", "1.00"},
        {"ATTR_VALUE_OFA_STATUS_INITIATE_PENDING", "1", "1.00"}, // 0 is published as 1
        {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING", "-", "2.50"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.status);
        ReadInfo(*c);
        EXPECT_EQ(step.status, AttributeOf(*c, AC::ATTR_NAME_OFA_STATUS));
        EXPECT_EQ(step.remaining, AttributeOf(*c, AC::ATTR_NAME_OFA_DELAY_TIME_REMAINING));
        EXPECT_EQ(step.firmware, AttributeOf(*c, AC::ATTR_NAME_FIRMWARE_VERSION));
        if (std::string(step.status) == "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING") {
            // While it is pending the flash refuses without sending.
            CommandLayerTest::CountingDeviceIo refused;
            Core::OperationReturn flash = Flash(*c);
            EXPECT_EQ("ATTR_VALUE_OPERATION_FAILURE_REASON_OFA_RUNNING",
                      flash.GetAttribute(QM::ATTR_NAME_OPERATION_FAILURE_REASON));
            EXPECT_TRUE(refused.sent.empty());
        }
    }
    // Once the flashed image runs, 2.50 is the running version and nothing is pending.
    EXPECT_EQ(std::make_pair(std::string("2.50"), std::string("    ")), Versions(*c));
}

TEST_F(ControllerActivationMachine, AbortEndsOnlyAnInitiationThatHasNotBegun) {
    auto c = Controller(0);
    ReadInfo(*c);
    Core::OperationReturn idle = Activation(*c, RC::ATTR_VALUE_CMD_OFA_ABORT);
    // With no initiation running, the abort fails and names that reason.
    EXPECT_FALSE(idle.IsSuccess());
    EXPECT_EQ("ATTR_VALUE_ABORT_FAILURE_REASON_OFA_NOT_RUNNING",
              idle.GetAttribute(QM::ATTR_NAME_ABORT_FAILURE_REASON));

    ASSERT_TRUE(Flash(*c).IsSuccess());
    ASSERT_TRUE(
        Activation(*c, RC::ATTR_VALUE_CMD_OFA_INITIATE, {{RC::ATTR_NAME_OFA_INITIATE_DELAY, "300"}})
            .IsSuccess());
    EXPECT_TRUE(Activation(*c, RC::ATTR_VALUE_CMD_OFA_ABORT).IsSuccess());
    ReadInfo(*c);
    EXPECT_EQ("ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_ABORTED",
              AttributeOf(*c, AC::ATTR_NAME_OFA_STATUS));
    // The image stays chosen for the next start, which a save keeps.
    EXPECT_EQ(std::make_pair(std::string("1.00"), std::string("2.50")), Versions(*c));
    const nlohmann::json saved = SavedController(0);
    EXPECT_EQ(252, saved["ofa"]["status"]);
    EXPECT_EQ("2.50", saved["identify"]["pendingFirmwareVersion"]);

    // An activation past its start cannot be stopped.
    auto flushing = Controller(2);
    // The controller on Scsi2 already reports that it is flushing, so its state is past the point
    // where an abort still works.
    ReadInfo(*flushing);
    EXPECT_EQ("ATTR_VALUE_OFA_STATUS_FLUSHING", AttributeOf(*flushing, AC::ATTR_NAME_OFA_STATUS));
    Core::OperationReturn late = Activation(*flushing, RC::ATTR_VALUE_CMD_OFA_ABORT);
    EXPECT_EQ("ATTR_VALUE_ABORT_FAILURE_REASON_CANNOT_ABORT",
              late.GetAttribute(QM::ATTR_NAME_ABORT_FAILURE_REASON));
}

// The loop expects validate and initiate to fail for the same reason, and the reads after it show
// that neither one changed the status or the versions.
TEST_F(ControllerActivationMachine, RefusalsCarryTheControllersReasonsAndChangeNothing) {
    // Scsi1 reports a prohibited state besides its pending image and has no
    // soft reset in its feature page.
    auto c = Controller(1);
    ReadInfo(*c);
    EXPECT_EQ("ATTR_VALUE_CONTROLLER_OFA_SOFT_RESET_SUPPORTED_FALSE",
              AttributeOf(*c, AC::ATTR_NAME_CONTROLLER_OFA_SOFT_RESET_SUPPORTED));
    for (const char* cmd : {RC::ATTR_VALUE_CMD_OFA_VALIDATE, RC::ATTR_VALUE_CMD_OFA_INITIATE}) {
        SCOPED_TRACE(cmd);
        Core::OperationReturn result = Activation(*c, cmd);
        EXPECT_EQ(QM::ATTR_VALUE_STATUS_FAILURE, result.GetAttribute(QM::ATTR_NAME_STATUS));
        EXPECT_EQ("ATTR_VALUE_VALIDATE_FAILURE_REASON_PROHIBITED_CONTROLLER_STATE",
                  ReasonsOf(result));
    }
    ReadInfo(*c);
    EXPECT_EQ("ATTR_VALUE_OFA_STATUS_NOT_RUNNING", AttributeOf(*c, AC::ATTR_NAME_OFA_STATUS));
    EXPECT_EQ(std::make_pair(std::string("1.00"), std::string("2.50")), Versions(*c));
}

TEST_F(ControllerActivationMachine, ActivationSoftResetStartsTheFlashedImage) {
    auto c = Controller(0);
    ReadInfo(*c);
    ASSERT_TRUE(Flash(*c).IsSuccess());
    // A soft reset issued through the activation command starts the flashed 2.50 at once, with no
    // delay and no status reads.
    Core::OperationReturn reset = Activation(*c, RC::ATTR_VALUE_CMD_OFA_SOFT_RESET);
    EXPECT_TRUE(reset.IsSuccess());
    EXPECT_EQ("-", ReasonsOf(reset));
    EXPECT_EQ(std::make_pair(std::string("2.50"), std::string("    ")), Versions(*c));
}

TEST_F(ControllerActivationMachine, ToggleChoosesTheOtherImageAndTheSoftResetStartsIt) {
    auto c = Controller(0);
    ReadInfo(*c);
    EXPECT_EQ("ATTR_VALUE_RECOVERY_ROM_SUPPORTED_TRUE",
              AttributeOf(*c, AC::ATTR_NAME_RECOVERY_ROM_SUPPORTED));
    EXPECT_EQ("ATTR_VALUE_RECOVERY_ROM_ACTIVE_IMAGE_A",
              AttributeOf(*c, AC::ATTR_NAME_RECOVERY_ROM_ACTIVE_IMAGE));

    CommandLayerTest::CountingDeviceIo io;
    // The toggle sends exactly one controller command, FC, with a zero transfer length in bytes 7
    // and 8.
    EXPECT_TRUE(PerformOn<Operations::WriteToggleActiveRomImage>(*c).IsSuccess());
    ASSERT_EQ(1u, io.sent.size());
    EXPECT_EQ("FC", Opcodes(io));
    EXPECT_EQ(0, io.sent[0].cdb[7] | io.sent[0].cdb[8]); // no data
    // Chosen for the next start, not started: the other image shows pending.
    EXPECT_EQ(std::make_pair(std::string("1.00"), std::string("0.90")), Versions(*c));
    // A second toggle takes the choice back; a third makes it again.
    EXPECT_TRUE(PerformOn<Operations::WriteToggleActiveRomImage>(*c).IsSuccess());
    // Two toggles restore the original choice, so nothing is pending any more.
    EXPECT_EQ(std::make_pair(std::string("1.00"), std::string("    ")), Versions(*c));
    // This third toggle leaves image B, version 0.90, chosen again for the soft reset below.
    EXPECT_TRUE(PerformOn<Operations::WriteToggleActiveRomImage>(*c).IsSuccess());

    EXPECT_TRUE(PerformOn<Operations::WriteSoftResetArrayController>(*c).IsSuccess());
    ReadInfo(*c);
    // After the reset, B runs and reports 0.90.
    EXPECT_EQ("0.90", AttributeOf(*c, AC::ATTR_NAME_FIRMWARE_VERSION));
    EXPECT_EQ("ATTR_VALUE_RECOVERY_ROM_ACTIVE_IMAGE_B",
              AttributeOf(*c, AC::ATTR_NAME_RECOVERY_ROM_ACTIVE_IMAGE));

    // A flash writes the image that does not run (A) and chooses it; a
    // save and a load keep both images.
    ASSERT_TRUE(Flash(*c).IsSuccess());
    // B is still the active image; the flash wrote 2.50 into the other image.
    const nlohmann::json saved = SavedController(0);
    EXPECT_EQ("B", saved["flash"]["activeImage"]);
    EXPECT_EQ("2.50", saved["flash"]["otherImage"]);
    sim::Machine::load(path.string());
    CommandCache::ResetForTesting();
    // After the load, 0.90 still runs and 2.50 is pending, so the loaded file kept both images and
    // the choice.
    EXPECT_EQ(std::make_pair(std::string("0.90"), std::string("2.50")), Versions(*c));
    sim::Machine::instance().restart();
    // The restart starts the pending image, just as a soft reset does.
    EXPECT_EQ(std::make_pair(std::string("2.50"), std::string("    ")), Versions(*c));
}

TEST_F(ControllerActivationMachine, WithoutARecoveryImageOnlyTheToggleReportsTheRefusal) {
    // Scsi3 has one ROM image and refuses its soft reset (a fault).
    auto c = Controller(3);
    ReadInfo(*c);
    EXPECT_EQ("ATTR_VALUE_RECOVERY_ROM_SUPPORTED_FALSE",
              AttributeOf(*c, AC::ATTR_NAME_RECOVERY_ROM_SUPPORTED));
    EXPECT_EQ("-", AttributeOf(*c, AC::ATTR_NAME_RECOVERY_ROM_ACTIVE_IMAGE));
    CommandLayerTest::CountingDeviceIo io;
    Core::OperationReturn toggle = PerformOn<Operations::WriteToggleActiveRomImage>(*c);
    EXPECT_FALSE(toggle.IsSuccess());
    // The refusal reaches the result as ASC text, "32".
    EXPECT_EQ("32", toggle.GetAttribute(QM::ATTR_NAME_SCSI_ASC));
    Core::OperationReturn reset = PerformOn<Operations::WriteSoftResetArrayController>(*c);
    // The soft reset reports success, but the versions below show that nothing new started.
    EXPECT_EQ(QM::ATTR_VALUE_STATUS_SUCCESS, reset.GetAttribute(QM::ATTR_NAME_STATUS));
    // Both commands were sent: FC for the toggle and 40 for the reset.
    EXPECT_EQ("FC 40", Opcodes(io));
    EXPECT_EQ(std::make_pair(std::string("1.00"), std::string("    ")), Versions(*c));
}

TEST_F(ControllerActivationMachine, RequeryGoesWhereTheControllerReportsIt) {
    auto c = Controller(0);
    ReadInfo(*c);
    EXPECT_EQ("ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_TRUE",
              AttributeOf(*c, AC::ATTR_NAME_REQUERY_COMMAND_SUPPORTED));
    // The first requery targets the controller itself, with no drive.
    EXPECT_TRUE(PerformOn<Operations::RequeryPhysicalDevice>(*c).IsSuccess());
    // A drive it has, then a number it has not: that one it refuses.
    DevicePtr known(new Schema::PhysicalDrive("d3", 3, 0, 0));
    DevicePtr unknown(new Schema::PhysicalDrive("d9", 9, 0, 0));
    c->AddDevice(known);
    c->AddDevice(unknown);
    Core::AttributeSubscriber::SetStringAttribute(*known, PD::ATTR_NAME_DEVICE_NUMBER, "3");
    Core::AttributeSubscriber::SetStringAttribute(*unknown, PD::ATTR_NAME_DEVICE_NUMBER, "9");
    // Drive 3 is one the simulated controller has, so its requery succeeds, while drive 9 is
    // refused with ASC 38.
    EXPECT_TRUE(PerformOn<Operations::RequeryPhysicalDevice>(*known).IsSuccess());
    Core::OperationReturn refused = PerformOn<Operations::RequeryPhysicalDevice>(*unknown);
    EXPECT_FALSE(refused.IsSuccess());
    EXPECT_EQ("38", refused.GetAttribute(QM::ATTR_NAME_SCSI_ASC));
    // The controller-wide requery is recorded as 0xFFFFFFFF and the drive's as its number 3; the
    // refused drive 9 is not recorded.
    EXPECT_EQ((std::vector<std::uint32_t>{0xFFFFFFFFu, 3}), Requeries(0));

    // A controller whose page says no: the operation is not offered.
    auto without = Controller(3);
    ReadInfo(*without);
    EXPECT_EQ("ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_FALSE",
              AttributeOf(*without, AC::ATTR_NAME_REQUERY_COMMAND_SUPPORTED));
    // The filter is evaluated on a fresh operation, without performing it, and gives the
    // unsupported-command reason from the page ReadInfo read.
    EXPECT_EQ("ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED",
              Core::EvaluateOperationFilter(
                  *DeviceOperationCreator<Operations::RequeryPhysicalDevice>().Create(),
                  DevicePtr(without))
                  .GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON));
    // No requery reached the controller on Scsi3.
    EXPECT_TRUE(Requeries(3).empty());
}

} // namespace
