#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "os_common/installer/roads/driveInventory.h"

class ComponentLogger;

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
    // "upgrade" when the running version is older than the new one, "rewrite"
    // when equal, "downgrade" when newer. Only the last four characters of
    // either version take part.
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

// The process-wide holder of the Tessaro drives and of the sets the installer
// sorts them into.
class TessaroInventory : public DriveInventory<TessaroDriveRecord> {
public:
    // The inventory, created empty on first use.
    static TessaroInventory* instance();
    // Empties and frees the inventory; the next use creates a new one.
    static void shutdown();

private:
    TessaroInventory() = default;
};
