/*
 * Exercises the backplane PIC flash and background-activity operations against a simulated machine
 * loaded from backplane-pic.json. PicMachineTree builds a schema tree of one array controller over
 * two storage enclosures. It reads each enclosure's PIC version through ReadStorageEnclosureInfo
 * and flashes an enclosure through WriteFlashBackplanePIC, passing the image only as decimal
 * address and size texts. The fixture reaches into the simulator's adapter model to inspect the
 * controller's background-activity state directly. Two tests save and reload the machine to check
 * which changes persist and which do not.
 */
#include <gtest/gtest.h>


#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/writebackgroundactivity.h"
#include "projects/RUVADEZO/operations/writeflashbackplanepic.h"
#include "projects/ZIVOZUDIZO/operations/readstorageenclosureinfo.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "sim/Machine.h"
#include "sim/devices/AdaptersSection.h"
#include "tests/fixtures/CommandLayerSupport.h"
#include "tests/projects/RUVADEZO/operations/flashMachineFixture.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;
namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace SE = Interface::ZivozudIzo::StorageEnclosure;

// Sets one string attribute on a schema device; every attribute in these trees is set this way
// rather than read from the machine.
void SetOnMachine(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

// The controller of backplane-pic.json with its two PIC enclosures: box 1
// speaks UBM 5 (20000-byte images, segmented), box 2 has no UBM (4000
// bytes, whole).
struct PicMachineTree {
    DevicePtr root = Schema::ModRoot::Create();
    // The controller address names the simulated adapter \\.\Scsi0:, the same adapter
    // ControllerActivity looks up, so operations on this tree act on it.
    Common::shared_ptr<Schema::ArrayController> controller{new Schema::ArrayController(
        CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "pic0"), 32, 128, "K")};
    DevicePtr boxes[2];
    PicMachineTree() {
        root->AddDevice(controller);
        SetOnMachine(*controller, QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        SetOnMachine(*controller, QM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK");
        // Both UBM controller flags are set true; box 1's segmented 20000-byte flash in the first
        // test runs with them.
        SetOnMachine(*controller, AC::ATTR_NAME_UBM_CAPS_FIELD_SUPPORTED,
                     AC::ATTR_VALUE_UBM_CAPS_FIELD_SUPPORTED_TRUE);
        SetOnMachine(*controller, AC::ATTR_NAME_UBM_FW_CHUNKING_SUPPORTED,
                     AC::ATTR_VALUE_UBM_FW_CHUNKING_SUPPORTED_TRUE);
        for (int i = 0; i < 2; ++i) {
            // Boxes get indexes i + 1, so array slot 0 holds box 1 (SN-PIC-0001, PIC-1) and slot 1
            // holds box 2; Flash(1, ...) therefore targets box 2. The same index is also set as
            // the BOX_INDEX attribute.
            boxes[i] = DevicePtr(new Schema::StorageEnclosure(static_cast<unsigned char>(i + 1),
                                                              "SN-PIC-000" + std::to_string(i + 1),
                                                              "PIC-" + std::to_string(i + 1)));
            controller->AddDevice(boxes[i]);
            SetOnMachine(*boxes[i], SE::ATTR_NAME_BOX_INDEX, std::to_string(i + 1));
        }
    }
    // The enclosure read; the PIC version it reports.
    std::string PicVersion(int box) {
        // A new operation and context are built on every call; the version is then taken from the
        // attribute the read leaves on the enclosure.
        OperationPtr op = DeviceOperationCreator<Operations::ReadStorageEnclosureInfo>().Create();
        op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
        // EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a function
        // that returns a value; a failed read still returns whatever attribute is present.
        EXPECT_TRUE(boxes[box]->PerformOperation(op).IsSuccess());
        return boxes[box]->GetAttribute(SE::ATTR_NAME_BACKPLANE_PIC_APPLICATION_FW_VERSION);
    }
    Core::OperationReturn Flash(int box, const std::vector<std::uint8_t>& image) {
        // Only the decimal text of the vector's data pointer and its size are passed, so the image
        // must stay alive for the whole PerformOperation call; a 4000-byte vector gives the size
        // text "4000".
        return Flash(box, std::to_string(reinterpret_cast<std::uintptr_t>(image.data())),
                     std::to_string(image.size()));
    }
    // Takes both texts verbatim, so tests can pass malformed or wrapping values that the vector
    // overload never produces.
    Core::OperationReturn Flash(int box, const std::string& address, const std::string& size) {
        OperationPtr op = DeviceOperationCreator<Operations::WriteFlashBackplanePIC>().Create();
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, "ATTR_NAME_BUFFER_ADDRESS",
                        Core::AttributeValue(address));
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, "ATTR_NAME_BUFFER_SIZE",
                        Core::AttributeValue(size));
        return boxes[box]->PerformOperation(op);
    }
};

