/*
 * Starts, stops and serves the library on top of the controller registry (CSLSystem) and the
 * driver request senders. InitLib sets up debugging, a mutex, the registry and COM, then runs
 * DiscoverCtrl twice, first for hardware RAID and then for software RAID. Each pass opens the
 * numbered SCSI ports and registers each port that answers a driver id request and whose inquiry
 * data shows the wanted kind. It then sorts the new registry slots by PCI bus, device and function
 * into the caller's list. Command handlers check a block's size and pointer and send a read
 * request, built by readRequest, through SendDCMD or a pass-through sender. ExitLib tears down the
 * registry and COM and clears the started flag, so the next InitLib discovers again.
 */
#include "tesslib/SLCommands.h"

#include "os_dep_windows/threads/commonThread.h"
#include "platform/Com.h"
#include "platform/DeviceIo.h"
#include "tesslib/CSLDebug.h"
#include "tesslib/CSLSystem.h"
#include "tesslib/SLOs.h"
#include "tesslib/TfiIoctl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Discovery tries the ports scsi0: through scsi31:.
constexpr std::uint32_t kPorts = 32;
// An open that fails with this error ends the whole discovery pass instead of skipping the port.
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kIoctlScsiGetInquiryData = 0x4100C;
// Reply buffer of the inquiry ioctl; the walk never reads past the byte count the driver returns,
// clamped to this size.
constexpr std::uint32_t kInquiryBufferSize = 20480;
constexpr std::uint32_t kCtrlListSize = sizeof(SLCtrlList);

// The kinds GetInquiryData reports and DiscoverCtrl asks for; -1 stands for no match.
constexpr int kKindHardwareRaid = 0;
constexpr int kKindSoftwareRaid = 1;

// The library version, seven NUL-padded four-byte texts.
constexpr char kVersion[7][4] = {"02.", "04", "01.", "01", "00.", "00", "00"};

// The event-registration mutex; this system registers no events.
SLMutexHandle gAenRegMutex = nullptr;

// Reads a host-order word through memcpy, so offsets into reply buffers need no alignment.
std::uint32_t get32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Writes in host order through memcpy, so any byte offset is allowed.
void put32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}

void put16(std::uint8_t* p, std::uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}

// Every other field, mailbox included, starts zeroed; callers that need an argument fill the
// mailbox afterwards.
SLDcmdRequest readRequest(std::uint32_t opcode, std::uint32_t length, void* data,
                          std::uint32_t controlCode = 0) {
    SLDcmdRequest r{};
    r.dataTransferlength = length;
    r.opcode = opcode;
    r.controlCode = controlCode;
    r.direction = SL_DIR_READ;
    r.pData = data;
    return r;
}

// A text of a reply field: at most `size` bytes, ended early by a NUL.
std::string fieldText(const std::uint8_t* field, std::size_t size) {
    const auto* p = reinterpret_cast<const char*>(field);
    // Example: an 8-byte field holding "ABC", a NUL and four more bytes gives "ABC"; a field with
    // no NUL gives all 8 bytes.
    return std::string(p, std::find(p, p + size, '\0'));
}

// Bus, device and function are shifted left 48, 40 and 32 bits above the tie-break word, so one
// compare orders by bus first; bus 2 device 0 sorts after bus 1 device 31.
std::uint64_t sortKey(const CSLCtrl* c) {
    return (static_cast<std::uint64_t>(CSLCtrl_GetPciBus(c)) << 48) |
           (static_cast<std::uint64_t>(CSLCtrl_GetPciDevice(c)) << 40) |
           (static_cast<std::uint64_t>(CSLCtrl_GetPciFunction(c)) << 32) |
           CSLCtrl_GetPciTieBreak(c);
}

} // namespace

// ---- requests ---------------------------------------------------------------------

std::uint32_t GetCtrlInfoFunc(std::uint32_t ctrlId, std::uint8_t* info) {
    // info must hold SL_CTRL_INFO_SIZE bytes.
    SLDcmdRequest r = readRequest(TFI_OPCODE_CTRL_INFO, SL_CTRL_INFO_SIZE, info);
    const std::uint32_t status = SendDCMD(ctrlId, &r);
    // Only a successful reply whose flag byte is zero gets the fixed words at offsets 1888 to 1927
    // and the flag set to 0x10; a failed reply is returned untouched.
    if (status == SL_SUCCESS && info[SL_CI_DEFAULTS_FLAG] == 0) {
        put32(info + 1888, 0x00220201);
        put16(info + 1892, 0x0203);
        put32(info + 1896, 0x01040203);
        put32(info + 1900, 0x10061006);
        put32(info + 1920, 0x00550100);
        put32(info + 1924, 0x02000055);
        info[SL_CI_DEFAULTS_FLAG] = 0x10;
    }
    return status;
}

