// The Tessaro client library's own transport: every IOCTL the library sends
// to the controller driver (the miniport frames of its DCMD, SCSI and NVMe
// commands, and the SCSI inquiry data of its controller discovery) is
// answered from the input through the device I/O seam, written over the
// start of the library's buffer as a driver writes it. The library is started
// (discovering controllers on every port), then each controller it found is
// sent each command the library answers, and the library is stopped.
// The input: one byte of start flags, then the answers (see answerStream.h).

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/answerStream.h"
#include "tesslib/SLOs.h"
#include "tesslib/tesslib.h"

namespace fuzz_tesslib_frames {

void skipSleep(std::uint32_t) {}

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

} // namespace fuzz_tesslib_frames

CP_FUZZ_TARGET(tesslib_frames) {
    namespace F = fuzz_tesslib_frames;
    if (size < 1)
        return 0;
    cpfuzz::DebugLogShare debugLog(size);
    cpfuzz::AnswerStream stream(data + 1, size - 1);
    cpfuzz::StreamDeviceIo driver(stream);
    const SLSleepFunction previousSleep = SLSetSleepFunction(&F::skipSleep);

    SLCtrlList list{};
    SLLibCommandBlock start{};
    start.cmdType = SL_SYSTEM_CMD_TYPE;
    start.cmd = SL_INIT_LIB;
    start.startFlags = data[0];
    start.dataSize = sizeof list;
    start.pData = &list;
    if (ProcessLibCommand(&start) == SL_SUCCESS) {
        SLCtrlList again{};
        (void)F::sendTesslibCommand(SL_SYSTEM_CMD_TYPE, SL_GET_CTRL_LIST, 0, &again, sizeof again);
        // The first controllers are enough: each answers the same commands.
        const std::uint32_t count = list.count < 3 ? list.count : 3;
        for (std::uint32_t i = 0; i < count && i < SL_MAX_CONTROLLERS; ++i)
            F::commandController(list.ctrlId[i]);
    }
    (void)F::sendTesslibCommand(SL_SYSTEM_CMD_TYPE, SL_EXIT_LIB, 0, nullptr, 0);
    SLSetSleepFunction(previousSleep);
    return 0;
}
