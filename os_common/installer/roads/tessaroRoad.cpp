// The Tessaro road's listing: starts the client library, reads every
// controller and its drives into the inventory, renders the drive blocks and
// the result summary, and stops the library again at clean-up.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "os_common/installer/roads/tessaroCommandBlock.h"
#include "os_common/installer/roads/tessaroInventory.h"
#include "os_common/logging/componentLogger.h"
#include "tesslib/tesslib.h"

namespace {

// Reply layouts the listing reads (offsets from the start of each buffer).
constexpr std::uint32_t kControllerListSize = 260;
// The 260-byte controller list is a 4-byte header followed by 4-byte ids, so (260 - 4) / 4 = 64
// ids fit; readDrives reads no more than that.
constexpr std::uint32_t kMaxControllers = 64;

constexpr std::uint32_t kDriveListSize = 6152;
constexpr std::uint32_t kDriveListCount = 4;
constexpr std::uint32_t kDriveListEntries = 8;
constexpr std::uint32_t kDriveEntrySize = 24;
// Entries start at byte 8 and take 24 bytes each, so (6152 - 8) / 24 = 256 entries fit in the
// buffer.
constexpr std::uint32_t kMaxDriveEntries = (kDriveListSize - kDriveListEntries) / kDriveEntrySize;

// Offsets into the controller information reply; the serial field starts right where the 80-byte
// product name ends (1344 + 80 = 1424).
constexpr std::uint32_t kProductNameAt = 1344;
constexpr std::uint32_t kProductNameSize = 80;
constexpr std::uint32_t kControllerSerialAt = 1424;
constexpr std::uint32_t kControllerSerialSize = 16;

// Offsets into the driver information reply; the version field follows the 20-byte name directly
// (40 + 20 = 60).
constexpr std::uint32_t kDriverNameAt = 40;
constexpr std::uint32_t kDriverNameSize = 20;
constexpr std::uint32_t kDriverVersionAt = 60;
constexpr std::uint32_t kDriverVersionSize = 32;

// The host information reply comes from a direct command; only its byte 0 is used, as the
// controller slot.
constexpr std::uint32_t kHostInfoSize = 64;
constexpr std::uint32_t kHostInfoOpcode = 0x010C0700;

// Each pass of the health check reads one logical drive; a target byte
// addresses at most 256 of them.
constexpr std::uint32_t kMaxHealthPasses = 256;
// Bits 0 to 3, 9, 10 and 19 together make the mask 0x8060F, tested against the 32-bit word at byte
// 8 of the battery status.
constexpr std::uint32_t kBatteryAttentionBits =
    (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 9) | (1u << 10) | (1u << 19);

// Offsets into the physical-drive information reply: the INQUIRY data from byte 4, the two 8-byte
// WWID halves at 156 and 294, 16-bit state, interface and block size, and the 64-bit block count.
constexpr std::uint32_t kInquiryAt = 4;
constexpr std::uint32_t kWwidFirstAt = 156;
constexpr std::uint32_t kDriveStateAt = 184;
constexpr std::uint32_t kTessaroRoadInterfaceAt = 188;
constexpr std::uint32_t kRawBlocksAt = 232;
constexpr std::uint32_t kWwidSecondAt = 294;
constexpr std::uint32_t kBlockSizeAt = 404;

// Values of the interface field's top four bits; they also index interfaceText's names, where 2, 3
// and 5 are SAS, SATA and NVMe.
constexpr std::uint32_t kTessaroRoadInterfaceSas = 2;
constexpr std::uint32_t kTessaroRoadInterfaceSata = 3;
constexpr std::uint32_t kTessaroRoadInterfaceNvme = 5;

constexpr std::uint32_t kIdentifySize = 4096;
// One buffer holds the encapsulation request followed by room for the 4096 bytes the Identify
// command returns.
constexpr std::uint32_t kIdentifyRequestSize = sizeof(SLNvmeEncapRequest) + kIdentifySize;

// readDrives' own results.
constexpr std::uint32_t kNoDrives = 2;
// Returned when a buffer cannot be had; readDrives passes it up unchanged.
constexpr std::uint32_t kNoMemory = 4;

// Little-endian read: bytes 0x34, 0x12 give 0x1234.
std::uint16_t tessaroRoadGet16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t tessaroRoadGet32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The low 32-bit word comes first, as in the other readers.
std::uint64_t get64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(tessaroRoadGet32(p)) |
           (static_cast<std::uint64_t>(tessaroRoadGet32(p + 4)) << 32);
}