std::uint32_t GetPCIInfoFunc(std::uint32_t ctrlId, std::uint8_t* info) {
    // Reads SL_PCI_INFO_SIZE bytes under the driver info control code.
    SLDcmdRequest r =
        readRequest(TFI_OPCODE_PCI_INFO, SL_PCI_INFO_SIZE, info, TFI_DRIVER_INFO_CODE);
    return SendDCMD(ctrlId, &r);
}

std::uint32_t GetDriverInfoFunc(std::uint32_t ctrlId, std::uint8_t* info, std::uint32_t size) {
    // The driver may fill up to size bytes, so info must hold that many.
    SLDcmdRequest r = readRequest(TFI_OPCODE_DRIVER_VERSION, size, info, TFI_DRIVER_INFO_CODE);
    return SendDCMD(ctrlId, &r);
}

std::uint32_t GetDriverCtrlId(std::uint32_t ctrlId, std::uint32_t* location) {
    // Reads one word into location; DiscoverCtrl drops the port when this request fails.
    SLDcmdRequest r =
        readRequest(TFI_OPCODE_DRIVER_CTRL_ID, sizeof *location, location, TFI_DRIVER_CTRL_CODE);
    return SendDCMD(ctrlId, &r);
}

// ---- start, discovery, exit -------------------------------------------------------

std::uint32_t GetInquiryData(std::uint32_t ctrlId, int* kind) {
    *kind = -1;
    platform::DeviceHandle handle = platform::kInvalidDeviceHandle;
    // The ioctl goes to the handle registered for this id, so the controller must already be in
    // the registry.
    if (!CSLSystem_GetCtrlHandle(ctrlId, handle)) {
        SL_LOG(SL_LOG_ERROR, "%s: Invalid controller handle, hCtrl null, return 0x%x", __func__,
               SL_ERR_INVALID_CTRL);
        return SL_ERR_INVALID_CTRL;
    }
    // Zeroed, so a short reply still leaves defined bytes.
    auto* reply = static_cast<std::uint8_t*>(SLAllocZeroed(kInquiryBufferSize));
    if (!reply) {
        SL_LOG(SL_LOG_ERROR, "%s: [AdapterInfo] Error in allocating memory", __func__);
        return SL_ERR_MEMORY_ALLOC_FAILED;
    }
    std::uint32_t returned = 0, error = 0;
    std::uint32_t status = SL_SUCCESS;
    if (!platform::deviceIoControl(handle, kIoctlScsiGetInquiryData, nullptr, 0, reply,
                                   kInquiryBufferSize, returned, error)) {
        SL_LOG(SL_LOG_ERROR, "%s: Error in IOCTL_SCSI_GET_INQUIRY_DATA", __func__);
        status = SL_ERR_IOCTL_FAILED;
    } else {
        // The reply is the driver's: every offset is checked against the
        // bytes it returned, and the walk stops at the first that does not fit.
        returned = std::min(returned, kInquiryBufferSize);
        // Layout walked: byte 0 holds the bus count, and bus b has an 8-byte entry at 4 + 8b. That
        // entry's first byte is its unit count and bytes 4 to 7 give the offset of its first unit.
        // Each unit needs 12 bytes: path in byte 0, target in byte 1, next unit's offset in bytes
        // 8 to 11.
        const std::uint32_t buses = returned >= 1 ? reply[0] : 0;
        bool inside = true;
        for (std::uint32_t b = 0; b < buses && inside; ++b) {
            const std::uint32_t busEntry = 4 + 8 * b;
            // Example: with 30 returned bytes, the entry of bus 3 at offset 28 would end at 36, so
            // the walk stops there.
            if (busEntry + 8 > returned)
                break;
            const std::uint32_t units = reply[busEntry];
            std::uint32_t offset = get32(reply + busEntry + 4);
            for (std::uint32_t u = 0; u < units; ++u) {
                // The first test keeps the subtraction from wrapping. Example: returned 100 and
                // offset 92 leave 8 bytes, too few, so both loops end.
                if (offset > returned || returned - offset < 12) {
                    inside = false;
                    break;
                }
                const std::uint8_t path = reply[offset];
                const std::uint8_t target = reply[offset + 1];
                // Each matching unit overwrites kind, so the last match decides; with no match the
                // status is still success and kind stays -1.
                if (path == 1 && (target == 0x40 || target == 0xFE))
                    *kind = kKindHardwareRaid;
                else if (path == 3 && target == 3)
                    *kind = kKindSoftwareRaid;
                offset = get32(reply + offset + 8);
            }
        }
    }
    SLFree(reply);
    return status;
}

