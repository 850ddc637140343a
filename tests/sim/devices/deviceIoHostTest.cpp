/*
 * Tests of the simulated device-I/O layer built from a machine file. Handles from
 * platform::createFileA stand for an adapter path until closed. sim::devices::controlDevice checks
 * SRB_IO_CONTROL miniport requests and never writes past the output length. A load refuses a bad
 * value, a path given twice or an interface named twice, with an error naming the file and the
 * JSON path. The last test shows that a busy fault's countdown is spent in the loaded machine and
 * reaches the file only through save.
 */
#include "sim/devices/DeviceIoHost.h"
#include "platform/DeviceIo.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace Interface::SysMod;

struct DeviceIoHost : simdevicestest::MachineTest {
    void SetUp() override { Load("adapters-ciss.json"); }
};

TEST_F(DeviceIoHost, HandlesStandForTheirPathUntilClosed) {
    std::uint32_t error = 0;
    platform::DeviceHandle h = platform::createFileA("\\\\.\\SCSI0:", 0xC0000000, 3, 3, 0, error);
    ASSERT_NE(platform::kInvalidDeviceHandle, h) << "paths compare without case";
    EXPECT_EQ(0u, error);
    EXPECT_TRUE(platform::closeHandle(h));
    // After a close the handle stands for nothing: a second close fails, and an IOCTL on it
    // reports the invalid-handle error.
    EXPECT_FALSE(platform::closeHandle(h));

    std::uint8_t buffer[64] = {};
    std::uint32_t returned = 0;
    EXPECT_FALSE(
        platform::deviceIoControl(h, kIoctlScsiMiniport, buffer, 64, buffer, 64, returned, error));
    EXPECT_EQ(platform::kDeviceErrorInvalidHandle, error);
}

TEST_F(DeviceIoHost, MalformedMiniportRequestsAndUnknownCodesFail) {
    std::uint32_t returned = 0;
    std::uint8_t buffer[64] = {};
    SRB_IO_CONTROL header{};
    header.HeaderLength = 28;
    std::memcpy(header.Signature, "ZLKCISS", 7);
    header.ControlCode = 2;
    header.Length = 64; // more than the 36 bytes that follow
    std::memcpy(buffer, &header, sizeof header);
    // Both malformed shapes give 87: a Length past the buffer's end, then a 20-byte buffer shorter
    // than the 28-byte header.
    EXPECT_EQ(87u, sim::devices::controlDevice("\\\\.\\Scsi0:", kIoctlScsiMiniport, buffer, 64,
                                               buffer, 64, returned));
    EXPECT_EQ(87u, sim::devices::controlDevice("\\\\.\\Scsi0:", kIoctlScsiMiniport, buffer, 20,
                                               buffer, 20, returned));
    // An IOCTL code other than the miniport one gives 1.
    EXPECT_EQ(1u, sim::devices::controlDevice("\\\\.\\Scsi0:", 0x4D014, buffer, 64, buffer, 64,
                                              returned));
    // With Length set back to 36 at offset 24 the header is well formed, but the signature at
    // bytes 4..11 matches nothing: again 1, with nothing returned.
    std::memcpy(buffer + 4, "NOSUCH\0\0", 8);
    header.Length = 36;
    std::memcpy(buffer + 24, &header.Length, 4);
    EXPECT_EQ(1u, sim::devices::controlDevice("\\\\.\\Scsi0:", kIoctlScsiMiniport, buffer, 64,
                                              buffer, 64, returned));
    EXPECT_EQ(0u, returned);
}

TEST_F(DeviceIoHost, TheOutputNeverReceivesMoreThanItsLength) {
    // A CSMI status probe answered into a 40-byte output.
    std::uint8_t in[64] = {};
    SRB_IO_CONTROL header{};
    header.HeaderLength = 28;
    std::memcpy(header.Signature, "ZLKCSMI", 7);
    header.ControlCode = kCsmiGetControllerStatus;
    header.Length = 36;
    std::memcpy(in, &header, sizeof header);
    // 48 bytes of 0xEE with only 40 offered: byte 28 is the first after the header, and byte 40
    // must still be 0xEE.
    std::uint8_t out[48];
    std::memset(out, 0xEE, sizeof out);
    std::uint32_t returned = 0;
    ASSERT_EQ(0u, sim::devices::controlDevice("\\\\.\\Scsi0:", kIoctlScsiMiniport, in, 64, out, 40,
                                              returned));
    EXPECT_EQ(40u, returned);
    EXPECT_EQ(1, out[28]); // status good
    EXPECT_EQ(0xEE, out[40]);
}

