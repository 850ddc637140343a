#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "os_common/threads/commonRecursiveMutex.h"
#include "os_common/threads/heartbeat.h"
#include "os_common/threads/synchronizableInterface.h"
#include "os_dep_windows/synchronization/commonConditionVariable.h"
#include "os_dep_windows/synchronization/commonMutex.h"

namespace hal {

// The storage API as the engine sees it: its only road to the hardware.
//
// Every device attribute the engine reads is named by one identifier of a
// fixed vocabulary (storageApiVocabulary.def). An identifier's text starts as
// "::hal::STORAGE_API::" and its short name; an implementation may rebind it
// to its own attribute name, so callers always read an identifier's text from
// the member (or the short-name map), never from a literal.
//
// A device is named by the storage library's unique id text. The object is
// lockable: a caller that must keep several operations together holds lock()
// across them; the lock is recursive.
class StorageApiInterface
    : public SynchronizableBase<CommonRecursiveMutex<CommonMutex, CommonConditionVariable>> {
public:
    static const char* const attributePrefix;

    using IdSet = std::set<std::string>;
    // Short name to the identifier's current text.
    using SymbolTable = std::map<std::string, std::string>;

    ~StorageApiInterface() override;

    // "::hal::STORAGE_API::" and the short name: the text an identifier holds
    // until an implementation rebinds it.
    static std::string attributeName(const std::string& shortName);
    // Whether the short name belongs to the identifiers the engine computes
    // itself instead of reading them from the storage library.
    static bool isExternalShortName(const std::string& shortName);
    // Every short name of the vocabulary, in member order.
    static const std::set<std::string>& shortNames();

    // Every short name to the text the engine's XML matching resolves it to:
    // the identifier's current text, or the implementation's own name for an
    // identifier it translates on use (rebindShortName).
    const SymbolTable& getSymbolTable() const { return symbolTable; }
    // Whether the text equals the current text of one of the identifiers the
    // engine computes itself. Byte-wise, so letter case counts.
    bool isExternalIdentifierText(const std::string& text) const;

    virtual void refreshAll() = 0;
    virtual void refresh(const std::string& deviceId) = 0;
    virtual void reenumerateAll() = 0;
    virtual void reenumerate(const std::string& deviceId) = 0;
    virtual bool isExternalAttribute(const std::string& attribute) = 0;
    virtual bool isNativeAttribute(const std::string& attribute) = 0;
    virtual bool deviceExists(const std::string& deviceId) = 0;
    // The attribute's value text; empty when the device or the attribute is
    // missing.
    virtual std::string getAttribute(const std::string& deviceId, const std::string& attribute) = 0;
    // A drive read back after a flash reported this firmware revision: what
    // the device tree says of its firmware follows, for a drive whose
    // re-enumeration does not read its identity again. An empty revision
    // changes nothing.
    virtual void keepReadBackFirmware(const std::string& deviceId, const std::string& revision) = 0;
    // Adds the ids of the device's children; a non-empty filter keeps only
    // children whose AttrType text equals it.
    virtual void getChildren(const std::string& deviceId, const std::string& typeFilter,
                             IdSet& children) = 0;
    virtual IdSet getChildren(const std::string& deviceId, const std::string& typeFilter) = 0;
    virtual void getAssociates(const std::string& deviceId, IdSet& associates) = 0;
    virtual IdSet getAssociates(const std::string& deviceId) = 0;

    // Standard INQUIRY data (95 bytes); the length becomes 95 on success, 0 on
    // failure.
    virtual bool SCSI_Inquiry(const std::string& deviceId, std::uint8_t* buffer,
                              std::uint64_t& length) = 0;
    virtual bool SCSI_ModeSense10(const std::string& deviceId, std::int32_t pageCode,
                                  std::int32_t subpageCode, std::uint8_t* buffer,
                                  std::uint64_t length) = 0;
    virtual bool SCSI_InquiryVPD(const std::string& deviceId, std::int32_t pageCode,
                                 std::uint8_t* buffer, std::uint64_t length) = 0;
    virtual bool SCSI_ReportSupportedOpCodes(const std::string& deviceId,
                                             std::uint8_t& supportedWriteBufferModes) = 0;
    // 1024 bytes of controller identify data.
    virtual bool BMIC_IdentifyController(const std::string& deviceId, std::uint8_t* buffer) = 0;
    // 3072 bytes of identify data of a drive behind an array controller.
    virtual bool BMIC_IdentifyPhysicalDrive(const std::string& deviceId, std::uint8_t* buffer) = 0;
    virtual bool BMIC_WriteDeferredUpdate(const std::string& deviceId, const std::uint8_t* data,
                                          std::uint64_t size, HeartbeatInterface& heartbeat) = 0;
    // On success *data owns a new array of *length bytes (freed with delete[]).
    virtual bool BMIC_ReadDeferredUpdate(const std::string& deviceId, std::uint8_t** data,
                                         std::uint64_t* length) = 0;
    virtual bool BMIC_SetDeferredUpdateStatus(const std::string& deviceId,
                                              std::uint32_t status) = 0;
    // *length in: the buffer's capacity; out: the bytes returned.
    virtual bool BMIC_SenseDeferredUpdateStatus(const std::string& deviceId, std::uint8_t* buffer,
                                                std::uint64_t* length) = 0;
    // WRITE BUFFER without a heartbeat to beat: the heartbeat form with a
    // heartbeat that does nothing.
    virtual bool SCSI_WriteBuffer(const std::string& deviceId, const std::uint8_t* data,
                                  std::uint64_t length, std::int32_t mode,
                                  std::int32_t modeSpecific, bool immediate);
    virtual bool SCSI_WriteBuffer(const std::string& deviceId, const std::uint8_t* data,
                                  std::uint64_t length, std::int32_t mode,
                                  std::int32_t modeSpecific, bool immediate,
                                  HeartbeatInterface& heartbeat) = 0;
    // What a WRITE BUFFER download tells beyond its result.
    struct WriteBufferOutcome {
        // The activating command (the last piece of an immediate 05h or 07h
        // download, the 0Fh activation) failed with an answer a drive gives
        // while it resets into the new image, and the download counts as
        // done: only reading the firmware back tells whether the image runs.
        bool activationUnanswered = false;
        // A send of the activating command, which no send answered good,
        // said that the drive processed it and refused it, or (a second 0Fh
        // refused) that nothing waits for activation: a flash the read-back
        // does not confirm failed, and never waits for the reboot.
        bool activationRefused = false;
    };
    // The heartbeat form that also fills `outcome`; by default the download
    // tells nothing more.
    virtual bool SCSI_WriteBuffer(const std::string& deviceId, const std::uint8_t* data,
                                  std::uint64_t length, std::int32_t mode,
                                  std::int32_t modeSpecific, bool immediate,
                                  HeartbeatInterface& heartbeat, WriteBufferOutcome& outcome);
    virtual bool NVME_FlashFirmware(const std::string& deviceId, const std::uint8_t* image,
                                    std::uint64_t size);
    virtual bool NVME_FlashFirmware(const std::string& deviceId, const std::uint8_t* image,
                                    std::uint64_t size, HeartbeatInterface& heartbeat) = 0;
    // Whether the NVMe drive can activate new firmware without a reset.
    virtual bool supportsActivationWithoutReset(const std::string& deviceId) = 0;
    virtual bool SCSI_ReadBuffer(const std::string& deviceId, std::int32_t mode,
                                 std::uint8_t* buffer, std::uint64_t& length) = 0;
    virtual bool BMIC_PauseBackgroundActivity(const std::string& deviceId) = 0;
    virtual bool BMIC_ResumeBackgroundActivity(const std::string& deviceId) = 0;
    virtual bool RequeryDevice(const std::string& deviceId) = 0;
    virtual bool PauseBackgroundActivityAndHotplug(const std::string& deviceId) = 0;
    virtual bool ResumeBackgroundActivityAndHotplug(const std::string& deviceId) = 0;
    // 512 bytes of identify data.
    virtual bool ATA_IdentifyDevice(const std::string& deviceId, std::uint8_t* buffer,
                                    std::uint64_t& length) = 0;
    virtual bool ATA_ReadLogExt(const std::string& deviceId, std::int32_t logAddress,
                                std::int32_t page, std::uint8_t* buffer, std::uint64_t& length) = 0;
    virtual bool ATA_SMARTReadLog(const std::string& deviceId, std::int32_t logAddress,
                                  std::int32_t page, std::uint8_t* buffer,
                                  std::uint64_t& length) = 0;
    virtual bool ATA_DownloadMicrocode(const std::string& deviceId, const std::uint8_t* data,
                                       std::uint64_t length, std::int32_t mode, bool activate,
                                       HeartbeatInterface& heartbeat) = 0;
    // Writes a pattern into the device's echo buffer and reads it back: true
    // when it comes back unchanged. The length (at most 4096, a multiple of
    // 512) becomes the number of bytes tested.
    virtual bool SCSI_EchoBufferTest(const std::string& deviceId, std::uint64_t& length);
    virtual bool ATA_DeviceReset(const std::string& deviceId) = 0;
    virtual bool BMIC_FlashController(const std::string& deviceId, std::uint64_t size,
                                      const std::uint8_t* data) = 0;
    virtual bool I2C_ReadBootStrap(const std::string& deviceId, std::uint8_t* buffer,
                                   std::uint32_t size) = 0;
    virtual bool I2C_WriteBootStrap(const std::string& deviceId, const std::uint8_t* data,
                                    std::uint32_t size, std::uint32_t offset) = 0;
    virtual bool SEP_Flash(const std::string& deviceId, std::uint64_t size,
                           const std::uint8_t* data) = 0;

    // The identifiers, one member each, in vocabulary order.
#define STORAGE_API_IDENTIFIER(name) std::string name;
#include "os_common/hal/storageApiVocabulary.def"
#undef STORAGE_API_IDENTIFIER

protected:
    StorageApiInterface();
    StorageApiInterface(const StorageApiInterface&) = delete;
    StorageApiInterface& operator=(const StorageApiInterface&) = delete;

    // Gives the identifier of that short name a new text, in its member and
    // its map entry together. Returns false (and changes nothing) for a short
    // name outside the vocabulary.
    bool rebind(const std::string& shortName, const std::string& text);
    // Gives the short name's map entry a new text and leaves the member as
    // it is: for an identifier that keeps its own text and is translated on
    // its way to the implementation. False for a short name outside the
    // vocabulary.
    bool rebindShortName(const std::string& shortName, const std::string& text);

private:
    SymbolTable symbolTable;
};

} // namespace hal
