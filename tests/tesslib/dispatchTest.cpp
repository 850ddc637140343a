/*
 * Drives library commands through the fake driver and checks what reaches it, in which frame
 * bytes, and what comes back to the caller. The fixture gives driver controller 1 a patterned
 * information reply and a second controller a location; StartTwo starts the library and clears the
 * recorded frames, so each test sees only its own traffic. Commands for library controller 0 are
 * answered from driver controller 1, as ControllerInformation compares against that reply. Refused
 * commands must send no frame, and a controller's mutex serialises commands on it while different
 * controllers run in parallel.
 */
#include "tests/tesslib/TesslibSupport.h"

#include <atomic>
#include <thread>

namespace tesslibtest {
namespace {

class DispatchTest : public TesslibTest {
protected:
    void SetUp() override {
        TesslibTest::SetUp();
        // The pattern i * 7 keeps only the low byte, so byte 1928 holds 13496 mod 256 = 184, which
        // is not zero; ControllerInformation relies on that before zeroing it.
        FakeController& a = driver.controllers[1];
        a.location = 0x1000;
        for (std::size_t i = 0; i < a.ctrlInfo.size(); ++i)
            a.ctrlInfo[i] = static_cast<std::uint8_t>(i * 7);
        driver.controllers[2].location = 0x2000;
    }

    void StartTwo() {
        ASSERT_EQ(Start(1), SL_SUCCESS);
        // Frames from Start are dropped so that empty-frame checks and LastFrame see only the
        // test's own commands.
        driver.frames.clear();
    }

    // The last DCMD frame the driver saw.
    Bytes LastFrame() const {
        auto frames = driver.miniportFrames();
        // Only miniport frames count; an empty result lets a missing frame fail the later
        // comparisons instead of the lookup.
        return frames.empty() ? Bytes() : frames.back().in;
    }
};

TEST_F(DispatchTest, BeforeStart) {
    std::uint8_t info[SL_CTRL_INFO_SIZE];
    // Controller and system queries need Start first, but the library version below is served
    // without it.
    EXPECT_EQ(Command(SL_CTRL_CMD_TYPE, SL_GET_CTRL_INFO, 0, info, sizeof info),
              SL_ERR_LIB_NOT_INITIALIZED);
    SLCtrlList list{};
    EXPECT_EQ(Command(SL_SYSTEM_CMD_TYPE, SL_GET_CTRL_LIST, 0, &list, sizeof list),
              SL_ERR_LIB_NOT_INITIALIZED);
    char version[28] = {};
    EXPECT_EQ(Command(SL_SYSTEM_CMD_TYPE, SL_GET_LIB_VERSION, 0, version, sizeof version),
              SL_SUCCESS);
    std::string joined;
    for (int i = 0; i < 7; ++i)
        joined += std::string(version + 4 * i);
    EXPECT_EQ(joined, "02.0401.0100.0000");
    // One byte short of the 28 the version fills is refused, not cut.
    EXPECT_EQ(Command(SL_SYSTEM_CMD_TYPE, SL_GET_LIB_VERSION, 0, version, 27),
              SL_ERR_INVALID_DATA_SIZE);
    EXPECT_TRUE(driver.frames.empty());
}

TEST_F(DispatchTest, CommandsOutsideTheTable) {
    StartTwo();
    struct Case {
        std::uint8_t type, cmd;
        std::uint32_t ctrl;
        std::uint32_t status;
        const char* line; // the log line, or ""
    };
    // Type 10 reports a bad controller for id 9 but type 9 reports a bad command for the same id,
    // so which check wins depends on the type.
    const Case cases[] = {
        {SL_CTRL_CMD_TYPE, 0, 5, SL_ERR_INVALID_CTRL, ""},
        {SL_CTRL_CMD_TYPE, 27, 0, SL_ERR_INVALID_CMD,
         "ProcessLibCommand: SL_CTRL_CMD_TYPE: default hit!! cmd 0x1b"},
        {SL_SYSTEM_CMD_TYPE, 10, 0, SL_ERR_INVALID_CMD,
         "ProcessLibCommand: SL_SYSTEM_CMD_TYPE: default hit!! cmd 0xa"},
        {SL_SYSTEM_CMD_TYPE, 5, 0, SL_ERR_INVALID_CMD, "SL_SYSTEM_CMD_TYPE: default hit!! cmd 0x5"},
        {SL_CONFIG_CMD_TYPE, 0, 1, SL_ERR_INVALID_CMD, "SL_CONFIG_CMD_TYPE: default hit!! cmd 0x0"},
        {SL_ENCL_CMD_TYPE, 1, 1, SL_ERR_INVALID_CMD, "SL_ENCL_CMD_TYPE: default hit!! cmd 0x1"},
        {10, 0, 0, SL_ERR_INVALID_CMD, ""},
        {10, 0, 9, SL_ERR_INVALID_CTRL, ""},
        {9, 3, 9, SL_ERR_INVALID_CMD, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "," + std::to_string(c.cmd));
        EXPECT_EQ(Command(c.type, c.cmd, c.ctrl, nullptr, 0), c.status);
        // An empty line means the case is only checked for its status.
        if (*c.line) {
            EXPECT_NE(log().find(c.line), std::string::npos);
        }
    }
    EXPECT_TRUE(driver.frames.empty());
    // The controller mutexes were released: another thread gets them.
    std::thread([] {
        EXPECT_EQ(SLAcquireMutex(CSLCtrl_GetMutex(CSLSystem_GetCtrl(0))), SL_SUCCESS);
        EXPECT_EQ(SLReleaseMutex(CSLCtrl_GetMutex(CSLSystem_GetCtrl(0))), SL_SUCCESS);
        EXPECT_EQ(SLAcquireMutex(CSLCtrl_GetMutex(CSLSystem_GetCtrl(1))), SL_SUCCESS);
        EXPECT_EQ(SLReleaseMutex(CSLCtrl_GetMutex(CSLSystem_GetCtrl(1))), SL_SUCCESS);
    }).join();
}

TEST_F(DispatchTest, DriveCommandsWriteByte16) {
    StartTwo();
    for (auto [cmd, value] : {std::pair<int, int>{1, 24}, {2, 16}}) {
        SLLibCommandBlock b{};
        Command(SL_PD_CMD_TYPE, static_cast<std::uint8_t>(cmd), 0, nullptr, 0, &b);
        // The command block is read back raw: byte 16 holds 24 after drive command 1 and 16 after
        // command 2.
        EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&b)[16], value);
    }
}

