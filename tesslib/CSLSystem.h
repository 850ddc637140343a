#pragma once

// The process-wide registry of the controllers the library found, and the
// record of one controller.

#include "platform/DeviceIo.h"
#include "tesslib/SLOs.h"

#include <cstdint>

constexpr std::uint32_t SL_INVALID_CTRL_ID = 0xFFFFFFFFu;
constexpr std::uint32_t SL_LIB_PARAM_SIZE = 2569;
// Where the debug folder starts in the library parameters.
constexpr std::uint32_t SL_LIB_PARAM_DEBUG_DIR = 9;

struct CSLCtrl {
    std::uint32_t ctrlId = SL_INVALID_CTRL_ID; // SL_INVALID_CTRL_ID marks an empty slot
    std::uint32_t portNumber = 0;              // N of "\\.\scsiN:"
    std::uint32_t extSupport = 0;
    std::uint32_t supportExtLDAllowedOps = 0;
    platform::DeviceHandle handle = platform::kInvalidDeviceHandle;
    std::uint32_t driverLocation = 0; // bits 0-4 device, 5-7 function, 8-15 bus
    std::uint32_t pciTieBreak = 0;
    SLMutexHandle m_mutex = nullptr;
    SLMutexHandle oobMutex = nullptr; // out-of-band mode only; never created here
};

std::uint32_t CSLCtrl_GetCtrlId(const CSLCtrl* ctrl);
void CSLCtrl_SetCtrlId(CSLCtrl* ctrl, std::uint32_t id);
std::uint32_t CSLCtrl_GetPortNumber(const CSLCtrl* ctrl);
void CSLCtrl_SetPortNumber(CSLCtrl* ctrl, std::uint32_t port);
std::uint32_t CSLCtrl_GetExtSupport(const CSLCtrl* ctrl);
void CSLCtrl_SetExtSupport(CSLCtrl* ctrl, std::uint32_t flag);
std::uint32_t CSLCtrl_GetSupportExtLDAllowedOps(const CSLCtrl* ctrl);
void CSLCtrl_SetSupportExtLDAllowedOps(CSLCtrl* ctrl, std::uint32_t flag);
platform::DeviceHandle CSLCtrl_GetHandle(const CSLCtrl* ctrl);
void CSLCtrl_SetHandle(CSLCtrl* ctrl, platform::DeviceHandle handle);
std::uint32_t CSLCtrl_GetDriverLocation(const CSLCtrl* ctrl);
void CSLCtrl_SetDriverLocation(CSLCtrl* ctrl, std::uint32_t word);
std::uint32_t CSLCtrl_GetPciBus(const CSLCtrl* ctrl);
void CSLCtrl_SetPciBus(CSLCtrl* ctrl, std::uint32_t bus);
std::uint32_t CSLCtrl_GetPciDevice(const CSLCtrl* ctrl);
void CSLCtrl_SetPciDevice(CSLCtrl* ctrl, std::uint32_t device);
std::uint32_t CSLCtrl_GetPciFunction(const CSLCtrl* ctrl);
void CSLCtrl_SetPciFunction(CSLCtrl* ctrl, std::uint32_t function);
std::uint32_t CSLCtrl_GetPciTieBreak(const CSLCtrl* ctrl);
void CSLCtrl_SetPciTieBreak(CSLCtrl* ctrl, std::uint32_t word);
SLMutexHandle* CSLCtrl_GetMutex(CSLCtrl* ctrl);
// Marks the slot empty, closes the device handle and destroys the mutex.
void CSLCtrl_CleanUp(CSLCtrl* ctrl);

// Creates the registry mutex (library start).
std::uint32_t CSLSystem_Init();
// Adds a copy of the record unless one with the same id is present.
// False when the table is full or already holds the id: the caller keeps
// the record's handle and mutex then.
bool CSLSystem_AddCtrl(const CSLCtrl* ctrl);
CSLCtrl* CSLSystem_GetCtrl(std::uint32_t ctrlId);
CSLCtrl* CSLSystem_GetCtrlByPosition(std::uint32_t position);
void CSLSystem_RemoveCtrl(std::uint32_t ctrlId);
// Cleans up every record and destroys the registry mutex.
void CSLSystem_CleanUp();
void CSLSystem_SetLibParam(const std::uint8_t* params);
const std::uint8_t* CSLSystem_GetLibParam();
// The device handle of a controller; false when there is no such record.
bool CSLSystem_GetCtrlHandle(std::uint32_t ctrlId, platform::DeviceHandle& handle);
// The slot itself, occupied or not (discovery's sort; 0 to 63).
CSLCtrl* CSLSystem_GetSlot(std::uint32_t slot);

std::uint32_t CSLSystem_GetCount();
void CSLSystem_SetCount(std::uint32_t count);
std::uint32_t CSLSystem_GetInitialized();
void CSLSystem_SetInitialized(std::uint32_t flag);
std::uint8_t CSLSystem_GetOob();
void CSLSystem_SetOob(std::uint8_t flag);
const char* CSLSystem_GetLibPath();
void CSLSystem_SetLibPath(const char* path);
