/*
 * Drives the Tessaro client library against simulated controllers loaded from machine files. It
 * covers library start and exit, controller, drive and logical-drive queries, and the DCMD, SCSI
 * and NVMe pass-throughs. It also covers driver faults with their retry waits and drive firmware
 * downloads. TessaroAdapterTest resets the library around each test and writes a tesslibconf.ini
 * into a temporary folder; its Command helper fills one SLLibCommandBlock per call.
 * TessaroDownloadTest adds helpers for the download commands and loads a changed copy of
 * tessaro-flash.json before starting. Several tests save and reload the machine to check that
 * used-up fault counts and new firmware revisions persist.
 */
#include "tests/sim/devices/SimDevicesSupport.h"
#include "tests/tesslib/TesslibSupport.h"

#include "platform/Priority.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "sim/devices/DeviceIoHost.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>

namespace tessarosimtest {
namespace {

using tesslibtest::Bytes;
using tesslibtest::Get16;
using tesslibtest::Get32;

// The Tessaro client library against the simulated controllers of a machine
// file, in a temporary current folder that keeps its log.
class TessaroAdapterTest : public simdevicestest::MachineTest {
protected:
    void SetUp() override {
        // The library is reset before its configuration is written, so each test starts with no
        // controllers; the configuration sets DEBUGLEVEL=0 and puts the log in the current folder.
        tesslibtest::ResetLibrary();
        folder.write("tesslibconf.ini", "DEBUGLEVEL=0\nDEBUGDIR=.\n");
    }
    void TearDown() override {
        // Runs even when a test left the library started without SL_EXIT_LIB; the library is reset
        // before the base class tears down the machine.
        tesslibtest::ResetLibrary();
        simdevicestest::MachineTest::TearDown();
    }

    // Starts the library with SL_INIT_LIB and start flag 1. The tests then read list.count and
    // list.ctrlId for the controller ids that later commands name.
    std::uint32_t Start(SLCtrlList& list) {
        SLLibCommandBlock b{};
        b.cmd = SL_INIT_LIB;
        b.startFlags = 1;
        b.dataSize = sizeof list;
        b.pData = &list;
        return ProcessLibCommand(&b);
    }

    // As used below, type 1 command 0 reads controller information and type 2 reads the physical
    // drive named by deviceId. Type 6 carries the pass-throughs: 0 for SCSI, 3 for DCMD and 4 for
    // NVMe.
    std::uint32_t Command(std::uint8_t type, std::uint8_t cmd, std::uint32_t ctrl, void* data,
                          std::uint32_t size, std::uint16_t deviceId = 0) {
        SLLibCommandBlock b{};
        b.cmdType = type;
        b.cmd = cmd;
        b.ctrlId = ctrl;
        b.pdRef.deviceId = deviceId;
        b.dataSize = size;
        b.pData = data;
        return ProcessLibCommand(&b);
    }

    // Registers the adapter at `path` as controller `id` without a start.
    void Register(std::uint32_t id, const std::string& path) {
        std::uint32_t error = 0;
        CSLCtrl c;
        c.ctrlId = id;
        c.handle = platform::createFileA(path, platform::kGenericRead | platform::kGenericWrite, 0,
                                         platform::kOpenExisting, 0, error);
        // ASSERT_NE returns from Register on failure, so an adapter that cannot be opened is never
        // added; the path is printed with the failure.
        ASSERT_NE(c.handle, platform::kInvalidDeviceHandle) << path;
        SLInitMutex(&c.m_mutex);
        CSLSystem_AddCtrl(&c);
    }

    // Reads at most n bytes as text and stops at the first null, so a zero-padded field compares
    // without its padding.
    static std::string Text(const std::uint8_t* p, std::size_t n) {
        const auto* c = reinterpret_cast<const char*>(p);
        return std::string(c, std::find(c, c + n, '\0'));
    }

    tesslibtest::TempFolder folder;
    // The waits asked for by the library's retries are read back through RecordedSleeps::waits()
    // in DriverFaults.
    tesslibtest::RecordedSleeps sleeps;
};

TEST_F(TessaroAdapterTest, LibraryReadsTheMachine) {
    Load("tessaro-two.json");
    SLCtrlList list{};
    ASSERT_EQ(Start(list), SL_SUCCESS);
    // Port 1 (bus 0x40) is controller 0, port 3 (bus 0x20) controller 1.
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.ctrlId[0], 1u);
    EXPECT_EQ(list.ctrlId[1], 0u);
    SLCtrlList again{};
    // Type 0 command 3 must return the same controller list as the start, byte for byte.
    ASSERT_EQ(Command(0, 3, 0, &again, sizeof again), SL_SUCCESS);
    EXPECT_EQ(std::memcmp(&list, &again, sizeof list), 0);

    Bytes info(SL_CTRL_INFO_SIZE);
    ASSERT_EQ(Command(1, 0, 0, info.data(), SL_CTRL_INFO_SIZE), SL_SUCCESS);
    // Controller 0 is the adapter on port 1, so these are its product and serial strings.
    // Controller 1 answers a different product at the same offset.
    EXPECT_EQ(Text(&info[1344], 80), "TSR-9460 RAID");
    EXPECT_EQ(Text(&info[1424], 16), "SV41A0012345");
    EXPECT_EQ(Get32(&info[180]), 2u);
    EXPECT_EQ(Text(&info[184 + 72 + 8], 64), "51.16.0-4076");
    EXPECT_EQ(info[1928], 0x10); // the library's defaults
    ASSERT_EQ(Command(1, 0, 1, info.data(), SL_CTRL_INFO_SIZE), SL_SUCCESS);
    EXPECT_EQ(Text(&info[1344], 80), "TSR-9440 RAID");

