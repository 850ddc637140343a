#pragma once

#include <cstdint>
#include <string>

#include "os_common/flash/deviceFlashTask.h"

namespace Corvane {

// The flash of drives: SAS and SATA drives directly, trying their download
// modes one after another until one takes and is confirmed; NVMe drives that
// are not part of an array through the storage API's firmware download and
// commit, judged by the version they report afterwards.
class DiskFlashTask : public DeviceFlashTask<hal::FlashDevice::Disk> {
public:
    CP_DECLARE_FLASH_OUTCOME(ZoridFlashFailedException, FlashFailedException, "Zorid flash failed",
                             ExitStatus::FlashFailed);
    CP_DECLARE_FLASH_OUTCOME(DirectFlashFailedException, FlashFailedException,
                             "Direct flash failed", ExitStatus::FlashFailed);

    using Disk = hal::FlashDevice::Disk;

    using DeviceFlashTask<Disk>::DeviceFlashTask;
    ~DiskFlashTask() override;

    // The base check, plus: the drive still carries its serial number (a
    // truncated or extended one is only logged) and its array is healthy.
    void checkStatus(hal::FlashDeviceBase* device) override;
    // The file's version, which must be the component's.
    std::string getImageVersion(hal::FlashDeviceBase* device) override;

    // The road: NVMe drives outside an array take flashNvme, every other
    // drive flashDirect.
    void flashDisk(Disk* disk) override;
    virtual void flashDirect(Disk* disk);
    virtual void flashNvme(Disk* disk);
    // Whether an immediate flash the read-back did not confirm may still
    // run after the next reboot, on a SAS drive: one flashed in mode 05h or
    // 07h whose extended INQUIRY data says it activates new microcode at the
    // next hard reset or power on (every piece answered good), or, at SPC-4
    // (VERSION 06h), says nothing of when; one that saved a whole 0Eh image
    // and answered the 0Fh activation as a drive resetting into it does
    // (`activationUnanswered`), whose deferred microcode runs at the next
    // power on or hard reset. Never where a send of the activating command
    // said that the drive refused it or that nothing is pending
    // (`activationRefused`).
    virtual bool mayActivateOnReboot(Disk* disk, std::int32_t mode,
                                     const hal::StorageApiInterface::WriteBufferOutcome& download);

    // Time-outs of the NVMe download: the commit can take minutes, and the
    // storage API beats nothing while it runs.
    static constexpr double kNvmeDownloadTimeoutSeconds = 300.0;
    static constexpr double kAfterDownloadTimeoutSeconds = 30.0;
    static constexpr std::int32_t kAtaDownloadTries = 3;
    static constexpr std::int32_t kFirmwareReadTries = 5;

protected:
    // The drive's download modes for its flash mode; none is an unexpected
    // error (140).
    Disk::WriteBufferModes getWriteBufferModes(Disk* disk);
};

} // namespace Corvane
