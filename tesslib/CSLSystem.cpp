/*
 * Keeps the process-wide table of controller records behind one registry mutex, along with the
 * library's start flag, out-of-band flag, library path and parameter block. CSLSystem_Init must
 * create the mutex before the locking calls are used. CSLSystem_AddCtrl copies a record into the
 * next slot, the lookups find it by id, position or raw slot, and CSLSystem_RemoveCtrl and
 * CSLSystem_CleanUp release each record's handle and mutexes through CSLCtrl_CleanUp. A slot whose
 * ctrlId is SL_INVALID_CTRL_ID is empty, and m_count counts the occupied slots that the id
 * searches walk. The plain getters and setters take no lock.
 */
#include "tesslib/CSLSystem.h"

#include "tesslib/CSLDebug.h"

#include <cstring>

namespace {

// One static instance holds all registry state; every ctrls entry starts as an empty slot because
// CSLCtrl's default ctrlId is SL_INVALID_CTRL_ID.
struct CSLSystemRec {
    SLMutexHandle mutex = nullptr;
    std::uint8_t oob = 0;
    char libPath[SL_DEBUG_PATH_SIZE] = {};
    // Number of occupied slots: find and CSLSystem_CleanUp stop once they have seen this many, and
    // CSLSystem_AddCtrl writes the next record at this index.
    std::uint32_t m_count = 0;
    CSLCtrl ctrls[SL_MAX_CONTROLLERS];
    std::uint32_t initialized = 0;
    std::uint8_t libParam[SL_LIB_PARAM_SIZE] = {};
};

CSLSystemRec gSystem;

// Logs a failed lock with the caller's name. When this returns false, the callers that change the
// table go on without the lock, while the lookups give up and return null.
bool acquire(const char* function) {
    const std::uint32_t rval = SLAcquireMutex(&gSystem.mutex);
    if (rval != SL_SUCCESS) {
        SL_LOG(SL_LOG_ERROR, "%s: SLAcquireMutex Failed 0x%x", function, rval);
        return false;
    }
    SL_LOG(SL_LOG_DETAIL, "%s: CSLSystem mutex acquired", function);
    return true;
}

void release(const char* function) {
    const std::uint32_t rval = SLReleaseMutex(&gSystem.mutex);
    if (rval != SL_SUCCESS)
        SL_LOG(SL_LOG_ERROR, "%s: SLReleaseMutex Failed 0x%x", function, rval);
    else
        SL_LOG(SL_LOG_DETAIL, "%s: CSLSystem mutex released", function);
}

// The occupied slot with that id: the first m_count occupied slots are searched.
CSLCtrl* find(std::uint32_t ctrlId) {
    // Counting occupied slots lets the scan stop early: with m_count 2 and records in slots 0 and
    // 5, the loop ends after slot 5 and slots 6 onward are never read.
    std::uint32_t seen = 0;
    for (std::uint32_t i = 0; i < SL_MAX_CONTROLLERS && seen < gSystem.m_count; ++i) {
        CSLCtrl& c = gSystem.ctrls[i];
        if (c.ctrlId == SL_INVALID_CTRL_ID)
            continue;
        ++seen;
        if (c.ctrlId == ctrlId)
            return &c;
    }
    return nullptr;
}

} // namespace

