#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/hal/storageApiInterface.h"
#include "platform/RequestMutex.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/COMMON/synchronization.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"

class BmicCommand;
class ScsiCommand;

namespace Core {
class Device;
class OperationReturn;
} // namespace Core

namespace hal {

class CDBInterface;
class ScsiCommandBase;

// The storage API over the storage object library. Constructing it binds the
// engine's vocabulary to the library's names, registers and enables the
// library's operations and takes the library's device-tree root (whose first
// taking discovers the machine). Devices are found below that root by their
// unique id texts; attribute names pass through translateName on their way to
// the library. Requests to a device (SCSI, ATA and controller commands,
// controller flash and background activity) are performed as the library's
// pass-through or flash operations on the device, or on the controller above
// it; each answers true or false, and what went wrong goes to the request log
// (hal::logStream).
//
// The storage API's lock guards the index around a request, never the
// request itself: a request runs without it, under its device's request lock
// and the library's own locks (the re-enumeration mutex, and the tree lock,
// which the library lets go of while the thread waits on the device). A
// request the task pool gave up on thus keeps no attribute read of another
// thread waiting.
class StorageApiQuor : public StorageApiInterface {
public:
    CP_DECLARE_EXCEPTION(FailedInitializeLibraryException, RuntimeExceptionBase,
                         "Failed to initialize the ZoroDAZ library");

    using DevicePtr = Common::shared_ptr<Core::Device>;
    using NameMap = std::map<std::string, std::string>;

    // How a pass-through request reaches a device.
    enum RequestRoute {
        // An adapter of no known kind above: the device's own operation
        // list decides, as on the controller route.
        RouteDefault = 0,
        // Below an array controller: command objects.
        RouteController = 1,
        // Below a host bus adapter: SCSI request records.
        RouteDirect = 2,
        // No controller or adapter above at all: nothing can carry the
        // request, which fails without anything being sent.
        RouteNone = 3,
    };
    // The adapter above a device, numbered as the engine's device kinds.
    enum AdapterKind {
        AdapterNone = 0,
        AdapterGeneric = 7,
        AdapterCsmi = 8,
        AdapterNvme = 9,
        AdapterArrayController = 10,
        // A generic adapter whose device takes ATA requests directly.
        AdapterGenericAta = 17,
    };

    StorageApiQuor();
    ~StorageApiQuor() override;

    // Registers the library's operations and enables the pairs this component
    // uses; the library makes every step once per process.
    static void configureLibrary();

    // The library's name for an engine name; any other text unchanged.
    std::string translateName(const std::string& name) const;
    const NameMap& getNameMap() const { return nameMap; }

    // True for the storage library's NVMe interface values.
    static bool isNvmeInterface(const std::string& interfaceValue);

