// The Tessaro client library's own transport: every IOCTL the library sends
// to the controller driver (the miniport frames of its DCMD, SCSI and NVMe
// commands, and the SCSI inquiry data of its controller discovery) is
// answered from the input through the device I/O seam, written over the
// start of the library's buffer as a driver writes it. The library is started
// (discovering controllers on the ports present), then each controller it
// found is sent each command the library answers, and the library is stopped.
// The input: one byte of choices (bits 0-1: the extended-support byte the
// library is started with; bit 2: the first port past the count refuses its
// open as access denied; bit 3: the library's own debug log on, at its most
// detailed level; bits 4-7: how many SCSI ports the driver has, less one),
// then the answers (see answerStream.h). An answer that fails with bit 2 of
// its first byte set carries the driver's error code in its length field
// (busy and out of resources ask the library to retry).
// After the controllers' commands, the first controller is sent the writes
// (SCSI, NVMe, DCMD) and requests the library must refuse before the driver
// sees them.
// A real host has a few ports; each absent port the library tries costs
// only an open that fails. The library writes its log (set by its
// configuration file in the Windows folder) message by message, opening and
// closing the file each time: on for every input, it is nine tenths of the
// time, so a seed with the log on has a twin with it off.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/answerStream.h"
#include "platform/HostPath.h"
#include "platform/OsInfo.h"
#include "tesslib/SLOs.h"
#include "tesslib/tesslib.h"

namespace fuzz_tesslib_frames {

void skipSleep(std::uint32_t) {}

// The driver's SCSI ports: an open of a port past the count fails as for a
// port that does not exist; everything else goes to the driver below.
class PortsPresent : public platform::DeviceIo {
public:
    PortsPresent(cpfuzz::AnswerStream& stream, unsigned count, bool denyNext)
        : stream(stream), count(count), denyNext(denyNext), below(platform::setDeviceIo(this)) {}
    ~PortsPresent() override { platform::setDeviceIo(below); }
    PortsPresent(const PortsPresent&) = delete;
    PortsPresent& operator=(const PortsPresent&) = delete;

    platform::DeviceHandle createFileA(const std::string& path, std::uint32_t access,
                                       std::uint32_t share, std::uint32_t disposition,
                                       std::uint32_t flags, std::uint32_t& lastError) override {
        unsigned port = 0;
        char end = 0;
        if (std::sscanf(path.c_str(), "\\\\.\\scsi%u%c", &port, &end) == 2 && end == ':' &&
            port >= count) {
            lastError = denyNext && port == count ? kErrorAccessDenied : kErrorFileNotFound;
            return platform::kInvalidDeviceHandle;
        }
        return below->createFileA(path, access, share, disposition, flags, lastError);
    }
    bool deviceIoControl(platform::DeviceHandle handle, std::uint32_t code, void* in,
                         std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t& bytesReturned, std::uint32_t& lastError) override {
        std::size_t left = 0;
        const std::uint8_t* next = stream.rest(left);
        const bool coded = cpfuzz::recordedAnswers() == nullptr && left >= 3 && (next[0] & 5) == 5;
        const bool ok = below->deviceIoControl(handle, code, in, inLength, out, outLength,
                                               bytesReturned, lastError);
        if (!ok && coded)
            lastError = next[1] | static_cast<std::uint32_t>(next[2]) << 8;
        return ok;
    }
    bool closeHandle(platform::DeviceHandle handle) override { return below->closeHandle(handle); }

private:
    static constexpr std::uint32_t kErrorFileNotFound = 2;
    static constexpr std::uint32_t kErrorAccessDenied = 5;
    cpfuzz::AnswerStream& stream;
    unsigned count;
    bool denyNext;
    platform::DeviceIo* below;
};

// Writes the library's configuration file when the wanted log differs from
// the one written last, and removes the log an input leaves, so that it
// neither grows over a run nor makes every message rotate it.
class LibraryLog {
public:
    explicit LibraryLog(bool on) : folder(platform::windowsDirectoryA()) {
        static std::string written;
        const std::string text =
            on ? "DEBUGLEVEL=2\nDEBUGLEVEL2MASK=0x3\nDEBUGDIR=" + folder + "\nOVERWRITE=1\n"
               : std::string("DISABLELOG=1\n");
        const std::string path = host("tesslibconf.ini");
        if (written != path + text) {
            written.clear();
            if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
                if (std::fputs(text.c_str(), f) >= 0)
                    written = path + text;
                std::fclose(f);
            }
        }
    }
    ~LibraryLog() {
        std::remove(host("tesslibdebug.txt").c_str());
        std::remove(host("tesslibdebug.txt.1").c_str());
    }
    LibraryLog(const LibraryLog&) = delete;
    LibraryLog& operator=(const LibraryLog&) = delete;

private:
    std::string host(const char* name) const { return platform::hostPath(folder + "\\" + name); }
    std::string folder;
};

