/*
 * Drives a simulated storage machine, built on the machine file flash-nvram.json, through NVRAM,
 * cache module and drive carrier flash operations. Each test checks both the command blocks the
 * operations send and what the simulated controller holds afterwards. NvramMachineTree builds the
 * schema side by hand: a root, one array controller at a device path, and physical drives 0 and
 * 300. Its Perform attaches string arguments to an operation and runs it on a device. The fixture
 * records device I/O in io, which Cdbs renders as hex text, while Modules reads the simulated
 * controller's module state directly; two tests also save the machine and load it again from path
 * to check that images persist.
 */
#include <gtest/gtest.h>


#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/readnvram.h"
#include "projects/RUVADEZO/operations/writeflashdrivevexlan.h"
#include "projects/RUVADEZO/operations/writeflashfbwc.h"
#include "projects/RUVADEZO/operations/writeflashnvram.h"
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
namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;

void SetOnNvramMachine(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

// Renders each byte as two uppercase hex digits, high nibble first, with single spaces between
// bytes; for example {0x27, 0x0B} becomes "27 0B", and an empty block gives an empty string.
std::string NvramCdbText(const std::vector<std::uint8_t>& cdb) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : cdb) {
        // The separator is added only once text is non-empty, so there is no leading space.
        text += text.empty() ? "" : " ";
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// Passes the buffer's address as a decimal integer string, so the vector must stay alive until the
// operation that receives it has run.
std::string NvramMachineAddress(const std::vector<std::uint8_t>& image) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
}

// A controller of flash-nvram.json by hand, with drives 0 and 300 below it.
struct NvramMachineTree {
    // The device path defaults to the first simulated controller; one test passes another path to
    // reach a second controller.
    explicit NvramMachineTree(const char* path = "\\\\.\\Scsi0:")
        : controller(new Schema::ArrayController(
              CommandLayerTest::ControllerAddress(path, "nvram-machine"), 32, 128, "K")) {
        root->AddDevice(controller);
        SetOnNvramMachine(*controller, QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        SetOnNvramMachine(*controller, QM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK");
        // Drives 0 and 300 become children of the controller, so operations run on tree.drives[n]
        // reach them through this controller.
        for (std::uint32_t number : {0u, 300u}) {
            drives[number] = Common::shared_ptr<Schema::PhysicalDrive>(
                new Schema::PhysicalDrive("nvram drive " + std::to_string(number), number, 0, 0));
            controller->AddDevice(drives[number]);
        }
    }
    // Every map entry becomes an ACTION_VALUE argument holding its string, added in the map's key
    // order, before the operation runs on the given device.
    Core::OperationReturn Perform(DevicePtr device, OperationPtr op,
                                  const std::map<std::string, std::string>& args) {
        for (const auto& a : args) {
            op->AddArgument(Core::DeviceOperation::ACTION_VALUE, a.first,
                            Core::AttributeValue(a.second));
        }
        return device->PerformOperation(op);
    }
    // What the controller's identify record of the drive says of its carrier.
    int CarrierVersion(std::uint16_t number) {
        Common::copy_ptr<unsigned char> data;
        Core::OperationReturn result =
            Schema::IdentifyPhysicalDrive(controller, *controller, number, data, 0);
        EXPECT_TRUE(result.IsSuccess());
        // A record of 1864 bytes or fewer yields -1, so a short or failed identify shows up as a
        // mismatch rather than an out-of-range read.
        return data.Size() > 1864 ? data.Bytes()[1864] : -1;
    }
    DevicePtr root = Schema::ModRoot::Create();
    Common::shared_ptr<Schema::ArrayController> controller;
    std::map<std::uint32_t, Common::shared_ptr<Schema::PhysicalDrive>> drives;
};

class NvramFlashMachine : public FlashMachineTest::MachineFile {
protected:
    NvramFlashMachine() : MachineFile("flash-nvram.json", "flash-nvram-saved") {}
    // Finds the simulated adapter at path and returns its controller's module state, so tests can
    // see what the machine itself stores rather than what an operation reports.
    static const sim::devices::ControllerModules& Modules(const char* path) {
        auto& adapters = sim::Machine::instance().model<sim::devices::AdaptersSection>();
        auto* controller =
            dynamic_cast<sim::devices::CissController*>(adapters.find(path)->controller());
        return controller->controllerModules();
    }
    // Returns every recorded command in send order; tests clear io.sent between steps so each
    // comparison covers one step only.
    std::vector<std::string> Cdbs() const {
        std::vector<std::string> out;
        for (const auto& s : io.sent) {
            out.push_back(NvramCdbText(s.cdb));
        }
        return out;
    }
    CommandLayerTest::CountingDeviceIo io;
};

// Round trip on the first controller: probe for NVRAM ids, write an image to id 4, read it back
// into a file, try a short write to an id with no memory, then save and reload.
TEST_F(NvramFlashMachine, ProbesWriteReadBackAndReadGiveTheImageBack) {
    NvramMachineTree tree;
    SetOnNvramMachine(*tree.controller, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                      AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA);
    Operations::ReadNVRAM probeOnly;
    // Box 0 reports bays, box 1 none: only id 4.
    EXPECT_TRUE(Core::EvaluateOperationFilter(probeOnly, tree.controller).IsAvailable());
    // The two probes differ only in byte 5, 00 then 01, one per box.
    EXPECT_EQ(Cdbs(), (std::vector<std::string>{"26 00 00 00 00 00 65 06 01 00",
                                                "26 00 00 00 00 01 65 06 01 00"}));
    // Cleared so the next comparison holds only the write's commands and not the probes.
    io.sent.clear();

    // Filling with 255 - i gives every position a distinct value (byte 0 is 255, byte 255 is 0),
    // so a shifted or reversed copy would not compare equal.
    std::vector<std::uint8_t> image(256);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(255 - i);
    }
    Core::OperationReturn result = tree.Perform(
        tree.controller, DeviceOperationCreator<Operations::WriteFlashNVRAM>().Create(),
        {{"ATTR_NAME_BUFFER_ADDRESS", NvramMachineAddress(image)},
         {"ATTR_NAME_BUFFER_SIZE", "256"},
         {"ATTR_NAME_BMIC_I2C_ID", "4"}});
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_SUCCESS");
    // A write followed by a read-back; byte 2 carries the id 4 and bytes 7 and 8 carry 01 00,
    // which is 256, the buffer size.
    EXPECT_EQ(Cdbs(), (std::vector<std::string>{"27 00 04 01 00 00 46 01 00 00",
                                                "26 00 04 00 00 00 46 01 00 00"}));
    // Compares the simulated memory itself, not only the operation's status.
    EXPECT_EQ(*Modules("\\\\.\\Scsi0:").nvram(4), image);
    io.sent.clear();

    // The file goes in the test temp directory and is removed afterwards, so later runs do not
    // find an old copy.
    const std::string file = ::testing::TempDir() + "/nvram-4.bin";
    result = tree.Perform(tree.controller, DeviceOperationCreator<Operations::ReadNVRAM>().Create(),
                          {{"ATTR_NAME_OUTPUT_FILE_NAME", file}, {"ATTR_NAME_BMIC_I2C_ID", "4"}});
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_SUCCESS");
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> stored((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, image);
    // The stream is closed before the file is removed.
    in.close();
    std::remove(file.c_str());

    // A short image is sent as it is; an id without a memory is refused by
    // the controller.
    io.sent.clear();
    const std::vector<std::uint8_t> shortImage(16, 0xA5);
    result = tree.Perform(tree.controller,
                          DeviceOperationCreator<Operations::WriteFlashNVRAM>().Create(),
                          {{"ATTR_NAME_BUFFER_ADDRESS", NvramMachineAddress(shortImage)},
                           {"ATTR_NAME_BUFFER_SIZE", "16"},
                           {"ATTR_NAME_BMIC_I2C_ID", "5"}});
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_ASC), "36");
    // Only the write was sent, with no read-back after the refusal; bytes 7 and 8 read 00 10,
    // which is 16.
    EXPECT_EQ(Cdbs(), (std::vector<std::string>{"27 00 05 01 00 00 46 00 10 00"}));

