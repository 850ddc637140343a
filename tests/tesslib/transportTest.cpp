/*
 * Tests the ioctl transport that frames DCMD, SCSI pass-through and NVMe encapsulated requests,
 * sends them to a scripted fake driver and copies replies back into the caller's request. Each
 * test registers controller 0 on port 2 through the fixture, installs a driver script with Script,
 * calls one of the Send functions and then compares the recorded frame bytes, the returned status,
 * the retry waits or the priority calls with expected values. The expected frames are built byte
 * by byte with PutHeader and Low32, so the offsets below form the wire layout that the tests pin
 * down.
 */
#include "tests/tesslib/TesslibSupport.h"

namespace tesslibtest {
namespace {

constexpr int kPort = 2;

// The transport with one controller (id 0) registered on port 2; the driver's
// answers are scripted per test.
class TransportTest : public TesslibTest {
protected:
    // The debug log and the registry must be initialised before a controller can be added;
    // SendIoctl looks controllers up in that registry by id.
    void SetUp() override {
        TesslibTest::SetUp();
        CSLDebug_Init();
        ASSERT_EQ(CSLSystem_Init(), SL_SUCCESS);
        AddController(0, kPort);
    }

    // The handle is 0x100 plus the port, so controller 0 on port 2 gets handle 0x102; extSupport
    // is the controller's half of the extended-mailbox switch tested at the end.
    void AddController(std::uint32_t id, int port, std::uint32_t extSupport = 0) {
        CSLCtrl c;
        c.ctrlId = id;
        c.portNumber = port;
        c.handle = 0x100 + port;
        c.extSupport = extSupport;
        SLInitMutex(&c.m_mutex);
        CSLSystem_AddCtrl(&c);
    }

    // One scripted answer of the driver.
    struct Answer {
        std::uint32_t error = 0;      // the call fails with this error
        bool replaceSignature = true; // the driver took the command
        std::uint32_t returnCode = 0;
        // The transport returns this byte as the command's status when the driver otherwise
        // answered.
        std::uint8_t status = 0; // command-status byte at 30
        std::function<void(std::uint8_t*, std::uint32_t)> fill;
    };
    // Builds an Answer with positional arguments so each case in the tables fits on one line; the
    // defaults describe a driver that took the command and reported success.
    static Answer A(std::uint32_t error, bool replaceSignature = true, std::uint32_t returnCode = 0,
                    std::uint8_t status = 0,
                    std::function<void(std::uint8_t*, std::uint32_t)> fill = nullptr) {
        Answer a;
        a.error = error;
        a.replaceSignature = replaceSignature;
        a.returnCode = returnCode;
        a.status = status;
        a.fill = std::move(fill);
        return a;
    }

    // Plays the answers in order; the last one repeats.
    void Script(std::vector<Answer> answers) {
        // The counter lives behind a shared pointer so it survives copies of the lambda that
        // driver.script may make; indexing clamps at the last answer, so a one-answer script
        // repeats forever.
        auto played = std::make_shared<std::size_t>(0);
        driver.script = [answers, played](std::uint8_t* b, std::uint32_t size) -> std::uint32_t {
            const Answer& a = answers[std::min(*played, answers.size() - 1)];
            ++*played;
            // A nonzero error makes the ioctl call itself fail and leaves the buffer untouched.
            if (a.error)
                return a.error;
            // Overwriting the request signature at offset 4 is how the fake shows that the driver
            // took the command; an answer with replaceSignature false leaves "TSRLOGIC" in place.
            if (a.replaceSignature)
                std::memcpy(b + 4, "XXXXXXXX", 8);
            Put32(b + 20, a.returnCode);
            b[30] = a.status;
            if (a.fill)
                a.fill(b, size);
            return 0;
        };
    }

