#pragma once

#include "sim/DownloadInterruption.h"
#include "sim/devices/MachineFields.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sim {
namespace devices {

// One SCSI command as a driver hands it to a device; data points into the
// request buffer and holds dataLength bytes.
struct ScsiCommand {
    const std::uint8_t* cdb = nullptr;
    std::uint32_t cdbLength = 0;
    bool dataIn = false;  // the device may write data
    bool dataOut = false; // the device may read data
    std::uint8_t* data = nullptr;
    std::uint32_t dataLength = 0;
};

// What the device answers: SCSI status, sense data and the bytes it moved.
struct ScsiOutcome {
    std::uint8_t status = 0;
    std::vector<std::uint8_t> sense;
    std::uint32_t transferred = 0;
    // A CISS command status the controller reports with a GOOD SCSI status
    // (2 data underrun, 3 data overrun); 0 lets the pass-through derive it.
    std::uint16_t commandStatus = 0;
    // Whether the command reached a device that answered: a device that
    // hangs gives no answer (each interface reports the time-out its way),
    // one that is gone is no device at all (see DownloadInterruption).
    enum class Reach { answered, noAnswer, absent };
    Reach reach = Reach::answered;
};

// The Windows errors of a control call whose command got no answer
// (ERROR_SEM_TIMEOUT) or whose device is gone (ERROR_DEVICE_NOT_CONNECTED).
constexpr std::uint32_t kErrorSemTimeout = 121;
constexpr std::uint32_t kErrorDeviceNotConnected = 1167;

constexpr std::uint8_t kScsiGood = 0x00;
constexpr std::uint8_t kScsiCheckCondition = 0x02;

// A simulated device that answers SCSI commands, decoded at load from one
// object of the machine file (schema-adapters.md): its standard INQUIRY data
// (built once) and its faults. Subclasses answer more commands. Commands run
// under the lock of the adapter the device sits behind.
class DriveAnswers;
class DriveCarrier;

class ScsiDevice {
public:
    // defaultType: the peripheral device type when the file names none.
    ScsiDevice(const Fields& fields, std::uint8_t defaultType);
    virtual ~ScsiDevice();

    // Injected faults first, then the device's own answer.
    ScsiOutcome execute(const ScsiCommand& command);

    // Writes what the commands changed into the device's entry of the
    // machine document, for Machine::save(): the fault countdowns left and a
    // revision a download made current (the device shows it after a restart
    // too). The adapter's lock is held.
    virtual void save(nlohmann::json& entry) const;
    // The simulated reboot (Machine::restart()): what the device holds
    // pending becomes current. The adapter's lock is held.
    virtual void restart();

    // The INQUIRY bytes 8 to 31 (vendor and product) as the device reports
    // them, and its current firmware revision (INQUIRY bytes 32 to 35; a
    // SATA drive's ATA firmware): what the controller's identify record of
    // the drive shows.
    std::string inquiryVendorProduct() const;
    // The SANITIZE commands the device got (DriveAnswers).
    std::uint32_t sanitizeCount() const;
    // The standard INQUIRY data as loaded (kStandardInquirySize bytes).
    static constexpr std::size_t kStandardInquirySize = 36;
    const std::uint8_t* standardInquiryData() const { return standardInquiry; }
    virtual std::string currentRevision() const;
    // The size of the image the device's download takes (`download.imageSize`;
    // a SATA drive's `ata.download.imageSize`), 0 without one; and a whole
    // image of it handed over another way (the controller's deferred update),
    // which becomes current at the restart as a waiting download does.
    virtual std::uint32_t downloadImageSize() const;
    virtual void makeDownloadPending();
    // Whether a reset keeps the device away from this device report (which
    // counts it when `counts`), and the WWID a reset gave it (null when none did); see
    // DriveAnswers.
    bool takeAwayReport(bool counts);
    // Whether the device is gone (`faults.goneAfter` ran out): its
    // controller no longer lists it.
    bool absent() const { return interruption.absent(); }
    const std::uint8_t* wwidAfterReset() const;

    // Whether the device's background activity is paused (and its hot-plug
    // events with it): set by a pause, cleared by a resume, never saved, so
    // that a reload starts running. A controller takes it from its
    // controller commands 0x98 and 0x99, a device behind a CSMI adapter from
    // the CSMI activity requests.
    struct BackgroundActivity {
        bool paused = false;
        bool hotplugPaused = false;
    };
    const BackgroundActivity& backgroundActivity() const { return activity; }
    void setBackgroundActivity(bool paused, bool hotplug) {
        activity.paused = paused;
        activity.hotplugPaused = paused && hotplug;
    }

    // The drive's carrier (`carrier`), which its controller flashes; null
    // for a device without one.
    std::shared_ptr<DriveCarrier> carrier() const { return carrierPart; }