    void refreshAll() override;
    void refresh(const std::string& deviceId) override;
    void reenumerateAll() override;
    void reenumerate(const std::string& deviceId) override;
    // Compared with the identifiers' current texts.
    bool isExternalAttribute(const std::string& attribute) override;
    bool isNativeAttribute(const std::string& attribute) override;
    bool deviceExists(const std::string& deviceId) override;
    std::string getAttribute(const std::string& deviceId, const std::string& attribute) override;
    void keepReadBackFirmware(const std::string& deviceId, const std::string& revision) override;
    void getChildren(const std::string& deviceId, const std::string& typeFilter,
                     IdSet& children) override;
    IdSet getChildren(const std::string& deviceId, const std::string& typeFilter) override;
    void getAssociates(const std::string& deviceId, IdSet& associates) override;
    IdSet getAssociates(const std::string& deviceId) override;
    bool SCSI_Inquiry(const std::string& deviceId, std::uint8_t* buffer,
                      std::uint64_t& length) override;
    bool SCSI_ModeSense10(const std::string& deviceId, std::int32_t pageCode,
                          std::int32_t subpageCode, std::uint8_t* buffer,
                          std::uint64_t length) override;
    bool SCSI_InquiryVPD(const std::string& deviceId, std::int32_t pageCode, std::uint8_t* buffer,
                         std::uint64_t length) override;
    bool SCSI_ReportSupportedOpCodes(const std::string& deviceId,
                                     std::uint8_t& supportedWriteBufferModes) override;
    bool BMIC_IdentifyController(const std::string& deviceId, std::uint8_t* buffer) override;
    bool BMIC_IdentifyPhysicalDrive(const std::string& deviceId, std::uint8_t* buffer) override;
    bool BMIC_WriteDeferredUpdate(const std::string& deviceId, const std::uint8_t* data,
                                  std::uint64_t size, HeartbeatInterface& heartbeat) override;
    bool BMIC_ReadDeferredUpdate(const std::string& deviceId, std::uint8_t** data,
                                 std::uint64_t* length) override;
    bool BMIC_SetDeferredUpdateStatus(const std::string& deviceId, std::uint32_t status) override;
    bool BMIC_SenseDeferredUpdateStatus(const std::string& deviceId, std::uint8_t* buffer,
                                        std::uint64_t* length) override;
    using StorageApiInterface::SCSI_WriteBuffer;
    bool SCSI_WriteBuffer(const std::string& deviceId, const std::uint8_t* data,
                          std::uint64_t length, std::int32_t mode, std::int32_t modeSpecific,
                          bool immediate, HeartbeatInterface& heartbeat) override;
    bool SCSI_WriteBuffer(const std::string& deviceId, const std::uint8_t* data,
                          std::uint64_t length, std::int32_t mode, std::int32_t modeSpecific,
                          bool immediate, HeartbeatInterface& heartbeat,
                          WriteBufferOutcome& outcome) override;
    using StorageApiInterface::NVME_FlashFirmware;
    bool NVME_FlashFirmware(const std::string& deviceId, const std::uint8_t* image,
                            std::uint64_t size, HeartbeatInterface& heartbeat) override;
    bool supportsActivationWithoutReset(const std::string& deviceId) override;
    bool SCSI_ReadBuffer(const std::string& deviceId, std::int32_t mode, std::uint8_t* buffer,
                         std::uint64_t& length) override;
    bool BMIC_PauseBackgroundActivity(const std::string& deviceId) override;
    bool BMIC_ResumeBackgroundActivity(const std::string& deviceId) override;
    bool RequeryDevice(const std::string& deviceId) override;
    bool PauseBackgroundActivityAndHotplug(const std::string& deviceId) override;
    bool ResumeBackgroundActivityAndHotplug(const std::string& deviceId) override;
    bool ATA_IdentifyDevice(const std::string& deviceId, std::uint8_t* buffer,
                            std::uint64_t& length) override;
    bool ATA_ReadLogExt(const std::string& deviceId, std::int32_t logAddress, std::int32_t page,
                        std::uint8_t* buffer, std::uint64_t& length) override;
    bool ATA_SMARTReadLog(const std::string& deviceId, std::int32_t logAddress, std::int32_t page,
                          std::uint8_t* buffer, std::uint64_t& length) override;
    bool ATA_DownloadMicrocode(const std::string& deviceId, const std::uint8_t* data,
                               std::uint64_t length, std::int32_t mode, bool activate,
                               HeartbeatInterface& heartbeat) override;
    bool ATA_DeviceReset(const std::string& deviceId) override;
    bool BMIC_FlashController(const std::string& deviceId, std::uint64_t size,
                              const std::uint8_t* data) override;
    bool I2C_ReadBootStrap(const std::string& deviceId, std::uint8_t* buffer,
                           std::uint32_t size) override;
    bool I2C_WriteBootStrap(const std::string& deviceId, const std::uint8_t* data,
                            std::uint32_t size, std::uint32_t offset) override;
    bool SEP_Flash(const std::string& deviceId, std::uint64_t size,
                   const std::uint8_t* data) override;

protected:
    // Binds the vocabulary and configures the library like the public
    // constructor, but keeps the given root instead of the library's own: for
    // trees built by tests and benchmarks.
    explicit StorageApiQuor(DevicePtr libraryRoot);

    // The device carrying the unique id (the root for the empty id), or null.
    // Answered from an index of the tree taken after every re-enumeration and
    // refresh; an index entry is used only while its device still carries the
    // id and is not deleted, otherwise (and for ids the index lacks) the tree
    // is searched. Takes the storage API's lock for the index only.
    DevicePtr findDevice(const std::string& deviceId);
    // The trimmed text of the attribute, empty when the device lacks it.
    // Read under the device's tree lock.
    static std::string attributeText(const DevicePtr& device, const std::string& name);

