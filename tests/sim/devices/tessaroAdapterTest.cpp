#include "tests/sim/devices/SimDevicesSupport.h"
#include "tests/tesslib/TesslibSupport.h"

#include "platform/Priority.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "sim/devices/DeviceIoHost.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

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
        tesslibtest::ResetLibrary();
        folder.write("tesslibconf.ini", "DEBUGLEVEL=0\nDEBUGDIR=.\n");
    }
    void TearDown() override {
        tesslibtest::ResetLibrary();
        simdevicestest::MachineTest::TearDown();
    }

    std::uint32_t Start(SLCtrlList& list) {
        SLLibCommandBlock b{};
        b.cmd = SL_INIT_LIB;
        b.startFlags = 1;
        b.dataSize = sizeof list;
        b.pData = &list;
        return ProcessLibCommand(&b);
    }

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
        ASSERT_NE(c.handle, platform::kInvalidDeviceHandle) << path;
        SLInitMutex(&c.m_mutex);
        CSLSystem_AddCtrl(&c);
    }

    static std::string Text(const std::uint8_t* p, std::size_t n) {
        const auto* c = reinterpret_cast<const char*>(p);
        return std::string(c, std::find(c, c + n, '\0'));
    }

    tesslibtest::TempFolder folder;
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
    ASSERT_EQ(Command(0, 3, 0, &again, sizeof again), SL_SUCCESS);
    EXPECT_EQ(std::memcmp(&list, &again, sizeof list), 0);

    Bytes info(SL_CTRL_INFO_SIZE);
    ASSERT_EQ(Command(1, 0, 0, info.data(), SL_CTRL_INFO_SIZE), SL_SUCCESS);
    EXPECT_EQ(Text(&info[1344], 80), "TSR-9460 RAID");
    EXPECT_EQ(Text(&info[1424], 16), "SV41A0012345");
    EXPECT_EQ(Get32(&info[180]), 2u);
    EXPECT_EQ(Text(&info[184 + 72 + 8], 64), "51.16.0-4076");
    EXPECT_EQ(info[1928], 0x10); // the library's defaults
    ASSERT_EQ(Command(1, 0, 1, info.data(), SL_CTRL_INFO_SIZE), SL_SUCCESS);
    EXPECT_EQ(Text(&info[1344], 80), "TSR-9440 RAID");

    Bytes drives(6152);
    ASSERT_EQ(Command(1, 4, 0, drives.data(), 6152), SL_SUCCESS);
    EXPECT_EQ(Get32(&drives[4]), 3u); // the enclosure and two drives
    EXPECT_EQ(Get16(&drives[8]), 252);
    EXPECT_EQ(Get16(&drives[8 + 24]), 8);
    EXPECT_EQ(Get16(&drives[8 + 24 + 2]), 252);
    EXPECT_EQ(drives[8 + 48 + 5], 1);

    Bytes pd(512);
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
    s->dataSize = 36;
    ASSERT_EQ(Command(6, 0, 0, scsi.data(), static_cast<std::uint32_t>(scsi.size())), SL_SUCCESS);
    EXPECT_EQ(Text(SLDcdbData(s) + 8, 8), "SIMDISK ");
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
    EXPECT_EQ(Command(6, 4, 0, nvme.data(), static_cast<std::uint32_t>(nvme.size())), 0x01u);

    SLLibCommandBlock exitBlock{};
    exitBlock.cmd = SL_EXIT_LIB;
    EXPECT_EQ(ProcessLibCommand(&exitBlock), SL_SUCCESS);
}

TEST_F(TessaroAdapterTest, DriverFaults) {
    Load("tessaro-faults.json");
    CSLDebug_Init();
    ASSERT_EQ(CSLSystem_Init(), SL_SUCCESS);
    for (int port = 0; port <= 6; ++port)
        Register(port, "\\\\.\\Scsi" + std::to_string(port) + ":");
    struct Case {
        const char* name;
        std::uint32_t ctrl;
        std::uint32_t opcode, code;
        std::uint32_t status;
        std::vector<std::uint32_t> waits;
    };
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
        tesslibtest::RecordedSleeps::waits().clear();
        Bytes data(SL_CTRL_INFO_SIZE);
        SLDcmdRequest r{};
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
    const std::uint32_t last = list.ctrlId[list.count - 1];
    EXPECT_EQ(CSLSystem_GetCtrl(last)->portNumber, 8u);
    for (std::uint32_t i = 0; i < list.count; ++i)
        EXPECT_NE(CSLSystem_GetCtrl(list.ctrlId[i])->portNumber, 7u);

    Bytes info(SL_CTRL_INFO_SIZE + 16, 0xEE);
    EXPECT_EQ(Command(1, 0, last, info.data(), SL_CTRL_INFO_SIZE), SL_SUCCESS);
    EXPECT_EQ(Get32(&info[180]), 1000u);
    EXPECT_EQ(info[SL_CTRL_INFO_SIZE], 0xEE);
    Bytes scsi(sizeof(SLDcdbRequest) + 36 + 16, 0xEE);
    auto* s = reinterpret_cast<SLDcdbRequest*>(scsi.data());
    std::memset(s, 0, sizeof *s);
    s->targetId = 4;
    s->isPhysical = 1;
    s->direction = SL_DIR_READ;
    s->cdbLength = 6;
    s->cdb[0] = 0x12;
    s->cdb[4] = 36;
    s->dataSize = 36;
    EXPECT_EQ(Command(6, 0, last, scsi.data(), sizeof(SLDcdbRequest) + 36), SL_SUCCESS);
    EXPECT_EQ(s->dataSize, 36u);
    EXPECT_EQ(scsi[sizeof(SLDcdbRequest) + 36], 0xEE);
}