// A text field that may fill its bytes without a terminator.
std::string fieldText(const std::uint8_t* field, std::size_t size) {
    // Without a zero byte the whole field is taken; "AB\0C" of size 4 gives "AB".
    const void* end = std::memchr(field, 0, size);
    const std::size_t length =
        end ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - field) : size;
    return std::string(reinterpret_cast<const char*>(field), length);
}

// Guards only the replaceable library entry, not the road state.
std::mutex& entryMutex() {
    static std::mutex m;
    return m;
}

// Empty by default; send then calls ProcessLibCommand.
TessaroInventory::LibraryEntry& libraryEntry() {
    static TessaroInventory::LibraryEntry entry;
    return entry;
}

using TessaroCommandBlock::commandBlock;
using TessaroCommandBlock::zeroedBuffer;

} // namespace

// Built on first call and kept for the process; the start, list and drive reads all share it.
TessaroRoadState& TessaroInventory::roadState() {
    static TessaroRoadState state;
    return state;
}

// The swap happens under the mutex, so a concurrent send sees either the old entry or the new one,
// never a half-moved one.
TessaroInventory::LibraryEntry TessaroInventory::setLibraryEntry(LibraryEntry entry) {
    std::lock_guard<std::mutex> hold(entryMutex());
    LibraryEntry previous = std::move(libraryEntry());
    libraryEntry() = std::move(entry);
    return previous;
}

// The entry is copied under the lock and called after it is released, so a long command does not
// hold the mutex and a replacement made meanwhile does not affect the call in progress.
std::uint32_t TessaroInventory::send(SLLibCommandBlock& block) const {
    LibraryEntry entry;
    {
        std::lock_guard<std::mutex> hold(entryMutex());
        entry = libraryEntry();
    }
    return entry ? entry(&block) : ProcessLibCommand(&block);
}