    static ScsiOutcome checkCondition(std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq);
    // The CHECK CONDITION of the first `faults.checkCondition` entry whose
    // CDB the command starts with and whose `count` has not run out (true,
    // with it in `fault`); counts that entry down. `taken`, when given, says
    // whether the device carries the command out before it answers so.
    bool checkConditionFault(const ScsiCommand& command, ScsiOutcome& fault, bool* taken = nullptr);
    // The same in descriptor format (response code 0x72).
    static ScsiOutcome descriptorCheckCondition(std::uint8_t senseKey, std::uint8_t asc,
                                                std::uint8_t ascq);
    // The answer bytes, cut to what the CDB and the data area allow.
    static ScsiOutcome dataIn(const ScsiCommand& command, const std::vector<std::uint8_t>& bytes,
                              std::uint32_t allocationLength);
    static ScsiOutcome dataIn(const ScsiCommand& command, const std::uint8_t* bytes,
                              std::size_t size, std::uint32_t allocationLength);

protected:
    virtual ScsiOutcome answer(const ScsiCommand& command);
    // A refusal of the device's own that comes before its pages and
    // downloads answer (true, with the answer in `refusal`); none by default.
    virtual bool refuses(const ScsiCommand& command, ScsiOutcome& refusal) const;
    ScsiOutcome inquiry(const ScsiCommand& command);
    // Called with the new revision whenever a WRITE BUFFER image becomes
    // current (see DriveAnswers::onActivation).
    void onDownloadActivation(std::function<void(const std::string&)> hook);

private:
    struct CheckConditionFault {
        std::vector<std::uint8_t> cdbPrefix;
        std::uint8_t senseKey, asc, ascq;
        bool descriptorSense;
        // A deferred error (`deferred`): response code 0x71 or 0x73.
        bool deferred;
        // The device carries the command out, then answers so (`taken`).
        bool taken;
        // With `count`, the matching commands it still answers.
        bool counted;
        std::uint64_t left;
        // With `after`, the matching commands it still lets pass before it
        // answers.
        bool passGiven;
        std::uint64_t passLeft;
    };
    std::vector<CheckConditionFault> checkConditions;
    struct CommandStatusFault {
        std::vector<std::uint8_t> cdbPrefix;
        // 2, 3 (a transfer cut short or run over) or 11 (no completion).
        std::uint16_t status;
        // false: the device never gets the command (`taken` of the entry).
        bool taken;
    };
    std::vector<CommandStatusFault> commandStatuses;
    // The first `faults.commandStatus` entry whose CDB the command starts
    // with; null when none does.
    const CommandStatusFault* commandStatusFault(const ScsiCommand& command) const;
    // The answer after the injected faults: the device's refusals, pages,
    // downloads, then its own commands.
    ScsiOutcome ownAnswer(const ScsiCommand& command);
    DownloadInterruption interruption;
    std::uint8_t standardInquiry[36];
    BackgroundActivity activity;
    // Pages, capacity, reads and firmware downloads (DriveAnswers.h).
    std::unique_ptr<DriveAnswers> drive;
    std::shared_ptr<DriveCarrier> carrierPart;
};

// The controller behind a CISS adapter (LUN address 0): it also answers the
// controller (BMIC) reads carried in CDB 0x26.
class CissController : public ScsiDevice {
public:
    // `adapter` is the adapter's entry: its local logical devices answer the
    // logical-drive reads.
    CissController(const Fields& fields, const Fields& adapter);
    ~CissController() override;

    // Also the controller commands' countdowns and the firmware versions a
    // flash or an activation changed.
    void save(nlohmann::json& entry) const override;
    // The progress of its logical drives, into the adapter's entry.
    void saveLogicalDrives(nlohmann::json& adapter) const;
    // A pending firmware becomes current.
    void restart() override;
    // The drives its IDENTIFY PHYSICAL DRIVE answers for, added at load.
    class PhysicalDriveIdentify& physicalDriveIdentify() {
        return *physicalDrives;
    }
    // Its backplanes' NVRAM, its cache module and its drives' carriers.
    const class ControllerModules& controllerModules() const { return *modules; }
    // After the devices are added: the present-drive and non-disk maps of
    // identify controller and the drive maps of the boxes, from the devices'
    // numbers; then the `fields` lists again, which are written last.
    // `fields` is the controller's entry. Throws MachineError.
    void devicesAdded(const Fields& fields);

protected:
    ScsiOutcome answer(const ScsiCommand& command) override;

private:
    std::vector<std::uint8_t> identify; // the 1024-byte answer, built at load
    // The feature-pages answer (BMIC 0x61, every page); empty when the
    // controller reports none.
    std::vector<std::uint8_t> featurePages;
    std::unique_ptr<class BmicAnswers> bmic;
    std::unique_ptr<class LogicalDriveAnswers> logicalDrives;
    std::unique_ptr<class ControllerFlash> flash;
    // The PICs of its boxes' backplanes (BMIC 0x6C).
    std::unique_ptr<class BackplanePic> pics;
    // IDENTIFY PHYSICAL DRIVE (BMIC 0x15) of the drives behind it.
    std::unique_ptr<class PhysicalDriveIdentify> physicalDrives;
    // The boot-strap memory (BMIC 0x42 to the I2C device D4h).
    std::unique_ptr<class ControllerBootStrap> bootStrap;
    // Backplane NVRAM (BMIC 0x46), cache module and drive carriers (0x6C).
    std::unique_ptr<class ControllerModules> modules;
    // The drive updates it keeps for the next reboot (BMIC 0x36, 0x37, 0x27).
    std::unique_ptr<class DeferredUpdates> deferredUpdates;
    // Its maintenance data: the drives' identify LEDs (BMIC 0x17, 0x16).
    std::unique_ptr<class ControllerMaintenance> maintenance;

    // Writes the flash part's versions into the identify answer.
    void showFirmware();
};

} // namespace devices
} // namespace sim