std::uint32_t SortCtrlListBasedOnBDF(SLCtrlList* list) {
    SL_LOG(SL_LOG_TRACE, "%s: Entry", __func__);
    // Slots from list->count up are the ones this pass added; controllers of earlier passes keep
    // their places and ids.
    const std::uint32_t first = list->count;
    const std::uint32_t last = std::min(CSLSystem_GetCount(), SL_MAX_CONTROLLERS);
    // Fewer than two new slots need no sorting.
    if (last > first && last - first > 1) {
        // Exchange sort over slot contents: whole CSLCtrl records are swapped, so each id moves
        // with its controller. Pairs that include an empty slot are not compared.
        for (std::uint32_t i = first; i < last; ++i) {
            for (std::uint32_t j = i + 1; j < last; ++j) {
                CSLCtrl* a = CSLSystem_GetSlot(i);
                CSLCtrl* b = CSLSystem_GetSlot(j);
                if (a->ctrlId == SL_INVALID_CTRL_ID || b->ctrlId == SL_INVALID_CTRL_ID)
                    continue;
                if (sortKey(a) > sortKey(b))
                    std::swap(*a, *b);
            }
        }
    }
    for (std::uint32_t i = first; i < last; ++i) {
        const CSLCtrl* c = CSLSystem_GetSlot(i);
        // Only the low 24 bits of an id go into the list.
        list->ctrlId[i] = c->ctrlId & 0x00FFFFFF;
        SL_LOG(SL_LOG_DETAIL, "%s: Ctrl id = 0x%x, bus = 0x%x, device = 0x%x, function = 0x%x",
               __func__, c->ctrlId, CSLCtrl_GetPciBus(c), CSLCtrl_GetPciDevice(c),
               CSLCtrl_GetPciFunction(c));
    }
    // The registry's full count, which the next DiscoverCtrl pass takes as its first id.
    list->count = static_cast<std::uint16_t>(CSLSystem_GetCount());
    SL_LOG(SL_LOG_TRACE, "%s: Exit: [pCtrlList->count] %d", __func__, list->count);
    return SL_SUCCESS;
}

std::uint32_t FillCtrlList(SLCtrlList* list) {
    // Cleared first, so entries past count read zero.
    std::memset(list, 0, sizeof *list);
    const std::uint32_t count = std::min(CSLSystem_GetCount(), SL_MAX_CONTROLLERS);
    list->count = static_cast<std::uint16_t>(count);
    SL_LOG(SL_LOG_DETAIL, "%s: total %d controllers", __func__, static_cast<int>(count));
    std::uint32_t n = 0;
    // Empty slots are skipped and the valid ids packed from index 0; the loop ends once count ids
    // are placed or every slot is seen.
    for (std::uint32_t i = 0; i < SL_MAX_CONTROLLERS && n < count; ++i) {
        const CSLCtrl* c = CSLSystem_GetSlot(i);
        if (c->ctrlId == SL_INVALID_CTRL_ID)
            continue;
        list->ctrlId[n] = c->ctrlId & 0x00FFFFFF;
        SL_LOG(SL_LOG_DETAIL, "%s: pCtrlList->ctrlId[0x%x] = 0x%x, cl.ctrlId = 0x%x", __func__, n,
               list->ctrlId[n], c->ctrlId);
        ++n;
    }
    return SL_SUCCESS;
}

