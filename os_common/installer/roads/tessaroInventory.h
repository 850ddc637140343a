#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "os_common/exception_handling/printInterface.h"
#include "os_common/installer/roads/driveInventory.h"

class ComponentLogger;
struct SLLibCommandBlock;

// The Tessaro controller a drive sits behind. Every drive record carries its
// own copy of these fields.
class TessaroControllerRecord {
public:
    // "ATTR_VALUE_STATUS_OPTIMAL" for 0, "ATTR_VALUE_STATUS_NEED_ATTENTION"
    // for 1, "ATTR_VALUE_STATUS_UNKNOWN" for anything else.
    static std::string statusText(std::int32_t status);

    std::int32_t getControllerIdNumber() const { return controllerId; }
    void setControllerIdNumber(std::int32_t value) { controllerId = value; }
    std::int32_t getControllerSlot() const { return controllerSlot; }
    void setControllerSlot(std::int32_t value) { controllerSlot = value; }
    std::int32_t getControllerStatus() const { return controllerStatus; }
    void setControllerStatus(std::int32_t value) { controllerStatus = value; }
    std::string getPciAddress() const { return pciAddress; }
    void setPciAddress(const std::string& value) { pciAddress = value; }
    std::string getControllerModel() const { return controllerModel; }
    void setControllerModel(const std::string& value) { controllerModel = value; }
    std::string getControllerSerial() const { return controllerSerial; }
    void setControllerSerial(const std::string& value) { controllerSerial = value; }
    std::string getDriverName() const { return driverName; }
    void setDriverName(const std::string& value) { driverName = value; }
    std::string getDriverVersion() const { return driverVersion; }
    void setDriverVersion(const std::string& value) { driverVersion = value; }

protected:
    std::int32_t controllerId = 0;
    std::int32_t controllerSlot = 0;
    std::int32_t controllerStatus = 0;
    std::string pciAddress;
    std::string controllerModel;
    std::string controllerSerial;
    std::string driverName;
    std::string driverVersion;
};

// One physical drive behind a Tessaro controller: a plain value, copied freely.
class TessaroDriveRecord : public TessaroControllerRecord {
public:
    // Negative when the running version is older than the new one, 0 when
    // equal, positive when newer: each read as a drive revision (its last
    // four characters).
    static std::int32_t compareVersions(const std::string& runningVersion,
                                        const std::string& newVersion);
    // "upgrade", "rewrite" or "downgrade" as compareVersions orders the two.
    static std::string actionFor(const std::string& runningVersion, const std::string& newVersion);

    // "MC:" and the controller's serial number.
    std::string getControllerId() const;
    // Controller id, enclosure id and slot, in decimal, joined by ":".
    std::string getAddress() const;
    // The drive's identity in the discovery and selection files.
    std::string getDeviceId() const;
    // "Drive <address>(<controller model> in Slot <controller slot>)".
    std::string getLocation() const;
    // Sets the action from the running and the new firmware version.
    void computeAction();

    std::uint16_t getSlotNumber() const { return slotNumber; }
    void setSlotNumber(std::uint16_t value) { slotNumber = value; }
    std::uint16_t getTessaroDeviceId() const { return deviceId; }
    void setTessaroDeviceId(std::uint16_t value) { deviceId = value; }
    std::uint16_t getEnclosureId() const { return enclosureId; }
    void setEnclosureId(std::uint16_t value) { enclosureId = value; }
    std::uint16_t getActivationWithoutReset() const { return activationWithoutReset; }
    void setActivationWithoutReset(std::uint16_t value) { activationWithoutReset = value; }
    std::string getWwid() const { return wwid; }
    void setWwid(const std::string& value) { wwid = value; }
    std::string getState() const { return state; }
    void setState(const std::string& value) { state = value; }
    std::string getSizeMB() const { return sizeMB; }
    void setSizeMB(const std::string& value) { sizeMB = value; }
    std::string getInterfaceType() const { return interfaceType; }
    void setInterfaceType(const std::string& value) { interfaceType = value; }
    std::string getModel() const { return model; }
    void setModel(const std::string& value) { model = value; }
    std::string getNewFirmwareVersion() const { return newFirmwareVersion; }
    void setNewFirmwareVersion(const std::string& value) { newFirmwareVersion = value; }
    std::string getFirmwareVersion() const { return firmwareVersion; }
    void setFirmwareVersion(const std::string& value) { firmwareVersion = value; }
    std::string getSerialNumber() const { return serial; }
    void setSerialNumber(const std::string& value) { serial = value; }
    std::string getTakesEffect() const { return takesEffect; }
    void setTakesEffect(const std::string& value) { takesEffect = value; }
    std::string getAction() const { return action; }
    void setAction(const std::string& value) { action = value; }
    std::int32_t getFlashStatus() const { return flashStatus; }
    void setFlashStatus(std::int32_t value) { flashStatus = value; }
    std::string getMessage() const { return flashMessage; }
    void setMessage(const std::string& value) { flashMessage = value; }

private:
    std::uint16_t slotNumber = 0;
    std::uint16_t deviceId = 0;
    std::uint16_t enclosureId = 0;
    std::uint16_t activationWithoutReset = 0;
    std::string wwid;
    std::string state = "Unknown";
    std::string sizeMB = "0";
    std::string interfaceType;
    std::string model;
    std::string newFirmwareVersion;
    std::string firmwareVersion;
    std::string serial;
    std::string takesEffect = "immediate";
    std::string action;
    std::int32_t flashStatus = unsetFlashStatus;
    std::string flashMessage;
};

