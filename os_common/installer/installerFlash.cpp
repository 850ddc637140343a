#include "os_common/installer/installer.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os_common/exception_handling/exitStatus.h"
#include "os_common/file/fileUtils.h"
#include "os_common/flash/diskFlashTask.h"
#include "os_common/flash/hostFlashTask.h"
#include "os_common/image/fwImage.h"
#include "os_common/installer/validatedImage.h"
#include "os_common/logging/componentLogger.h"
#include "os_common/threads/taskPool.h"
#include "os_common/threads/taskQueue.h"
#include "os_dep_windows/threads/commonThread.h"
#include "platform/Module.h"

namespace Corvane {

namespace {

// The outcome of the whole run, with the status it settled on.
class RunOutcome : public Installer::InstallerExitException {
public:
    RunOutcome(const std::string& message, const char* file, int line, std::int32_t status)
        : InstallerExitException(message, file, line, status) {}
    RunOutcome(const RunOutcome& other) : InstallerExitException(other) {}
    ~RunOutcome() override = default;
};

// Attempts at one Tessaro drive while it keeps asking for another flash.
constexpr int kTessaroAttempts = 5;

const char* const kDeferredSuccessText =
    "Deferred flashing completed successfully and reboot required\n";
const char* const kImmediateSuccessText = "NDU flashing completed successfully\n";
const char* const kFlashFailedText = "Flashing Failed";
const char* const kDegradedDetail = "Usually this is because an Array/LUN has become degraded.";

// A Tessaro version of eight characters carries a prefix the drive does not
// report back; only its last four take part in the comparison.
std::string comparableTessaroVersion(const std::string& version) {
    return version.size() == 8 ? version.substr(4) : version;
}

// Ends the flash of a Tessaro drive whose download did not take: the drive
// keeps the failure for the run's result, and the run stops there.
[[noreturn]] void failTessaroDrive(TessaroDriveRecord& drive) {
    drive.setFlashStatus(ExitStatus::FlashFailed);
    drive.setMessage(kFlashFailedText);
    throw FlashTask::FlashFailedException(__FILE__, __LINE__)
        << "Device flashing failed to " << drive.getLocation();
}

// Whether a download the road reports done already runs on the drive. SAS
// and SATA drives take the image by WRITE BUFFER mode 7 or DOWNLOAD
// MICROCODE subcommand 3, both of which save it and switch to it at once. An
// NVMe drive's activation switches at once only when the drive says it can
// activate without a reset; otherwise the image waits for the next reset.
bool activatesAtOnce(const TessaroDriveRecord& drive) {
    return drive.getInterfaceType() != "ATTR_VALUE_INTERFACE_NVME" ||
           drive.getActivationWithoutReset() != 0;
}

// Tasks the pool cancelled while a thread it let go may still be inside
// them, kept until no such thread runs. In the library's own storage, built
// as the library loads, so that the library's unload finds it whatever the
// order of static destructors and a run that lets no thread go allocates
// nothing for it; never destroyed once a thread was let go.
struct LetGoTasks {
    std::mutex mutex;
    std::vector<FlashTask*> tasks;
};

platform::LibraryStatic<LetGoTasks> letGoTaskStorage;

LetGoTasks& letGoTasks() {
    return *letGoTaskStorage;
}

// Fails every drive of a road whose image file changed after discovery,
// before any of them is flashed.
template <class Drives, class Fail>
[[noreturn]] void refuseChangedImage(Drives& drives, const std::string& image,
                                     ComponentLogger* logger, Fail fail) {
    std::string names;
    for (auto& drive : drives) {
        fail(drive);
        names += (names.empty() ? "" : ", ") + drive.getLocation();
    }
    if (logger != nullptr) {
        logger->log(ComponentLogger::ToFunction | ComponentLogger::ToFile,
                    "Firmware image %s changed after the devices were discovered; nothing is "
                    "flashed from it\n",
                    image.c_str());
    }
    throw FlashTask::FlashFailedException(__FILE__, __LINE__)
        << "Device flashing failed to " << names << " (the firmware image changed)";
}

// The install state and the current version are read from the candidates,
// while the flash works on copies of them: a drive flashed successfully
// carries into its candidate the version read back from it after the flash.
// A drive that failed keeps the version it was found with.
void keepRunningVersion(TessaroInventory& inventory, const TessaroDriveRecord& refreshed) {
    const std::string id = refreshed.getDeviceId();
    for (TessaroDriveRecord& candidate : inventory.candidates) {
        if (candidate.getDeviceId() == id) {
            candidate.setFirmwareVersion(refreshed.getFirmwareVersion());
        }
    }
}

} // namespace

std::string Installer::imageFingerprint(const std::string& path) const {
    return imageDiscovered ? discoveredImage : ValidatedImage::fingerprint(path);
}

std::string Installer::roadImagePath() const {
    return FileManager::joinPath(2, ".", componentXmlHandler.getFirmwareFileName().c_str());
}

void Installer::flash() {
    TessaroInventory* tessaro = TessaroInventory::instance();
    NvmeBootInventory* nvmeBoot = NvmeBootInventory::instance();
    try {
        if (optionParser.isSet('u')) {
            // Every entry of the selection is matched before any road
            // flashes: an entry that names no device (or more than one) ends
            // the run with nothing flashed.
            const std::string selection = optionParser.getValue('u');
            const NvmeBootInventory::DriveVector bootDrives = narrowNvmeBootDrives(selection);
            const TessaroInventory::DriveVector tessaroDrives = narrowTessaroDrives(selection);
            const hal::DeviceSet devices = narrowDevices(selection);
            flashNvmeBootDrives(bootDrives);
            flashTessaroDrives(tessaroDrives);
            flashDevices(devices);
        } else {
            flashNvmeBootDrives(nvmeBoot->candidates);
            flashTessaroDrives(tessaro->candidates);
            flashDevices(flashableDevices);
        }
    } catch (const InstallerExitException&) {
        if (!deviceModelReport.empty() || !tessaroReport.empty() || !nvmeBootReport.empty()) {
            log(ComponentLogger::ToFile, "Devices %s %s %s", deviceModelReport.c_str(),
                tessaroReport.c_str(), nvmeBootReport.c_str());
        }
        throw;
    } catch (const std::exception& error) {
        throw DependencyOrToolException(error) << "exception while running installer";
    }
    // flashDevices never returns; this keeps the promise should it ever do.
    throw NoFlashAttemptMadeException(__FILE__, __LINE__);
}

void Installer::flashNvmeBootDrives(const NvmeBootInventory::DriveVector& drives) {
    NvmeBootInventory* inventory = NvmeBootInventory::instance();
    if (drives.empty()) {
        nvmeBootStatus = ExitStatus::NoFlashAttempted;
        nvmeBootMessage.clear();
        return;
    }
    checkNvmeBootVersions(drives);

    // The tool names a drive by its number only: a number listed for two
    // drives could take the image to either, so neither is flashed and every
    // drive of such a number fails, before any drive is flashed.
    std::string refused;
    for (MavrelDrive& drive : inventory->toFlash) {
        if (!inventory->numberIsShared(drive)) {
            continue;
        }
        const std::string reason =
            "drive number " + drive.getPdId() + " is listed for more than one drive";
        drive.setFlashStatus(ExitStatus::FlashFailed);
        drive.setFlashMessage(std::string(kFlashFailedText) + ": " + reason + "\n");
        log(ComponentLogger::ToFunction | ComponentLogger::ToFile, "Refusing to flash %s: %s\n",
            drive.getLocation().c_str(), reason.c_str());
        refused += (refused.empty() ? "" : ", ") + drive.getLocation() + " (" + reason + ")";
    }
    if (!refused.empty()) {
        throw FlashTask::FlashFailedException(__FILE__, __LINE__)
            << "Device flashing failed to " << refused;
    }

    // The tool reads the file from the working folder by its name.
    const std::string imageName = componentXmlHandler.getFirmwareFileName();
    const ValidatedImage image(imageName, imageFingerprint(imageName));
    if (!image.unchanged()) {
        refuseChangedImage(inventory->toFlash, imageName, logger, [](MavrelDrive& drive) {
            drive.setFlashStatus(ExitStatus::FlashFailed);
            drive.setFlashMessage(kFlashFailedText);
        });
    }
    for (MavrelDrive& drive : inventory->toFlash) {
        MavrelDrive copy = drive;
        inventory->beginFlash(copy);
        if (inventory->flashDrive(copy, image.path()) != 0) {
            drive.setFlashStatus(ExitStatus::FlashFailed);
            drive.setFlashMessage(kFlashFailedText);
            throw FlashTask::FlashFailedException(__FILE__, __LINE__)
                << "Device flashing failed to " << drive.getLocation();
        }
        drive.setFlashStatus(ExitStatus::DeferredSuccess);
        drive.setFlashMessage(kDeferredSuccessText);
        copy.setFlashStatus(ExitStatus::DeferredSuccess);
        copy.setFlashMessage(kDeferredSuccessText);
        inventory->completeFlash(copy);
    }

    if (!inventory->toFlash.empty()) {
        nvmeBootMessage.clear();
        nvmeBootStatus = collectNvmeBootResults(inventory->toFlash, nvmeBootMessage);
    }
}

void Installer::flashTessaroDrives(const TessaroInventory::DriveVector& drives) {
    TessaroInventory* inventory = TessaroInventory::instance();
    if (drives.empty()) {
        tessaroStatus = ExitStatus::NoFlashAttempted;
        tessaroMessage.clear();
        return;
    }
    checkTessaroVersions(drives);
    const ValidatedImage image(roadImagePath(), imageFingerprint(roadImagePath()));
    if (!image.unchanged()) {
        refuseChangedImage(inventory->toFlash, roadImagePath(), logger,
                           [](TessaroDriveRecord& drive) {
                               drive.setFlashStatus(ExitStatus::FlashFailed);
                               drive.setMessage(kFlashFailedText);
                           });
    }
    const std::string& imagePath = image.path();
    const bool ignoreBadStatus = optionParser.isSet("force-ignore-bad-dev-status");

    for (TessaroDriveRecord& drive : inventory->toFlash) {
        for (int attempt = 0; attempt < kTessaroAttempts; ++attempt) {
            TessaroDriveRecord copy = drive;
            inventory->beginFlash(copy);
            if (!TessaroInventory::driveNotFailed(copy) && !ignoreBadStatus) {
                log(ComponentLogger::ToFile, "Status of device %s is now %s\n",
                    copy.getLocation().c_str(), copy.getState().c_str());
                throw FlashTask::FlashNotAllowedException(__FILE__, __LINE__) << kDegradedDetail;
            }

            TessaroDriveRecord refreshed = copy;
            bool retry = false;
            std::string result;
            inventory->flashDrive(result, copy, imagePath, refreshed, retry);

            if (result != "Success") {
                // A drive still asking for another flash after its last
                // attempt failed all the same.
                if (retry && attempt + 1 < kTessaroAttempts) {
                    continue;
                }
                failTessaroDrive(drive);
            }

            const bool running = comparableTessaroVersion(refreshed.getFirmwareVersion()) ==
                                 comparableTessaroVersion(refreshed.getNewFirmwareVersion());
            const bool healthy = TessaroInventory::driveNotFailed(refreshed) || ignoreBadStatus;
            if (!healthy) {
                if (running) {
                    log(ComponentLogger::ToFile,
                        "Status of device %s is now changed from %s to %s\n",
                        refreshed.getLocation().c_str(), copy.getState().c_str(),
                        refreshed.getState().c_str());
                } else {
                    log(ComponentLogger::ToFile, "Status of device %s is now %s\n",
                        refreshed.getLocation().c_str(), refreshed.getState().c_str());
                }
                throw FlashTask::FlashNotAllowedException(__FILE__, __LINE__) << kDegradedDetail;
            }
            if (!running && activatesAtOnce(refreshed)) {
                // The drive took every piece of a download that switches at
                // once and still runs its old firmware (an image cut short, or
                // one the drive would not take): nothing was activated.
                log(ComponentLogger::ToFile,
                    "Device %s still runs %s after a download that takes effect at once\n",
                    refreshed.getLocation().c_str(), refreshed.getFirmwareVersion().c_str());
                if (inventory->logger != nullptr) {
                    inventory->logger->addCount(ComponentLogger::ImagesActivated, -1);
                    inventory->logger->addCount(ComponentLogger::FailedFlashAttempts, 1);
                }
                if (retry && attempt + 1 < kTessaroAttempts) {
                    continue;
                }
                failTessaroDrive(drive);
            }
            const std::int32_t status =
                running ? ExitStatus::ImmediateSuccess : ExitStatus::DeferredSuccess;
            const char* message = running ? kImmediateSuccessText : kDeferredSuccessText;
            drive.setFlashStatus(status);
            drive.setMessage(message);
            refreshed.setFlashStatus(status);
            refreshed.setMessage(message);
            keepRunningVersion(*inventory, refreshed);
            inventory->completeFlash(refreshed);
            if (!retry) {
                break;
            }
        }
    }

    if (!inventory->toFlash.empty()) {
        tessaroMessage.clear();
        tessaroStatus = collectTessaroResults(inventory->toFlash, tessaroMessage);
    }
}

void Installer::flashDevices(hal::DeviceSet devices) {
    TaskList tasks;
    try {
        filterDevices(devices);
        // An image that changed since discovery is not what was checked and
        // reported: the run ends here, before any device of it is flashed.
        if (imagesDiscovered && !devices.empty() &&
            ValidatedImage::folderFingerprints(".") != discoveredImages) {
            std::string names;
            for (hal::DeviceBase* device : devices) {
                names += (names.empty() ? "" : ", ") + device->getDescription();
            }
            log(ComponentLogger::ToFunction | ComponentLogger::ToFile,
                "A firmware image changed after the devices were discovered; nothing is "
                "flashed\n");
            throw FlashTask::FlashFailedException(__FILE__, __LINE__)
                << "Device flashing failed to " << names << " (a firmware image changed)";
        }
        const DeviceGroups groups = groupDevices(devices);
        if (logger == nullptr && !taskMaker) {
            throw DependencyOrToolException(__FILE__, __LINE__) << "No logger for the flash tasks";
        }
        // The check above holds for now only: a task reads its image when it
        // comes to its first device, maybe minutes later, and sends the bytes
        // it read then. Each task checks those bytes themselves.
        FlashTask::ImageCheck imageCheck;
        if (imagesDiscovered) {
            imageCheck = [discovered = discoveredImages](const std::string& name,
                                                         const std::uint8_t* data,
                                                         std::uint64_t size) {
                return ValidatedImage::sameAsDiscovered(discovered, name, data, size);
            };
        }
        for (const auto& kind : groups) {
            for (const auto& group : kind.second) {
                tasks.push_back(nullptr);
                if (taskMaker) {
                    tasks.back() = taskMaker(kind.first, group.second);
                } else if (kind.first == hostGroup) {
                    tasks.back() =
                        new HostFlashTask(group.second, buildDecoder(), ".", componentXmlHandler,
                                          taskXmlHandler, *logger, optionParser);
                } else {
                    tasks.back() =
                        new DiskFlashTask(group.second, buildDecoder(), ".", componentXmlHandler,
                                          taskXmlHandler, *logger, optionParser);
                }
                if (tasks.back() != nullptr) {
                    tasks.back()->setImageCheck(imageCheck);
                }
            }
        }

        std::int32_t status = ExitStatus::Completed;
        std::string message;
        if (runTasks(tasks)) {
            status = collectTaskResults(tasks, message);
        } else {
            status = ExitStatus::RunFailed;
            message = std::string("Not all threads completed successfully. ") +
                      "Any active/pending flashes could have timed-out and can not be confirmed "
                      "successful. " +
                      "See log for details";
        }
        if (ExitStatus::outranks(tessaroStatus, status)) {
            status = tessaroStatus;
            message = tessaroMessage;
        }
        if (ExitStatus::outranks(nvmeBootStatus, status)) {
            status = nvmeBootStatus;
            message = nvmeBootMessage;
        }
        releaseTasks(tasks);
        throw RunOutcome(message, __FILE__, __LINE__, status);
    } catch (...) {
        releaseTasks(tasks);
        throw;
    }
}

Installer::DeviceGroups Installer::groupDevices(const hal::DeviceSet& devices) {
    DeviceGroups groups;
    for (hal::DeviceBase* device : devices) {
        auto* flashable = dynamic_cast<hal::FlashDeviceBase*>(device);
        if (flashable == nullptr) {
            // Only a flashable node can be handed to a flash task.
            continue;
        }
        const hal::DeviceBase* controller = device->getControllerNode();
        const std::string controllerId = controller != nullptr ? controller->getId() : "";
        switch (device->getDeviceType()) {
        case hal::DeviceBase::Controller:
        case hal::DeviceBase::CsmiHba:
        case hal::DeviceBase::GenericHba:
        case hal::DeviceBase::Sep:
            groups[hostGroup][controllerId].push_back(flashable);
            break;
        default: {
            std::string key = controllerId;
            for (hal::DeviceBase* associate : device->getAssociates()) {
                if (associate != nullptr && associate->getDeviceType() == hal::DeviceBase::Array) {
                    key += "_" + associate->getId();
                }
            }
            groups[diskGroup][key].push_back(flashable);
            break;
        }
        }
    }
    return groups;
}

bool Installer::runTasks(const TaskList& tasks) {
    FlashTask::installInterruptHandler();
    const auto removeHandler = []() {
        try {
            FlashTask::removeInterruptHandler();
        } catch (const std::exception&) {
            // The run's outcome matters more than the handler put back.
        }
    };
    bool completed = false;
    try {
        TaskQueue queue;
        for (FlashTask* task : tasks) {
            queue.push(task);
        }
        TaskPool<CommonThread> pool(1, !optionParser.isSet("force-ignore-timeouts"));
        if (poolSleep || poolClock) {
            pool.setTiming(poolSleep, poolClock);
        }
        completed = pool.run(&queue);
    } catch (...) {
        removeHandler();
        throw;
    }
    removeHandler();
    return completed;
}

Decoder Installer::buildDecoder() {
    try {
        std::uint64_t half1 = 0;
        std::uint64_t half2 = 0;
        if (!decomposeDecoderKey(buildDecoderKeyText(), half1, half2)) {
            throw DependencyOrToolException(__FILE__, __LINE__) << "Failed to decompose key";
        }
        return Decoder(half1, half2);
    } catch (const InstallerExitException&) {
        throw;
    } catch (const std::exception& error) {
        throw DependencyOrToolException(error) << "exception while building firmware image decoder";
    }
}

void Installer::releaseTasks(TaskList& tasks) {
    LetGoTasks& kept = letGoTasks();
    for (FlashTask*& task : tasks) {
        if (task == nullptr) {
            continue;
        }
        // A task the pool never cancelled ran on a worker it joined, or never
        // ran. A cancelled one may still be in use by the thread let go, even
        // after its run has ended: the worker beats it once more.
        if (!task->isCancelled()) {
            delete task;
        } else {
            std::lock_guard<std::mutex> hold(kept.mutex);
            kept.tasks.push_back(task);
        }
        task = nullptr;
    }
    tasks.clear();
    releaseLetGoTasks(std::chrono::milliseconds(0));
}

bool Installer::releaseLetGoTasks(std::chrono::milliseconds bound) {
    LetGoTasks& kept = letGoTasks();
    std::lock_guard<std::mutex> hold(kept.mutex);
    if (kept.tasks.empty()) {
        return true;
    }
    if (!CommonThread::waitForLetGoThreads(bound)) {
        return false;
    }
    for (FlashTask* task : kept.tasks) {
        delete task;
    }
    kept.tasks.clear();
    return true;
}

std::int32_t Installer::collectTaskResults(const TaskList& tasks, std::string& message) {
    std::int32_t highest = ExitStatus::Completed;
    for (const FlashTask* task : tasks) {
        if (task == nullptr) {
            continue;
        }
        deviceModelReport += task->toString();
        const std::int32_t status = task->getStatus();
        if (ExitStatus::outranks(status, highest)) {
            highest = status;
            message = task->getStatusMessage();
        }
    }
    return highest;
}

std::int32_t Installer::collectTessaroResults(const TessaroInventory::DriveVector& drives,
                                              std::string& message) {
    std::int32_t highest = ExitStatus::Completed;
    for (const TessaroDriveRecord& drive : drives) {
        if (ExitStatus::outranks(drive.getFlashStatus(), highest)) {
            highest = drive.getFlashStatus();
            message = drive.getMessage();
        }
    }
    tessaroReport += TessaroInventory::instance()->summaryText();
    return highest;
}

std::int32_t Installer::collectNvmeBootResults(const NvmeBootInventory::DriveVector& drives,
                                               std::string& message) {
    std::int32_t highest = ExitStatus::Completed;
    for (const MavrelDrive& drive : drives) {
        if (ExitStatus::outranks(drive.getFlashStatus(), highest)) {
            highest = drive.getFlashStatus();
            message = drive.getFlashMessage();
        }
    }
    nvmeBootReport += NvmeBootInventory::summaryText();
    return highest;
}

void Installer::setPoolTiming(PoolSleep sleep, PoolClock clock) {
    poolSleep = std::move(sleep);
    poolClock = std::move(clock);
}

void Installer::setTaskMaker(TaskMaker maker) {
    taskMaker = std::move(maker);
}

} // namespace Corvane