std::uint32_t DiscoverCtrl(SLCtrlList* list, std::uint32_t kind) {
    SL_LOG(SL_LOG_TRACE, "%s: Entry. pCtrlList->count", __func__);
    // New ids start after the controllers already listed, so the software pass numbers after the
    // hardware pass.
    std::uint32_t nextId = list->count;
    for (std::uint32_t port = 0; port < kPorts; ++port) {
        char path[32];
        // Builds the device path \\.\scsiN: for port N.
        std::snprintf(path, sizeof path, "\\\\.\\scsi%u:", port);
        std::uint32_t error = 0;
        const platform::DeviceHandle handle =
            platform::createFileA(path, platform::kGenericRead | platform::kGenericWrite, 0,
                                  platform::kOpenExisting, 0, error);
        // Opened for read and write with no sharing, existing devices only.
        if (handle == platform::kInvalidDeviceHandle) {
            if (error == kErrorAccessDenied) {
                // The controllers this pass took stay listed under their
                // ids, so that the next pass numbers after them.
                SortCtrlListBasedOnBDF(list);
                return SL_ERR_ACCESS_DENIED;
            }
            // Any other open failure means no usable port here; the next one is tried.
            continue;
        }
        CSLCtrl ctrl;
        // This id is kept only if the port passes every check below; otherwise nextId is reused
        // for the next port.
        CSLCtrl_SetCtrlId(&ctrl, nextId);
        CSLCtrl_SetPortNumber(&ctrl, port);
        CSLCtrl_SetHandle(&ctrl, handle);
        std::uint32_t rval = SLInitMutex(CSLCtrl_GetMutex(&ctrl));
        if (rval != SL_SUCCESS) {
            SL_LOG(SL_LOG_ERROR, "%s: [ctrl.m_mutex] SLInitMutex failed", __func__);
            // The handle is closed here because the controller never reached the registry.
            SLCloseHandle(&ctrl.handle);
            return rval;
        }
        if (!CSLSystem_AddCtrl(&ctrl)) {
            SL_LOG(SL_LOG_ERROR, "%s: controller id 0x%x not taken for scsi port %d", __func__,
                   nextId, static_cast<int>(port));
            CSLCtrl_CleanUp(&ctrl);
            continue;
        }

        // The queries below address the controller by id, which is why they follow AddCtrl.
        std::uint32_t location = 0;
        rval = GetDriverCtrlId(nextId, &location);
        if (rval != SL_SUCCESS) {
            CSLSystem_RemoveCtrl(nextId);
            SL_LOG(SL_LOG_ERROR, "%s: GetDriverCtrlId failed for scsi port %d. rval 0x%x", __func__,
                   static_cast<int>(port), rval);
            continue;
        }
        SL_LOG(SL_LOG_DETAIL, "%s: GetDriverCtrlId succeeded for scsi port 0x%x", __func__, port);

        // The status is not checked: a failure leaves portKind at -1, which matches neither kind
        // and drops the port.
        int portKind = -1;
        GetInquiryData(nextId, &portKind);
        if (portKind != static_cast<int>(kind)) {
            CSLSystem_RemoveCtrl(nextId);
            SL_LOG(SL_LOG_DETAIL, "%s: GetInquiryData failed for scsi port 0x%x", __func__, port);
            continue;
        }
        SL_LOG(SL_LOG_DETAIL, "%s: GetInquiryData succeeded for scsi port 0x%x", __func__, port);
        // Only here does nextId advance, so dropped ports leave no gaps in the ids.
        const std::uint32_t id = nextId++;
        CSLCtrl* added = CSLSystem_GetCtrl(id);
        if (!added)
            continue;
        CSLCtrl_SetDriverLocation(added, location);

        auto* info = static_cast<std::uint8_t*>(SLAllocZeroed(SL_CTRL_INFO_SIZE));
        // A failed controller information read keeps the controller listed, but its support flags
        // and tie-break are not set here.
        rval = info ? GetCtrlInfoFunc(id, info) : SL_ERR_MEMORY_ALLOC_FAILED;
        if (rval != SL_SUCCESS) {
            SL_LOG(SL_LOG_DETAIL,
                   "%s: AddCtrl verification - GetCtrlInfo failed for scsi port %d. retVal 0x%x",
                   __func__, static_cast<int>(port), rval);
        } else {
            CSLCtrl_SetExtSupport(added, (get32(info + SL_CI_EXT_SUPPORT_WORD) >> 5) & 1);
            SL_LOG(SL_LOG_DETAIL,
                   "%s: AddCtrl verification - GetCtrlInfo succeeded for scsi port 0x%x", __func__,
                   port);
            CSLCtrl_SetSupportExtLDAllowedOps(added,
                                              (get32(info + SL_CI_LD_ALLOWED_OPS_WORD) >> 25) & 1);
            SL_LOG(SL_LOG_DETAIL, "%s:  supportExtLDAllowedOps = %d", __func__,
                   static_cast<int>(CSLCtrl_GetSupportExtLDAllowedOps(added)));
            // The tie-break word becomes the low part of sortKey.
            std::uint8_t pci[SL_PCI_INFO_SIZE] = {};
            if (GetPCIInfoFunc(id, pci) == SL_SUCCESS)
                CSLCtrl_SetPciTieBreak(added, get32(pci + SL_PCI_TIE_BREAK));
        }
        SLFree(info);
    }
    // Sorting also writes this pass's ids into the list and updates its count.
    SortCtrlListBasedOnBDF(list);
    SL_LOG(SL_LOG_TRACE, "%s: Exit. cmdStatus 0x%x", __func__, SL_SUCCESS);
    return SL_SUCCESS;
}