    // Holds the lock of the device's tree (none for a null device) while the
    // tree is read: the library's operations change the tree under it.
    class TreeLock {
    public:
        explicit TreeLock(const DevicePtr& device);
        ~TreeLock();
        TreeLock(const TreeLock&) = delete;
        TreeLock& operator=(const TreeLock&) = delete;

    private:
        Common::shared_ptr<Common::Synchronization::RecursiveProcessMutex> mutex;
    };

    void reenumerateDevice(DevicePtr device);
    void refreshDevice(DevicePtr device);
    // Resets the root's direct children that are generic adapters without a
    // subsystem id (text "0" or empty).
    void resetGenericHbas(DevicePtr libraryRoot);

    const DevicePtr& getRoot() const { return root; }

    // ---- request issuing ------------------------------------------------

    // The device itself or its nearest ancestor whose type text equals the
    // value; null when none.
    DevicePtr findAncestorOfType(const std::string& deviceId, const std::string& typeValue);
    // The nearest array controller at or above the device, else the nearest
    // host bus adapter; null (and a log line) when neither.
    DevicePtr findControllerParent(const std::string& deviceId);
    RequestRoute classifyRoute(const std::string& deviceId, AdapterKind& kind);

    // A SCSI request record through the device's OPERATION_WRITE_SCSI_COMMAND.
    // Below a generic adapter whose device takes ATA requests, only an ATA
    // PASS-THROUGH (16) CDB is sent, as an ATA request; any other is false.
    bool sendScsiRequest(DevicePtr device, Interface::SysMod::Command::ScsiRequest& request,
                         const std::string& name, AdapterKind kind, bool* dataRequest = nullptr);
    // An ATA request record through OPERATION_SEND_ATA_COMMAND. dataRequest
    // receives whether the device ended with DRQ set.
    bool sendAtaRequest(DevicePtr device, Interface::SysMod::Command::ATARequest* request,
                        const std::string& name, bool* dataRequest = nullptr);
    // The CDB is for the log only.
    bool sendScsiCommand(DevicePtr device, ScsiCommand& command, const char* operation,
                         const std::string& name, const std::uint8_t* cdb, std::uint32_t cdbLength);
    // Through OPERATION_READ_SCSI_COMMAND with the command's own CDB.
    bool readScsiCommand(DevicePtr device, ScsiCommandBase& command, const std::string& name);
    bool sendBmicCommand(DevicePtr device, BmicCommand& command, const char* operation,
                         const std::string& name);
    bool writeBmicCommand(DevicePtr device, BmicCommand& command, const std::string& name);
    bool readBmicCommand(DevicePtr device, BmicCommand& command, const std::string& name);
    // Logs a performed library operation's outcome and, on failure, what its
    // result list tells.
    void reportOperationResult(const Core::OperationReturn& result, const std::string& name);

    // The success tests of the records after their send.
    static bool evaluateScsiRequest(bool librarySuccess,
                                    const Interface::SysMod::Command::ScsiRequest& request);
    static bool evaluateAtaRequest(const Interface::SysMod::Command::ATARequest& request,
                                   bool* dataRequest);

    // A failed send's answer, as far as its route shows it.
    struct FailedAnswer {
        // The transport's or the operating system's error; 0 when a status
        // came back.
        std::uint32_t lowLevelStatus = 0;
        // The RAID controller's command status; 0 on other routes.
        std::uint16_t commandStatus = 0;
        std::uint8_t scsiStatus = 0;
        // 70h-73h; 0 without sense data or in a format not known.
        std::uint8_t senseResponseCode = 0;
        std::uint8_t senseKey = 0;
        // The additional sense code and its qualifier; 0 where the sense
        // data is too short to carry them.
        std::uint8_t asc = 0;
        std::uint8_t ascq = 0;
        // The controller reports the data out cut short or run over.
        bool dataOutCutShort = false;
    };
    // Whether a failed activating command may have been carried out by a
    // drive that then reset into its new firmware before its completion came
    // back: the one rule for every road that tolerates such a loss.
    static bool mayHaveActivated(const FailedAnswer& answer);
    // The answer of a command object's last execution.
    static FailedAnswer failedAnswerOf(ScsiCommandBase& command);
    // Request-log lines: "label[00:nn] " and the bytes; the sense area as
    // 32-bit little-endian words up to the last that is not 0.
    static void logBytes(const char* label, const std::uint8_t* bytes, std::uint32_t count);
    static void logSenseWords(const std::uint8_t* buffer, std::uint32_t length);

