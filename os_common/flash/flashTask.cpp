/*
 * Flashes a list of devices that share one controller, as one task run by a pool that may give up
 * on it. run() pauses the controller's background activity for the task's length, then
 * flashDevices takes each device through beginFlash, checkStatus and flash, where flash must end
 * by throwing an outcome. Each outcome is counted, re-checked and logged by completeFlash, then
 * folded by escalate and record into a task status that only rises. Per-controller pause counts
 * live in static maps guarded by flashTaskMutex, while the task's status, message and ended flag
 * are guarded by its own mutex. An interrupt flag set from a signal handler stops the devices not
 * yet started.
 */
#include "os_common/flash/flashTask.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <utility>

#include "os_common/file/directory.h"
#include "os_common/file/fileUtils.h"
#include "os_common/generic/stringUtils.h"
#include "os_common/hal/flashDeviceBase.h"
#include "os_common/hal/storageApiInterface.h"
#include "os_common/image/fwImageImpl.h"
#include "os_common/logging/componentLogger.h"
#include "os_common/threads/commonLock.h"
#include "os_common/timing/commonTime.h"
#include "os_common/ui/optionParser.h"
#include "os_common/xml/file/componentXmlHandler.h"
#include "os_dep_windows/signal/commonSignalHandler.h"
#include "os_dep_windows/signal/signalNotice.h"
#include "platform/EventLog.h"
#include "platform/Module.h"
#include "platform/RequestMutex.h"
#include "platform/WideText.h"