// Size and pointer checks come before anything is sent.
TEST_F(DispatchTest, HandlerChecks) {
    StartTwo();
    Bytes buffer(8192, 0);
    struct Case {
        std::uint8_t type, cmd;
        std::uint32_t size;
        bool data;
        std::uint32_t status;
    };
    // Each size is one byte below what the handler needs; a null pointer with a size large enough
    // is refused for the pointer instead.
    const Case cases[] = {
        {1, 0, 100, false, SL_ERR_NULL_DATA_PTR},     {1, 4, 3, true, SL_ERR_INVALID_DATA_SIZE},
        {1, 11, 111, true, SL_ERR_INVALID_DATA_SIZE}, {1, 13, 4103, true, SL_ERR_INVALID_DATA_SIZE},
        {1, 19, 111, true, SL_ERR_INVALID_DATA_SIZE}, {2, 0, 511, true, SL_ERR_INVALID_DATA_SIZE},
        {3, 0, 383, true, SL_ERR_INVALID_DATA_SIZE},  {5, 0, 63, true, SL_ERR_INVALID_DATA_SIZE},
        {6, 0, 63, true, SL_ERR_INVALID_DATA_SIZE},   {6, 0, 64, false, SL_ERR_NULL_DATA_PTR},
        {6, 3, 36, false, SL_ERR_NULL_DATA_PTR},      {6, 3, 35, true, SL_ERR_INVALID_DATA_SIZE},
        {6, 4, 228, false, SL_ERR_NULL_DATA_PTR},     {6, 4, 227, true, SL_ERR_INVALID_DATA_SIZE},
        {1, 4, 8, false, SL_ERR_NULL_DATA_PTR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "," + std::to_string(c.cmd));
        EXPECT_EQ(Command(c.type, c.cmd, 0, c.data ? buffer.data() : nullptr, c.size), c.status);
    }
    EXPECT_TRUE(driver.frames.empty());
}