    // Kept by a save and a reload.
    sim::Machine::instance().save();
    // After reloading from path, id 4 must still hold the first image.
    sim::Machine::load(path.string());
    EXPECT_EQ(*Modules("\\\\.\\Scsi0:").nvram(4), image);
}

// Sizes above the 256 bytes that id 4 accepted in the first test are refused before any command is
// sent.
TEST_F(NvramFlashMachine, AnImageLongerThanTheMemoryIsRefusedUnsent) {
    NvramMachineTree tree;
    SetOnNvramMachine(*tree.controller, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                      AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA);
    // Snapshot taken before the loop, so every iteration is checked against the same contents.
    const std::vector<std::uint8_t> before = *Modules("\\\\.\\Scsi0:").nvram(4);
    // 257 is one byte past the memory; 300 is well past it.
    for (std::size_t size : {257u, 300u}) {
        SCOPED_TRACE(size);
        io.sent.clear();
        const std::vector<std::uint8_t> image(size, 0x6B);
        Core::OperationReturn result = tree.Perform(
            tree.controller, DeviceOperationCreator<Operations::WriteFlashNVRAM>().Create(),
            {{"ATTR_NAME_BUFFER_ADDRESS", NvramMachineAddress(image)},
             {"ATTR_NAME_BUFFER_SIZE", std::to_string(size)},
             {"ATTR_NAME_BMIC_I2C_ID", "4"}});
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), "ATTR_NAME_BUFFER_SIZE");
        // No command at all means the size check ran before any I/O.
        EXPECT_TRUE(io.sent.empty());
        EXPECT_EQ(*Modules("\\\\.\\Scsi0:").nvram(4), before);
    }
}