namespace Corvane {

namespace {

// The task's time-out, given to SafeTask; checkStatus beats with kStatusCheckTimeoutSeconds around
// the refresh and re-enumeration, which can take longer.
constexpr double kTaskTimeoutSeconds = 30.0;
constexpr double kStatusCheckTimeoutSeconds = 120.0;

// printf formats. kCompleteBanner takes the device's print and the outcome; completeFlash ends a
// non-empty outcome with a newline, so the closing rule starts on its own line.
const char kBeginBanner[] = "\n===========================================================\n"
                            "===========================================================\n"
                            "Flashing device: %s\n"
                            "===========================================================\n";
const char kCompleteBanner[] = "\n===========================================================\n"
                               "Completed flash of device: %s %s"
                               "===========================================================\n"
                               "===========================================================\n";
// Written from the signal handler with sizeof minus one, so the terminating null is not sent.
const char kInterruptNotice[] =
    "\nInterrupt detected, please wait while any active flash operations complete...\n";
const char kSourceName[] = "DriveCorvane";

// The current time as text, which prefixes the Begin and Complete lines sent to ToFunction.
std::string timeStamp() {
    CommonTime now;
    now.update();
    return now.toString();
}

// The full text of an outcome: location, message and detail.
std::string fullText(const std::exception& e) {
    // Engine exceptions give their location and detail through toString; any other exception gives
    // only what().
    if (const auto* engine = dynamic_cast<const RuntimeExceptionBase*>(&e)) {
        return engine->toString();
    }
    return e.what();
}

// The event-log source, registered on first use and released at unload. A
// source belongs to the event log that registered it: when another one has
// been put in place (tests do), the source is registered there afresh.
class EventSourceHolder {
public:
    // Deregisters only from the log that registered the source.
    ~EventSourceHolder() {
        // A source of an event log no longer in place is not touched: that
        // log may be gone.
        if (source != nullptr && owner == &platform::eventLog()) {
            owner->deregisterSource(source);
        }
    }
    // Reuses the cached source while the same event log is in place; otherwise it registers a new
    // source in the current log and takes that log as owner.
    void* get() {
        platform::EventLog& current = platform::eventLog();
        if (source == nullptr || owner != &current) {
            source = current.registerSource(platform::textToWide(kSourceName));
            owner = &current;
        }
        return source;
    }

private:
    platform::EventLog* owner = nullptr;
    void* source = nullptr;
};

// One holder shared by every task, built on its first call.
EventSourceHolder& eventSourceHolder() {
    static platform::LibraryStatic<EventSourceHolder> holder;
    return *holder;
}

// Backing storage for FlashTask's static references below. pauseCounts counts the tasks holding
// each controller paused; pausedControllers records whether that controller's last pause request
// reported success.
platform::LibraryStatic<CommonMutex> flashTaskMutexStorage;
platform::LibraryStatic<std::map<std::string, std::int32_t>> pauseCountStorage;
platform::LibraryStatic<std::map<std::string, bool>> pausedControllerStorage;

} // namespace

// Taken under flashTaskMutex so that tasks on several threads share one registration. The loop
// body runs once with the lock held and returns; the final return is reached only if the body does
// not run.
void* flashEventSource() {
    for (CommonLock lock(&FlashTask::flashTaskMutex, true); lock.once; lock.once = 0) {
        return eventSourceHolder().get();
    }
    return nullptr;
}

// Used by cancel() as the message of a task the pool gave up on.
const char* const FlashTask::kTimedOutText =
    "Flash task timed out; its remaining devices were not flashed";
// A sig_atomic_t, so onInterrupt can set it from a signal handler; flashDevices reads it before
// each device.
volatile std::sig_atomic_t FlashTask::interruptRequested = 0;
// These static references are bound to the library-static storage above, so every task shares the
// same mutex and maps.
CommonMutex& FlashTask::flashTaskMutex = *flashTaskMutexStorage;
std::map<std::string, std::int32_t>& FlashTask::pauseCounts = *pauseCountStorage;
std::map<std::string, bool>& FlashTask::pausedControllers = *pausedControllerStorage;

// ---- background activity ----------------------------------------------------

namespace {

// One RequestMutex per controller id. Entries are created on demand and never removed here, so
// every task on a controller meets the same one.
platform::LibraryStatic<std::map<std::string, std::shared_ptr<platform::RequestMutex>>>
    controllerLockStorage;

// The lock that orders one controller's pauses and resumes with their
// bookkeeping. flashTaskMutex guards the maps only and is never held across
// a request: a task the pool gave up on inside its controller's pause would
// otherwise keep every other task, and the event log, waiting for ever. This
// one is, and a task that finds it held by such a task does not wait.
std::shared_ptr<platform::RequestMutex> controllerLock(const std::string& id) {
    // A shared_ptr is returned so that the mutex can be held after flashTaskMutex is released.
    for (CommonLock lock(&FlashTask::flashTaskMutex, true); lock.once; lock.once = 0) {
        std::shared_ptr<platform::RequestMutex>& entry = (*controllerLockStorage)[id];
        if (!entry) {
            entry = std::make_shared<platform::RequestMutex>();
        }
        return entry;
    }
    return std::shared_ptr<platform::RequestMutex>();
}

} // namespace

// Only a non-null controller is paused. If pause throws, the object is never constructed and its
// destructor does not run, which is why pause undoes its own count on failure.
FlashTask::BackgroundActivityControl::BackgroundActivityControl(
    const hal::DeviceBase* controller, const std::function<void()>& beforePause)
    : controller(controller) {
    if (controller != nullptr) {
        pause(beforePause);
    }
}

// The counterpart of pause: the count is taken down and a resume is sent only when the last pauser
// of the controller leaves.
FlashTask::BackgroundActivityControl::~BackgroundActivityControl() {
    if (controller == nullptr) {
        return;
    }
    try {
        const std::string id = controller->getId();
        const std::shared_ptr<platform::RequestMutex> mutex = controllerLock(id);
        const platform::RequestMutexLock hold(*mutex);
        // The count is left unchanged here and no resume is sent.
        if (!hold.held()) {
            // The controller's last request never returned: nothing is sent
            // after it.
            return;
        }
        // The count never goes below zero. With two tasks on one controller the count is 2: the
        // first to finish takes it to 1 and sends nothing, and the second takes it to 0 and sends
        // the resume, whatever the pause request returned.
        bool resume = false;
        for (CommonLock lock(&flashTaskMutex, true); lock.once; lock.once = 0) {
            std::int32_t& count = pauseCounts[id];
            if (count > 0) {
                --count;
            }
            resume = count == 0;
        }
        if (resume) {
            sendResume(controller);
        }
    } catch (...) {
        // A failed resume is ignored, as its result is.
    }
}

// Takes the controller's lock first, then runs beforePause (run passes stopIfCancelled), so a task
// given up on while waiting throws before it touches the count or sends anything.
void FlashTask::BackgroundActivityControl::pause(const std::function<void()>& beforePause) {
    const std::string id = controller->getId();
    const std::shared_ptr<platform::RequestMutex> mutex = controllerLock(id);
    const platform::RequestMutexLock hold(*mutex);
    if (!hold.held()) {
        throw ControllerHeldException(__FILE__, __LINE__)
            << "Controller " << id
            << " is held by an earlier task's request, which never returned: nothing was sent";
    }
    if (beforePause) {
        beforePause();
    }
    // The paused flag is reset when nobody holds the controller, so the first pauser always sends.
    // Later pausers send again only if the last request reported failure: A pauses and gets false,
    // then B raises the count to 2 and sends another pause.
    bool send = false;
    for (CommonLock lock(&flashTaskMutex, true); lock.once; lock.once = 0) {
        std::int32_t& count = pauseCounts[id];
        bool& paused = pausedControllers[id];
        if (count == 0) {
            paused = false;
        }
        ++count;
        send = !paused;
    }
    if (!send) {
        return;
    }
    bool paused = false;
    try {
        // The request is sent outside flashTaskMutex, which must never be held across a request.
        paused = sendPause(controller);
    } catch (...) {
        // Not constructed: no destructor will count this pauser out.
        for (CommonLock lock(&flashTaskMutex, true); lock.once; lock.once = 0) {
            --pauseCounts[id];
        }
        throw;
    }
    // Recorded under the map lock so that the next pauser can decide whether to send.
    for (CommonLock lock(&flashTaskMutex, true); lock.once; lock.once = 0) {
        pausedControllers[id] = paused;
    }
}

// False when there is no controller or interface; otherwise the result of the interface's pause
// request.
bool FlashTask::BackgroundActivityControl::sendPause(const hal::DeviceBase* controller) {
    if (controller == nullptr || controller->getHwInterface() == nullptr) {
        return false;
    }
    return controller->getHwInterface()->BMIC_PauseBackgroundActivity(controller->getId());
}

// Like sendPause, but with the resume request; its result is ignored by the destructor.
bool FlashTask::BackgroundActivityControl::sendResume(const hal::DeviceBase* controller) {
    if (controller == nullptr || controller->getHwInterface() == nullptr) {
        return false;
    }
    return controller->getHwInterface()->BMIC_ResumeBackgroundActivity(controller->getId());
}

// ---- the task ---------------------------------------------------------------

FlashTask::FlashTask(const DeviceList& devices, const Decoder& decoder,
                     const std::string& imageFolder, ComponentXmlHandler& componentXml,
                     TaskXmlHandler& taskXml, ComponentLogger& logger, OptionParser& options)
    : SafeTask<CommonMutex>(kTaskTimeoutSeconds), devices(devices), decoder(decoder),
      imageFolder(imageFolder), componentXml(componentXml), taskXml(taskXml), logger(logger),
      options(options), status(0), ended(false) {}

FlashTask::~FlashTask() = default;

// Every path out of run marks the task ended. A cancellation and any non-standard exception are
// rethrown. A standard exception is written to stderr and recorded at kUnexpectedStatus with its
// full text, and run then returns normally.
void FlashTask::run() {
    try {
        // Constructed inside the try, so that a failure to pause is reported
        // like any other; destroyed before the task counts as ended.
        std::unique_ptr<BackgroundActivityControl> control;
        // Background activity is paused only for the first device's controller, and only when that
        // device is not null.
        if (!devices.empty() && devices.front() != nullptr) {
            // The task may wait for its controller's lock while other tasks
            // pause or resume it, long enough for the pool to give up on it:
            // once it holds the lock, a task given up sends its controller
            // nothing.
            control = std::make_unique<BackgroundActivityControl>(
                devices.front()->getControllerNode(), [this]() { stopIfCancelled(); });
        }
        // The control object is destroyed when the try block is left, by return or by throw, so
        // the resume is attempted before markEnded runs.
        flashDevices();
    } catch (const TaskInterface::TaskCancelledException&) {
        markEnded();
        throw;
    } catch (const std::exception& e) {
        std::cerr << "Unexpected exception in FlashTask::run(): " << e.what() << "\n" << std::flush;
        // A task that stopped part way has not flashed the rest of its
        // devices: that must not read as success.
        bool rose = false;
        // A failing record must not keep markEnded from running.
        try {
            record(kUnexpectedStatus, fullText(e), rose);
        } catch (...) {
        }
        markEnded();
        return;
    } catch (...) {
        markEnded();
        throw;
    }
    markEnded();
}

// The flash of each device must end in an exception; reaching the end of the try is itself
// reported as an internal error. Handlers are tried in order, so a type derived from a later one
// must stay above it. A failure on one device is recorded and the loop moves to the next; only a
// cancellation or a non-standard exception ends the loop.
void FlashTask::flashDevices() {
    for (hal::FlashDeviceBase* device : devices) {
        beat();
        try {
            // The flag stays set once raised, so the device at hand and every one after it are
            // cancelled in turn.
            if (interruptRequested != 0) {
                logger.log(ComponentLogger::ToFile, "Canceling Flash of <%s>\n",
                           describe(device).c_str());
                beat();
                throw FlashingInterruptException(__FILE__, __LINE__);
            }
            // Qualified so that FlashTask's own beginFlash runs even if a subclass hides it.
            FlashTask::beginFlash(device);
            beat();
            // checkStatus is virtual: DiskFlashTask adds its serial-number and array checks.
            checkStatus(device);
            flash(device);
            beat();
            throw InternalErrorException(__FILE__, __LINE__) << "Flash did not report any status";
        } catch (const DeferredFlashSuccessPowerCycleException& e) {
            logger.addCount(ComponentLogger::PowerCyclesNeeded, 1);
            completeFlash(device, e.getExitStatus(), e.toString());
        } catch (const FlashDeferredGenericSuccessException& e) {
            logger.addCount(ComponentLogger::RebootsNeeded, 1);
            completeFlash(device, e.getExitStatus(), e.toString());
        } catch (const FlashSuccessException& e) {
            logger.addCount(ComponentLogger::ImagesActivated, 1);
            completeFlash(device, e.getExitStatus(), e.toString());
        } catch (const FlashingInterruptException& e) {
            // An interrupted device is only escalated, without completeFlash's re-check and
            // banners; any failure in escalating except a cancellation is dropped, so the loop
            // goes on.
            logger.addCount(ComponentLogger::InterruptedFlashAttempts, 1);
            try {
                escalate(device, e.getExitStatus(), e.toString());
            } catch (const TaskInterface::TaskCancelledException&) {
                throw;
            } catch (const std::exception&) {
            }
        } catch (const FlashException& e) {
            logger.addCount(ComponentLogger::FailedFlashAttempts, 1);
            completeFlash(device, e.getExitStatus(), e.toString());
        } catch (const TaskInterface::TaskCancelledException&) {
            // The pool gave up on this task: its thread must stop here and
            // flash nothing more; cancel() has recorded the outcome.
            throw;
        } catch (const std::exception& e) {
            logger.addCount(ComponentLogger::FailedFlashAttempts, 1);
            completeFlash(device, kUnexpectedStatus, fullText(e));
        } catch (...) {
            // Recorded with an empty message, so an existing message is kept unless the status
            // rises; the exception then ends the loop.
            beat();
            bool rose = false;
            record(kUnexpectedStatus, std::string(), rose);
            throw;
        }
        beat();
    }
}

// getImageVersion is virtual, so the announced target version comes from the subclass. The flash
// is written to three log sinks and, when a source is available, reported to the event log with
// the device's description.
void FlashTask::beginFlash(hal::FlashDeviceBase* device) {
    checkDevice(device, __FILE__, __LINE__);
    const std::string description = device->getDescription();
    const std::string current = device->getFirmwareVersion();
    const std::string next = getImageVersion(device);
    logger.log(ComponentLogger::ToFirst, "Flashing %s [ %s -> %s ]\n", description.c_str(),
               current.c_str(), next.c_str());
    logger.log(ComponentLogger::ToFile, kBeginBanner, device->print().c_str());
    logger.log(ComponentLogger::ToFunction,
               "%s Begin flash\nModel: %s\nLocation: %s\nCurrent firmware %s, flashing to %s\n",
               timeStamp().c_str(), device->getModelName().c_str(), description.c_str(),
               current.c_str(), next.c_str());
    void* source = flashEventSource();
    if (source != nullptr) {
        platform::eventLog().report(source, platform::kEventLogSuccess, 0, 0,
                                    platform::textToWide(description));
    }
}

// The checks are joined by &&, so the tree check runs only when the first one passes and
// statusText holds the text of the failing check. The force option turns a failure into a log
// line.
void FlashTask::checkAssociates(hal::FlashDeviceBase* device) {
    std::string statusText;
    if (device->checkAssociatesStatus(statusText) &&
        device->checkAssociatesTreeStatus(statusText)) {
        return;
    }
    const std::string description = device->getDescription();
    if (options.isSet("force-ignore-bad-dev-status")) {
        logger.log(ComponentLogger::ToFile,
                   "Status of device %s associate is now %s, ignoring...\n", description.c_str(),
                   statusText.c_str());
        return;
    }
    logger.log(ComponentLogger::ToFile, "Status of device %s associate is now %s\n",
               description.c_str(), statusText.c_str());
    throw FlashNotAllowedException(__FILE__, __LINE__)
        << "Usually this is because an Array/LUN has become degraded.";
}

// Refreshes the device and re-enumerates it through its interface, under the longer status-check
// time-out, before judging it.
void FlashTask::checkStatus(hal::FlashDeviceBase* device) {
    checkDevice(device, __FILE__, __LINE__);
    const double saved = getTimeout();
    beat(kStatusCheckTimeoutSeconds);
    device->refreshSubtree();
    device->getHwInterface()->reenumerate(device->getId());
    beat(saved);
    beat(kStatusCheckTimeoutSeconds);

    const std::string description = device->getDescription();
    // The force option does not cover a device that has disappeared; it only lets a bad status
    // pass.
    if (!device->getHwInterface()->deviceExists(device->getId())) {
        logger.log(ComponentLogger::ToFile, "Device %s is no longer detected on system\n",
                   description.c_str());
        throw FlashNotAllowedException(__FILE__, __LINE__)
            << "Device is no longer detected on system.";
    }
    std::string statusText;
    if (!device->getStatus(statusText)) {
        if (options.isSet("force-ignore-bad-dev-status")) {
            logger.log(ComponentLogger::ToFile,
                       "Status of the device %s is now %s but ignoring....\n", description.c_str(),
                       statusText.c_str());
            return;
        }
        logger.log(ComponentLogger::ToFile, "Status of the device %s is now %s\n",
                   description.c_str(), statusText.c_str());
        throw FlashNotAllowedException(__FILE__, __LINE__) << "The device status is no longer OK.";
    }
}

// Re-checks the device after its flash, logs the outcome, then folds it into the task status. If
// the re-check fails, its text is added as a note.
void FlashTask::completeFlash(hal::FlashDeviceBase* device, std::int32_t code,
                              const std::string& text) {
    std::string outcome = trim(text);
    if (!outcome.empty()) {
        outcome += "\n";
    }
    try {
        checkDevice(device, __FILE__, __LINE__);
        std::string note;
        try {
            checkStatus(device);
        } catch (const FlashException& e) {
            note = trim(e.what());
            logger.log(ComponentLogger::ToFirst, "%s\n", note.c_str());
            // The note is appended before the outcome is recorded, and before is read after this,
            // so a note kept by escalate is not added twice.
            appendStatusNote(note);
        } catch (const TaskInterface::TaskCancelledException&) {
            throw;
        } catch (const std::exception&) {
            // A re-check that cannot run says nothing about the flash.
        }
        logger.log(ComponentLogger::ToFunction | ComponentLogger::ToFile,
                   "%s Complete flash, status %d\n%s", timeStamp().c_str(), code, outcome.c_str());
        logger.log(ComponentLogger::ToFile, kCompleteBanner, device->print().c_str(),
                   outcome.c_str());
        logger.log(ComponentLogger::ToFirst, "%s", outcome.c_str());
        const std::string before = getStatusMessage();
        // Example: the message is empty and the re-check fails, so the message becomes the note.
        // The outcome then rises and replaces it, so the message changes and the note is appended
        // after the outcome.
        escalate(device, code, outcome);
        // When this device's own outcome replaced the message, the finding of
        // its re-check would be lost with it: keep it after the outcome.
        if (!note.empty() && getStatusMessage() != before) {
            appendStatusNote(note);
        }
    } catch (const TaskInterface::TaskCancelledException&) {
        throw;
    } catch (const std::exception&) {
        // The error note is appended under the task mutex and logged outside it.
        std::string message;
        for (CommonLock lock(&mutex, true); lock.once; lock.once = 0) {
            statusMessage += "Error occurred while reporting flash end\n";
            message = statusMessage;
        }
        try {
            logger.log(ComponentLogger::ToFile, "%s", message.c_str());
        } catch (const std::exception&) {
        }
        // The outcome itself must still count: without this a device that
        // failed before its flash would leave the task at success.
        try {
            escalate(device, code, outcome);
        } catch (const TaskInterface::TaskCancelledException&) {
            throw;
        } catch (const std::exception&) {
        }
    }
}

// The text is first written to the device through its stream operator, then recorded. record
// raises the status only when the code is higher than the current one.
void FlashTask::escalate(hal::FlashDeviceBase* device, std::int32_t code, const std::string& text) {
    if (device != nullptr) {
        *device << text;
    }
    bool rose = false;
    record(code, trim(text), rose);
    if (rose) {
        logger.log(ComponentLogger::ToFile, "Escalating flash error status\n");
    }
}

// One retry is made for a failed read or decode; the retry's failure propagates. The returned
// pointer is owned by the task and replaced when a different image path is loaded.
FlashTask::Image* FlashTask::getImage(hal::FlashDeviceBase* device) {
    beat();
    try {
        loadImage(device);
    } catch (const TaskInterface::TaskCancelledException&) {
        throw;
    } catch (const ImageChangedException&) {
        // Reading the file again could only give other unchecked bytes.
        throw;
    } catch (const std::exception&) {
        beat();
        logger.log(ComponentLogger::ToFile,
                   "WARNING: First attempt to read/decode FW failed! Trying again...\n");
        loadImage(device);
    }
    beat();
    return image.get();
}

// Caches the image by path: a path equal to the last one loaded is neither read again nor checked
// again. Any failure clears both the image and its path, so the next call starts afresh.
void FlashTask::loadImage(hal::FlashDeviceBase* device) {
    try {
        const std::string path = findImageFile(device);
        if (path.empty() || !FileManager::fileExists(path)) {
            throw InternalErrorException(__FILE__, __LINE__) << "Failed to find FW Image " << path;
        }
        logger.log(ComponentLogger::ToFile, "Using firmware image %s\n", path.c_str());
        if (path != imagePath) {
            image.reset();
            imagePath.clear();
            image = std::make_unique<Image>(path);
            image->load();
            if (image->getData() == nullptr) {
                throw InternalErrorException(__FILE__, __LINE__) << "Failed to read FW Image";
            }
            // The file may have been rewritten since the run checked it, and
            // these bytes are what every device of the task is sent.
            const std::string name = FileManager::getBaseName(path, std::string());
            // With no check set, every image is accepted. The check is given the file's base name
            // and the bytes just read.
            if (imageCheck && !imageCheck(name, image->getData(), image->getSize())) {
                const std::string description = describe(device);
                logger.log(ComponentLogger::ToFunction | ComponentLogger::ToFile,
                           "Firmware image %s changed after the devices were discovered; %s is "
                           "not flashed from it\n",
                           path.c_str(), description.c_str());
                throw ImageChangedException(__FILE__, __LINE__)
                    << "Device " << description << " was not flashed: its firmware image " << name
                    << " changed after the devices were discovered";
            }
            // The path is cached only after the image has been read and passed the check.
            imagePath = path;
        }
    } catch (...) {
        image.reset();
        imagePath.clear();
        throw;
    }
}

void FlashTask::setImageCheck(ImageCheck check) {
    imageCheck = std::move(check);
}

// The folder is listed afresh on each call.
std::string FlashTask::findImageFile(hal::FlashDeviceBase* device) {
    FileManager::Directory listing(imageFolder.c_str());
    return findFirmwareFile(listing, device);
}

// Falls back to the component XML's version when the file gives none.
std::string FlashTask::getImageVersion(hal::FlashDeviceBase* device) {
    const std::string version = getFirmwareFileVersion(findImageFile(device));
    if (!version.empty()) {
        return version;
    }
    return componentXml.getVersion();
}

// Devices after the first are indented to line up under the first one, past "[". Each line of the
// message is indented two spaces, so "a\nb" is written as "\n  a\n  b".
std::string FlashTask::toString() const {
    std::string text = "[";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (i != 0) {
            text += "\n         ";
        }
        text += describe(devices[i]);
    }
    text += "]: " + ::toString(getStatus());
    const std::string message = trim(getStatusMessage());
    if (!message.empty()) {
        text += "\n  ";
        for (const char c : message) {
            text += c;
            if (c == '\n') {
                text += "  ";
            }
        }
    }
    text += "\n";
    return text;
}

