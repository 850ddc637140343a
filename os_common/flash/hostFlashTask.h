#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "os_common/flash/flashTask.h"

namespace hal {
class StorageApiInterface;
}

namespace Corvane {

// Controller firmware files chosen by the enclosure found behind the
// controller: controller subsystem id text (vendor and subsystem number,
// eight upper-case hexadecimal digits) to (SEP product text, file name).
extern const std::map<std::string, std::pair<std::string, std::string>> hostFlashSpecialImages;
// The controllers whose boot-strap downshift bytes follow the drives
// attached to them, by subsystem id text.
extern const std::vector<std::string> bootStrapSubsystemIds;

// The flash of array controllers and storage enclosure processors through
// the storage API. A controller takes its image twice, half a second apart,
// and then has two boot-strap bytes set for the drives behind it; a SEP is
// flashed with its controller's background activity and hot-plug events
// paused around the command.
class HostFlashTask : public FlashTask {
public:
    CP_DECLARE_FLASH_OUTCOME(FailedPauseHotplugEvents, CommandFailureException,
                             "A failure occurred when pausing hot-plug events on the controller",
                             ExitStatus::CommandFailed);
    CP_DECLARE_FLASH_OUTCOME(FailedResumeHotplugEvents, CommandFailureException,
                             "A failure occurred when resuming hot-plug events on the controller",
                             ExitStatus::CommandFailed);

    // Waits the given number of milliseconds.
    using SleepFunction = std::function<void(std::uint32_t)>;

    // Boot-strap memory: its size and the two bytes of the downshift setting.
    static constexpr std::uint32_t kBootStrapSize = 2048;
    static constexpr std::uint32_t kDownshiftOffset = 2045;
    static constexpr std::uint32_t kDownshiftChecksumOffset = 2046;
    // The wait between the two controller flash commands.
    static constexpr std::uint32_t kRepeatFlashDelayMs = 500;
    static constexpr double kFlashCommandTimeoutSeconds = 300.0;
    static constexpr double kAfterFlashTimeoutSeconds = 30.0;

    // Groups the devices: each controller first, then the other devices of
    // that controller in list order. A null device throws.
    HostFlashTask(const DeviceList& devices, const Decoder& decoder, const std::string& imageFolder,
                  ComponentXmlHandler& componentXml, TaskXmlHandler& taskXml,
                  ComponentLogger& logger, OptionParser& options);
    ~HostFlashTask() override;

    // Controllers to flashArrayController, SEPs to flashSEP; anything else
    // is an internal error (150).
    void flash(hal::FlashDeviceBase* device) override;
    // The base check, then the associates and the trees below them.
    void checkStatus(hal::FlashDeviceBase* device) override;
    // The special row for a controller with the row's SEP behind it, else
    // the usual file choice.
    std::string findImageFile(hal::FlashDeviceBase* device) override;
    // A controller's file must carry the component's version (150 before any
    // command otherwise); a SEP's is taken as it is.
    std::string getImageVersion(hal::FlashDeviceBase* device) override;

    virtual void flashController(hal::FlashDeviceBase* device);
    // Array controllers only: a host bus adapter returns without an outcome.
    virtual void flashArrayController(hal::FlashDeviceBase* device);
    virtual void flashSEP(hal::FlashDeviceBase* device);
    // Reads the boot-strap memory and writes the downshift byte and its
    // checksum when they must change. Failures are logged only; a failed
    // checksum write puts the old downshift byte back, so that the pair the
    // controller reads at boot is never half new. The pair is one step for a
    // task the pool gives up on: it stops before the first byte or after the
    // pair is whole again.
    virtual void updateBootStrap(hal::FlashDeviceBase* device);
    // True with the new bytes when the current downshift byte must change
    // for the drives, SSDs and SEPs below the device's controller.
    virtual bool chooseBootStrapValues(hal::FlashDeviceBase* device, std::uint8_t current,
                                       std::uint8_t& newDownshift, std::uint8_t& newChecksum);

    // Replaces the wait between the two controller flash commands (tests);
    // an empty function restores the real wait.
    void setSleep(SleepFunction sleep);

protected:
    void groupDevices();

private:
    void sleepMs(std::uint32_t milliseconds);
    // Puts the old downshift byte back after the checksum did not land.
    void restoreDownshift(hal::StorageApiInterface* api, const std::string& id,
                          std::uint8_t previous);

    SleepFunction sleepFunction;
};

} // namespace Corvane
