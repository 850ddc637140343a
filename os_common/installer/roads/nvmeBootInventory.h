#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "os_common/installer/roads/driveInventory.h"

class ComponentLogger;

// The NVMe boot controller a drive hangs off, as its tool describes it.
class MavrelController {
public:
    explicit MavrelController(const std::string& hbaText);

    // The value the controller's tool text gives for the key: on the first
    // line that holds the key anywhere, what follows the line's first ":"
    // (the whole line without one), white space trimmed; "" when no line
    // holds the key.
    virtual std::string getValue(const std::string& key) const;

    std::string getHbaText() const { return hbaText; }
    std::string getControllerName() const { return controllerName; }
    std::string getControllerVersion() const { return controllerVersion; }
    std::string getControllerIndex() const { return controllerIndex; }

    // The value after the colon of the first line of a tool text holding the
    // key, trimmed; false when no line holds it (value left alone).
    static bool findValue(const std::string& text, const std::string& key, std::string& value);

protected:
    // The value rule of getValue over any tool text.
    static std::string valueIn(const std::string& text, const std::string& key);

    std::string hbaText;
    std::string controllerName = "Halvex_Controller";
    std::string controllerVersion = "0.0.0.0";
    std::string controllerIndex = "0";
};

// One drive of the NVMe boot controller: a plain value, copied freely. The
// text defaults hold until the tool's answer is read into the record.
class MavrelDrive final : public MavrelController {
public:
    MavrelDrive(const std::string& driveText, const std::string& hbaText);

    // The value the drive's tool text gives for the key, by the rule of the
    // controller's.
    std::string getValue(const std::string& key) const override;
    // Reads the drive's fields from its tool text. A key the text lacks
    // leaves its field empty, not at its default.
    void parse();

    // "NC:" and the serial number: the drive's identity in the discovery and
    // selection files.
    std::string getDeviceId() const;
    // "NVME Adaptor:" and the serial number.
    std::string getControllerId() const;
    // "Drive:<serial> in Slot <slot id>".
    std::string getLocation() const;
    std::string getVersionChange() const;
    // Sets the action from the running and the new firmware version, by the
    // rule of the Tessaro drives.
    void computeAction();

    std::string getDriveText() const { return driveText; }
    std::string getPdId() const { return pdId; }
    void setPdId(const std::string& value) { pdId = value; }
    std::string getModel() const { return model; }
    void setModel(const std::string& value) { model = value; }
    std::string getSerial() const { return serial; }
    void setSerial(const std::string& value) { serial = value; }
    std::string getSectorSize() const { return sectorSize; }
    std::string getLba() const { return lba; }
    std::string getSize() const { return size; }
    std::string getSlotId() const { return slotId; }
    void setSlotId(const std::string& value) { slotId = value; }
    std::string getNamespaceId() const { return namespaceId; }
    std::string getFirmwareVersion() const { return firmwareVersion; }
    void setFirmwareVersion(const std::string& value) { firmwareVersion = value; }
    std::string getNewFirmwareVersion() const { return newFirmwareVersion; }
    void setNewFirmwareVersion(const std::string& value) { newFirmwareVersion = value; }
    std::string getStatus() const { return status; }
    std::string getAssigned() const { return assigned; }
    std::string getCriticalWarning() const { return criticalWarning; }
    std::string getActiveSlotCount() const { return activeSlotCount; }
    void setActiveSlotCount(const std::string& value) { activeSlotCount = value; }
    std::string getActiveSlot() const { return activeSlot; }
    void setActiveSlot(const std::string& value) { activeSlot = value; }
    std::string getNextActiveSlot() const { return nextActiveSlot; }
    void setNextActiveSlot(const std::string& value) { nextActiveSlot = value; }
    std::string getAction() const { return action; }
    std::string getTakesEffect() const { return takesEffect; }
    std::string getFlashMessage() const { return flashMessage; }
    void setFlashMessage(const std::string& value) { flashMessage = value; }
    std::string getType() const { return type; }
    std::int32_t getFlashStatus() const { return flashStatus; }
    void setFlashStatus(std::int32_t value) { flashStatus = value; }

private:
    std::string driveText;
    std::string pdId = "1";
    std::string model = " ";
    std::string serial = " ";
    std::string sectorSize = "000";
    std::string lba = "0000";
    std::string size = "512";
    std::string slotId = "0";
    std::string namespaceId = "1";
    std::string firmwareVersion = "0000";
    std::string newFirmwareVersion = "0000";
    std::string status = "Idle";
    std::string assigned = "Yes";
    std::string criticalWarning = "No";
    std::string activeSlotCount = "0";
    std::string activeSlot = "0";
    std::string nextActiveSlot = "0";
    std::string action;
    std::string takesEffect = "deferred";
    std::string flashMessage;
    std::string type = "ATTR_VALUE_INTERFACE_NVME_SSD";
    std::int32_t flashStatus = unsetFlashStatus;
};