// Called when the pool gives up on the task. The status is raised to at least kUnexpectedStatus; a
// status already at or above it keeps its value and gets the time-out text appended.
void FlashTask::cancel() {
    SafeTask<CommonMutex>::cancel();
    for (CommonLock lock(&mutex, true); lock.once; lock.once = 0) {
        if (status < kUnexpectedStatus) {
            status = kUnexpectedStatus;
            statusMessage = kTimedOutText;
        } else {
            statusMessage = trim(statusMessage) + "\n" + kTimedOutText;
        }
    }
}

// Passed as the pause's beforePause hook and reused after the controller's lock is taken.
void FlashTask::stopIfCancelled() {
    if (isCancelled()) {
        throw TaskInterface::TaskCancelledException(__FILE__, __LINE__)
            << "status " << getStatusText();
    }
}

std::int32_t FlashTask::getStatus() const {
    std::int32_t result = 0;
    // The const_cast lets a const getter take the lock, whose constructor takes a non-const
    // pointer.
    for (CommonLock lock(const_cast<CommonMutex*>(&mutex), true); lock.once; lock.once = 0) {
        result = status;
    }
    return result;
}

std::string FlashTask::getStatusMessage() const {
    std::string result;
    for (CommonLock lock(const_cast<CommonMutex*>(&mutex), true); lock.once; lock.once = 0) {
        result = statusMessage;
    }
    return result;
}