std::uint32_t CSLCtrl_GetCtrlId(const CSLCtrl* ctrl) {
    return ctrl->ctrlId;
}
void CSLCtrl_SetCtrlId(CSLCtrl* ctrl, std::uint32_t id) {
    ctrl->ctrlId = id;
}
std::uint32_t CSLCtrl_GetPortNumber(const CSLCtrl* ctrl) {
    return ctrl->portNumber;
}
void CSLCtrl_SetPortNumber(CSLCtrl* ctrl, std::uint32_t port) {
    ctrl->portNumber = port;
}
std::uint32_t CSLCtrl_GetExtSupport(const CSLCtrl* ctrl) {
    return ctrl->extSupport;
}
void CSLCtrl_SetExtSupport(CSLCtrl* ctrl, std::uint32_t flag) {
    ctrl->extSupport = flag;
}
std::uint32_t CSLCtrl_GetSupportExtLDAllowedOps(const CSLCtrl* ctrl) {
    return ctrl->supportExtLDAllowedOps;
}
void CSLCtrl_SetSupportExtLDAllowedOps(CSLCtrl* ctrl, std::uint32_t flag) {
    ctrl->supportExtLDAllowedOps = flag;
}
platform::DeviceHandle CSLCtrl_GetHandle(const CSLCtrl* ctrl) {
    return ctrl->handle;
}
void CSLCtrl_SetHandle(CSLCtrl* ctrl, platform::DeviceHandle handle) {
    ctrl->handle = handle;
}
std::uint32_t CSLCtrl_GetDriverLocation(const CSLCtrl* ctrl) {
    return ctrl->driverLocation;
}
void CSLCtrl_SetDriverLocation(CSLCtrl* ctrl, std::uint32_t word) {
    ctrl->driverLocation = word;
}
// Bus is bits 8-15: a driverLocation of 0x1234 gives bus 0x12, device 0x14 from bits 0-4 and
// function 1 from bits 5-7.
std::uint32_t CSLCtrl_GetPciBus(const CSLCtrl* ctrl) {
    return (ctrl->driverLocation >> 8) & 0xFF;
}
void CSLCtrl_SetPciBus(CSLCtrl* ctrl, std::uint32_t bus) {
    // Only bits 8-15 change: a bus above 0xFF is cut to its low byte, and the bits above 15 are
    // kept.
    ctrl->driverLocation = (ctrl->driverLocation & ~0xFF00u) | ((bus & 0xFF) << 8);
}
std::uint32_t CSLCtrl_GetPciDevice(const CSLCtrl* ctrl) {
    return ctrl->driverLocation & 0x1F;
}
void CSLCtrl_SetPciDevice(CSLCtrl* ctrl, std::uint32_t device) {
    ctrl->driverLocation = (ctrl->driverLocation & ~0x1Fu) | (device & 0x1F);
}
std::uint32_t CSLCtrl_GetPciFunction(const CSLCtrl* ctrl) {
    return (ctrl->driverLocation >> 5) & 0x7;
}
void CSLCtrl_SetPciFunction(CSLCtrl* ctrl, std::uint32_t function) {
    ctrl->driverLocation = (ctrl->driverLocation & ~0xE0u) | ((function & 0x7) << 5);
}
std::uint32_t CSLCtrl_GetPciTieBreak(const CSLCtrl* ctrl) {
    return ctrl->pciTieBreak;
}
void CSLCtrl_SetPciTieBreak(CSLCtrl* ctrl, std::uint32_t word) {
    ctrl->pciTieBreak = word;
}
SLMutexHandle* CSLCtrl_GetMutex(CSLCtrl* ctrl) {
    return &ctrl->m_mutex;
}

// The id is cleared first so later searches treat the slot as empty. The out-of-band mutex is
// destroyed only while gSystem.oob is set.
void CSLCtrl_CleanUp(CSLCtrl* ctrl) {
    ctrl->ctrlId = SL_INVALID_CTRL_ID;
    SLCloseHandle(&ctrl->handle);
    std::uint32_t rval = SLDestroyMutex(&ctrl->m_mutex);
    if (rval != SL_SUCCESS)
        SL_LOG(SL_LOG_ERROR, "%s: SLDestroyMutex Failed (ctrl mutex) 0x%x", __func__, rval);
    if (gSystem.oob) {
        rval = SLDestroyMutex(&ctrl->oobMutex);
        if (rval != SL_SUCCESS)
            SL_LOG(SL_LOG_ERROR, "%s: SLDestroyMutex Failed (oobMutex) 0x%x", __func__, rval);
    }
}

std::uint32_t CSLSystem_Init() {
    // A start that failed before leaves its mutex behind.
    if (gSystem.mutex)
        SLDestroyMutex(&gSystem.mutex);
    // Returns SLInitMutex's result, so after a failure the registry has no mutex for the locking
    // calls.
    return SLInitMutex(&gSystem.mutex);
}

bool CSLSystem_AddCtrl(const CSLCtrl* ctrl) {
    const bool locked = acquire(__func__);
    bool present = false;
    // The duplicate check covers only the first m_count slots, the ones this function fills in
    // order.
    for (std::uint32_t i = 0; i < gSystem.m_count && i < SL_MAX_CONTROLLERS; ++i)
        if (gSystem.ctrls[i].ctrlId == ctrl->ctrlId)
            present = true;
    const bool taken = !present && gSystem.m_count < SL_MAX_CONTROLLERS;
    if (taken) {
        // Stores a copy; from then on, CSLCtrl_CleanUp on the table's record closes its handle and
        // destroys its mutex.
        gSystem.ctrls[gSystem.m_count] = *ctrl;
        ++gSystem.m_count;
    }
    if (locked)
        release(__func__);
    SL_LOG(SL_LOG_DETAIL, "%s: m_count = 0x%x", __func__, gSystem.m_count);
    return taken;
}