    // The drive list holds its entry count at offset 4, then 24-byte entries from offset 8. The
    // first entry has id 252 and the second has id 8, with 252 again two bytes into it.
    Bytes drives(6152);
    ASSERT_EQ(Command(1, 4, 0, drives.data(), 6152), SL_SUCCESS);
    EXPECT_EQ(Get32(&drives[4]), 3u); // the enclosure and two drives
    EXPECT_EQ(Get16(&drives[8]), 252);
    EXPECT_EQ(Get16(&drives[8 + 24]), 8);
    EXPECT_EQ(Get16(&drives[8 + 24 + 2]), 252);
    EXPECT_EQ(drives[8 + 48 + 5], 1);

    Bytes pd(512);
    // Device id 8 is on the list above. An id the controller does not have, such as 77, answers
    // TFI_STAT_DEVICE_NOT_FOUND.
    ASSERT_EQ(Command(2, 0, 0, pd.data(), 512, 8), SL_SUCCESS);
    EXPECT_EQ(Text(&pd[4 + 16], 16), "SD-900 SAS      ");
    EXPECT_EQ(Text(&pd[4 + 32], 4), "A1B2");
    EXPECT_EQ(Text(&pd[4 + 36], 8), "SD9X0001");
    EXPECT_EQ(Get16(&pd[184]), 24);
    EXPECT_EQ(Get16(&pd[188]) >> 12, 2);
    EXPECT_EQ(Get32(&pd[232]), 2097152u);
    EXPECT_EQ(Get16(&pd[404]), 512);
    EXPECT_EQ(pd[156], 0x5a);
    EXPECT_EQ(pd[301], 0x72);
    EXPECT_EQ(Command(2, 0, 0, pd.data(), 512, 77), TFI_STAT_DEVICE_NOT_FOUND);

    Bytes pci(112), driver(112), ld(4104), ldInfo(384), bbu(64);
    // Each reply gets a buffer of its own size: type 1 commands 11, 19 and 13 fill pci, driver and
    // ld. Types 3 and 5 fill ldInfo and bbu, and bbu is only checked for success.
    ASSERT_EQ(Command(1, 11, 0, pci.data(), 112), SL_SUCCESS);
    EXPECT_EQ(Get32(&pci[0]), 0x40u);
    ASSERT_EQ(Command(1, 19, 0, driver.data(), 112), SL_SUCCESS);
    EXPECT_EQ(Text(&driver[40], 20), "tsrsas2");
    EXPECT_EQ(Text(&driver[60], 32), "7.716.3.0");
    ASSERT_EQ(Command(1, 13, 0, ld.data(), 4104), SL_SUCCESS);
    EXPECT_EQ(Get32(&ld[0]), 1u);
    ASSERT_EQ(Command(3, 0, 0, ldInfo.data(), 384), SL_SUCCESS);
    EXPECT_EQ(ldInfo[38], 3);
    EXPECT_EQ(ldInfo[23], 1);
    ASSERT_EQ(Command(5, 0, 0, bbu.data(), 64), SL_SUCCESS);

    // The road's host-information command through the DCMD pass-through.
    Bytes host(64);
    SLDcmdRequest dcmd{};
    dcmd.dataTransferlength = 64;
    dcmd.opcode = 0x010C0700;
    dcmd.direction = SL_DIR_READ;
    dcmd.pData = host.data();
    // The reply lands in host through pData; the request only carries the opcode, direction and
    // the 64-byte length.
    ASSERT_EQ(Command(6, 3, 0, &dcmd, sizeof dcmd), SL_SUCCESS);
    EXPECT_EQ(host[0], 2);

    // A SCSI INQUIRY to drive 8, and NVMe Identify Controller of drive 9.
    Bytes scsi(sizeof(SLDcdbRequest) + 36);
    auto* s = reinterpret_cast<SLDcdbRequest*>(scsi.data());
    s->targetId = 8;
    s->isPhysical = 1;
    s->direction = SL_DIR_READ;
    s->cdbLength = 6;
    s->cdb[0] = 0x12;
    s->cdb[4] = 36;
    // The INQUIRY allocation length in cdb[4] and dataSize both ask for 36 bytes. Those bytes
    // follow the request in the same buffer and are read back through SLDcdbData.
    s->dataSize = 36;
    ASSERT_EQ(Command(6, 0, 0, scsi.data(), static_cast<std::uint32_t>(scsi.size())), SL_SUCCESS);
    EXPECT_EQ(Text(SLDcdbData(s) + 8, 8), "SIMDISK ");
    // The 4096-byte Identify data follows the request in the same buffer; cmd[0] and cmd[40]
    // select the Identify Controller command named above.
    Bytes nvme(sizeof(SLNvmeEncapRequest) + 4096);
    auto* n = reinterpret_cast<SLNvmeEncapRequest*>(nvme.data());
    n->deviceId = 9;
    n->direction = SL_DIR_READ;
    n->timeout = 10;
    n->encapsulatedCmdLength = 64;
    n->cmd[0] = 0x06;
    n->cmd[40] = 1;
    n->frameParam = 50;
    n->errorResponseAllocationLength = 16;
    n->dataSize = 4096;
    ASSERT_EQ(Command(6, 4, 0, nvme.data(), static_cast<std::uint32_t>(nvme.size())), SL_SUCCESS);
    EXPECT_EQ(Text(SLNvmeData(n) + 24, 13), "SIMNVME N-300");
    EXPECT_EQ(Text(SLNvmeData(n) + 64, 7), "NV1.4.2");
    EXPECT_EQ(SLNvmeData(n)[260] & 0x10, 0x10);
    n->cmd[0] = 0x02; // another admin command
    // Any other admin opcode to this drive gets status 1 instead of success.
    EXPECT_EQ(Command(6, 4, 0, nvme.data(), static_cast<std::uint32_t>(nvme.size())), 0x01u);