// A pass-through request whose data would reach past the caller's buffer is
// refused: the block's size bounds what the library reads and writes.
TEST_F(DispatchTest, PassThroughDataMustFitTheBuffer) {
    StartTwo();
    // Room for the request plus exactly 16 data bytes, so a dataSize of 17 reaches one byte past
    // the buffer.
    Bytes scsi(sizeof(SLDcdbRequest) + 16, 0);
    auto* s = reinterpret_cast<SLDcdbRequest*>(scsi.data());
    s->cdbLength = 6;
    s->direction = SL_DIR_READ;
    s->dataSize = 17;
    EXPECT_EQ(Command(6, 0, 0, scsi.data(), static_cast<std::uint32_t>(scsi.size())),
              SL_ERR_INVALID_DATA_SIZE);
    s->dataSize = 16;
    EXPECT_EQ(Command(6, 0, 0, scsi.data(), static_cast<std::uint32_t>(scsi.size())), SL_SUCCESS);
    Bytes nvme(sizeof(SLNvmeEncapRequest) + 16, 0);
    auto* n = reinterpret_cast<SLNvmeEncapRequest*>(nvme.data());
    n->dataSize = 4096;
    // 4096 data bytes against 16 bytes of room is refused before anything is sent.
    EXPECT_EQ(Command(6, 4, 0, nvme.data(), static_cast<std::uint32_t>(nvme.size())),
              SL_ERR_INVALID_DATA_SIZE);
    // Only the 16-byte SCSI request that succeeded reached the driver.
    EXPECT_EQ(driver.miniportFrames().size(), 1u);
}

TEST_F(DispatchTest, ControllerInformation) {
    StartTwo();
    const Bytes& reply = driver.controllers[1].ctrlInfo;
    // The first dataSize bytes; defaults only when byte 1928 is 0.
    Bytes part(100, 0xEE);
    EXPECT_EQ(Command(1, 0, 0, part.data(), 100), SL_SUCCESS);
    EXPECT_EQ(part, Bytes(reply.begin(), reply.begin() + 100));
    ASSERT_NE(reply[1928], 0);
    Bytes whole(3000, 0xEE);
    EXPECT_EQ(Command(1, 0, 0, whole.data(), 3000), SL_SUCCESS);
    // The reply is 2448 bytes; the rest of a larger buffer is cleared, 3000 - 2448 = 552 zeros.
    EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 2448), reply);
    EXPECT_EQ(Bytes(whole.begin() + 2448, whole.end()), Bytes(552, 0));

    // A zero in byte 1928 makes the library write its defaults over the reply at the offsets
    // checked below.
    driver.controllers[1].ctrlInfo[1928] = 0;
    EXPECT_EQ(Command(1, 0, 0, whole.data(), 2448), SL_SUCCESS);
    EXPECT_EQ(Get32(&whole[1888]), 0x00220201u);
    EXPECT_EQ(Get16(&whole[1892]), 0x0203);
    EXPECT_EQ(Get32(&whole[1896]), 0x01040203u);
    EXPECT_EQ(Get32(&whole[1900]), 0x10061006u);
    EXPECT_EQ(Get32(&whole[1920]), 0x00550100u);
    EXPECT_EQ(Get32(&whole[1924]), 0x02000055u);
    EXPECT_EQ(whole[1928], 0x10);
    EXPECT_EQ(whole[1894], reply[1894]); // bytes between the defaults pass through

    // A failing request still hands on what came back, without defaults.
    driver.controllers[1].ctrlInfoStatus = 0x23;
    // The driver's status is passed back unchanged, and the raw reply is still copied.
    EXPECT_EQ(Command(1, 0, 0, whole.data(), 2448), 0x23u);
    EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 2448), driver.controllers[1].ctrlInfo);
}

