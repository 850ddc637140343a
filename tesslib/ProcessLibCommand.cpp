/*
 * Routes each library command block through one entry point. ProcessLibCommand passes it through
 * the command gate, checks that the library has started and that the named controller is
 * registered, and locks that controller's mutex. It then runs the handler that handlerOf picks, or
 * the start or exit code. CommandGate lets start and exit run alone while all other commands share
 * it, and GatePass holds one call's place in the gate for the length of that call. The controller
 * mutex taken for a command is released on the way out.
 */
#include "tesslib/tesslib.h"

#include "tesslib/CSLDebug.h"
#include "tesslib/CSLSystem.h"
#include "tesslib/SLCommands.h"
#include "tesslib/SLOs.h"
#include "tesslib/TfiIoctl.h"

#include <condition_variable>
#include <mutex>

namespace {

// Command types above this are refused with SL_ERR_INVALID_CMD after the controller lock is taken.
constexpr std::uint8_t kLastCmdType = SL_ENCL_CMD_TYPE;
// Event commands of this type with a nonzero cmd need no registered controller and take no
// controller mutex; with cmd 0 they are treated like controller commands.
constexpr std::uint8_t kEventCmdType = 9;

// Byte 16 of the block, where some drive commands take a second parameter.
constexpr std::size_t kBlockByte16 = 16 - offsetof(SLLibCommandBlock, cmdParam);

// Indexed by cmdType once it has passed the kLastCmdType check; each text is a printf format
// taking the function name and the cmd.
const char* const kDefaultHit[] = {
    "%s: SL_SYSTEM_CMD_TYPE: default hit!! cmd 0x%x",
    "%s: SL_CTRL_CMD_TYPE: default hit!! cmd 0x%x",
    "%s: SL_PD_CMD_TYPE: default hit!! cmd 0x%x",
    "%s: SL_LD_CMD_TYPE: default hit!! cmd 0x%x",
    "%s: SL_CONFIG_CMD_TYPE: default hit!! cmd 0x%x",
    "%s: SL_BBU_CMD_TYPE: default hit!! cmd 0x%x",
    "%s: SL_PASSTHRU_CMD_TYPE: default hit!! cmd 0x%x",
    "%s: SL_EVENT_CMD_TYPE: default hit!! cmd 0x%x",
    "%s: SL_ENCL_CMD_TYPE: default hit!! cmd 0x%x",
};

using Handler = std::uint32_t (*)(SLLibCommandBlock*);

std::uint32_t initLib(SLLibCommandBlock* block) {
    // The start command carries the controller list, which start fills.
    if (!block->pData)
        return SL_ERR_NULL_DATA_PTR;
    if (block->dataSize < sizeof(SLCtrlList))
        return SL_ERR_INVALID_DATA_SIZE;
    return InitLib(static_cast<SLCtrlList*>(block->pData));
}

// The handler of a command this library answers, or null. Commands of the
// wider command set that this system never sends have none.
Handler handlerOf(const SLLibCommandBlock* block) {
    // Any type and cmd pair not listed gives null, so a new command needs a case here as well as
    // its handler.
    switch (block->cmdType) {
    case SL_SYSTEM_CMD_TYPE:
        switch (block->cmd) {
        case SL_INIT_LIB:
            return &initLib;
        case SL_GET_CTRL_LIST:
            return &GetCtrlList;
        case SL_GET_LIB_VERSION:
            return &GetLibVersion;
        }
        return nullptr;
    case SL_CTRL_CMD_TYPE:
        switch (block->cmd) {
        case SL_GET_CTRL_INFO:
            return &GetCtrlInfo;
        case SL_GET_PD_LIST:
            return &GetPDList;
        case SL_GET_PCI_INFO:
            return &GetPCIInfo;
        case SL_GET_LD_LIST:
            return &GetLDList;
        case SL_GET_DRIVER_INFO:
            return &GetDriverInfo;
        }
        return nullptr;
    case SL_PD_CMD_TYPE:
        return block->cmd == SL_GET_PD_INFO ? &GetPDInfoFunc : nullptr;
    case SL_LD_CMD_TYPE:
        return block->cmd == SL_GET_LD_INFO ? &GetLDInfo : nullptr;
    case SL_BBU_CMD_TYPE:
        return block->cmd == SL_GET_BBU_STATUS ? &GetBBUStatus : nullptr;
    case SL_PASSTHRU_CMD_TYPE:
        switch (block->cmd) {
        case SL_SCSI_PASSTHRU:
            return &DcdbPassthru;
        case SL_DCMD_PASSTHRU:
            return &DcmdPassthru;
        case SL_NVME_PASSTHRU:
            return &NvmePassthru;
        }
        return nullptr;
    default:
        return nullptr;
    }
}

// Start and exit make and destroy what every other command works with: the
// registry's and the controllers' mutexes, the device handles, the debug
// log's mutex and stream. Each of them therefore runs alone, once the
// commands under way have finished; a command that arrives while one waits
// or runs waits for it, and after an exit is refused as before any start.
// All other commands run side by side.
class CommandGate {
public:
    // aloneWaiting is raised before the wait, so shared commands that arrive later queue behind a
    // waiting start or exit and cannot keep it out indefinitely. A second start or exit waits
    // until aloneRunning clears.
    void enter(bool alone) {
        std::unique_lock<std::mutex> g(lock);
        if (alone) {
            ++aloneWaiting;
            changed.wait(g, [&] { return !aloneRunning && running == 0; });
            --aloneWaiting;
            aloneRunning = true;
        } else {
            changed.wait(g, [&] { return !aloneRunning && aloneWaiting == 0; });
            ++running;
        }
    }
    void leave(bool alone) {
        std::lock_guard<std::mutex> g(lock);
        if (alone)
            aloneRunning = false;
        else
            --running;
        // notify_all wakes both kinds of waiter, since each one rechecks its own condition.
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::uint32_t running = 0;
    std::uint32_t aloneWaiting = 0;
    bool aloneRunning = false;
};

// A function-local static is built on first use, and C++ runs that construction once even when
// several threads reach it at the same time.
CommandGate& commandGate() {
    static CommandGate gate;
    return gate;
}

class GatePass {
public:
    // Enters in the constructor and leaves in the destructor, so every return of ProcessLibCommand
    // after this point leaves the gate; copying is deleted so that leave runs exactly once for
    // each enter.
    explicit GatePass(bool alone) : alone(alone) { commandGate().enter(alone); }
    ~GatePass() { commandGate().leave(alone); }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;

private:
    bool alone;
};

bool acceptedBeforeStart(const SLLibCommandBlock* block) {
    // Before start, only these commands pass: start itself, the version query, any command
    // numbered 5 of any type, and every event-type command.
    return (block->cmdType == SL_SYSTEM_CMD_TYPE &&
            (block->cmd == SL_INIT_LIB || block->cmd == SL_GET_LIB_VERSION)) ||
           block->cmd == 5 || block->cmdType == kEventCmdType;
}

} // namespace

std::uint32_t ValidateInput(SLLibCommandBlock* block) {
    // System commands and event commands with a nonzero cmd name no controller; every other
    // command must name a registered one.
    if (block->cmdType == SL_SYSTEM_CMD_TYPE ||
        (block->cmdType == kEventCmdType && block->cmd != 0))
        return SL_SUCCESS;
    if (!CSLSystem_GetCtrl(block->ctrlId))
        return SL_ERR_INVALID_CTRL;
    SL_LOG(SL_LOG_DETAIL, "%s: Controller Found [ctrlId] 0x%x", __func__, block->ctrlId);
    return SL_SUCCESS;
}

std::uint32_t ProcessLibCommand(SLLibCommandBlock* block) {
    // A null block is refused before the gate and never enters it.
    if (!block)
        return SL_ERR_INVALID_PARAMETER;
    const bool alone = block->cmdType == SL_SYSTEM_CMD_TYPE &&
                       (block->cmd == SL_INIT_LIB || block->cmd == SL_EXIT_LIB);
    // The gate is entered before the start flag is read, so a command waiting behind start or exit
    // sees the flag as that call left it.
    GatePass pass(alone);
    if (!CSLSystem_GetInitialized() && !acceptedBeforeStart(block))
        return SL_ERR_LIB_NOT_INITIALIZED;
    if (CSLSystem_GetInitialized())
        SL_LOG(SL_LOG_TRACE, "%s: Entry cmdType = 0x%X, cmd = 0x%X", __func__, block->cmdType,
               block->cmd);

    std::uint32_t rval = ValidateInput(block);
    if (rval != SL_SUCCESS)
        return rval;

    SLMutexHandle* mutex = nullptr;
    // Same condition as ValidateInput's lookup: only the commands that had to name a registered
    // controller lock its mutex, and they hold it for the whole handler run.
    if (block->cmdType != SL_SYSTEM_CMD_TYPE &&
        (block->cmdType != kEventCmdType || block->cmd == 0)) {
        CSLCtrl* ctrl = CSLSystem_GetCtrl(block->ctrlId);
        // A second lookup that finds no record is reported as not started rather than as an
        // invalid controller.
        if (!ctrl)
            return SL_ERR_LIB_NOT_INITIALIZED;
        SL_LOG(SL_LOG_DETAIL, "%s: Trying to acquire ctrl 0x%x mutex", __func__, block->ctrlId);
        mutex = CSLCtrl_GetMutex(ctrl);
        rval = SLAcquireMutex(mutex);
        if (rval != SL_SUCCESS) {
            SL_LOG(SL_LOG_ERROR, "%s: [CSLCtrl_GetMutex] SLAcquireMutex Failed 0x%x", __func__,
                   rval);
            return rval;
        }
        SL_LOG(SL_LOG_DETAIL, "%s: ctrl 0x%x mutex acquired", __func__, block->ctrlId);
    }

    // This check comes after the lock is taken, so the mutex is released before the refusal.
    if (block->cmdType > kLastCmdType) {
        if (mutex)
            SLReleaseMutex(mutex);
        return SL_ERR_INVALID_CMD;
    }

    if (block->cmdType == SL_SYSTEM_CMD_TYPE && block->cmd == SL_INIT_LIB)
        SLSetExtSupport(block->startFlags);
    // For PD commands 1 and 2, byte 16 of the block is set to 24 for cmd 1 and 16 for cmd 2,
    // replacing whatever the caller put there.
    if (block->cmdType == SL_PD_CMD_TYPE && (block->cmd == 1 || block->cmd == 2))
        block->cmdParam[kBlockByte16] = block->cmd == 1 ? 24 : 16;
    // Exit has no entry in handlerOf; it runs here, alone in the gate, with no controller mutex
    // held because it is a system command.
    if (block->cmdType == SL_SYSTEM_CMD_TYPE && block->cmd == SL_EXIT_LIB)
        return ExitLib();

    const Handler handler = handlerOf(block);
    if (!handler) {
        SL_LOG(SL_LOG_ERROR, kDefaultHit[block->cmdType], __func__, block->cmd);
        // System commands hold no controller mutex, so they return without a release.
        if (block->cmdType == SL_SYSTEM_CMD_TYPE)
            return SL_ERR_INVALID_CMD;
        rval = SLReleaseMutex(mutex);
        // A failed release is returned in place of SL_ERR_INVALID_CMD.
        if (rval != SL_SUCCESS) {
            SL_LOG(SL_LOG_ERROR, "%s: SLReleaseMutex Failed 0x%x", __func__, rval);
            return rval;
        }
        SL_LOG(SL_LOG_TRACE, "%s: Exit retVal 0x%x", __func__, SL_ERR_INVALID_CMD);
        return SL_ERR_INVALID_CMD;
    }

    // The handler's result is returned as it is; the result of the following release is not
    // checked.
    rval = handler(block);
    if (mutex)
        SLReleaseMutex(mutex);
    SL_LOG(SL_LOG_TRACE, "%s: Exit: cmdType = 0x%X, cmd = 0x%X, retVal = 0x%X", __func__,
           block->cmdType, block->cmd, rval);
    return rval;
}