CSLCtrl* CSLSystem_GetCtrl(std::uint32_t ctrlId) {
    if (!acquire(__func__))
        return nullptr;
    // The returned pointer points into the static table and is handed back after the lock is
    // released.
    CSLCtrl* c = find(ctrlId);
    release(__func__);
    return c;
}

CSLCtrl* CSLSystem_GetCtrlByPosition(std::uint32_t position) {
    if (!acquire(__func__))
        return nullptr;
    const std::uint32_t count = gSystem.m_count;
    release(__func__);
    // Position indexes the table directly, unlike find, which skips empty slots. The count is read
    // under the lock but compared after the lock is released.
    if (position >= count || position >= SL_MAX_CONTROLLERS)
        return nullptr;
    return &gSystem.ctrls[position];
}

void CSLSystem_RemoveCtrl(std::uint32_t ctrlId) {
    const bool locked = acquire(__func__);
    // Only a registered id is cleaned up and counted down; an unknown id changes nothing.
    if (CSLCtrl* c = find(ctrlId)) {
        CSLCtrl_CleanUp(c);
        --gSystem.m_count;
    }
    if (locked)
        release(__func__);
}

void CSLSystem_CleanUp() {
    const bool locked = acquire(__func__);
    std::uint32_t seen = 0;
    // Walks the occupied slots the same way find does and cleans up each one; m_count itself is
    // not changed here.
    for (std::uint32_t i = 0; i < SL_MAX_CONTROLLERS && seen < gSystem.m_count; ++i) {
        if (gSystem.ctrls[i].ctrlId == SL_INVALID_CTRL_ID)
            continue;
        ++seen;
        CSLCtrl_CleanUp(&gSystem.ctrls[i]);
    }
    if (locked)
        release(__func__);
    // The registry mutex is destroyed after the release, so any later locking call needs
    // CSLSystem_Init first.
    const std::uint32_t rval = SLDestroyMutex(&gSystem.mutex);
    if (rval != SL_SUCCESS)
        SL_LOG(SL_LOG_ERROR, "%s: SLDestroyMutex Failed 0x%x", __func__, rval);
}

void CSLSystem_SetLibParam(const std::uint8_t* params) {
    // Locks without the logging helper, and the copy is made even when the lock fails; params must
    // hold SL_LIB_PARAM_SIZE (2569) bytes.
    const bool locked = SLAcquireMutex(&gSystem.mutex) == SL_SUCCESS;
    std::memcpy(gSystem.libParam, params, SL_LIB_PARAM_SIZE);
    if (locked)
        SLReleaseMutex(&gSystem.mutex);
}

const std::uint8_t* CSLSystem_GetLibParam() {
    return gSystem.libParam;
}

bool CSLSystem_GetCtrlHandle(std::uint32_t ctrlId, platform::DeviceHandle& handle) {
    // Goes through CSLSystem_GetCtrl, so it takes the registry lock and returns false both for an
    // unknown id and for a failed lock.
    CSLCtrl* c = CSLSystem_GetCtrl(ctrlId);
    if (!c)
        return false;
    handle = c->handle;
    return true;
}

CSLCtrl* CSLSystem_GetSlot(std::uint32_t slot) {
    // Returns any slot below SL_MAX_CONTROLLERS, occupied or not, without locking; a larger index
    // gives null.
    return slot < SL_MAX_CONTROLLERS ? &gSystem.ctrls[slot] : nullptr;
}

std::uint32_t CSLSystem_GetCount() {
    return gSystem.m_count;
}
void CSLSystem_SetCount(std::uint32_t count) {
    gSystem.m_count = count;
}
std::uint32_t CSLSystem_GetInitialized() {
    return gSystem.initialized;
}
void CSLSystem_SetInitialized(std::uint32_t flag) {
    gSystem.initialized = flag;
}
std::uint8_t CSLSystem_GetOob() {
    return gSystem.oob;
}
void CSLSystem_SetOob(std::uint8_t flag) {
    gSystem.oob = flag;
}
const char* CSLSystem_GetLibPath() {
    return gSystem.libPath;
}
void CSLSystem_SetLibPath(const char* path) {
    // Keeps at most sizeof libPath - 1 characters and always ends the text with a NUL.
    std::strncpy(gSystem.libPath, path, sizeof gSystem.libPath - 1);
    gSystem.libPath[sizeof gSystem.libPath - 1] = 0;
}