// How the road reaches the controller's tool: a program found by its name and
// run with an argument array, never through a command interpreter. The
// default goes through the platform layer; tests put in their own.
class NvmeBootToolRunner {
public:
    virtual ~NvmeBootToolRunner();
    // The tool's full path; empty when it is not there.
    virtual std::u16string find();
    // Runs the tool with the arguments; output gets its standard output and
    // error together, at most outputLimit bytes. False when it could not be
    // started.
    virtual bool run(const std::u16string& path, const std::vector<std::string>& arguments,
                     std::string& output, std::uint32_t& exitStatus, std::size_t outputLimit);
};

// The process-wide holder of the NVMe boot drives and of the sets the
// installer sorts them into.
class NvmeBootInventory : public DriveInventory<MavrelDrive> {
public:
    static constexpr const char* toolName = "hnv_cli.exe";
    // What one run of the tool may print before the rest is dropped.
    static constexpr std::size_t outputLimit = 1024 * 1024;
    // The most drives one controller's count is believed for.
    static constexpr std::int32_t driveLimit = 256;

    // The inventory, created empty on first use.
    static NvmeBootInventory* instance();
    // Empties and frees the inventory; the next use creates a new one.
    static void shutdown();

    // Append the drive's block of lines: framed for the device listing,
    // unframed for the flash banners.
    static void printDrive(const MavrelDrive& drive, std::string& text);
    static void describeDrive(const MavrelDrive& drive, std::string& text);

    // The value for key in a tool output: on the first line that holds the
    // key anywhere, what follows the line's first ":" (the whole line without
    // one), white space trimmed; "0" when no line holds the key.
    static std::string valueOf(const std::string& text, const std::string& key);

    // Whether the tool is there and finds the controller. A tool that is not
    // found, or cannot be started, means no controller.
    bool controllerPresent();
    // The controller count of the controller list.
    std::int32_t controllerCount();
    // The drive count of the drive list, at most driveLimit.
    std::int32_t driveCount();
    // The firmware slots of drive number n (from 1): returns the slot count,
    // and gives the first character of the active-slot value and the text
    // after its first ":" (all of it without one). An empty or absent
    // active-slot value gives two empty texts.
    std::int32_t queryFirmwareSlots(std::int32_t n, std::string& activeSlot,
                                    std::string& nextActiveSlot);
    // Keeps the logger and lists the drives of the controller into drives.
    void initialize(ComponentLogger* logger);
    // True when another listed drive (another serial) carries the drive's
    // number: the tool could not tell the two apart.
    bool numberIsShared(const MavrelDrive& drive) const;
    // Flashes the image file (in the working folder) into the drive's active
    // slot, deferred. 0 on success, else the tool's exit status, or -1 when
    // the tool did not run: not found, the drive's number or slot is not
    // decimal, or its number is shared.
    std::int32_t flashDrive(const MavrelDrive& drive, const std::string& imageFile);
    // The banners around one drive's flash.
    void beginFlash(const MavrelDrive& drive);
    void completeFlash(const MavrelDrive& drive);
    // The road's part of the run's summary: always empty.
    static std::string summaryText();

    // Null puts the platform's runner back. Not owned.
    void setToolRunner(NvmeBootToolRunner* runner);

private:
    NvmeBootInventory() = default;

    // Runs the tool with the arguments; "" when it did not run.
    std::string runTool(const std::vector<std::string>& arguments,
                        std::uint32_t* exitStatus = nullptr, bool* started = nullptr);

    NvmeBootToolRunner* runner = nullptr;
    std::u16string toolPath;
};