    // A zeroed buffer with a DCMD frame, as SendDCMD would build it.
    std::uint32_t SendEmptyFrame() {
        // TFI_DATA_OFFSET bytes hold the header and frame with no data area; the header length of
        // 28 and the "TSRLOGIC" signature are what PutHeader writes for the expected frames.
        Bytes buffer(TFI_DATA_OFFSET, 0);
        auto* b = reinterpret_cast<TfiIoctlBuffer*>(buffer.data());
        b->header.HeaderLength = 28;
        std::memcpy(b->header.Signature, "TSRLOGIC", 8);
        b->header.Length = TFI_FRAME_SIZE;
        b->frame.raw[0] = TFI_CMD_DCMD;
        return SendIoctl(0, b, static_cast<std::uint32_t>(buffer.size()));
    }

    std::string config() const override { return "DEBUGLEVEL=0\nDEBUGDIR=.\n"; }
};

// Frames carry 32-bit addresses of areas inside the sent buffer, so expected bytes are computed
// from the recorded buffer pointer plus the area's offset, keeping only the low 32 bits.
std::uint32_t Low32(const void* p, std::size_t offset) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p) + offset);
}

// Header layout: header length 28 at 0, signature at 4, timeout at 12, control code at 16 and the
// length after the header at 24.
void PutHeader(Bytes& b, std::uint32_t timeout, std::uint32_t code, std::uint32_t length) {
    Put32(&b[0], 28);
    std::memcpy(&b[4], "TSRLOGIC", 8);
    Put32(&b[12], timeout);
    Put32(&b[16], code);
    Put32(&b[24], length);
}

