// The controller's temperature sensors: the records kept from the sense
// sensor information answer, against a device layer that answers it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "projects/ZIVOZUDIZO/operations/sensordata.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
using Interface::SysMod::CISS_PASS_THROUGH;
using Operations::SensorData;

// Answers every controller read with the given bytes (the rest zero), or
// fails it; records the CDBs sent.
class SensorDeviceIo : public platform::DeviceIo {
public:
    SensorDeviceIo() : previous(platform::setDeviceIo(this)) {}
    ~SensorDeviceIo() override { platform::setDeviceIo(previous); }
    platform::DeviceHandle createFileA(const std::string&, std::uint32_t, std::uint32_t,
                                       std::uint32_t, std::uint32_t,
                                       std::uint32_t& lastError) override {
        lastError = 0;
        return 7;
    }
    bool deviceIoControl(platform::DeviceHandle, std::uint32_t, void* in, std::uint32_t inLength,
                         void* out, std::uint32_t outLength, std::uint32_t& returned,
                         std::uint32_t& lastError) override {
        lastError = 0;
        returned = outLength;
        if (in == nullptr || out == nullptr || inLength < sizeof(CISS_PASS_THROUGH) ||
            outLength < sizeof(CISS_PASS_THROUGH))
            return true;
        if (out != in)
            std::memcpy(out, in, inLength < outLength ? inLength : outLength);
        CISS_PASS_THROUGH pt;
        std::memcpy(&pt, out, sizeof pt);
        cdbs.emplace_back(pt.Cdb, pt.Cdb + pt.CdbLength);
        pt.Header.ReturnCode = 0;
        pt.ScsiStatus = fail ? 2 : 0;
        pt.CommandStatus = 0;
        if (fail) {
            pt.SenseData[0] = 0x70;
            pt.SenseData[2] = 5;
            pt.SenseData[12] = 0x20;
        }
        std::memcpy(out, &pt, sizeof pt);
        auto* data = static_cast<std::uint8_t*>(out) + sizeof pt;
        const std::size_t room = outLength - sizeof pt;
        std::memset(data, 0, room);
        if (!fail)
            std::memcpy(data, answer.data(), answer.size() < room ? answer.size() : room);
        return true;
    }
    bool closeHandle(platform::DeviceHandle) override { return true; }

    std::vector<std::uint8_t> answer;
    bool fail = false;
    std::vector<std::vector<std::uint8_t>> cdbs;

private:
    platform::DeviceIo* previous;
};

std::string ControllerAddress() {
    Interface::SysMod::DeviceAddressLines lines;
    lines[Interface::SysMod::kLineBaseId] = "PCI\\SENSORS0";
    lines[Interface::SysMod::kLineNodePath] = "\\\\.\\Scsi0:";
    lines[Interface::SysMod::kLineProtocol] = "0";
    lines[Interface::SysMod::kLineProtocolAddress] = "CISS:0000000000000000";
    lines[Interface::SysMod::kLineDeviceKind] = "ARRAY_CONTROLLER";
    lines[Interface::SysMod::kLineParentProtocolAddress] = "CISS:0000000000000000";
    return Interface::SysMod::JoinAddress(lines);
}

// An answer with the count at 0 and record i filled with bytes i + 1.
std::vector<std::uint8_t> Answer(std::uint32_t count, std::uint32_t filled) {
    std::vector<std::uint8_t> a(1516, 0);
    std::memcpy(a.data(), &count, 4);
    for (std::uint32_t i = 0; i < filled; ++i)
        std::memset(&a[12 + 47 * i], static_cast<int>(i + 1), 47);
    return a;
}

class Sensors : public ::testing::Test {
protected:
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override { CommandCache::ResetForTesting(); }
    DevicePtr controller{new Schema::ArrayController(ControllerAddress(), 32, 128, "K")};
};

TEST_F(Sensors, CountsAndRecords) {
    struct Case {
        std::uint32_t count;
        std::uint32_t kept;
    } cases[] = {{0, 0}, {4, 4}, {32, 32}, {33, 0}, {0xFFFFFFFFu, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        SensorDeviceIo io;
        io.answer = Answer(c.count, 32);
        SensorData sensors(controller);
        ASSERT_EQ(c.kept, sensors.GetSensorCount());
        ASSERT_EQ(1u, io.cdbs.size());
        // Sense sensor information (0x78), request byte 1: the temperatures.
        EXPECT_EQ(0x26, io.cdbs[0][0]);
        EXPECT_EQ(0x78, io.cdbs[0][6]);
        EXPECT_EQ(1, io.cdbs[0][9]);
        for (std::uint32_t i = 0; i < c.kept; ++i) {
            const SensorData::SensorInfo* info = sensors.GetSensorInfo(i);
            ASSERT_NE(nullptr, info);
            EXPECT_EQ(std::vector<std::uint8_t>(47, static_cast<std::uint8_t>(i + 1)),
                      std::vector<std::uint8_t>(info->bytes, info->bytes + 47));
        }
        EXPECT_EQ(nullptr, sensors.GetSensorInfo(c.kept));
    }
}

TEST_F(Sensors, LastRecordEndsAtTheAnswersEnd) {
    SensorDeviceIo io;
    io.answer = Answer(32, 0);
    io.answer[1469] = 0xA1;
    io.answer[1515] = 0xB2;
    SensorData sensors(controller);
    const SensorData::SensorInfo* last = sensors.GetSensorInfo(31);
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(0xA1, last->bytes[0]);
    EXPECT_EQ(0xB2, last->bytes[46]);
    // Copies: a later answer of the device changes nothing kept.
    io.answer = Answer(32, 32);
    SensorData again(controller);
    EXPECT_EQ(0xA1, sensors.GetSensorInfo(31)->bytes[0]);
    EXPECT_EQ(32, again.GetSensorInfo(31)->bytes[0]);
}

TEST_F(Sensors, FailedReadOrNoControllerGivesNoSensors) {
    SensorDeviceIo io;
    io.answer = Answer(4, 4);
    io.fail = true;
    SensorData failed(controller);
    EXPECT_EQ(0u, failed.GetSensorCount());
    EXPECT_EQ(nullptr, failed.GetSensorInfo(0));
    SensorData none{DevicePtr()};
    EXPECT_EQ(0u, none.GetSensorCount());
}

} // namespace
