#pragma once

// The handlers behind ProcessLibCommand: library start, discovery and exit,
// and the query and pass-through commands. Each returns a library status.

#include "tesslib/tesslib.h"

#include <cstdint>

// Offsets of the controller information that the library reads.
constexpr std::uint32_t SL_CI_COMPONENT_COUNT = 180;
constexpr std::uint32_t SL_CI_COMPONENTS = 184;
constexpr std::uint32_t SL_CI_COMPONENT_SIZE = 72;
constexpr std::uint32_t SL_CI_ENCL_ENUM_WORD = 1504;      // bit 21
constexpr std::uint32_t SL_CI_LD_ALLOWED_OPS_WORD = 1508; // bit 25
constexpr std::uint32_t SL_CI_EXT_SUPPORT_WORD = 2024;    // bit 5
constexpr std::uint32_t SL_CI_DEFAULTS_FLAG = 1928;
// Offset of the tie-break word of the PCI information.
constexpr std::uint32_t SL_PCI_TIE_BREAK = 80;

// Library start, discovery and exit.
std::uint32_t InitLib(SLCtrlList* list);
std::uint32_t OSSpecificInitialize();
std::uint32_t DiscoverCtrl(SLCtrlList* list, std::uint32_t kind);
std::uint32_t GetDriverCtrlId(std::uint32_t ctrlId, std::uint32_t* location);
// The controller kind of a port: 0 hardware RAID, 1 software RAID, -1 none.
std::uint32_t GetInquiryData(std::uint32_t ctrlId, int* kind);
std::uint32_t SortCtrlListBasedOnBDF(SLCtrlList* list);
std::uint32_t FillCtrlList(SLCtrlList* list);
void PrintVersions();
std::uint32_t GetCtrlList(SLLibCommandBlock* block);
std::uint32_t GetLibVersion(SLLibCommandBlock* block);
std::uint32_t ExitLib();
// The controller check of the dispatcher.
std::uint32_t ValidateInput(SLLibCommandBlock* block);

// Requests also used by start.
std::uint32_t GetCtrlInfoFunc(std::uint32_t ctrlId, std::uint8_t* info);
std::uint32_t GetPCIInfoFunc(std::uint32_t ctrlId, std::uint8_t* info);
std::uint32_t GetDriverInfoFunc(std::uint32_t ctrlId, std::uint8_t* info, std::uint32_t size);

// Command handlers.
std::uint32_t GetCtrlInfo(SLLibCommandBlock* block);
std::uint32_t GetPDList(SLLibCommandBlock* block);
std::uint32_t GetPCIInfo(SLLibCommandBlock* block);
std::uint32_t GetLDList(SLLibCommandBlock* block);
std::uint32_t GetDriverInfo(SLLibCommandBlock* block);
std::uint32_t GetPDInfoFunc(SLLibCommandBlock* block);
std::uint32_t GetLDInfo(SLLibCommandBlock* block);
std::uint32_t GetBBUStatus(SLLibCommandBlock* block);
std::uint32_t DcdbPassthru(SLLibCommandBlock* block);
std::uint32_t DcmdPassthru(SLLibCommandBlock* block);
std::uint32_t NvmePassthru(SLLibCommandBlock* block);
