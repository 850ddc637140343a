#include "sim/devices/DeviceIoHost.h"
#include "platform/DeviceIo.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <cstring>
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
    EXPECT_EQ(87u, sim::devices::controlDevice("\\\\.\\Scsi0:", kIoctlScsiMiniport, buffer, 64,
                                               buffer, 64, returned));
    EXPECT_EQ(87u, sim::devices::controlDevice("\\\\.\\Scsi0:", kIoctlScsiMiniport, buffer, 20,
                                               buffer, 20, returned));
    EXPECT_EQ(1u, sim::devices::controlDevice("\\\\.\\Scsi0:", 0x4D014, buffer, 64, buffer, 64,
                                              returned));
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

} // namespace