std::uint32_t sendTesslibCommand(std::uint8_t type, std::uint8_t cmd, std::uint32_t ctrlId,
                                 void* data, std::uint32_t size, std::uint16_t reference = 0) {
    SLLibCommandBlock block{};
    block.cmdType = type;
    block.cmd = cmd;
    block.ctrlId = ctrlId;
    block.pdRef.deviceId = reference;
    block.dataSize = size;
    block.pData = data;
    return ProcessLibCommand(&block);
}

// Every command of one controller; replies land in buffers of the sizes the
// callers give.
void commandController(std::uint32_t ctrlId) {
    std::vector<std::uint8_t> reply(SL_LD_LIST_SIZE);
    (void)sendTesslibCommand(SL_CTRL_CMD_TYPE, SL_GET_CTRL_INFO, ctrlId, reply.data(),
                             SL_CTRL_INFO_SIZE);
    (void)sendTesslibCommand(SL_CTRL_CMD_TYPE, SL_GET_PD_LIST, ctrlId, reply.data(), 1024);
    (void)sendTesslibCommand(SL_CTRL_CMD_TYPE, SL_GET_PCI_INFO, ctrlId, reply.data(),
                             SL_PCI_INFO_SIZE);
    (void)sendTesslibCommand(SL_CTRL_CMD_TYPE, SL_GET_LD_LIST, ctrlId, reply.data(),
                             SL_LD_LIST_SIZE);
    (void)sendTesslibCommand(SL_CTRL_CMD_TYPE, SL_GET_DRIVER_INFO, ctrlId, reply.data(),
                             SL_DRIVER_INFO_SIZE);
    (void)sendTesslibCommand(SL_PD_CMD_TYPE, SL_GET_PD_INFO, ctrlId, reply.data(), SL_PD_INFO_SIZE,
                             9);
    (void)sendTesslibCommand(SL_LD_CMD_TYPE, SL_GET_LD_INFO, ctrlId, reply.data(), SL_LD_INFO_SIZE,
                             1);
    (void)sendTesslibCommand(SL_BBU_CMD_TYPE, SL_GET_BBU_STATUS, ctrlId, reply.data(),
                             SL_BBU_STATUS_SIZE);

    // A SCSI read of 512 bytes to a physical drive (REPORT LUNS).
    std::vector<std::uint8_t> scsi(sizeof(SLDcdbRequest) + 512);
    auto* dcdb = reinterpret_cast<SLDcdbRequest*>(scsi.data());
    dcdb->targetId = 9;
    dcdb->isPhysical = 1;
    dcdb->direction = SL_DIR_READ;
    dcdb->cdbLength = 12;
    dcdb->cdb[0] = 0xA0;
    dcdb->cdb[9] = 0x02;
    dcdb->dataSize = 512;
    (void)sendTesslibCommand(SL_PASSTHRU_CMD_TYPE, SL_SCSI_PASSTHRU, ctrlId, scsi.data(),
                             static_cast<std::uint32_t>(scsi.size()));

    // An NVMe identify controller read of 4096 bytes.
    std::vector<std::uint8_t> nvme(sizeof(SLNvmeEncapRequest) + 4096);
    auto* encap = reinterpret_cast<SLNvmeEncapRequest*>(nvme.data());
    encap->deviceId = 9;
    encap->direction = SL_DIR_READ;
    encap->encapsulatedCmdLength = 64;
    encap->cmd[0] = 0x06;
    encap->cmd[40] = 0x01;
    encap->errorResponseAllocationLength = SL_NVME_MAX_ERR_RSP_LENGTH;
    encap->dataSize = 4096;
    (void)sendTesslibCommand(SL_PASSTHRU_CMD_TYPE, SL_NVME_PASSTHRU, ctrlId, nvme.data(),
                             static_cast<std::uint32_t>(nvme.size()));

    // A direct controller command read of 256 bytes.
    std::vector<std::uint8_t> dcmdData(256);
    SLDcmdRequest dcmd{};
    dcmd.dataTransferlength = static_cast<std::uint32_t>(dcmdData.size());
    dcmd.opcode = 0x01010000;
    dcmd.direction = SL_DIR_READ;
    dcmd.pData = dcmdData.data();
    (void)sendTesslibCommand(SL_PASSTHRU_CMD_TYPE, SL_DCMD_PASSTHRU, ctrlId, &dcmd, sizeof dcmd);
}