    SLLibCommandBlock exitBlock{};
    exitBlock.cmd = SL_EXIT_LIB;
    // Stops the library explicitly; TearDown would reset it in any case.
    EXPECT_EQ(ProcessLibCommand(&exitBlock), SL_SUCCESS);
}

TEST_F(TessaroAdapterTest, DriverFaults) {
    Load("tessaro-faults.json");
    CSLDebug_Init();
    // The library system is set up by hand and ports 0 to 6 are added without SL_INIT_LIB, so each
    // case reaches one faulty adapter directly through SendDCMD.
    ASSERT_EQ(CSLSystem_Init(), SL_SUCCESS);
    for (int port = 0; port <= 6; ++port)
        Register(port, "\\\\.\\Scsi" + std::to_string(port) + ":");
    // Each case gives a controller, the DCMD opcode and control code, the status SendDCMD must
    // return and the exact waits it must ask for.
    struct Case {
        const char* name;
        std::uint32_t ctrl;
        std::uint32_t opcode, code;
        std::uint32_t status;
        std::vector<std::uint32_t> waits;
    };
    // A fault that clears within the retries ends in success after one wait per failed try:
    // resources short twice costs two 2000 waits. Driver busy three times uses up the retries
    // after two 1000 waits and returns SL_ERR_CTRL_BUSY, while twice still succeeds. A control
    // error fails at once with no wait.
    const Case cases[] = {
        {"short of resources twice", 0, 0xF0020300, 0xF0020000, SL_SUCCESS, {2000, 2000}},
        {"busy once", 1, 0xF0020300, 0xF0020000, SL_SUCCESS, {2000}},
        {"control error", 2, 0xF0020300, 0xF0020000, SL_ERR_IOCTL_FAILED, {}},
        {"driver busy three times", 3, 0xF0020300, 0xF0020000, SL_ERR_CTRL_BUSY, {1000, 1000}},
        {"driver busy twice", 4, 0xF0020300, 0xF0020000, SL_SUCCESS, {1000, 1000}},
        {"signature kept four times", 5, 0xF0020300, 0xF0020000, SL_SUCCESS, {}},
        {"status of one opcode", 6, 0x01010000, 0, 0x22, {}},
        {"other opcodes answer", 6, 0xF0020300, 0xF0020000, SL_SUCCESS, {}},
        {"unknown opcode", 6, 0x01990000, 0, 0x01, {}},
        {"wrong control code", 6, 0xF0020300, 0, SL_ERR_IOCTL_FAILED, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so each case is compared with its own waits only.
        tesslibtest::RecordedSleeps::waits().clear();
        Bytes data(SL_CTRL_INFO_SIZE);
        SLDcmdRequest r{};
        // Only opcode 0x01010000 gets a transfer the size of the controller information; every
        // other case asks for 4 bytes.
        r.dataTransferlength = c.opcode == 0x01010000 ? SL_CTRL_INFO_SIZE : 4;
        r.opcode = c.opcode;
        r.controlCode = c.code;
        r.direction = SL_DIR_READ;
        r.pData = data.data();
        EXPECT_EQ(SendDCMD(c.ctrl, &r), c.status);
        EXPECT_EQ(tesslibtest::RecordedSleeps::waits(), c.waits);
    }
    // The priorities were raised and put back although the thread's could not change.
    EXPECT_EQ(platform::priority().priorityClass(), platform::kNormalPriorityClass);
}

// Inquiry data that fails or marks another kind drops the port; answers
// that overrun their buffers are cut to what the library asked for.
TEST_F(TessaroAdapterTest, SoftwareControllerWithOverrunningAnswers) {
    Load("tessaro-faults.json");
    SLCtrlList list{};
    ASSERT_EQ(Start(list), SL_SUCCESS);
    // Ports 0 to 6 are hardware controllers with faults; port 7's inquiry
    // fails; port 8 is the software controller.
    ASSERT_GE(list.count, 1);
    // The software controller on port 8 must be last in the list, and port 7 must not appear
    // anywhere in it.
    const std::uint32_t last = list.ctrlId[list.count - 1];
    EXPECT_EQ(CSLSystem_GetCtrl(last)->portNumber, 8u);
    for (std::uint32_t i = 0; i < list.count; ++i)
        EXPECT_NE(CSLSystem_GetCtrl(list.ctrlId[i])->portNumber, 7u);

    // The buffer is 16 bytes longer than the request and filled with 0xEE. The byte just past
    // SL_CTRL_INFO_SIZE shows whether an overrunning answer was cut.
    Bytes info(SL_CTRL_INFO_SIZE + 16, 0xEE);
    EXPECT_EQ(Command(1, 0, last, info.data(), SL_CTRL_INFO_SIZE), SL_SUCCESS);
    EXPECT_EQ(Get32(&info[180]), 1000u);
    EXPECT_EQ(info[SL_CTRL_INFO_SIZE], 0xEE);
    Bytes scsi(sizeof(SLDcdbRequest) + 36 + 16, 0xEE);
    auto* s = reinterpret_cast<SLDcdbRequest*>(scsi.data());
    // Only the header is zeroed; the 36 data bytes and the 16 guard bytes keep 0xEE.
    std::memset(s, 0, sizeof *s);
    s->targetId = 4;
    s->isPhysical = 1;
    s->direction = SL_DIR_READ;
    s->cdbLength = 6;
    s->cdb[0] = 0x12;
    s->cdb[4] = 36;
    s->dataSize = 36;
    // The size passed leaves out the 16 guard bytes, so a longer answer must be cut to dataSize
    // and leave the byte after it at 0xEE.
    EXPECT_EQ(Command(6, 0, last, scsi.data(), sizeof(SLDcdbRequest) + 36), SL_SUCCESS);
    EXPECT_EQ(s->dataSize, 36u);
    EXPECT_EQ(scsi[sizeof(SLDcdbRequest) + 36], 0xEE);
}

TEST_F(TessaroAdapterTest, StartFailures) {
    Load("tessaro-denied.json");
    SLCtrlList list{};
    EXPECT_EQ(Start(list), SL_ERR_ACCESS_DENIED);
    // The library is reset and the machine unloaded before the next load, so the second start runs
    // from scratch.
    tesslibtest::ResetLibrary();
    sim::Machine::unload();

    folder.write("machine.json",
                 "{\"name\":\"com\",\"computer\":{\"comInitializeResult\":2147549446}}");
    sim::Machine::load((folder.path / "machine.json").string());
    EXPECT_EQ(Start(list), SL_ERR_COM_INIT);
}

// What a Tessaro adapter does with a bare request (the header alone): the
// counting faults answer it before the driver looks at the frame.
std::string BareAnswer(int port) {
    using namespace Interface::SysMod;
    // Input and output share one buffer, so an answer that writes nothing back leaves the
    // signature at offset 4 in place.
    std::uint8_t buffer[sizeof(SRB_IO_CONTROL)] = {};
    SRB_IO_CONTROL header{};
    header.HeaderLength = sizeof header;
    std::memcpy(header.Signature, "TSRLOGIC", 8);
    std::memcpy(buffer, &header, sizeof header);
    std::uint32_t returned = 0;
    const std::uint32_t error =
        sim::devices::controlDevice("\\\\.\\Scsi" + std::to_string(port) + ":", kIoctlScsiMiniport,
                                    buffer, sizeof buffer, buffer, sizeof buffer, returned);
    // The two error values named here are checked first; any other nonzero error is reported by
    // its number.
    if (error == 1450)
        return "no resources";
    if (error == 170)
        return "adapter busy";
    if (error)
        return "error " + std::to_string(error);
    if (std::memcmp(buffer + 4, "TSRLOGIC", 8) == 0)
        return "signature kept";
    // Offset 20 is the header's ReturnCode; 2 there is read as the driver being busy.
    return Get32(buffer + 20) == 2 ? "driver busy" : "answered";
}

// How many bare requests in a row get `answer`.
int AnswersInARow(int port, const std::string& answer) {
    // Capped at 100 so an answer that never changes cannot loop forever.
    int n = 0;
    while (n < 100 && BareAnswer(port) == answer)
        ++n;
    return n;
}

// The counting faults a run used up are written back by a save, and only
// then: the next load goes on from where the calls left them.
TEST_F(TessaroAdapterTest, UsedUpFaultCountsAreSavedWithTheMachine) {
    // The save writes back to the loaded file, as the read at the end shows, so the shared fixture
    // is copied first.
    const std::filesystem::path path = folder.path / "tessaro-saved.json";
    std::filesystem::copy_file(std::string(CP_TEST_FIXTURES) + "/machines/tessaro-faults.json",
                               path);
    sim::Machine::load(path.string());
    // Uses up one step of each counting fault: one answer each on ports 0, 1 and 3, two on port 5,
    // and none on port 4.
    EXPECT_EQ(BareAnswer(0), "no resources");
    EXPECT_EQ(BareAnswer(1), "adapter busy");
    EXPECT_EQ(BareAnswer(3), "driver busy");
    EXPECT_EQ(BareAnswer(5), "signature kept");
    EXPECT_EQ(BareAnswer(5), "signature kept");
    sim::Machine::instance().save();

    sim::Machine::load(path.string());
    // After the reload each count goes on from where the first run left it. From the DriverFaults
    // counts, port 0 has 2 - 1 = 1 left, port 1 has 1 - 1 = 0, port 3 has 3 - 1 = 2 and port 5 has
    // 4 - 2 = 2.
    EXPECT_EQ(AnswersInARow(0, "no resources"), 1);
    EXPECT_EQ(AnswersInARow(1, "adapter busy"), 0);
    EXPECT_EQ(AnswersInARow(3, "driver busy"), 2);
    EXPECT_EQ(AnswersInARow(4, "driver busy"), 2) << "an unused count stays";
    EXPECT_EQ(AnswersInARow(5, "signature kept"), 2);
    EXPECT_EQ(BareAnswer(6), "answered");

    // Adapters without a counting fault get no keys.
    nlohmann::json saved;
    std::ifstream(path) >> saved;
    // The saved entry for adapters[6] has a single fault and adapters[8] has no driverBusy key:
    // the save added nothing for faults that do not count.
    EXPECT_EQ(saved["adapters"][6]["faults"].size(), 1u) << saved["adapters"][6].dump();
    EXPECT_FALSE(saved["adapters"][8]["faults"].contains("driverBusy"));
}

// A drive behind the controller keeps what a save writes back, like any
// device: the WRITE BUFFER fault it used up and the revision its download
// made current.
TEST_F(TessaroAdapterTest, FlashedDriveIsSavedWithTheMachine) {
    nlohmann::json machine;
    std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/tessaro-two.json") >> machine;
    nlohmann::json& drive = machine["adapters"][1]["tessaro"]["drives"][0];
    // The drive is given a pending 512-byte download that makes A1B3 current, and one
    // unit-attention fault.
    drive["download"] = {{"imageSize", 512}, {"newRevision", "A1B3"}};
    drive["faults"] = {{"unitAttention", 1}};
    const std::filesystem::path path = folder.path / "tessaro-flash.json";
    std::ofstream(path) << machine.dump(2);

    // SCSI status of a WRITE BUFFER of the whole image to drive 8.
    auto writeBuffer = [this]() {
        Bytes request(sizeof(SLDcdbRequest) + 512, 0x5A);
        auto* s = reinterpret_cast<SLDcdbRequest*>(request.data());
        *s = SLDcdbRequest{};
        s->targetId = 8;
        s->isPhysical = 1;
        s->direction = SL_DIR_WRITE;
        s->cdbLength = 10;
        // WRITE BUFFER mode 5 with a parameter-list length of 0x000200 in bytes 6 to 8: 512 bytes,
        // the whole image in one command.
        const std::uint8_t cdb[10] = {0x3B, 0x05, 0, 0, 0, 0, 0x00, 0x02, 0x00, 0};
        std::memcpy(s->cdb, cdb, sizeof cdb);
        s->dataSize = 512;
        Command(6, 0, 0, request.data(), static_cast<std::uint32_t>(request.size()));
        // The library's return value is ignored; only the SCSI status the drive wrote into the
        // request is returned.
        return s->scsiStatus;
    };
    auto revision = [this]() {
        Bytes pd(512);
        EXPECT_EQ(Command(2, 0, 0, pd.data(), 512, 8), SL_SUCCESS);
        return Text(&pd[4 + 32], 4);
    };

    sim::Machine::load(path.string());
    SLCtrlList list{};
    ASSERT_EQ(Start(list), SL_SUCCESS);
    // The first WRITE BUFFER uses up the unit attention with status 2; the second succeeds and
    // makes A1B3 the revision.
    EXPECT_EQ(writeBuffer(), 2) << "the unit attention";
    EXPECT_EQ(writeBuffer(), 0);
    EXPECT_EQ(revision(), "A1B3");
    sim::Machine::instance().save();

    tesslibtest::ResetLibrary();
    sim::Machine::load(path.string());
    ASSERT_EQ(Start(list), SL_SUCCESS);
    // After the save and reload the drive still reports A1B3 and has no unit attention left, so
    // both the revision and the spent fault were saved.
    EXPECT_EQ(revision(), "A1B3");
    EXPECT_EQ(writeBuffer(), 0) << "no unit attention left";
}

// The drive firmware download of tessaro-flash.json's controller, driven
// command by command.
class TessaroDownloadTest : public TessaroAdapterTest {
protected:
    // Loads a copy of tessaro-flash.json changed by `change` and starts.
    void LoadFlash(const std::function<void(nlohmann::json&)>& change = nullptr) {
        nlohmann::json machine;
        std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/tessaro-flash.json") >> machine;
        if (change)
            change(machine);
        // The changed copy always goes to the same file in the temporary folder; path keeps it for
        // the tests that read a save back.
        path = folder.path / "tessaro-flash.json";
        std::ofstream(path) << machine.dump(2);
        sim::Machine::load(path.string());
        SLCtrlList list{};
        ASSERT_EQ(Start(list), SL_SUCCESS);
    }
    static nlohmann::json& Drive(nlohmann::json& machine, std::size_t k) {
        return machine["adapters"][0]["tessaro"]["drives"][k];
    }

    // Sends the download-prepare DCMD: a 40-byte record with the piece count in byte 0 and the
    // image size in bytes 4 to 7, in host order, and the device id low byte first in mbox[0] and
    // mbox[1].
    std::uint32_t Prepare(std::uint16_t deviceId, std::uint8_t pieces, std::uint32_t size) {
        std::uint8_t record[40] = {};
        record[0] = pieces;
        std::memcpy(record + 4, &size, 4);
        SLDcmdRequest r{};
        r.dataTransferlength = 40;
        r.opcode = 0x01130200;
        r.direction = SL_DIR_WRITE;
        r.mbox[0] = static_cast<std::uint8_t>(deviceId);
        r.mbox[1] = static_cast<std::uint8_t>(deviceId >> 8);
        r.pData = record;
        return Command(6, 3, 0, &r, sizeof r);
    }
    // Enters or leaves offline mode through its own DCMD opcode, with mbox[0] 1 or 0; no data is
    // transferred.
    std::uint32_t Offline(bool enable) {
        SLDcmdRequest r{};
        r.opcode = 0x01130100;
        r.mbox[0] = enable ? 1 : 0;
        return Command(6, 3, 0, &r, sizeof r);
    }
    // Bit 0 of the 16-bit word at offset 1528 of the controller information is the drive-download
    // bit.
    bool DownloadBit() {
        Bytes info(SL_CTRL_INFO_SIZE);
        EXPECT_EQ(Command(1, 0, 0, info.data(), SL_CTRL_INFO_SIZE), SL_SUCCESS);
        return (Get16(&info[1528]) & 1) != 0;
    }
    // Bit 16 of the 32-bit word at offset 360 of the drive information marks a download as not
    // allowed; the read itself must succeed.
    bool NotAllowed(std::uint16_t deviceId) {
        Bytes pd(512);
        EXPECT_EQ(Command(2, 0, 0, pd.data(), 512, deviceId), SL_SUCCESS);
        return (Get32(&pd[360]) & 0x10000) != 0;
    }
    struct Answer {
        std::uint32_t status;
        std::uint8_t scsiStatus, senseKey;
    };
    // One SCSI command with `length` bytes of data to the drive.
    Answer Send(std::uint16_t target, const Bytes& cdb, std::uint32_t length) {
        // A nonzero length sends a write of that many bytes of 0x11 after the header; zero sends a
        // read with no data.
        Bytes request(sizeof(SLDcdbRequest) + length, 0x11);
        auto* s = reinterpret_cast<SLDcdbRequest*>(request.data());
        *s = SLDcdbRequest{};
        s->targetId = target;
        s->isPhysical = 1;
        s->direction = length ? SL_DIR_WRITE : SL_DIR_READ;
        s->cdbLength = static_cast<std::uint8_t>(cdb.size());
        std::memcpy(s->cdb, cdb.data(), cdb.size());
        s->dataSize = length;
        Answer a;
        a.status = Command(6, 0, 0, request.data(), static_cast<std::uint32_t>(request.size()));
        // Fixed sense keeps the key in byte 2, descriptor sense in byte 1.
        a.senseKey = s->senseData[0] == 0x72 ? s->senseData[1] : (s->senseData[2] & 0x0F);
        a.scsiStatus = s->scsiStatus;
        return a;
    }
    // Builds a 10-byte WRITE BUFFER CDB. The 24-bit offset goes in bytes 3 to 5 and the 24-bit
    // length in bytes 6 to 8, most significant byte first: offset 32768 gives 0x00 0x80 0x00.
    static Bytes WriteBuffer(std::uint8_t mode, std::uint32_t offset, std::uint32_t length) {
        return {0x3B,
                mode,
                0,
                static_cast<std::uint8_t>(offset >> 16),
                static_cast<std::uint8_t>(offset >> 8),
                static_cast<std::uint8_t>(offset),
                static_cast<std::uint8_t>(length >> 16),
                static_cast<std::uint8_t>(length >> 8),
                static_cast<std::uint8_t>(length),
                0};
    }
    // Builds the ATA PASS-THROUGH(12) CDB for one download piece. The block count and block offset
    // go low byte first into bytes 4 to 7, counted in 512-byte blocks, so 64 blocks carry 32768
    // bytes.
    static Bytes AtaPiece(std::uint16_t blocks, std::uint16_t offsetBlocks) {
        return {0xA1,
                0x0A,
                0x06,
                0x03,
                static_cast<std::uint8_t>(blocks),
                static_cast<std::uint8_t>(blocks >> 8),
                static_cast<std::uint8_t>(offsetBlocks),
                static_cast<std::uint8_t>(offsetBlocks >> 8),
                0xA0,
                0x92,
                0,
                0};
    }

    std::filesystem::path path;
};

// The prepare checks its record and drive, then sets the drive-download bit
// until the drive has taken the announced bytes.
TEST_F(TessaroDownloadTest, PrepareSetsTheDownloadBitUntilTheImageIsTaken) {
    LoadFlash();
    EXPECT_FALSE(DownloadBit());
    // The accepted record below pairs 100000 bytes with four pieces: three of 32768 and one of
    // 1696. Three pieces or an empty image get status 3.
    EXPECT_EQ(Prepare(8, 3, 100000), 3u) << "pieces do not match the size";
    EXPECT_EQ(Prepare(8, 0, 0), 3u) << "an empty image";
    EXPECT_EQ(Prepare(77, 4, 100000), TFI_STAT_DEVICE_NOT_FOUND);
    EXPECT_EQ(Prepare(12, 4, 100000), TFI_STAT_DEVICE_NOT_FOUND) << "an NVMe drive";
    EXPECT_FALSE(DownloadBit());

    ASSERT_EQ(Prepare(8, 4, 100000), SL_SUCCESS);
    EXPECT_TRUE(DownloadBit());
    // The bit stays set through the three full pieces, 98304 bytes. It clears only once the last
    // 1696 bytes bring the total to the announced 100000.
    for (std::uint32_t offset = 0; offset < 98304; offset += 32768) {
        EXPECT_EQ(Send(8, WriteBuffer(7, offset, 32768), 32768).status, SL_SUCCESS);
        EXPECT_TRUE(DownloadBit());
    }
    EXPECT_EQ(Send(8, WriteBuffer(7, 98304, 1696), 1696).status, SL_SUCCESS);
    EXPECT_FALSE(DownloadBit());
    Bytes pd(512);
    ASSERT_EQ(Command(2, 0, 0, pd.data(), 512, 8), SL_SUCCESS);
    // The taken image makes B200 the drive's revision.
    EXPECT_EQ(Text(&pd[4 + 32], 4), "B200");

    // A controller without drive downloads never shows the bit.
    tesslibtest::ResetLibrary();
    LoadFlash([](nlohmann::json& m) {
        m["adapters"][0]["tessaro"]["controller"]["driveDownload"] = false;
    });
    // With driveDownload false for the controller, the prepare still succeeds but the bit is not
    // set.
    EXPECT_EQ(Prepare(8, 4, 100000), SL_SUCCESS);
    EXPECT_FALSE(DownloadBit());
}

// NVMe drives take WRITE BUFFER downloads and activations in offline mode
// only; the activation also changes the Identify firmware.
TEST_F(TessaroDownloadTest, NvmeDownloadNeedsOfflineMode) {
    LoadFlash();
    const Answer refused = Send(12, WriteBuffer(0x0E, 0, 32768), 32768);
    // Without offline mode the piece is refused with status 0x2D and a CHECK CONDITION carrying
    // the NOT READY key.
    EXPECT_EQ(refused.status, 0x2Du);
    EXPECT_EQ(refused.scsiStatus, 2);
    EXPECT_EQ(refused.senseKey, 2) << "NOT READY";

    ASSERT_EQ(Offline(true), SL_SUCCESS);
    for (std::uint32_t offset = 0; offset < 98304; offset += 32768)
        EXPECT_EQ(Send(12, WriteBuffer(0x0E, offset, 32768), 32768).status, SL_SUCCESS);
    EXPECT_EQ(Send(12, WriteBuffer(0x0E, 98304, 1696), 1696).status, SL_SUCCESS);
    ASSERT_EQ(Offline(false), SL_SUCCESS);
    // The mode 0x0F activation fails NOT READY once offline mode is left, and succeeds after it is
    // entered again.
    EXPECT_EQ(Send(12, WriteBuffer(0x0F, 0, 0), 0).senseKey, 2);
    ASSERT_EQ(Offline(true), SL_SUCCESS);
    EXPECT_EQ(Send(12, WriteBuffer(0x0F, 0, 0), 0).status, SL_SUCCESS);

    Bytes nvme(sizeof(SLNvmeEncapRequest) + 4096);
    auto* n = reinterpret_cast<SLNvmeEncapRequest*>(nvme.data());
    n->deviceId = 12;
    n->direction = SL_DIR_READ;
    n->encapsulatedCmdLength = 64;
    n->cmd[0] = 0x06;
    n->cmd[40] = 1;
    n->dataSize = 4096;
    ASSERT_EQ(Command(6, 4, 0, nvme.data(), static_cast<std::uint32_t>(nvme.size())), SL_SUCCESS);
    // After the activation, the firmware revision at offset 64 of the Identify data reads 0200,
    // padded with spaces.
    EXPECT_EQ(Text(SLNvmeData(n) + 64, 8), "0200    ");
}

// ATA DOWNLOAD MICROCODE through ATA PASS-THROUGH(12): a piece must carry
// exactly the blocks it announces.
TEST_F(TessaroDownloadTest, AtaPiecesCarryWholeBlocks) {
    LoadFlash();
    // Three pieces of 64 blocks at block offsets 0, 64 and 128 carry the first 98304 bytes.
    for (std::uint16_t k = 0; k < 3; ++k)
        EXPECT_EQ(Send(10, AtaPiece(64, static_cast<std::uint16_t>(64 * k)), 32768).status,
                  SL_SUCCESS);
    // 1696 bytes announced as 3 blocks: aborted.
    const Answer shortCount = Send(10, AtaPiece(3, 192), 1696);
    EXPECT_EQ(shortCount.scsiStatus, 2);
    EXPECT_EQ(shortCount.senseKey, 0x0B);
    Bytes pd(512);
    ASSERT_EQ(Command(2, 0, 0, pd.data(), 512, 10), SL_SUCCESS);
    EXPECT_EQ(Text(&pd[4 + 32], 4), "0100");
    // Padded to 4 whole blocks the image is complete.
    EXPECT_EQ(Send(10, AtaPiece(4, 192), 2048).status, SL_SUCCESS);
    ASSERT_EQ(Command(2, 0, 0, pd.data(), 512, 10), SL_SUCCESS);
    EXPECT_EQ(Text(&pd[4 + 32], 4), "0200");
}

// The per-drive download faults count down and a save writes what is left,
// with the firmware the downloads made current.
// A SCSI frame names its drive by the whole device id: drive 264, listed
// first, shares only the low byte with drive 8.
TEST_F(TessaroDownloadTest, AScsiFrameReachesOnlyTheDriveOfItsWholeId) {
    LoadFlash([](nlohmann::json& m) {
        // A copy of drive 8 with device id 264 is listed first. 264 is 0x108, whose low byte is 8,
        // so a frame matched on that byte alone would reach it first.
        nlohmann::json far = Drive(m, 0);
        far["deviceId"] = 264;
        far["slot"] = 4;
        far["serialNumber"] = "SD9F0264";
        nlohmann::json& drives = m["adapters"][0]["tessaro"]["drives"];
        drives.insert(drives.begin(), far);
    });
    const auto revision = [this](std::uint16_t deviceId) {
        Bytes pd(512);
        EXPECT_EQ(Command(2, 0, 0, pd.data(), 512, deviceId), SL_SUCCESS);
        return Text(&pd[4 + 32], 4);
    };
    for (std::uint32_t offset = 0; offset < 98304; offset += 32768) {
        const Answer a = Send(8, WriteBuffer(0x07, offset, 32768), 32768);
        EXPECT_EQ(a.status, SL_SUCCESS);
        EXPECT_EQ(a.scsiStatus, 0);
    }
    EXPECT_EQ(Send(8, WriteBuffer(0x07, 98304, 1696), 1696).scsiStatus, 0);
    EXPECT_EQ(revision(8), "B200");
    // Drive 264 keeps A100 while drive 8 takes B200, and the save below records both in list
    // order.
    EXPECT_EQ(revision(264), "A100");
    sim::Machine::instance().save();
    nlohmann::json saved;
    std::ifstream(path) >> saved;
    const nlohmann::json& drives = saved["adapters"][0]["tessaro"]["drives"];
    EXPECT_EQ(drives[0]["deviceId"], 264);
    EXPECT_EQ(drives[0]["inquiry"]["revision"], "A100");
    EXPECT_EQ(drives[1]["inquiry"]["revision"], "B200");
}

TEST_F(TessaroDownloadTest, DownloadFaultsAndFirmwareAreSaved) {
    // Device 8 gets two not-allowed reads and three prepare failures, and device 12 gets two
    // failed activations.
    LoadFlash([](nlohmann::json& m) {
        Drive(m, 0)["faults"]["downloadNotAllowedReads"] = 2;
        Drive(m, 0)["faults"]["prepareFailures"] = 3;
        Drive(m, 3)["faults"]["activationCheckConditions"] = 2;
    });
    // Each faulty answer uses up one count. One not-allowed read and one prepare failing with 50
    // leave counts of 1 and 2, which the save records.
    EXPECT_TRUE(NotAllowed(8));
    EXPECT_FALSE(NotAllowed(10)) << "another drive";
    EXPECT_EQ(Prepare(8, 4, 100000), 50u);
    ASSERT_EQ(Offline(true), SL_SUCCESS);
    for (std::uint32_t offset = 0; offset < 98304; offset += 32768)
        Send(12, WriteBuffer(0x0E, offset, 32768), 32768);
    Send(12, WriteBuffer(0x0E, 98304, 1696), 1696);
    // The first of the two counted activation failures.
    const Answer failed = Send(12, WriteBuffer(0x0F, 0, 0), 0);
    EXPECT_EQ(failed.scsiStatus, 2);
    // The failed activation dropped the image: it is sent again from the start.
    for (std::uint32_t offset = 0; offset < 98304; offset += 32768)
        EXPECT_EQ(Send(12, WriteBuffer(0x0E, offset, 32768), 32768).status, SL_SUCCESS);
    EXPECT_EQ(Send(12, WriteBuffer(0x0E, 98304, 1696), 1696).status, SL_SUCCESS);
    // The second counted failure; one more activation then finds no image and fails too.
    EXPECT_EQ(Send(12, WriteBuffer(0x0F, 0, 0), 0).scsiStatus, 2);
    EXPECT_EQ(Send(12, WriteBuffer(0x0F, 0, 0), 0).scsiStatus, 2) << "no image left";
    for (std::uint32_t offset = 0; offset < 98304; offset += 32768)
        Send(12, WriteBuffer(0x0E, offset, 32768), 32768);
    Send(12, WriteBuffer(0x0E, 98304, 1696), 1696);
    // With both counts spent and the image sent a third time, the activation succeeds and makes
    // 0200 the NVMe firmware.
    EXPECT_EQ(Send(12, WriteBuffer(0x0F, 0, 0), 0).status, SL_SUCCESS);
    sim::Machine::instance().save();

    nlohmann::json saved;
    std::ifstream(path) >> saved;
    nlohmann::json& drives = saved["adapters"][0]["tessaro"]["drives"];
    EXPECT_EQ(drives[0]["faults"]["downloadNotAllowedReads"], 1);
    EXPECT_EQ(drives[0]["faults"]["prepareFailures"], 2);
    EXPECT_EQ(drives[3]["faults"]["activationCheckConditions"], 0);
    EXPECT_EQ(drives[3]["nvme"]["firmware"], "0200");
    // Drive 1 had no prepare fault, so the save must not give it one.
    EXPECT_FALSE(drives[1].contains("faults") && drives[1]["faults"].contains("prepareFailures"));

    tesslibtest::ResetLibrary();
    sim::Machine::load(path.string());
    SLCtrlList list{};
    ASSERT_EQ(Start(list), SL_SUCCESS);
    // After the reload the remaining counts play out: one more not-allowed read, then two failed
    // prepares before one succeeds.
    EXPECT_TRUE(NotAllowed(8));
    EXPECT_FALSE(NotAllowed(8));
    EXPECT_EQ(Prepare(8, 4, 100000), 50u);
    EXPECT_EQ(Prepare(8, 4, 100000), 50u);
    EXPECT_EQ(Prepare(8, 4, 100000), SL_SUCCESS);
}

// Downloads cut short behind the controller: a drive that hangs leaves the
// request to the driver's time-out, a pulled one is no longer found, and
// with the power every request of the machine fails.
TEST_F(TessaroDownloadTest, DownloadsCutShort) {
    LoadFlash([](nlohmann::json& m) {
        // Device 8 stops answering after one request, and device 11 is gone after none.
        Drive(m, 0)["faults"]["stopAnsweringAfter"] = 1;
        Drive(m, 2)["faults"]["goneAfter"] = 0;
    });
    ASSERT_EQ(Prepare(8, 4, 100000), SL_SUCCESS);
    EXPECT_EQ(Send(8, WriteBuffer(7, 0, 32768), 32768).status, SL_SUCCESS);
    // After its one answered piece the drive hangs: the next piece and even an INQUIRY fail. The
    // controller still reports the drive with its old A100 revision.
    EXPECT_NE(Send(8, WriteBuffer(7, 32768, 32768), 32768).status, SL_SUCCESS);
    EXPECT_NE(Send(8, {0x12, 0, 0, 0, 36, 0}, 0).status, SL_SUCCESS) << "hung for good";
    Bytes pd(512);
    EXPECT_EQ(Command(2, 0, 0, pd.data(), 512, 8), SL_SUCCESS) << "the controller still answers";
    EXPECT_EQ(Text(&pd[4 + 32], 4), "A100");

    // The prepare for device 11 still succeeds, but its first piece finds no drive. From then on
    // drive information, prepare and the drive list all lack it, and the list shrinks to the
    // enclosure and three drives.
    ASSERT_EQ(Prepare(11, 4, 100000), SL_SUCCESS);
    EXPECT_EQ(Send(11, WriteBuffer(7, 0, 32768), 32768).status, TFI_STAT_DEVICE_NOT_FOUND);
    EXPECT_EQ(Command(2, 0, 0, pd.data(), 512, 11), TFI_STAT_DEVICE_NOT_FOUND);
    EXPECT_EQ(Prepare(11, 4, 100000), TFI_STAT_DEVICE_NOT_FOUND);
    Bytes list(6152);
    ASSERT_EQ(Command(1, 4, 0, list.data(), 6152), SL_SUCCESS);
    ASSERT_EQ(Get32(&list[4]), 4u) << "the enclosure and three drives";
    for (std::uint32_t k = 0; k < 4; ++k)
        EXPECT_NE(Get16(&list[8 + 24 * k]), 11u);

    tesslibtest::ResetLibrary();
    // With powerLossAfter 2, device 10 takes two pieces and the third cuts the machine's power.
    // After that, even a request for drive 8 fails.
    LoadFlash([](nlohmann::json& m) { Drive(m, 1)["faults"]["powerLossAfter"] = 2; });
    ASSERT_EQ(Prepare(10, 4, 100000), SL_SUCCESS);
    for (std::uint16_t k = 0; k < 2; ++k)
        EXPECT_EQ(Send(10, AtaPiece(64, static_cast<std::uint16_t>(64 * k)), 32768).status,
                  SL_SUCCESS);
    EXPECT_NE(Send(10, AtaPiece(64, 128), 32768).status, SL_SUCCESS);
    EXPECT_FALSE(sim::Machine::instance().powered());
    EXPECT_NE(Command(2, 0, 0, pd.data(), 512, 8), SL_SUCCESS) << "another drive";
}

} // namespace
} // namespace tessarosimtest