std::uint32_t OSSpecificInitialize() {
    SL_LOG(SL_LOG_TRACE, "%s: Entry. mode: %s, thread: %lu", __func__, "COINIT_MULTITHREADED",
           static_cast<unsigned long>(CommonThread::getCurrentThreadId()));
    // COM already started on this thread counts as success.
    std::int32_t hr = platform::comInitializeEx();
    if (hr != platform::kComOk && hr != platform::kComAlreadyStarted) {
        SL_LOG(SL_LOG_ERROR, "%s: CoInitializeEx returned: 0x%x, GetLastError() 0x%x", __func__,
               static_cast<std::uint32_t>(hr), 0u);
        return SL_ERR_COM_INIT;
    }
    // A security setting that is already in place is logged and treated as success; any other
    // negative result fails the start.
    hr = platform::comInitializeSecurity(platform::kComAuthnLevelPacketPrivacy,
                                         platform::kComImpLevelImpersonate,
                                         platform::kComCapabilitiesSecureRefs);
    if (hr == platform::kComSecurityAlreadySet) {
        SL_LOG(SL_LOG_DETAIL,
               "%s: Security already Initialized in this thread. Returning SUCCESS. "
               "CoInitializeSecurity returned 0x%x",
               __func__, static_cast<std::uint32_t>(hr));
    } else if (hr < 0) {
        SL_LOG(SL_LOG_ERROR, "%s: CoInitializeSecurity returned 0x%x, GetLastError() 0x%x",
               __func__, static_cast<std::uint32_t>(hr), 0u);
        return SL_ERR_COM_INIT;
    }
    SL_LOG(SL_LOG_TRACE, "%s: Exit", __func__);
    return SL_SUCCESS;
}

void PrintVersions() {
    // The seven texts are printed joined, each ended by its own NUL padding.
    SL_LOG(SL_LOG_DETAIL, "%s: Library version : %s%s%s%s%s%s%s", __func__, kVersion[0],
           kVersion[1], kVersion[2], kVersion[3], kVersion[4], kVersion[5], kVersion[6]);
    const std::uint32_t count = std::min(CSLSystem_GetCount(), SL_MAX_CONTROLLERS);
    for (std::uint32_t i = 0; i < count; ++i) {
        const CSLCtrl* c = CSLSystem_GetCtrlByPosition(i);
        if (!c)
            continue;
        const std::uint32_t id = c->ctrlId;
        std::uint8_t driver[SL_DRIVER_INFO_SIZE] = {};
        // The status is ignored: the buffer starts zeroed, so a read that leaves it untouched
        // prints empty texts.
        GetDriverInfoFunc(id, driver, sizeof driver);
        // Each text is bounded by its field: the driver need not end it.
        SL_LOG(SL_LOG_DETAIL, "%s: OS Name : %s   OS Version : %s", __func__,
               fieldText(driver + 12, 16).c_str(), fieldText(driver + 28, 12).c_str());
        SL_LOG(SL_LOG_DETAIL, "%s: Driver Name : %s   Driver Version : %s", __func__,
               fieldText(driver + 40, 20).c_str(), fieldText(driver + 60, 32).c_str());
        auto* info = static_cast<std::uint8_t*>(SLAllocZeroed(SL_CTRL_INFO_SIZE));
        const std::uint32_t rval = info ? GetCtrlInfoFunc(id, info) : SL_ERR_MEMORY_ALLOC_FAILED;
        if (rval != SL_SUCCESS) {
            SL_LOG(SL_LOG_ERROR, "%s: GetCtrlInfoFunc failed, retVal = 0x%x", __func__, rval);
        } else {
            SL_LOG(SL_LOG_DETAIL, "%s: Controller Id = 0x%x, supportEnclEnumeration = 0x%x",
                   __func__, id, (get32(info + SL_CI_ENCL_ENUM_WORD) >> 21) & 1);
            // Only the components that fit in the reply are listed.
            const std::uint32_t fit = (SL_CTRL_INFO_SIZE - SL_CI_COMPONENTS) / SL_CI_COMPONENT_SIZE;
            // Example: a count of 1000 is cut to fit, the number of whole 72-byte entries between
            // offset 184 and the end of the reply.
            const std::uint32_t components = std::min(get32(info + SL_CI_COMPONENT_COUNT), fit);
            for (std::uint32_t k = 0; k < components; ++k) {
                const std::uint8_t* e = info + SL_CI_COMPONENTS + k * SL_CI_COMPONENT_SIZE;
                SL_LOG(SL_LOG_DETAIL, "%s: ImageComponent[0x%x] => Name : %s   Version : %s",
                       __func__, k, fieldText(e, 8).c_str(),
                       fieldText(e + 8, SL_CI_COMPONENT_SIZE - 8).c_str());
            }
        }
        SLFree(info);
    }
}