// Writes, and requests the library refuses before they reach the driver.
void writesAndRefusals(std::uint32_t ctrlId) {
    std::vector<std::uint8_t> scsi(sizeof(SLDcdbRequest) + 64, 0x3C);
    auto* dcdb = reinterpret_cast<SLDcdbRequest*>(scsi.data());
    std::memset(dcdb, 0, sizeof *dcdb);
    dcdb->targetId = 9;
    dcdb->isPhysical = 0;
    dcdb->direction = SL_DIR_WRITE;
    dcdb->cdbLength = 6;
    dcdb->cdb[0] = 0x1D; // SEND DIAGNOSTIC
    dcdb->cdb[4] = 64;
    dcdb->dataSize = 64;
    (void)sendTesslibCommand(SL_PASSTHRU_CMD_TYPE, SL_SCSI_PASSTHRU, ctrlId, scsi.data(),
                             static_cast<std::uint32_t>(scsi.size()));
    dcdb->targetId = 300;
    (void)sendTesslibCommand(SL_PASSTHRU_CMD_TYPE, SL_SCSI_PASSTHRU, ctrlId, scsi.data(),
                             static_cast<std::uint32_t>(scsi.size()));
    dcdb->targetId = 9;
    dcdb->cdbLength = 40;
    (void)sendTesslibCommand(SL_PASSTHRU_CMD_TYPE, SL_SCSI_PASSTHRU, ctrlId, scsi.data(),
                             static_cast<std::uint32_t>(scsi.size()));

    std::vector<std::uint8_t> nvme(sizeof(SLNvmeEncapRequest) + 512, 0xC3);
    auto* encap = reinterpret_cast<SLNvmeEncapRequest*>(nvme.data());
    std::memset(encap, 0, sizeof *encap);
    encap->deviceId = 9;
    encap->direction = SL_DIR_WRITE;
    encap->encapsulatedCmdLength = 64;
    encap->cmd[0] = 0x11; // firmware image download
    encap->errorResponseAllocationLength = SL_NVME_MAX_ERR_RSP_LENGTH;
    encap->dataSize = 512;
    (void)sendTesslibCommand(SL_PASSTHRU_CMD_TYPE, SL_NVME_PASSTHRU, ctrlId, nvme.data(),
                             static_cast<std::uint32_t>(nvme.size()));
    encap->encapsulatedCmdLength = SL_NVME_MAX_CMD_LENGTH + 1;
    (void)sendTesslibCommand(SL_PASSTHRU_CMD_TYPE, SL_NVME_PASSTHRU, ctrlId, nvme.data(),
                             static_cast<std::uint32_t>(nvme.size()));
    encap->encapsulatedCmdLength = 64;
    encap->errorResponseAllocationLength = SL_NVME_MAX_ERR_RSP_LENGTH + 1;
    (void)sendTesslibCommand(SL_PASSTHRU_CMD_TYPE, SL_NVME_PASSTHRU, ctrlId, nvme.data(),
                             static_cast<std::uint32_t>(nvme.size()));

    std::vector<std::uint8_t> dcmdData(64, 0x5A);
    SLDcmdRequest dcmd{};
    dcmd.dataTransferlength = static_cast<std::uint32_t>(dcmdData.size());
    dcmd.opcode = 0x03010100;
    dcmd.direction = SL_DIR_WRITE;
    dcmd.pData = dcmdData.data();
    (void)sendTesslibCommand(SL_PASSTHRU_CMD_TYPE, SL_DCMD_PASSTHRU, ctrlId, &dcmd, sizeof dcmd);
    dcmd.dataTransferlength = 0;
    (void)sendTesslibCommand(SL_PASSTHRU_CMD_TYPE, SL_DCMD_PASSTHRU, ctrlId, &dcmd, sizeof dcmd);
    dcmd.dataTransferlength = 64;
    dcmd.pData = nullptr;
    (void)sendTesslibCommand(SL_PASSTHRU_CMD_TYPE, SL_DCMD_PASSTHRU, ctrlId, &dcmd, sizeof dcmd);

    // A controller the library does not know, and the library's version.
    std::vector<std::uint8_t> reply(SL_CTRL_INFO_SIZE);
    (void)sendTesslibCommand(SL_CTRL_CMD_TYPE, SL_GET_CTRL_INFO, 0x00FFFFFE, reply.data(),
                             SL_CTRL_INFO_SIZE);
    (void)sendTesslibCommand(SL_SYSTEM_CMD_TYPE, SL_GET_LIB_VERSION, 0, reply.data(),
                             SL_LIB_VERSION_SIZE);
}

} // namespace fuzz_tesslib_frames