TEST_F(DispatchTest, RequestsOfTheQueries) {
    StartTwo();
    Bytes buffer(8192, 0xEE);
    // PCI information of 200 bytes: the 112 of the reply, then zeros.
    EXPECT_EQ(Command(1, 11, 0, buffer.data(), 200), SL_SUCCESS);
    // Only 112 bytes come from the reply; up to the requested 200 the library writes zeros and
    // leaves byte 200 alone.
    EXPECT_EQ(Get32(&buffer[0]), 0x10u);
    EXPECT_EQ(Bytes(buffer.begin() + 112, buffer.begin() + 200), Bytes(88, 0));
    EXPECT_EQ(buffer[200], 0xEE);
    Bytes frame = LastFrame();
    // Offset 16 carries a code and 52 the opcode, as the table below checks for each query.
    EXPECT_EQ(Get32(&frame[16]), 0xF0010000u);
    EXPECT_EQ(Get32(&frame[52]), 0xF0010200u);

    struct Case {
        std::uint8_t type, cmd;
        std::uint32_t size;
        std::uint32_t opcode, code, length;
        Bytes mbox;
    };
    SLLibCommandBlock block{};
    block.pdRef.deviceId = 0x0A0B;
    block.ldRef.targetId = 0x33;
    // Per case: the opcode at frame offset 52, the code at 16, the length at 48 and the 12 mailbox
    // bytes from 56; the drive id 0x0A0B shows up little-endian as 0B 0A.
    const Case cases[] = {
        {1, 4, 6152, 0x02010000, 0, 6152, Bytes(12, 0)},
        {1, 13, 4104, 0x03010000, 0, 4104, Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1, 19, 112, 0xF0010100, 0xF0010000, 112, Bytes(12, 0)},
        {2, 0, 512, 0x02020000, 0, 512, Bytes{0x0B, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {3, 0, 384, 0x03020000, 0, 384, Bytes{0x33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {5, 0, 64, 0x05010000, 0, 64, Bytes(12, 0)},
    };
    // With extended support the logical-drive list marks mailbox byte 0.
    CSLSystem_GetCtrl(0)->extSupport = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "," + std::to_string(c.cmd));
        // A fresh copy each time, so nothing the library writes into one block leaks into the next
        // case.
        SLLibCommandBlock b = block;
        EXPECT_EQ(Command(c.type, c.cmd, 0, buffer.data(), c.size, &b), SL_SUCCESS);
        frame = LastFrame();
        EXPECT_EQ(Get32(&frame[16]), c.code);
        EXPECT_EQ(Get32(&frame[48]), c.length);
        EXPECT_EQ(Get32(&frame[52]), c.opcode);
        EXPECT_EQ(Bytes(frame.begin() + 56, frame.begin() + 68), c.mbox);
        // Every query frame carries 0x10 as a 16-bit value at offset 44.
        EXPECT_EQ(Get16(&frame[44]), 0x10);
    }
}

TEST_F(DispatchTest, DcmdPassThrough) {
    StartTwo();
    Bytes data(40, 0x44);
    SLDcmdRequest r{};
    r.dataTransferlength = 40;
    r.opcode = 0x01130200;
    r.direction = SL_DIR_WRITE;
    r.mbox[0] = 0x21;
    r.mbox[1] = 0x43;
    r.pData = data.data();
    EXPECT_EQ(Command(6, 3, 1, &r, sizeof r), SL_SUCCESS);
    const Bytes frame = LastFrame();
    EXPECT_EQ(frame[56], 0x21);
    EXPECT_EQ(frame[57], 0x43);
    // The caller's data follows the frame header, starting at byte 188.
    EXPECT_EQ(Bytes(frame.begin() + 188, frame.end()), data);
    // Controller 1 was addressed, and the frame went out on that controller's handle.
    EXPECT_EQ(driver.miniportFrames().back().handle, 0x102);
}

// One controller serves one command at a time; two controllers work in parallel.
TEST_F(DispatchTest, ControllerMutexSerialisesCommands) {
    StartTwo();
    for (std::uint32_t second : {0u, 1u}) {
        SCOPED_TRACE(second);
        // The waits watch both controllers' mutexes, so a second caller blocked on either one ends
        // the first caller's wait.
        MutexWaits waits({CSLSystem_GetCtrl(0)->m_mutex, CSLSystem_GetCtrl(1)->m_mutex});
        std::atomic<int> inside{0}, most{0};
        std::atomic<bool> first{true};
        // The first call to reach the driver stays there until the second
        // caller either reaches the driver too or blocks on a controller's
        // mutex, whichever comes first.
        driver.onCall = [&] {
            const int now = ++inside;
            int seen = most.load();
            // Raises most to now only when now is larger; a failed exchange reloads seen, so
            // concurrent callers keep the highest count.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Only the first caller waits; without that the second would also wait inside the
            // driver and the two could stall each other.
            if (first.exchange(false))
                waits.BlockedBeforeEvent("second call in the driver");
            else
                waits.Mark("second call in the driver");
            --inside;
        };
        auto run = [&](std::uint32_t ctrl) {
            Bytes info(SL_CTRL_INFO_SIZE);
            EXPECT_EQ(Command(1, 0, ctrl, info.data(), SL_CTRL_INFO_SIZE), SL_SUCCESS);
        };
        // With second equal to 0 both threads address controller 0; with 1 they address different
        // controllers.
        std::thread a(run, 0), b(run, second);
        a.join();
        b.join();
        driver.onCall = nullptr;
        // One caller at a time in the driver on one controller, two at once across two.
        EXPECT_EQ(most.load(), second == 0 ? 1 : 2);
    }
}

} // namespace
} // namespace tesslibtest
