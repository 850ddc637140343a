/*
 * Checks how DeviceNode opens and closes its device handle through FakeDeviceIo, and how
 * DeviceIoControlRetry repeats a control call. The fake records each open with its path, access,
 * share, disposition and flags, each close and each control call; RecordedSleeps records each
 * wait.
 */
#include "projects/SYSMOD/core/devicenode.h"

#include "tests/projects/SYSMOD/core/FakeDeviceIo.h"

#include <gtest/gtest.h>

namespace {

using namespace Interface::SysMod;
using sysmodtest::FakeDeviceIo;
using sysmodtest::RecordedSleeps;

TEST(DeviceNodeOpen, FromAnAddressOpensLineFourReadWriteWithoutTheCsmiMarker) {
    FakeDeviceIo io;
    {
        // The path comes from line four of the address, everything from :CSMIDEVID on is dropped
        // before opening, and destruction closes the handle once.
        DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi2::CSMIDEVID:7:CSMIDEVID:9", "4"), false);
        EXPECT_TRUE(node.IsOpen());
        EXPECT_EQ(0u, node.GetLastError());
        EXPECT_EQ("4", node.GetProtocol());
        EXPECT_TRUE(io.closes.empty());
    }
    ASSERT_EQ(1u, io.opens.size());
    EXPECT_EQ("\\\\.\\Scsi2:", io.opens[0].path);
    EXPECT_EQ(0xC0000000u, io.opens[0].access);
    EXPECT_EQ(3u, io.opens[0].share);
    EXPECT_EQ(3u, io.opens[0].disposition);
    EXPECT_EQ(0u, io.opens[0].flags);
    ASSERT_EQ(1u, io.closes.size());
    EXPECT_EQ(FakeDeviceIo::kHandle, io.closes[0]);
}

TEST(DeviceNodeOpen, FromAPathIsUnchangedWithTheNormalAttribute) {
    FakeDeviceIo io;
    // With true, the string is the path itself, opened with access 0x80000000 and flags 0x80, and
    // there is no protocol.
    DeviceNode node(std::string("\\\\.\\PhysicalDrive3"), true);
    ASSERT_EQ(1u, io.opens.size());
    EXPECT_EQ("\\\\.\\PhysicalDrive3", io.opens[0].path);
    EXPECT_EQ(0x80000000u, io.opens[0].access);
    EXPECT_EQ(0x80u, io.opens[0].flags);
    EXPECT_EQ("", node.GetProtocol());
}

TEST(DeviceNodeOpen, AFailedOpenKeepsTheErrorAndClosesNothing) {
    FakeDeviceIo io;
    sysmodtest::CollectedLog log(0x11F0);
    // Open error 5 stays in GetLastError, and since no handle was obtained, nothing is closed.
    io.openError = 5;
    {
        DeviceNode node(sysmodtest::NodeLines("\\\\.\\Scsi9:", "0"), false);
        EXPECT_FALSE(node.IsOpen());
        EXPECT_EQ(5u, node.GetLastError());
    }
    EXPECT_TRUE(io.closes.empty());
    EXPECT_NE(std::string::npos,
              log.text().find("] Error opening node (\\\\.\\Scsi9:). Code: 0x00000005\n"))
        << log.text();
}

// One retry scenario: the errors the fake returns in turn, the attempts allowed, and the expected
// result, last error, call count and waits.
struct RetryCase {
    const char* name;
    std::vector<std::uint32_t> errors; // one per call; after the list the call succeeds
    int attempts;
    bool result;
    std::uint32_t lastError;
    std::size_t calls;
    std::vector<std::uint32_t> waits;
};

TEST(DeviceIoControlRetry, RetriesOnlyWhileBusyWithTheBackOff) {
    // Only error 170 is retried; waits double from 1000 up to a cap of 10000, and none follows the
    // last attempt, so ten busy attempts give nine waits.
    const RetryCase cases[] = {
        {"first call succeeds", {}, 10, true, 0, 1, {}},
        {"busy three times", {170, 170, 170}, 10, true, 0, 4, {1000, 2000, 4000}},
        {"other error is not repeated", {5}, 10, false, 5, 1, {}},
        {"busy then another error", {170, 31}, 10, false, 31, 2, {1000}},
        {"one attempt", {170}, 1, false, 170, 1, {}},
        {"busy for good",
         std::vector<std::uint32_t>(20, 170),
         10,
         false,
         170,
         10,
         {1000, 2000, 4000, 8000, 10000, 10000, 10000, 10000, 10000}},
    };
    for (const auto& c : cases) {
        FakeDeviceIo io;
        RecordedSleeps sleeps;
        io.answer = [&](const FakeDeviceIo::Call&, std::uint8_t*, std::uint32_t&) {
            // The fake records the call before answering, so calls.size() - 1 is this call's
            // index.
            std::size_t i = io.calls.size() - 1;
            return i < c.errors.size() ? c.errors[i] : 0u;
        };
        std::uint8_t buffer[4] = {};
        std::uint32_t returned = 99, lastError = 99;
        bool ok = DeviceIoControlRetry(FakeDeviceIo::kHandle, 0x4D008, buffer, 4, buffer, 4,
                                       returned, lastError, c.attempts);
        EXPECT_EQ(c.result, ok) << c.name;
        EXPECT_EQ(c.lastError, lastError) << c.name;
        EXPECT_EQ(c.calls, io.calls.size()) << c.name;
        EXPECT_EQ(c.waits, RecordedSleeps::waits()) << c.name;
    }
}

} // namespace
