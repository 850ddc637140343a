#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os_common/exception_handling/exitStatus.h"
#include "os_common/exception_handling/printableInterface.h"
#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/file/fileHandler.h"
#include "os_common/image/fwImage.h"
#include "os_common/threads/nonCopyable.h"
#include "os_common/threads/task.h"
#include "os_dep_windows/synchronization/commonMutex.h"

class ComponentLogger;
class OptionParser;

namespace hal {
class DeviceBase;
class FlashDeviceBase;
} // namespace hal

namespace Corvane {

class ComponentXmlHandler;
class TaskXmlHandler;

// Declares a flash outcome: an exception class with its fixed message and the
// exit status it carries. The (message, file, line) form lets a class further
// down the tree pass its own message on.
#define CP_DECLARE_FLASH_OUTCOME(Name, Base, Message, Status)                                      \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        Name(const char* file, int line) : Base(std::string(Message), file, line) {                \
            exitStatus = Status;                                                                   \
        }                                                                                          \
        Name(const std::string& message, const char* file, int line) : Base(message, file, line) { \
            exitStatus = Status;                                                                   \
        }                                                                                          \
        Name(const Name& other) : Base(other) {}                                                   \
        ~Name() override = default;                                                                \
    }

// The flash of a group of devices, one after another, on the task pool's
// worker thread under its heartbeat supervision. Every device flash ends in
// one outcome exception, success included; the task keeps the highest exit
// status of its devices and the text that goes with it.
//
// Lifetime: when the pool gives up on a stalled task it cancels it and lets
// its thread go; that thread may still be inside the task. Whoever owns the
// task must keep it alive until hasEnded() is true.
class FlashTask : public SafeTask<CommonMutex>, public PrintableInterface, public NonCopyable {
public:
    // ---- outcomes --------------------------------------------------------
    CP_DECLARE_FLASH_OUTCOME(FlashException, RuntimeExceptionBase, "", ExitStatus::Completed);
    CP_DECLARE_FLASH_OUTCOME(FlashSuccessException, FlashException, "", ExitStatus::Completed);
    CP_DECLARE_FLASH_OUTCOME(ImmediateFlashSuccessException, FlashSuccessException,
                             "NDU flashing completed successfully", ExitStatus::ImmediateSuccess);
    CP_DECLARE_FLASH_OUTCOME(FlashDeferredGenericSuccessException, FlashSuccessException, "",
                             ExitStatus::DeferredSuccess);
    CP_DECLARE_FLASH_OUTCOME(DeferredFlashSuccessException, FlashDeferredGenericSuccessException,
                             "Deferred flashes will be performed on next system reboot",
                             ExitStatus::DeferredSuccess);
    CP_DECLARE_FLASH_OUTCOME(DeferredFlashSuccessPowerCycleException,
                             FlashDeferredGenericSuccessException,
                             "Deferred flashes will be performed on next system power cycle",
                             ExitStatus::DeferredSuccess);
    CP_DECLARE_FLASH_OUTCOME(DeferredFlashSuccessWithLogException,
                             FlashDeferredGenericSuccessException,
                             "Deferred flashes will be performed on next system reboot",
                             ExitStatus::DeferredSuccessWithLog);
    CP_DECLARE_FLASH_OUTCOME(FlashingInterruptException, FlashException, "Flashing interrupted",
                             ExitStatus::Interrupted);
    CP_DECLARE_FLASH_OUTCOME(FlashNotAllowedException, FlashException,
                             "Cancelled queued flashes, if any", ExitStatus::NotAllowed);
    CP_DECLARE_FLASH_OUTCOME(FlashFailedException, FlashException, "Flash failed",
                             ExitStatus::FlashFailed);
    CP_DECLARE_FLASH_OUTCOME(CommandFailureException, FlashException, "Command failed",
                             ExitStatus::CommandFailed);
    CP_DECLARE_FLASH_OUTCOME(UnexpectedErrorException, FlashException, "Unexpected error",
                             ExitStatus::UnexpectedError);
    CP_DECLARE_FLASH_OUTCOME(InternalErrorException, FlashException, "Internal error",
                             ExitStatus::InternalError);
    // The bytes read from the device's image file are not the ones checked
    // when the devices were discovered: nothing is flashed from them. Ends
    // the device as a run whose image changed before the first flash does.
    CP_DECLARE_FLASH_OUTCOME(ImageChangedException, FlashException,
                             "The firmware image changed after the devices were discovered",
                             ExitStatus::RunFailed);

    // Exit statuses that the task sets itself.
    static constexpr std::int32_t kUnexpectedStatus = ExitStatus::UnexpectedError;

    // The text a task reports once the pool has given up on it.
    static const char* const kTimedOutText;