bool FlashTask::hasEnded() const {
    bool result = false;
    for (CommonLock lock(const_cast<CommonMutex*>(&mutex), true); lock.once; lock.once = 0) {
        result = ended;
    }
    return result;
}

// The status only rises, and the message follows it. From status 2 with "x", record(1, "y")
// changes nothing, and record(3, "z") gives 3 with "z". With an empty message, a code that does
// not rise still sets the message.
void FlashTask::record(std::int32_t code, const std::string& message, bool& rose) {
    for (CommonLock lock(&mutex, true); lock.once; lock.once = 0) {
        rose = code > status;
        if (rose || statusMessage.empty()) {
            statusMessage = message;
        }
        if (rose) {
            status = code;
        }
    }
}

// Trims the current message and joins it to the note with one newline, so repeated notes never
// stack blank lines.
void FlashTask::appendStatusNote(const std::string& note) {
    for (CommonLock lock(&mutex, true); lock.once; lock.once = 0) {
        std::string previous = trim(statusMessage);
        statusMessage = previous.empty() ? std::string() : previous + "\n";
        statusMessage += note + "\n";
    }
}

// Errors are swallowed because it is called from exception handlers, where a throw would replace
// the exception in flight.
void FlashTask::markEnded() {
    try {
        for (CommonLock lock(&mutex, true); lock.once; lock.once = 0) {
            ended = true;
        }
    } catch (...) {
    }
}