std::uint32_t InitLib(SLCtrlList* list) {
    // Cleared first, so every early failure hands back an empty list.
    std::memset(list, 0, sizeof *list);
    // A second start while already started only refreshes the list from the registry.
    if (CSLSystem_GetInitialized()) {
        FillCtrlList(list);
        return SL_SUCCESS;
    }
    CSLDebug_Init();
    SL_LOG(SL_LOG_TRACE, "%s: Entry", __func__);
    // A mutex left from an earlier start is destroyed before a new one is made.
    if (gAenRegMutex)
        SLDestroyMutex(&gAenRegMutex);
    std::uint32_t rval = SLInitMutex(&gAenRegMutex);
    if (rval != SL_SUCCESS) {
        SL_LOG(SL_LOG_ERROR, "%s: gAenReg InitMutex Failed Return Value 0x%x!! ", __func__, rval);
        return rval;
    }
    rval = CSLSystem_Init();
    if (rval != SL_SUCCESS) {
        SL_LOG(SL_LOG_ERROR, "%s: InitMutex Failed Return Value 0x%x!! ", __func__, rval);
        return rval;
    }
    // Parameters: debug level in byte 0, append flag in bit 0 of byte 1, and the debug directory
    // from SL_LIB_PARAM_DEBUG_DIR. The directory is copied short of the last byte, so the zeroed
    // array stays NUL-ended.
    std::uint8_t params[SL_LIB_PARAM_SIZE] = {};
    params[0] = CSLDebug_GetLevel();
    params[1] = CSLDebug_GetAppend() & 1;
    std::strncpy(reinterpret_cast<char*>(params + SL_LIB_PARAM_DEBUG_DIR), CSLDebug_GetDebugDir(),
                 SL_LIB_PARAM_SIZE - SL_LIB_PARAM_DEBUG_DIR - 1);
    CSLSystem_SetLibParam(params);

    // A COM failure ends the start before any port is opened.
    rval = OSSpecificInitialize();
    if (rval != SL_SUCCESS) {
        SL_LOG(SL_LOG_ERROR, "%s: OSSpecificInitialize Failed Return Value 0x%x!! ", __func__,
               rval);
        return rval;
    }
    // Hardware, then software: the second pass numbers after the first, and one passing pass is
    // enough to start.
    std::memset(list, 0, sizeof *list);
    const std::uint32_t hardware = DiscoverCtrl(list, kKindHardwareRaid);
    if (hardware != SL_SUCCESS)
        SL_LOG(SL_LOG_ERROR, "%s: HWR DiscoverCtrl failed!! rval = 0x%X", __func__, hardware);
    const std::uint32_t software = DiscoverCtrl(list, kKindSoftwareRaid);
    if (software != SL_SUCCESS)
        SL_LOG(SL_LOG_ERROR, "%s: SWR DiscoverCtrl failed!! rval = 0x%X", __func__, software);
    if (hardware != SL_SUCCESS && software != SL_SUCCESS) {
        // A start that fails holds nothing: the controllers a pass took before
        // a port refused its open are closed again, as no stop will follow.
        CSLSystem_CleanUp();
        CSLSystem_SetCount(0);
        std::memset(list, 0, sizeof *list);
        // The hardware pass's status is the one reported.
        return hardware;
    }
    // Set only once a pass succeeded; PrintVersions then queries each registered controller.
    CSLSystem_SetInitialized(1);
    PrintVersions();
    SL_LOG(SL_LOG_TRACE, "%s: Exit cmdStatus 0x%x", __func__, SL_SUCCESS);
    return SL_SUCCESS;
}

std::uint32_t ExitLib() {
    // Runs whether or not a start happened; a failed destroy is only logged and the exit goes on.
    if (SLDestroyMutex(&gAenRegMutex) != SL_SUCCESS)
        SL_LOG(SL_LOG_ERROR, "%s: SLDestroyMutex failed", __func__);
    CSLSystem_CleanUp();
    CSLDebug_CleanUp();
    // Read before the flag is cleared below, so COM is released only after a completed start.
    if (CSLSystem_GetInitialized())
        platform::comUninitialize();
    // A later start discovers afresh instead of answering with a stale count.
    CSLSystem_SetInitialized(0);
    CSLSystem_SetCount(0);
    return SL_SUCCESS;
}