TEST_F(TessaroAdapterTest, StartFailures) {
    Load("tessaro-denied.json");
    SLCtrlList list{};
    EXPECT_EQ(Start(list), SL_ERR_ACCESS_DENIED);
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
    std::uint8_t buffer[sizeof(SRB_IO_CONTROL)] = {};
    SRB_IO_CONTROL header{};
    header.HeaderLength = sizeof header;
    std::memcpy(header.Signature, "TSRLOGIC", 8);
    std::memcpy(buffer, &header, sizeof header);
    std::uint32_t returned = 0;
    const std::uint32_t error =
        sim::devices::controlDevice("\\\\.\\Scsi" + std::to_string(port) + ":", kIoctlScsiMiniport,
                                    buffer, sizeof buffer, buffer, sizeof buffer, returned);
    if (error == 1450)
        return "no resources";
    if (error == 170)
        return "adapter busy";
    if (error)
        return "error " + std::to_string(error);
    if (std::memcmp(buffer + 4, "TSRLOGIC", 8) == 0)
        return "signature kept";
    return Get32(buffer + 20) == 2 ? "driver busy" : "answered";
}

// How many bare requests in a row get `answer`.
int AnswersInARow(int port, const std::string& answer) {
    int n = 0;
    while (n < 100 && BareAnswer(port) == answer)
        ++n;
    return n;
}

// The counting faults a run used up are written back by a save, and only
// then: the next load goes on from where the calls left them.
TEST_F(TessaroAdapterTest, UsedUpFaultCountsAreSavedWithTheMachine) {
    const std::filesystem::path path = folder.path / "tessaro-saved.json";
    std::filesystem::copy_file(std::string(CP_TEST_FIXTURES) + "/machines/tessaro-faults.json",
                               path);
    sim::Machine::load(path.string());
    EXPECT_EQ(BareAnswer(0), "no resources");
    EXPECT_EQ(BareAnswer(1), "adapter busy");
    EXPECT_EQ(BareAnswer(3), "driver busy");
    EXPECT_EQ(BareAnswer(5), "signature kept");
    EXPECT_EQ(BareAnswer(5), "signature kept");
    sim::Machine::instance().save();

    sim::Machine::load(path.string());
    EXPECT_EQ(AnswersInARow(0, "no resources"), 1);
    EXPECT_EQ(AnswersInARow(1, "adapter busy"), 0);
    EXPECT_EQ(AnswersInARow(3, "driver busy"), 2);
    EXPECT_EQ(AnswersInARow(4, "driver busy"), 2) << "an unused count stays";
    EXPECT_EQ(AnswersInARow(5, "signature kept"), 2);
    EXPECT_EQ(BareAnswer(6), "answered");

    // Adapters without a counting fault get no keys.
    nlohmann::json saved;
    std::ifstream(path) >> saved;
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
        const std::uint8_t cdb[10] = {0x3B, 0x05, 0, 0, 0, 0, 0x00, 0x02, 0x00, 0};
        std::memcpy(s->cdb, cdb, sizeof cdb);
        s->dataSize = 512;
        Command(6, 0, 0, request.data(), static_cast<std::uint32_t>(request.size()));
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
    EXPECT_EQ(writeBuffer(), 2) << "the unit attention";
    EXPECT_EQ(writeBuffer(), 0);
    EXPECT_EQ(revision(), "A1B3");
    sim::Machine::instance().save();

    tesslibtest::ResetLibrary();
    sim::Machine::load(path.string());
    ASSERT_EQ(Start(list), SL_SUCCESS);
    EXPECT_EQ(revision(), "A1B3");
    EXPECT_EQ(writeBuffer(), 0) << "no unit attention left";
}

} // namespace
} // namespace tessarosimtest