// Rejects a null device, controller, or hardware interface of either one. The caller's file and
// line are passed in so that the exception points at the caller.
void FlashTask::checkDevice(const hal::FlashDeviceBase* device, const char* file, int line) {
    const hal::DeviceBase* controller = device != nullptr ? device->getControllerNode() : nullptr;
    if (device == nullptr || device->getHwInterface() == nullptr || controller == nullptr ||
        controller->getHwInterface() == nullptr) {
        throw InternalErrorException(file, line) << "Invalid NULL device node or HW interface\n";
    }
}

// A null device is described as an empty string, so logging can go on without a device.
std::string FlashTask::describe(const hal::FlashDeviceBase* device) {
    return device != nullptr ? device->getDescription() : std::string();
}

// ---- interrupts ---------------------------------------------------------------

void FlashTask::installInterruptHandler() {
    // The flag is reset on both install and removal, so each run starts uninterrupted.
    interruptRequested = 0;
    CommonSignalHandler::instance().install(&FlashTask::onInterrupt);
}

void FlashTask::removeInterruptHandler() {
    interruptRequested = 0;
    CommonSignalHandler::instance().restore();
}

// Only sets the flag and writes a notice; flashes already running go on, and the loop stops the
// devices not yet started.
void FlashTask::onInterrupt(int) {
    interruptRequested = 1;
    writeSignalNotice(kInterruptNotice, sizeof(kInterruptNotice) - 1);
}

} // namespace Corvane