// Uses the second controller, without a firmware family set, where a 64-byte write to id 5 is
// accepted but the read-back does not match.
TEST_F(NvramFlashMachine, ACorruptedWriteFailsItsVerification) {
    NvramMachineTree tree("\\\\.\\Scsi1:");
    const std::vector<std::uint8_t> image(64, 0x3C);
    Core::OperationReturn result = tree.Perform(
        tree.controller, DeviceOperationCreator<Operations::WriteFlashNVRAM>().Create(),
        {{"ATTR_NAME_BUFFER_ADDRESS", NvramMachineAddress(image)},
         {"ATTR_NAME_BUFFER_SIZE", "64"},
         {"ATTR_NAME_BMIC_I2C_ID", "5"}});
    // The status is FAILURE, not the argument refusal or the SCSI error seen on the first
    // controller.
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_FAILURE");
    // Written, then read back: the memory holds other bytes.
    EXPECT_EQ(Cdbs(), (std::vector<std::string>{"27 00 05 01 00 00 46 00 40 00",
                                                "26 00 05 00 00 00 46 00 40 00"}));
}

// The first tree lives in an inner block, so it is gone before the machine is saved and reloaded.
TEST_F(NvramFlashMachine, CacheModuleAndCarrierTakeTheirImagesAndKeepThem) {
    {
        NvramMachineTree tree;
        // Starting carrier versions, 1 for drive 300 and 3 for drive 0, to compare with after the
        // flashes.
        EXPECT_EQ(tree.CarrierVersion(300), 1);
        EXPECT_EQ(tree.CarrierVersion(0), 3);
        io.sent.clear();
        const std::vector<std::uint8_t> cacheImage(3000, 0x11);
        // One byte short of the 3000-byte cache image, to show that the size must match exactly.
        const std::vector<std::uint8_t> wrongSize(2999, 0x11);
        const auto flashCache = [&](const std::vector<std::uint8_t>& image) {
            return tree.Perform(tree.controller,
                                DeviceOperationCreator<Operations::WriteFlashFBWC>().Create(),
                                {{"ATTR_NAME_BUFFER_ADDRESS", NvramMachineAddress(image)},
                                 {"ATTR_NAME_BUFFER_SIZE", std::to_string(image.size())}});
        };
        Core::OperationReturn refused = flashCache(wrongSize);
        EXPECT_FALSE(refused.IsSuccess());
        // The refused image leaves the cache module firmware at 1.10; only the full-size image
        // moves it to 1.20.
        EXPECT_EQ(refused.GetAttribute(QM::ATTR_NAME_SCSI_ASC), "38");
        EXPECT_EQ(Modules("\\\\.\\Scsi0:").cacheModuleFirmware(), "1.10");
        EXPECT_TRUE(flashCache(cacheImage).IsSuccess());
        EXPECT_EQ(Modules("\\\\.\\Scsi0:").cacheModuleFirmware(), "1.20");

        const std::vector<std::uint8_t> carrierImage(1024, 0x22);
        const std::vector<std::uint8_t> otherCarrierImage(2048, 0x33);
        const auto flashCarrier = [&](std::uint32_t number,
                                      const std::vector<std::uint8_t>& image) {
            return tree.Perform(
                tree.drives[number],
                DeviceOperationCreator<Operations::WriteFlashDriveVexlan>().Create(),
                {{"ATTR_NAME_BUFFER_ADDRESS", NvramMachineAddress(image)},
                 {"ATTR_NAME_BUFFER_SIZE", std::to_string(image.size())}});
        };
        EXPECT_TRUE(flashCarrier(300, carrierImage).IsSuccess());
        EXPECT_TRUE(flashCarrier(0, otherCarrierImage).IsSuccess());
        // Byte 7 and 8 values 0B B7 (2999) and 0B B8 (3000) show that the short cache image was
        // still sent and refused by the machine; the carrier writes carry 04 00 (1024) and 08 00
        // (2048).
        EXPECT_EQ(Cdbs(), (std::vector<std::string>{
                              "27 00 00 00 00 00 6C 0B B7 00", "27 00 00 00 00 00 6C 0B B8 00",
                              "27 00 2C 01 00 00 6C 04 00 01", "27 00 00 01 00 00 6C 08 00 00"}));
        // Each drive's carrier version changes from its own starting value, 1 to 2 and 3 to 5.
        EXPECT_EQ(tree.CarrierVersion(300), 2);
        EXPECT_EQ(tree.CarrierVersion(0), 5);
    }
    sim::Machine::instance().save();
    sim::Machine::load(path.string());
    // The command cache is reset after the reload and before the new tree issues its identify
    // requests.
    CommandCache::ResetForTesting();
    NvramMachineTree reloaded;
    EXPECT_EQ(Modules("\\\\.\\Scsi0:").cacheModuleFirmware(), "1.20");
    EXPECT_EQ(reloaded.CarrierVersion(300), 2);
    EXPECT_EQ(reloaded.CarrierVersion(0), 5);
}

} // namespace