class HousekeepingOnMachine : public FlashMachineTest::MachineFile {
protected:
    HousekeepingOnMachine() : MachineFile("backplane-pic.json", "backplane-pic-saved") {}
    // Returns the state by value, so each check must call it again after an operation to see the
    // new flags.
    static sim::devices::ScsiDevice::BackgroundActivity ControllerActivity() {
        auto& adapters = sim::Machine::instance().model<sim::devices::AdaptersSection>();
        return adapters.find("\\\\.\\Scsi0:")->controller()->backgroundActivity();
    }
};

TEST_F(HousekeepingOnMachine, BackplanePICSegmentedAndWholeImagesSurviveSaveAndReload) {
    {
        // The inner scope destroys the first tree before save and reload, so the later tree is
        // built only against the reloaded machine.
        PicMachineTree tree;
        // Starting values from the machine file: box 1 reports version 4 and UBM 5, box 2 reports
        // version 3.
        EXPECT_EQ(tree.PicVersion(0), "4");
        EXPECT_EQ(tree.PicVersion(1), "3");
        EXPECT_EQ(tree.boxes[0]->GetAttribute(SE::ATTR_NAME_BACKPLANE_UBM_VERSION), "5");
        // Counting starts here, so io.sent holds the commands of all three Flash calls below, the
        // refused one included.
        CommandLayerTest::CountingDeviceIo io;
        // A wrong size is refused by the backplane and changes nothing.
        EXPECT_FALSE(tree.Flash(1, std::vector<std::uint8_t>(3999, 1)).IsSuccess());
        ASSERT_TRUE(tree.Flash(0, std::vector<std::uint8_t>(20000, 1)).IsSuccess());
        ASSERT_TRUE(tree.Flash(1, std::vector<std::uint8_t>(4000, 2)).IsSuccess());
        std::vector<int> opcodes;
        // Byte 6 of each recorded CDB is collected; the expected six values fix both the order and
        // the number of commands for the segmented 20000-byte flash and the whole 4000-byte one.
        for (const auto& s : io.sent) {
            opcodes.push_back(s.cdb[6]);
        }
        EXPECT_EQ(opcodes, (std::vector<int>{0x6C, 0xD3, 0xD2, 0xD2, 0x6C, 0x6C}));
        // After the flashes, box 1 reads 9 and box 2 reads 7.
        EXPECT_EQ(tree.PicVersion(0), "9");
        EXPECT_EQ(tree.PicVersion(1), "7");
    }
    // Saving, reloading, resetting the command cache and building a new tree together check that
    // both flashed versions persist in the machine file.
    sim::Machine::instance().save();
    sim::Machine::load(path.string());
    CommandCache::ResetForTesting();
    PicMachineTree reloaded;
    EXPECT_EQ(reloaded.PicVersion(0), "9");
    EXPECT_EQ(reloaded.PicVersion(1), "7");
}