TEST_F(TransportTest, DcmdFrameBytes) {
    Script({A(0)});
    std::uint8_t data[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    SLDcmdRequest r{};
    r.dataTransferlength = sizeof data;
    r.opcode = 0x01020304;
    r.controlCode = 0xF0010000;
    r.direction = SL_DIR_WRITE;
    for (int i = 0; i < 12; ++i)
        r.mbox[i] = static_cast<std::uint8_t>(i + 1);
    r.pData = data;
    ASSERT_EQ(SendDCMD(0, &r), SL_SUCCESS);

    ASSERT_EQ(driver.frames.size(), 1u);
    const auto& f = driver.frames[0];
    EXPECT_EQ(f.code, 0x4D008u);
    // 188 bytes of header and frame plus the 8 data bytes make 196, and the driver gets the same
    // buffer for input and output.
    EXPECT_EQ(f.inLength, 196u);
    EXPECT_EQ(f.outLength, 196u);
    Bytes expected(196, 0);
    // The header length is the buffer size less the 28-byte header: 196 - 28 = 168.
    PutHeader(expected, 180, 0xF0010000, 168);
    expected[28] = 5;
    expected[35] = 1;
    // A write puts 0x08 at offset 44; the SCSI and NVMe reads below put 0x10 there.
    Put16(&expected[44], 0x08);
    Put16(&expected[46], 180);
    Put32(&expected[48], 8);
    Put32(&expected[52], 0x01020304);
    for (int i = 0; i < 12; ++i)
        expected[56 + i] = static_cast<std::uint8_t>(i + 1);
    // The one data entry points at offset 188, straight after the frame, where the caller's 8
    // bytes were copied.
    Put32(&expected[68], Low32(f.pointer, 188));
    Put32(&expected[72], 8);
    std::memcpy(&expected[188], data, 8);
    EXPECT_EQ(f.in, expected);
}

TEST_F(TransportTest, ScsiFrameBytes) {
    Script({A(0)});
    Bytes request(sizeof(SLDcdbRequest) + 36, 0);
    auto* r = reinterpret_cast<SLDcdbRequest*>(request.data());
    r->targetId = 0x12;
    r->isPhysical = 1;
    r->lun = 2;
    r->direction = SL_DIR_READ;
    r->timeout = 30;
    r->cdbLength = 6;
    const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    std::memcpy(r->cdb, cdb, 6);
    r->dataSize = 36;
    ASSERT_EQ(SendDCDB(0, r), SL_SUCCESS);

    ASSERT_EQ(driver.frames.size(), 1u);
    const auto& f = driver.frames[0];
    Bytes expected(224, 0);
    // The header's timeout is raised to 180; the frame keeps the request's.
    PutHeader(expected, 180, 0, 196);
    expected[28] = 4;
    // The sense area starts at 156 and runs 32 bytes up to the data at 188, matching the address
    // written at 52.
    expected[29] = 32;
    expected[32] = 0x12;
    expected[33] = 2;
    expected[34] = 6;
    expected[35] = 1;
    Put16(&expected[44], 0x10);
    Put16(&expected[46], 30);
    Put32(&expected[48], 36);
    // For a SCSI frame the sense address sits at 52 and the data entry at 76, with the CDB copied
    // to 60.
    Put32(&expected[52], Low32(f.pointer, 156));
    std::memcpy(&expected[60], cdb, 6);
    Put32(&expected[76], Low32(f.pointer, 188));
    Put32(&expected[80], 36);
    EXPECT_EQ(f.in, expected);
}

TEST_F(TransportTest, NvmeFrameBytes) {
    Script({A(0)});
    Bytes request(sizeof(SLNvmeEncapRequest) + 4096, 0);
    auto* r = reinterpret_cast<SLNvmeEncapRequest*>(request.data());
    r->deviceId = 0x0105;
    r->direction = SL_DIR_READ;
    r->timeout = 10;
    r->encapsulatedCmdLength = 64;
    r->cmd[0] = 0x06;
    r->cmd[40] = 1;
    r->frameParam = 50;
    r->errorResponseAllocationLength = 16;
    r->dataSize = 4096;
    ASSERT_EQ(SendNVMEEncap(0, r), SL_SUCCESS);

    ASSERT_EQ(driver.frames.size(), 1u);
    const auto& f = driver.frames[0];
    Bytes expected(400 + 4096, 0);
    // The buffer is 400 bytes of header, frame and NVMe areas plus 4096 data bytes, so the header
    // length is 4096 + 212 + 160 = 4468 = 4496 - 28.
    PutHeader(expected, 180, 0, 4096 + 212 + 160);
    expected[28] = 9;
    Put16(&expected[32], 0x0105);
    // NVMe frames carry two address entries, one for the 212-byte area at 188 and one for the data
    // at 400.
    expected[35] = 2;
    Put16(&expected[44], 0x10);
    Put16(&expected[46], 10);
    Put16(&expected[48], 50);
    Put32(&expected[52], 4096);
    Put32(&expected[56], Low32(f.pointer, 188));
    Put32(&expected[60], 212);
    Put32(&expected[68], Low32(f.pointer, 400));
    Put32(&expected[72], 4096);
    expected[188] = 1;
    // Bytes 189 to 191 hold the command length 64, the error-response length 16 and 48, followed
    // by the command copied from 192.
    expected[189] = 64;
    expected[190] = 16;
    expected[191] = 48;
    expected[192] = 0x06;
    expected[192 + 40] = 1;
    EXPECT_EQ(f.in, expected);
}

TEST_F(TransportTest, SendIoctlAnswers) {
    using Calls = std::vector<std::string>;
    using Waits = std::vector<std::uint32_t>;
    const Answer ok = A(0);
    // Answers whose ioctl call fails with 170 or 1450 are handled as resource shortage: the case
    // table shows a 2000 ms wait and priority raising before each resend.
    const Answer busy = A(170);
    const Answer noResources = A(1450);
    const Answer kept = A(0, false);
    const Answer driverBusy = A(0, true, 2);
    struct Case {
        const char* name;
        std::int32_t thread;
        std::uint32_t cls;
        std::uint32_t threadError;
        std::vector<Answer> answers;
        std::size_t sends;
        Waits waits;
        Calls calls;
        std::uint32_t status;
    };
    // Each case gives the starting thread priority and process class, whether raising the thread
    // fails, the driver's answers, and the expected sends, waits, priority calls and status; a
    // raise to thread 2 or class 0x80 is undone after the answer, and a failed thread raise
    // records no class change or restore.
    const std::vector<Case> cases = {
        {"answered", 0, 0x20, 0, {A(0, true, 0, 0x23)}, 1, {}, {}, 0x23},
        {"call fails", 0, 0x20, 0, {A(31)}, 1, {}, {}, SL_ERR_IOCTL_FAILED},
        {"short of resources, then answered",
         0,
         0x20,
         0,
         {busy, noResources, ok},
         3,
         {2000, 2000},
         {"thread 2", "class 0x80", "thread 2", "class 0x80", "thread 0", "class 0x20"},
         0},
        {"thread already highest",
         2,
         0x20,
         0,
         {busy, ok},
         2,
         {2000},
         {"class 0x80", "class 0x20"},
         0},
        {"negative thread priority",
         -1,
         0x20,
         0,
         {busy, ok},
         2,
         {2000},
         {"class 0x80", "class 0x20"},
         0},
        {"process class above normal kept",
         1,
         0x80,
         0,
         {busy, ok},
         2,
         {2000},
         {"thread 2", "thread 1"},
         0},
        {"thread cannot be raised", 0, 0x20, 5, {busy, ok}, 2, {2000}, {"thread 2"}, 0},
        {"signature kept, resent at once", 0, 0x20, 0, {kept, A(0, true, 0, 5)}, 2, {}, {}, 5},
        {"signature never replaced", 0, 0x20, 0, {kept}, 90, {}, {}, SL_ERR_CMD_TIMEDOUT},
        {"driver busy twice",
         0,
         0x20,
         0,
         {driverBusy, driverBusy, A(0, true, 0, 7)},
         3,
         {1000, 1000},
         {},
         7},
        {"driver busy three times",
         0,
         0x20,
         0,
         {driverBusy},
         3,
         {1000, 1000},
         {},
         SL_ERR_CTRL_BUSY},
        {"short of resources 90 times",
         0,
         0x20,
         0,
         {busy},
         90,
         Waits(90, 2000),
         {},
         SL_ERR_CMD_TIMEDOUT},
        {"driver refused, status untouched",
         0,
         0x20,
         0,
         {A(0, true, 1, 0)},
         1,
         {},
         {},
         SL_ERR_IOCTL_FAILED},
        {"driver refused with a status", 0, 0x20, 0, {A(0, true, 1, 0x2D)}, 1, {}, {}, 0x2D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver.frames.clear();
        RecordedSleeps::waits().clear();
        priority.calls.clear();
        priority.thread = c.thread;
        priority.cls = c.cls;
        priority.threadError = c.threadError;
        Script(c.answers);
        EXPECT_EQ(SendEmptyFrame(), c.status);
        EXPECT_EQ(driver.frames.size(), c.sends);
        // With 90 shortages the recorded calls repeat for every retry, so this case checks only
        // the waits and that the priority ended where it started.
        if (c.name == std::string("short of resources 90 times")) {
            // Every retry raises again; only the count matters here.
            EXPECT_EQ(RecordedSleeps::waits(), c.waits);
            EXPECT_EQ(priority.thread, c.thread);
            EXPECT_EQ(priority.cls, c.cls);
            continue;
        }
        EXPECT_EQ(RecordedSleeps::waits(), c.waits);
        EXPECT_EQ(priority.calls, c.calls);
    }
}

TEST_F(TransportTest, BusyAnswerIsResentWithTheRequestSignature) {
    // A return code of 2 counts as driver busy; the resend must carry "TSRLOGIC" again even though
    // the fake overwrote the signature in the first reply.
    Script({A(0, true, 2), A(0, true, 0, 0)});
    EXPECT_EQ(SendEmptyFrame(), SL_SUCCESS);
    ASSERT_EQ(driver.frames.size(), 2u);
    EXPECT_EQ(std::string(driver.frames[1].in.begin() + 4, driver.frames[1].in.begin() + 12),
              "TSRLOGIC");
}

TEST_F(TransportTest, UnknownControllerSendsNothing) {
    Script({A(0)});
    Bytes buffer(TFI_DATA_OFFSET, 0);
    // Id 7 is not registered, so the lookup fails before any frame reaches the driver.
    EXPECT_EQ(SendIoctl(7, reinterpret_cast<TfiIoctlBuffer*>(buffer.data()), TFI_DATA_OFFSET),
              SL_ERR_INVALID_CTRL);
    EXPECT_TRUE(driver.frames.empty());
}

// What a read gives back when the controller reports fewer or more bytes
// than asked for; the copy happens whatever the status.
TEST_F(TransportTest, DcmdReadLengths) {
    struct Case {
        std::uint32_t reported;
        std::uint8_t status;
        std::uint32_t length; // the request's length afterwards
        std::uint32_t copied;
    };
    // The length written back and the bytes copied are the smaller of the reported and requested
    // lengths, e.g. 64 reported against 16 asked gives 16; a failing status 0x23 still copies and
    // is returned.
    for (const Case& c : {Case{8, 0, 8, 8}, Case{64, 0, 16, 16}, Case{16, 0x23, 16, 16}}) {
        SCOPED_TRACE(c.reported);
        Script({A(0, true, 0, c.status, [&](std::uint8_t* b, std::uint32_t size) {
            // The reply fills the whole data area with 0x5A, so the 24-byte caller buffer shows
            // exactly how many bytes were copied back, the rest staying 0xEE.
            std::memset(b + 188, 0x5A, size - 188);
            Put32(b + 48, c.reported);
        })});
        Bytes data(24, 0xEE);
        SLDcmdRequest r{};
        r.dataTransferlength = 16;
        r.opcode = 0x01010000;
        r.direction = SL_DIR_READ;
        r.pData = data.data();
        EXPECT_EQ(SendDCMD(0, &r), c.status);
        EXPECT_EQ(r.dataTransferlength, c.length);
        Bytes expected(24, 0xEE);
        std::fill(expected.begin(), expected.begin() + c.copied, 0x5A);
        EXPECT_EQ(data, expected);
    }
}

TEST_F(TransportTest, ScsiReadLengthsAndSense) {
    struct Case {
        std::uint32_t reported;
        std::uint32_t dataSize;
    };
    // 0 and a length beyond the request keep dataSize; a shorter one takes it.
    for (const Case& c : {Case{0, 32}, Case{4096, 32}, Case{10, 10}}) {
        SCOPED_TRACE(c.reported);
        Script({A(0, true, 0, 0, [&](std::uint8_t* b, std::uint32_t) {
            Put32(b + 48, c.reported);
            b[31] = 2; // CHECK CONDITION
            // A sense length of 255 exceeds the 32-byte sense field; only 32 bytes are copied, as
            // the checks on senseData show.
            b[29] = 255;
            for (int i = 0; i < 32; ++i)
                b[156 + i] = static_cast<std::uint8_t>(0x70 + i);
        })});
        Bytes request(sizeof(SLDcdbRequest) + 32, 0xEE);
        auto* r = reinterpret_cast<SLDcdbRequest*>(request.data());
        std::memset(r, 0, sizeof *r);
        r->direction = SL_DIR_READ;
        r->cdbLength = 6;
        r->dataSize = 32;
        // CHECK CONDITION in the SCSI status byte does not make the call fail; it is only copied
        // to scsiStatus.
        EXPECT_EQ(SendDCDB(0, r), SL_SUCCESS);
        EXPECT_EQ(r->dataSize, c.dataSize);
        EXPECT_EQ(r->scsiStatus, 2);
        EXPECT_EQ(r->senseData[0], 0x70);
        EXPECT_EQ(r->senseData[31], 0x70 + 31);
        // The (zeroed) data area is copied back for the kept length.
        EXPECT_EQ(SLDcdbData(r)[0], 0);
        EXPECT_EQ(SLDcdbData(r)[c.dataSize - 1], 0);
    }
}

TEST_F(TransportTest, NvmeReplyLengthsAreBounded) {
    Script({A(0, true, 0, 0, [](std::uint8_t* b, std::uint32_t) {
        b[190] = 200; // completion entry longer than its field
        b[191] = 255; // reply longer than its field
        std::memset(b + 320, 0xC1, 32);
        std::memset(b + 352, 0xC2, 48);
        Put32(b + 52, 8000); // more data than asked
        std::memset(b + 400, 0xD0, 16);
    })});
    Bytes request(sizeof(SLNvmeEncapRequest) + 16 + 8, 0xEE);
    auto* r = reinterpret_cast<SLNvmeEncapRequest*>(request.data());
    std::memset(r, 0, sizeof *r);
    r->direction = SL_DIR_READ;
    r->encapsulatedCmdLength = 64;
    r->errorResponseAllocationLength = 16;
    r->dataSize = 16;
    EXPECT_EQ(SendNVMEEncap(0, r), SL_SUCCESS);
    EXPECT_EQ(r->dataSize, 16u);
    // The error response is copied for 32 bytes although byte 190 claims 200, so index 31 gets
    // 0xC1 and index 32 keeps its zero.
    EXPECT_EQ(r->errorResponseData[31], 0xC1);
    EXPECT_EQ(r->errorResponseData[32], 0); // the field's last two bytes stay
    EXPECT_EQ(r->NVMeEncapErrorReply[47], 0xC2);
    EXPECT_EQ(SLNvmeData(r)[15], 0xD0);
    EXPECT_EQ(SLNvmeData(r)[16], 0xEE);
}

// Requests that cannot be framed are refused before anything is sent.
TEST_F(TransportTest, RefusedBeforeSending) {
    Script({A(0)});
    std::uint8_t byte = 0;
    struct DcmdCase {
        std::uint8_t direction;
        std::uint32_t length;
        void* data;
        std::uint32_t status;
    };
    // A read of zero bytes and a huge length are both refused as a bad size; a null data pointer
    // is refused even when the direction is none.
    for (const DcmdCase& c :
         {DcmdCase{SL_DIR_READ, 0, &byte, SL_ERR_INVALID_DATA_SIZE},
          DcmdCase{SL_DIR_READ, 4, nullptr, SL_ERR_NULL_DATA_PTR},
          DcmdCase{SL_DIR_NONE, 4, nullptr, SL_ERR_NULL_DATA_PTR},
          DcmdCase{SL_DIR_READ, 0xFFFFFFF0u, &byte, SL_ERR_INVALID_DATA_SIZE}}) {
        SLDcmdRequest r{};
        r.direction = c.direction;
        r.dataTransferlength = c.length;
        r.pData = c.data;
        EXPECT_EQ(SendDCMD(0, &r), c.status);
    }
    struct ScsiCase {
        std::uint16_t target;
        std::uint8_t cdbLength;
        std::uint32_t dataSize;
        std::uint32_t status;
    };
    // Target ids must fit below 256 and CDBs at most 16 bytes; a data size near 2^32 cannot be
    // framed without the buffer size overflowing.
    for (const ScsiCase& c : {ScsiCase{256, 6, 0, SL_ERR_INVALID_PARAMETER},
                              ScsiCase{1, 17, 0, SL_ERR_INVALID_DATA_SIZE},
                              ScsiCase{1, 6, 0xFFFFFF50u, SL_ERR_INVALID_DATA_SIZE}}) {
        SLDcdbRequest r{};
        r.targetId = c.target;
        r.cdbLength = c.cdbLength;
        r.dataSize = c.dataSize;
        EXPECT_EQ(SendDCDB(0, &r), c.status);
    }
    struct NvmeCase {
        std::uint16_t cmdLength, errLength;
        std::uint32_t dataSize;
        std::uint32_t status;
    };
    // NVMe limits are 128 command bytes and 32 error-response bytes, tested one past each limit;
    // the success case after this loop sends exactly the limits.
    for (const NvmeCase& c : {NvmeCase{129, 32, 0, SL_ERR_INVALID_DATA_SIZE},
                              NvmeCase{128, 33, 0, SL_ERR_INVALID_DATA_SIZE},
                              NvmeCase{64, 16, 0xFFFFFF00u, SL_ERR_INVALID_DATA_SIZE}}) {
        SLNvmeEncapRequest r{};
        r.encapsulatedCmdLength = c.cmdLength;
        r.errorResponseAllocationLength = c.errLength;
        r.dataSize = c.dataSize;
        EXPECT_EQ(SendNVMEEncap(0, &r), c.status);
    }
    EXPECT_TRUE(driver.frames.empty());
    // The largest lengths allowed go out.
    SLNvmeEncapRequest r{};
    r.encapsulatedCmdLength = 128;
    r.errorResponseAllocationLength = 32;
    EXPECT_EQ(SendNVMEEncap(0, &r), SL_SUCCESS);
    EXPECT_EQ(driver.frames.size(), 1u);
}

TEST_F(TransportTest, AllocationFailure) {
    Script({A(0)});
    // A failure index of 0 makes the first allocation fail; -1 turns failures off again so later
    // tests are unaffected.
    SLSetAllocationFailure(0);
    std::uint8_t data[4];
    SLDcmdRequest r{};
    r.dataTransferlength = 4;
    r.direction = SL_DIR_READ;
    r.pData = data;
    EXPECT_EQ(SendDCMD(0, &r), SL_ERR_MEMORY_ALLOC_FAILED);
    SLSetAllocationFailure(-1);
    EXPECT_TRUE(driver.frames.empty());
}

TEST_F(TransportTest, ExtendedSupportMailbox) {
    Script({A(0)});
    // Controller 1 on port 3 has extended support; controller 0 from SetUp does not.
    AddController(1, 3, 1);
    struct Case {
        std::uint32_t ctrl;
        std::uint8_t libraryFlag;
        std::uint32_t opcode;
        int byte; // the mailbox byte set to 1, or -1
    };
    // A mailbox byte is set only when both the library flag and the controller's extSupport are
    // on, and only for opcodes that map to one: 0x01010000 and 0x03010000 to byte 0, 0x04060500 to
    // 1, 0x030D0100 to 2, 0x03100300 to 4, 0x03090000 to 5, while 0x01130100 sets none.
    const Case cases[] = {
        {1, 1, 0x01010000, 0},  {1, 1, 0x03010000, 0},  {1, 1, 0x04060500, 1},
        {1, 1, 0x030D0100, 2},  {1, 1, 0x03100300, 4},  {1, 1, 0x03090000, 5},
        {1, 1, 0x01130100, -1}, {1, 0, 0x01010000, -1}, {0, 1, 0x01010000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        driver.frames.clear();
        // The library-wide switch is set before each send, so each case sees only its own flag.
        SLSetExtSupport(c.libraryFlag);
        SLDcmdRequest r{};
        r.opcode = c.opcode;
        EXPECT_EQ(SendDCMD(c.ctrl, &r), SL_SUCCESS);
        ASSERT_EQ(driver.frames.size(), 1u);
        Bytes mbox(driver.frames[0].in.begin() + 56, driver.frames[0].in.begin() + 68);
        Bytes expected(12, 0);
        if (c.byte >= 0)
            expected[c.byte] = 1;
        EXPECT_EQ(mbox, expected);
    }
}

} // namespace
} // namespace tesslibtest