// What the Tessaro road keeps between its library calls, beside the
// inventory: the listing leaves the controller list and the current
// controller for the drive flash. Process-wide and unguarded: the listing and
// the drive flash never run at the same time.
struct TessaroRoadState {
    // The controller list of the library start and of the list command: a
    // 16-bit count, then 32-bit controller ids from byte 4.
    std::uint8_t controllerList[260] = {};
    std::uint16_t controllerCount = 0;
    // The controller the drive commands address.
    std::uint32_t currentControllerId = 0;
    // Entries of every controller's physical-drive list, enclosures included.
    std::uint32_t physicalDriveTotal = 0;
    // Set once the start command was sent, whatever it answered; the stop
    // command is sent only then.
    bool libraryStarted = false;
};

// The process-wide holder of the Tessaro drives and of the sets the installer
// sorts them into.
class TessaroInventory : public DriveInventory<TessaroDriveRecord> {
public:
    // Where the road's library commands go: the client library's entry unless
    // a test puts another in its place.
    using LibraryEntry = std::function<std::uint32_t(SLLibCommandBlock*)>;

    // The inventory, created empty on first use.
    static TessaroInventory* instance();
    // Stops the client library when the road started it, then empties and
    // frees the inventory; the next use creates a new one.
    static void shutdown();
    // Stops the client library when the road started it; the drive lists
    // stay.
    static void stopLibrary();
    static TessaroRoadState& roadState();
    // Returns the entry it replaces; an empty entry restores the library's.
    static LibraryEntry setLibraryEntry(LibraryEntry entry);
    // How the drive flash waits, in milliseconds: the thread sleeps unless a
    // test records the waits instead. Returns the function it replaces; an
    // empty one restores the sleep.
    using SleepFunction = std::function<void(std::uint32_t)>;
    static SleepFunction setSleep(SleepFunction sleep);

    // Keeps the logger, starts the library and lists every controller's
    // drives. 0 after a listing, 1 without a Tessaro controller, else the
    // library's status.
    std::uint32_t initialize(ComponentLogger* installerLogger);
    // Sends the library start and logs what it answered.
    std::uint32_t startLibrary();
    // Lists the drives of every controller of the controller list: 0, 2 when
    // no controller reported a drive, 4 when a buffer cannot be had, or a
    // library status.
    std::uint32_t readDrives();
    // The health of the current controller: needsAttention becomes 1 when a
    // logical drive is not optimal, or when write-back is configured but not
    // in force while the battery reports a condition; else 0. Returns 0 or
    // the library's status, and then leaves needsAttention alone.
    std::uint32_t checkControllerHealth(std::uint32_t logicalDriveCount,
                                        std::int32_t& needsAttention);
    // Appends the framed controller block, with the drive's block inside.
    static void printController(const TessaroDriveRecord& record, std::string& text);
    static void printDrive(const TessaroDriveRecord& record, std::string& text);
    // One result per drive of toFlash; empty without candidates.
    std::string summaryText() const;