    using Image = FwImage<FileManager::FileHandler>;
    using DeviceList = std::vector<hal::FlashDeviceBase*>;
    // Whether the bytes read from the image file of the given name (without
    // its folder) are the ones discovery saw there.
    using ImageCheck =
        std::function<bool(const std::string& name, const std::uint8_t* data, std::uint64_t size)>;

    // Pauses the background activity of one controller for as long as it
    // lives; pauses are counted per controller across tasks, so that the
    // controller resumes only when its last pauser has left.
    // A pauser waits for the controller's own lock (never for the other
    // controllers'); when a task the pool let go holds it, the pause throws
    // ControllerHeldException at once and the controller is not counted.
    class BackgroundActivityControl : public NonCopyable {
    public:
        CP_DECLARE_EXCEPTION(ControllerHeldException, RuntimeExceptionBase,
                             "Controller held by a request given up on");

        // beforePause runs once the controller's lock is held, before
        // anything is counted or sent; what it throws ends the construction.
        explicit BackgroundActivityControl(const hal::DeviceBase* controller,
                                           const std::function<void()>& beforePause = {});
        ~BackgroundActivityControl() override;

        static bool sendPause(const hal::DeviceBase* controller);
        static bool sendResume(const hal::DeviceBase* controller);

    private:
        void pause(const std::function<void()>& beforePause);

        const hal::DeviceBase* controller;
    };

    FlashTask(const DeviceList& devices, const Decoder& decoder, const std::string& imageFolder,
              ComponentXmlHandler& componentXml, TaskXmlHandler& taskXml, ComponentLogger& logger,
              OptionParser& options);
    ~FlashTask() override;

    void run() override;
    virtual void beginFlash(hal::FlashDeviceBase* device);
    virtual void escalate(hal::FlashDeviceBase* device, std::int32_t code, const std::string& text);
    virtual void completeFlash(hal::FlashDeviceBase* device, std::int32_t code,
                               const std::string& text);
    virtual void flash(hal::FlashDeviceBase* device) = 0;
    virtual void flashDevices();
    virtual void checkStatus(hal::FlashDeviceBase* device);
    virtual std::string findImageFile(hal::FlashDeviceBase* device);
    virtual Image* getImage(hal::FlashDeviceBase* device);
    virtual std::string getImageVersion(hal::FlashDeviceBase* device);
    // Every image the task loads from then on must pass the check, or its
    // device is not flashed. Set before the task runs; without one the
    // bytes are taken as read.
    void setImageCheck(ImageCheck check);

    std::string toString() const override;

    // Cancelling gives the task at least the timed-out status at once, so
    // that a task whose thread is still blocked already reports it.
    void cancel() override;

    std::int32_t getStatus() const;
    std::string getStatusMessage() const;
    // True once run has returned or unwound, on every way out.
    bool hasEnded() const;

    static void installInterruptHandler();
    static void removeInterruptHandler();
    static void onInterrupt(int signalNumber);
    // Set by the interrupt handler, read between devices.
    static volatile std::sig_atomic_t interruptRequested;

    // The process-wide pause state, under flashTaskMutex, which is held for
    // the maps only, never across a request. A task the pool gave up on
    // resumes its controller whenever its thread comes back, even after the
    // library's unload: these outlive it then.
    static CommonMutex& flashTaskMutex;
    static std::map<std::string, std::int32_t>& pauseCounts;
    static std::map<std::string, bool>& pausedControllers;

protected:
    // Unwinds the task once the pool has cancelled it: called after every
    // device call that may block and before any device write that follows,
    // so that a task given up on writes nothing more.
    void stopIfCancelled();
    void loadImage(hal::FlashDeviceBase* device);
    // The null check of every device operation.
    static void checkDevice(const hal::FlashDeviceBase* device, const char* file, int line);
    static std::string describe(const hal::FlashDeviceBase* device);
    // Refuses the flash while an array or logical drive the device belongs to
    // is not healthy, unless the force option lets it go on.
    void checkAssociates(hal::FlashDeviceBase* device);

    DeviceList devices;
    Decoder decoder;
    std::unique_ptr<Image> image;
    std::string imagePath;
    std::string imageFolder;
    ComponentXmlHandler& componentXml;
    TaskXmlHandler& taskXml;
    ComponentLogger& logger;
    OptionParser& options;
    ImageCheck imageCheck;

private:
    // Raises status to code when higher; message replaces statusMessage when
    // status rose or the message was empty. Under the task's mutex.
    void record(std::int32_t code, const std::string& message, bool& rose);
    void appendStatusNote(const std::string& note);
    void markEnded();

    std::int32_t status;
    std::string statusMessage;
    bool ended;
};

// Registers the event-log source on first use; null when that failed.
void* flashEventSource();

} // namespace Corvane