std::uint32_t GetCtrlList(SLLibCommandBlock* block) {
    SL_LOG(SL_LOG_TRACE, "%s: Entry", __func__);
    // Size is checked before the pointer, so a short block with a null pointer reports the size
    // error.
    if (block->dataSize < kCtrlListSize)
        return SL_ERR_INVALID_DATA_SIZE;
    if (!block->pData)
        return SL_ERR_NULL_DATA_PTR;
    FillCtrlList(static_cast<SLCtrlList*>(block->pData));
    SL_LOG(SL_LOG_TRACE, "%s: Exit", __func__);
    return SL_SUCCESS;
}

std::uint32_t GetLibVersion(SLLibCommandBlock* block) {
    if (block->dataSize < SL_LIB_VERSION_SIZE)
        return SL_ERR_INVALID_DATA_SIZE;
    if (!block->pData)
        return SL_ERR_NULL_DATA_PTR;
    // The whole array is copied: seven texts of four bytes, 28 bytes.
    std::memcpy(block->pData, kVersion, sizeof kVersion);
    return SL_SUCCESS;
}

// ---- command handlers ---------------------------------------------------------------

std::uint32_t GetCtrlInfo(SLLibCommandBlock* block) {
    // No size check: the reply is read into a full-size buffer and the caller gets at most
    // dataSize bytes of it, the rest of its buffer zeroed, even when the read fails.
    if (!block->pData)
        return SL_ERR_NULL_DATA_PTR;
    auto* info = static_cast<std::uint8_t*>(SLAllocZeroed(SL_CTRL_INFO_SIZE));
    if (!info) {
        SL_LOG(SL_LOG_ERROR, "%s: [pCtrlInfo] Memory alloc failed", __func__);
        return SL_ERR_MEMORY_ALLOC_FAILED;
    }
    const std::uint32_t status = GetCtrlInfoFunc(block->ctrlId, info);
    std::memset(block->pData, 0, block->dataSize);
    std::memcpy(block->pData, info, std::min(block->dataSize, SL_CTRL_INFO_SIZE));
    SLFree(info);
    return status;
}

std::uint32_t GetPDList(SLLibCommandBlock* block) {
    // At least 4 bytes are required; the request then reads into the caller's whole dataSize.
    if (block->dataSize < 4)
        return SL_ERR_INVALID_DATA_SIZE;
    if (!block->pData)
        return SL_ERR_NULL_DATA_PTR;
    SLDcmdRequest r = readRequest(TFI_OPCODE_PD_LIST, block->dataSize, block->pData);
    return SendDCMD(block->ctrlId, &r);
}

std::uint32_t GetPCIInfo(SLLibCommandBlock* block) {
    SL_LOG(SL_LOG_TRACE, "%s: Entry", __func__);
    if (block->dataSize < SL_PCI_INFO_SIZE)
        return SL_ERR_INVALID_DATA_SIZE;
    if (!block->pData)
        return SL_ERR_NULL_DATA_PTR;
    auto* info = static_cast<std::uint8_t*>(SLAllocZeroed(SL_PCI_INFO_SIZE));
    if (!info) {
        SL_LOG(SL_LOG_ERROR, "%s: pPciInfo Memory alloc failed", __func__);
        return SL_ERR_MEMORY_ALLOC_FAILED;
    }
    // As in GetCtrlInfo, the caller's buffer is overwritten whether or not the request succeeds.
    const std::uint32_t status = GetPCIInfoFunc(block->ctrlId, info);
    std::memset(block->pData, 0, block->dataSize);
    std::memcpy(block->pData, info, SL_PCI_INFO_SIZE);
    SLFree(info);
    SL_LOG(SL_LOG_TRACE, "%s: Exit rval 0x%x", __func__, status);
    return status;
}

std::uint32_t GetLDList(SLLibCommandBlock* block) {
    if (block->dataSize < SL_LD_LIST_SIZE)
        return SL_ERR_INVALID_DATA_SIZE;
    if (!block->pData)
        return SL_ERR_NULL_DATA_PTR;
    // Zeroed first, so bytes the driver does not write read as zero; exactly SL_LD_LIST_SIZE bytes
    // are asked for, however big the buffer.
    std::memset(block->pData, 0, SL_LD_LIST_SIZE);
    SLDcmdRequest r = readRequest(TFI_OPCODE_LD_LIST, SL_LD_LIST_SIZE, block->pData);
    return SendDCMD(block->ctrlId, &r);
}