    // Every request's record gets a sense area of this size; no more of it
    // is ever read, whatever length a send reports.
    static constexpr std::uint32_t kSenseAreaSize = 32;

private:
    // What a send tells beyond its result.
    struct CdbOutcome {
        // A direct ATA request ended with DRQ set.
        bool dataRequest = false;
        // The send failed with an answer a drive gives while it resets into
        // new firmware (mayHaveActivated): the command may have taken
        // effect. False for a success and for every refusal.
        bool mayHaveActivated = false;
        // An activating command that failed after a second send: whether
        // the drive processed and refused the first send, or the second.
        bool firstRefused = false;
        bool secondRefused = false;
    };
    // One SCSI or ATA request as every request of the binding sends it: on
    // the direct route as a request record, else as a command object of the
    // direction through the named operation. An `activating` command (the
    // one that may make a drive reset into new firmware) is judged by its
    // own answer on every route: one that may mean the drive took it
    // (mayHaveActivated) is never turned into a refusal by the answer to a
    // second send, and a refusal is never turned into a lost completion by
    // it either. Where the refused command's second send may have been
    // taken, the outcome tells both (mayHaveActivated and firstRefused).
    bool sendCdb(DevicePtr device, const std::string& deviceId, const CDBInterface& cdb,
                 std::uint32_t direction, std::uint8_t* buffer, std::uint64_t size,
                 const char* operation, const std::string& name, bool passDataRequest,
                 CdbOutcome* outcome = nullptr, bool activating = false);
    // The same on a route already classified.
    bool sendCdbOnRoute(RequestRoute route, AdapterKind kind, DevicePtr device,
                        const CDBInterface& cdb, std::uint32_t direction, std::uint8_t* buffer,
                        std::uint64_t size, const char* operation, const std::string& name,
                        bool passDataRequest, CdbOutcome* outcome, bool activating = false);
    // The library's NVMe download and commit, with one fall-back attempt.
    bool flashNvmeDrive(const DevicePtr& device, const std::uint8_t* image, std::uint64_t size);
    // The number addressing a drive behind its controller; false (and a log
    // line for a text that is no 16-bit decimal number) when there is none.
    bool driveNumber(const DevicePtr& drive, std::string& text, std::uint16_t& number);
    // Performs a library operation with text arguments on the device.
    bool performLibraryOperation(const DevicePtr& device, const char* operation,
                                 const std::string& label,
                                 const std::vector<std::pair<const char*, std::string>>& args);
    // Pauses (true) or resumes background activity and hot-plug events.
    bool setBackgroundActivityAndHotplug(const std::string& deviceId, bool pause);

    void installVocabulary();
    void rebuildIndex();

    // Holds the requests of one device id for a call: a request of several
    // commands (a download in pieces) is not interleaved with another
    // thread's request to that device. Only threads that send to the same
    // device wait on it; the storage API's lock is not held meanwhile. It is
    // held across the device's requests: when its holder is a thread the
    // flash pool let go, it is not taken (held() is false) and the request
    // fails at once instead of waiting for ever.
    class RequestLock {
    public:
        RequestLock(StorageApiQuor& api, const std::string& deviceId);
        ~RequestLock();
        RequestLock(const RequestLock&) = delete;
        RequestLock& operator=(const RequestLock&) = delete;
        bool held() const { return taken; }

    private:
        std::shared_ptr<platform::RequestMutex> mutex;
        bool taken = false;
    };

    DevicePtr root;
    NameMap nameMap;
    // The request locks by device id; the map is read and written under the
    // storage API's lock, each lock held by its caller without it.
    std::map<std::string, std::shared_ptr<platform::RequestMutex>> requestLocks;
    // Unique id to device, as of the last rebuild. Read and written under
    // the storage API's lock.
    std::map<std::string, DevicePtr> deviceIndex;
};

} // namespace hal