CP_FUZZ_TARGET(tesslib_frames) {
    namespace F = fuzz_tesslib_frames;
    if (size < 1)
        return 0;
    cpfuzz::DebugLogShare debugLog(size);
    const F::LibraryLog libraryLog((data[0] & 0x08) != 0);
    cpfuzz::AnswerStream stream(data + 1, size - 1);
    cpfuzz::StreamDeviceIo driver(stream);
    const F::PortsPresent ports(stream, 1u + (data[0] >> 4), (data[0] & 0x04) != 0);
    const SLSleepFunction previousSleep = SLSetSleepFunction(&F::skipSleep);

    SLCtrlList list{};
    SLLibCommandBlock start{};
    start.cmdType = SL_SYSTEM_CMD_TYPE;
    start.cmd = SL_INIT_LIB;
    start.startFlags = static_cast<std::uint8_t>(data[0] & 0x03);
    start.dataSize = sizeof list;
    start.pData = &list;
    if (ProcessLibCommand(&start) == SL_SUCCESS) {
        SLCtrlList again{};
        (void)F::sendTesslibCommand(SL_SYSTEM_CMD_TYPE, SL_GET_CTRL_LIST, 0, &again, sizeof again);
        // The first controllers are enough: each answers the same commands.
        const std::uint32_t count = list.count < 3 ? list.count : 3;
        for (std::uint32_t i = 0; i < count && i < SL_MAX_CONTROLLERS; ++i)
            F::commandController(list.ctrlId[i]);
        if (count != 0)
            F::writesAndRefusals(list.ctrlId[0]);
    }
    (void)F::sendTesslibCommand(SL_SYSTEM_CMD_TYPE, SL_EXIT_LIB, 0, nullptr, 0);
    SLSetSleepFunction(previousSleep);
    return 0;
}

#ifdef CP_FUZZ_LIBFUZZER
// The library takes a zeroed buffer of 20 KiB for every port's inquiry data,
// and the answer stream one as large again: with the address sanitizer's
// default quarantine (256 MiB) each comes from pages never touched, and
// their faults were most of an input's time. A use after free of the last
// few inputs' buffers is still seen.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
#endif