    // The drive flash. The begin banners of one drive.
    void beginFlash(const TessaroDriveRecord& record);
    // False when the record's state is "ATTR_VALUE_STATE_FAILED".
    static bool driveNotFailed(const TessaroDriveRecord& record);
    // Flashes the drive with the image file, counts the outcome, refreshes
    // `refreshed` from the drive and returns "Success" or "Failed" (also in
    // `result`). `retry` is set when the drive asks for the flash again.
    std::string flashDrive(std::string& result, const TessaroDriveRecord& record,
                           const std::string& imagePath, TessaroDriveRecord& refreshed,
                           bool& retry);
    // The completion banners of one drive.
    void completeFlash(const TessaroDriveRecord& record);

    // The steps of the drive flash: each returns 0, a library status, 0x8019
    // for a refusal of its own or 0x8015 when a frame cannot be had.
    // The prepare record: byte 0 the 32 KiB pieces, the image size at 4.
    static constexpr std::uint32_t prepareRecordSize = 40;
    static constexpr std::uint32_t pieceSize = 32768;
    using PrepareRecord = std::uint8_t[prepareRecordSize];
    std::uint32_t flashPhysicalDrive(const TessaroDriveRecord& record, const std::string& imagePath,
                                     bool& retry, bool useWriteBuffer);
    std::uint32_t prepareDriveDownload(std::uint16_t deviceId, std::uint32_t controllerId,
                                       PrepareRecord& prepare, const std::string& imagePath);
    std::uint32_t readControllerInformation(std::uint8_t* buffer, std::uint32_t controllerId);
    std::uint32_t downloadDriveImage(std::uint16_t deviceId, std::uint32_t controllerId,
                                     bool useWriteBuffer, const PrepareRecord& prepare,
                                     const std::string& imagePath);
    std::uint32_t downloadDriveChunk(std::uint16_t deviceId, std::uint32_t controllerId,
                                     bool useWriteBuffer, const PrepareRecord& prepare,
                                     std::FILE* image, std::uint32_t offset, std::uint32_t length);
    std::uint32_t flashNvmeDrive(std::uint16_t deviceId, std::uint32_t controllerId,
                                 const std::string& imagePath, bool& retry);
    std::uint32_t setOfflineMode(bool enable, std::uint32_t controllerId);
    std::uint32_t downloadNvmeChunk(std::uint16_t deviceId, std::uint32_t controllerId,
                                    std::FILE* image, std::uint32_t offset, std::uint32_t length);
    std::uint32_t activateNvmeFirmware(std::uint16_t deviceId, std::uint32_t controllerId,
                                       bool& retry);
    std::uint32_t sendInquiry(std::uint16_t deviceId, std::uint32_t controllerId);

    // Texts of the drive information.
    static std::string driveStateText(std::uint16_t state);
    static std::string interfaceText(std::uint32_t interfaceValue);
    // A text field of inquiry or identify data: ends at the first zero byte,
    // without any blank, tab or line feed.
    static std::string replyText(const std::uint8_t* field, std::size_t size);
    // Capacity in MiB as decimal text.
    static std::string sizeMBText(std::uint64_t blocks, std::uint16_t blockSize);

private:
    TessaroInventory() = default;

    std::uint32_t send(SLLibCommandBlock& block) const;
    void note(const char* format, ...) const CP_PRINTF_FORMAT(2, 3);
    std::uint32_t readControllerDrives(std::uint32_t controllerId);
    void fillFromDriveInformation(TessaroDriveRecord& record, const std::uint8_t* info);
    // Model, firmware version and serial from the drive information's
    // INQUIRY data.
    static void fillInquiryTexts(TessaroDriveRecord& record, const std::uint8_t* info);
    // The Identify data of an NVMe drive into the record; a failed request
    // leaves it as it was.
    void readNvmeIdentity(TessaroDriveRecord& record, std::uint32_t controllerId,
                          std::uint16_t deviceId, bool& noMemory);
    void wait(std::uint32_t milliseconds) const;
    // Sends one SCSI frame: the request header, then the data.
    std::uint32_t sendFrame(std::uint32_t controllerId, std::uint8_t* frame, std::uint32_t size);
    std::uint32_t sendPiece(std::uint16_t deviceId, std::uint32_t controllerId, const char* name,
                            const std::uint8_t* cdb, std::uint8_t cdbLength, std::FILE* image,
                            std::uint32_t length, std::uint32_t frameLength);
    void refresh(const TessaroDriveRecord& record, TessaroDriveRecord& refreshed);
};