TEST_F(HousekeepingOnMachine, BackplanePICTextsThatWouldWrapFlashNothing) {
    PicMachineTree tree;
    // Box 2 takes exactly 4000 bytes: each text below reads as 4000, or as
    // the image's address, to a reader that keeps only the low bits.
    const std::vector<std::uint8_t> image(8000, 2);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(image.data());
    const std::string address = std::to_string(at);
    // The size argument's name, used as the expected invalid argument for the size rows; the two
    // address rows name the address argument instead.
    const char* const size = "ATTR_NAME_BUFFER_SIZE";
    struct Row {
        std::string address;
        std::string size;
        const char* invalid;
    };
    // Each row must be refused as ARGUMENT_INVALID naming the bad argument. -4294963296 plus 2^32
    // is 4000, so it wraps to the right size. "4000 bytes", "+4000" and a trailing x add text
    // around a valid number.
    const Row rows[] = {
        {address, FlashMachineTest::WrappingText(4000, 32), size},
        {address, "-4294963296", size},
        {address, "4000 bytes", size},
        {address, "+4000", size},
        {FlashMachineTest::WrappingText(at, 64), "4000", "ATTR_NAME_BUFFER_ADDRESS"},
        {address + "x", "4000", "ATTR_NAME_BUFFER_ADDRESS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address + " " + row.size);
        // A new counter per row shows that a refused argument sends no command at all.
        CommandLayerTest::CountingDeviceIo io;
        const Core::OperationReturn result = tree.Flash(1, row.address, row.size);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), row.invalid);
        EXPECT_TRUE(io.sent.empty());
    }
    // Box 2 still reads 3 after all six refusals.
    EXPECT_EQ(tree.PicVersion(1), "3");
    // The plain texts flash.
    EXPECT_TRUE(tree.Flash(1, address, "4000").IsSuccess());
    EXPECT_EQ(tree.PicVersion(1), "7");
}

TEST_F(HousekeepingOnMachine, BackgroundActivityPauseAndResumeReachTheController) {
    PicMachineTree tree;
    // Builds and runs one WriteBackgroundActivity on the controller; a null hotplug omits the
    // hot-plug argument entirely rather than passing a value.
    const auto perform = [&](const char* state, const char* hotplug) {
        OperationPtr op = DeviceOperationCreator<Operations::WriteBackgroundActivity>().Create();
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, "ATTR_NAME_BACKGROUND_ACTIVITY_STATE",
                        Core::AttributeValue(state));
        if (hotplug != nullptr) {
            op->AddArgument(Core::DeviceOperation::ACTION_VALUE, "ATTR_NAME_DISABLE_HOTPLUG_EVENTS",
                            Core::AttributeValue(hotplug));
        }
        return tree.controller->PerformOperation(op);
    };
    EXPECT_FALSE(ControllerActivity().paused);
    // A disable with no hot-plug argument pauses both background activity and hot-plug events;
    // passing FALSE below pauses only background activity.
    ASSERT_TRUE(perform("ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE", nullptr).IsSuccess());
    EXPECT_TRUE(ControllerActivity().paused);
    EXPECT_TRUE(ControllerActivity().hotplugPaused);
    ASSERT_TRUE(perform("ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE", nullptr).IsSuccess());
    EXPECT_FALSE(ControllerActivity().paused);
    ASSERT_TRUE(perform("ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE",
                        "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE")
                    .IsSuccess());
    EXPECT_TRUE(ControllerActivity().paused);
    EXPECT_FALSE(ControllerActivity().hotplugPaused);
    // Not saved: a reload starts running.
    sim::Machine::instance().save();
    sim::Machine::load(path.string());
    EXPECT_FALSE(ControllerActivity().paused);
}

TEST_F(HousekeepingOnMachine, BackgroundActivityRefusedPauseIsAFailure) {
    // Scsi1 refuses a pause with hot-plug events (ILLEGAL REQUEST, ASC 0x26).
    Common::shared_ptr<Schema::ArrayController> controller(new Schema::ArrayController(
        CommandLayerTest::ControllerAddress("\\\\.\\Scsi1:", "pic1"), 32, 128, "K"));
    // A separate tree points at the simulated Scsi1 adapter, with no enclosures and no attributes
    // set on the controller.
    DevicePtr root = Schema::ModRoot::Create();
    root->AddDevice(controller);
    OperationPtr op = DeviceOperationCreator<Operations::WriteBackgroundActivity>().Create();
    op->AddArgument(Core::DeviceOperation::ACTION_VALUE, "ATTR_NAME_BACKGROUND_ACTIVITY_STATE",
                    Core::AttributeValue("ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE"));
    Core::OperationReturn result = controller->PerformOperation(op);
    EXPECT_FALSE(result.IsSuccess());
    // The ASC comes back as decimal text: 0x26 is 38.
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_ASC), "38");
    auto& adapters = sim::Machine::instance().model<sim::devices::AdaptersSection>();
    // The refused pause leaves the simulated controller running.
    EXPECT_FALSE(adapters.find("\\\\.\\Scsi1:")->controller()->backgroundActivity().paused);
}

} // namespace

