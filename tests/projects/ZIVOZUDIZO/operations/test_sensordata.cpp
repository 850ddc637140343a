// The controller's temperature sensors: the records kept from the sense
// sensor information answer, against a device layer that answers it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/ZIVOZUDIZO/operations/sensordata.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "tests/projects/ZIVOZUDIZO/operations/bmicanswerio.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
using BmicAnswer::ControllerAddress;
using BmicAnswer::SensorDeviceIo;
using Operations::SensorData;

// An answer with the count at 0 and record i filled with bytes i + 1.
std::vector<std::uint8_t> SensorAnswer(std::uint32_t count, std::uint32_t filled) {
    // The answer is 1516 bytes: the count at 0 in host byte order, then 47-byte records from byte
    // 12. Thirty-two records end exactly at 12 + 47 × 32 = 1516.
    std::vector<std::uint8_t> a(1516, 0);
    std::memcpy(a.data(), &count, 4);
    for (std::uint32_t i = 0; i < filled; ++i)
        std::memset(&a[12 + 47 * i], static_cast<int>(i + 1), 47);
    return a;
}

class Sensors : public ::testing::Test {
protected:
    // The command cache is reset on both sides of each test so no cached state carries between
    // tests.
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override { CommandCache::ResetForTesting(); }
    DevicePtr controller{
        new Schema::ArrayController(ControllerAddress("PCI\\SENSORS0"), 32, 128, "K")};
};

TEST_F(Sensors, CountsAndRecords) {
    struct Case {
        std::uint32_t count;
        std::uint32_t kept;
    } cases[] = {{0, 0}, {4, 4}, {32, 32}, {33, 0}, {0xFFFFFFFFu, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        SensorDeviceIo io;
        io.answer = SensorAnswer(c.count, 32);
        SensorData sensors(controller);
        ASSERT_EQ(c.kept, sensors.GetSensorCount());
        // Each SensorData sends exactly one command to the device.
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
        // The index one past the last kept record gives null.
        EXPECT_EQ(nullptr, sensors.GetSensorInfo(c.kept));
    }
}

TEST_F(Sensors, LastRecordEndsAtTheAnswersEnd) {
    SensorDeviceIo io;
    io.answer = SensorAnswer(32, 0);
    // The last record starts at 12 + 47 × 31 = 1469 and ends at 1515, the final byte.
    io.answer[1469] = 0xA1;
    io.answer[1515] = 0xB2;
    SensorData sensors(controller);
    const SensorData::SensorInfo* last = sensors.GetSensorInfo(31);
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(0xA1, last->bytes[0]);
    EXPECT_EQ(0xB2, last->bytes[46]);
    // Copies: a later answer of the device changes nothing kept.
    io.answer = SensorAnswer(32, 32);
    SensorData again(controller);
    EXPECT_EQ(0xA1, sensors.GetSensorInfo(31)->bytes[0]);
    // again reads the new answer, where record 31 is filled with 31 + 1 = 32.
    EXPECT_EQ(32, again.GetSensorInfo(31)->bytes[0]);
}

TEST_F(Sensors, FailedReadOrNoControllerGivesNoSensors) {
    SensorDeviceIo io;
    io.answer = SensorAnswer(4, 4);
    io.fail = true;
    // A failed command gives no records even though the answer holds four, and a null controller
    // gives none either.
    SensorData failed(controller);
    EXPECT_EQ(0u, failed.GetSensorCount());
    EXPECT_EQ(nullptr, failed.GetSensorInfo(0));
    SensorData none{DevicePtr()};
    EXPECT_EQ(0u, none.GetSensorCount());
}

} // namespace