std::uint32_t GetDriverInfo(SLLibCommandBlock* block) {
    if (block->dataSize < SL_DRIVER_INFO_SIZE)
        return SL_ERR_INVALID_DATA_SIZE;
    if (!block->pData)
        return SL_ERR_NULL_DATA_PTR;
    // The whole caller buffer is offered to the driver.
    return GetDriverInfoFunc(block->ctrlId, static_cast<std::uint8_t*>(block->pData),
                             block->dataSize);
}

std::uint32_t GetPDInfoFunc(SLLibCommandBlock* block) {
    if (block->dataSize < SL_PD_INFO_SIZE)
        return SL_ERR_INVALID_DATA_SIZE;
    if (!block->pData)
        return SL_ERR_NULL_DATA_PTR;
    std::memset(block->pData, 0, SL_PD_INFO_SIZE);
    SLDcmdRequest r = readRequest(TFI_OPCODE_PD_INFO, SL_PD_INFO_SIZE, block->pData);
    const std::uint16_t deviceId = block->pdRef.deviceId;
    // The device id goes into the first two mailbox bytes in host order.
    put16(r.mbox, deviceId);
    const std::uint32_t status = SendDCMD(block->ctrlId, &r);
    SL_LOG(SL_LOG_DETAIL, "%s: mbox Device Id 0x%x", __func__, deviceId);
    return status;
}

std::uint32_t GetLDInfo(SLLibCommandBlock* block) {
    if (block->dataSize < SL_LD_INFO_SIZE)
        return SL_ERR_INVALID_DATA_SIZE;
    if (!block->pData)
        return SL_ERR_NULL_DATA_PTR;
    std::memset(block->pData, 0, SL_LD_INFO_SIZE);
    SLDcmdRequest r = readRequest(TFI_OPCODE_LD_INFO, SL_LD_INFO_SIZE, block->pData);
    // Only the first mailbox byte carries the target id.
    r.mbox[0] = block->ldRef.targetId;
    return SendDCMD(block->ctrlId, &r);
}

std::uint32_t GetBBUStatus(SLLibCommandBlock* block) {
    if (block->dataSize < SL_BBU_STATUS_SIZE)
        return SL_ERR_INVALID_DATA_SIZE;
    if (!block->pData)
        return SL_ERR_NULL_DATA_PTR;
    SLDcmdRequest r = readRequest(TFI_OPCODE_BBU_STATUS, SL_BBU_STATUS_SIZE, block->pData);
    return SendDCMD(block->ctrlId, &r);
}

std::uint32_t DcdbPassthru(SLLibCommandBlock* block) {
    // The header check comes first so the subtraction below cannot wrap. Example: with a 64-byte
    // header, a 256-byte buffer allows at most 192 bytes of request data.
    if (block->dataSize < sizeof(SLDcdbRequest))
        return SL_ERR_INVALID_DATA_SIZE;
    if (!block->pData)
        return SL_ERR_NULL_DATA_PTR;
    auto* request = static_cast<SLDcdbRequest*>(block->pData);
    // The request's data must lie inside the caller's buffer.
    if (request->dataSize > block->dataSize - sizeof(SLDcdbRequest))
        return SL_ERR_INVALID_DATA_SIZE;
    return SendDCDB(block->ctrlId, request);
}

std::uint32_t DcmdPassthru(SLLibCommandBlock* block) {
    // Here the pointer is checked before the size, the reverse of most handlers; the request,
    // header and all, lives in the caller's buffer.
    if (!block->pData)
        return SL_ERR_NULL_DATA_PTR;
    if (block->dataSize < sizeof(SLDcmdRequest))
        return SL_ERR_INVALID_DATA_SIZE;
    return SendDCMD(block->ctrlId, static_cast<SLDcmdRequest*>(block->pData));
}

std::uint32_t NvmePassthru(SLLibCommandBlock* block) {
    if (!block->pData)
        return SL_ERR_NULL_DATA_PTR;
    if (block->dataSize < sizeof(SLNvmeEncapRequest))
        return SL_ERR_INVALID_DATA_SIZE;
    auto* request = static_cast<SLNvmeEncapRequest*>(block->pData);
    // As in DcdbPassthru, the data must fit after the header, and the header check above keeps the
    // subtraction from wrapping.
    if (request->dataSize > block->dataSize - sizeof(SLNvmeEncapRequest))
        return SL_ERR_INVALID_DATA_SIZE;
    return SendNVMEEncap(block->ctrlId, request);
}