TEST_F(DeviceIoHost, AWrongValueInTheMachineFileNamesTheFileAndTheValue) {
    const std::string path = ::testing::TempDir() + "adapters-bad.json";
    // A string where the loader expects another kind of value; the load throws MachineError.
    std::ofstream(path) << R"({"adapters":[{"path":"\\\\.\\Scsi0:","faults":{"busy":"x"}}]})";
    try {
        // Found as the machine loads, not at a later call.
        sim::Machine::load(path);
        FAIL() << "no error";
    } catch (const sim::MachineError& e) {
        const std::string what = e.what();
        EXPECT_NE(std::string::npos, what.find(path)) << what;
        EXPECT_NE(std::string::npos, what.find("adapters[0].faults.busy")) << what;
    }
}

TEST(DeviceIoHostLoad, TwoAdaptersWithOnePathFailTheLoad) {
    const std::string path = ::testing::TempDir() + "adapters-twice.json";
    // The two paths differ only in case, so they count as one and the second adapter is named.
    std::ofstream(path) << R"({"adapters":[{"path":"\\\\.\\Scsi0:"},{"path":"\\\\.\\SCSI0:"}]})";
    try {
        sim::Machine::load(path);
        FAIL() << "no error";
    } catch (const sim::MachineError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("adapters[1].path")) << e.what();
    }
}

// One interface named twice would build two copies of it, of which only the
// first answers while both are saved: the load refuses it.
TEST(DeviceIoHostLoad, AnInterfaceNamedTwiceFailsTheLoad) {
    const std::string path = ::testing::TempDir() + "adapters-interface-twice.json";
    std::ofstream(path)
        << R"({"adapters":[{"path":"\\\\.\\Scsi0:","interfaces":["tessaro","tessaro"]}]})";
    try {
        sim::Machine::load(path);
        FAIL() << "no error";
    } catch (const sim::MachineError& e) {
        const std::string what = e.what();
        EXPECT_NE(std::string::npos, what.find(path)) << what;
        EXPECT_NE(std::string::npos, what.find("adapters[0].interfaces holds \"tessaro\" twice"))
            << what;
    }
}

// How many calls in a row the adapter turns away as busy.
int BusyAnswers(const std::string& adapter) {
    std::uint8_t buffer[64] = {};
    std::uint32_t returned = 0;
    int busy = 0;
    // Capped at 100 so a fault that never runs out still ends the loop; the first answer that is
    // not 170 is spent as well.
    while (busy < 100 && sim::devices::controlDevice(adapter, kIoctlScsiMiniport, buffer, 64,
                                                     buffer, 64, returned) == 170)
        ++busy;
    return busy;
}

// The busy countdown lives in the loaded machine: a new load starts from the
// file again, unless the machine was saved.
TEST(DeviceIoHostLoad, UsedUpFaultsLastUntilReloadUnlessSaved) {
    const std::string path = ::testing::TempDir() + "adapters-saved.json";
    // Removed first: the Windows build's C++ library does not replace a file
    // it copies onto.
    std::filesystem::remove(path);
    std::filesystem::copy_file(std::string(CP_TEST_FIXTURES) + "/machines/adapters-ciss.json", path);
    std::uint8_t buffer[64] = {};
    std::uint32_t returned = 0;
    auto busyCall = [&] {
        return sim::devices::controlDevice("\\\\.\\Scsi4:", kIoctlScsiMiniport, buffer, 64, buffer,
                                           64, returned);
    };

    sim::Machine::load(path);
    // The first load spends one busy answer; a reload without a save gives all 11 back.
    EXPECT_EQ(170u, busyCall());
    sim::Machine::load(path);
    EXPECT_EQ(11, BusyAnswers("\\\\.\\Scsi4:")) << "nothing was written back";

    sim::Machine::load(path);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(170u, busyCall());
    // Four busy answers spent, then saved: the reload finds 11 - 4 = 7 left.
    sim::Machine::instance().save();
    // find must not return 0, so no file name in the folder begins with adapters-saved.json.tmp.
    for (const auto& f : std::filesystem::directory_iterator(::testing::TempDir()))
        EXPECT_NE(0u, f.path().filename().string().find("adapters-saved.json.tmp"))
            << "no temporary file is left";
    sim::Machine::load(path);
    EXPECT_EQ(7, BusyAnswers("\\\\.\\Scsi4:"));
    EXPECT_EQ(3, BusyAnswers("\\\\.\\Scsi1:")) << "other adapters keep theirs";
    // A plain TEST has no fixture tear-down, so the machine is unloaded and the copy removed here.
    sim::Machine::unload();
    std::filesystem::remove(path);
}

} // namespace