// Without a logger nothing is written; formatted text past 511 characters is cut, and the line
// goes to the log file only.
void TessaroInventory::note(const char* format, ...) const {
    if (logger == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    logger->log(ComponentLogger::ToFile, "%s", line);
}

// Known states map to a fixed name; any other value is shown in hex, so 5 gives
// "ATTR_VALUE_STATE_UNDEFINED : 0x5".
std::string TessaroInventory::driveStateText(std::uint16_t state) {
    const char* name = nullptr;
    switch (state) {
    case 0:
        name = "ATTR_VALUE_STATE_UNCONFIGURED_GOOD";
        break;
    case 1:
        name = "ATTR_VALUE_STATE_UNCONFIGURED_BAD";
        break;
    case 2:
        name = "ATTR_VALUE_STATE_HOT_SPARE";
        break;
    case 16:
        name = "ATTR_VALUE_STATE_OFFLINE";
        break;
    case 17:
        name = "ATTR_VALUE_STATE_FAILED";
        break;
    case 20:
        name = "ATTR_VALUE_STATE_REBUILD";
        break;
    case 24:
        name = "ATTR_VALUE_STATE_ONLINE";
        break;
    case 32:
        name = "ATTR_VALUE_STATE_COPYBACK";
        break;
    case 64:
        name = "ATTR_VALUE_STATE_JBOD";
        break;
    default:
        break;
    }
    // snprintf cuts the result at 64 characters, which every name and the hex form fit within.
    char text[65];
    if (name != nullptr) {
        std::snprintf(text, sizeof text, "%s", name);
    } else {
        std::snprintf(text, sizeof text, "ATTR_VALUE_STATE_UNDEFINED : 0x%X", state);
    }
    return text;
}

// The six names are indexed by value, so only 0 to 5 have a name and 6 or more give
// "ATTR_VALUE_INTERFACE_NOT_DEFINED".
std::string TessaroInventory::interfaceText(std::uint32_t interfaceValue) {
    static const char* const names[] = {
        "ATTR_VALUE_INTERFACE_UNKOWN",    "ATTR_VALUE_INTERFACE_SCSI",
        "ATTR_VALUE_INTERFACE_SAS",       "ATTR_VALUE_INTERFACE_SATA",
        "ATTR_VALUE_INTERFACE_UNKOWN_FC", "ATTR_VALUE_INTERFACE_NVME",
    };
    char text[65];
    std::snprintf(text, sizeof text, "%s",
                  interfaceValue < sizeof names / sizeof names[0]
                      ? names[interfaceValue]
                      : "ATTR_VALUE_INTERFACE_NOT_DEFINED");
    return text;
}

// Blanks, tabs and line feeds are dropped anywhere in the field, not only at its ends: "ST 1000  "
// gives "ST1000".
std::string TessaroInventory::replyText(const std::uint8_t* field, std::size_t size) {
    std::string text;
    for (const char c : fieldText(field, size)) {
        if (c != ' ' && c != '\t' && c != '\n') {
            text += c;
        }
    }
    return text;
}

std::string TessaroInventory::sizeMBText(std::uint64_t blocks, std::uint16_t blockSize) {
    // (blocks * blockSize) >> 20 without the 64-bit product: split the block
    // count at 2^20; neither part's product can overflow.
    const std::uint64_t whole = (blocks >> 20) * blockSize;
    // For 3 × 2^20 + 2^19 blocks of 512 bytes: whole is 3 × 512 = 1536, part is (524288 × 512) >>
    // 20 = 256, giving "1792".
    const std::uint64_t part = ((blocks & 0xFFFFF) * blockSize) >> 20;
    std::string text = std::to_string(whole + part);
    // A 64-bit value has at most 20 decimal digits, so the cut leaves any result whole.
    return text.substr(0, 20);
}

// The logger is kept first so the start's notes can be written; library status 0 is SL_SUCCESS,
// which the other checks compare against.
std::uint32_t TessaroInventory::initialize(ComponentLogger* installerLogger) {
    logger = installerLogger;
    const std::uint32_t started = startLibrary();
    if (started != SL_SUCCESS) {
        note("Failed to initialize the Tessaro Controllers\n");
        return started;
    }
    note("Successfully initialzied the Tessaro Controllers\n");

    // The version reply is read as seven 4-byte fields, each possibly unterminated, and logged
    // joined without separators; a failed read is only logged.
    std::uint8_t version[SL_LIB_VERSION_SIZE] = {};
    SLLibCommandBlock versionBlock =
        commandBlock(SL_SYSTEM_CMD_TYPE, SL_GET_LIB_VERSION, 0, version, sizeof version);
    const std::uint32_t versionStatus = send(versionBlock);
    if (versionStatus == SL_SUCCESS) {
        std::string texts[7];
        for (int k = 0; k < 7; ++k) {
            texts[k] = fieldText(version + 4 * k, 4);
        }
        note("\nTESSLIB VERSION: %s%s%s%s%s%s%s\n", texts[0].c_str(), texts[1].c_str(),
             texts[2].c_str(), texts[3].c_str(), texts[4].c_str(), texts[5].c_str(),
             texts[6].c_str());
    } else {
        note("LibraryVersion: ProcessLibCommandCall failed; rval = 0x%X\n", versionStatus);
        note("Failed to Get the TESSLIB VERSION\n");
    }

    TessaroRoadState& state = roadState();
    // The list command overwrites the start's reply; clearing first leaves zeros in whatever the
    // reply does not write.
    std::memset(state.controllerList, 0, sizeof state.controllerList);
    SLLibCommandBlock listBlock = commandBlock(SL_SYSTEM_CMD_TYPE, SL_GET_CTRL_LIST, 0,
                                               state.controllerList, kControllerListSize);
    const std::uint32_t listStatus = send(listBlock);
    if (listStatus != SL_SUCCESS) {
        note("Failed to get the Tessaro Controllers list\n");
        return listStatus;
    }
    // The count is the list's first 16 bits; with 0 the function returns 1 before any drive is
    // read.
    state.controllerCount = tessaroRoadGet16(state.controllerList);
    if (state.controllerCount == 0) {
        note("No Tessaro Controllers found\n");
        return 1;
    }
    // A failed or empty drive listing is only logged: initialize still returns 0, and drives read
    // before a failure stay in the list.
    if (readDrives() != 0) {
        note("Failed to inatialize the Drives under Tessaro Controllers\n");
    }
    return 0;
}

std::uint32_t TessaroInventory::startLibrary() {
    TessaroRoadState& state = roadState();
    std::memset(state.controllerList, 0, sizeof state.controllerList);
    SLLibCommandBlock block =
        commandBlock(SL_SYSTEM_CMD_TYPE, SL_INIT_LIB, 0, state.controllerList, kControllerListSize);
    block.startFlags = 1;
    const std::uint32_t status = send(block);
    state.libraryStarted = true;
    // The status only chooses the log text; every status, known or not, is returned unchanged.
    switch (status) {
    case SL_SUCCESS:
        note("InitLib Successfully initialized Tessaro SAS Controller!! rval 0x%X\n", status);
        break;
    case 0x8002:
        note("InitializeLibraryTS failed; rval = 0x%X\n", status);
        break;
    case 0x801E:
        note("InitializeLibraryTS failed: %s not found\n", "libsysfs.so.2.0.1");
        break;
    case SL_ERR_ACCESS_DENIED:
        note("User Access level incorrect, administrator privilege required; rval = 0x%X\n",
             status);
        break;
    case 0x802C:
        note("InitializeLibraryTS failed: %s not found\n", "libpci.so.2.2.8");
        break;
    default:
        note("InitLib failed for Tessaro SAS Controller!! rval 0x%X\n", status);
        break;
    }
    return status;
}

// The total is reset on each call, so the no-drives result reflects this listing only.
std::uint32_t TessaroInventory::readDrives() {
    TessaroRoadState& state = roadState();
    state.physicalDriveTotal = 0;
    std::uint32_t count = state.controllerCount;
    if (count > kMaxControllers) {
        note("Tessaro controller list reports %u controllers; reading the first %u\n", count,
             kMaxControllers);
        count = kMaxControllers;
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t status =
            readControllerDrives(tessaroRoadGet32(state.controllerList + 4 + 4 * k));
        // The first failing controller stops the listing; later controllers stay unread while
        // earlier controllers' drives stay in the list.
        if (status != SL_SUCCESS) {
            return status;
        }
    }
    // The total counts enclosure entries too, so a controller listing only its enclosure gives 0
    // here although no drive was added.
    return state.physicalDriveTotal == 0 ? kNoDrives : 0;
}

// Sets the current controller before checkControllerHealth runs, since that check reads its
// controller from the road state rather than from a parameter.
std::uint32_t TessaroInventory::readControllerDrives(std::uint32_t controllerId) {
    TessaroRoadState& state = roadState();
    state.currentControllerId = controllerId;

    std::unique_ptr<std::uint8_t[]> driveList = zeroedBuffer(kDriveListSize);
    if (!driveList) {
        return kNoMemory;
    }
    SLLibCommandBlock listBlock = commandBlock(SL_CTRL_CMD_TYPE, SL_GET_PD_LIST, controllerId,
                                               driveList.get(), kDriveListSize);
    std::uint32_t entries = 0;
    // A failed drive list leaves the entry count at 0: the controller is still queried, but no
    // record is made for it.
    if (send(listBlock) == SL_SUCCESS) {
        entries = tessaroRoadGet32(driveList.get() + kDriveListCount);
        if (entries > kMaxDriveEntries) {
            note("Physical drive list of controller %u reports %u entries; reading the first "
                 "%u\n",
                 controllerId, entries, kMaxDriveEntries);
            entries = kMaxDriveEntries;
        }
    }
    state.physicalDriveTotal += entries;

    std::unique_ptr<std::uint8_t[]> info = zeroedBuffer(SL_CTRL_INFO_SIZE);
    if (!info) {
        return kNoMemory;
    }
    SLLibCommandBlock infoBlock = commandBlock(SL_CTRL_CMD_TYPE, SL_GET_CTRL_INFO, controllerId,
                                               info.get(), SL_CTRL_INFO_SIZE);
    const std::uint32_t infoStatus = send(infoBlock);
    // Without controller information the function returns at once, and readDrives stops at this
    // controller.
    if (infoStatus != SL_SUCCESS) {
        note("GetCtrlInfoFunc: ProcessLibCommandCall failed!! rval 0x%X\n", infoStatus);
        return infoStatus;
    }
    const std::string productName = fieldText(info.get() + kProductNameAt, kProductNameSize);
    const std::string serialNumber =
        fieldText(info.get() + kControllerSerialAt, kControllerSerialSize);

    std::unique_ptr<std::uint8_t[]> ldList = zeroedBuffer(SL_LD_LIST_SIZE);
    if (!ldList) {
        return kNoMemory;
    }
    SLLibCommandBlock ldBlock =
        commandBlock(SL_CTRL_CMD_TYPE, SL_GET_LD_LIST, controllerId, ldList.get(), SL_LD_LIST_SIZE);
    const std::uint32_t ldStatus = send(ldBlock);
    std::uint32_t logicalDrives = 0;
    // On a failed logical-drive list the count stays 0, so the health check reads only the battery
    // and can only report 0.
    if (ldStatus == SL_SUCCESS) {
        logicalDrives = tessaroRoadGet32(ldList.get());
    } else {
        note("GetLDList: ProcessLibCommandCall failed!! rval 0x%X\n", ldStatus);
    }

    // A failed check leaves the health unknown, never optimal.
    std::int32_t health = -1;
    const std::uint32_t healthStatus = checkControllerHealth(logicalDrives, health);
    if (healthStatus != SL_SUCCESS) {
        note("GetCtrlHealthStatus: ProcessLibCommandCall failed!! rval 0x%X and Ctrl Num:%d\n",
             healthStatus, static_cast<int>(controllerId));
        health = -1;
    }

    // Controller-wide fields such as driver, host and PCI information are queried again for each
    // entry and copied into that entry's record.
    for (std::uint32_t k = 0; k < entries; ++k) {
        // Entry k starts at 8 + 24k, so entry 1 is at byte 32: device id in bytes 0–1, enclosure
        // id in 2–3, slot in byte 5.
        const std::uint8_t* entry = driveList.get() + kDriveListEntries + kDriveEntrySize * k;
        const std::uint16_t deviceId = tessaroRoadGet16(entry);
        const std::uint16_t enclosureId = tessaroRoadGet16(entry + 2);

        TessaroDriveRecord record;
        record.setControllerModel(productName);
        record.setControllerSerial(serialNumber);
        record.setControllerStatus(health);

        std::uint8_t driver[SL_DRIVER_INFO_SIZE] = {};
        SLLibCommandBlock driverBlock =
            commandBlock(SL_CTRL_CMD_TYPE, SL_GET_DRIVER_INFO, controllerId, driver, sizeof driver);
        const std::uint32_t driverStatus = send(driverBlock);
        if (driverStatus == SL_SUCCESS) {
            record.setDriverName(fieldText(driver + kDriverNameAt, kDriverNameSize));
            record.setDriverVersion(fieldText(driver + kDriverVersionAt, kDriverVersionSize));
        } else {
            note("GetDriverVersion: ProcessLibCommandCall failed!! rval 0x%X\n", driverStatus);
        }

        std::uint8_t host[kHostInfoSize] = {};
        SLDcmdRequest hostRequest;
        std::memset(&hostRequest, 0, sizeof hostRequest);
        hostRequest.dataTransferlength = kHostInfoSize;
        hostRequest.opcode = kHostInfoOpcode;
        hostRequest.direction = SL_DIR_READ;
        hostRequest.pData = host;
        SLLibCommandBlock hostBlock = commandBlock(SL_PASSTHRU_CMD_TYPE, SL_DCMD_PASSTHRU,
                                                   controllerId, &hostRequest, sizeof hostRequest);
        const std::uint32_t hostStatus = send(hostBlock);
        if (hostStatus != SL_SUCCESS) {
            note("GetCtrlHostInfo: ProcessLibCommandCall failed!! rval 0x%X\n", hostStatus);
            // A failed host read zeroes the reply, so the controller slot becomes 0.
            std::memset(host, 0, sizeof host);
        }
        std::uint8_t pci[SL_PCI_INFO_SIZE] = {};
        SLLibCommandBlock pciBlock =
            commandBlock(SL_CTRL_CMD_TYPE, SL_GET_PCI_INFO, controllerId, pci, sizeof pci);
        const std::uint32_t pciStatus = send(pciBlock);
        if (pciStatus != SL_SUCCESS) {
            note("GetCtrlDRVPCIInfo: ProcessLibCommandCall failed!! rval 0x%X\n", pciStatus);
            std::memset(pci, 0, sizeof pci);
        }
        record.setControllerSlot(host[0]);
        char pciAddress[40];
        // The first 32-bit word and bytes 4 and 5, each at least two decimal digits: 3, 0 and 1
        // give "03:00:01"; a failed PCI read gives "00:00:00".
        std::snprintf(pciAddress, sizeof pciAddress, "%02u:%02u:%02u", tessaroRoadGet32(pci),
                      static_cast<unsigned>(pci[4]), static_cast<unsigned>(pci[5]));
        record.setPciAddress(pciAddress);

        record.setControllerIdNumber(static_cast<std::int32_t>(controllerId));
        record.setSlotNumber(entry[5]);
        record.setTessaroDeviceId(deviceId);
        record.setEnclosureId(enclosureId);

        std::uint8_t driveInfo[SL_PD_INFO_SIZE] = {};
        SLLibCommandBlock driveBlock =
            commandBlock(SL_PD_CMD_TYPE, SL_GET_PD_INFO, controllerId, driveInfo, sizeof driveInfo);
        // The device id picks which drive the information request describes.
        driveBlock.pdRef.deviceId = deviceId;
        const std::uint32_t driveStatus = send(driveBlock);
        if (driveStatus != SL_SUCCESS) {
            if (driveStatus == TFI_STAT_DEVICE_NOT_FOUND) {
                note("Device ID not found\n");
            } else if (driveStatus == SL_ERR_INVALID_CTRL) {
                note("Invalid controller\n");
            } else {
                note("GetPDInfo : ProcessLibCommandCall failed; rval =%d",
                     static_cast<int>(driveStatus));
            }
            // With the reply zeroed the record is still kept: interface 0 gives the names table's
            // first entry, state 0 gives "ATTR_VALUE_STATE_UNCONFIGURED_GOOD", size "0", and empty
            // model, firmware, serial and WWID.
            std::memset(driveInfo, 0, sizeof driveInfo);
        }
        bool noMemory = false;
        fillFromDriveInformation(record, driveInfo);
        // For NVMe the Identify data supplies model, firmware and serial, since
        // fillFromDriveInformation skips the INQUIRY texts; a failed request leaves them empty.
        if ((tessaroRoadGet16(driveInfo + kTessaroRoadInterfaceAt) >> 12) ==
            kTessaroRoadInterfaceNvme) {
            readNvmeIdentity(record, controllerId, deviceId, noMemory);
            // Running out of memory abandons this controller's remaining entries; records already
            // added stay in the list.
            if (noMemory) {
                return kNoMemory;
            }
        }

        // The enclosure's own entry is no drive.
        if (deviceId != enclosureId) {
            drives.push_back(record);
        }
    }
    return SL_SUCCESS;
}

void TessaroInventory::fillFromDriveInformation(TessaroDriveRecord& record,
                                                const std::uint8_t* info) {
    // The interface is the top four bits of the 16-bit field: 0x5000 gives 5, NVMe.
    const std::uint32_t interfaceValue = tessaroRoadGet16(info + kTessaroRoadInterfaceAt) >> 12;
    if (interfaceValue != kTessaroRoadInterfaceNvme) {
        fillInquiryTexts(record, info);
    }
    record.setState(driveStateText(tessaroRoadGet16(info + kDriveStateAt)));
    record.setInterfaceType(interfaceText(interfaceValue));
    record.setSizeMB(sizeMBText(get64(info + kRawBlocksAt), tessaroRoadGet16(info + kBlockSizeAt)));

    std::uint8_t wwid[16] = {};
    std::size_t wwidLength = 0;
    // SAS takes both 8-byte halves, SATA only the first, any other interface none; the bytes are
    // stored raw, up to the first zero byte, not as hex text.
    if (interfaceValue == kTessaroRoadInterfaceSas) {
        std::memcpy(wwid, info + kWwidFirstAt, 8);
        std::memcpy(wwid + 8, info + kWwidSecondAt, 8);
        wwidLength = 16;
    } else if (interfaceValue == kTessaroRoadInterfaceSata) {
        std::memcpy(wwid, info + kWwidFirstAt, 8);
        wwidLength = 8;
    }
    record.setWwid(fieldText(wwid, wwidLength));
}

// Offsets within the INQUIRY data: model at 16 for 16 bytes, firmware revision at 32 for 4, serial
// at 36 for 32.
void TessaroInventory::fillInquiryTexts(TessaroDriveRecord& record, const std::uint8_t* info) {
    const std::uint8_t* inquiry = info + kInquiryAt;
    record.setModel(replyText(inquiry + 16, 16));
    record.setFirmwareVersion(replyText(inquiry + 32, 4));
    record.setSerialNumber(replyText(inquiry + 36, 32));
}

void TessaroInventory::readNvmeIdentity(TessaroDriveRecord& record, std::uint32_t controllerId,
                                        std::uint16_t deviceId, bool& noMemory) {
    std::unique_ptr<std::uint8_t[]> buffer = zeroedBuffer(kIdentifyRequestSize);
    if (!buffer) {
        // This failure is written to standard output rather than the log.
        std::fputs("Memory allocation failed\n", stdout);
        noMemory = true;
        return;
    }
    auto* request = reinterpret_cast<SLNvmeEncapRequest*>(buffer.get());
    // The drive's and the controller's full ids: cut to 8 bits they would
    // address another drive and take its identity.
    request->deviceId = deviceId;
    request->direction = SL_DIR_READ;
    request->timeout = 10;
    request->encapsulatedCmdLength = 64;
    request->cmd[0] = 0x06; // Identify
    request->cmd[40] = 1;   // command dword 10: the controller data structure
    request->frameParam = 50;
    request->errorResponseAllocationLength = 16;
    request->dataSize = kIdentifySize;
    SLLibCommandBlock block = commandBlock(SL_PASSTHRU_CMD_TYPE, SL_NVME_PASSTHRU, controllerId,
                                           buffer.get(), kIdentifyRequestSize);
    const std::uint32_t status = send(block);
    if (status != SL_SUCCESS) {
        std::printf("NVMEIdentify : ProcessLibCommandCall failed; rval = 0x%X\n", status);
        return;
    }
    // Identify controller offsets: serial at 4 for 20 bytes, model at 24 for 40, firmware revision
    // at 64 for 8; bit 4 of byte 260 is kept as 0 or 1.
    const std::uint8_t* identify = SLNvmeData(request);
    record.setSerialNumber(replyText(identify + 4, 20));
    record.setModel(replyText(identify + 24, 40));
    record.setFirmwareVersion(replyText(identify + 64, 8));
    record.setActivationWithoutReset((identify[260] >> 4) & 1);
}

std::uint32_t TessaroInventory::checkControllerHealth(std::uint32_t logicalDriveCount,
                                                      std::int32_t& needsAttention) {
    const std::uint32_t controllerId = roadState().currentControllerId;
    // The cap matches the 8-bit target id set on each pass, so no two passes address the same
    // logical drive.
    if (logicalDriveCount > kMaxHealthPasses) {
        note("Logical drive list of controller %u reports %u drives; checking the first %u\n",
             controllerId, logicalDriveCount, kMaxHealthPasses);
        logicalDriveCount = kMaxHealthPasses;
    }
    bool cacheDisabled = false;
    for (std::uint32_t k = 0; k < logicalDriveCount; ++k) {
        std::uint8_t info[SL_LD_INFO_SIZE] = {};
        SLLibCommandBlock block =
            commandBlock(SL_LD_CMD_TYPE, SL_GET_LD_INFO, controllerId, info, sizeof info);
        // Each pass reads its own logical drive.
        block.ldRef.targetId = static_cast<std::uint8_t>(k);
        const std::uint32_t status = send(block);
        if (status != SL_SUCCESS) {
            note("ProcessLibCommandCall failed; rval = 0x%X\n", status);
            return status;
        }
        note("ProcessLibCommandCall Successful ; rval = 0x%X\n", status);
        // Any value other than 3 at byte 38 ends the check with 1 at once, so the battery is not
        // read at all.
        if (info[38] != 3) {
            needsAttention = 1;
            return SL_SUCCESS;
        }
        // The first drive matching this test stops the scan; the optimal-state test is not applied
        // to the drives after it.
        if ((info[20] & 0x11) != 0 && (info[23] & 0x01) == 0) {
            note("Controller Write cache Disabled ......\n");
            cacheDisabled = true;
            break;
        }
    }
    std::uint8_t battery[SL_BBU_STATUS_SIZE] = {};
    SLLibCommandBlock block =
        commandBlock(SL_BBU_CMD_TYPE, SL_GET_BBU_STATUS, controllerId, battery, sizeof battery);
    const std::uint32_t status = send(block);
    if (status != SL_SUCCESS) {
        note("ProcessLibCommandCall failed; rval = 0x%X\n", status);
        return status;
    }
    note("ProcessLibCommandCall Successful; rval = 0x%X\n", status);
    // Both conditions are needed: with the cache test hit and a battery word of 0x200 (bit 9) the
    // result is 1; with the word at 0x100 it is 0.
    if (cacheDisabled && (tessaroRoadGet32(battery + 8) & kBatteryAttentionBits) != 0) {
        note("Controller needs attention!!!!!\n");
        needsAttention = 1;
    } else {
        needsAttention = 0;
    }
    return SL_SUCCESS;
}

// The block is built apart and appended once; the status goes through statusText, so the -1 set
// after a failed check prints "ATTR_VALUE_STATUS_UNKNOWN".
void TessaroInventory::printController(const TessaroDriveRecord& record, std::string& text) {
    std::string block = "\n\t=============================================================\n";
    block += "\t " + record.getControllerModel() + "in slot " +
             std::to_string(record.getControllerSlot()) + "\n";
    block += "\t\tModel:\t\t" + record.getControllerModel() + "\n";
    block += "\t\tID:\t\t" + std::to_string(record.getControllerIdNumber()) + "\n";
    block += "\t\tSerial:\t\t" + record.getControllerSerial() + "\n";
    block += "\t\tStatus:\t\t" + TessaroControllerRecord::statusText(record.getControllerStatus()) +
             "\n";
    block += "\t\tDriver:\t\t" + record.getDriverName() + "(" + record.getDriverVersion() + ")\n";
    printDrive(record, block);
    block += "\t=============================================================\n";
    text += block;
}

void TessaroInventory::printDrive(const TessaroDriveRecord& record, std::string& text) {
    text += "\t\t" + record.getLocation() + "\n";
    text += "\t\t\tID:\t\t\t\t\t" + record.getDeviceId() + "\n";
    text += "\t\t\tWWID:\t\t\t\t\t" + record.getWwid() + "\n";
    text += "\t\t\tModel:\t\t\t\t\t" + record.getModel() + "\n";
    text += "\t\t\tType:\t\t\t\t\t" + record.getInterfaceType() + "\n";
    text += "\t\t\tFirmware:\t\t\t\t" + record.getFirmwareVersion() + "\n";
    // The test compares the text interfaceText stored, so only records read with interface 5 get
    // the FRMW line.
    if (record.getInterfaceType() == "ATTR_VALUE_INTERFACE_NVME") {
        text += "\t\t\tFRMW:\t\t\t\t" + std::to_string(record.getActivationWithoutReset()) + "\n";
    }
    text += "\t\t\tSerial:\t\t\t\t\t" + record.getSerialNumber() + "\n";
    // Pending firmware and vendor are fixed texts, not read from the drive.
    text += "\t\t\tPending Firmware:\t\t\tN/A\n";
    text += "\t\t\tVendor:\t\t\t\t\tQJX\n";
    text += "\t\t\tDrive Size:\t\t\t\t" + record.getSizeMB() + "(MB)\n";
    text += "\t\t\tStatus:\t\t\t\t\t" + record.getState() + "\n";
    text += "\t\t\tEID:\t\t\t\t\t" + std::to_string(record.getEnclosureId()) + "\n";
    text += "\t\t\tEID slot:\t\t\t\t" + std::to_string(record.getSlotNumber()) + "\n";
    text += "\t\t\tDrive ID:\t\t\t\t" + std::to_string(record.getTessaroDeviceId()) + "\n";
    text += "\t\t\tController:\t\t\t\t" + record.getControllerModel() + " in slot " +
            std::to_string(record.getControllerSlot()) + " \n";
}

std::string TessaroInventory::summaryText() const {
    std::string text;
    // Without candidates the summary is empty even when toFlash holds records.
    if (candidates.empty()) {
        return text;
    }
    for (const TessaroDriveRecord& record : toFlash) {
        // Each result is "[<location>]: <flash status>" and a line feed, then the message as
        // stored, with no separator added after it.
        text += "[" + record.getLocation() + "]: " + std::to_string(record.getFlashStatus()) +
                "\n" + record.getMessage();
    }
    return text;
}

void TessaroInventory::shutdown() {
    // The library is stopped while the inventory still exists, because stopLibrary logs through
    // instance().
    stopLibrary();
    InventoryHolder<TessaroInventory>::shutdown();
}

void TessaroInventory::stopLibrary() {
    TessaroRoadState& state = roadState();
    // The flag is cleared before the stop is sent, so a second call sends nothing, even when the
    // stop fails.
    if (state.libraryStarted) {
        state.libraryStarted = false;
        SLLibCommandBlock block = commandBlock(SL_SYSTEM_CMD_TYPE, SL_EXIT_LIB, 0, nullptr, 0);
        // instance() builds an empty inventory if none exists, which is why shutdown calls this
        // before the holder frees it.
        TessaroInventory* inventory = instance();
        const std::uint32_t status = inventory->send(block);
        if (status != SL_SUCCESS) {
            inventory->note("TS UnInitializeLibrary failed; rval = 0x%X\n", status);
        } else {
            inventory->note("TS UnInitializeLibrary successful\n");
        }
    }
}
