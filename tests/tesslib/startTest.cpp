#include "tests/tesslib/TesslibSupport.h"

#include <atomic>
#include <thread>

namespace tesslibtest {
namespace {

class StartTest : public TesslibTest {
protected:
    FakeController& Add(int port, int kind, std::uint32_t bus, std::uint32_t device = 0,
                        std::uint32_t function = 0) {
        FakeController& c = driver.controllers[port];
        c.kind = kind;
        c.location = (bus << 8) | (function << 5) | device;
        return c;
    }

    static std::vector<std::uint32_t> Ids(const SLCtrlList& list) {
        return std::vector<std::uint32_t>(list.ctrlId, list.ctrlId + list.count);
    }

    // The ports of the registry's slots, in order.
    static std::vector<std::uint32_t> SlotPorts() {
        std::vector<std::uint32_t> ports;
        for (std::uint32_t i = 0; i < CSLSystem_GetCount(); ++i)
            ports.push_back(CSLSystem_GetSlot(i)->portNumber);
        return ports;
    }
};

TEST_F(StartTest, NoController) {
    SLCtrlList list{};
    EXPECT_EQ(Start(1, &list), SL_SUCCESS);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(driver.opens.size(), 64u); // two passes over 32 ports
    EXPECT_EQ(driver.opens[31], "\\\\.\\scsi31:");
    EXPECT_EQ(driver.shares[0], 0u);
    std::uint8_t info[SL_CTRL_INFO_SIZE];
    EXPECT_EQ(Command(SL_CTRL_CMD_TYPE, SL_GET_CTRL_INFO, 0, info, sizeof info),
              SL_ERR_INVALID_CTRL);
}

TEST_F(StartTest, ControllersNumberedByPortAndListedByPciLocation) {
    Add(1, 0, 0x40);
    Add(3, 0, 0x20);
    SLCtrlList list{};
    ASSERT_EQ(Start(1, &list), SL_SUCCESS);
    EXPECT_EQ(Ids(list), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(CSLSystem_GetCtrl(0)->portNumber, 1u);
    EXPECT_EQ(CSLSystem_GetCtrl(1)->portNumber, 3u);
    EXPECT_EQ(SlotPorts(), (std::vector<std::uint32_t>{3, 1}));

    // (0, 3) gives the same list later.
    SLCtrlList again{};
    EXPECT_EQ(Command(SL_SYSTEM_CMD_TYPE, SL_GET_CTRL_LIST, 0, &again, sizeof again), SL_SUCCESS);
    EXPECT_EQ(Ids(again), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(Command(SL_SYSTEM_CMD_TYPE, SL_GET_CTRL_LIST, 0, &again, 259),
              SL_ERR_INVALID_DATA_SIZE);
}

TEST_F(StartTest, HardwareBeforeSoftwareAndTieBreak) {
    Add(0, 1, 0x10); // software RAID
    Add(2, 0, 0x30, 1, 0).tieBreak = 9;
    Add(4, 0, 0x30, 1, 0).tieBreak = 5; // same location: the tie-break decides
    Add(5, -1, 0x01);                   // neither kind
    Add(6, 0, 0x30, 0, 1);              // lower device first, whatever the function
    SLCtrlList list{};
    ASSERT_EQ(Start(1, &list), SL_SUCCESS);
    // Ids: hardware 0 (port 2), 1 (port 4), 2 (port 6); software 3 (port 0).
    EXPECT_EQ(Ids(list), (std::vector<std::uint32_t>{2, 1, 0, 3}));
    EXPECT_EQ(SlotPorts(), (std::vector<std::uint32_t>{6, 4, 2, 0}));
    // Port 5 and the ports of the other kind were opened and closed again.
    EXPECT_EQ(std::count(driver.closes.begin(), driver.closes.end(), 0x105), 2);
    EXPECT_EQ(std::count(driver.closes.begin(), driver.closes.end(), 0x100), 1);
}

TEST_F(StartTest, ControllerFlagsFromItsInformation) {
    FakeController& a = Add(0, 0, 0x10);
    Put32(a.ctrlInfo.data() + 2024, 1u << 5);
    Put32(a.ctrlInfo.data() + 1508, 1u << 25);
    Add(1, 0, 0x20).ctrlInfoStatus = 0x23; // information fails: listed, flags 0
    Add(2, 0, 0x30).driverIdStatus = 0x01; // no driver answer: dropped
    SLCtrlList list{};
    ASSERT_EQ(Start(1, &list), SL_SUCCESS);
    EXPECT_EQ(Ids(list), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(CSLSystem_GetCtrl(0)->extSupport, 1u);
    EXPECT_EQ(CSLSystem_GetCtrl(0)->supportExtLDAllowedOps, 1u);
    EXPECT_EQ(CSLSystem_GetCtrl(1)->extSupport, 0u);
    EXPECT_EQ(CSLSystem_GetCtrl(1)->supportExtLDAllowedOps, 0u);
    EXPECT_EQ(std::count(driver.closes.begin(), driver.closes.end(), 0x102), 2);
}

TEST_F(StartTest, AccessDeniedEndsBothPasses) {
    for (int port = 0; port < 32; ++port)
        driver.openErrors[port] = 5;
    SLCtrlList list{};
    EXPECT_EQ(Start(1, &list), SL_ERR_ACCESS_DENIED);
    EXPECT_EQ(driver.opens.size(), 2u);
    EXPECT_EQ(CSLSystem_GetInitialized(), 0u);
    // Other open errors only skip the port.
    driver.openErrors.clear();
    driver.openErrors[0] = 32;
    Add(1, 0, 0x10);
    EXPECT_EQ(Start(1, &list), SL_SUCCESS);
    EXPECT_EQ(list.count, 1);
}

// A port refused after a controller was taken: the start fails and holds
// nothing, every port it opened closed again (no stop follows a failed
// start), and a start after it finds the controller afresh.
TEST_F(StartTest, AccessDeniedAfterAControllerReleasesIt) {
    Add(0, 0, 0x10);
    driver.openErrors[1] = 5;
    SLCtrlList list{};
    EXPECT_EQ(Start(1, &list), SL_ERR_ACCESS_DENIED);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(CSLSystem_GetCount(), 0u);
    EXPECT_EQ(CSLSystem_GetCtrl(0), nullptr);
    // Port 0 was opened by both passes, and closed as often.
    EXPECT_EQ(std::count(driver.opens.begin(), driver.opens.end(), "\\\\.\\scsi0:"), 2);
    EXPECT_EQ(std::count(driver.closes.begin(), driver.closes.end(), 0x100), 2);

    driver.openErrors.clear();
    ASSERT_EQ(Start(1, &list), SL_SUCCESS);
    EXPECT_EQ(Ids(list), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(CSLSystem_GetCtrl(0)->portNumber, 0u);
}

TEST_F(StartTest, SecondStartReturnsTheListAndSetsTheMailboxSwitch) {
    FakeController& a = Add(0, 0, 0x10);
    Put32(a.ctrlInfo.data() + 2024, 1u << 5);
    ASSERT_EQ(Start(1), SL_SUCCESS);
    const std::size_t opens = driver.opens.size();
    const std::size_t frames = driver.frames.size();
    SLCtrlList list{};
    EXPECT_EQ(Start(0, &list), SL_SUCCESS);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(driver.opens.size(), opens);
    EXPECT_EQ(driver.frames.size(), frames);
    // The second start turned the mailbox extension off.
    std::vector<std::uint8_t> info(SL_CTRL_INFO_SIZE);
    ASSERT_EQ(Command(SL_CTRL_CMD_TYPE, SL_GET_CTRL_INFO, 0, info.data(), SL_CTRL_INFO_SIZE),
              SL_SUCCESS);
    EXPECT_EQ(driver.miniportFrames().back().in[56], 0);
    ASSERT_EQ(Start(1), SL_SUCCESS);
    ASSERT_EQ(Command(SL_CTRL_CMD_TYPE, SL_GET_CTRL_INFO, 0, info.data(), SL_CTRL_INFO_SIZE),
              SL_SUCCESS);
    EXPECT_EQ(driver.miniportFrames().back().in[56], 1);
}

TEST_F(StartTest, ExitThenStartDiscoversAfresh) {
    Add(0, 0, 0x10);
    ASSERT_EQ(Start(1), SL_SUCCESS);
    SLLibCommandBlock b{};
    b.cmd = SL_EXIT_LIB;
    EXPECT_EQ(ProcessLibCommand(&b), SL_SUCCESS);
    EXPECT_EQ(com.stops, 1);
    // Closed by the second pass (another kind) and by exit.
    EXPECT_EQ(std::count(driver.closes.begin(), driver.closes.end(), 0x100), 2);
    // Commands other than start and version are refused again.
    std::uint8_t info[SL_CTRL_INFO_SIZE];
    EXPECT_EQ(Command(SL_CTRL_CMD_TYPE, SL_GET_CTRL_INFO, 0, info, sizeof info),
              SL_ERR_LIB_NOT_INITIALIZED);

    Add(7, 0, 0x05);
    SLCtrlList list{};
    ASSERT_EQ(Start(1, &list), SL_SUCCESS);
    EXPECT_EQ(Ids(list), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(CSLSystem_GetCtrl(1)->portNumber, 7u);
    EXPECT_EQ(Command(SL_CTRL_CMD_TYPE, SL_GET_CTRL_INFO, 1, info, sizeof info), SL_SUCCESS);
}

// Exit on one thread while another thread's command is under way: the
// command finishes or is refused, and nothing it holds (the registry's,
// the controller's or the debug log's mutex) is freed under it.
class ExitRaceTest : public StartTest {
protected:
    // Entry and exit lines only: every command still logs through the debug
    // mutex, with fewer lines to write in each of the many rounds.
    std::string config() const override { return "DEBUGLEVEL=1\nDEBUGDIR=.\n"; }
};

TEST_F(ExitRaceTest, ExitWhileAnotherThreadSendsCommands) {
    Add(0, 0, 0x10);
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(Start(1), SL_SUCCESS) << round;
        std::atomic<bool> sending{false};
        std::thread sender([&] {
            std::uint8_t info[SL_CTRL_INFO_SIZE];
            SLLibCommandBlock b{};
            sending = true;
            for (int i = 0; i < 1000; ++i) {
                b = SLLibCommandBlock{};
                b.cmdType = SL_CTRL_CMD_TYPE;
                b.cmd = SL_GET_CTRL_INFO;
                b.dataSize = sizeof info;
                b.pData = info;
                if (ProcessLibCommand(&b) != SL_SUCCESS)
                    break;
            }
        });
        while (!sending)
            std::this_thread::yield();
        SLLibCommandBlock exitBlock{};
        exitBlock.cmd = SL_EXIT_LIB;
        EXPECT_EQ(ProcessLibCommand(&exitBlock), SL_SUCCESS) << round;
        sender.join();
    }
}

TEST_F(StartTest, ComStart) {
    struct Case {
        std::int32_t start, security;
        std::uint32_t status;
    };
    const Case cases[] = {
        {0, 0, SL_SUCCESS},
        {1, static_cast<std::int32_t>(0x80010119u), SL_SUCCESS},
        {static_cast<std::int32_t>(0x80010106u), 0, SL_ERR_COM_INIT},
        {0, static_cast<std::int32_t>(0x80070005u), SL_ERR_COM_INIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ResetLibrary();
        com.startResult = c.start;
        com.securityResult = c.security;
        com.security.clear();
        EXPECT_EQ(Start(1), c.status);
        EXPECT_EQ(CSLSystem_GetInitialized(), c.status == SL_SUCCESS ? 1u : 0u);
    }
    EXPECT_EQ(com.security.back(), (std::vector<std::uint32_t>{6, 3, 2}));
}

TEST_F(StartTest, MutexCreationFailureClosesThePort) {
    Add(0, 0, 0x10);
    // The debug, event and registry mutexes come first; the port's fails.
    SLSetAllocationFailure(3);
    EXPECT_EQ(Start(1), SL_ERR_MEMORY_ALLOC_FAILED);
    SLSetAllocationFailure(-1);
    EXPECT_EQ(driver.opens.size(), 2u);
    EXPECT_EQ(driver.closes, (std::vector<platform::DeviceHandle>{0x100, 0x100}));
    EXPECT_EQ(CSLSystem_GetCount(), 0u);
}

// Inquiry replies are walked only inside the bytes the driver returned.
TEST_F(StartTest, InquiryWalk) {
    auto unit = [](Bytes& r, std::size_t at, std::uint8_t path, std::uint8_t target,
                   std::uint32_t next) {
        r[at] = path;
        r[at + 1] = target;
        Put32(&r[at + 8], next);
    };
    Bytes both(64, 0);
    both[0] = 1;
    both[4] = 2;
    Put32(&both[8], 16);
    unit(both, 16, 1, 0xFE, 40);
    unit(both, 40, 3, 3, 0);
    Bytes outside = both;
    Put32(&outside[8], 0xFFFFFFF0u);
    Bytes manyBuses(16, 0);
    manyBuses[0] = 255;
    struct Case {
        const char* name;
        Bytes reply;
        std::uint32_t returned;
        int kind;
    };
    const Case cases[] = {
        {"last marking entry decides", both, 0, 1},
        {"second entry beyond the returned bytes", both, 44, 0},
        {"first entry beyond the returned bytes", both, 20, -1},
        {"offset far outside", outside, 0, -1},
        {"bus count beyond the reply", manyBuses, 0, -1},
    };
    FakeController& c = Add(0, 0, 0x10);
    CSLDebug_Init();
    ASSERT_EQ(CSLSystem_Init(), SL_SUCCESS);
    CSLCtrl rec;
    rec.ctrlId = 0;
    rec.handle = 0x100;
    CSLSystem_AddCtrl(&rec);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.inquiry = k.reply;
        c.inquiryReturned = k.returned;
        int kind = 5;
        EXPECT_EQ(GetInquiryData(0, &kind), SL_SUCCESS);
        EXPECT_EQ(kind, k.kind);
    }
    c.inquiryFails = true;
    int kind = 5;
    EXPECT_EQ(GetInquiryData(0, &kind), SL_ERR_IOCTL_FAILED);
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(GetInquiryData(3, &kind), SL_ERR_INVALID_CTRL);
}

// The version log reads the driver's texts and the component list as outside
// input: texts stay inside their fields, and only the components that fit
// are listed.
TEST_F(StartTest, VersionLogStaysInsideTheReplies) {
    FakeController& c = Add(0, 0, 0x10);
    std::fill(c.driverInfo.begin(), c.driverInfo.end(), 'D');
    Put32(c.ctrlInfo.data() + 180, 1000);
    for (std::size_t i = 184; i < c.ctrlInfo.size(); ++i)
        c.ctrlInfo[i] = 'C';
    c.ctrlInfo[1928] = 1;
    ASSERT_EQ(Start(1), SL_SUCCESS);
    const std::string text = log();
    EXPECT_NE(text.find("Driver Name : " + std::string(20, 'D') +
                        "   Driver Version : " + std::string(32, 'D') + "\n"),
              std::string::npos);
    EXPECT_NE(text.find("ImageComponent[0x1e] => Name : CCCCCCCC   Version : " +
                        std::string(64, 'C') + "\n"),
              std::string::npos);
    EXPECT_EQ(text.find("ImageComponent[0x1f]"), std::string::npos);
    EXPECT_NE(text.find("Library version : 02.0401.0100.0000"), std::string::npos);
}

} // namespace
} // namespace tesslibtest
